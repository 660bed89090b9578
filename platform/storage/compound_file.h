// The compound file binary format: reading versions 3 and 4, writing version 3.
#pragma once

#include <span>
#include <vector>

#include "node.h"

namespace qv::storage {

// True when the bytes begin with the format's signature.
bool has_signature(std::span<const unsigned char> bytes);

// Reads a file into a tree: its tables into memory, its streams as places in
// `source` to read from on demand. STG_E_INVALIDHEADER for bytes that are not
// a compound file; STG_E_DOCFILECORRUPT for one that breaks the format
// (chains that loop, cross or leave the file, directory trees that loop or
// point outside, sizes the chains do not hold). Nothing read is trusted: the
// tables held never take more memory than the file's own size.
HRESULT read_compound_file(const std::shared_ptr<const ByteSource>& source, NodePtr& root);

// Where a written file's bytes go, in order.
class ByteSink {
  public:
    virtual HRESULT write(const void* bytes, std::size_t count) noexcept = 0;

  protected:
    ~ByteSink() = default;
};

// The tree as a version 3 file, with a balanced red-black directory tree,
// written into `sink` from its first byte to its last; the failure of the
// sink, or of a stream's source when its bytes cannot be read. Throws
// std::bad_alloc.
HRESULT write_compound_file(const Node& root, ByteSink& sink);

}  // namespace qv::storage
