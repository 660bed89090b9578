// The tools as a user at a shell meets them: help, version and wrong calls
// alike in all four, and what each says of files it cannot use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_command.h"

namespace fs = std::filesystem;
using qvtest::run;

namespace {

// The paths of the four tools, given by the build; each test runs them as shell commands.
const char* const kTools[] = {QV_DEMO, QV_IDL, QV_REGSVR, QV_STG};

// The bare program name, which the tools print at the start of their usage and version lines.
std::string tool_name(const std::string& path) {
    return fs::path(path).filename().string();
}

class InAFolder : public ::testing::Test {
  protected:
    // One folder per process and test name keeps tests and parallel runs apart. registry_ is a
    // registry file inside that folder, which in_folder hands to each command.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("qv-tools-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        registry_ = (folder_ / "registry.db").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs `command` in the folder with its own registry, standard error joined to the output.
    std::string in_folder(const std::string& command, int* status) const {
        // An environment assignment placed before a command applies to that command only. 2>&1
        // sends error messages into the captured text as well.
        return run("cd '" + folder_.string() + "' && QUORVEL_REGISTRY='" + registry_ + "' " +
                       command + " 2>&1",
                   status);
    }

    fs::path folder_;
    std::string registry_;
};

}  // namespace

TEST(Tools, AnswerHelpVersionAndWrongCallsAlike) {
    // Copied into a std::string so the concatenations below can use +.
    for (const std::string tool : kTools) {
        SCOPED_TRACE(tool);
        int status = -1;
        const std::string help = run(tool + " --help 2>/dev/null", &status);
        EXPECT_EQ(status, 0);
        // rfind starting at position 0 can only match at the very start, so 0 means the help text
        // begins with "usage: <name>".
        EXPECT_EQ(help.rfind("usage: " + tool_name(tool), 0), 0u) << help;

        // QV_VERSION is a string literal joined at compile time with " " and "\n"; the whole
        // output must be exactly this one line.
        EXPECT_EQ(run(tool + " --version 2>/dev/null", &status),
                  tool_name(tool) + " " QV_VERSION "\n");
        EXPECT_EQ(status, 0);

        // A wrong call writes nothing on standard output and exits with status 2.
        EXPECT_EQ(run(tool + " --no-such-option 2>/dev/null", &status), "");
        EXPECT_EQ(status, 2);
        // Redirections apply left to right. Standard error goes to the pipe first, then standard
        // output goes to /dev/null, so only what the tool said on standard error is captured.
        const std::string said = run(tool + " --no-such-option 2>&1 >/dev/null", &status);
        EXPECT_NE(said.find("unknown option --no-such-option"), std::string::npos) << said;
        EXPECT_NE(said.find("usage: "), std::string::npos) << said;
    }
}

TEST_F(InAFolder, TheDemoTakesHelpAsHelpAndKeepsFilesItDidNotWrite) {
    int status = -1;
    in_folder(std::string(QV_DEMO) + " --help", &status);
    EXPECT_EQ(status, 0);
    // --help was read as an option rather than as the document name, so no file by that name was
    // written.
    EXPECT_FALSE(fs::exists(folder_ / "--help"));

    { std::ofstream(folder_ / "notes.txt") << "my notes\n"; }
    const std::string said = in_folder(std::string(QV_DEMO) + " notes.txt", &status);
    // notes.txt is not a document the demo wrote, so the demo refuses with status 1 and mentions
    // --force, and the file keeps its text.
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("--force"), std::string::npos) << said;
    std::string kept;
    std::getline(std::ifstream(folder_ / "notes.txt"), kept);
    EXPECT_EQ(kept, "my notes");

    // Its own document it writes again, and anything with --force.
    in_folder(std::string(QV_DEMO) + " own.cfb", &status);
    // A second run on own.cfb replaces the demo's own document without --force.
    EXPECT_EQ(status, 0);
    in_folder(std::string(QV_DEMO) + " own.cfb", &status);
    EXPECT_EQ(status, 0);
    in_folder(std::string(QV_DEMO) + " notes.txt --force", &status);
    // --force given after the file name shows that options may follow positional arguments.
    EXPECT_EQ(status, 0);
    // After --force, notes.txt holds the demo's document, which the inspector lists as its single
    // stream "Values".
    EXPECT_EQ(run(std::string(QV_STG) + " ls " + (folder_ / "notes.txt").string()),
              "Values  100 bytes\n");
}

