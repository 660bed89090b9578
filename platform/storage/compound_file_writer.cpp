// Writes version 3: 512-byte sectors, laid out as
//   [FAT][DIFAT][directory][mini FAT][mini stream][large streams].
// Everything before the large streams is made in memory; the large streams
// follow a piece at a time, so a save takes memory for the tables only.
#include <algorithm>
#include <functional>

#include "compound_file.h"
#include "compound_file_format.h"
#include "quorvel/platform/result.h"

namespace qv::storage {
namespace {

using namespace cfb;

// Matches the sector shift of 9 written into the header.
constexpr std::uint32_t kSectorSize = 512;
// 128 four-byte entries per FAT or mini FAT sector. A DIFAT sector uses 127 of them plus one
// next-sector link.
constexpr std::uint32_t kPerSector = kSectorSize / 4;

// Ceiling division: 1000 bytes in 512-byte units gives (1000 + 511) / 512 = 2, and zero bytes
// gives zero.
std::uint32_t sectors_for(std::uint64_t bytes, std::uint32_t unit) {
    return static_cast<std::uint32_t>((bytes + unit - 1) / unit);
}

// The entry's index in entries_ is its directory id. left, right and child hold other ids. start
// is a mini sector for small streams and a regular sector otherwise, and size is in bytes.
struct Entry {
    const Node* node;
    std::uint8_t type;
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint8_t color = kBlack;
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
};

// Used once per save. lay_out fills the counts and starts that emit_tables and emit_large_streams
// then read.
class Writer {
  public:
    explicit Writer(const Node& root) { entries_.push_back({&root, kTypeRoot}); }

    // The directory is built first because its length sets the directory's sector count. The
    // in-memory tables go to the sink before the large streams, which follow them in file order.
    HRESULT write(ByteSink& sink) {
        entries_[0].child = add_children(*entries_[0].node);
        lay_out();
        RETURN_IF_FAILED(emit_tables());
        RETURN_IF_FAILED(sink.write(out_.data(), out_.size()));
        // Frees the table buffer before the large streams are written.
        out_ = {};
        return emit_large_streams(sink);
    }

  private:
    // Adds a storage's children as a balanced red-black tree (the children in
    // the format's name order); returns the tree's root entry.
    std::uint32_t add_children(const Node& storage) {
        // Children are taken in the order storage.children iterates them, and they are not
        // re-sorted here. balance treats that order as the name order.
        std::vector<const Node*> sorted;
        for (const auto& [name, child] : storage.children) sorted.push_back(child.get());
        // All children of one storage get consecutive ids from first, before any recursion, so
        // balance can address them as first + i.
        const std::uint32_t first = static_cast<std::uint32_t>(entries_.size());
        for (const Node* child : sorted)
            entries_.push_back({child, child->is_storage ? kTypeStorage : kTypeStream});
        int depth = 0;
        // Counts the tree's levels: 5 children goes 5, 2, 1, which is depth 3. With no children,
        // depth is 0, perfect holds, and balance returns kNoStream.
        for (std::size_t n = sorted.size(); n; n /= 2) ++depth;
        // A perfect tree is all black; otherwise its deepest level is red.
        const bool perfect = (sorted.size() & (sorted.size() + 1)) == 0;
        // Levels start at 1, so red_level 0 makes the tree all black. For 7 children, 7 & 8 == 0,
        // so the tree is perfect. For 5, 5 & 6 == 4, so the nodes on level 3 are red.
        const std::uint32_t top = balance(first, 0, sorted.size(), 1, perfect ? 0 : depth);
        // Children of sub-storages are added only after this storage's children are placed, so
        // their ids come after all of these siblings.
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (sorted[i]->is_storage) {
                // The id goes into a local first, because the recursive call grows entries_ and
                // can move its elements.
                const std::uint32_t child = add_children(*sorted[i]);
                entries_[first + i].child = child;
            }
        }
        return top;
    }

    // Entries [lo, hi) of one storage as a subtree split at the middle, so null
    // links lie only below the last two levels; nodes on `red_level` are red,
    // which gives every path as many black nodes.
    std::uint32_t balance(std::uint32_t first, std::size_t lo, std::size_t hi, int level,
                          int red_level) {
        if (lo >= hi) return kNoStream;
        // For an even count the split takes the upper middle: [0, 4) splits at 2, giving 2 nodes
        // on the left and 1 on the right. Leftover depth therefore lies on the left.
        const std::size_t mid = lo + (hi - lo) / 2;
        entries_[first + mid].color = level == red_level ? kRed : kBlack;
        const std::uint32_t left = balance(first, lo, mid, level + 1, red_level);
        const std::uint32_t right = balance(first, mid + 1, hi, level + 1, red_level);
        entries_[first + mid].left = left;
        entries_[first + mid].right = right;
        return first + static_cast<std::uint32_t>(mid);
    }

