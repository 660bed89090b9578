/*
 * Buffers appended bytes in an in-memory tail of up to 1 MiB and writes each full tail to an
 * unlinked temporary file, which is opened only at the first flush. append hands back the offset
 * where each piece starts. read_at serves any range by reading the flushed part from the file and
 * the rest from the tail, so offsets stay valid across flushes.
 */
#include "scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_error.h"
#include "quorvel/platform/result.h"

namespace qv::storage {
namespace {

constexpr std::size_t kTailBytes = std::size_t{1} << 20;

// mkstemp fills in the XXXXXX and creates the file; unlinking it at once leaves only the
// descriptor, so the bytes vanish when it closes. Returns -1 with errno set on failure.
int make_unlinked_file(const std::string& folder) {
    std::string name = folder + "/.~qvscratch.XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

}  // namespace

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) close(fd_);
}

HRESULT ScratchFile::open_file() noexcept {
    RETURN_IF_FAILED(qv::guarded(
        [&] {
            if (!folder_.empty()) fd_ = make_unlinked_file(folder_);
            if (fd_ >= 0) return;
            const char* tmp = std::getenv("TMPDIR");
            fd_ = make_unlinked_file(tmp && *tmp ? tmp : "/tmp");
        },
        STG_E_INSUFFICIENTMEMORY));
    // errno here comes from the last mkstemp tried.
    return fd_ >= 0 ? S_OK : file_error(errno, STG_E_WRITEFAULT);
}

HRESULT ScratchFile::flush() noexcept {
    if (tail_.empty()) return S_OK;
    if (fd_ < 0) RETURN_IF_FAILED(open_file());
    // Loops over partial writes and retries EINTR; a zero-byte write counts as a failure. flushed_
    // moves only once the whole tail is in the file.
    for (std::size_t done = 0; done < tail_.size();) {
        const ssize_t n = pwrite(fd_, tail_.data() + done, tail_.size() - done,
                                 static_cast<off_t>(flushed_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return file_error(errno, STG_E_WRITEFAULT);
        done += static_cast<std::size_t>(n);
    }
    flushed_ += tail_.size();
    tail_.clear();
    return S_OK;
}

HRESULT ScratchFile::append(const void* bytes, std::size_t count, std::uint64_t& at) noexcept {
    // Example: flushed_ 0, a tail of 1 MiB minus 10, and 30 bytes: 10 fill the tail, it flushes,
    // and 20 start a new tail, while `at` is 1 MiB minus 10.
    at = size();
    if (tail_.capacity() < kTailBytes)
        RETURN_IF_FAILED(qv::guarded([&] { tail_.reserve(kTailBytes); }, STG_E_INSUFFICIENTMEMORY));
    // The tail's capacity takes every piece: nothing below allocates.
    for (const auto* from = static_cast<const unsigned char*>(bytes); count > 0;) {
        const std::size_t n = std::min(count, kTailBytes - tail_.size());
        tail_.insert(tail_.end(), from, from + n);
        from += n;
        count -= n;
        if (tail_.size() < kTailBytes) continue;
        const HRESULT hr = flush();
        if (FAILED(hr)) {
            // Bytes the file could not take are not kept as if written.
            tail_.resize(static_cast<std::size_t>(at > flushed_ ? at - flushed_ : 0));
            return hr;
        }
    }
    return S_OK;
}

HRESULT ScratchFile::read_at(std::uint64_t offset, void* out, std::size_t count,
                             std::size_t& got) const noexcept {
    got = 0;
    auto* to = static_cast<unsigned char*>(out);
    // Example: flushed_ 100, a tail of 50, offset 90, count 20: 10 bytes come from the file, then
    // 10 from tail index 0. Past size() got stays below count and the result is still S_OK.
    while (got < count && offset + got < flushed_) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - got, flushed_ - offset - got));
        const ssize_t n = pread(fd_, to + got, want, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return STG_E_READFAULT;
        got += static_cast<std::size_t>(n);
    }
    if (got < count && offset + got < size()) {
        const std::uint64_t from = offset + got - flushed_;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - got, tail_.size() - from));
        std::memcpy(to + got, tail_.data() + from, n);
        got += n;
    }
    return S_OK;
}

}  // namespace qv::storage
