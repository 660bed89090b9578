/*
 * Implements the IStorage object over one element of a document's tree, plus IElementTree, so that
 * copies between two such storages move nodes whole. A direct object edits its base node in place
 * and marks the document dirty. A transacted one edits a deep copy, and Commit pours that copy
 * back into the base. Children are opened through find and created through create, which share
 * check_element's checks and refuse elements that already have an object open. Destroyed or
 * replaced subtrees are marked by revert_tree; every method first calls usable, so objects left on
 * such subtrees answer STG_E_REVERTED.
 */
#include <algorithm>

#include "enum_statstg.h"
#include "objects.h"

namespace qv::storage {
namespace {

// The only share mode a child may be opened or created with; check_element compares the whole
// share field to it.
constexpr DWORD kElementFlags = STGM_SHARE_EXCLUSIVE;

class StorageObject final : public implements<StorageObject, IStorage, IElementTree> {
  public:
    StorageObject(std::shared_ptr<Document> doc, NodePtr base, DWORD mode, bool is_root)
        : doc_(std::move(doc)), base_(std::move(base)), mode_(mode), root_(is_root) {
        // Direct: working_ and base_ are the same node. Transacted: a private copy, so edits stay
        // out of the base until Commit.
        working_ = transacted() ? deep_copy(*base_) : base_;
        // The root leaves base_->open untouched; non-root objects raise it, and find, create,
        // rename, move and merge test it to refuse the element.
        if (!root_) ++base_->open;
    }
    ~StorageObject() {
        if (!root_) --base_->open;
        // The private copy is marked gone, so streams and storages opened beneath it answer
        // STG_E_REVERTED afterwards.
        if (transacted()) revert_tree(*working_);
        // A direct root keeps what was done to it: it saves at its final release.
        if (root_ && !transacted() && doc_->writable && doc_->dirty && !base_->reverted)
            doc_->save();
    }

    HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD,
                                           IStream** out) noexcept override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        NodePtr node;
        RETURN_IF_FAILED(create(name, mode, false, node));
        // create has already added the node and marked the change; the new stream starts at
        // position 0 and takes the element's open mark.
        return open_stream(doc_, node, mode, 0, true, out);
    }

    HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* name, void*, DWORD mode, DWORD,
                                         IStream** out) noexcept override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        NodePtr node;
        RETURN_IF_FAILED(find(name, mode, false, node));
        // Tested after find, so a missing name reports STG_E_FILENOTFOUND before a transacted
        // stream mode is refused.
        if (mode & STGM_TRANSACTED) return STG_E_INVALIDFUNCTION;
        return open_stream(doc_, node, mode, 0, true, out);
    }

    HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD,
                                            IStorage** out) noexcept override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        NodePtr node;
        RETURN_IF_FAILED(create(name, mode, true, node));
        return open_storage(doc_, node, mode, false, out);
    }

    HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB,
                                          DWORD, IStorage** out) noexcept override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (priority) return STG_E_INVALIDPARAMETER;
        NodePtr node;
        RETURN_IF_FAILED(find(name, mode, true, node));
        return open_storage(doc_, node, mode, false, out);
    }

    HRESULT STDMETHODCALLTYPE CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                                     IStorage* dest) noexcept override {
        RETURN_IF_FAILED(usable());
        if (!dest) return STG_E_INVALIDPOINTER;
        // A non-zero count with a null array is refused before the lambda reads it.
        if (ciidExclude && !rgiidExclude) return STG_E_INVALIDPOINTER;
        const auto excluded = [&](const IID& iid) {
            return std::any_of(rgiidExclude, rgiidExclude + ciidExclude,
                               [&](const IID& e) { return e == iid; });
        };
        // Excluding IID_IStorage skips every sub-storage and also leaves the destination's class
        // unchanged; excluding IID_IStream skips streams only.
        const bool streams = !excluded(IID_IStream), storages = !excluded(IID_IStorage);
        // The elements as they are now: the destination may lie inside this storage.
        std::vector<NodePtr> elements;
        try {
            for (const auto& [name, child] : working_->children) {
                if (named_in(snbExclude, name)) continue;
                if (child->is_storage ? !storages : !streams) continue;
                elements.push_back(child);
            }
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        // Stops at the first failed element; those copied before it stay in the destination.
        for (const NodePtr& child : elements)
            RETURN_IF_FAILED(copy_element(*child, dest, child->name));
        if (!excluded(IID_IStorage)) dest->SetClass(working_->clsid);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* name, IStorage* dest,
                                            const OLECHAR* new_name,
                                            DWORD flags) noexcept override {
        RETURN_IF_FAILED(usable());
        if (!dest) return STG_E_INVALIDPOINTER;
        if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
        RETURN_IF_FAILED(check_name(name));
        RETURN_IF_FAILED(check_new_name(new_name));
        auto it = find_child(working_->children, name);
        if (it == working_->children.end()) return STG_E_FILENOTFOUND;
        if (flags == STGMOVE_MOVE && !can_write(mode_)) return STG_E_ACCESSDENIED;
        const NodePtr element = it->second;
        // An element with an object open on it can be neither copied nor moved.
        if (element->open) return STG_E_ACCESSDENIED;
        // Copies before destroying, so a failed copy leaves the source in place.
        RETURN_IF_FAILED(copy_element(*element, dest, new_name));
        return flags == STGMOVE_MOVE ? DestroyElement(name) : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) noexcept override {
        RETURN_IF_FAILED(usable());
        // A read-only storage commits nothing and saves nothing, yet succeeds.
        if (!can_write(mode_)) return S_OK;
        if (transacted()) {
            try {
                // Copied again so that base_ and working_ never share nodes: later edits to
                // working_ stay private until the next Commit.
                const NodePtr fresh = deep_copy(*working_);
                base_->children = std::move(fresh->children);
                base_->clsid = working_->clsid;
                base_->state_bits = working_->state_bits;
                base_->mtime = working_->mtime;
            } catch (const std::bad_alloc&) {
                return STG_E_INSUFFICIENTMEMORY;
            }
            doc_->dirty = true;
        }
        // A writable root saves at every Commit, direct or transacted; a direct non-root Commit
        // does nothing more.
        return root_ ? doc_->save() : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Revert() noexcept override {
        RETURN_IF_FAILED(usable());
        if (!transacted()) return S_OK;
        try {
            // The fresh copy is made before the old one is marked, so a failed allocation leaves
            // working_ usable.
            NodePtr fresh = deep_copy(*base_);
            revert_tree(*working_);
            working_ = std::move(fresh);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD,
                                           IEnumSTATSTG** out) noexcept override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        RETURN_IF_FAILED(usable());
        try {
            std::vector<NodePtr> elements;
            // The enumerator gets its own list of node pointers in name order, so later additions
            // and removals do not disturb it.
            for (const auto& [name, child] : working_->children) elements.push_back(child);
            return enumerate(std::move(elements), 0, out);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
    }

    HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* name) noexcept override {
        RETURN_IF_FAILED(usable());
        // check_name, not check_new_name: elements that other programs named with characters
        // check_new_name forbids can still be destroyed.
        RETURN_IF_FAILED(check_name(name));
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        auto it = find_child(working_->children, name);
        if (it == working_->children.end()) return STG_E_FILENOTFOUND;
        // Objects still open on the element or below it see STG_E_REVERTED from now on; the nodes
        // live on while they hold them.
        revert_tree(*it->second);
        working_->children.erase(it);
        changed();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* old_name,
                                            const OLECHAR* new_name) noexcept override {
        RETURN_IF_FAILED(usable());
        RETURN_IF_FAILED(check_name(old_name));
        RETURN_IF_FAILED(check_new_name(new_name));
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        auto& children = working_->children;
        auto it = find_child(children, old_name);
        if (it == children.end()) return STG_E_FILENOTFOUND;
        // count uses the case-folding order, so any case variant of new_name, old_name itself
        // included, already exists: renaming "a" to "A" fails.
        if (children.count(std::u16string_view(new_name))) return STG_E_FILEALREADYEXISTS;
        if (it->second->open) return STG_E_ACCESSDENIED;
        try {
            NodePtr node = it->second;
            // The key is the name, so the node is erased and reinserted under the new one to keep
            // the key and node->name alike.
            children.erase(it);
            node->name = new_name;
            children.emplace(node->name, node);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        changed();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR* name, const FILETIME* ctime,
                                              const FILETIME*,
                                              const FILETIME* mtime) noexcept override {
        RETURN_IF_FAILED(usable());
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        // A null name sets the times of this storage itself; the access time argument is ignored.
        Node* node = working_.get();
        if (name) {
            RETURN_IF_FAILED(check_name(name));
            auto it = find_child(working_->children, name);
            if (it == working_->children.end()) return STG_E_FILENOTFOUND;
            node = it->second.get();
        }
        if (ctime) node->ctime = *ctime;
        if (mtime) node->mtime = *mtime;
        changed();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) noexcept override {
        RETURN_IF_FAILED(usable());
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        working_->clsid = clsid;
        changed();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) noexcept override {
        RETURN_IF_FAILED(usable());
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        // Only the bits in mask change. Example: state 0x2, bits 0x5 and mask 0x1 give (0x2 &
        // ~0x1) | (0x5 & 0x1) = 0x3.
        working_->state_bits = (working_->state_bits & ~mask) | (bits & mask);
        changed();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE TakeCopy(const Node& element,
                                       const std::u16string& name) noexcept override {
        RETURN_IF_FAILED(usable());
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        try {
            // Copied first: the element may lie inside this storage.
            const NodePtr copy = deep_copy(element);
            // merge returns STG_E_ACCESSDENIED when an element it would replace or merge into is
            // open, leaving whatever it had already placed.
            RETURN_IF_FAILED(merge(*working_, copy, name));
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        changed();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) noexcept override {
        RETURN_IF_FAILED(usable());
        if (!stat) return STG_E_INVALIDPOINTER;
        // A file's root is known by the file's name, as it was opened.
        const bool file_root = root_ && !doc_->name.empty();
        return stat_of(*working_, mode_, flags, *stat, file_root ? &doc_->name : nullptr);
    }

  private:
    bool transacted() const { return mode_ & STGM_TRANSACTED; }

    // Checks both nodes: a transacted object's base_ may be destroyed under it while its private
    // copy still looks alive.
    HRESULT usable() const { return base_->reverted || working_->reverted ? STG_E_REVERTED : S_OK; }

    void changed() {
        working_->mtime = now();
        // Transacted edits leave the document clean until Commit copies them into the base.
        if (!transacted()) doc_->dirty = true;
    }

    // Checks common to opening and creating an element.
    HRESULT check_element(const OLECHAR* name, DWORD mode, bool creating) const {
        RETURN_IF_FAILED(usable());
        RETURN_IF_FAILED(creating ? check_new_name(name) : check_name(name));
        RETURN_IF_FAILED(check_mode(mode));
        // Any share mode other than exclusive, including none at all, is STG_E_INVALIDFLAG.
        if ((mode & 0x70) != kElementFlags) return STG_E_INVALIDFLAG;
        if (can_write(mode) && !can_write(mode_)) return STG_E_ACCESSDENIED;
        return S_OK;
    }

    HRESULT find(const OLECHAR* name, DWORD mode, bool storage, NodePtr& out) const {
        RETURN_IF_FAILED(check_element(name, mode, false));
        if (mode & (STGM_CREATE | STGM_CONVERT)) return STG_E_INVALIDFLAG;
        auto it = find_child(working_->children, name);
        // A name held by the other kind of element counts as not found.
        if (it == working_->children.end() || it->second->is_storage != storage)
            return STG_E_FILENOTFOUND;
        if (it->second->open) return STG_E_ACCESSDENIED;
        out = it->second;
        return S_OK;
    }

    HRESULT create(const OLECHAR* name, DWORD mode, bool storage, NodePtr& out) {
        RETURN_IF_FAILED(check_element(name, mode, true));
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        // Transacted streams are refused; transacted storages are allowed.
        if (!storage && (mode & STGM_TRANSACTED)) return STG_E_INVALIDFUNCTION;
        auto& children = working_->children;
        auto it = find_child(children, name);
        if (it != children.end()) {
            // With STGM_CREATE the old element, stream or storage, is replaced unless an object is
            // open on it, and its subtree is marked reverted.
            if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
            if (it->second->open) return STG_E_ACCESSDENIED;
            revert_tree(*it->second);
            children.erase(it);
        }
        try {
            out = make_node(name, storage);
            children.emplace(out->name, out);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        changed();
        return S_OK;
    }

    static bool named_in(SNB names, const std::u16string& name) {
        // An SNB is a null-terminated list of strings; a null SNB excludes nothing.
        for (; names && *names; ++names) {
            if (compare_names(*names, name) == 0) return true;
        }
        return false;
    }

    // Puts `element` (a copy of its own) under `name` in `parent`. Throws std::bad_alloc.
    static HRESULT merge(Node& parent, const NodePtr& element, const std::u16string& name) {
        auto& children = parent.children;
        auto it = find_child(children, name);
        // Only the name spelt so is replaced: twins that differ in case both arrive.
        if (it != children.end() && it->first != name) it = children.end();
        if (it != children.end() && it->second->open) return STG_E_ACCESSDENIED;
        // Storage onto storage: the class and state bits of the copy win, and its children merge
        // one by one, recursively, so elements only the target has are kept.
        if (it != children.end() && it->second->is_storage && element->is_storage) {
            Node& into = *it->second;
            into.clsid = element->clsid;
            into.state_bits = element->state_bits;
            for (const auto& [child_name, child] : element->children)
                RETURN_IF_FAILED(merge(into, child, child_name));
            into.mtime = now();
            return S_OK;
        }
        // Every other case replaces whole: a stream over a storage, a storage over a stream, or a
        // stream over a stream.
        if (it != children.end()) {
            revert_tree(*it->second);
            children.erase(it);
        }
        // The copy takes the target name, which may differ from its own in case or entirely.
        element->name = name;
        children.emplace(element->name, element);
        return S_OK;
    }

    // Copies an element into any storage: whole into one of ours, else
    // through the storage's interface.
    static HRESULT copy_element(const Node& node, IStorage* dest, const std::u16string& name) {
        com_ptr<IElementTree> tree;
        // One of this platform's storages takes the node tree whole, keeping names that
        // CreateStream's name checks would refuse.
        if (SUCCEEDED(dest->QueryInterface(iid_of<IElementTree>, tree.put_void())))
            return tree->TakeCopy(node, name);
        // STGM_CREATE overwrites a stream or storage already holding the name in the destination.
        constexpr DWORD kMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        if (!node.is_storage) {
            com_ptr<IStream> stream;
            RETURN_IF_FAILED(dest->CreateStream(name.c_str(), kMode, 0, 0, stream.put()));
            RETURN_IF_FAILED(write_stream_bytes(node.data, stream.get()));
            // Bytes a damaged stream lacks are not written; the copy then fails with the cause its
            // source recorded.
            return node.missing ? node.missing_result : S_OK;
        }
        com_ptr<IStorage> storage;
        // An existing storage is opened so the copy merges into it; only STG_E_FILENOTFOUND leads
        // to creating one, and any other failure is returned.
        HRESULT hr = dest->OpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                       nullptr, 0, storage.put());
        if (hr == STG_E_FILENOTFOUND)
            hr = dest->CreateStorage(name.c_str(), kMode, 0, 0, storage.put());
        RETURN_IF_FAILED(hr);
        storage->SetClass(node.clsid);
        storage->SetStateBits(node.state_bits, 0xFFFFFFFFu);
        for (const auto& [child_name, child] : node.children)
            RETURN_IF_FAILED(copy_element(*child, storage.get(), child_name));
        return S_OK;
    }

    std::shared_ptr<Document> doc_;
    NodePtr base_;
    // base_ itself when direct; a deep copy of it when transacted.
    NodePtr working_;
    DWORD mode_;
    // Root objects take no open mark and are the ones that save.
    bool root_;
};

}  // namespace

HRESULT open_storage(std::shared_ptr<Document> doc, NodePtr base, DWORD mode, bool is_root,
                     IStorage** out) noexcept {
    // A null base opens the document's root node.
    if (!base) base = doc->root;
    try {
        *out = new StorageObject(std::move(doc), std::move(base), mode, is_root);
        return S_OK;
    } catch (const std::bad_alloc&) {
        *out = nullptr;
        return STG_E_INSUFFICIENTMEMORY;
    }
}

}  // namespace qv::storage
