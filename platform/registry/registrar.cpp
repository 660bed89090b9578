// Registration scripts: parsed whole first, then applied as one transaction,
// so that a script with an error writes nothing.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/platform/registrar.h"
#include "quorvel/platform/registry.h"
#include "quorvel/platform/utf8.h"
#include "store.h"
#include "text/code_page.h"

namespace qv::registry {
namespace {

// One value from the script: a REG_SZ value keeps its text and a REG_DWORD value its number, and
// only the member for its type is written.
struct Value {
    DWORD type = REG_SZ;
    std::u16string text;
    DWORD number = 0;
};

// One key of the script with its removal flags, default value, named values and subkeys; a root
// node has an empty name and uses only its children.
struct Node {
    std::u16string name;
    bool no_remove = false;
    bool force_remove = false;
    std::optional<Value> default_value;
    std::vector<std::pair<std::u16string, Value>> values;
    std::vector<Node> children;
};

// Keys nest no deeper than this, as the system registry allows: the parser,
// the writing and the removal recurse once per level.
constexpr int kMaxNesting = 512;

// Any error found while replacing or parsing; QvRegistrarRunScript turns it into
// ERROR_INVALID_DATA before the store is touched.
struct SyntaxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool is_space(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Folds ASCII letters only, so "hkcr" matches "HKCR" while any other character must match exactly.
bool same_word(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The script with every %NAME% replaced (%% stands for one percent sign), before
// it is parsed: so a value inserted with its quotes doubled reads back unchanged.
std::u16string replaced(std::u16string_view text, const QV_REGISTRAR_REPLACEMENT* replacements,
                        UINT count) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out.push_back(text[i]);
            continue;
        }
        // The pair is the next percent sign: in "%MODULE%" the name is MODULE, and in "%%" the
        // name is empty, which gives one literal percent sign.
        const std::size_t end = text.find(u'%', i + 1);
        if (end == std::u16string_view::npos) throw SyntaxError("a '%' without its pair");
        const std::u16string_view name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out.push_back(u'%');
        } else {
            const QV_REGISTRAR_REPLACEMENT* found = nullptr;
            for (UINT k = 0; k < count && !found; ++k) {
                if (replacements[k].name && same_word(replacements[k].name, name))
                    found = &replacements[k];
            }
            // An unknown name fails the whole script; a known name whose value is null inserts
            // nothing.
            if (!found) throw SyntaxError("an unknown replacement");
            if (found->value) out += found->value;
        }
        i = end;
    }
    return out;
}

class Parser {
  public:
    explicit Parser(std::u16string_view text) : s_(text) {}

    // Each top-level entry must be HKCR or HKEY_CLASSES_ROOT followed by a block, and several such
    // roots may follow one another.
    std::vector<Node> roots() {
        std::vector<Node> roots;
        while (skip_space()) {
            const std::u16string root = word();
            if (!same_word(root, u"HKCR") && !same_word(root, u"HKEY_CLASSES_ROOT"))
                throw SyntaxError("only HKCR is a root here");
            Node node;
            node.children = block();
            roots.push_back(std::move(node));
        }
        return roots;
    }

  private:
    bool skip_space() {
        while (at_ < s_.size() && is_space(s_[at_])) ++at_;
        return at_ < s_.size();
    }
    // A brace opens a block only when followed by space, a closing brace or the end of the text;
    // otherwise it starts a braced name.
    bool block_opens() const {
        return s_[at_] == u'{' &&
               (at_ + 1 == s_.size() || is_space(s_[at_ + 1]) || s_[at_ + 1] == u'}');
    }
    void expect(char16_t c) {
        if (!skip_space() || s_[at_] != c) throw SyntaxError("expected a brace or '='");
        ++at_;
    }

    std::vector<Node> block() {
        if (!skip_space() || !block_opens()) throw SyntaxError("expected '{'");
        // depth_ rises for each block entered and falls for each one closed, so it counts the
        // blocks open at this point.
        if (++depth_ > kMaxNesting) throw SyntaxError("keys nested too deep");
        ++at_;
        std::vector<Node> nodes;
        while (true) {
            if (!skip_space()) throw SyntaxError("'{' not closed");
            if (s_[at_] == u'}') {
                ++at_;
                --depth_;
                return nodes;
            }
            key(nodes);
        }
    }

