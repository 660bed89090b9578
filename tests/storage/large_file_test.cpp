// A document far larger than the memory its writer and reader may use: its
// streams stay in files, written and read a piece at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_command.h"

namespace fs = std::filesystem;

namespace {

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace

TEST(LargeFile, IsWrittenReadAndCopiedInAnAddressSpaceFarBelowItsSize) {
    // The sanitizers reserve more address space than any limit here allows.
    if (sanitized()) GTEST_SKIP() << "address-space limits do not apply under sanitizers";
    const std::string stem =
        (fs::temp_directory_path() / ("qv-large-" + std::to_string(getpid()))).string();
    const std::string file = stem + ".cfb", copy = stem + "-copy.cfb";
    const std::string tool = std::string(QV_LARGE_FILE_TOOL) + " --limit 128 ";
    const std::string all_read = std::to_string((384ull << 20) + 3000 + 70000) + " bytes read\n";
    int status = -1;
    std::string said = qvtest::run(tool + "make " + file + " 384 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_GT(fs::file_size(file), 384u << 20);
    said = qvtest::run(tool + "read " + file + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, all_read);
    said = qvtest::run(tool + "copy " + file + " " + copy + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    fs::remove(file);
    said = qvtest::run(tool + "read " + copy + " 2>&1", &status);
    fs::remove(copy);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, all_read);
}
