// The demo host: everything a host does with Quorvel, step by step, said in
// plain words.
//
//   quorvel-demo [--force] [DOCUMENT]   (default: quorvel-demo.cfb in the current folder)
#include <cstdio>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "quorvel/platform.h"
#include "quorvel/quorvel.h"

namespace {

// Passed to parse, which prints this usage text and knows only --force, a flag without a value.
const qv::cli::Tool kTool{
    "quorvel-demo",
    "usage: quorvel-demo [--force] [DOCUMENT]\n"
    "\n"
    "Registers quorvel.so, builds a collection of variables watched by a printing\n"
    "sink, stores it into DOCUMENT (a compound file; default quorvel-demo.cfb),\n"
    "recalls it, takes a snapshot and does part of this late bound.\n"
    "An existing DOCUMENT is replaced only if it is a compound file holding at most\n"
    "the demo's own stream, or with --force.\n",
    {{"--force"}}};

// Reads the variable's tag as a BSTR and converts it to UTF-8 for printing.
std::string name_of(IBoundDataVariable* v) {
    qv::unique_bstr name;
    v->get_TaggedName(name.put());
    return qv::to_utf8(name.view());
}

void step(const char* text) {
    std::printf("\n== %s\n", text);
}

// Prints the failing call and the text of its HRESULT on standard error. A false result makes the
// current step fail, which ends the run with status 1.
bool check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return true;
    std::fprintf(stderr, "quorvel-demo: %s failed: %s\n", what, qv::hresult_text(hr).c_str());
    return false;
}

// The host's sink: says what it hears.
class PrintingSink final : public qv::implements<PrintingSink, IBoundDataNotification> {
  public:
    // Called for each variable the sink was set on; the run's output depends on these messages.
    HRESULT STDMETHODCALLTYPE NotifyVariableChanging(IBoundDataVariable* v) override {
        std::printf("   sink: %s changed\n", name_of(v).c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFinalRelease(IBoundDataVariable* v) override {
        std::printf("   sink: %s is going away\n", name_of(v).c_str());
        return S_OK;
    }
};

// Resolves the ProgID to a CLSID, then creates the object in process. Either failure is printed
// and leaves an empty pointer, which create_variables checks for all five objects.
template <class I>
qv::com_ptr<I> create(const char16_t* progid) {
    CLSID clsid{};
    qv::com_ptr<I> object;
    if (check(CLSIDFromProgID(progid, &clsid), "CLSIDFromProgID"))
        check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qv::iid_of<I>,
                               object.put_void()),
              "CoCreateInstance");
    return object;
}

void name(IBoundDataVariable* v, const char16_t* tag) {
    // adopt takes ownership of the newly allocated string, so it is freed when `text` goes out of
    // scope.
    auto text = qv::unique_bstr::adopt(SysAllocString(tag));
    v->put_TaggedName(text.get());
}

void say_values(IBoundNumericVariable* flow, IBoundStringVariable* label,
                IBoundNumericVectorVariable* profile, IBoundEnumVariable* mode) {
    double value = 0, first = 0, second = 0;
    qv::unique_bstr text;
    LONG chosen = 0;
    flow->get_Value(&value);
    label->get_Value(text.put());
    profile->get_Value(0, &first);
    profile->get_Value(1, &second);
    // Index 0 of the enumeration variable is the value written by write_values and change_values.
    mode->get_Value(0, &chosen);
    std::printf("   FEED.FLOW = %g, FEED.LABEL = \"%s\", T.PROFILE = [%g, %g], PUMP.MODE = %d\n",
                value, qv::to_utf8(text.view()).c_str(), first, second, chosen);
}

