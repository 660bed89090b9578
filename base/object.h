// The objects of the module and the threads that may call them.
//
// Every object is a qv::implements<D, ...> (see quorvel/platform/implements.h)
// with the policies below; nothing writes a reference count or a
// QueryInterface of its own.
//
// - The five classes (the collection and the four variables) are registered
//   for the apartment threading model: one thread calls an object at a time,
//   so their counts are plain and nothing in them locks (ApartmentObject).
//   They may be aggregated, and each holds a module lock for its life.
// - The collection's enumerator is an apartment object too, handed out
//   unowned: the collection's caller takes its first reference.
// - The class factories are shared by every thread that asks the module for
//   a class object, so their counts are atomic (the platform's default).
// - Module-wide state (the lock count, the cached class objects, the loaded
//   type information) is reached from any thread: module_state.h and
//   type_info_cache.h say how each piece is guarded.
#pragma once

#include "module_state.h"
#include "quorvel/platform/implements.h"

namespace quorvel {

// Holds one module lock for the object's life, from before its fields are
// made until after they are gone: the module stays loaded while the object's
// code may still run.
struct ModuleLocked : qv::policy {
    ModuleLocked() noexcept { lock_module(); }
    ~ModuleLocked() { unlock_module(); }
    ModuleLocked(const ModuleLocked&) = delete;
    ModuleLocked& operator=(const ModuleLocked&) = delete;
};

// An object of one of the five classes, answering the entries I... in order.
template <class D, class... I>
using ApartmentObject =
    qv::implements<D, qv::single_threaded, qv::aggregatable, ModuleLocked, I...>;

}  // namespace quorvel
