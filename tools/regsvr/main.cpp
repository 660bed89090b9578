// quorvel-regsvr: registers a component module in the registry of classes by
// calling its DllRegisterServer, removes it with -u (DllUnregisterServer), or
// lists what the registry holds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "quorvel/platform.h"
#include "registered_classes.h"

namespace {

// The `true` beside --registry marks the one option that takes a value: main reads it with
// `arguments.value`, while -u and --list are only tested with `has`.
const qv::cli::Tool kTool{
    "quorvel-regsvr",
    "usage: quorvel-regsvr [--registry FILE] MODULE      register the module\n"
    "       quorvel-regsvr [--registry FILE] -u MODULE   remove its registration\n"
    "       quorvel-regsvr [--registry FILE] --list      the registered classes and type "
    "libraries\n"
    "\n"
    "MODULE is a path, relative to the current folder when it has no slash.\n"
    "The registry is the file --registry names, else QUORVEL_REGISTRY, else\n"
    "$XDG_DATA_HOME/quorvel/registry.db, else ~/.local/share/quorvel/registry.db.\n",
    {{"-u"}, {"--list"}, {"--registry", true}}};

std::string registry_path() {
    // QvRegistryPath is called twice. The first call, with no buffer and size zero, sizes the
    // string. The second fills it, and its result trims the string to the length actually written.
    std::u16string path(QvRegistryPath(nullptr, 0), u'\0');
    path.resize(QvRegistryPath(path.data(), static_cast<DWORD>(path.size())));
    return qv::to_utf8(path);
}

int list() {
    // Prints the registry path and then every class row and type-library row. It always exits 0,
    // even when both lists are empty.
    std::printf("Registry: %s\n\nClasses:\n", registry_path().c_str());
    for (const auto& row : qv::regsvr::registered_classes())
        std::printf("  %s  %s\n    module: %s\n    threading model: %s\n", row.clsid.c_str(),
                    row.progid.empty() ? "(no ProgID)" : row.progid.c_str(), row.module.c_str(),
                    row.threading_model.empty() ? "(none)" : row.threading_model.c_str());
    std::printf("\nType libraries:\n");
    for (const auto& row : qv::regsvr::registered_type_libraries())
        std::printf("  %s  version %s  %s\n    file: %s\n", row.libid.c_str(), row.version.c_str(),
                    row.name.c_str(), row.file.c_str());
    return 0;
}

// Compares exact strings against each class's module text. It therefore matches only when the
// registry holds the same absolute, normalized path that run_entry_point builds.
bool has_registered_class(const std::string& module) {
    for (const auto& row : qv::regsvr::registered_classes())
        if (row.module == module) return true;
    return false;
}

int run_entry_point(const std::string& given, bool unregister) {
    // Registration writes the module's own path into the registry: it must be
    // the absolute path of the file named here, never a copy found elsewhere.
    std::error_code error;
    // The path is made absolute but not resolved through links. For example, "lib/../m.so" run
    // from /work becomes /work/m.so.
    const auto file = std::filesystem::absolute(given, error).lexically_normal();
    // A failure in `absolute` short-circuits the check. A folder or other non-regular file is
    // reported as "no such file", just like a missing one.
    if (error || !std::filesystem::is_regular_file(file, error)) {
        std::fprintf(stderr, "quorvel-regsvr: %s could not be loaded: no such file\n",
                     given.c_str());
        return 1;
    }
    const std::string path = file.string();
    HMODULE module = LoadLibrary(qv::from_utf8(path).c_str());
    if (!module) {
        std::fprintf(stderr, "quorvel-regsvr: %s could not be loaded: %s\n", path.c_str(),
                     QvLoaderErrorText());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // The two entry points share one signature.
    auto call = reinterpret_cast<LPFNDLLREGISTERSERVER>(GetProcAddress(module, entry));
    if (!call) {
        std::fprintf(stderr, "quorvel-regsvr: %s is not a component module: it has no %s\n",
                     path.c_str(), entry);
        FreeLibrary(module);
        return 1;
    }
    // Checked before the call because DllUnregisterServer may remove the very rows this looks for.
    const bool was_registered = has_registered_class(path);
    const HRESULT hr = call();
    FreeLibrary(module);
    // Unregistering a module whose path had no class rows is reported as a failure even when the
    // entry point succeeded. The entry point has already run by then, and its HRESULT is shown
    // alongside.
    if (unregister && !was_registered) {
        std::fprintf(stderr,
                     "quorvel-regsvr: %s was not registered in %s; nothing to remove (%s: %s)\n",
                     path.c_str(), registry_path().c_str(), entry, qv::hresult_text(hr).c_str());
        return 1;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "quorvel-regsvr: %s of %s failed: %s\n", entry, path.c_str(),
                     qv::hresult_text(hr).c_str());
        return 1;
    }
    std::printf("%s %s %s %s\n", unregister ? "Unregistered" : "Registered", path.c_str(),
                unregister ? "from" : "in", registry_path().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qv::cli::Arguments arguments;
    // When parse yields a value, that value is the exit status and nothing below runs.
    if (auto answered = qv::cli::parse(argc, argv, kTool, arguments)) return *answered;
    // Read before anything opens the registry.
    if (arguments.has("--registry"))
        setenv("QUORVEL_REGISTRY", arguments.value("--registry").c_str(), 1);
    // --list takes no module and cannot be combined with -u; either mistake gives the usage error.
    if (arguments.has("--list"))
        return arguments.positional.empty() && !arguments.has("-u") ? list()
                                                                    : qv::cli::usage_error(kTool);
    // Registering and unregistering both need exactly one module path.
    if (arguments.positional.size() != 1) return qv::cli::usage_error(kTool);
    return run_entry_point(arguments.positional[0], arguments.has("-u"));
}
