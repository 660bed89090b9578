/*
 * Gives each dispatch interface a fixed cache slot and loads that slot's type information from the
 * registered type library on first use. type_info_slot claims slots under the type-information
 * lock, and on its first successful call registers release_loaded to run at module end.
 * load_type_info fills a slot under the same lock, and type_info_of reads filled slots without it.
 * A claimed slot keeps its IID, and a filled slot holds one reference until termination.
 */
#include "type_info_cache.h"

namespace quorvel {

// A non-null entry is published by a release store under the lock, which pairs with the acquire
// load in type_info_of.
std::array<std::atomic<ITypeInfo*>, kTypeInfoSlots> g_loaded_type_info{};

namespace {

// The interface of each slot; slots are claimed under the type-information
// lock and never change interface.
std::array<IID, kTypeInfoSlots> g_slot_iid{};
// Only grows, and is read and written only under the lock.
int g_slots_used = 0;
bool g_release_registered = false;

void release_loaded() {
    for (auto& loaded : g_loaded_type_info) {
        // Exchanging to null makes a later reader see an empty slot rather than a released
        // pointer.
        if (ITypeInfo* info = loaded.exchange(nullptr)) info->Release();
    }
}

}  // namespace

int type_info_slot(REFIID iid) noexcept {
    int found = -1;
    EnterCriticalSection(&module().type_info_lock);
    // Without the release at termination nothing may be loaded: no slot then.
    const HRESULT registered = qv::guarded([] {
        // at_termination enters this same lock, which a critical section allows on its owning
        // thread; the flag is set only after registration succeeds, so a throw is turned into a
        // failure here and retried on the next call.
        if (!g_release_registered) at_termination(release_loaded);
        g_release_registered = true;
    });
    for (int i = 0; SUCCEEDED(registered) && i < g_slots_used && found < 0; ++i) {
        if (IsEqualIID(g_slot_iid[static_cast<std::size_t>(i)], iid)) found = i;
    }
    // With all 16 slots claimed, a new IID gets -1, and load_type_info then answers E_OUTOFMEMORY.
    if (SUCCEEDED(registered) && found < 0 && g_slots_used < static_cast<int>(kTypeInfoSlots)) {
        found = g_slots_used++;
        g_slot_iid[static_cast<std::size_t>(found)] = iid;
    }
    LeaveCriticalSection(&module().type_info_lock);
    return found;
}

HRESULT load_type_info(int slot, LCID lcid, ITypeInfo** info) noexcept {
    *info = nullptr;
    // -1 comes from a full cache or a failed termination registration.
    if (slot < 0) return E_OUTOFMEMORY;
    auto& loaded = g_loaded_type_info[static_cast<std::size_t>(slot)];
    EnterCriticalSection(&module().type_info_lock);
    HRESULT hr = S_OK;
    // Checks again under the lock, since another thread may have filled the slot after
    // type_info_of's lock-free read; loading twice would take a second reference that nothing
    // releases.
    if (!loaded.load(std::memory_order_relaxed)) {
        qv::com_ptr<ITypeLib> lib;
        hr = LoadRegTypeLib(module().type_library, 1, 0, lcid, lib.put());
        ITypeInfo* fresh = nullptr;  // the slot's reference, given back at termination
        if (SUCCEEDED(hr))
            hr = lib->GetTypeInfoOfGuid(g_slot_iid[static_cast<std::size_t>(slot)], &fresh);
        if (SUCCEEDED(hr)) loaded.store(fresh, std::memory_order_release);
    }
    *info = loaded.load(std::memory_order_acquire);
    LeaveCriticalSection(&module().type_info_lock);
    // A slot that is already filled gives S_OK; a failed load leaves it empty and returns the
    // load's HRESULT.
    return *info ? S_OK : hr;
}

}  // namespace quorvel
