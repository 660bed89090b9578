/*
 * Backs a Document with either a file path or an ILockBytes, and carries out its save. A file save
 * streams the whole compound file into a temporary file beside the target, syncs it, renames it
 * over the target and then syncs the folder. It first deletes temporaries left by saving processes
 * that are no longer alive. An ILockBytes save rewrites the bytes from offset 0, then sets their
 * size to what was written and flushes. read_lock_bytes loads an ILockBytes into memory so it can
 * be parsed apart from the bytes a save overwrites.
 */
#include "document.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "compound_file.h"
#include "file_error.h"
#include "scratch_file.h"

namespace qv::storage {
namespace {

// Byte arrays larger than this are not read as documents.
constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{1} << 34;

// Loops over partial writes and retries on EINTR. A zero-byte write counts as failure so the loop
// cannot spin, and errno is left for the caller.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A save writes the new document beside the old one, under the document's
// name, a mark and the saving process's id; a save that finds such files of
// processes that no longer run (killed while saving) removes them.
constexpr std::string_view kTemporaryMark = ".~qvsave.";

// For example "a/b.cfb" gives "a", "/b.cfb" gives "/", and "b.cfb" gives ".".
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Matches "<basename>.~qvsave.<pid>.<random>" in the document's folder. A file is deleted only
// when kill(pid, 0) fails with ESRCH, meaning no such process exists. A live process owned by
// another user gives EPERM, so its file is kept. An unreadable folder is skipped silently.
void remove_stale_temporaries(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(kTemporaryMark);
    const std::string folder = folder_of(path);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        // The rest is "<pid>.<random>".
        const std::string_view rest = name.substr(prefix.size());
        long pid = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        // For example "doc.cfb.~qvsave.1234.Ab3xQ9" yields pid 1234. Names with no number, a zero
        // or negative pid, or no '.' after the number are left alone.
        if (error != std::errc{} || end == rest.data() || *end != '.' || pid <= 0) continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlink((folder + "/" + std::string(name)).c_str());
    }
    closedir(dir);
}

class FileSink final : public ByteSink {
  public:
    explicit FileSink(int fd) : fd_(fd) {}
    HRESULT write(const void* bytes, std::size_t count) noexcept override {
        // On failure errno goes to file_error, with STG_E_WRITEFAULT as its fallback.
        return write_all(fd_, static_cast<const unsigned char*>(bytes), count)
                   ? S_OK
                   : file_error(errno, STG_E_WRITEFAULT);
    }

  private:
    int fd_;
};

// Writes at the ILockBytes from its start; the document's bytes were read
// apart from it, so nothing still to be read is overwritten.
class LockBytesSink final : public ByteSink {
  public:
    explicit LockBytesSink(ILockBytes* bytes) : bytes_(bytes) {}
    // WriteAt takes a ULONG count, so larger chunks are refused. Each write goes at written_, so
    // consecutive writes lay out the file in order, and a short write is an error.
    HRESULT write(const void* bytes, std::size_t count) noexcept override {
        if (count > 0xFFFFFFFFu) return STG_E_MEDIUMFULL;
        ULARGE_INTEGER at;
        at.QuadPart = written_;
        ULONG n = 0;
        RETURN_IF_FAILED(bytes_->WriteAt(at, bytes, static_cast<ULONG>(count), &n));
        if (n != count) return STG_E_WRITEFAULT;
        written_ += count;
        return S_OK;
    }
    // Lets save trim the ILockBytes to exactly the new document's length.
    std::uint64_t written() const { return written_; }

  private:
    ILockBytes* bytes_;
    std::uint64_t written_ = 0;
};

HRESULT replace_file(const std::string& path, const Node& root) {
    remove_stale_temporaries(path);
    // The pid in the name is what lets remove_stale_temporaries tell a dead save's file from a
    // live one.
    std::string temporary =
        path + std::string(kTemporaryMark) + std::to_string(getpid()) + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return file_error(errno, STG_E_WRITEFAULT);
    struct stat old;
    // The existing file's permission bits are copied, and a new file gets 0644. Without this the
    // result would keep mkstemp's 0600.
    fchmod(fd, stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644);
    FileSink sink(fd);
    HRESULT hr = write_compound_file(root, sink);
    // The data is synced before the rename, so the name never points at a file whose contents have
    // not reached the disk.
    if (SUCCEEDED(hr) && fsync(fd) != 0) hr = file_error(errno, STG_E_WRITEFAULT);
    close(fd);
    // rename replaces the target in one step. On any failure the temporary is removed and the old
    // file is left as it was.
    if (SUCCEEDED(hr) && std::rename(temporary.c_str(), path.c_str()) != 0)
        hr = file_error(errno, STG_E_WRITEFAULT);
    if (FAILED(hr)) {
        unlink(temporary.c_str());
        return hr;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    // Syncing the folder is best effort, and its failure does not fail the save.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return S_OK;
}

}  // namespace

std::shared_ptr<Document> Document::on_file(std::string path, NodePtr root, bool writable) {
    auto doc = std::make_shared<Document>();
    doc->path = std::move(path);
    doc->root = std::move(root);
    doc->writable = writable;
    // Scratch data for a file document lives in the document's own folder.
    doc->scratch = std::make_shared<ScratchFile>(folder_of(doc->path));
    return doc;
}

std::shared_ptr<Document> Document::on_bytes(ILockBytes* bytes, NodePtr root, bool writable) {
    auto doc = std::make_shared<Document>();
    doc->bytes_ = com_ptr<ILockBytes>(bytes);
    doc->root = std::move(root);
    doc->writable = writable;
    // An ILockBytes document has no folder, so ScratchFile gets an empty string.
    doc->scratch = std::make_shared<ScratchFile>(std::string());
    return doc;
}

// A read-only document refuses to save, and dirty is cleared only after a save succeeds.
HRESULT Document::save() {
    if (!writable) return STG_E_ACCESSDENIED;
    try {
        HRESULT hr = S_OK;
        if (bytes_) {
            LockBytesSink sink(bytes_.get());
            hr = write_compound_file(*root, sink);
            ULARGE_INTEGER size;
            size.QuadPart = sink.written();
            // Trimming to the bytes written drops the tail of a longer previous document. If the
            // write fails, SetSize and Flush are skipped.
            if (SUCCEEDED(hr)) hr = bytes_->SetSize(size);
            if (SUCCEEDED(hr)) hr = bytes_->Flush();
        } else {
            hr = replace_file(path, *root);
        }
        if (SUCCEEDED(hr)) dirty = false;
        return hr;
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT read_lock_bytes(ILockBytes* bytes, std::vector<unsigned char>& out) {
    STATSTG stat{};
    RETURN_IF_FAILED(bytes->Stat(&stat, STATFLAG_NONAME));
    // A single ReadAt takes a ULONG length, so anything over 0xFFFFFFFF is refused here as well as
    // over kMaxDocumentBytes. With both checks the 4 GiB limit is the one that applies.
    if (stat.cbSize.QuadPart > kMaxDocumentBytes || stat.cbSize.QuadPart > 0xFFFFFFFFu)
        return STG_E_INSUFFICIENTMEMORY;
    try {
        out.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    ULARGE_INTEGER at;
    at.QuadPart = 0;
    ULONG read = 0;
    RETURN_IF_FAILED(bytes->ReadAt(at, out.data(), static_cast<ULONG>(out.size()), &read));
    // The buffer shrinks to the bytes actually read, so a short read gives a shorter buffer rather
    // than an error.
    out.resize(read);
    return S_OK;
}

}  // namespace qv::storage
