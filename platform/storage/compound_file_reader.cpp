#include <algorithm>
#include <new>

#include "compound_file.h"
#include "compound_file_format.h"
#include "quorvel/platform/result.h"

namespace qv::storage {
namespace {

using namespace cfb;

struct Corrupt {};
// The file's bytes could not be read.
struct ReadFailed {
    HRESULT hr;
};

class Reader {
  public:
    explicit Reader(const std::shared_ptr<const ByteSource>& source)
        : source_(source), file_size_(source->size()) {}

    NodePtr read() {
        unsigned char h[512];
        if (copy_bytes(0, h, sizeof h) < sizeof h) throw Corrupt{};
        const auto major = get<std::uint16_t>(h + kMajorVersion);
        const auto shift = get<std::uint16_t>(h + kSectorShift);
        if (get<std::uint16_t>(h + kByteOrder) != 0xFFFE) throw Corrupt{};
        if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) throw Corrupt{};
        if (get<std::uint16_t>(h + kMiniSectorShift) != 6 ||
            get<std::uint32_t>(h + kMiniStreamCutoffField) != kMiniStreamCutoff)
            throw Corrupt{};
        version_ = major;
        sector_size_ = 1u << shift;
        if (file_size_ < sector_size_) throw Corrupt{};
        sector_count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            (file_size_ - sector_size_ + sector_size_ - 1) / sector_size_, kMaxRegularSector));
        claimed_.assign(sector_count_, false);

        read_fat(h);
        directory_ = table(chain(get<std::uint32_t>(h + kFirstDirectorySector)));
        entry_count_ = static_cast<std::uint32_t>(directory_.size() / kDirectoryEntrySize);
        if (entry_count_ == 0 || entry(0)[kEntryType] != kTypeRoot) throw Corrupt{};

        const std::uint64_t mini_size = size_of(entry(0));
        if (mini_size)
            mini_stream_ = stream_bytes(get<std::uint32_t>(entry(0) + kEntryStart), mini_size);
        const std::vector<unsigned char> mini_fat_bytes =
            table(chain(get<std::uint32_t>(h + kFirstMiniFatSector)));
        mini_fat_.resize(mini_fat_bytes.size() / 4);
        if (!mini_fat_.empty())
            std::memcpy(mini_fat_.data(), mini_fat_bytes.data(), mini_fat_.size() * 4);
        mini_claimed_.assign(mini_fat_.size(), false);

