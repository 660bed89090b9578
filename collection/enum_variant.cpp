/*
 * Implements an IEnumVARIANT over a private copy of a one-dimensional SAFEARRAY. CreateFromArray
 * builds the object and runs init, which records the lower bound and element count and then copies
 * the array. Next, Skip and Reset move m_position within the range from the lower bound up to the
 * lower bound plus the count. Clone builds a new enumerator over its own copy of the array and
 * carries the current position across. The destructor destroys the copy this enumerator owns.
 */
#include "enum_variant.h"

#include <new>

namespace quorvel {

HRESULT CEnumVariant::CreateFromArray(SAFEARRAY* array, ULONG count, IEnumVARIANT** out) noexcept {
    *out = nullptr;
    auto* enumerator = new (std::nothrow) CEnumVariant;
    if (!enumerator) return E_OUTOFMEMORY;
    const HRESULT hr = enumerator->init(array, count);
    if (FAILED(hr)) {
        delete enumerator;
        return hr;
    }
    *out = enumerator;
    return S_OK;
}

CEnumVariant::~CEnumVariant() {
    SafeArrayDestroy(m_array);
}

// The lower bound is read first so that the position starts there. The array is copied last, so a
// failure in either step is handed back to CreateFromArray, which deletes the object.
HRESULT CEnumVariant::init(SAFEARRAY* array, ULONG count) noexcept {
    RETURN_IF_FAILED(SafeArrayGetLBound(array, 1, &m_lowerBound));
    m_elementCount = count;
    m_position = m_lowerBound;
    return SafeArrayCopy(array, &m_array);
}

HRESULT CEnumVariant::Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) noexcept {
    if (fetched) *fetched = 0;
    if (celt && !rgVar) return E_POINTER;
    // Every one of the celt slots is initialized, not only those that get filled, so the failure
    // path can clear all of them. For example, with lower bound 0, count 3 and position 2, asking
    // for 2 fetches one element, sets fetched to 1 and returns S_FALSE.
    for (ULONG i = 0; i < celt; ++i) VariantInit(&rgVar[i]);
    ULONG filled = 0;
    for (; filled < celt && !at_end(); ++filled) {
        LONG index = static_cast<LONG>(m_position++);
        const HRESULT hr = SafeArrayGetElement(m_array, &index, &rgVar[filled]);
        if (FAILED(hr)) {
            for (ULONG k = 0; k < celt; ++k) VariantClear(&rgVar[k]);
            return hr;
        }
    }
    if (fetched) *fetched = filled;
    return filled == celt ? S_OK : S_FALSE;
}

HRESULT CEnumVariant::Skip(ULONG celt) noexcept {
    // For example, with lower bound 1 and count 3 the end is 4. From position 2, skipping 5 gives
    // a target of 7, so the position stops at 4 and the call returns S_FALSE.
    const std::int64_t target = m_position + static_cast<std::int64_t>(celt);
    if (target > end()) {
        m_position = end();
        return S_FALSE;
    }
    m_position = target;
    return S_OK;
}

HRESULT CEnumVariant::Reset() noexcept {
    m_position = m_lowerBound;
    return S_OK;
}

HRESULT CEnumVariant::Clone(IEnumVARIANT** ppEnum) noexcept {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    IEnumVARIANT* clone = nullptr;
    RETURN_IF_FAILED(CreateFromArray(m_array, m_elementCount, &clone));
    clone->AddRef();  // the first reference, handed to the caller
    // The clone starts at the lower bound after init. Copying the position makes it resume where
    // this enumerator stands. The cast holds because CreateFromArray always makes a CEnumVariant.
    static_cast<CEnumVariant*>(clone)->m_position = m_position;
    *ppEnum = clone;
    return S_OK;
}

}  // namespace quorvel
