/*
 * Tests the platform's BSTR functions and qv::unique_bstr. It checks the 4-byte length prefix held
 * before the text, the terminator, embedded NULs, null as the empty text, odd byte lengths,
 * reallocation from the string's own text, and sizes too large to allocate. The last test shows
 * that an owner made from a literal copies it, while adopt keeps the given pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "quorvel/platform.h"

namespace {
// Reads the 4 bytes just before the text pointer, where the length prefix sits; memcpy avoids an
// unaligned or type-punned read.
std::uint32_t prefix_of(BSTR b) {
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(b) - 4, 4);
    return bytes;
}
}  // namespace

TEST(Bstr, LengthPrefixTextAndTerminator) {
    auto b = qv::unique_bstr::adopt(SysAllocString(u"abc"));
    ASSERT_NE(b.get(), nullptr);
    // u"abc" is 3 UTF-16 units, so the prefix holds 6 bytes; the terminator is not counted.
    EXPECT_EQ(prefix_of(b.get()), 6u);
    EXPECT_EQ(b.get()[3], 0);
    EXPECT_EQ(SysStringLen(b.get()), 3u);
    EXPECT_EQ(SysStringByteLen(b.get()), 6u);

    // The length comes from the prefix, so text after the embedded NUL is kept.
    auto embedded = qv::unique_bstr::adopt(SysAllocStringLen(u"a\0b", 3));
    EXPECT_EQ(SysStringLen(embedded.get()), 3u) << "the count, not the first NUL, gives the length";
    EXPECT_EQ(embedded.view(), std::u16string_view(u"a\0b", 3));

    // A null source with a length allocates that many characters, all zero.
    auto zeroed = qv::unique_bstr::adopt(SysAllocStringLen(nullptr, 4));
    EXPECT_EQ(zeroed.view(), std::u16string_view(u"\0\0\0\0", 4));

    auto empty = qv::unique_bstr::adopt(SysAllocString(u""));
    ASSERT_NE(empty.get(), nullptr) << "an empty BSTR is not a null one";
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

TEST(Bstr, NullIsTheEmptyText) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(qv::unique_bstr().view(), u"");
}

// 3 bytes give a byte length of 3 and a character length of 1 (3 / 2 rounded down). The 5 bytes
// read are the input plus two zero bytes.
TEST(Bstr, ByteLengthsMayBeOdd) {
    auto b = qv::unique_bstr::adopt(SysAllocStringByteLen("abc", 3));
    EXPECT_EQ(SysStringByteLen(b.get()), 3u);
    EXPECT_EQ(SysStringLen(b.get()), 1u);
    const auto* bytes = reinterpret_cast<const char*>(b.get());
    EXPECT_EQ(std::string(bytes, 5), std::string("abc\0\0", 5));
}

TEST(Bstr, ReallocationMayReadFromTheOldText) {
    BSTR b = SysAllocString(u"hello world");
    // The source b + 6 points into b itself ("world"), so the new text must be read before the old
    // block is freed.
    ASSERT_TRUE(SysReAllocString(&b, b + 6));
    EXPECT_EQ(std::u16string(b), u"world");
    ASSERT_TRUE(SysReAllocStringLen(&b, b, 3));
    EXPECT_EQ(std::u16string(b), u"wor");
    // Reallocating from null succeeds and leaves b null, the empty text.
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(b, nullptr);
    // With no BSTR slot to write into, the call fails instead of allocating.
    EXPECT_FALSE(SysReAllocStringLen(nullptr, u"x", 1));
}

TEST(Bstr, ImpossibleSizesFailCleanly) {
    // Sizes that cannot be allocated return null instead of a shorter string.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFF0u), nullptr);
}

// A literal is copied, never adopted: adopting it would free memory that no
// allocator handed out.
static_assert(!std::is_constructible_v<qv::unique_bstr, BSTR>);
TEST(Bstr, AnOwnerMadeFromALiteralHoldsACopy) {
    qv::unique_bstr copied(u"text");
    ASSERT_NE(copied.get(), nullptr);
    EXPECT_EQ(copied.view(), u"text");
    const char16_t* literal = u"text";
    // The owner points at its own allocation, not at the literal's storage.
    EXPECT_NE(copied.get(), literal);

    BSTR allocated = SysAllocString(u"owned");
    auto owner = qv::unique_bstr::adopt(allocated);
    // adopt takes the given BSTR as it is, with no copy.
    EXPECT_EQ(owner.get(), allocated);
}
