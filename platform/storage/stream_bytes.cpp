/*
 * Keeps a stream's bytes either as one in-memory vector or as an ordered, gapless list of extents
 * that point into byte sources or stand for zeros, and switches between the two as writes and
 * resizes cross kHeldLimit. Writes that stay small load the stream into memory with hold(). Larger
 * writes first spill held bytes to the scratch file, append the new bytes there and lay an extent
 * over the range with place(). Reads find their first extent by binary search and walk forward.
 * ReadWindow caches 64 KiB of a file-backed stream, keyed on the stream's version, which every
 * write and resize changes.
 */
#include "stream_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "file_error.h"
#include "quorvel/platform/result.h"
#include "scratch_file.h"

namespace qv::storage {
namespace {

// Owns the descriptor it is given and closes it when destroyed; the size is the one taken at open
// and is never updated.
class FileSource final : public ByteSource {
  public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const noexcept override { return size_; }

    HRESULT read_at(std::uint64_t offset, void* out, std::size_t count,
                    std::size_t& got) const noexcept override {
        got = 0;
        auto* to = static_cast<unsigned char*>(out);
        // pread takes its offset explicitly, so reading never moves the descriptor's file
        // position; the loop continues after partial reads and retries reads interrupted by a
        // signal.
        while (got < count) {
            const ssize_t n = pread(fd_, to + got, count - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return STG_E_READFAULT;
            if (n == 0) break;  // the file was cut short since it was opened
            got += static_cast<std::size_t>(n);
        }
        return S_OK;
    }

  private:
    int fd_;
    std::uint64_t size_;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t size() const noexcept override { return bytes_.size(); }

    HRESULT read_at(std::uint64_t offset, void* out, std::size_t count,
                    std::size_t& got) const noexcept override {
        // Clamps to the bytes present: with 10 bytes, offset 8 and count 5 give got 2, and offset
        // 12 gives 0 with nothing copied.
        got =
            offset >= bytes_.size()
                ? 0
                : static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
        if (got) std::memcpy(out, bytes_.data() + offset, got);
        return S_OK;
    }

  private:
    std::vector<unsigned char> bytes_;
};

}  // namespace

// Opens read-only with close-on-exec. A path that fails fstat or is not a regular file is reported
// as not found rather than through errno. Once make_shared succeeds the FileSource owns the
// descriptor, so it is closed here only when building that object failed.
HRESULT open_file_source(const std::string& path, std::shared_ptr<const ByteSource>& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file_error(errno, STG_E_READFAULT);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return STG_E_FILENOTFOUND;
    }
    const HRESULT made = qv::guarded(
        [&] { out = std::make_shared<FileSource>(fd, static_cast<std::uint64_t>(st.st_size)); },
        STG_E_INSUFFICIENTMEMORY);
    if (FAILED(made)) close(fd);
    return made;
}

std::shared_ptr<const ByteSource> memory_source(std::vector<unsigned char> bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

namespace {

// The extent holding `offset`: the last that starts at or before it.
template <typename Extents>
auto extent_at(Extents& extents, std::uint64_t offset) {
    // upper_bound gives the first extent starting past offset, and the one before it holds offset:
    // with starts 0, 100 and 300, offset 150 yields the extent at 100. An offset past the end
    // yields the last extent and an empty list yields end(), so callers bound their loops by
    // end().
    auto after = std::upper_bound(extents.begin(), extents.end(), offset,
                                  [](std::uint64_t at, const auto& e) { return at < e.start; });
    return after == extents.begin() ? after : after - 1;
}

}  // namespace

// A read at or past the end gives S_OK with got 0. Otherwise count is first cut to what the stream
// holds, so a short read at the end is no error. A held stream is read with one memcpy; otherwise
// bytes are gathered extent by extent, with zero runs filled by memset.
HRESULT StreamBytes::read(std::uint64_t offset, void* out, std::size_t count,
                          std::size_t& got) const noexcept {
    got = 0;
    if (offset >= size_) return S_OK;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (held()) {
        std::memcpy(out, held_.data() + offset, count);
        got = count;
        return S_OK;
    }
    auto* to = static_cast<unsigned char*>(out);
    for (auto extent = extent_at(extents_, offset); got < count && extent != extents_.end();
         ++extent) {
        // into is how far offset+got lies inside this extent: an extent starting at 100 of length
        // 200 kept at 5000 in its source, read from offset 150, gives into 50, so the source is
        // read at 5050 and at most 150 bytes come from it.
        const std::uint64_t into = offset + got - extent->start;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - got, extent->length - into));
        // Starts equal to want so that a zero run, which reads nothing from a source, counts as
        // fully read.
        std::size_t have = want;
        if (extent->source)
            RETURN_IF_FAILED(extent->source->read_at(extent->at + into, to + got, want, have));
        else
            std::memset(to + got, 0, want);
        got += have;
        if (have < want) return STG_E_READFAULT;  // the file lost bytes it held when opened
    }
    return S_OK;
}

