#include "class_factory.h"

#include <atomic>
#include <new>

namespace quorvel {
namespace {

class ClassFactory final : public IClassFactory {
  public:
    explicit ClassFactory(CreateInstanceFunction create) noexcept : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Going from 1 to 2 a client takes hold: the module is locked until it
    // lets go. Class objects are shared by every thread: the count is atomic
    // from the first reference on.
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        const LONG count = refs_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count == 2) lock_module();
        return static_cast<ULONG>(count);
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const LONG count = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 1) unlock_module();
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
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
    std::atomic<LONG> refs_{1};
};

}  // namespace

HRESULT make_class_factory(CreateInstanceFunction create, IUnknown** out) noexcept {
    *out = nullptr;
    *out = new (std::nothrow) ClassFactory(create);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quorvel
