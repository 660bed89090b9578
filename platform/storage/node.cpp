/*
 * Implements the helpers of the node tree: the case-folding name order that keys every Children
 * map, lookups that prefer an exact spelling, recursive copy and revert of subtrees, name checks,
 * and the current time as a FILETIME. Storage objects test the marks revert_tree leaves, to refuse
 * work on elements destroyed or reverted under them.
 */
#include "node.h"

#include <chrono>

#include "quorvel/platform/result.h"

namespace qv::storage {

namespace {
// Folds only ASCII letters and the listed Latin-1 range, by subtracting 32; every other unit
// compares unchanged.
char16_t upper(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    return c;
}
}  // namespace

int compare_names(std::u16string_view a, std::u16string_view b) {
    // Length decides first: "Zz" sorts before "abc" whatever the letters, and "ab" and "AB"
    // compare equal.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

Children::iterator find_child(Children& children, std::u16string_view name) {
    auto [first, last] = children.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->first == name) return it;
    }
    // With no exact spelling, the result is the first equivalent in the map, which for equal keys
    // is the earliest inserted.
    return first != last ? first : children.end();
}

NodePtr make_node(std::u16string name, bool is_storage) {
    auto node = std::make_shared<Node>();
    node->name = std::move(name);
    node->is_storage = is_storage;
    node->ctime = node->mtime = now();
    return node;
}

// `open` and `reverted` keep their defaults, so the copy starts with nothing open on it.
NodePtr deep_copy(const Node& node) {
    auto copy = std::make_shared<Node>();
    copy->name = node.name;
    copy->is_storage = node.is_storage;
    copy->clsid = node.clsid;
    copy->state_bits = node.state_bits;
    copy->ctime = node.ctime;
    copy->mtime = node.mtime;
    copy->data = node.data;
    copy->missing = node.missing;
    copy->missing_result = node.missing_result;
    for (const auto& [name, child] : node.children) copy->children.emplace(name, deep_copy(*child));
    return copy;
}

void revert_tree(Node& node) {
    node.reverted = true;
    for (auto& [name, child] : node.children) revert_tree(*child);
}

HRESULT check_name(const OLECHAR* name) {
    if (!name || !*name) return STG_E_INVALIDNAME;
    // A 31-unit name passes; at a 32nd unit n has reached 31 and the name is refused.
    for (std::size_t n = 0; name[n]; ++n) {
        if (n >= kMaxNameUnits) return STG_E_INVALIDNAME;
    }
    return S_OK;
}

HRESULT check_new_name(const OLECHAR* name) {
    RETURN_IF_FAILED(check_name(name));
    for (; *name; ++name) {
        if (*name == u'/' || *name == u'\\' || *name == u':' || *name == u'!')
            return STG_E_INVALIDNAME;
    }
    return S_OK;
}

FILETIME now() {
    // 100-nanosecond intervals since 1601-01-01.
    using namespace std::chrono;
    constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
    const auto since_1970 =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    const std::uint64_t ticks = kEpochDifference + static_cast<std::uint64_t>(since_1970);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace qv::storage
