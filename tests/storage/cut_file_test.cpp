// A compound file cut short opens as far as it can, and no read ever
// delivers a byte that the file does not hold: what we read of each stream
// is what olefile reads of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "run_command.h"
#include "storage_helpers.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// The streams are keyed by path, with '/' separating the storage from the stream, which is the
// same form read_tree builds. This lets every stream that is read be looked up against its
// original bytes.
const std::map<std::string, std::vector<unsigned char>>& streams() {
    static const std::map<std::string, std::vector<unsigned char>> all = {
        {"Small", pattern(100, 1)},        {"Mini", pattern(3000, 2)},
        {"Regular", pattern(5000, 3)},     {"Large", pattern(70000, 4)},
        {"Folder/Inner", pattern(700, 5)},
    };
    return all;
}

std::vector<unsigned char> whole_document(const fs::path& path) {
    {
        qv::com_ptr<IStorage> doc;
        EXPECT_EQ(StgCreateDocfile(wide(path.string()).c_str(), kRW | STGM_CREATE, 0, doc.put()),
                  S_OK);
        qv::com_ptr<IStorage> folder;
        EXPECT_EQ(doc->CreateStorage(u"Folder", kRW, 0, 0, folder.put()), S_OK);
        for (const auto& [where, data] : streams()) {
            const bool inner = where.starts_with("Folder/");
            // "Folder/" is seven characters long, so substr(7) leaves "Inner" as the name inside
            // Folder.
            put_stream(inner ? folder.get() : doc.get(),
                       wide(inner ? where.substr(7) : where).c_str(), data);
        }
    }
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a reader gets of a stream, piece by piece, until a read delivers
// nothing or fails.
struct Delivered {
    std::vector<unsigned char> bytes;
    HRESULT last = S_OK;
};

Delivered read_all(IStream* stream) {
    Delivered out;
    unsigned char piece[4096];
    // The append sits in the loop's step, and a failed or empty read breaks out before the step
    // runs. So bytes from a read that ended in failure are never kept.
    for (ULONG got = 0;; out.bytes.insert(out.bytes.end(), piece, piece + got)) {
        out.last = stream->Read(piece, sizeof piece, &got);
        if (FAILED(out.last) || got == 0) break;
    }
    return out;
}

// Every stream of the document that opens, by path.
void read_tree(IStorage* storage, const std::string& prefix,
               std::map<std::string, Delivered>& out) {
    for (const std::u16string& name : names_in(storage)) {
        const std::string path = prefix + std::string(name.begin(), name.end());
        qv::com_ptr<IStream> stream;
        // Each name is tried first as a stream, then as a storage. A name that opens as neither is
        // skipped, so damaged entries simply drop out of `out`.
        if (storage->OpenStream(name.c_str(), nullptr, kRead, 0, stream.put()) == S_OK) {
            out[path] = read_all(stream.get());
            continue;
        }
        qv::com_ptr<IStorage> sub;
        if (storage->OpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, sub.put()) == S_OK)
            read_tree(sub.get(), path + "/", out);
    }
}

}  // namespace

TEST(CutCompoundFile, NoReadDeliversBytesTheFileDoesNotHold) {
    // The process id in the directory name keeps concurrent runs of the test from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("qv-cut-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<unsigned char> whole = whole_document(dir / "whole.cfb");
    // The Large stream alone is 70000 bytes, so any whole document must be longer than that.
    ASSERT_GT(whole.size(), 70000u);

    // Cuts at, beside and inside every sector.
    std::vector<std::size_t> cuts;
    for (std::size_t sector = 512; sector < whole.size(); sector += 512)
        for (std::size_t at : {sector - 1, sector, sector + 1, sector + 52}) cuts.push_back(at);
    std::string files;
    for (std::size_t n : cuts) {
        const fs::path cut = dir / (std::to_string(n) + ".cfb");
        std::ofstream(cut, std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()), static_cast<long>(n));
        files += " " + cut.string();
    }

    // olefile's length of each stream of each cut file ("error" where it refuses).
    int status = -1;
    // One script run covers every file. It prints a file, stream path, length triple per stream,
    // and each file's stem is its cut size.
    std::istringstream listing(run("/usr/bin/python3 " QV_OLEFILE_LENGTHS + files, &status));
    ASSERT_EQ(status, 0);
    std::map<std::string, std::map<std::string, std::string>> theirs;
    for (std::string file, path, length; listing >> file >> path >> length;)
        theirs[fs::path(file).stem().string()][path] = length;

    std::size_t opened = 0, compared = 0, short_reads = 0, failed_reads = 0;
    for (std::size_t n : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        qv::com_ptr<IStorage> doc;
        const HRESULT hr =
            StgOpenStorage(wide((dir / (std::to_string(n) + ".cfb")).string()).c_str(), nullptr,
                           kRead, nullptr, 0, doc.put());
        if (FAILED(hr)) {
            // A cut file that cannot be opened must be refused as corrupt or as having a bad
            // header; any other error fails the test.
            EXPECT_TRUE(hr == STG_E_DOCFILECORRUPT || hr == STG_E_INVALIDHEADER) << std::hex << hr;
            continue;
        }
        ++opened;
        std::map<std::string, Delivered> ours;
        read_tree(doc.get(), "", ours);
        for (const auto& [path, delivered] : ours) {
            const std::vector<unsigned char>& original = streams().at(path);
            // A stream may deliver fewer bytes than were written but never more, and the bytes it
            // does deliver must be a prefix of the original.
            ASSERT_LE(delivered.bytes.size(), original.size()) << path;
            EXPECT_TRUE(
                std::equal(delivered.bytes.begin(), delivered.bytes.end(), original.begin()))
                << path << ": a byte read is not the stream's";
            if (delivered.bytes.size() < original.size())
                ++(FAILED(delivered.last) ? failed_reads : short_reads);
            if (FAILED(delivered.last)) {
                EXPECT_EQ(delivered.last, STG_E_DOCFILECORRUPT) << path;
            }
            // The map's operator[] creates an empty entry where olefile listed no such stream.
            // Such streams, and those olefile refused, are left out of the comparison.
            const std::string& length = theirs[std::to_string(n)][path];
            if (length.empty() || length == "error") continue;
            ++compared;
            EXPECT_EQ(std::to_string(delivered.bytes.size()), length) << path;
        }
    }
    // These lower bounds check that the cuts actually reach all the cases being tested, so the
    // test cannot pass by touching only a few of them.
    EXPECT_GT(opened, cuts.size() / 2) << "most cuts leave the tables whole";
    EXPECT_GT(compared, opened) << "olefile read streams of those files too";
    EXPECT_GT(short_reads, 0u) << "some cuts fall inside a stream's last sector present";
    EXPECT_GT(failed_reads, 0u) << "some cuts leave a chain pointing past the end";
    fs::remove_all(dir);
}
