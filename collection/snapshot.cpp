// Snapshots: a new collection, made through this module's own class object,
// holding a copy of every variable.
#include <string>

#include "collection.h"
#include "narrow_text.h"

namespace quorvel {
namespace {

// The module is reached by its bare installed file name, which finds the copy
// already loaded in the process.
HRESULT CreateInstanceFromOwnModule(const char* file_name, REFCLSID clsid, REFIID riid,
                                    void** ppv) noexcept {
    std::u16string name;
    try {
        name = qv::to_wide(file_name, CP_ACP);
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    HINSTANCE module = CoLoadLibrary(name.data(), TRUE);
    if (!module) return E_FAIL;
    auto get_class_object =
        reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!get_class_object) return E_FAIL;
    IClassFactory* factory = nullptr;
    if (FAILED(get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        !factory)
        return E_FAIL;
    IUnknown* object = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr) && object) {
        hr = object->QueryInterface(riid, ppv);
        object->Release();
    }
    factory->Release();
    return hr;
}

}  // namespace

HRESULT CBoundDataVariables::GetSnapShot(IBoundDataVariables** pISnapShotVars) noexcept {
    if (!pISnapShotVars) return E_POINTER;
    IBoundDataVariables* snapshot = nullptr;
    RETURN_IF_FAILED(CreateInstanceFromOwnModule(QV_MODULE_FILE_NAME, CLSID_BoundDataVariables,
                                                 IID_IBoundDataVariables,
                                                 reinterpret_cast<void**>(&snapshot)));
    BSTR name = bstr_from(m_strTaggedName);
    const HRESULT named = name ? snapshot->put_TaggedName(name) : E_OUTOFMEMORY;
    SysFreeString(name);
    if (FAILED(named)) {
        snapshot->Release();
        return E_FAIL;
    }
    // A variable that cannot copy itself is left out, as the contract has it;
    // a copy the snapshot cannot take for want of memory fails the snapshot.
    for (const auto& entry : m_Entries) {
        IBoundDataVariable* copy = nullptr;
        if (FAILED(entry->m_pVariable->Copy(&copy)) || !copy) continue;
        const HRESULT added = snapshot->Add(copy);
        copy->Release();
        if (FAILED(added)) {
            snapshot->Release();
            return added;
        }
    }
    *pISnapShotVars = snapshot;
    return S_OK;
}

}  // namespace quorvel
