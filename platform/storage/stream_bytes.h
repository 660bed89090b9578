// A stream's bytes: held in memory once written, or left where a document
// file keeps them and read from it on demand, so that opening and reading a
// large file takes memory for its tables, not for its streams.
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

class StreamBytes {
  public:
    std::uint64_t size() const noexcept { return size_; }

    // Up to `count` bytes at `offset`; fewer at the end.
    HRESULT read(std::uint64_t offset, void* out, std::size_t count,
                 std::size_t& got) const noexcept;

    // The bytes in memory, for writing: those still in the source are read in
    // first. Fails with the source's read failure or for want of memory.
    HRESULT hold() noexcept;
    // Only after hold().
    std::vector<unsigned char>& held() noexcept { return held_; }
    // Takes the size of the held bytes after a write through held().
    void sync_size() noexcept { size_ = held_.size(); }

    // Appends `length` bytes at `at` in `source` (one source per stream).
    void append(const std::shared_ptr<const ByteSource>& source, std::uint64_t at,
                std::uint64_t length);
    // Appends to `into` the source's bytes behind [offset, offset + length)
    // of these, which must not be held: a mini stream's part of its container.
    void append_slice(std::uint64_t offset, std::uint64_t length, StreamBytes& into) const;

  private:
    struct Extent {
        std::uint64_t start;  // in the stream
        std::uint64_t at;     // in the source
        std::uint64_t length;
    };

    std::vector<unsigned char> held_;
    std::shared_ptr<const ByteSource> source_;  // null: every byte is held
    std::vector<Extent> extents_;
    std::uint64_t size_ = 0;
};

// Writes all of `bytes` into `to`, a piece at a time.
HRESULT write_stream_bytes(const StreamBytes& bytes, IStream* to) noexcept;

}  // namespace qv::storage
