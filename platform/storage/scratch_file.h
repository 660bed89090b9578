// Where a document keeps the bytes written to its streams once they outgrow
// memory: a file of its own that only grows, removed from its folder as soon
// as it is made, so that nothing is left behind by a process that is killed.
#pragma once

#include <string>

#include "stream_bytes.h"

namespace qv::storage {

class ScratchFile final : public ByteSource {
  public:
    // The file is made in `folder` (beside the document) on the first write,
    // or in the temporary folder when there is none or it cannot take it.
    explicit ScratchFile(std::string folder) : folder_(std::move(folder)) {}
    ~ScratchFile() override;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    std::uint64_t size() const noexcept override { return flushed_ + tail_.size(); }
    HRESULT read_at(std::uint64_t offset, void* out, std::size_t count,
                    std::size_t& got) const noexcept override;

    // Adds `count` bytes at the end; `at` is where they start.
    HRESULT append(const void* bytes, std::size_t count, std::uint64_t& at) noexcept;

  private:
    HRESULT flush() noexcept;
    HRESULT open_file() noexcept;

    std::string folder_;
    int fd_ = -1;
    std::uint64_t flushed_ = 0;  // bytes in the file; the tail follows them
    // Appends gather here, so that many small writes make few system calls.
    std::vector<unsigned char> tail_;
};

}  // namespace qv::storage