TEST_F(InAFolder, TheInspectorTakesOptionsAnywhereAndSaysWhatAFileIs) {
    int status = -1;
    in_folder(std::string(QV_DEMO) + " doc.cfb", &status);
    ASSERT_EQ(status, 0);
    const std::string json =
        in_folder(std::string(QV_STG) + " show --json doc.cfb Values", &status);
    EXPECT_EQ(status, 0);
    // The option is accepted both before and after the file, and both orders must give the same
    // JSON.
    EXPECT_EQ(json, in_folder(std::string(QV_STG) + " show doc.cfb Values --json", &status));
    // These fragments match what the demo stored: FEED.FLOW at 125.5 marked eCalculated, T.PROFILE
    // [20, 85] and FEED.LABEL "Crude feed".
    for (const char* expected :
         {"\"status\": 1, \"status_name\": \"eCalculated\", \"value\": 125.5",
          "\"count\": 2, \"elements\": [{\"index\": 0, \"value\": 20, \"status\": 2, "
          "\"status_name\": \"eDefault\"}, {\"index\": 1, \"value\": 85,",
          "\"text\": \"Crude feed\"", "\"complete\": true"})
        EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;

    fs::create_directory(folder_ / "sub");
    { std::ofstream(folder_ / "plain.txt") << "plain text, long enough to be looked at\n"; }
    // Each unusable path gets its own message, and each exits with status 1.
    const struct {
        const char* file;
        const char* said;
    } cases[] = {{"sub", "sub is a folder, not a compound file"},
                 {"plain.txt", "plain.txt is not a compound file"},
                 {"missing.cfb", "missing.cfb: no such file"}};
    for (const auto& c : cases) {
        EXPECT_NE(in_folder(std::string(QV_STG) + " ls " + c.file, &status).find(c.said),
                  std::string::npos)
            << c.file;
        EXPECT_EQ(status, 1);
    }
    in_folder(std::string(QV_STG) + " ls --json doc.cfb", &status);
    // --json given to ls is expected to fail with the usage status 2.
    EXPECT_EQ(status, 2) << "--json belongs to show";
}

TEST_F(InAFolder, RegistrationTakesTheFileNamedAndListsTheRegistry) {
    // A bare name is the file in the current folder, not a copy elsewhere.
    fs::copy_file(QV_MODULE_PATH, folder_ / "quorvel.so");
    // The full path of the copy; both the registration message and the listing must name it rather
    // than the build's module.
    const std::string copy = (folder_ / "quorvel.so").string();
    int status = -1;
    const std::string said = in_folder(std::string(QV_REGSVR) + " quorvel.so", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("Registered " + copy), std::string::npos) << said;

    const std::string listing = in_folder(std::string(QV_REGSVR) + " --list", &status);
    EXPECT_EQ(status, 0);
    for (const std::string& expected :
         {std::string("{C42E2D39-2066-4C52-8375-5D376BBFCE5F}  Quorvel.BoundNumericVariable.1"),
          "module: " + copy, std::string("threading model: Apartment"),
          std::string("{0FF47679-5561-4767-9564-C33A726D0778}  version 1.0"), "file: " + copy})
        EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;

    // --registry names another registry for one call.
    const std::string other = (folder_ / "other.db").string();
    // The other registry holds nothing, so listing it shows no module line.
    EXPECT_EQ(
        in_folder(std::string(QV_REGSVR) + " --list --registry " + other, &status).find("module:"),
        std::string::npos);

    in_folder(std::string(QV_REGSVR) + " -u quorvel.so", &status);
    EXPECT_EQ(status, 0);
    // The second unregistration, with -u after the name, finds nothing registered and fails with
    // status 1.
    const std::string again = in_folder(std::string(QV_REGSVR) + " quorvel.so -u", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(again.find("was not registered"), std::string::npos) << again;

    { std::ofstream(folder_ / "fake.so") << "not a shared object at all, only text\n"; }
    const std::string fake = in_folder(std::string(QV_REGSVR) + " fake.so", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(fake.find("could not be loaded: "), std::string::npos) << fake;
    // The loader's reason is expected to follow "fake.so: ".
    EXPECT_NE(fake.find("fake.so: "), std::string::npos) << "the loader's reason follows: " << fake;
}
