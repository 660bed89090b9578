/*
 * Activates in-process components through the registry: CLSIDs and ProgIDs are resolved from keys
 * under the classes root, the module named by a class's InprocServer32 value is loaded with
 * CoLoadLibrary in auto-free mode, and its exported DllGetClassObject hands out the class object.
 * CoCreateInstance builds on CoGetClassObject by asking for IClassFactory and creating one object
 * from it. Initialization only counts calls per thread and records the threading model; no other
 * function here checks it.
 */
#include <string>

#include "quorvel/platform/activation.h"
#include "quorvel/platform/memory.h"
#include "quorvel/platform/module.h"
#include "registry_text.h"

namespace {

using qv::registry::guid_text;
using qv::registry::read_string;

// CoInitialize calls on this thread, and the threading model the first asked for.
thread_local int t_initialized = 0;
thread_local DWORD t_model = 0;

// ProgIDs that name each other through CurVer stop after this many steps.
constexpr int kMaxCurVerSteps = 8;

}  // namespace

HRESULT CoInitialize(void* pvReserved) noexcept {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, DWORD dwCoInit) noexcept {
    // Only the apartment bit is kept, so other bits in dwCoInit never count as a change of model.
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    // A nested call must ask for the model the first call chose; a mismatch is refused without
    // counting, so it needs no CoUninitialize.
    if (t_initialized > 0 && model != t_model) return RPC_E_CHANGED_MODE;
    t_model = model;
    // The first call gives S_OK and each later one S_FALSE; every successful call needs its own
    // CoUninitialize.
    return t_initialized++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() noexcept {
    // Extra calls are ignored; once the count is back at zero, the next CoInitializeEx may choose
    // another model.
    if (t_initialized > 0) --t_initialized;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid,
                         void** ppv) noexcept {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    try {
        // The module path is the default value of CLSID\{guid}\InprocServer32.
        const auto path = read_string(u"CLSID\\" + guid_text(rclsid) + u"\\InprocServer32");
        if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
        // CoLoadLibrary takes a writable string, hence the copy.
        std::u16string module_path = *path;
        // Loaded as auto-free, so CoFreeUnusedLibraries may unload it once its DllCanUnloadNow
        // answers S_OK.
        HINSTANCE module = CoLoadLibrary(module_path.data(), TRUE);
        if (!module) return CO_E_DLLNOTFOUND;
        auto get =
            reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
        if (!get) return CO_E_ERRORINDLL;
        return get(rclsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    const HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // The factory is released whether or not creation succeeds; the caller ends up holding only
    // the new object.
    const HRESULT created = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return created;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) noexcept {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    try {
        std::u16string progid = lpszProgID;
        if (progid.empty()) return CO_E_CLASSSTRING;
        // Follows CurVer for at most eight hops; a ProgID naming itself stops at once, and a loop
        // A to B to A stops after eight steps, back on A.
        for (int step = 0; step < kMaxCurVerSteps; ++step) {
            const auto current = read_string(progid + u"\\CurVer");
            if (!current || current->empty() || *current == progid) break;
            progid = *current;
        }
        const auto clsid = read_string(progid + u"\\CLSID");
        if (!clsid) return CO_E_CLASSSTRING;
        // A CLSID value that is not GUID text reports a registry read error, not a bad ProgID.
        return SUCCEEDED(IIDFromString(clsid->c_str(), lpclsid)) ? S_OK : REGDB_E_READREGDB;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) noexcept {
    if (!lplpszProgID) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    try {
        const auto progid = read_string(u"CLSID\\" + guid_text(clsid) + u"\\ProgID");
        if (!progid) return REGDB_E_CLASSNOTREG;
        // The copy comes from CoTaskMemAlloc, and the caller owns it from here on.
        auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((progid->size() + 1) * sizeof(OLECHAR)));
        if (!text) return E_OUTOFMEMORY;
        std::copy(progid->begin(), progid->end(), text);
        text[progid->size()] = 0;
        *lplpszProgID = text;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) noexcept {
    if (!lpsz || !pclsid) return E_INVALIDARG;
    // A leading brace means GUID text; anything else is taken as a ProgID.
    if (lpsz[0] == u'{') return SUCCEEDED(IIDFromString(lpsz, pclsid)) ? S_OK : CO_E_CLASSSTRING;
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) noexcept {
    return StringFromIID(rclsid, lplpsz);
}