    void key(std::vector<Node>& siblings) {
        Node node;
        std::u16string name = word();
        if (same_word(name, u"val")) {
            // parent_for_values_ is the key whose block is open; it is null directly inside a root
            // block, where a val has no key to belong to.
            if (!parent_for_values_) throw SyntaxError("a value outside a key");
            std::u16string value_name = word();
            expect(u'=');
            parent_for_values_->values.emplace_back(std::move(value_name), value());
            return;
        }
        // NoRemove and ForceRemove may come in either order, even repeated, before the key's name.
        while (true) {
            if (same_word(name, u"NoRemove")) {
                node.no_remove = true;
            } else if (same_word(name, u"ForceRemove")) {
                node.force_remove = true;
            } else {
                break;
            }
            name = word();
        }
        node.name = std::move(name);
        // An optional "= s '...'" or "= d '...'" gives the key's default value.
        if (skip_space() && s_[at_] == u'=') {
            ++at_;
            node.default_value = value();
        }
        if (skip_space() && block_opens()) {
            // The pointer refers to the local node only while its block is parsed, before the node
            // is moved into siblings; the outer key is restored afterwards.
            Node* outer = parent_for_values_;
            parent_for_values_ = &node;
            node.children = block();
            parent_for_values_ = outer;
        }
        siblings.push_back(std::move(node));
    }

    Value value() {
        const std::u16string kind = word();
        Value v;
        const std::u16string text = quoted();
        if (same_word(kind, u"s")) {
            v.text = text;
        } else if (same_word(kind, u"d")) {
            v.type = REG_DWORD;
            try {
                // Base 0 lets the text choose its base: '16', '0x10' and '020' all give 16.
                v.number = static_cast<DWORD>(std::stoul(qv::to_utf8(text), nullptr, 0));
            } catch (const std::exception&) {
                throw SyntaxError("a d value is a number");
            }
        } else {
            throw SyntaxError("a value is s or d");
        }
        return v;
    }

    // A quoted text ('' stands for one quote) or a bare word.
    std::u16string word() {
        if (!skip_space()) throw SyntaxError("the script ends too soon");
        if (s_[at_] == u'\'') return quoted();
        // A name that starts with a brace runs on through braces and stops only at space or '=',
        // so {a-b} stays one word, while an unbraced name also stops at either brace.
        const bool braced = s_[at_] == u'{';
        const std::size_t start = at_;
        while (at_ < s_.size() && !is_space(s_[at_]) && s_[at_] != u'=' &&
               (braced || (s_[at_] != u'{' && s_[at_] != u'}')))
            ++at_;
        if (at_ == start) throw SyntaxError("expected a name");
        return std::u16string(s_.substr(start, at_ - start));
    }

    std::u16string quoted() {
        if (!skip_space() || s_[at_] != u'\'') throw SyntaxError("expected a quoted text");
        std::u16string raw;
        for (++at_;; ++at_) {
            if (at_ >= s_.size()) throw SyntaxError("a quoted text is not closed");
            if (s_[at_] == u'\'') {
                // Two quotes in a row are one literal quote: 'it''s' reads as it's.
                if (at_ + 1 < s_.size() && s_[at_ + 1] == u'\'') {
                    raw.push_back(u'\'');
                    ++at_;
                    continue;
                }
                ++at_;
                return raw;
            }
            raw.push_back(s_[at_]);
        }
    }

    std::u16string_view s_;
    std::size_t at_ = 0;
    Node* parent_for_values_ = nullptr;
    int depth_ = 0;
};

// A REG_SZ value is written with its NUL terminator: "abc" takes (3 + 1) * 2 = 8 bytes.
LONG set(Store& store, KeyId key, std::u16string_view name, const Value& v) {
    if (v.type == REG_DWORD)
        return store.set_value(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number),
                               sizeof v.number);
    return store.set_value(key, name, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                           static_cast<DWORD>((v.text.size() + 1) * sizeof(char16_t)));
}

