// A module registered with quorvel-regsvr, found by ProgID, created through
// CoCreateInstance and called late bound through its registered type library.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "quorvel/platform.h"
#include "qvtest/shapes.h"
#include "registry_dump.h"
#include "temp_registry.h"

namespace {

// Runs the registration tool with the given arguments and stderr folded into stdout, so any
// message it prints lands in `output`. Returns the tool's exit status, or -1 when the pipe cannot
// be opened or the tool did not exit normally (for example, it was killed by a signal).
int run_tool(const std::string& arguments, std::string* output = nullptr) {
    FILE* pipe = popen((std::string(QV_REGSVR) + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    std::string text;
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    if (output) *output = text;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Concatenating the empty u"" literal with the macro's narrow literal makes the whole thing a
// char16_t literal. The module path can then be compared directly with registry values, which
// read_value returns as UTF-16.
const std::u16string kModule(u"" QV_SHAPES_MODULE);
constexpr char16_t kLibid[] = u"{5A0C1E20-3B44-4D5E-8F60-718293A4B5C6}";

}  // namespace

// A fresh TempRegistry holds nothing, so each lookup must fail with its own specific "not
// registered" code rather than a generic error.
TEST(Registration, BeforeRegistrationNothingIsFound) {
    qvtest::TempRegistry registry;
    qv::com_ptr<ITypeLib> lib;
    EXPECT_EQ(LoadRegTypeLib(LIBID_QvShapesLib, 1, 0, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(u"QvTest.Shapes", &clsid), CO_E_CLASSSTRING);
    // A string that is neither a GUID nor a known ProgID gets the same answer as an unknown
    // ProgID.
    EXPECT_EQ(CLSIDFromString(u"{not a guid}", &clsid), CO_E_CLASSSTRING);
    qv::com_ptr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_TestShapes, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object.put_void()),
              REGDB_E_CLASSNOTREG);
    LPOLESTR progid = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(CLSID_TestShapes, &progid), REGDB_E_CLASSNOTREG);
}

TEST(Registration, RegisteredModuleIsCreatedByProgIdAndCalledLateBound) {
    qvtest::TempRegistry registry;
    std::string said;
    ASSERT_EQ(run_tool(QV_SHAPES_MODULE, &said), 0) << said;
    // The tool names the registry file it wrote to. Matching it against the temporary registry's
    // path shows that registration landed there and not in another registry.
    EXPECT_NE(said.find("Registered " QV_SHAPES_MODULE " in " + registry.path().string()),
              std::string::npos)
        << said;

    EXPECT_EQ(qvtest::read_value(u"CLSID\\{5A0C1E25-3B44-4D5E-8F60-718293A4B5C6}\\InprocServer32"),
              kModule);
    EXPECT_EQ(qvtest::read_value(std::u16string(u"TypeLib\\") + kLibid + u"\\1.0"),
              u"Quorvel automation test library");
    // The per-locale win64 value points at the module itself, so the type library is loaded from
    // the same file that holds the class.
    EXPECT_EQ(qvtest::read_value(std::u16string(u"TypeLib\\") + kLibid + u"\\1.0\\409\\win64"),
              kModule);
    EXPECT_EQ(qvtest::read_value(u"Interface\\{5A0C1E22-3B44-4D5E-8F60-718293A4B5C6}"),
              u"ITestShapes");
    EXPECT_EQ(qvtest::read_value(u"Interface\\{5A0C1E22-3B44-4D5E-8F60-718293A4B5C6}\\TypeLib"),
              kLibid);

    CLSID clsid{};
    // The version-independent ProgID must resolve to the class by following CurVer to the
    // versioned ProgID.
    ASSERT_EQ(CLSIDFromProgID(u"QvTest.Shapes", &clsid), S_OK) << "through CurVer";
    EXPECT_EQ(clsid, CLSID_TestShapes);
    // CLSIDFromString also accepts a ProgID, here the versioned one. The reverse lookup below must
    // give back exactly that name, and the caller frees it with CoTaskMemFree.
    ASSERT_EQ(CLSIDFromString(u"QvTest.Shapes.1", &clsid), S_OK);
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(clsid, &progid), S_OK);
    EXPECT_EQ(std::u16string(progid), u"QvTest.Shapes.1");
    CoTaskMemFree(progid);

