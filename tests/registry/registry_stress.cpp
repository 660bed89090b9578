// Registers and unregisters a module in a loop for a number of seconds,
// ending registered: run several of these at once against one registry to see
// that concurrent writers neither corrupt it nor lose the last state, and
// that none of their writes fails for contention.
//
//   registry_stress MODULE SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorvel/platform.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string path = argv[1];
    HMODULE module = LoadLibrary(std::u16string(path.begin(), path.end()).c_str());
    if (!module) return 1;
    auto reg = reinterpret_cast<LPFNDLLREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
    if (!reg || !unreg) return 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    while (std::chrono::steady_clock::now() < end) {
        if (FAILED(reg())) return 3;
        // The other process may have unregistered the type library just before.
        const HRESULT removed = unreg();
        if (FAILED(removed) && removed != TYPE_E_REGISTRYACCESS) return 4;
    }
    return FAILED(reg()) ? 5 : 0;
}