        NodePtr root = std::make_shared<Node>();
        root->is_storage = true;
        describe(entry(0), *root);
        walk(get<std::uint32_t>(entry(0) + kEntryChild), *root);
        return root;
    }

  private:
    // A stream's bytes as the file holds them: what the directory gives it
    // beyond them is never made up.
    struct Held {
        StreamBytes data;
        std::uint64_t missing = 0;
        HRESULT missing_result = S_OK;
    };

    std::uint64_t sector_offset(std::uint32_t n) const {
        return (static_cast<std::uint64_t>(n) + 1) * sector_size_;
    }

    // What the file holds of `count` bytes at `offset`, into `out`.
    std::size_t copy_bytes(std::uint64_t offset, unsigned char* out, std::size_t count) const {
        std::size_t got = 0;
        const HRESULT hr = source_->read_at(offset, out, count, got);
        if (FAILED(hr)) throw ReadFailed{hr};
        return got;
    }

    // What of sector `n` the file holds, up to `count` bytes, into `out`.
    std::size_t copy_sector(std::uint32_t n, unsigned char* out, std::size_t count) const {
        return copy_bytes(sector_offset(n), out, count);
    }

    // How many of `want` bytes at `offset` the file holds.
    std::uint64_t held_of(std::uint64_t offset, std::uint64_t want) const {
        return offset >= file_size_ ? 0 : std::min(want, file_size_ - offset);
    }

    // A sector of a table (FAT, DIFAT, mini FAT, directory). What a file cut
    // short lacks reads as free sectors and unused entries, which end any
    // chain or tree that needs them as corrupt.
    void copy_table_sector(std::uint32_t n, unsigned char* out) const {
        const std::size_t have = copy_sector(n, out, sector_size_);
        std::memset(out + have, 0xFF, sector_size_ - have);
    }

    void read_fat(const unsigned char* h) {
        const std::uint32_t fat_sectors = get<std::uint32_t>(h + kFatSectors);
        if (fat_sectors > sector_count_) throw Corrupt{};
        std::vector<std::uint32_t> where;
        for (std::uint32_t i = 0; i < kHeaderDifatEntries && where.size() < fat_sectors; ++i)
            where.push_back(get<std::uint32_t>(h + kHeaderDifat + 4 * i));
        std::uint32_t next = get<std::uint32_t>(h + kFirstDifatSector);
        const std::uint32_t per_sector = sector_size_ / 4 - 1;
        std::vector<unsigned char> sector(sector_size_);
        for (std::uint32_t steps = 0; where.size() < fat_sectors; ++steps) {
            if (next >= sector_count_ || steps > sector_count_ || claimed_[next]) throw Corrupt{};
            claimed_[next] = true;
            copy_table_sector(next, sector.data());
            for (std::uint32_t i = 0; i < per_sector && where.size() < fat_sectors; ++i)
                where.push_back(get<std::uint32_t>(sector.data() + 4 * i));
            next = get<std::uint32_t>(sector.data() + 4 * per_sector);
        }
        fat_.resize(static_cast<std::size_t>(fat_sectors) * (sector_size_ / 4));
        for (std::size_t i = 0; i < where.size(); ++i) {
            if (where[i] >= sector_count_ || claimed_[where[i]]) throw Corrupt{};
            claimed_[where[i]] = true;
            copy_table_sector(
                where[i], reinterpret_cast<unsigned char*>(fat_.data() + i * (sector_size_ / 4)));
        }
    }

    // A table's chain of regular sectors, followed to its end; each sector
    // belongs to one chain at most.
    std::vector<std::uint32_t> chain(std::uint32_t start) {
        std::vector<std::uint32_t> sectors;
        for (std::uint32_t at = start; at != kEndOfChain;) {
            if (at >= sector_count_ || at >= fat_.size() || claimed_[at]) throw Corrupt{};
            claimed_[at] = true;
            sectors.push_back(at);
            at = fat_[at];
        }
        return sectors;
    }

    std::vector<unsigned char> table(const std::vector<std::uint32_t>& sectors) const {
        std::vector<unsigned char> out(sectors.size() * sector_size_);
        for (std::size_t i = 0; i < sectors.size(); ++i)
            copy_table_sector(sectors[i], out.data() + i * sector_size_);
        return out;
    }

    // A stream in regular sectors: its chain followed for the sectors its
    // size needs, each claimed for it. Its bytes stay in the file, as the
    // runs of sectors it holds, never more than the file has. A chain that ends too
    // soon, loops or crosses another is corrupt; where it steps to a sector past the file's end the
    // bytes stop and reading on fails; where the file ends inside a sector they stop and reading on
    // comes up short.
    Held stream_bytes(std::uint32_t start, std::uint64_t size) {
        Held out;
        for (std::uint32_t at = start; out.data.size() < size;) {
            if (at > kMaxRegularSector) throw Corrupt{};
            if (at >= sector_count_) {
                out.missing_result = STG_E_DOCFILECORRUPT;
                break;
            }
            if (at >= fat_.size() || claimed_[at]) throw Corrupt{};
            claimed_[at] = true;
            const std::uint64_t want =
                std::min<std::uint64_t>(sector_size_, size - out.data.size());
            const std::uint64_t have = held_of(sector_offset(at), want);
            out.data.append(source_, sector_offset(at), have);
            if (have < want) break;
            at = fat_[at];
        }
        out.missing = size - out.data.size();
        return out;
    }

    // A stream in the mini stream, by the same rules; where the mini stream
    // itself stops short, so does the stream.
    Held mini_bytes(std::uint32_t start, std::uint64_t size) {
        Held out;
        const StreamBytes& container = mini_stream_.data;
        const std::uint64_t container_size = container.size() + mini_stream_.missing;
        for (std::uint32_t at = start; out.data.size() < size;) {
            const std::uint64_t offset = static_cast<std::uint64_t>(at) * kMiniSectorSize;
            if (at >= mini_fat_.size() || offset >= container_size || mini_claimed_[at])
                throw Corrupt{};
            mini_claimed_[at] = true;
            const std::uint64_t want =
                std::min<std::uint64_t>(kMiniSectorSize, size - out.data.size());
            const std::uint64_t have =
                offset >= container.size() ? 0 : std::min(want, container.size() - offset);
            if (have) container.append_slice(offset, have, out.data);
            if (have < want) {
                out.missing_result = mini_stream_.missing_result;
                break;
            }
            at = mini_fat_[at];
        }
        out.missing = size - out.data.size();
        return out;
    }

    const unsigned char* entry(std::uint32_t id) const {
        return directory_.data() + static_cast<std::size_t>(id) * kDirectoryEntrySize;
    }

    // Version 3 keeps sizes in 32 bits; some writers leave junk in the high half.
    std::uint64_t size_of(const unsigned char* e) const {
        return version_ == 3 ? get<std::uint32_t>(e + kEntrySize)
                             : get<std::uint64_t>(e + kEntrySize);
    }

    static void describe(const unsigned char* e, Node& node) {
        node.clsid = get<GUID>(e + kEntryClsid);
        node.state_bits = get<std::uint32_t>(e + kEntryStateBits);
        node.ctime = get<FILETIME>(e + kEntryCreated);
        node.mtime = get<FILETIME>(e + kEntryModified);
    }

    // Every entry of a directory tree, without recursion, each entry once.
    void walk(std::uint32_t first, Node& root) {
        std::vector<bool> seen(entry_count_, false);
        std::vector<std::pair<std::uint32_t, Node*>> pending;
        if (first != kNoStream) pending.emplace_back(first, &root);
        while (!pending.empty()) {
            const auto [id, parent] = pending.back();
            pending.pop_back();
            if (id >= entry_count_ || seen[id]) throw Corrupt{};
            seen[id] = true;
            const unsigned char* e = entry(id);
            const std::uint8_t type = e[kEntryType];
            if (type != kTypeStorage && type != kTypeStream) throw Corrupt{};
            const auto length = get<std::uint16_t>(e + kEntryNameLength);
            if (length < 4 || length > 64 || length % 2) throw Corrupt{};
            std::u16string name(length / 2 - 1, u'\0');
            std::memcpy(name.data(), e + kEntryName, name.size() * 2);
            if (name.find(u'\0') != std::u16string::npos) name.resize(name.find(u'\0'));
            if (name.empty()) throw Corrupt{};

            auto node = std::make_shared<Node>();
            node->name = name;
            node->is_storage = type == kTypeStorage;
            describe(e, *node);
            if (node->is_storage) {
                const std::uint32_t child = get<std::uint32_t>(e + kEntryChild);
                if (child != kNoStream) pending.emplace_back(child, node.get());
            } else {
                const std::uint64_t size = size_of(e);
                const std::uint32_t start = get<std::uint32_t>(e + kEntryStart);
                if (size != 0) {
                    Held held = size < kMiniStreamCutoff ? mini_bytes(start, size)
                                                         : stream_bytes(start, size);
                    node->data = std::move(held.data);
                    node->missing = held.missing;
                    node->missing_result = held.missing_result;
                }
            }
            // Two names that differ only in case are kept; one spelt twice is corrupt.
            auto [same, end] = parent->children.equal_range(name);
            for (; same != end; ++same) {
                if (same->first == name) throw Corrupt{};
            }
            parent->children.emplace(name, node);
            for (std::size_t side : {kEntryLeft, kEntryRight}) {
                const std::uint32_t sibling = get<std::uint32_t>(e + side);
                if (sibling != kNoStream) pending.emplace_back(sibling, parent);
            }
        }
    }

    std::shared_ptr<const ByteSource> source_;
    std::uint64_t file_size_ = 0;
    std::uint16_t version_ = 3;
    std::uint32_t sector_size_ = 512;
    std::uint32_t sector_count_ = 0;
    std::vector<bool> claimed_;
    std::vector<std::uint32_t> fat_;
    std::vector<unsigned char> directory_;
    std::uint32_t entry_count_ = 0;
    Held mini_stream_;
    std::vector<std::uint32_t> mini_fat_;
    std::vector<bool> mini_claimed_;
};

}  // namespace

bool has_signature(std::span<const unsigned char> bytes) {
    return bytes.size() >= sizeof kSignature &&
           std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

HRESULT read_compound_file(const std::shared_ptr<const ByteSource>& source, NodePtr& root) {
    unsigned char header[512];
    std::size_t got = 0;
    RETURN_IF_FAILED(source->read_at(0, header, sizeof header, got));
    if (got < sizeof header || !has_signature(header)) return STG_E_INVALIDHEADER;
    const auto major = get<std::uint16_t>(header + kMajorVersion);
    if (major != 3 && major != 4) return STG_E_INVALIDHEADER;
    try {
        root = Reader(source).read();
        return S_OK;
    } catch (const Corrupt&) {
        return STG_E_DOCFILECORRUPT;
    } catch (const ReadFailed& failed) {
        return failed.hr;
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

}  // namespace qv::storage