// A document the demo may write over: none yet, or a compound file that holds
// nothing but what the demo itself stores.
bool may_replace(const std::string& document) {
    std::error_code error;
    if (!std::filesystem::exists(document, error)) return true;
    qv::com_ptr<IStorage> existing;
    // Anything that will not open as a compound file is refused.
    if (FAILED(StgOpenStorage(qv::from_utf8(document).c_str(), nullptr,
                              STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, existing.put())))
        return false;
    qv::com_ptr<IEnumSTATSTG> elements;
    if (FAILED(existing->EnumElements(0, nullptr, 0, elements.put()))) return false;
    STATSTG stat;
    bool only_ours = true;
    // Every element must be a stream named "Values". A compound file with no elements passes,
    // because only_ours starts true.
    while (elements->Next(1, &stat, nullptr) == S_OK) {
        only_ours = only_ours && stat.type == STGTY_STREAM &&
                    std::u16string_view(stat.pwcsName) == u"Values";
        // Next hands back a name allocated for the caller. The loop keeps going after a mismatch,
        // so each name gets freed.
        CoTaskMemFree(stat.pwcsName);
    }
    return only_ours;
}

// Beside the demo in the build tree; in the module folder once installed.
std::u16string module_path() {
    char16_t self[4096];
    // GetModuleFileName with a null module gives the program's own path, and its returned length
    // sizes the string.
    const std::u16string program(self, GetModuleFileName(nullptr, self, 4096));
    // Keeps everything up to and including the last '/'. For example, "/opt/q/bin/quorvel-demo"
    // gives "/opt/q/bin/". With no '/', npos + 1 wraps to 0 and the folder is empty.
    const std::u16string folder = program.substr(0, program.find_last_of(u'/') + 1);
    const std::u16string beside = folder + u"quorvel.so";
    std::error_code error;
    if (std::filesystem::exists(qv::to_utf8(beside), error)) return beside;
    return folder + qv::from_utf8(QV_INSTALLED_MODULE_FOLDER) + u"/quorvel.so";
}

// What the steps share: the collection, one variable of each kind, the
// printing sink and the document.
struct Demo {
    std::string document;
    qv::com_ptr<IBoundDataVariables> list;
    qv::com_ptr<IBoundNumericVariable> flow;
    qv::com_ptr<IBoundStringVariable> label;
    qv::com_ptr<IBoundNumericVectorVariable> profile;
    qv::com_ptr<IBoundEnumVariable> mode;
    qv::com_ptr<IStorage> doc;
    // The stream name used by Store and Recall; may_replace accepts only this name.
    qv::unique_bstr stream_name{u"Values"};
    // Read-write and exclusive; used both to create the document and to open its stream in Store
    // and Recall.
    static constexpr LONG kAccess = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

    void say_values() const { ::say_values(flow.get(), label.get(), profile.get(), mode.get()); }

    // Loads the module found by module_path and runs its DllRegisterServer. Registration must come
    // first so that CLSIDFromProgID can resolve the ProgIDs in the next step.
    bool register_module() {
        const std::u16string path = module_path();
        HMODULE module = LoadLibrary(path.c_str());
        if (!module) {
            std::fprintf(stderr, "quorvel-demo: cannot load %s: %s\n", qv::to_utf8(path).c_str(),
                         QvLoaderErrorText());
            return false;
        }
        auto register_server =
            reinterpret_cast<LPFNDLLREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
        if (!check(register_server(), "DllRegisterServer")) return false;
        char16_t registry[4096];
        // Fills `registry` with the path of the registry in use, for the message below.
        QvRegistryPath(registry, 4096);
        std::printf("   registered %s in %s\n", qv::to_utf8(path).c_str(),
                    qv::to_utf8(registry).c_str());
        return true;
    }

