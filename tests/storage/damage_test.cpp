// Damaged compound files are refused with an error: never a crash, a hang or
// an allocation the file does not justify. Degenerate but sound ones open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "olefile_copy.h"
#include "storage_helpers.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// The bytes of a document that `fill` writes.
template <typename Fill>
std::vector<unsigned char> written(Fill fill) {
    // The document is built on memory-backed lock bytes. The inner scope releases the storage, so
    // all its contents are written before Stat and ReadAt copy them out.
    qv::com_ptr<ILockBytes> bytes;
    EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
    {
        qv::com_ptr<IStorage> doc;
        EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kRW | STGM_CREATE, 0, doc.put()), S_OK);
        fill(doc.get());
    }
    STATSTG stat{};
    bytes->Stat(&stat, STATFLAG_NONAME);
    std::vector<unsigned char> out(stat.cbSize.QuadPart);
    ULARGE_INTEGER at;
    at.QuadPart = 0;
    bytes->ReadAt(at, out.data(), static_cast<ULONG>(out.size()), nullptr);
    return out;
}

std::vector<unsigned char> document(int streams, std::size_t stream_size) {
    return written([&](IStorage* doc) {
        qv::com_ptr<IStorage> sub;
        EXPECT_EQ(doc->CreateStorage(u"Sub", kRW, 0, 0, sub.put()), S_OK);
        // Every document starts with the storage "Sub" holding a 5000-byte "Inner", followed by
        // streams s0, s1 and so on, each `stream_size` bytes long.
        put_stream(sub.get(), u"Inner", pattern(5000, 1));
        for (int i = 0; i < streams; ++i)
            put_stream(doc, wide("s" + std::to_string(i)).c_str(), pattern(stream_size, i));
    });
}

// Opens and reads everything; returns the first failure.
HRESULT open_and_walk(const std::vector<unsigned char>& bytes, std::size_t* streams = nullptr) {
    qv::com_ptr<ILockBytes> lock_bytes;
    // The returned HRESULT reflects only whether the document opens. Streams that fail to open
    // while the names are walked just go uncounted.
    EXPECT_EQ(QvCreateILockBytesOnMemory(bytes.data(), bytes.size(), lock_bytes.put()), S_OK);
    qv::com_ptr<IStorage> doc;
    const HRESULT hr =
        StgOpenStorageOnILockBytes(lock_bytes.get(), nullptr, kRead, nullptr, 0, doc.put());
    if (FAILED(hr)) return hr;
    std::size_t count = 0;
    for (const std::u16string& name : names_in(doc.get())) {
        qv::com_ptr<IStream> stream;
        if (doc->OpenStream(name.c_str(), nullptr, kRead, 0, stream.put()) == S_OK) ++count;
    }
    if (streams) *streams = count;
    return S_OK;
}

std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
    std::uint32_t v;
    // The four bytes are read and written in host byte order.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void set_u32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// Offset of directory entry `id` (our writer lays the directory out in one run).
std::size_t entry_at(const std::vector<unsigned char>& b, std::uint32_t id) {
    // Entries are 128 bytes each and sectors are 512, starting after the header. For example, if
    // the word at 0x30 holds 1, entry 2 sits at (1 + 1) * 512 + 2 * 128 = 1280.
    return (static_cast<std::size_t>(u32(b, 0x30)) + 1) * 512 + id * 128;
}

bool refused(HRESULT hr) {
    return hr == STG_E_DOCFILECORRUPT || hr == STG_E_INVALIDHEADER;
}

}  // namespace

TEST(DamagedCompoundFile, TruncationsAndFlippedBytesAreRefusedOrRead) {
    const std::vector<unsigned char> whole = document(6, 700);
    ASSERT_EQ(open_and_walk(whole), S_OK);
    // Every 61st prefix length is tried, starting at 0, so an empty input is tested too.
    for (std::size_t n = 0; n < whole.size(); n += 61) {
        const HRESULT hr = open_and_walk({whole.begin(), whole.begin() + static_cast<long>(n)});
        EXPECT_TRUE(hr == S_OK || refused(hr)) << n << " " << std::hex << hr;
    }
    // The fixed seed makes every run apply the same 1500 sets of three overwritten bytes.
    std::mt19937 random(11);
    for (int round = 0; round < 1500; ++round) {
        std::vector<unsigned char> damaged = whole;
        for (int f = 0; f < 3; ++f)
            damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
        const HRESULT hr = open_and_walk(damaged);
        EXPECT_TRUE(hr == S_OK || refused(hr)) << std::hex << hr;
    }
}

