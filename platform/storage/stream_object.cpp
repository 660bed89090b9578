/*
 * Presents a storage node's bytes as an IStream. Each object keeps its own position and ReadWindow
 * but shares the node and document with every other object open on it, so a write through one is
 * seen by all. Writes go to the node's StreamBytes with the document's scratch file and mark the
 * document dirty. Most methods fail first with STG_E_REVERTED once the node is reverted. Clone
 * opens an uncounted object at the same position through open_stream.
 */
#include <algorithm>
#include <cstring>

#include "objects.h"

namespace qv::storage {

namespace {

// A stream in a version 3 file holds at most 4 GiB - 1 bytes.
constexpr std::uint64_t kMaxStreamBytes = 0xFFFFFFFFu;

class StreamObject final : public implements<StreamObject, IStream> {
  public:
    // counted says whether this object is one of node_->open; the destructor undoes the count only
    // in that case, and clones are opened uncounted.
    StreamObject(std::shared_ptr<Document> doc, NodePtr node, DWORD mode, std::uint64_t position,
                 bool counted)
        : doc_(std::move(doc)),
          node_(std::move(node)),
          mode_(mode),
          position_(position),
          counted_(counted) {
        if (counted_) ++node_->open;
    }
    ~StreamObject() {
        if (counted_) --node_->open;
    }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept override {
        if (pcbRead) *pcbRead = 0;
        if (node_->reverted) return STG_E_REVERTED;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (!can_read(mode_)) return STG_E_ACCESSDENIED;
        std::size_t n = 0;
        // position_ advances by the bytes actually read even when the read then fails, and that
        // count is reported either way.
        const HRESULT hr = window_.read(node_->data, position_, pv, cb, n);
        position_ += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        if (FAILED(hr)) return hr;
        // A request that finds no bytes may still fail when the position lies where a damaged
        // file's stream lost bytes.
        return n == 0 && cb ? missing_result() : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept override {
        if (pcbWritten) *pcbWritten = 0;
        if (node_->reverted) return STG_E_REVERTED;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        // The sum is taken in 64 bits: at position 0xFFFFFFF0, a write of 0x20 bytes ends past the
        // limit and is refused before anything changes.
        if (position_ + cb > kMaxStreamBytes) return STG_E_MEDIUMFULL;
        RETURN_IF_FAILED(node_->data.write(position_, pv, cb, doc_->scratch));
        // Any write or resize ends the stream's damaged state, so later reads past the data are
        // plain short reads.
        drop_missing();
        position_ += cb;
        node_->mtime = now();
        doc_->dirty = true;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* newPosition) noexcept override {
        if (node_->reverted) return STG_E_REVERTED;
        std::int64_t base = 0;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<std::int64_t>(position_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<std::int64_t>(stream_size(*node_));
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        // Seeking past the end is allowed; only results below zero or past INT64_MAX are refused.
        // With a 100-byte stream, STREAM_SEEK_END with -150 would give -50 and fails.
        if ((move.QuadPart < 0 && base + move.QuadPart < 0) ||
            (move.QuadPart > 0 && move.QuadPart > INT64_MAX - base))
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move.QuadPart);
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) noexcept override {
        if (node_->reverted) return STG_E_REVERTED;
        if (!can_write(mode_)) return STG_E_ACCESSDENIED;
        // The position stays where it was, even when the new size falls before it.
        if (size.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
        RETURN_IF_FAILED(node_->data.resize(size.QuadPart, doc_->scratch));
        drop_missing();
        doc_->dirty = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) noexcept override {
        if (node_->reverted) return STG_E_REVERTED;
        if (!pstm) return STG_E_INVALIDPOINTER;
        if (!can_read(mode_)) return STG_E_ACCESSDENIED;
        // Copies at most cb bytes from the position, cut to the data held. With 10 bytes, position
        // 4 and cb 100, six bytes are read in one piece, and since 6 is short of 100 the result
        // comes from missing_result.
        const std::uint64_t size = node_->data.size();
        std::uint64_t left =
            position_ >= size ? 0 : std::min<std::uint64_t>(cb.QuadPart, size - position_);
        std::uint64_t read = 0, written = 0;
        HRESULT hr = S_OK;
        std::vector<unsigned char> piece;
        try {
            piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 20)));
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        while (left > 0 && SUCCEEDED(hr)) {
            // The bytes are copied out first: the destination may be a clone of this stream.
            std::size_t chunk = 0;
            hr = node_->data.read(
                position_, piece.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())), chunk);
            if (FAILED(hr) || chunk == 0) break;
            position_ += chunk;
            read += chunk;
            left -= chunk;
            ULONG wrote = 0;
            // A failed Write ends the loop, and by then the position has already moved past the
            // bytes read for it.
            hr = pstm->Write(piece.data(), static_cast<ULONG>(chunk), &wrote);
            written += wrote;
        }
        if (pcbRead) pcbRead->QuadPart = read;
        if (pcbWritten) pcbWritten->QuadPart = written;
        if (SUCCEEDED(hr) && read < cb.QuadPart) hr = missing_result();
        return hr;
    }

    // Writes go straight into the node's bytes, so Commit and Revert do nothing but report a
    // reverted node.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) noexcept override {
        return node_->reverted ? STG_E_REVERTED : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Revert() noexcept override {
        return node_->reverted ? STG_E_REVERTED : S_OK;
    }
    // Region locks are not offered.
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER,
                                           DWORD) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) noexcept override {
        if (node_->reverted) return STG_E_REVERTED;
        if (!stat) return STG_E_INVALIDPOINTER;
        return stat_of(*node_, mode_, flags, *stat);
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) noexcept override {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (node_->reverted) return STG_E_REVERTED;
        // The clone starts with the same mode and position but has its own window, and it is not
        // counted among the node's open objects.
        return open_stream(doc_, node_, mode_, position_, false, ppstm);
    }

  private:
    // What reading at the current position gets when nothing is there: a
    // short read, or the failure of a damaged file's stream.
    HRESULT missing_result() const {
        // Only a position at or past the bytes held, yet before stream_size, takes the node's
        // stored result: with 100 bytes held and stream_size 512, reading at 100 returns
        // node_->missing_result.
        return position_ >= node_->data.size() && position_ < stream_size(*node_)
                   ? node_->missing_result
                   : S_OK;
    }

    void drop_missing() {
        node_->missing = 0;
        node_->missing_result = S_OK;
    }

    std::shared_ptr<Document> doc_;
    NodePtr node_;
    DWORD mode_;
    std::uint64_t position_;
    bool counted_;
    ReadWindow window_;
};

}  // namespace

// Allocates without throwing; on failure *out is set to null and STG_E_INSUFFICIENTMEMORY is
// returned.
HRESULT open_stream(std::shared_ptr<Document> doc, NodePtr node, DWORD mode, std::uint64_t position,
                    bool counted, IStream** out) noexcept {
    auto* stream =
        new (std::nothrow) StreamObject(std::move(doc), std::move(node), mode, position, counted);
    *out = stream;
    return stream ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

}  // namespace qv::storage
