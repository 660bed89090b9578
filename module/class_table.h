// The creatable classes, in the order registration and lookup use.
#pragma once

#include <atomic>
#include <span>

#include "class_factory.h"

namespace quorvel {

struct ClassRow {
    const CLSID* clsid;
    UINT registry_script;           // "REGISTRY" resource id
    CreateInstanceFunction create;  // null for a class this build does not offer
    // Cached on first request: made and stored under the class-object lock,
    // read by any thread without it (the store publishes the whole object).
    std::atomic<IUnknown*> class_object{nullptr};
};

std::span<ClassRow> class_table();

}  // namespace quorvel
