// The elements of a structured storage in memory: storages holding named
// children, streams holding bytes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/platform/storage.h"
#include "stream_bytes.h"

namespace qv::storage {

inline constexpr std::size_t kMaxNameUnits = 31;

// The order the compound file format gives names: shorter first, then unit by
// unit in upper case. Names equal in this order are the same name.
int compare_names(std::u16string_view a, std::u16string_view b);

struct NameLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        return compare_names(a, b) < 0;
    }
};

struct Node;
using NodePtr = std::shared_ptr<Node>;
// A storage's elements in the format's order. Names that differ only in case
// are the same name to that order; another program's file may still hold two
// of them, so both are kept.
using Children = std::multimap<std::u16string, NodePtr, NameLess>;

// The element so named: the one spelt exactly so, else the first whose name
// differs only in case; end() when there is none.
Children::iterator find_child(Children& children, std::u16string_view name);

struct Node {
    std::u16string name;
    bool is_storage = false;
    CLSID clsid = GUID_NULL;
    DWORD state_bits = 0;
    FILETIME ctime{0, 0};
    FILETIME mtime{0, 0};
    StreamBytes data;  // a stream's bytes
    // Bytes a stream read from a damaged file is said to hold beyond `data`
    // that the file does not have. They count in its size but no read
    // delivers them: a read there comes up short (the file ends inside a
    // sector) or fails with `missing_result` (the chain leaves the file).
    // Writing to the stream or sizing it first drops them.
    std::uint64_t missing = 0;
    HRESULT missing_result = S_OK;
    Children children;      // a storage's elements
    int open = 0;           // objects opened on this element, clones not counted
    bool reverted = false;  // destroyed, or reverted, under the objects open on it
};

NodePtr make_node(std::u16string name, bool is_storage);
// A stream's size: the bytes held and those a damaged file lacks.
inline std::uint64_t stream_size(const Node& node) {
    return node.data.size() + node.missing;
}
// A copy of the element and everything below it, with nothing open.
NodePtr deep_copy(const Node& node);
// Marks an element and everything below it as gone for the objects open on them.
void revert_tree(Node& node);

// STG_E_INVALIDNAME for a null or empty name or one over 31 units: a name
// that no element can have. Elements that other programs wrote may hold any
// other unit; they open, copy and go by such names.
HRESULT check_name(const OLECHAR* name);
// check_name, and also STG_E_INVALIDNAME for / \ : or !, which a name given
// to a new element may not hold.
HRESULT check_new_name(const OLECHAR* name);

FILETIME now();

}  // namespace qv::storage