    void lay_out() {
        // Small streams go into the mini stream, in 64-byte mini sectors.
        std::uint32_t mini_sectors = 0, big_sectors = 0;
        for (Entry& e : entries_) {
            if (e.type != kTypeStream) continue;
            // Each stream's size is taken once here, and every later step uses e.size.
            e.size = e.node->data.size();
            // Empty streams get no sectors and keep start kEndOfChain.
            if (e.size == 0) continue;
            if (e.size < kMiniStreamCutoff) {
                // Small streams get back-to-back mini sector runs in entries_ order.
                e.start = mini_sectors;
                mini_sectors += sectors_for(e.size, kMiniSectorSize);
            } else {
                // Large streams are only counted here, because their sector numbers depend on the
                // FAT size found below.
                big_sectors += sectors_for(e.size, kSectorSize);
            }
        }
        mini_sector_count_ = mini_sectors;
        // Four bytes per mini sector: 200 mini sectors need 800 bytes, which is 2 sectors. Those
        // 200 mini sectors of 64 bytes take 12800 bytes of mini stream, which is 25 sectors.
        mini_fat_sectors_ = sectors_for(static_cast<std::uint64_t>(mini_sectors) * 4, kSectorSize);
        mini_stream_sectors_ =
            sectors_for(static_cast<std::uint64_t>(mini_sectors) * kMiniSectorSize, kSectorSize);
        directory_sectors_ = sectors_for(
            static_cast<std::uint64_t>(entries_.size()) * kDirectoryEntrySize, kSectorSize);
        const std::uint32_t content =
            directory_sectors_ + mini_fat_sectors_ + mini_stream_sectors_ + big_sectors;

        // The FAT covers itself and the DIFAT too: grow both until they fit.
        fat_sectors_ = 0, difat_sectors_ = 0;
        // The FAT must also list its own sectors and the DIFAT's, so its size is recomputed until
        // nothing changes. Content of 1000 sectors gives 8 FAT sectors, then 1008 total still
        // gives 8. DIFAT sectors appear only past kHeaderDifatEntries FAT sectors, at 127 per
        // DIFAT sector.
        while (true) {
            const std::uint32_t total = content + fat_sectors_ + difat_sectors_;
            const std::uint32_t fat = sectors_for(total, kPerSector);
            const std::uint32_t difat = fat > kHeaderDifatEntries
                                            ? sectors_for(fat - kHeaderDifatEntries, kPerSector - 1)
                                            : 0;
            if (fat == fat_sectors_ && difat == difat_sectors_) break;
            fat_sectors_ = fat, difat_sectors_ = difat;
        }
        total_sectors_ = content + fat_sectors_ + difat_sectors_;
        // The sectors before the large streams, all built in memory by emit_tables.
        table_sectors_ = total_sectors_ - big_sectors;
        // Slots past the last used sector stay kFreeSector.
        fat_.assign(static_cast<std::size_t>(fat_sectors_) * kPerSector, kFreeSector);

        // Sector numbers are handed out in file order: FAT, DIFAT, directory, mini FAT, mini
        // stream, then large streams. emit_tables relies on the FAT being sectors 0 up to
        // fat_sectors_ - 1.
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i < fat_sectors_; ++i) fat_[next++] = kFatSector;
        first_difat_ = difat_sectors_ ? next : kEndOfChain;
        for (std::uint32_t i = 0; i < difat_sectors_; ++i) fat_[next++] = kDifatSector;
        first_directory_ = allocate(next, directory_sectors_);
        first_mini_fat_ = allocate(next, mini_fat_sectors_);
        // The root entry's start and size describe the mini stream: 200 mini sectors make a size
        // of 12800.
        entries_[0].start = allocate(next, mini_stream_sectors_);
        entries_[0].size = static_cast<std::uint64_t>(mini_sectors) * kMiniSectorSize;
        // Large streams are placed in entries_ order, the same order emit_large_streams writes
        // them.
        for (Entry& e : entries_) {
            if (e.type == kTypeStream && e.size >= kMiniStreamCutoff)
                e.start = allocate(next, sectors_for(e.size, kSectorSize));
        }
    }