TEST(DamagedCompoundFile, LoopsAndImpossibleSizesAreCorrupt) {
    const std::vector<unsigned char> whole = document(2, 5000);
    // The root entry's child field holds the id of the entry at the top of the root's tree, and
    // each case below damages that entry.
    const std::uint32_t root_child = u32(whole, entry_at(whole, 0) + 0x4C);

    std::vector<unsigned char> tree_loop = whole;
    // Setting the entry's sibling field to its own id makes the directory tree refer back to
    // itself.
    set_u32(tree_loop, entry_at(tree_loop, root_child) + 0x44, root_child);
    EXPECT_EQ(open_and_walk(tree_loop), STG_E_DOCFILECORRUPT) << "an entry that is its own sibling";

    std::vector<unsigned char> outside = whole;
    set_u32(outside, entry_at(outside, root_child) + 0x48, 100000);
    EXPECT_EQ(open_and_walk(outside), STG_E_DOCFILECORRUPT) << "a sibling past the directory";

    // A large stream's first sector pointing at itself in the FAT.
    std::vector<unsigned char> chain_loop = whole;
    // In document(2, 5000), every stream except the nested Inner is at least 4096 bytes long. The
    // first one found has its own FAT entry pointed back at itself. That entry is taken to sit at
    // 512 + start * 4, which means the FAT is the first sector after the header.
    for (std::uint32_t id = 1; id < 6; ++id) {
        if (chain_loop[entry_at(chain_loop, id) + 0x42] == 2 &&
            u32(chain_loop, entry_at(chain_loop, id) + 0x78) >= 4096) {
            const std::uint32_t start = u32(chain_loop, entry_at(chain_loop, id) + 0x74);
            set_u32(chain_loop, 512 + start * 4, start);
            break;
        }
    }
    EXPECT_EQ(open_and_walk(chain_loop), STG_E_DOCFILECORRUPT);

    std::vector<unsigned char> huge = whole;
    set_u32(huge, entry_at(huge, root_child) + 0x78, 0x7FFFFFFF);
    EXPECT_EQ(open_and_walk(huge), STG_E_DOCFILECORRUPT) << "a size the file does not hold";

    // A size beyond the file with a chain that leaves it at once: the stream
    // opens, holds nothing, and reading it fails; nothing the size claims is
    // set aside.
    std::vector<unsigned char> leaves = whole;
    for (std::uint32_t id = 1; id < 6; ++id) {
        const std::size_t e = entry_at(leaves, id);
        // Names are stored as UTF-16LE, so "s0" shows up as 's' at byte 0 and '0' at byte 2.
        if (leaves[e] != 's' || leaves[e + 2] != '0') continue;
        set_u32(leaves, e + 0x78, 0x7FFFFFFF);
        set_u32(leaves, e + 0x74, 0x00FFFFFF);
    }
    qv::com_ptr<ILockBytes> bytes;
    ASSERT_EQ(QvCreateILockBytesOnMemory(leaves.data(), leaves.size(), bytes.put()), S_OK);
    qv::com_ptr<IStorage> doc;
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kRead, nullptr, 0, doc.put()), S_OK);
    qv::com_ptr<IStream> stream;
    ASSERT_EQ(doc->OpenStream(u"s0", nullptr, kRead, 0, stream.put()), S_OK);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    // Stat reports the claimed size exactly as stored, without trimming it to what the file holds.
    EXPECT_EQ(stat.cbSize.QuadPart, 0x7FFFFFFFu);
    unsigned char byte = 0;
    ULONG read = 0;
    // The chain's first sector lies beyond the file, so the very first read fails and delivers no
    // bytes.
    EXPECT_EQ(stream->Read(&byte, 1, &read), STG_E_DOCFILECORRUPT);
    EXPECT_EQ(read, 0u);

    std::vector<unsigned char> not_cfb(4096, 0);
    // A block of all zeros lacks a compound file header entirely, so it is refused as an invalid
    // header rather than as corrupt.
    EXPECT_EQ(open_and_walk(not_cfb), STG_E_INVALIDHEADER);
}

