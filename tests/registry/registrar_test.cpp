/*
 * Tests QvRegistrarRunScript, which runs a registration script against HKEY_CLASSES_ROOT in a
 * temporary registry. The tests check %NAME% replacement and doubled quotes, that a second
 * registration matches the first, and that ForceRemove clears added keys. They also check that
 * unregistering keeps NoRemove keys and keys that still hold others, and that a script which
 * fails, by syntax, nesting depth or access, writes nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvel/platform.h"
#include "registry_dump.h"
#include "temp_registry.h"

namespace {

// A ProgID key with a CLSID subkey, plus a class key under a NoRemove CLSID. The class key is
// ForceRemove and holds the InprocServer32 path from %MODULE% and two named values: s for a
// string, d for a number.
constexpr char16_t kScript[] =
    uR"(
HKCR
{
    Sample.Thing.1 = s 'Thing Class'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
    NoRemove CLSID
    {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
        {
            ForceRemove Programmable
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
                val Number = d '42'
            }
        }
    }
}
)";

// Callers double the quotes of what they insert, as a module does with its path.
HRESULT run(const char16_t* script, BOOL reg,
            const char16_t* module = u"/opt/it''s here/thing.so") {
    // One replacement, MODULE, is passed, so any other %NAME% in a script is an error (see the
    // broken scripts below).
    const QV_REGISTRAR_REPLACEMENT replacement{u"MODULE", module};
    return QvRegistrarRunScript(script, reg, &replacement, 1);
}

// Opens with read access only to test presence, closing the key when it exists.
bool exists(const char16_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

constexpr char16_t kServer[] = u"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32";

}  // namespace

TEST(Registrar, RegistersTheTreeWithReplacementsAndQuotes) {
    qvtest::TempRegistry registry;
    ASSERT_EQ(run(kScript, TRUE), S_OK);
    EXPECT_EQ(qvtest::read_value(u"Sample.Thing.1"), u"Thing Class");
    EXPECT_EQ(qvtest::read_value(u"Sample.Thing.1\\CLSID"),
              u"{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(qvtest::read_value(kServer), u"/opt/it's here/thing.so")
        << "a doubled quote reads back as one";
    EXPECT_EQ(qvtest::read_value(kServer, u"ThreadingModel"), u"Apartment");
    EXPECT_TRUE(exists(u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Programmable"));
}

// Stray is added under the ForceRemove class key between two registrations; the second run clears
// the whole key before writing it again.
TEST(Registrar, RegisteringTwiceEqualsOnceAndForceRemoveClearsWhatWasAdded) {
    qvtest::TempRegistry registry;
    ASSERT_EQ(run(kScript, TRUE), S_OK);
    HKEY stray = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Stray",
                       0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &stray, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(stray);
    // After this run the tree matches a single registration: Stray is gone and the server path is
    // back.
    ASSERT_EQ(run(kScript, TRUE), S_OK);
    EXPECT_FALSE(exists(u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Stray"));
    EXPECT_EQ(qvtest::read_value(kServer), u"/opt/it's here/thing.so");
}

// Unregistering removes what the script names but keeps CLSID (NoRemove) and Sample.Thing.1, which
// still holds Extra.
TEST(Registrar, UnregisteringKeepsNoRemoveKeysAndKeysWithOthersBelow) {
    qvtest::TempRegistry registry;
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-0000-0000-0000-000000000000}", 0,
                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);
    // Unregistering a tree that was never written succeeds and leaves the unrelated class key
    // alone.
    EXPECT_EQ(run(kScript, FALSE), S_OK) << "nothing of it registered yet";
    EXPECT_TRUE(exists(u"CLSID\\{99999999-0000-0000-0000-000000000000}"));

    ASSERT_EQ(run(kScript, TRUE), S_OK);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, u"Sample.Thing.1\\Extra", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);
    // Sample.Thing.1\CLSID is named by the script and removed, while its parent stays for Extra.
    EXPECT_EQ(run(kScript, FALSE), S_OK);
    EXPECT_FALSE(exists(u"CLSID\\{11111111-2222-3333-4444-555555555555}"));
    EXPECT_TRUE(exists(u"CLSID")) << "NoRemove";
    EXPECT_TRUE(exists(u"Sample.Thing.1")) << "it still holds a key the script does not name";
    EXPECT_FALSE(exists(u"Sample.Thing.1\\CLSID"));
}

// Each broken script gives ERROR_INVALID_DATA: an unclosed quote, an unknown value kind, a root
// other than HKCR, an unknown replacement, an unbalanced brace. None leaves a key, not even First,
// which comes before the fault.
TEST(Registrar, AScriptThatFailsWritesNothing) {
    qvtest::TempRegistry registry;
    const char16_t* broken[] = {
        u"HKCR { Key = s 'unclosed }",    u"HKCR { Key = x 'bad kind' }",
        u"HKLM { Key = s 'other root' }", u"HKCR { First = s 'ok' Second = s '%UNKNOWN%' }",
        u"HKCR { First = s 'ok' { }",
    };
    for (const char16_t* script : broken) {
        EXPECT_EQ(run(script, TRUE), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        EXPECT_FALSE(exists(u"First"));
        EXPECT_FALSE(exists(u"Key"));
    }
    // Keys nested past the limit are refused whole, however deep, without
    // running the stack out; at the limit they are written.
    const auto nested = [](int levels) {
        std::u16string script = u"HKCR {";
        for (int i = 0; i < levels; ++i) script += i ? u" K {" : u" First {";
        for (int i = 0; i <= levels; ++i) script += u" }";
        return script;
    };
    // 513 keys and 300000 keys are both refused whole; the larger shows the depth check stops
    // before the stack runs out.
    for (int levels : {513, 300000}) {
        EXPECT_EQ(run(nested(levels).c_str(), TRUE), HRESULT_FROM_WIN32(ERROR_INVALID_DATA))
            << levels;
        EXPECT_FALSE(exists(u"First"));
    }
    // 511 keys is accepted, and unregistering it removes First again.
    ASSERT_EQ(run(nested(511).c_str(), TRUE), S_OK);
    EXPECT_TRUE(exists(u"First"));
    ASSERT_EQ(run(nested(511).c_str(), FALSE), S_OK);
    EXPECT_FALSE(exists(u"First"));

    ASSERT_EQ(run(u"HKCR { Before = s 'x' }", TRUE), S_OK);
    // The registry path is made owner-read-only so the write fails with E_ACCESSDENIED;
    // permissions are restored before the checks that follow.
    std::filesystem::permissions(registry.path(), std::filesystem::perms::owner_read);
    EXPECT_EQ(run(kScript, TRUE), E_ACCESSDENIED);
    std::filesystem::permissions(registry.path(), std::filesystem::perms::owner_all);
    // None of the failed script is left behind, while Before from the earlier run is kept.
    EXPECT_FALSE(exists(u"Sample.Thing.1")) << "no part of the script";
    EXPECT_TRUE(exists(u"Before"));
}
