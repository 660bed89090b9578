// Writes, overwrites and resizes of streams larger than what a stream keeps in
// memory, checked against a plain byte vector doing the same, through a save
// and a reopen, directly and in a transaction that is reverted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "storage_helpers.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// One scripted action on a stream: a resize to `at` bytes when `resize` is set, otherwise a write
// of `count` pattern bytes starting at offset `at`.
struct Step {
    bool resize;
    std::uint64_t at;  // where to write, or the new size
    std::size_t count;
};

// Bursts of writes and resizes around and far past 64 KiB, with gaps beyond
// the end, overwrites across earlier runs, cuts into the middle of runs.
std::vector<Step> steps(unsigned seed) {
    // A fixed seed gives the same 300 steps on every run, so a failure repeats. `size` follows the
    // stream's length after each step: a resize sets it, and a write raises it to at + count when
    // that lies past it.
    std::mt19937 random(seed);
    std::vector<Step> out;
    std::uint64_t size = 0;
    for (int i = 0; i < 300; ++i) {
        const unsigned kind = random() % 10;
        if (kind == 0) {
            const std::uint64_t to = random() % (size + 200000);
            out.push_back({true, to, 0});
            size = to;
        } else {
            // Kind 1 (one draw in ten) starts past the end, leaving a gap of up to 69999 bytes.
            // Every other write starts somewhere from 0 up to the current end, so it overwrites
            // earlier runs.
            const std::uint64_t at = kind == 1 ? size + random() % 70000 : random() % (size + 1);
            // Kind 2 writes up to 299999 bytes at once, far past 64 KiB; the other kinds stay
            // under 5000 bytes.
            const std::size_t count = random() % (kind == 2 ? 300000 : 5000);
            out.push_back({false, at, count});
            size = std::max<std::uint64_t>(size, at + count);
        }
    }
    return out;
}

// Does the step to the stream and the same step to `model`. The salt makes each write's bytes
// differ, so an overwrite shows. An ASSERT failure here only leaves this function, so callers must
// check for it.
void apply(IStream* stream, std::vector<unsigned char>& model, const Step& step, unsigned salt) {
    if (step.resize) {
        ULARGE_INTEGER size;
        size.QuadPart = step.at;
        ASSERT_EQ(stream->SetSize(size), S_OK);
        // Growing a vector fills it with zeros, so the comparisons expect a stream grown by
        // SetSize to read zeros past its old end.
        model.resize(static_cast<std::size_t>(step.at));
        return;
    }
    const std::vector<unsigned char> bytes = pattern(step.count, salt);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<std::int64_t>(step.at);
    ASSERT_EQ(stream->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    // A write past the end first zero-fills the gap. For example, size 10 and a write of 5 bytes
    // at 100 leaves bytes 10..99 zero and a size of 105.
    if (model.size() < step.at + step.count) model.resize(step.at + step.count);
    std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<long>(step.at));
}

class StreamWrites : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove(file_); }
    // Uses EXPECT rather than ASSERT, because ASSERT can only be used in a function returning
    // void; on failure an empty pointer comes back.
    qv::com_ptr<IStorage> open(DWORD mode) {
        qv::com_ptr<IStorage> doc;
        EXPECT_EQ(StgOpenStorage(path_.c_str(), nullptr, mode, nullptr, 0, doc.put()), S_OK);
        return doc;
    }

    // The process id in the name keeps concurrent test runs from sharing a file.
    const fs::path file_ =
        fs::temp_directory_path() / ("qv-writes-" + std::to_string(getpid()) + ".cfb");
    const std::u16string path_ = wide(file_.string());
};

// The stream read from its start in pieces of a few hundred bytes at most.
std::vector<unsigned char> read_in_pieces(IStream* stream, std::size_t size) {
    LARGE_INTEGER start{};
    EXPECT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<unsigned char> out(size);
    // Piece sizes run 1, 8, 57, 400, 256 and so on, never above 509, so reads start and end at
    // uneven offsets. A short read stops the loop and leaves the rest of `out` zero, and the
    // comparison then shows the difference.
    for (std::size_t at = 0, piece = 1; at < size; piece = piece * 7 % 509 + 1) {
        ULONG got = 0;
        const auto n = static_cast<ULONG>(std::min(piece, size - at));
        EXPECT_EQ(stream->Read(out.data() + at, n, &got), S_OK);
        if (got != n) break;
        at += got;
    }
    return out;
}

}  // namespace

