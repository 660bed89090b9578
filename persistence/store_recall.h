// Store and Recall: the values and statuses of a collection's variables
// written to, and read back from, a named stream of a caller's storage.
#pragma once

#include <functional>

#include "quorvel/platform.h"
#include "quorvel/quorvel.h"

namespace quorvel {

// The variable of entry `index`, or none when the entry is gone (a sink may
// shorten the list during the walk).
using EntryAt = std::function<qv::com_ptr<IBoundDataVariable>(std::size_t index)>;

// A variable call's result as Store and Recall take it: they pass over a
// call that fails (an enumeration's absent offset, say), but one that ran out
// of memory ends the walk with E_OUTOFMEMORY, for what it dropped is lost.
inline HRESULT out_of_memory_only(HRESULT hr) noexcept {
    return hr == E_OUTOFMEMORY ? hr : S_OK;
}

HRESULT store_variables(LONG access, IUnknown* storage, BSTR* stream_name, std::size_t count,
                        const EntryAt& entry_at) noexcept;
HRESULT recall_variables(LONG access, IUnknown* storage, BSTR* stream_name, std::size_t count,
                         const EntryAt& entry_at) noexcept;

}  // namespace quorvel
