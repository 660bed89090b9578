// CEnumVariant: an enumerator over its own copy of an array of VARIANTs.
#pragma once

#include <cstdint>

#include "object.h"

namespace quorvel {

// While it lives it keeps the module loaded, since its Release runs the
// module's code.
class CEnumVariant final : public qv::implements<CEnumVariant, qv::single_threaded,
                                                 qv::starts_unowned, ModuleLocked, IEnumVARIANT> {
  public:
    // A new enumerator over a copy of `array` (one dimension), handed out with
    // no reference yet: the caller takes the first.
    static HRESULT CreateFromArray(SAFEARRAY* array, ULONG count, IEnumVARIANT** out) noexcept;
    ~CEnumVariant();

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) noexcept override;
    // Counted in 64 bits: no count can wrap the position round.
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) noexcept override;
    HRESULT STDMETHODCALLTYPE Reset() noexcept override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** ppEnum) noexcept override;

  private:
    HRESULT init(SAFEARRAY* array, ULONG count) noexcept;
    std::int64_t end() const { return std::int64_t{m_lowerBound} + m_elementCount; }
    bool at_end() const { return m_position >= end(); }

    ULONG m_elementCount = 0;
    LONG m_lowerBound = 0;
    std::int64_t m_position = 0;  // the next element's index, from the lower bound
    SAFEARRAY* m_array = nullptr;
};

}  // namespace quorvel
