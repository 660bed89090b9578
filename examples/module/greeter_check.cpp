// Loads greeter.so, makes a Greeter through its class object and prints its
// greeting.
//
//   greeter-check MODULE
#include <cstdio>

#include "greeter.h"
#include "quorvel/platform.h"

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: greeter-check MODULE\n"), 2;
    // The path is converted from UTF-8 to the wide form LoadLibrary takes here.
    HMODULE module = LoadLibrary(qv::from_utf8(argv[1]).c_str());
    if (!module) return std::fprintf(stderr, "greeter-check: %s\n", QvLoaderErrorText()), 1;
    auto get_class_object =
        reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    qv::com_ptr<IClassFactory> factory;
    qv::com_ptr<IGreeter> greeter;
    qv::unique_bstr greeting;
    const qv::unique_bstr name(u"Linux");
    // A missing export becomes E_FAIL. Each later step runs only while hr succeeds, so any failure
    // reaches a single error message.
    HRESULT hr = get_class_object
                     ? get_class_object(CLSID_Greeter, IID_IClassFactory, factory.put_void())
                     : E_FAIL;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IGreeter, greeter.put_void());
    if (SUCCEEDED(hr)) hr = greeter->Greet(name.get(), greeting.put());
    if (FAILED(hr))
        return std::fprintf(stderr, "greeter-check: %s\n", qv::hresult_text(hr).c_str()), 1;
    // With the name set above, this prints "Hello, Linux!".
    std::printf("%s\n", qv::to_utf8(greeting.view()).c_str());
    return 0;
}