    bool create_variables() {
        list = create<IBoundDataVariables>(u"Quorvel.BoundDataVariables");
        flow = create<IBoundNumericVariable>(u"Quorvel.BoundNumericVariable");
        label = create<IBoundStringVariable>(u"Quorvel.BoundStringVariable");
        profile = create<IBoundNumericVectorVariable>(u"Quorvel.BoundNumericVectorVariable");
        mode = create<IBoundEnumVariable>(u"Quorvel.BoundEnumVariable");
        if (!list || !flow || !label || !profile || !mode) return false;
        name(flow.get(), u"FEED.FLOW"), name(label.get(), u"FEED.LABEL");
        name(profile.get(), u"T.PROFILE"), name(mode.get(), u"PUMP.MODE");
        qv::unique_bstr off(u"Off"), on(u"On");
        // Gives the enumeration the choices 0 "Off" and 1 "On" before write_values sets it to 1.
        mode->Initialize(0, off.get()), mode->Initialize(1, on.get()), mode->CreateOnRequest(1);
        // One sink is shared by all four variables; each variable gets it and is then added to the
        // collection, in this order.
        auto sink = qv::make<PrintingSink>();
        for (IBoundDataVariable* v : {static_cast<IBoundDataVariable*>(flow.get()),
                                      static_cast<IBoundDataVariable*>(label.get()),
                                      static_cast<IBoundDataVariable*>(profile.get()),
                                      static_cast<IBoundDataVariable*>(mode.get())}) {
            v->SetNotificationInterface(sink.get());
            list->Add(v);
        }
        LONG count = 0;
        list->Count(&count);
        std::printf("   the collection holds %d variables, each watched by a printing sink\n",
                    count);
        return true;
    }

    bool write_values() {
        qv::unique_bstr feed(u"Crude feed");
        // These values are what store writes, and what the inspector test later finds in the
        // document.
        flow->put_Value(125.5), label->put_Value(feed.get());
        profile->put_Value(0, 20.0), profile->put_Value(1, 85.0), mode->put_Value(0, 1);
        flow->put_VariableStatus(eCalculated);
        say_values();
        return true;
    }

    bool store() {
        // STGM_CREATE replaces an existing file, which is why main checks may_replace first. `doc`
        // stays open for recall.
        if (!check(StgCreateDocfile(qv::from_utf8(document).c_str(), kAccess | STGM_CREATE, 0,
                                    doc.put()),
                   "StgCreateDocfile"))
            return false;
        BSTR name = stream_name.get();
        if (!check(list->Store(kAccess, doc.get(), &name), "Store") ||
            !check(doc->Commit(STGC_DEFAULT), "Commit"))
            return false;
        std::printf("   stored into %s, stream \"Values\"\n", document.c_str());
        return true;
    }

    bool change_values() {
        qv::unique_bstr other(u"Changed");
        // Overwrites every value so that recall can show them being restored.
        flow->put_Value(0), label->put_Value(other.get()), profile->put_Value(0, -1),
            mode->put_Value(0, 0);
        say_values();
        return true;
    }

    bool recall() {
        BSTR name = stream_name.get();
        // Reads the values back from the document that store left open.
        if (!check(list->Recall(kAccess, doc.get(), &name), "Recall")) return false;
        say_values();
        return true;
    }

    bool snapshot() {
        qv::com_ptr<IBoundDataVariables> taken;
        // The snapshot is taken before FEED.FLOW is set to 999, so its copy should keep the
        // recalled value.
        if (!check(list->GetSnapShot(taken.put()), "GetSnapShot")) return false;
        flow->put_Value(999);
        qv::com_ptr<IBoundDataVariable> copy;
        taken->Item(0, copy.put());
        double copied = 0;
        copy.try_as<IBoundNumericVariable>()->get_Value(&copied);
        std::printf("   the snapshot's %s still holds %g; the original now holds 999\n",
                    name_of(copy.get()).c_str(), copied);
        return true;
    }

    bool walk_late_bound() {
        qv::com_ptr<IUnknown> unknown;
        list->get__NewEnum(unknown.put());
        // _NewEnum hands back an IUnknown, which is queried for IEnumVARIANT. Each element VARIANT
        // is cleared after use, which releases the reference it holds.
        auto each = unknown.try_as<IEnumVARIANT>();
        VARIANT element;
        while (each && each->Next(1, &element, nullptr) == S_OK) {
            say_tagged_name(element);
            VariantClear(&element);
        }
        return true;
    }