    // Chains `count` sectors from `next` on; returns the first or ENDOFCHAIN.
    std::uint32_t allocate(std::uint32_t& next, std::uint32_t count) {
        // A zero count returns kEndOfChain and uses no FAT entries.
        if (count == 0) return kEndOfChain;
        const std::uint32_t first = next;
        // With next = 5 and count = 3, fat[5] = 6, fat[6] = 7 and fat[7] = ENDOFCHAIN, leaving
        // next at 8.
        for (std::uint32_t i = 0; i < count; ++i, ++next)
            fat_[next] = i + 1 < count ? next + 1 : kEndOfChain;
        return first;
    }

    unsigned char* sector(std::uint32_t n) {
        // The 512-byte header comes first, so sector n starts at (n + 1) * 512 in out_.
        return out_.data() + (static_cast<std::size_t>(n) + 1) * kSectorSize;
    }

    // The header and every sector before the large streams: the tables and
    // the mini stream, into memory.
    HRESULT emit_tables() {
        // Zero-filled, so name terminators, unused fields and mini stream padding need no separate
        // writes.
        out_.assign((static_cast<std::size_t>(table_sectors_) + 1) * kSectorSize, 0);
        unsigned char* h = out_.data();
        std::memcpy(h, kSignature, sizeof kSignature);
        // These are the standard version 3 header values: minor version 0x3E, byte order 0xFFFE,
        // sector shift 9 for 512 bytes, and mini sector shift 6 for 64 bytes.
        put<std::uint16_t>(h + kMinorVersion, 0x003E);
        put<std::uint16_t>(h + kMajorVersion, 3);
        put<std::uint16_t>(h + kByteOrder, 0xFFFE);
        put<std::uint16_t>(h + kSectorShift, 9);
        put<std::uint16_t>(h + kMiniSectorShift, 6);
        // Version 3 files keep the directory sector count at zero.
        put<std::uint32_t>(h + kDirectorySectors, 0);
        put<std::uint32_t>(h + kFatSectors, fat_sectors_);
        put<std::uint32_t>(h + kFirstDirectorySector, first_directory_);
        put<std::uint32_t>(h + kMiniStreamCutoffField, kMiniStreamCutoff);
        put<std::uint32_t>(h + kFirstMiniFatSector, first_mini_fat_);
        put<std::uint32_t>(h + kMiniFatSectors, mini_fat_sectors_);
        put<std::uint32_t>(h + kFirstDifatSector, first_difat_);
        put<std::uint32_t>(h + kDifatSectors, difat_sectors_);

        // FAT sectors are the first ones; the header holds the first 109 of them.
        for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i)
            put<std::uint32_t>(h + kHeaderDifat + 4 * i, i < fat_sectors_ ? i : kFreeSector);
        // DIFAT sector d lists FAT sectors from 109 + d * 127 onward. For example, d = 1 and i = 0
        // gives 236. Its last slot links to the next DIFAT sector, or to ENDOFCHAIN for the final
        // one.
        for (std::uint32_t d = 0; d < difat_sectors_; ++d) {
            unsigned char* s = sector(first_difat_ + d);
            for (std::uint32_t i = 0; i < kPerSector - 1; ++i) {
                const std::uint32_t fat = kHeaderDifatEntries + d * (kPerSector - 1) + i;
                put<std::uint32_t>(s + 4 * i, fat < fat_sectors_ ? fat : kFreeSector);
            }
            put<std::uint32_t>(s + 4 * (kPerSector - 1),
                               d + 1 < difat_sectors_ ? first_difat_ + d + 1 : kEndOfChain);
        }
        // The FAT fills sectors 0 up to fat_sectors_ - 1, which is exactly fat_.size() * 4 bytes.
        std::memcpy(sector(0), fat_.data(), fat_.size() * 4);

