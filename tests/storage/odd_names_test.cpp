// Elements that other programs named with characters a caller may not give
// a new element (! : \) open, read, copy and can be removed; only creating
// such names is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "olefile_copy.h"
#include "storage_helpers.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// Each odd name, the name our writer lays out in its place, and its stream's bytes.
struct Odd {
    // The placeholder has the same length as the name. Respelling its UTF-16 bytes in place
    // therefore leaves every directory entry's stored name length correct.
    std::u16string name, placeholder;
    unsigned seed;
};
// The seeds 1 to 3 give each stream different bytes, so a lookup that lands on the wrong element
// shows up.
const Odd kOdd[] = {{u"bang!name", u"bang_name", 1},
                    {u"back\\slash", u"back_slash", 2},
                    {u"colon:name", u"colon_name", 3}};

// A document whose streams carry the odd names: written with placeholders of
// the same length, whose directory entries are then respelt in place, as
// another writer would have spelt them.
void write_odd_document(const fs::path& path, const Odd* odd_names, std::size_t count) {
    {
        // The inner block releases the document, and with it the saved file, before the file's
        // bytes are read back and patched.
        qv::com_ptr<IStorage> doc;
        ASSERT_EQ(StgCreateDocfile(wide(path.string()).c_str(), kRW | STGM_CREATE, 0, doc.put()),
                  S_OK);
        for (std::size_t i = 0; i < count; ++i)
            put_stream(doc.get(), odd_names[i].placeholder.c_str(),
                       pattern(700, odd_names[i].seed));
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    for (std::size_t i = 0; i < count; ++i) {
        const Odd& odd = odd_names[i];
        // The UTF-16 units are taken as raw bytes, two per unit, in the host's byte order. These
        // match the names in the file, which the format stores little-endian, on a little-endian
        // host.
        const std::string from(reinterpret_cast<const char*>(odd.placeholder.data()),
                               odd.placeholder.size() * 2);
        const std::string to(reinterpret_cast<const char*>(odd.name.data()), odd.name.size() * 2);
        // Only the first match is respelt. A placeholder spelt the same as its name, as "Stream"
        // is below, is replaced by identical bytes.
        const auto at = bytes.find(from);
        ASSERT_NE(at, std::string::npos);
        // The old and new spellings have the same length, so the file's size and every offset in
        // it stay as they were.
        bytes.replace(at, to.size(), to);
    }
    // The whole buffer is written back from the start, and because the size is unchanged the file
    // needs no truncation.
    file.seekp(0);
    file.write(bytes.data(), static_cast<long>(bytes.size()));
}

}  // namespace

TEST(OddNames, ElementsOthersNamedOpenCopyAndGoButCannotBeMade) {
    const fs::path dir = fs::temp_directory_path() / ("qv-odd-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path source = dir / "odd.cfb", copied = dir / "copy.cfb";
    write_odd_document(source, kOdd, std::size(kOdd));

    qv::com_ptr<IStorage> doc;
    ASSERT_EQ(StgOpenStorage(wide(source.string()).c_str(), nullptr, kRW, nullptr, 0, doc.put()),
              S_OK);
    for (const Odd& odd : kOdd)
        EXPECT_EQ(get_stream(doc.get(), odd.name.c_str()), pattern(700, odd.seed));

    // The copy keeps each odd name; olefile lists them in sorted order with their 700 bytes.
    EXPECT_EQ(copy_and_list_with_olefile(doc.get(), copied, dir),
              "back\\slash 700\nbang!name 700\ncolon:name 700\n");

    qv::com_ptr<IStream> made;
    // Making a new odd name, or renaming to one, is refused, while destroying an existing one
    // succeeds and leaves two elements.
    EXPECT_EQ(doc->CreateStream(u"new!name", kRW, 0, 0, made.put()), STG_E_INVALIDNAME);
    EXPECT_EQ(doc->RenameElement(u"bang!name", u"still:odd"), STG_E_INVALIDNAME);
    EXPECT_EQ(doc->DestroyElement(u"bang!name"), S_OK);
    EXPECT_EQ(names_in(doc.get()).size(), 2u);
    // The document is released before its directory is removed.
    doc.reset();
    fs::remove_all(dir);
}

TEST(OddNames, TwoNamesThatDifferOnlyInCaseAreBothRead) {
    const fs::path dir = fs::temp_directory_path() / ("qv-twins-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path source = dir / "twins.cfb", copied = dir / "copy.cfb";
    // Two names that differ only in case cannot both be created, so "stream" is laid out as
    // "xtream" and respelt afterwards.
    const Odd twins[] = {{u"Stream", u"Stream", 4}, {u"stream", u"xtream", 5}};
    write_odd_document(source, twins, std::size(twins));

    qv::com_ptr<IStorage> doc;
    ASSERT_EQ(StgOpenStorage(wide(source.string()).c_str(), nullptr, kRW, nullptr, 0, doc.put()),
              S_OK);
    EXPECT_EQ(names_in(doc.get()).size(), 2u);
    EXPECT_EQ(get_stream(doc.get(), u"Stream"), pattern(700, 4)) << "the exact spelling first";
    EXPECT_EQ(get_stream(doc.get(), u"stream"), pattern(700, 5));
    // "STREAM" matches neither twin exactly, so it resolves to one of them by case. Only its size
    // is checked, because either twin has 700 bytes.
    EXPECT_EQ(get_stream(doc.get(), u"STREAM").size(), 700u) << "else a name alike but for case";
    qv::com_ptr<IStream> third;
    EXPECT_EQ(doc->CreateStream(u"STREAM", kRW, 0, 0, third.put()), STG_E_FILEALREADYEXISTS)
        << "a third twin is not made";
    EXPECT_EQ(copy_and_list_with_olefile(doc.get(), copied, dir), "Stream 700\nstream 700\n")
        << "both twins in the copy";
    doc.reset();
    fs::remove_all(dir);
}
