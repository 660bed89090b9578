/*
 * Maps the errno of a failed file call to the STG_E_ code a storage's caller expects; any value
 * not listed falls back to the fault the caller passes.
 */
#include "file_error.h"

#include <cerrno>

namespace qv::storage {

HRESULT file_error(int error, HRESULT otherwise) noexcept {
    switch (error) {
        case ENOENT:
            return STG_E_FILENOTFOUND;
        case ENOTDIR:
            return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return STG_E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT:
            return STG_E_MEDIUMFULL;
        case ENOMEM:
            return STG_E_INSUFFICIENTMEMORY;
        case EMFILE:
        case ENFILE:
            return STG_E_TOOMANYOPENFILES;
        default:
            return otherwise;
    }
}

}  // namespace qv::storage