        write_directory();
        return write_mini();
    }

    // The large streams, in the order they were laid out, a piece at a time
    // from wherever their bytes are, each padded to whole sectors.
    HRESULT emit_large_streams(ByteSink& sink) {
        // One 1 MiB buffer is reused for every large stream.
        std::vector<unsigned char> piece(std::size_t{1} << 20);
        for (const Entry& e : entries_) {
            if (e.type != kTypeStream || e.size < kMiniStreamCutoff) continue;
            // A 5000-byte stream pads to 10 sectors, which is 5120 bytes.
            const std::uint64_t padded =
                std::uint64_t{sectors_for(e.size, kSectorSize)} * kSectorSize;
            for (std::uint64_t at = 0; at < padded;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), padded - at));
                std::size_t got = 0;
                RETURN_IF_FAILED(e.node->data.read(at, piece.data(), n, got));
                // Only the padding past e.size may be missing. With at = 0, n = 5120 and size
                // 5000, got must reach 5000, and the other 120 bytes are zeroed below.
                if (at + got < std::min(e.size, at + n)) return STG_E_READFAULT;
                std::memset(piece.data() + got, 0, n - got);
                RETURN_IF_FAILED(sink.write(piece.data(), n));
                at += n;
            }
        }
        return S_OK;
    }

    void write_directory() {
        // Four 128-byte entries fit per sector. Unused slots get null links and otherwise stay
        // zero.
        const std::size_t slots =
            static_cast<std::size_t>(directory_sectors_) * (kSectorSize / kDirectoryEntrySize);
        for (std::size_t id = 0; id < slots; ++id) {
            unsigned char* d = sector(first_directory_) + id * kDirectoryEntrySize;
            if (id >= entries_.size()) {
                put<std::uint32_t>(d + kEntryLeft, kNoStream);
                put<std::uint32_t>(d + kEntryRight, kNoStream);
                put<std::uint32_t>(d + kEntryChild, kNoStream);
                continue;
            }
            const Entry& e = entries_[id];
            const std::u16string name = e.type == kTypeRoot ? u"Root Entry" : e.node->name;
            // The name is copied as UTF-16 code units. The length field counts bytes including the
            // zero terminator already in out_, so "Root Entry" gives 22.
            std::memcpy(d + kEntryName, name.data(), name.size() * 2);
            put<std::uint16_t>(d + kEntryNameLength,
                               static_cast<std::uint16_t>((name.size() + 1) * 2));
            d[kEntryType] = e.type;
            d[kEntryColor] = e.type == kTypeRoot ? kBlack : e.color;
            put<std::uint32_t>(d + kEntryLeft, e.left);
            put<std::uint32_t>(d + kEntryRight, e.right);
            put<std::uint32_t>(d + kEntryChild, e.child);
            put<GUID>(d + kEntryClsid, e.node->clsid);
            put<std::uint32_t>(d + kEntryStateBits, e.node->state_bits);
            // Only storages and the root get times, and stream entries keep zero.
            if (e.type != kTypeStream) {
                put<FILETIME>(d + kEntryCreated, e.node->ctime);
                put<FILETIME>(d + kEntryModified, e.node->mtime);
            }
            // Empty streams always get ENDOFCHAIN. The root's start is the mini stream's first
            // sector, which is ENDOFCHAIN when there is none.
            put<std::uint32_t>(d + kEntryStart,
                               e.type == kTypeStream && e.size == 0 ? kEndOfChain : e.start);
            put<std::uint64_t>(d + kEntrySize, e.size);
        }
    }

    HRESULT write_mini() {
        std::vector<std::uint32_t> mini_fat(
            static_cast<std::size_t>(mini_fat_sectors_) * kPerSector, kFreeSector);
        for (const Entry& e : entries_) {
            if (e.type != kTypeStream || e.size == 0 || e.size >= kMiniStreamCutoff) continue;
            const std::uint32_t count = sectors_for(e.size, kMiniSectorSize);
            for (std::uint32_t i = 0; i < count; ++i)
                mini_fat[e.start + i] = i + 1 < count ? e.start + i + 1 : kEndOfChain;
            // The mini stream's sectors follow each other, so its bytes are one run.
            const std::size_t offset = static_cast<std::size_t>(e.start) * kMiniSectorSize;
            std::size_t got = 0;
            // Bytes go straight into the mini stream in out_, and the rest of the last mini sector
            // stays zero.
            RETURN_IF_FAILED(e.node->data.read(0, sector(entries_[0].start) + offset,
                                               static_cast<std::size_t>(e.size), got));
            if (got < e.size) return STG_E_READFAULT;
        }
        // With no mini FAT, first_mini_fat_ is ENDOFCHAIN and there is nothing to copy.
        if (mini_fat_sectors_)
            std::memcpy(sector(first_mini_fat_), mini_fat.data(), mini_fat.size() * 4);
        return S_OK;
    }

    // entries_ holds the directory in id order, fat_ the whole FAT, and out_ the header plus table
    // sectors until they are sent.
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> fat_;
    std::vector<unsigned char> out_;
    std::uint32_t fat_sectors_ = 0, difat_sectors_ = 0, directory_sectors_ = 0,
                  mini_fat_sectors_ = 0;
    std::uint32_t mini_stream_sectors_ = 0, mini_sector_count_ = 0, total_sectors_ = 0,
                  table_sectors_ = 0;
    std::uint32_t first_difat_ = kEndOfChain, first_directory_ = kEndOfChain,
                  first_mini_fat_ = kEndOfChain;
};

}  // namespace

HRESULT write_compound_file(const Node& root, ByteSink& sink) {
    // A fresh Writer for each call, since its state serves a single save.
    return Writer(root).write(sink);
}

}  // namespace qv::storage
