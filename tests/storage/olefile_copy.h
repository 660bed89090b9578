// A storage copied whole into a new compound file, then read back by
// python3-olefile: what another program makes of our copy.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_command.h"
#include "storage_helpers.h"

namespace qvtest {

// Copies `doc` into a new file `copied` with IStorage::CopyTo and lists that
// file with olefile, which writes each stream's bytes into `dir`. The listing
// ("NAME SIZE" a line); empty, with the failure recorded, when either fails.
inline std::string copy_and_list_with_olefile(IStorage* doc, const std::filesystem::path& copied,
                                              const std::filesystem::path& dir) {
    {
        qv::com_ptr<IStorage> copy;
        EXPECT_EQ(StgCreateDocfile(wide(copied.string()).c_str(), kRW | STGM_CREATE, 0, copy.put()),
                  S_OK);
        if (!copy) return {};
        const HRESULT copied_whole = doc->CopyTo(0, nullptr, nullptr, copy.get());
        EXPECT_EQ(copied_whole, S_OK) << "the copy is whole";
        if (FAILED(copied_whole)) return {};
    }
    int status = -1;
    const std::string listing = run(
        "/usr/bin/python3 " QV_OLEFILE_DUMP " " + copied.string() + " " + dir.string() + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << listing;
    return status == 0 ? listing : std::string();
}

}  // namespace qvtest