// Reads into a fresh vector and only then swaps it in and clears the extents, so a failed
// allocation or read leaves the stream as it was. Clearing extents_ is what makes held() true.
HRESULT StreamBytes::hold() noexcept {
    if (held()) return S_OK;
    std::vector<unsigned char> bytes;
    RETURN_IF_FAILED(qv::guarded([&] { bytes.resize(static_cast<std::size_t>(size_)); },
                                 STG_E_INSUFFICIENTMEMORY));
    std::size_t got = 0;
    RETURN_IF_FAILED(read(0, bytes.data(), bytes.size(), got));
    held_ = std::move(bytes);
    extents_.clear();
    return S_OK;
}

// An empty stream has no extents and is already held, so nothing goes to the scratch file. held_
// is emptied only after the single extent covering the stream is in place, so a failure before
// that leaves the stream held.
HRESULT StreamBytes::spill(const std::shared_ptr<ScratchFile>& scratch) noexcept {
    if (!held() || size_ == 0) return S_OK;
    std::uint64_t at = 0;
    RETURN_IF_FAILED(scratch->append(held_.data(), held_.size(), at));
    RETURN_IF_FAILED(qv::guarded(
        [&] {
            extents_.push_back({0, at, size_, scratch});
        },
        STG_E_INSUFFICIENTMEMORY));
    held_ = {};
    return S_OK;
}

// Appending at or past the end takes the fast path; otherwise the list is rebuilt and extents that
// overlap are trimmed. With [0,100) from A at 0 and [100,300) from B at 1000, placing [150,200)
// keeps A, keeps B's head as [100,150) at 1000, inserts the new extent, and keeps B's tail as
// [200,300) at 1100.
void StreamBytes::place(Extent extent) {
    const std::uint64_t end = extent.start + extent.length;
    if (extent.start >= size_) {
        // A gap between the old end and the new extent becomes a zero run, which keeps the list
        // gapless.
        if (extent.start > size_) extents_.push_back({size_, 0, extent.start - size_, nullptr});
        Extent* last = extents_.empty() ? nullptr : &extents_.back();
        // Sequential writes land next to each other in the scratch file: one run.
        if (last && last->source && last->source == extent.source &&
            last->at + last->length == extent.at)
            last->length += extent.length;
        else
            extents_.push_back(std::move(extent));
        size_ = end;
        return;
    }
    std::vector<Extent> laid;
    laid.reserve(extents_.size() + 2);
    bool placed = false;
    for (Extent& e : extents_) {
        const std::uint64_t e_end = e.start + e.length;
        if (e_end <= extent.start || e.start >= end) {
            // The new extent goes in just before the first extent that lies wholly after it, which
            // keeps the list ordered by start.
            if (e.start >= end && !placed) laid.push_back(extent), placed = true;
            laid.push_back(std::move(e));
            continue;
        }
        if (e.start < extent.start)
            laid.push_back({e.start, e.at, extent.start - e.start, e.source});
        if (!placed) laid.push_back(extent), placed = true;
        if (e_end > end) {
            const std::uint64_t skip = end - e.start;
            // A zero run has no source position, so its tail keeps at 0.
            laid.push_back({end, e.source ? e.at + skip : 0, e_end - end, e.source});
        }
    }
    if (!placed) laid.push_back(std::move(extent));
    extents_ = std::move(laid);
    // The new extent may reach past the old end, which grows the stream.
    size_ = std::max(size_, end);
}

// version_ changes first, so any ReadWindow drops its copy even when the write fails. When the
// stream stays within kHeldLimit it is loaded into memory and written there. Growing held_ fills
// the gap with zeros: with 10 bytes, writing 5 at offset 20 gives 25 bytes, with bytes 10 to 19
// zero.
HRESULT StreamBytes::write(std::uint64_t offset, const void* bytes, std::size_t count,
                           const std::shared_ptr<ScratchFile>& scratch) noexcept {
    ++version_;
    const std::uint64_t end = std::max(size_, offset + count);
    if (end <= kHeldLimit) {
        RETURN_IF_FAILED(hold());
        if (offset + count > held_.size())
            RETURN_IF_FAILED(
                qv::guarded([&] { held_.resize(static_cast<std::size_t>(offset + count)); },
                            STG_E_INSUFFICIENTMEMORY));
        if (count) std::memcpy(held_.data() + offset, bytes, count);
        size_ = held_.size();
        return S_OK;
    }
    // Past kHeldLimit the bytes go to the end of the scratch file, and an extent over them
    // replaces that range. A zero-byte write beyond the end still grows the stream with a zero
    // run.
    RETURN_IF_FAILED(spill(scratch));
    std::uint64_t at = 0;
    RETURN_IF_FAILED(scratch->append(bytes, count, at));
    return qv::guarded(
        [&] {
            if (count)
                place({offset, at, count, scratch});
            else if (offset > size_)
                place({size_, 0, offset - size_, nullptr});
        },
        STG_E_INSUFFICIENTMEMORY);
}

