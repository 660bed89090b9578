#include "quorvel/platform/implements.h"
#include "quorvel/platform/marshal.h"

namespace {

// Made inside the object it marshals for: its IMarshal hands IUnknown calls
// to that object, its inner IUnknown (which that object holds) is counted.
class FreeThreadedMarshaler final
    : public qv::implements<FreeThreadedMarshaler, qv::aggregatable, IMarshal> {
  public:
    HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD,
                                                CLSID* pCid) noexcept override {
        if (!pCid) return E_POINTER;
        *pCid = CLSID_InProcFreeMarshaler;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD,
                                                DWORD* pSize) noexcept override {
        if (!pSize) return E_POINTER;
        // Within one process the marshaled form is the interface pointer itself.
        *pSize = sizeof(void*) + sizeof(GUID);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MarshalInterface(IStream*, REFIID, void*, DWORD, void*,
                                               DWORD) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream*, REFIID, void** ppv) noexcept override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream*) noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD) noexcept override { return S_OK; }
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal) noexcept {
    if (!ppunkMarshal) return E_INVALIDARG;
    return qv::create_instance<FreeThreadedMarshaler>(punkOuter, IID_IUnknown,
                                                      reinterpret_cast<void**>(ppunkMarshal));
}
