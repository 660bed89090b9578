// Runs arbitrary bytes, read as UTF-8, as a registration script: registered,
// then unregistered, into a registry of the fuzzer's own. A script is
// refused or applied; it never crashes, hangs or runs the stack out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvel/platform.h"

namespace {

// The registry lives in a file of this process's own, made afresh per run of the target.
void use_own_registry() {
    static const bool done = [] {
        const std::string path = "/tmp/qv-registrar-fuzz-" + std::to_string(getpid()) + ".db";
        unlink(path.c_str());
        setenv("QUORVEL_REGISTRY", path.c_str(), 1);
        std::atexit([] { unlink(getenv("QUORVEL_REGISTRY")); });
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;  // the depth limit, not the size, is what is under test
    use_own_registry();
    const std::u16string script =
        qv::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const QV_REGISTRAR_REPLACEMENT replacement{u"MODULE", u"/fuzz/module.so"};
    QvRegistrarRunScript(script.c_str(), TRUE, &replacement, 1);
    QvRegistrarRunScript(script.c_str(), FALSE, &replacement, 1);
    return 0;
}
