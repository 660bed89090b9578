// What every element object shares: access modes and the STATSTG of an element.
#include <algorithm>
#include <cstring>

#include "objects.h"
#include "quorvel/platform/memory.h"

namespace qv::storage {

// Writable for STGM_WRITE or STGM_READWRITE; STGM_READ, which is zero, gives false.
bool can_write(DWORD mode) {
    return mode & (STGM_WRITE | STGM_READWRITE);
}
// Readable unless the mode is write-only: STGM_READWRITE does not carry the STGM_WRITE bit, so it
// reads as well as writes.
bool can_read(DWORD mode) {
    return !(mode & STGM_WRITE);
}

HRESULT check_mode(DWORD mode) {
    if ((mode & 3) == 3) return STG_E_INVALIDFLAG;
    if ((mode & 0x70) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
    return S_OK;
}

// Zeroes `out` first, so a failed name allocation leaves pwcsName null; a storage reports size 0.
// The name is allocated with CoTaskMemAlloc, and the caller frees it with CoTaskMemFree.
HRESULT stat_of(const Node& node, DWORD mode, DWORD flags, STATSTG& out,
                const std::u16string* name) noexcept {
    if (!name) name = &node.name;
    std::memset(&out, 0, sizeof out);
    out.type = node.is_storage ? STGTY_STORAGE : STGTY_STREAM;
    out.cbSize.QuadPart = node.is_storage ? 0 : stream_size(node);
    out.mtime = node.mtime;
    out.ctime = node.ctime;
    out.grfMode = mode;
    out.clsid = node.clsid;
    out.grfStateBits = node.state_bits;
    if (!(flags & STATFLAG_NONAME)) {
        out.pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((name->size() + 1) * sizeof(OLECHAR)));
        if (!out.pwcsName) return STG_E_INSUFFICIENTMEMORY;
        std::copy(name->begin(), name->end(), out.pwcsName);
        out.pwcsName[name->size()] = 0;
    }
    return S_OK;
}

}  // namespace qv::storage
