// Type information of the module's dispatch interfaces, loaded once per
// interface from the registered type library and kept until the module ends.
#pragma once

#include <array>
#include <atomic>

#include "module_state.h"

namespace quorvel {

// The cache's slot for interface `iid`: the same for every call with it, so
// a caller may keep it. -1 when the cache is full (it holds more slots than
// the module has dispatch interfaces).
int type_info_slot(REFIID iid) noexcept;

// Loads slot `slot`'s type information under the type-information lock.
HRESULT load_type_info(int slot, LCID lcid, ITypeInfo** info) noexcept;

inline constexpr std::size_t kTypeInfoSlots = 16;
// What each slot holds once loaded; written only under the lock, released
// when the module ends.
extern std::array<std::atomic<ITypeInfo*>, kTypeInfoSlots> g_loaded_type_info;

// The type information of slot `slot`'s interface, loaded on first use with
// `lcid` and read without a lock after that. A failed load is not
// remembered: the next call tries again. The result is borrowed, not counted.
inline HRESULT type_info_of(int slot, LCID lcid, ITypeInfo** info) noexcept {
    if (slot >= 0) {
        if (ITypeInfo* ready = g_loaded_type_info[static_cast<std::size_t>(slot)].load(
                std::memory_order_acquire)) {
            *info = ready;
            return S_OK;
        }
    }
    return load_type_info(slot, lcid, info);
}

}  // namespace quorvel