TEST(DamagedCompoundFile, ADegenerateDirectoryThousandsDeepStillOpens) {
    const int streams = 3000;
    std::vector<unsigned char> list = document(streams, 16);
    // Re-link every entry below the root as one long chain of right siblings.
    const std::uint32_t count = streams + 2;  // the storage "Sub" and its stream come first
    for (std::uint32_t id = 1; id <= count; ++id) {
        const std::size_t e = entry_at(list, id);
        if (list[e + 0x42] == 1) continue;  // keep Sub's own child
        set_u32(list, e + 0x44, 0xFFFFFFFF);
    }
    std::vector<std::uint32_t> top;
    for (std::uint32_t id = 1; id <= count; ++id) {
        const std::size_t e = entry_at(list, id);
        // Only the first five UTF-16 units of each name are compared. Inner is skipped so that it
        // stays the child of Sub.
        const std::u16string name(reinterpret_cast<const char16_t*>(list.data() + e), 5);
        if (name.starts_with(u"Inner")) continue;
        top.push_back(id);
    }
    for (std::size_t i = 0; i < top.size(); ++i) {
        const std::size_t e = entry_at(list, top[i]);
        set_u32(list, e + 0x44, 0xFFFFFFFF);
        // Each top-level entry's right sibling becomes the next one in the list, and the last gets
        // none. The result is a chain 3001 entries deep hanging from the root.
        set_u32(list, e + 0x48, i + 1 < top.size() ? top[i + 1] : 0xFFFFFFFF);
    }
    set_u32(list, entry_at(list, 0) + 0x4C, top[0]);
    std::size_t found = 0;
    EXPECT_EQ(open_and_walk(list, &found), S_OK);
    // Only streams open through OpenStream, so Sub is not counted and the count is exactly the
    // 3000 streams.
    EXPECT_EQ(found, static_cast<std::size_t>(streams));
}

TEST(DamagedCompoundFile, ChainsThatRunOnIntoTheNextAreReadAndCopiedForTheirSizeAlone) {
    // Some writers end each chain by linking it into the next one in place of
    // ENDOFCHAIN: a small stream's mini chain into the next small stream's,
    // the mini stream's own chain into a large stream's, a large stream's into
    // the next. Each takes only the sectors its size needs.
    const auto size_of = [](int i) -> std::size_t { return i < 2 ? 1000 : 5000; };
    std::vector<unsigned char> run_on = written([&](IStorage* doc) {
        for (int i = 0; i < 4; ++i)
            put_stream(doc, wide("s" + std::to_string(i)).c_str(), pattern(size_of(i), i));
    });
    const std::size_t fat = (static_cast<std::size_t>(u32(run_on, 0x4C)) + 1) * 512;
    const std::size_t mini_fat = (static_cast<std::size_t>(u32(run_on, 0x3C)) + 1) * 512;
    std::uint32_t starts[4] = {};
    for (std::uint32_t id = 1; id < 5; ++id) {
        const std::size_t e = entry_at(run_on, id);
        // The second UTF-16 unit of each name is its digit, so the entry for "s2" fills starts[2].
        starts[run_on[e + 2] - '0'] = u32(run_on, e + 0x74);
    }
    // The walk follows the chain from `from` to the sector holding the end marker, then replaces
    // that marker with `to`.
    const auto link_end = [&](std::size_t table, std::uint32_t from, std::uint32_t to) {
        while (u32(run_on, table + from * 4) != 0xFFFFFFFE) from = u32(run_on, table + from * 4);
        set_u32(run_on, table + from * 4, to);
    };
    link_end(mini_fat, starts[0], starts[1]);
    // The root entry's start sector begins the mini stream's own chain, which is now made to run
    // on into s2's chain.
    link_end(fat, u32(run_on, entry_at(run_on, 0) + 0x74), starts[2]);
    link_end(fat, starts[2], starts[3]);

    const fs::path dir = fs::temp_directory_path() / ("qv-run-on-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    qv::com_ptr<ILockBytes> bytes;
    ASSERT_EQ(QvCreateILockBytesOnMemory(run_on.data(), run_on.size(), bytes.put()), S_OK);
    qv::com_ptr<IStorage> doc;
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kRead, nullptr, 0, doc.put()), S_OK);
    // Each stream must deliver exactly its own size, even though its chain now continues into the
    // next stream's sectors.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(get_stream(doc.get(), wide("s" + std::to_string(i)).c_str()),
                  pattern(size_of(i), i));
    // The copy must carry each stream at its own size. olefile's listing of the copied file shows
    // that no stream picked up sectors from the chain it runs into.
    EXPECT_EQ(copy_and_list_with_olefile(doc.get(), dir / "copy.cfb", dir),
              "s0 1000\ns1 1000\ns2 5000\ns3 5000\n");
    for (int i = 0; i < 4; ++i) {
        std::ifstream in(dir / ("s" + std::to_string(i)), std::ios::binary);
        EXPECT_EQ(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}),
                  pattern(size_of(i), i))
            << "olefile reads the copy of s" << i << " as written";
    }
    fs::remove_all(dir);
}