LONG write_node(Store& store, KeyId parent, const Node& node) {
    // ForceRemove deletes an existing key with its whole subtree before the key is created again,
    // so only what the script lists remains under it; a missing key is no error.
    if (node.force_remove) {
        KeyId old = 0;
        const LONG found = store.lookup(parent, node.name, old);
        if (found == ERROR_SUCCESS) {
            if (LONG rc = store.delete_tree(old, false); rc != ERROR_SUCCESS) return rc;
        } else if (found != ERROR_FILE_NOT_FOUND) {
            return found;
        }
    }
    KeyId id = 0;
    bool created = false;
    if (LONG rc = store.create(parent, node.name, id, created); rc != ERROR_SUCCESS) return rc;
    // The default value first, then the named values, then the subkeys; the first failure returns
    // at once and skips the rest.
    if (node.default_value) {
        if (LONG rc = set(store, id, u"", *node.default_value); rc != ERROR_SUCCESS) return rc;
    }
    for (const auto& [name, value] : node.values) {
        if (LONG rc = set(store, id, name, value); rc != ERROR_SUCCESS) return rc;
    }
    for (const Node& child : node.children) {
        if (LONG rc = write_node(store, id, child); rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

LONG remove_node(Store& store, KeyId parent, const Node& node) {
    KeyId id = 0;
    // A key the script names but the store lacks counts as already removed.
    const LONG found = store.lookup(parent, node.name, id);
    if (found == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (found != ERROR_SUCCESS) return found;
    // Children go first, so a key is judged empty only after the script's own subkeys are gone;
    // NoRemove keeps the key itself but not its listed children.
    for (const Node& child : node.children) {
        if (LONG rc = remove_node(store, id, child); rc != ERROR_SUCCESS) return rc;
    }
    if (node.no_remove) return ERROR_SUCCESS;
    bool any = false;
    // A key that still has subkeys, whether unlisted or kept by NoRemove, stays; rc is then
    // ERROR_SUCCESS, so the removal of its siblings carries on.
    if (LONG rc = store.has_children(id, any); rc != ERROR_SUCCESS || any) return rc;
    return store.delete_tree(id, false);
}

}  // namespace
}  // namespace qv::registry

HRESULT QvRegistrarRunScript(LPCOLESTR script, BOOL bRegister,
                             const QV_REGISTRAR_REPLACEMENT* replacements, UINT count) noexcept {
    using namespace qv::registry;
    // replacements may be null only when count is zero.
    if (!script || (count && !replacements)) return E_INVALIDARG;
    try {
        // Replacing and parsing finish before the store is touched, so a syntax error or an
        // unknown name writes nothing.
        const std::u16string text = replaced(script, replacements, count);
        const std::vector<Node> roots = Parser(text).roots();
        Store& store = Store::get();
        // Every write below happens inside this scope; any return before commit leaves the scope
        // uncommitted.
        Store::Scope scope(store, true);
        if (scope.status() != ERROR_SUCCESS) return hresult_of(scope.status());
        for (const Node& root : roots) {
            // Only the children of the roots are applied, each directly under kRoot, since the
            // root names were checked while parsing.
            for (const Node& key : root.children) {
                const LONG rc =
                    bRegister ? write_node(store, kRoot, key) : remove_node(store, kRoot, key);
                if (rc != ERROR_SUCCESS) return hresult_of(rc);
            }
        }
        return hresult_of(scope.commit());
    } catch (const SyntaxError&) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT QvRegistrarRunResource(HMODULE hModule, UINT id, BOOL bRegister,
                               const QV_REGISTRAR_REPLACEMENT* replacements, UINT count) noexcept {
    // The script is the module's REGISTRY resource with the integer id `id`.
    HRSRC resource = FindResource(hModule, MAKEINTRESOURCE(id), u"REGISTRY");
    if (!resource) return HRESULT_FROM_WIN32(GetLastError());
    std::string_view bytes(static_cast<const char*>(LockResource(LoadResource(hModule, resource))),
                           SizeofResource(hModule, resource));
    // A UTF-8 byte order mark would otherwise become the script's first character and join the
    // first root name, which then fails to match HKCR.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    try {
        // The bytes are decoded as UTF-8, and invalid sequences become U+FFFD instead of failing.
        const std::u16string script = qv::from_utf8(bytes);
        return QvRegistrarRunScript(script.c_str(), bRegister, replacements, count);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