    // Only locale 409 is registered. 1033 is 0x409 itself, while 0 and 2057 (0x809) must still be
    // served by that same registration.
    for (LCID lcid : {0u, 1033u, 2057u}) {
        qv::com_ptr<ITypeLib> lib;
        EXPECT_EQ(LoadRegTypeLib(LIBID_QvShapesLib, 1, 0, lcid, lib.put()), S_OK) << lcid;
    }
    qv::com_ptr<ITypeLib> lib;
    // The registration is version 1.0, so asking for a higher major version or a higher minor
    // version finds nothing.
    EXPECT_EQ(LoadRegTypeLib(LIBID_QvShapesLib, 2, 0, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(LIBID_QvShapesLib, 1, 1, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);

    {
        // The scope releases the object before CoFreeUnusedLibraries runs, so the module is no
        // longer in use when it is unregistered.
        qv::com_ptr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.put_void()),
                  S_OK);
        // GetIDsOfNames takes non-const name pointers, hence the cast on the literal.
        LPOLESTR names[] = {const_cast<LPOLESTR>(u"name")};
        DISPID name_id = 0;
        ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &name_id), S_OK);
        qv::unique_bstr text(u"late");
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        // `value` only borrows the BSTR that `text` owns. That is why `value` is never passed to
        // VariantClear; doing so would free the string twice.
        value.bstrVal = text.get();
        DISPID put = DISPID_PROPERTYPUT;
        // A property put must pass its single argument as the named argument DISPID_PROPERTYPUT.
        // The braces fill rgvarg, rgdispidNamedArgs, cArgs and cNamedArgs, in that order.
        DISPPARAMS put_params{&value, &put, 1, 1};
        ASSERT_EQ(object->Invoke(name_id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put_params, nullptr,
                                 nullptr, nullptr),
                  S_OK);
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        ASSERT_EQ(object->Invoke(name_id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                                 nullptr, nullptr),
                  S_OK);
        ASSERT_EQ(result.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(result.bstrVal), u"late");
        // The BSTR returned by the getter belongs to the caller, so VariantClear frees it.
        VariantClear(&result);

        // The same object must also answer the early-bound interface, showing that late and early
        // binding reach one implementation.
        auto early = object.try_as<ITestShapes>();
        ASSERT_TRUE(early);
        LONG count = 0;
        EXPECT_EQ(early->Count(&count), S_OK);
        EXPECT_EQ(count, 3);
    }
    CoFreeUnusedLibraries();

    ASSERT_EQ(run_tool("-u " QV_SHAPES_MODULE, &said), 0) << said;
    // After "-u", read_value gives an empty result for each key that registration had written.
    EXPECT_FALSE(qvtest::read_value(u"QvTest.Shapes"));
    EXPECT_FALSE(qvtest::read_value(u"CLSID\\{5A0C1E25-3B44-4D5E-8F60-718293A4B5C6}"));
    EXPECT_FALSE(qvtest::read_value(u"Interface\\{5A0C1E22-3B44-4D5E-8F60-718293A4B5C6}\\TypeLib"));
    EXPECT_EQ(LoadRegTypeLib(LIBID_QvShapesLib, 1, 0, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST(Registration, TheToolSaysWhatWentWrong) {
    qvtest::TempRegistry registry;
    std::string said;
    EXPECT_EQ(run_tool("/nonexistent/none.so", &said), 1);
    EXPECT_NE(said.find("could not be loaded"), std::string::npos) << said;
    EXPECT_EQ(run_tool("", &said), 2);

    ASSERT_EQ(run_tool(QV_SHAPES_MODULE), 0);
    // Registration has already succeeded. Making the registry file read-only for its owner turns
    // the unregistration write into an access-denied failure, which the tool must report with exit
    // code 1.
    std::filesystem::permissions(registry.path(), std::filesystem::perms::owner_read);
    EXPECT_EQ(run_tool("-u " QV_SHAPES_MODULE, &said), 1);
    EXPECT_NE(said.find("E_ACCESSDENIED"), std::string::npos) << said;
}

TEST(Registration, ConcurrentWritersLeaveASoundRegistryInItsLastState) {
    std::u16string expected;
    {
        // The reference state is one clean registration in its own registry. The scope ends `once`
        // before `registry` is created, so the two never coexist.
        qvtest::TempRegistry once;
        ASSERT_EQ(run_tool(QV_SHAPES_MODULE), 0);
        expected = qvtest::dump_registry();
    }
    qvtest::TempRegistry registry;
    // Three processes, each registering and unregistering for three seconds
    // and ending registered; the only failure allowed them is the contract's
    // answer to unregistering a type library another one removed first.
    const std::string command = std::string(QV_REGISTRY_STRESS) + " " QV_SHAPES_MODULE " 3";
    FILE* writers[3];
    for (FILE*& writer : writers) {
        // All three writers are started before any is closed so that they run at the same time.
        // pclose gives 0 only when a writer exited with code 0.
        writer = popen(command.c_str(), "r");
        ASSERT_TRUE(writer);
    }
    for (FILE* writer : writers) EXPECT_EQ(pclose(writer), 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(registry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    std::string verdict;
    // integrity_check returns rows of text, and the callback appends the first column of each. A
    // sound database yields the single row "ok".
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0];
            return 0;
        },
        &verdict, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(verdict, "ok");
    // However the writers interleaved, each ended registered, so the final contents must equal one
    // clean registration.
    EXPECT_EQ(qvtest::dump_registry(), expected);
}
