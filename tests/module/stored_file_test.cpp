// A document stored by one process and recalled by another, read by tools
// nobody here wrote, and shown by quorvel-stg.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "quorvel/platform.h"
#include "run_command.h"

namespace fs = std::filesystem;
using qvtest::run;

namespace {

// Each test gets a directory named after the process id under the temp directory, holding
// values.cfb and the olefile dump; TearDown removes it all.
class StoredFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-stored-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        file_ = (dir_ / "values.cfb").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string file_;
};

}  // namespace

TEST_F(StoredFile, StoredByOneProcessRecalledByAnother) {
    int status = -1;
    // The tool runs as a separate process for store and again for recall, so the recalled line can
    // only come from the file on disk.
    run(std::string(QV_STORED_TOOL) + " store " + file_, &status);
    ASSERT_EQ(status, 0);
    const std::string recalled = run(std::string(QV_STORED_TOOL) + " recall " + file_, &status);
    ASSERT_EQ(status, 0);
    // The recall process starts from fresh objects, so every number in this line came from the
    // stored stream.
    EXPECT_EQ(recalled, "0.10000000000000001 1 stored text 1.0000000000000001e+300 -0.5 1 3 -9\n");

    // olefile reads the stream's bytes equal to what quorvel-stg cat prints.
    const std::string ours = run(std::string(QV_STG) + " cat " + file_ + " Values", &status);
    ASSERT_EQ(status, 0);
    // The Python script writes each stream of the file into dir_ under its own name; cat then
    // reads dir_/Values back for comparison.
    run("/usr/bin/python3 " QV_OLEFILE_DUMP " " + file_ + " " + dir_.string(), &status);
    ASSERT_EQ(status, 0);
    const std::string theirs = run("cat " + (dir_ / "Values").string());
    EXPECT_EQ(ours, theirs);
    // The sum is 6 + 20 + 23 + 36 + 20 = 105, the size ls reports below. The 11 is the length of
    // "stored text", and the 2 * terms match the two elements written into the vector and the
    // enum.
    EXPECT_EQ(ours.size(), 6u + (8 + 12) + (8 + 4 + 11) + (8 + 4 + 2 * 12) + (8 + 4 + 2 * 4));
}

TEST_F(StoredFile, TheInspectorShowsRecordsAndWhereADamagedStreamStops) {
    int status = -1;
    run(std::string(QV_STORED_TOOL) + " store " + file_, &status);
    ASSERT_EQ(status, 0);
    const std::string listing = run(std::string(QV_STG) + " ls " + file_, &status);
    EXPECT_EQ(status, 0);
    // One stream named Values, 105 bytes, matching the size checked in the test above.
    EXPECT_EQ(listing, "Values  105 bytes\n");
    const std::string shown = run(std::string(QV_STG) + " show " + file_ + " Values", &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("format version 2, 4 variables"), std::string::npos) << shown;
    EXPECT_NE(shown.find("record 1: eStringVariable (4)"), std::string::npos);
    EXPECT_NE(shown.find("text = \"stored text\""), std::string::npos);
    const std::string json =
        run(std::string(QV_STG) + " show " + file_ + " Values --json", &status);
    EXPECT_NE(json.find("\"complete\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"kind_name\": \"eEnumVariable\""), std::string::npos);

    // A stream cut inside its third record.
    {
        // The scope closes the exclusively opened storage before quorvel-stg opens the same file.
        qv::com_ptr<IStorage> doc;
        const std::u16string name(file_.begin(), file_.end());
        ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                 nullptr, 0, doc.put()),
                  S_OK);
        qv::com_ptr<IStream> stream;
        ASSERT_EQ(doc->OpenStream(u"Values", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                  stream.put()),
                  S_OK);
        ULARGE_INTEGER size;
        // Records end at bytes 26, 49 and 85 after the 6-byte header, so a 60-byte stream stops
        // inside the record numbered 2, the third one.
        size.QuadPart = 60;
        ASSERT_EQ(stream->SetSize(size), S_OK);
    }
    const std::string cut = run(std::string(QV_STG) + " show " + file_ + " Values", &status);
    // quorvel-stg exits with 3 when a stream stops early and with 1 when the stream is missing. In
    // the missing case, 2>&1 brings the STG_E_FILENOTFOUND message into the captured text.
    EXPECT_EQ(status, 3);
    EXPECT_NE(cut.find("stopped: the stream ends inside record 2 (at byte 60)"), std::string::npos)
        << cut;

    EXPECT_EQ(run(std::string(QV_STG) + " show " + file_ + " Missing 2>&1", &status)
                      .find("STG_E_FILENOTFOUND") != std::string::npos,
              true);
    EXPECT_EQ(status, 1);
}

TEST_F(StoredFile, AFileCutShortGivesOnlyTheBytesItHolds) {
    int status = -1;
    run(std::string(QV_STORED_TOOL) + " store " + file_, &status);
    ASSERT_EQ(status, 0);
    // The stored file is exactly 2560 bytes; cutting it to 2100 removes part of the sector that
    // holds the stream.
    ASSERT_EQ(fs::file_size(file_), 2560u);
    // The stream lives in the last sector; 52 of its 105 bytes stay.
    fs::resize_file(file_, 2100);

    const std::string bytes = run(std::string(QV_STG) + " cat " + file_ + " Values", &status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(bytes.size(), 52u);
    const std::string said =
        run(std::string(QV_STG) + " cat " + file_ + " Values 2>&1 >/dev/null", &status);
    EXPECT_NE(said.find("stops at byte 52 of 105"), std::string::npos) << said;

    const std::string recalled = run(std::string(QV_STORED_TOOL) + " recall " + file_, &status);
    EXPECT_EQ(status, 0) << "a stream that ends early is no failure";
    // 52 bytes cover the header (6), the numeric record (to 26) and the string record (to 49), but
    // not the vector record, which needs 85. So the vector and the enum print their preset values.
    EXPECT_EQ(recalled, "0.10000000000000001 1 stored text -32767 -32767 2 0 0\n")
        << "the records the bytes hold are recalled, the rest keep their presets";
}
