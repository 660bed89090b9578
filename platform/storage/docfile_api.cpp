/*
 * Implements the entry points that create, open and probe compound files, either at a file path or
 * on a caller's ILockBytes. Each create or open call checks its arguments and mode, builds a
 * Document around a node tree (a new empty root, or one parsed by read_compound_file), and passes
 * it to open_storage for the returned IStorage. Allocation failures while building the tree are
 * caught and returned as STG_E_INSUFFICIENTMEMORY, since every entry point is noexcept. The two
 * probe functions read only the start of the bytes and compare it with the signature.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "compound_file.h"
#include "objects.h"
#include "quorvel/platform/utf8.h"
#include "text/code_page.h"

namespace {

using namespace qv::storage;

// Modes a root may not be opened with.
HRESULT check_root_mode(DWORD mode, bool creating) {
    // Opening refuses STGM_CREATE and STGM_CONVERT, and creating needs a writable mode, on top of
    // the general checks in check_mode.
    RETURN_IF_FAILED(check_mode(mode));
    if (!creating && (mode & (STGM_CREATE | STGM_CONVERT))) return STG_E_INVALIDFLAG;
    if (creating && !can_write(mode)) return STG_E_INVALIDFLAG;
    return S_OK;
}

// mkstemp fills in the XXXXXX and creates the file empty. The descriptor is closed at once but the
// file stays, and the Document later replaces it. An empty result makes the caller return
// STG_E_INVALIDNAME.
std::string temporary_name() {
    std::string name = "/tmp/quorvel-docfile-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return {};
    close(fd);
    return name;
}

}  // namespace

HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD,
                         IStorage** ppstgOpen) noexcept {
    // The out pointer is cleared first, so it is null on every failure below.
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    RETURN_IF_FAILED(check_root_mode(grfMode, true));
    try {
        // A null name means an unnamed document, kept at a fresh path under /tmp.
        std::string path = pwcsName ? qv::to_utf8(pwcsName) : temporary_name();
        if (path.empty()) return STG_E_INVALIDNAME;
        struct stat st;
        // Only a named path is checked. The temporary file from temporary_name already exists but
        // counts as new, so it is saved at once.
        const bool exists = pwcsName && stat(path.c_str(), &st) == 0;
        if (exists && !(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        // Write access is checked now because the existing file is replaced only at a later save.
        if (exists && access(path.c_str(), W_OK) != 0) return STG_E_ACCESSDENIED;
        auto doc = Document::on_file(std::move(path), make_node(u"Root Entry", true), true);
        doc->name = pwcsName ? std::u16string(pwcsName) : qv::from_utf8(doc->path);
        // A new file is there at once. One created over an existing file
        // leaves that file whole until the new document is committed (a
        // direct root: at Commit or its final release), so a save that dies
        // half way never loses the last committed document.
        if (exists) {
            doc->dirty = true;
        } else {
            // Writes the empty document straight away, so the named file exists as soon as this
            // call returns.
            RETURN_IF_FAILED(doc->save());
        }
        return open_storage(std::move(doc), nullptr, grfMode, true, ppstgOpen);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB, DWORD,
                       IStorage** ppstgOpen) noexcept {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    // A root cannot be opened without a name, and a priority storage is refused outright.
    if (!pwcsName) return STG_E_INVALIDNAME;
    if (pstgPriority) return STG_E_INVALIDPARAMETER;
    RETURN_IF_FAILED(check_root_mode(grfMode, false));
    try {
        std::string path = qv::to_utf8(pwcsName);
        std::shared_ptr<const ByteSource> file;
        // The file is opened before the access check, so a missing file reports open_file_source's
        // error rather than STG_E_ACCESSDENIED.
        RETURN_IF_FAILED(open_file_source(path, file));
        if (can_write(grfMode) && access(path.c_str(), W_OK) != 0) return STG_E_ACCESSDENIED;
        NodePtr root;
        RETURN_IF_FAILED(read_compound_file(file, root));
        // The root is renamed whatever name the file stored, matching the name the writer gives
        // it.
        root->name = u"Root Entry";
        // The Document is writable only when the mode allows writing, so Document::save refuses
        // otherwise.
        auto doc = Document::on_file(std::move(path), root, can_write(grfMode));
        doc->name = pwcsName;
        return open_storage(std::move(doc), nullptr, grfMode, true, ppstgOpen);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT StgIsStorageFile(const OLECHAR* pwcsName) noexcept {
    if (!pwcsName) return STG_E_INVALIDNAME;
    try {
        std::shared_ptr<const ByteSource> file;
        RETURN_IF_FAILED(open_file_source(qv::to_utf8(pwcsName), file));
        // A whole 512-byte header is read. A file shorter than that gives S_FALSE, not an error.
        unsigned char header[512];
        std::size_t got = 0;
        RETURN_IF_FAILED(file->read_at(0, header, sizeof header, got));
        return got == sizeof header && has_signature(header) ? S_OK : S_FALSE;
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD,
                                     IStorage** ppstgOpen) noexcept {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!plkbyt) return STG_E_INVALIDPOINTER;
    RETURN_IF_FAILED(check_root_mode(grfMode, true));
    try {
        // Saving at once overwrites the ILockBytes from offset 0 with an empty document and trims
        // it to that size.
        auto doc = Document::on_bytes(plkbyt, make_node(u"Root Entry", true), true);
        RETURN_IF_FAILED(doc->save());
        return open_storage(std::move(doc), nullptr, grfMode, true, ppstgOpen);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB,
                                   DWORD, IStorage** ppstgOpen) noexcept {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!plkbyt) return STG_E_INVALIDPOINTER;
    if (pstgPriority) return STG_E_INVALIDPARAMETER;
    RETURN_IF_FAILED(check_root_mode(grfMode, false));
    try {
        std::vector<unsigned char> bytes;
        // The whole ILockBytes is copied into memory and parsed from the copy, because later saves
        // rewrite it in place.
        RETURN_IF_FAILED(read_lock_bytes(plkbyt, bytes));
        // Held apart from the ILockBytes, which a save rewrites in place.
        NodePtr root;
        RETURN_IF_FAILED(read_compound_file(memory_source(std::move(bytes)), root));
        root->name = u"Root Entry";
        auto doc = Document::on_bytes(plkbyt, root, can_write(grfMode));
        return open_storage(std::move(doc), nullptr, grfMode, true, ppstgOpen);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT StgIsStorageILockBytes(ILockBytes* plkbyt) noexcept {
    if (!plkbyt) return STG_E_INVALIDPOINTER;
    // Eight bytes is the length of the compound file signature. A shorter read gives S_FALSE.
    unsigned char head[8] = {};
    ULARGE_INTEGER at;
    at.QuadPart = 0;
    ULONG read = 0;
    RETURN_IF_FAILED(plkbyt->ReadAt(at, head, sizeof head, &read));
    return read == sizeof head && has_signature(head) ? S_OK : S_FALSE;
}