// A held stream that stays small is resized in memory. Otherwise it is spilled and then either
// grown with a zero run or cut. A cut that brings it within kHeldLimit loads it back into memory,
// so 100000 bytes cut to 1000 end up held.
HRESULT StreamBytes::resize(std::uint64_t size,
                            const std::shared_ptr<ScratchFile>& scratch) noexcept {
    ++version_;
    if (held() && size <= kHeldLimit) {
        RETURN_IF_FAILED(qv::guarded([&] { held_.resize(static_cast<std::size_t>(size)); },
                                     STG_E_INSUFFICIENTMEMORY));
        size_ = size;
        return S_OK;
    }
    RETURN_IF_FAILED(spill(scratch));
    if (size > size_)
        return qv::guarded(
            [&] {
                place({size_, 0, size - size_, nullptr});
            },
            STG_E_INSUFFICIENTMEMORY);
    cut(size);
    return size_ <= kHeldLimit ? hold() : S_OK;
}

// The extent holding size is trimmed to end there and everything after it is dropped. With [0,100)
// and [100,300), cut(150) keeps [100,150), cut(100) drops the second extent whole, and cut(0)
// drops all, leaving the stream held and empty.
void StreamBytes::cut(std::uint64_t size) noexcept {
    auto extent = extent_at(extents_, size);
    if (extent != extents_.end() && extent->start < size) {
        extent->length = size - extent->start;
        ++extent;
    }
    extents_.erase(extent, extents_.end());
    size_ = size;
}

void StreamBytes::append(const std::shared_ptr<const ByteSource>& source, std::uint64_t at,
                         std::uint64_t length) {
    // Zero lengths are skipped so that no empty extent enters the list. place at size_ takes its
    // append path, which merges with the last run when the same source continues right after it.
    if (length == 0) return;
    place({size_, at, length, source});
}

// Copies extent references, not bytes: each run overlapping the slice is appended to into with its
// source position moved by skip, and zero runs stay zero runs. The slice stops early where these
// extents end.
void StreamBytes::append_slice(std::uint64_t offset, std::uint64_t length,
                               StreamBytes& into) const {
    for (auto extent = extent_at(extents_, offset); length > 0 && extent != extents_.end();
         ++extent) {
        const std::uint64_t skip = offset - extent->start;
        const std::uint64_t take = std::min(length, extent->length - skip);
        into.append(extent->source, extent->source ? extent->at + skip : 0, take);
        offset += take;
        length -= take;
    }
}

// Held streams and reads of a window or more go straight to the stream. Otherwise a read lying
// fully inside a current window is a plain copy, and anything else refills the window from offset.
// The window is marked invalid before refilling, so a failed refill leaves no stale bytes, and the
// read is then redone directly to report its own result.
HRESULT ReadWindow::read(const StreamBytes& bytes, std::uint64_t offset, void* out,
                         std::size_t count, std::size_t& got) noexcept {
    if (bytes.held() || count >= kBytes) return bytes.read(offset, out, count, got);
    const bool inside =
        valid_ && version_ == bytes.version() && offset >= at_ && offset + count <= at_ + filled_;
    if (!inside) {
        valid_ = false;
        if (window_.empty() && FAILED(qv::guarded([&] { window_.resize(kBytes); })))
            return bytes.read(offset, out, count, got);
        // A window that cannot be filled whole leaves the read to say why.
        if (FAILED(bytes.read(offset, window_.data(), kBytes, filled_)))
            return bytes.read(offset, out, count, got);
        at_ = offset, version_ = bytes.version(), valid_ = true;
    }
    // Near the end the window can be short: for a 1200-byte stream, a 20-byte read at 1190 refills
    // at 1190 with filled_ 10, so got is 10.
    got = static_cast<std::size_t>(std::min<std::uint64_t>(count, at_ + filled_ - offset));
    std::memcpy(out, window_.data() + (offset - at_), got);
    return S_OK;
}

// Copies in pieces of at most 1 MiB, or of the stream's size when that is smaller, so an empty
// stream allocates nothing and writes nothing. It stops at a read that returns no bytes or at the
// first failure from either side.
HRESULT write_stream_bytes(const StreamBytes& bytes, IStream* to) noexcept {
    std::vector<unsigned char> piece;
    RETURN_IF_FAILED(qv::guarded(
        [&] {
            piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), 1u << 20)));
        },
        STG_E_INSUFFICIENTMEMORY));
    for (std::uint64_t at = 0; at < bytes.size();) {
        std::size_t got = 0;
        RETURN_IF_FAILED(bytes.read(at, piece.data(), piece.size(), got));
        if (got == 0) break;
        ULONG written = 0;
        RETURN_IF_FAILED(to->Write(piece.data(), static_cast<ULONG>(got), &written));
        at += got;
    }
    return S_OK;
}

}  // namespace qv::storage
