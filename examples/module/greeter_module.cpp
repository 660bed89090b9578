// The Greeter class and the module's entry points.
#include <atomic>
#include <string>

#include "greeter.h"
#include "quorvel/platform.h"

namespace {

// Objects and server locks alive: the module may go when none is.
std::atomic<long> g_held{0};

class Greeter final : public qv::implements<Greeter, IGreeter> {
  public:
    // Each live Greeter adds one to g_held, which DllCanUnloadNow checks.
    Greeter() { ++g_held; }
    ~Greeter() { --g_held; }

    HRESULT STDMETHODCALLTYPE Greet(BSTR name, BSTR* greeting) override {
        if (!greeting) return E_POINTER;
        // A null name counts as empty, so the result is "Hello, !". With "Linux" it is "Hello,
        // Linux!".
        const std::u16string text = u"Hello, " + std::u16string(name ? name : u"") + u"!";
        *greeting = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *greeting ? S_OK : E_OUTOFMEMORY;
    }
};

class Factory final : public qv::implements<Factory, IClassFactory> {
  public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Aggregation is refused, so no outer unknown is ever given a Greeter.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto greeter = qv::make<Greeter>();
        return greeter ? greeter->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // Server locks share the object counter, so one lock keeps the module loaded just as a
        // live object does.
        lock ? ++g_held : --g_held;
        return S_OK;
    }
};

}  // namespace

extern "C" BOOL DllMain(HINSTANCE, DWORD, void*) {
    return TRUE;
}

extern "C" QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only CLSID_Greeter is served. Every call makes a new Factory instead of reusing a cached
    // one.
    if (!IsEqualCLSID(clsid, CLSID_Greeter)) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = qv::make<Factory>();
    return factory ? factory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
}

extern "C" QV_EXPORT HRESULT DllCanUnloadNow() {
    return g_held == 0 ? S_OK : S_FALSE;
}
