// The module's entry points for class objects and unloading, and its loader entry.
#include "class_table.h"

#include "collection.h"
#include "enum_variable.h"
#include "numeric_variable.h"
#include "quorvel/quorvel.h"
#include "registry_scripts.h"
#include "string_variable.h"
#include "vector_variable.h"

namespace quorvel {

// The table is built once, as a function-local static. Its rows keep their cached class objects
// for the life of the module.
std::span<ClassRow> class_table() {
    static ClassRow rows[] = {
        {&CLSID_BoundDataVariables, registry_script::BoundDataVariables,
         create_bound_data_variables},
        {&CLSID_BoundNumericVariable, registry_script::BoundNumericVariable,
         create_bound_numeric_variable},
        {&CLSID_BoundEnumVariable, registry_script::BoundEnumVariable, create_bound_enum_variable},
        {&CLSID_BoundNumericVectorVariable, registry_script::BoundNumericVectorVariable,
         create_bound_numeric_vector_variable},
        {&CLSID_BoundStringVariable, registry_script::BoundStringVariable,
         create_bound_string_variable},
    };
    return rows;
}

}  // namespace quorvel

using quorvel::class_table;
using quorvel::module;

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        quorvel::attach_module(instance);
        // The module then receives no thread attach or detach calls. Only process attach and
        // detach reach this function.
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // Each cached class object is taken out with exchange and released once, before the module
        // detaches. This is the reference the table held from creation.
        for (quorvel::ClassRow& row : class_table()) {
            if (IUnknown* object = row.class_object.exchange(nullptr)) object->Release();
        }
        quorvel::detach_module();
    }
    return TRUE;
}

extern "C" QV_EXPORT HRESULT DllCanUnloadNow() {
    return module().locks.load(std::memory_order_acquire) == 0 ? S_OK : S_FALSE;
}

// A lock-free acquire load serves the common case. On a miss, the row is loaded again under the
// lock, so two racing threads still create at most one factory per row. The release store
// publishes the finished object to later lock-free readers.
extern "C" QV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (quorvel::ClassRow& row : class_table()) {
        if (!IsEqualCLSID(*row.clsid, rclsid)) continue;
        // A row with no create function names a class this build does not offer.
        if (!row.create) return CLASS_E_CLASSNOTAVAILABLE;
        IUnknown* object = row.class_object.load(std::memory_order_acquire);
        if (!object) {
            EnterCriticalSection(&module().class_object_lock);
            HRESULT hr = S_OK;
            object = row.class_object.load(std::memory_order_relaxed);
            if (!object) {
                hr = quorvel::make_class_factory(row.create, &object);
                if (SUCCEEDED(hr)) row.class_object.store(object, std::memory_order_release);
            }
            LeaveCriticalSection(&module().class_object_lock);
            if (FAILED(hr)) return hr;
        }
        // QueryInterface adds the caller's reference. The cached reference stays with the table.
        return object->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
