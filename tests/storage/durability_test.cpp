// A process killed in the middle of saving leaves the old or the new document,
// never a damaged one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "run_command.h"
#include "storage_helpers.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPayload = 2 << 20;

void save_version(const std::u16string& name, unsigned version) {
    qv::com_ptr<IStorage> doc;
    if (StgOpenStorage(name.c_str(), nullptr, kRW, nullptr, 0, doc.put()) != S_OK) return;
    const std::string v = std::to_string(version);
    put_stream(doc.get(), u"Version", bytes_of(v));
    put_stream(doc.get(), u"Payload", pattern(kPayload, version));
    doc->Commit(STGC_DEFAULT);
}

}  // namespace

TEST(Durability, AKilledSaveLeavesTheOldOrTheNewDocument) {
    const fs::path dir = fs::temp_directory_path() / ("qv-durable-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::u16string name = wide((dir / "doc.cfb").string());
    {
        qv::com_ptr<IStorage> doc;
        ASSERT_EQ(StgCreateDocfile(name.c_str(), kRW, 0, doc.put()), S_OK);
    }
    save_version(name, 1);

    std::mt19937 random(7);
    for (int trial = 0; trial < 6; ++trial) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned version = 2 + 1000 * static_cast<unsigned>(trial);; ++version)
                save_version(name, version);
        }
        usleep(20000 + random() % 80000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        qv::com_ptr<IStorage> doc;
        ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, doc.put()), S_OK)
            << "trial " << trial;
        const std::vector<unsigned char> version = get_stream(doc.get(), u"Version");
        const unsigned v =
            static_cast<unsigned>(std::stoul(std::string(version.begin(), version.end())));
        EXPECT_TRUE(get_stream(doc.get(), u"Payload") == pattern(kPayload, v)) << "version " << v;
    }
    fs::remove_all(dir);
}

namespace {

// A generation: its number, then bytes that all derive from it.
std::vector<unsigned char> generation_bytes(unsigned generation) {
    std::vector<unsigned char> bytes = pattern(300000, generation);
    std::memcpy(bytes.data(), &generation, sizeof generation);
    return bytes;
}

// Saves generation after generation, telling the parent through `report`
// each one it has committed; never returns.
[[noreturn]] void save_forever(const std::u16string& name, bool create_over, unsigned first,
                               int report) {
    for (unsigned generation = first;; ++generation) {
        qv::com_ptr<IStorage> doc;
        const HRESULT opened =
            create_over ? StgCreateDocfile(name.c_str(), kRW | STGM_CREATE, 0, doc.put())
                        : StgOpenStorage(name.c_str(), nullptr, kRW, nullptr, 0, doc.put());
        if (opened != S_OK) _exit(3);
        qv::com_ptr<IStream> stream;
        if (doc->CreateStream(u"Generation", kRW | STGM_CREATE, 0, 0, stream.put()) != S_OK)
            _exit(4);
        const std::vector<unsigned char> bytes = generation_bytes(generation);
        if (stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr) != S_OK)
            _exit(5);
        stream.reset();
        if (doc->Commit(STGC_DEFAULT) != S_OK) _exit(6);
        if (write(report, &generation, sizeof generation) != sizeof generation) _exit(7);
    }
}

// The generation a document holds, when it holds one whole; 0 otherwise.
unsigned whole_generation(const std::u16string& name) {
    qv::com_ptr<IStorage> doc;
    if (StgOpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, doc.put()) != S_OK) return 0;
    const std::vector<unsigned char> bytes = get_stream(doc.get(), u"Generation");
    unsigned generation = 0;
    if (bytes.size() < sizeof generation) return 0;
    std::memcpy(&generation, bytes.data(), sizeof generation);
    return bytes == generation_bytes(generation) ? generation : 0;
}

}  // namespace

// Both ways of saving: a document created again over the old file, and the
// old file opened and rewritten. Killed at any moment, the process leaves a
// document that opens (here and in olefile) and holds a whole generation no
// older than the last one it committed; the next save clears its leftovers.
TEST(Durability, AKilledSaverNeverLosesTheLastCommittedGeneration) {
    const fs::path dir = fs::temp_directory_path() / ("qv-kill-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "doc.cfb";
    const std::u16string name = wide(path.string());
    std::mt19937 random(23);
    unsigned committed = 0;
    int kills = 0;
    for (bool create_over : {true, false}) {
        SCOPED_TRACE(create_over ? "created over" : "opened and rewritten");
        for (int trial = 0; trial < 40; ++trial) {
            int report[2];
            ASSERT_EQ(pipe(report), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(report[0]);
                save_forever(name, create_over, committed + 1, report[1]);
            }
            close(report[1]);
            usleep(static_cast<useconds_t>(1000 + random() % 40000));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;
            ++kills;
            for (unsigned reported = 0; read(report[0], &reported, sizeof reported) ==
                                        static_cast<ssize_t>(sizeof reported);)
                committed = reported;
            close(report[0]);
            if (committed == 0) continue;  // nothing committed yet: no file to hold to
            const unsigned held = whole_generation(name);
            EXPECT_GE(held, committed) << "trial " << trial;
            committed = std::max(committed, held);
        }
        int status = -1;
        const std::string listing = run(
            "/usr/bin/python3 " QV_OLEFILE_DUMP " " + path.string() + " " + dir.string() + " 2>&1",
            &status);
        EXPECT_EQ(status, 0) << listing;
        EXPECT_NE(listing.find("Generation 300000"), std::string::npos) << listing;
    }
    EXPECT_EQ(kills, 80);
    EXPECT_GT(committed, 0u);

    // One more save in this process clears what the killed ones left.
    {
        qv::com_ptr<IStorage> doc;
        ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kRW, nullptr, 0, doc.put()), S_OK);
        put_stream(doc.get(), u"After", bytes_of("x"));
        ASSERT_EQ(doc->Commit(STGC_DEFAULT), S_OK);
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(file == "doc.cfb" || file == "Generation") << "left behind: " << file;
    }
    fs::remove_all(dir);
}
