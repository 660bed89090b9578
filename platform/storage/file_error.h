// What a failed file operation's errno means to a storage's caller.
#pragma once

#include "quorvel/platform/storage.h"

namespace qv::storage {

// STG_E_* for `error`; `otherwise` for an errno with no closer meaning (a
// read or a write fault, as the operation was).
HRESULT file_error(int error, HRESULT otherwise) noexcept;

}  // namespace qv::storage