TEST_F(StreamWrites, SmallReadsSeeEveryWriteBetweenThem) {
    const std::vector<unsigned char> original = pattern(300000, 5);
    {
        qv::com_ptr<IStorage> doc;
        ASSERT_EQ(StgCreateDocfile(path_.c_str(), kRW | STGM_CREATE, 0, doc.put()), S_OK);
        put_stream(doc.get(), u"S", original);
        ASSERT_EQ(doc->Commit(STGC_DEFAULT), S_OK);
    }
    auto doc = open(kRW);
    qv::com_ptr<IStream> stream;
    ASSERT_EQ(doc->OpenStream(u"S", nullptr, kRW, 0, stream.put()), S_OK);
    // Reads the whole saved content back after the file was reopened.
    EXPECT_EQ(read_in_pieces(stream.get(), original.size()), original) << "from the file";
    std::vector<unsigned char> model = original;
    // Reading only the first 2000 bytes seeks back to the start, so the write at 1000 lands inside
    // bytes that have already been read twice.
    EXPECT_EQ(read_in_pieces(stream.get(), 2000),
              std::vector<unsigned char>(original.begin(), original.begin() + 2000));
    apply(stream.get(), model, {false, 1000, 10}, 7);
    EXPECT_EQ(read_in_pieces(stream.get(), model.size()), model)
        << "after a write into what it had read";
}

TEST_F(StreamWrites, ReadBackAsWrittenBeforeAndAfterASave) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        qv::com_ptr<IStorage> doc;
        ASSERT_EQ(StgCreateDocfile(path_.c_str(), kRW | STGM_CREATE, 0, doc.put()), S_OK);
        qv::com_ptr<IStream> stream;
        ASSERT_EQ(doc->CreateStream(u"S", kRW, 0, 0, stream.put()), S_OK);
        std::vector<unsigned char> model;
        unsigned salt = 0;
        for (const Step& step : steps(seed)) {
            apply(stream.get(), model, step, ++salt);
            // Stops at the first ASSERT failure inside apply, which only returned from apply.
            if (::testing::Test::HasFatalFailure()) return;
        }
        // The stream is released before the storage reads "S" again by name.
        stream.reset();
        EXPECT_EQ(get_stream(doc.get(), u"S"), model) << "before the save";
        ASSERT_EQ(doc->Commit(STGC_DEFAULT), S_OK);
        EXPECT_EQ(get_stream(doc.get(), u"S"), model) << "after the save";
        // Closes the document so the file can be opened again read-only.
        doc.reset();
        EXPECT_EQ(get_stream(open(kRead).get(), u"S"), model) << "in the saved file";
    }
}

TEST_F(StreamWrites, ATransactionRevertedLeavesALargeStreamAsItWas) {
    const std::vector<unsigned char> original = pattern(1 << 20, 9);
    {
        qv::com_ptr<IStorage> doc;
        ASSERT_EQ(StgCreateDocfile(path_.c_str(), kRW | STGM_CREATE, 0, doc.put()), S_OK);
        put_stream(doc.get(), u"S", original);
        ASSERT_EQ(doc->Commit(STGC_DEFAULT), S_OK);
    }
    auto doc = open(kRW | STGM_TRANSACTED);
    std::vector<unsigned char> model = original;
    {
        qv::com_ptr<IStream> stream;
        ASSERT_EQ(doc->OpenStream(u"S", nullptr, kRW, 0, stream.put()), S_OK);
        unsigned salt = 100;
        for (const Step& step : steps(4)) apply(stream.get(), model, step, ++salt);
    }
    EXPECT_EQ(get_stream(doc.get(), u"S"), model) << "the transaction sees its writes";
    // Revert drops every write made since the transacted open, so both this check and the one on
    // the reopened file expect the 1 MiB original.
    ASSERT_EQ(doc->Revert(), S_OK);
    EXPECT_EQ(get_stream(doc.get(), u"S"), original);
    doc.reset();
    EXPECT_EQ(get_stream(open(kRead).get(), u"S"), original);
}
