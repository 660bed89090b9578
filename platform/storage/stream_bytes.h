// A stream's bytes: held in memory while small, else runs of bytes left where
// a document file or its scratch file keeps them and read on demand, so that
// opening, reading, writing and copying a large file take memory for its
// tables, not for its streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/platform/storage.h"

namespace qv::storage {

// What bytes not held in memory are read from: a document file, or a document's
// bytes read once from its ILockBytes (which a save rewrites in place).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const noexcept = 0;
    // Up to `count` bytes at `offset` into `out`; fewer where the source ends.
    virtual HRESULT read_at(std::uint64_t offset, void* out, std::size_t count,
                            std::size_t& got) const noexcept = 0;
};

// The file at `path`, read with pread through a descriptor of its own: a save
// that renames a new file over it leaves what this reads as it was.
HRESULT open_file_source(const std::string& path, std::shared_ptr<const ByteSource>& out);
std::shared_ptr<const ByteSource> memory_source(std::vector<unsigned char> bytes);

class ScratchFile;

class StreamBytes {
  public:
    // Written streams stay in memory up to this size; past it their bytes
    // go to the document's scratch file.
    static constexpr std::uint64_t kHeldLimit = std::uint64_t{1} << 16;

    std::uint64_t size() const noexcept { return size_; }
    // Whether the bytes are held in memory, where reading them costs no call.
    bool held() const noexcept { return extents_.empty(); }
    // Changes with every write and resize.
    std::uint64_t version() const noexcept { return version_; }

    // Up to `count` bytes at `offset`; fewer at the end.
    HRESULT read(std::uint64_t offset, void* out, std::size_t count,
                 std::size_t& got) const noexcept;

    // Puts `count` bytes at `offset`, growing the stream (with zeros up to
    // `offset` where it starts past the end).
    HRESULT write(std::uint64_t offset, const void* bytes, std::size_t count,
                  const std::shared_ptr<ScratchFile>& scratch) noexcept;
    // Cuts the stream, or grows it with zeros.
    HRESULT resize(std::uint64_t size, const std::shared_ptr<ScratchFile>& scratch) noexcept;

    // Appends `length` bytes at `at` in `source`.
    void append(const std::shared_ptr<const ByteSource>& source, std::uint64_t at,
                std::uint64_t length);
    // Appends to `into` the bytes at [offset, offset + length) of these,
    // which must not be held: a mini stream's part of its container.
    void append_slice(std::uint64_t offset, std::uint64_t length, StreamBytes& into) const;

  private:
    // A run of the stream's bytes kept in a source; a run without one is zeros.
    struct Extent {
        std::uint64_t start;  // in the stream
        std::uint64_t at;     // in the source
        std::uint64_t length;
        std::shared_ptr<const ByteSource> source;
    };

    // Reads the stream into memory; only for one within kHeldLimit.
    HRESULT hold() noexcept;
    // Moves held bytes into the scratch file.
    HRESULT spill(const std::shared_ptr<ScratchFile>& scratch) noexcept;
    // Lays `extent` over the bytes it covers. Throws std::bad_alloc.
    void place(Extent extent);
    // Drops every byte from `size` on; only for a stream not held.
    void cut(std::uint64_t size) noexcept;

    std::vector<unsigned char> held_;  // the bytes, while there are no extents
    std::vector<Extent> extents_;      // in order, covering the stream without gaps
    std::uint64_t size_ = 0;
    std::uint64_t version_ = 0;
};

// What one reader of a stream kept in files last read of it, so that many
// small reads in a row make few system calls.
class ReadWindow {
  public:
    // As StreamBytes::read.
    HRESULT read(const StreamBytes& bytes, std::uint64_t offset, void* out, std::size_t count,
                 std::size_t& got) noexcept;

  private:
    static constexpr std::size_t kBytes = std::size_t{1} << 16;

    std::vector<unsigned char> window_;
    std::uint64_t at_ = 0;    // where the window starts in the stream
    std::size_t filled_ = 0;  // how much of it holds the stream's bytes
    std::uint64_t version_ = 0;
    bool valid_ = false;
};

// Writes all of `bytes` into `to`, a piece at a time.
HRESULT write_stream_bytes(const StreamBytes& bytes, IStream* to) noexcept;

}  // namespace qv::storage
