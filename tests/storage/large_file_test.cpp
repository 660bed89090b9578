// A document far larger than the memory its reader may use: its streams stay
// in the file and are read from it on demand.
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

TEST(LargeFile, ReadsEveryStreamInAnAddressSpaceFarBelowItsSize) {
    // The sanitizers reserve more address space than any limit here allows.
    if (sanitized()) GTEST_SKIP() << "address-space limits do not apply under sanitizers";
    const fs::path file =
        fs::temp_directory_path() / ("qv-large-" + std::to_string(getpid()) + ".cfb");
    const std::string tool = QV_LARGE_FILE_TOOL;
    int status = -1;
    qvtest::run(tool + " make " + file.string() + " 384", &status);
    ASSERT_EQ(status, 0);
    ASSERT_GT(fs::file_size(file), 384u << 20);
    const std::string said = qvtest::run(tool + " read " + file.string() + " 128 2>&1", &status);
    fs::remove(file);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, std::to_string((384ull << 20) + 3000 + 70000) + " bytes read\n");
}