    static void say_tagged_name(const VARIANT& element) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(u"TaggedName")};
        DISPID id = 0;
        VARIANT result;
        // Initialising the result makes VariantClear a no-op when no call below fills it.
        VariantInit(&result);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // The lookup happens only for elements that hold an IDispatch; the DISPID is found by
        // name, then read as a property.
        if (element.vt == VT_DISPATCH &&
            SUCCEEDED(element.pdispVal->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) &&
            SUCCEEDED(element.pdispVal->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                               &result, nullptr, nullptr)))
            std::printf("   element: %s (DISPID 0x%08X through IDispatch)\n",
                        qv::to_utf8(result.bstrVal).c_str(), static_cast<unsigned>(id));
        VariantClear(&result);
    }

    bool put_late_bound() {
        auto dispatch = flow.try_as<IDispatch>();
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_R8;
        value.dblVal = 42.0;
        DISPID put = DISPID_PROPERTYPUT;
        // A property put passes its value as one named argument with the name DISPID_PROPERTYPUT.
        DISPPARAMS params{&value, &put, 1, 1};
        if (!check(dispatch->Invoke(0x60020000, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr,
                                    nullptr, nullptr),
                   "Invoke"))
            return false;
        double now = 0;
        // Read back early bound, to show that the late-bound write reached the same variable.
        flow->get_Value(&now);
        std::printf("   FEED.FLOW now holds %g\n", now);
        return true;
    }
};

struct Step {
    const char* title;
    // A pointer to a Demo member, so run can call each step on the one shared Demo.
    bool (Demo::*run)();
};

// Order matters: each step uses what the earlier ones left in Demo, such as the registered
// classes, the variables, and the document opened by store.
const Step kSteps[] = {
    {"Registering quorvel.so", &Demo::register_module},
    {"Creating a collection and one variable of each kind by ProgID", &Demo::create_variables},
    {"Writing values (the sinks hear of numeric, vector and enumeration writes, and enumeration "
     "reads)",
     &Demo::write_values},
    {"Storing the collection into a compound file", &Demo::store},
    {"Changing every value", &Demo::change_values},
    {"Recalling the stored values (the sinks hear of each restored write)", &Demo::recall},
    {"Taking a snapshot, then changing the original", &Demo::snapshot},
    {"Walking the collection with _NewEnum, reading each TaggedName late bound",
     &Demo::walk_late_bound},
    {"Setting FEED.FLOW late bound through IDispatch", &Demo::put_late_bound},
};

int run(const std::string& document) {
    Demo demo;
    demo.document = document;
    for (const Step& s : kSteps) {
        step(s.title);
        // Stops at the first step that fails, returning 1.
        if (!(demo.*s.run)()) return 1;
    }
    // Printed before `demo` goes out of scope; the variables are released on return, so the sink's
    // messages follow this line.
    step("Letting go (the string variable tells its sink it is going away)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qv::cli::Arguments arguments;
    if (auto answered = qv::cli::parse(argc, argv, kTool, arguments)) return *answered;
    // The demo takes at most one document name; more is a wrong call with status 2.
    if (arguments.positional.size() > 1) return qv::cli::usage_error(kTool);
    const std::string document =
        arguments.positional.empty() ? "quorvel-demo.cfb" : arguments.positional[0];
    // Unless --force is given, an existing file is replaced only if may_replace accepts it.
    if (!arguments.has("--force") && !may_replace(document)) {
        std::fprintf(stderr,
                     "quorvel-demo: %s exists and is not a document the demo wrote; give another "
                     "name, or --force to replace it\n",
                     document.c_str());
        return 1;
    }
    const int result = run(document);
    // Run after `demo` has released its objects.
    CoFreeUnusedLibraries();
    // The hint to inspect the document is printed only when every step succeeded.
    if (result == 0)
        std::printf("\nInspect what was stored with:\n   quorvel-stg show %s Values\n",
                    document.c_str());
    return result;
}
