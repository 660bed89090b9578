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
    if (FAILED(qv::guarded([&] { name = qv::to_wide(file_name, CP_ACP); }))) return E_FAIL;
    HINSTANCE module = CoLoadLibrary(name.data(), TRUE);
    if (!module) return E_FAIL;
    auto get_class_object =
        reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!get_class_object) return E_FAIL;
    qv::com_ptr<IClassFactory> factory;
    if (FAILED(get_class_object(clsid, IID_IClassFactory, factory.put_void())) || !factory)
        return E_FAIL;
    qv::com_ptr<IUnknown> object;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, object.put_void());
    if (SUCCEEDED(hr) && object) hr = object->QueryInterface(riid, ppv);
    return hr;
}

}  // namespace

HRESULT CBoundDataVariables::GetSnapShot(IBoundDataVariables** pISnapShotVars) noexcept {
    if (!pISnapShotVars) return E_POINTER;
    qv::com_ptr<IBoundDataVariables> snapshot;
    RETURN_IF_FAILED(CreateInstanceFromOwnModule(QV_MODULE_FILE_NAME, CLSID_BoundDataVariables,
                                                 IID_IBoundDataVariables, snapshot.put_void()));
    const qv::unique_bstr name = qv::unique_bstr::adopt(bstr_from(m_strTaggedName));
    if (!name.get() || FAILED(snapshot->put_TaggedName(name.get()))) return E_FAIL;
    // A variable that cannot copy itself is left out, as the contract has it;
    // a copy the snapshot cannot take for want of memory fails the snapshot.
    for (const auto& entry : m_Entries) {
        qv::com_ptr<IBoundDataVariable> copy;
        if (FAILED(entry->m_pVariable->Copy(copy.put())) || !copy) continue;
        RETURN_IF_FAILED(snapshot->Add(copy.get()));
    }
    *pISnapShotVars = snapshot.detach();
    return S_OK;
}

}  // namespace quorvel
