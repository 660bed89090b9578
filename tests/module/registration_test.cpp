// quorvel.so registered into a temporary registry with quorvel-regsvr: the
// keys its scripts write, creation by ProgID, and late binding through the
// registered type library.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "module_host.h"
#include "registry_dump.h"
#include "temp_registry.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// Registers the built module into a temporary registry with the regsvr tool and checks the result:
// the keys written for each class, idempotent registration and unregistration, creation by ProgID,
// and IDispatch calls served by the registered type library. regsvr runs the tool through
// std::system with its output discarded, and returns its exit code, or -1 when it did not exit
// normally. Each Registered test gets its own TempRegistry and registers before any late-bound
// call, since type information needs the registration. The last tests give a module path longer
// than the loader accepts, and keep a type information across an unload and reload of the module.
int regsvr(const std::string& arguments) {
    const int status =
        std::system((std::string(QV_REGSVR) + " " + arguments + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 39 units: a braced GUID string of 38 characters plus its terminator.
std::u16string text(const GUID& g) {
    OLECHAR s[39];
    StringFromGUID2(g, s, 39);
    return s;
}

// Looks up a single name with LCID 0. On failure the EXPECT records it and the returned id is 0.
DISPID id_of(IDispatch* object, const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
}

class Registered : public ModuleHost {
  protected:
    TempRegistry registry_;
};

// Placing u"" before the macro's narrow literal makes the concatenation a UTF-16 string, matching
// what the registry returns.
const std::u16string kModule(u"" QV_MODULE_PATH);

}  // namespace

TEST_F(Registered, TheKeysOfEveryClass) {
    ASSERT_EQ(regsvr(QV_MODULE_PATH), 0);
    const struct {
        const char16_t* name;
        const CLSID* clsid;
    } classes[] = {{u"BoundDataVariables", &CLSID_BoundDataVariables},
                   {u"BoundNumericVariable", &CLSID_BoundNumericVariable},
                   {u"BoundEnumVariable", &CLSID_BoundEnumVariable},
                   {u"BoundNumericVectorVariable", &CLSID_BoundNumericVectorVariable},
                   {u"BoundStringVariable", &CLSID_BoundStringVariable}};
    for (const auto& c : classes) {
        const std::u16string description = std::u16string(c.name) + u" Class";
        const std::u16string progid = u"Quorvel." + std::u16string(c.name) + u".1";
        const std::u16string independent = u"Quorvel." + std::u16string(c.name);
        const std::u16string key = u"CLSID\\" + text(*c.clsid);
        EXPECT_EQ(qvtest::read_value(progid), description);
        EXPECT_EQ(qvtest::read_value(progid + u"\\CLSID"), text(*c.clsid));
        EXPECT_EQ(qvtest::read_value(independent), description);
        EXPECT_EQ(qvtest::read_value(independent + u"\\CLSID"), text(*c.clsid));
        EXPECT_EQ(qvtest::read_value(independent + u"\\CurVer"), progid);
        EXPECT_EQ(qvtest::read_value(key), description);
        EXPECT_EQ(qvtest::read_value(key + u"\\ProgID"), progid);
        EXPECT_EQ(qvtest::read_value(key + u"\\VersionIndependentProgID"), independent);
        // Programmable must exist as a key but hold no default value: read_value finds nothing,
        // while opening the key succeeds.
        EXPECT_TRUE(qvtest::read_value(key + u"\\Programmable") == std::nullopt);
        HKEY programmable = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, (key + u"\\Programmable").c_str(), 0, KEY_READ,
                               &programmable),
                  ERROR_SUCCESS);
        RegCloseKey(programmable);
        EXPECT_EQ(qvtest::read_value(key + u"\\InprocServer32"), kModule);
        EXPECT_EQ(qvtest::read_value(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
        EXPECT_EQ(qvtest::read_value(key + u"\\TypeLib"), text(LIBID_QUORVELLib));
    }
    EXPECT_EQ(qvtest::read_value(u"TypeLib\\" + text(LIBID_QUORVELLib) + u"\\1.0"),
              u"Talmex Quorvel 1.0 Type Library");
    EXPECT_EQ(qvtest::read_value(u"TypeLib\\" + text(LIBID_QUORVELLib) + u"\\1.0\\409\\win64"),
              kModule);
    EXPECT_EQ(qvtest::read_value(u"Interface\\" + text(IID_IBoundDataVariable) + u"\\TypeLib"),
              text(LIBID_QUORVELLib));

    // Snapshot of the whole registry after one registration, compared with the one after a second
    // registration.
    const std::u16string once = dump_registry();
    ASSERT_EQ(regsvr(QV_MODULE_PATH), 0);
    EXPECT_EQ(dump_registry(), once) << "registering twice equals once";

    // After -u the class, ProgID and type library keys are gone, but the shared CLSID root stays.
    ASSERT_EQ(regsvr("-u " QV_MODULE_PATH), 0);
    EXPECT_FALSE(qvtest::read_value(u"Quorvel.BoundNumericVariable"));
    EXPECT_FALSE(qvtest::read_value(u"Quorvel.BoundNumericVariable.1"));
    EXPECT_FALSE(qvtest::read_value(u"CLSID\\" + text(CLSID_BoundNumericVariable)));
    EXPECT_FALSE(qvtest::read_value(u"TypeLib\\" + text(LIBID_QUORVELLib) + u"\\1.0"));
    HKEY clsid = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS)
        << "NoRemove";
    RegCloseKey(clsid);
}

TEST_F(Registered, CreatedByProgIdAndCalledLateBound) {
    ASSERT_EQ(regsvr(QV_MODULE_PATH), 0);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Quorvel.BoundNumericVariable", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_BoundNumericVariable);
    {
        qv::com_ptr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.put_void()),
                  S_OK);
        EXPECT_EQ(id_of(object.get(), u"Value"), 0x60020000);
        // The lower-case spelling gets the same id, so name lookup ignores case.
        EXPECT_EQ(id_of(object.get(), u"taggedname"), 0x60010000);

        VARIANT value;
        VariantInit(&value);
        value.vt = VT_R8;
        value.dblVal = 4.25;
        DISPID put = DISPID_PROPERTYPUT;
        // A property put passes its value with DISPID_PROPERTYPUT as the one named argument.
        DISPPARAMS put_params{&value, &put, 1, 1};
        ASSERT_EQ(object->Invoke(0x60020000, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put_params,
                                 nullptr, nullptr, nullptr),
                  S_OK);
        qv::unique_bstr name(u"PI-7");
        VARIANT text_value;
        VariantInit(&text_value);
        text_value.vt = VT_BSTR;
        text_value.bstrVal = name.get();
        DISPPARAMS name_params{&text_value, &put, 1, 1};
        ASSERT_EQ(object->Invoke(0x60010000, IID_NULL, 0, DISPATCH_PROPERTYPUT, &name_params,
                                 nullptr, nullptr, nullptr),
                  S_OK);

        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        ASSERT_EQ(object->Invoke(0x60020000, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                                 nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(result.vt, VT_R8);
        EXPECT_EQ(result.dblVal, 4.25);
        // result still holds a VT_R8 from the previous get, which needs no clearing before reuse.
        // The BSTR from this call is freed below.
        ASSERT_EQ(object->Invoke(0x60010000, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                                 nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(text_of(result.bstrVal), u"PI-7");
        VariantClear(&result);

        UINT count = 0;
        EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        qv::com_ptr<ITypeInfo> info;
        // With one type information, index 1 is out of range.
        EXPECT_EQ(object->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
        ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
        TYPEATTR* attr = nullptr;
        info->GetTypeAttr(&attr);
        EXPECT_EQ(attr->guid, IID_IBoundNumericVariable);
        info->ReleaseTypeAttr(attr);
        EXPECT_EQ(object->GetTypeInfoCount(nullptr), E_POINTER);
    }
    // Called after the inner scope has released the object, so the module can be unloaded here.
    CoFreeUnusedLibraries();
}

TEST_F(Registered, BeforeRegistrationOnlyEarlyBindingWorks) {
    auto v = numeric();
    auto object = v.try_as<IDispatch>();
    ASSERT_TRUE(object);
    EXPECT_EQ(v->put_Value(1.0), S_OK);
    qv::com_ptr<ITypeInfo> info;
    // Before registration, every type-library path fails with TYPE_E_LIBNOTREGISTERED, while the
    // direct vtable call above works.
    EXPECT_EQ(object->GetTypeInfo(0, 0, info.put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_FALSE(info);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Value")};
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(object->Invoke(0x60020000, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr,
                             nullptr),
              TYPE_E_LIBNOTREGISTERED);

    // Once registered, the next call loads the type information.
    ASSERT_EQ(regsvr(QV_MODULE_PATH), 0);
    // The same object succeeds after registration, so the earlier failure was not kept.
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 0x60020000);
}

namespace {

// DISPPARAMS takes arguments right to left, so the list is reversed: {a, b} is passed as {b, a}.
// put adds the DISPID_PROPERTYPUT name that a property put needs.
HRESULT call(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args,
             VARIANT* result = nullptr, bool put = false) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<UINT>(reversed.size()),
                      put ? 1u : 0u};
    return object->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

VARIANT long_value(LONG v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = v;
    return a;
}

}  // namespace

TEST_F(Registered, EveryVariableKindByProgIdLateBound) {
    ASSERT_EQ(regsvr(QV_MODULE_PATH), 0);
    // A mix of version-independent and versioned ProgIDs, each resolved to its class.
    for (const char16_t* progid :
         {u"Quorvel.BoundNumericVariable", u"Quorvel.BoundStringVariable.1",
          u"Quorvel.BoundNumericVectorVariable", u"Quorvel.BoundEnumVariable"}) {
        SCOPED_TRACE(std::string(progid, progid + std::char_traits<char16_t>::length(progid)));
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
        qv::com_ptr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.put_void()),
                  S_OK);
        EXPECT_EQ(id_of(object.get(), u"TaggedName"), 0x60010000);
        qv::unique_bstr tag(u"T-9");
        VARIANT name;
        VariantInit(&name);
        name.vt = VT_BSTR;
        name.bstrVal = tag.get();
        ASSERT_EQ(call(object.get(), 0x60010000, DISPATCH_PROPERTYPUT, {name}, nullptr, true),
                  S_OK);
        VARIANT got;
        VariantInit(&got);
        ASSERT_EQ(call(object.get(), 0x60010000, DISPATCH_PROPERTYGET, {}, &got), S_OK);
        EXPECT_EQ(text_of(got.bstrVal), u"T-9");
        VariantClear(&got);
    }

    // The enumeration's Value without an argument addresses offset 0.
    qv::com_ptr<IDispatch> e;
    ASSERT_EQ(CoCreateInstance(CLSID_BoundEnumVariable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDispatch, e.put_void()),
              S_OK);
    // The enumeration's argument-less Value has its own id. 0x60020000 takes an offset, as the
    // index call below shows.
    EXPECT_EQ(id_of(e.get(), u"Value"), 0x60020001);
    // Creation is turned on so that the put below can make offset 0.
    ASSERT_EQ(call(e.get(), id_of(e.get(), u"CreateOnRequest"), DISPATCH_METHOD, {long_value(1)}),
              S_OK);
    ASSERT_EQ(call(e.get(), 0x60020001, DISPATCH_PROPERTYPUT, {long_value(5)}, nullptr, true),
              S_OK);
    LONG at_zero = 0;
    ASSERT_EQ(e.try_as<IBoundEnumVariable>()->get_Value(0, &at_zero), S_OK);
    EXPECT_EQ(at_zero, 5);
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(call(e.get(), 0x60020001, DISPATCH_PROPERTYGET, {}, &got), S_OK);
    EXPECT_EQ(got.lVal, 5);

    // A failing member's error record reaches the late-bound caller.
    EXCEPINFO excep{};
    DISPPARAMS index{nullptr, nullptr, 0, 0};
    VARIANT position = long_value(9);
    index.rgvarg = &position;
    index.cArgs = 1;
    EXPECT_EQ(
        e->Invoke(0x60020000, IID_NULL, 0, DISPATCH_PROPERTYGET, &index, &got, &excep, nullptr),
        DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_FAIL);
    EXPECT_EQ(text_of(excep.bstrDescription), u"Index Out Of Range");
    SysFreeString(excep.bstrDescription), SysFreeString(excep.bstrSource),
        SysFreeString(excep.bstrHelpFile);

    qv::com_ptr<IDispatch> vector;
    ASSERT_EQ(CoCreateInstance(CLSID_BoundNumericVectorVariable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDispatch, vector.put_void()),
              S_OK);
    EXPECT_EQ(id_of(vector.get(), u"VectorVariableStatus"), 1);
    e.reset(), vector.reset();
    CoFreeUnusedLibraries();
}

TEST_F(Registered, ALateBoundForEachReadsEveryElementThroughItsOwnDispatch) {
    ASSERT_EQ(regsvr(QV_MODULE_PATH), 0);
    {
        qv::com_ptr<IDispatch> list;
        ASSERT_EQ(CoCreateInstance(CLSID_BoundDataVariables, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDispatch, list.put_void()),
                  S_OK);
        auto early = list.try_as<IBoundDataVariables>();
        // The IDispatch pointer and the dual interface pointer must be the same object address.
        EXPECT_EQ(early.get(),
                  static_cast<IBoundDataVariables*>(static_cast<IDispatch*>(list.get())))
            << "the collection's IDispatch is its dual interface";
        for (double x : {1.0, 2.0, 3.0}) {
            auto v = numeric();
            v->put_Value(x);
            early->Add(v.get());
        }
        VARIANT enumerator;
        VariantInit(&enumerator);
        // DISPID_NEWENUM returns the enumerator as VT_UNKNOWN, and IEnumVARIANT is then obtained
        // from it.
        ASSERT_EQ(call(list.get(), DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, &enumerator), S_OK);
        ASSERT_EQ(enumerator.vt, VT_UNKNOWN);
        qv::com_ptr<IEnumVARIANT> each;
        ASSERT_EQ(enumerator.punkVal->QueryInterface(IID_IEnumVARIANT, each.put_void()), S_OK);
        VariantClear(&enumerator);
        double sum = 0;
        VARIANT element;
        // Each element comes as VT_DISPATCH and is read late-bound: 1 + 2 + 3 = 6.
        while (each->Next(1, &element, nullptr) == S_OK) {
            ASSERT_EQ(element.vt, VT_DISPATCH);
            VARIANT value;
            VariantInit(&value);
            EXPECT_EQ(call(element.pdispVal, 0x60020000, DISPATCH_PROPERTYGET, {}, &value), S_OK);
            sum += value.dblVal;
            VariantClear(&element);
        }
        EXPECT_EQ(sum, 6.0);
        EXPECT_EQ(id_of(list.get(), u"TaggedName"), 0x60020008);
    }
    CoFreeUnusedLibraries();
}

TEST_F(Registered, AModulePathTooLongForTheLoaderRegistersNothing) {
    // Adds 60-character segments until the path is longer than 260 characters, so the copy of the
    // module sits past that length.
    fs::path deep = fs::temp_directory_path() / ("qv-long-" + std::to_string(getpid()));
    while (deep.string().size() <= 260) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    fs::copy_file(QV_MODULE_PATH, deep / "quorvel.so");
    // Runs the tool with popen rather than regsvr(), so its messages can be searched for the error
    // code.
    const std::string said = [&] {
        FILE* pipe = popen(
            (std::string(QV_REGSVR) + " " + (deep / "quorvel.so").string() + " 2>&1").c_str(), "r");
        std::string out;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) pclose(pipe);
        return out;
    }();
    EXPECT_NE(said.find("0x8007007A"), std::string::npos) << said;
    EXPECT_FALSE(qvtest::read_value(u"Quorvel.BoundDataVariables"))
        << "nothing written for any class";
    // Removes the whole directory named by the pid, not just the copied file.
    fs::remove_all(fs::temp_directory_path() / ("qv-long-" + std::to_string(getpid())));
}

// A host may keep a type information past the module's unload; its call
// plans name vtable slots, never code, so a module loaded again is called
// where it now lies.
TEST(LateBindingAcrossReload, AKeptTypeInfoCallsTheModuleLoadedAgain) {
    TempRegistry registry;
    ASSERT_EQ(regsvr(QV_MODULE_PATH), 0);
    // Creates the object straight from the given module's DllGetClassObject, bypassing the
    // registry, so each load makes its own object. Returns an empty pointer on failure.
    const auto make_numeric = [](HMODULE module) {
        const auto get =
            reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
        qv::com_ptr<IClassFactory> factory;
        qv::com_ptr<IBoundNumericVariable> v;
        EXPECT_EQ(get(CLSID_BoundNumericVariable, IID_IClassFactory, factory.put_void()), S_OK);
        if (factory) factory->CreateInstance(nullptr, IID_IBoundNumericVariable, v.put_void());
        return v;
    };
    // Calls through ITypeInfo::Invoke with the object as its instance, so the kept type
    // information dispatches into whichever module serves that object.
    const auto get_value = [](ITypeInfo* info, IBoundNumericVariable* v) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(
            info->Invoke(v, 0x60020000, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
        return result.dblVal;
    };

    qv::com_ptr<ITypeInfo> kept;
    HMODULE first = LoadLibrary(kModule.c_str());
    ASSERT_NE(first, nullptr);
    {
        auto v = make_numeric(first);
        ASSERT_TRUE(v);
        v->put_Value(1.5);
        // kept outlives both the object and this first load of the module.
        ASSERT_EQ(v.try_as<IDispatch>()->GetTypeInfo(0, 0, kept.put()), S_OK);
        EXPECT_EQ(get_value(kept.get(), v.get()), 1.5) << "the plan is made";
    }
    FreeLibrary(first);
    // RTLD_NOLOAD only looks for an already loaded module, so null shows it was unloaded.
    EXPECT_EQ(dlopen(QV_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module is gone";

    // The old place taken, the module comes back elsewhere (its handle is
    // its load address).
    constexpr std::size_t kHold = 16 << 20;
    // A 16 MiB inaccessible mapping at the old load address keeps the reloaded module from landing
    // there. MAP_FIXED_NOREPLACE fails rather than replace an existing mapping.
    void* held =
        mmap(first, kHold, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    HMODULE second = LoadLibrary(kModule.c_str());
    ASSERT_NE(second, nullptr);
    // Only when the hold took the old address is a new address expected.
    if (held == static_cast<void*>(first)) {  // a kernel (or valgrind) may place it elsewhere
        EXPECT_NE(second, first);
    }
    {
        auto v = make_numeric(second);
        ASSERT_TRUE(v);
        v->put_Value(2.5);
        // The type information kept from the first load serves the object of the second load.
        EXPECT_EQ(get_value(kept.get(), v.get()), 2.5);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(v.try_as<IDispatch>()->Invoke(0x60020000, IID_NULL, 0, DISPATCH_PROPERTYGET,
                                                &none, &result, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(result.dblVal, 2.5);
    }
    // The type information is released before the module it was loaded with is freed.
    kept.reset();
    FreeLibrary(second);
    // Unmaps the hold only if mmap succeeded.
    if (held != MAP_FAILED) munmap(held, kHold);
}
