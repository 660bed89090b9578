#include "class_factory.h"

#include <new>

#include "quorvel/platform/implements.h"

namespace quorvel {
namespace {

// Shared by every thread that asks the module for it: its count is atomic.
class ClassFactory final : public qv::implements<ClassFactory, IClassFactory> {
  public:
    explicit ClassFactory(CreateInstanceFunction create) noexcept : create_(create) {}

    // Going from 1 to 2 a client takes hold: the module is locked until it
    // lets go. The first reference is the class table's.
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        const ULONG count = implements::AddRef();
        if (count == 2) lock_module();
        return count;
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const ULONG count = implements::Release();
        if (count == 1) unlock_module();
        return count;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                             void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return create_(outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
        lock ? lock_module() : unlock_module();
        return S_OK;
    }

  private:
    CreateInstanceFunction create_;
};

}  // namespace

HRESULT make_class_factory(CreateInstanceFunction create, IUnknown** out) noexcept {
    *out = nullptr;
    *out = new (std::nothrow) ClassFactory(create);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quorvel
