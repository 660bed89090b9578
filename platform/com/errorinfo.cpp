/*
 * Keeps one error record per thread. CreateErrorInfo makes an ErrorRecord that the caller fills
 * through ICreateErrorInfo, SetErrorInfo stores it in this thread's slot or clears the slot, and
 * GetErrorInfo hands it back once and empties the slot. Texts are optional UTF-16 strings, so a
 * text set from a null pointer reads back as a null BSTR, not an empty one.
 */
#include <optional>
#include <string>

#include "quorvel/platform/errorinfo.h"
#include "quorvel/platform/implements.h"

namespace {

using OptionalText = std::optional<std::u16string>;

// A null pointer becomes no text, which stays distinct from an empty string.
OptionalText text_of(LPCOLESTR s) {
    if (!s) return std::nullopt;
    return std::u16string(s);
}

// The out pointer is nulled first, so an unset text gives S_OK with a null BSTR; only a failed
// allocation of a set text gives E_OUTOFMEMORY.
HRESULT bstr_of(const OptionalText& text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!text) return S_OK;
    *out = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// One record: built through ICreateErrorInfo, read through IErrorInfo.
class ErrorRecord final : public qv::implements<ErrorRecord, ICreateErrorInfo, IErrorInfo> {
  public:
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) noexcept override {
        guid_ = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR s) noexcept override { return set(source_, s); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR s) noexcept override {
        return set(description_, s);
    }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR s) noexcept override {
        return set(help_file_, s);
    }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) noexcept override {
        help_context_ = context;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) noexcept override {
        if (!pGUID) return E_INVALIDARG;
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) noexcept override {
        return bstr_of(source_, out);
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) noexcept override {
        return bstr_of(description_, out);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) noexcept override {
        return bstr_of(help_file_, out);
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) noexcept override {
        if (!out) return E_INVALIDARG;
        *out = help_context_;
        return S_OK;
    }

  private:
    // The copy is built before it is assigned, so a throw leaves the field as it was; the methods
    // are noexcept, so bad_alloc becomes E_OUTOFMEMORY.
    static HRESULT set(OptionalText& field, LPCOLESTR s) noexcept {
        try {
            field = text_of(s);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    GUID guid_ = GUID_NULL;
    OptionalText source_, description_, help_file_;
    DWORD help_context_ = 0;
};

thread_local qv::com_ptr<IErrorInfo> t_record;
// Whether t_record holds a record: clearing an empty slot, which every
// late-bound call does, reads this plain flag and not the counted pointer.
thread_local bool t_has_record = false;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) noexcept {
    if (!pperrinfo) return E_INVALIDARG;
    // make gives an empty pointer when memory runs out, so a null result maps to E_OUTOFMEMORY.
    auto record = qv::make<ErrorRecord>();
    *pperrinfo = record.detach();
    return *pperrinfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) noexcept {
    if (dwReserved != 0) return E_INVALIDARG;
    // Clearing an already empty slot returns without touching the counted pointer.
    if (!perrinfo && !t_has_record) return S_OK;
    t_record = qv::com_ptr<IErrorInfo>(perrinfo);
    t_has_record = perrinfo != nullptr;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) noexcept {
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = nullptr;
    // The out pointer is already null here, so the caller sees null on every failure.
    if (dwReserved != 0) return E_INVALIDARG;
    if (!t_has_record) return S_FALSE;
    *pperrinfo = t_record.detach();
    t_has_record = false;
    return *pperrinfo ? S_OK : S_FALSE;
}
