#include "stream_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "quorvel/platform/result.h"

namespace qv::storage {
namespace {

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

HRESULT open_file_source(const std::string& path, std::shared_ptr<const ByteSource>& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
                return STG_E_FILENOTFOUND;
            case ENOTDIR:
                return STG_E_PATHNOTFOUND;
            case EACCES:
            case EPERM:
                return STG_E_ACCESSDENIED;
            case EMFILE:
            case ENFILE:
                return STG_E_TOOMANYOPENFILES;
            default:
                return STG_E_READFAULT;
        }
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return STG_E_FILENOTFOUND;
    }
    try {
        out = std::make_shared<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        close(fd);
        return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
}

std::shared_ptr<const ByteSource> memory_source(std::vector<unsigned char> bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

HRESULT StreamBytes::read(std::uint64_t offset, void* out, std::size_t count,
                          std::size_t& got) const noexcept {
    got = 0;
    if (offset >= size_) return S_OK;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (!source_) {
        std::memcpy(out, held_.data() + offset, count);
        got = count;
        return S_OK;
    }
    auto* to = static_cast<unsigned char*>(out);
    // The extent holding `offset`: the last that starts at or before it.
    auto extent = std::upper_bound(extents_.begin(), extents_.end(), offset,
                                   [](std::uint64_t at, const Extent& e) { return at < e.start; });
    for (--extent; got < count && extent != extents_.end(); ++extent) {
        const std::uint64_t into = offset + got - extent->start;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - got, extent->length - into));
        std::size_t have = 0;
        RETURN_IF_FAILED(source_->read_at(extent->at + into, to + got, want, have));
        got += have;
        if (have < want) return STG_E_READFAULT;  // the file lost bytes it held when opened
    }
    return S_OK;
}

HRESULT StreamBytes::hold() noexcept {
    if (!source_) return S_OK;
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size_));
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    std::size_t got = 0;
    RETURN_IF_FAILED(read(0, bytes.data(), bytes.size(), got));
    held_ = std::move(bytes);
    source_.reset();
    extents_.clear();
    extents_.shrink_to_fit();
    return S_OK;
}

void StreamBytes::append(const std::shared_ptr<const ByteSource>& source, std::uint64_t at,
                         std::uint64_t length) {
    if (length == 0) return;
    source_ = source;
    if (!extents_.empty() && extents_.back().at + extents_.back().length == at)
        extents_.back().length += length;
    else
        extents_.push_back({size_, at, length});
    size_ += length;
}

void StreamBytes::append_slice(std::uint64_t offset, std::uint64_t length,
                               StreamBytes& into) const {
    auto extent = std::upper_bound(extents_.begin(), extents_.end(), offset,
                                   [](std::uint64_t at, const Extent& e) { return at < e.start; });
    for (--extent; length > 0 && extent != extents_.end(); ++extent) {
        const std::uint64_t skip = offset - extent->start;
        const std::uint64_t take = std::min(length, extent->length - skip);
        into.append(source_, extent->at + skip, take);
        offset += take;
        length -= take;
    }
}

HRESULT write_stream_bytes(const StreamBytes& bytes, IStream* to) noexcept {
    std::vector<unsigned char> piece;
    try {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), 1u << 20)));
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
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
