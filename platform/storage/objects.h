// The IStorage and IStream objects over a document's tree.
#pragma once

#include <memory>
#include <string>

#include "document.h"
#include "quorvel/platform/implements.h"

namespace qv::storage {
struct Node;
}

// Answered only by this platform's storages: a copy from one of them into
// another moves elements whole, with the names other programs gave them, and
// never through the names a caller may create.
QV_INTERFACE(IElementTree, IUnknown, 0x6A3E41C2, 0x5B1D, 0x4E8F, 0x9C, 0x27, 0x31, 0xD4, 0x0B, 0x8E,
             0x52, 0xA9)
struct IElementTree : IUnknown {
    // Puts a copy of `element` under `name`, as copying through IStorage
    // would: a stream replaces what had the name, a storage merges into a
    // storage of the name.
    virtual HRESULT STDMETHODCALLTYPE TakeCopy(const qv::storage::Node& element,
                                               const std::u16string& name) noexcept = 0;
};

namespace qv::storage {

// A storage open on `base`, an element of the document's tree. Direct, it
// works on `base` itself; transacted, on a private copy committed into
// `base` by Commit. The root saves the document (direct: at Commit and at
// its final Release; transacted: at Commit).
HRESULT open_storage(std::shared_ptr<Document> doc, NodePtr base, DWORD mode, bool is_root,
                     IStorage** out) noexcept;

// A stream open on `node`; `counted` when it takes the element's open mark
// (a clone does not).
HRESULT open_stream(std::shared_ptr<Document> doc, NodePtr node, DWORD mode, std::uint64_t position,
                    bool counted, IStream** out) noexcept;

// The fields of a STATSTG for an element; its name (or `name`, when given)
// copied unless STATFLAG_NONAME.
HRESULT stat_of(const Node& node, DWORD mode, DWORD flags, STATSTG& out,
                const std::u16string* name = nullptr) noexcept;

bool can_write(DWORD mode);
bool can_read(DWORD mode);
// STG_E_INVALIDFLAG for mode bits that make no sense together.
HRESULT check_mode(DWORD mode);

}  // namespace qv::storage
