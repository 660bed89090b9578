// A host whose own headers came first: GLib's truth macros, a portability
// header's names for the loader and the last error, and a sink class that
// others may derive from. It must build without a warning.
#define FALSE (0)
#define TRUE (!FALSE)
#define LoadLibrary(name) portable_load(name)
#define GetLastError() portable_error()

#include "quorvel/platform.h"
#include "quorvel/quorvel.h"

class BaseSink : public qv::implements<BaseSink, IBoundDataNotification> {
  public:
    HRESULT STDMETHODCALLTYPE NotifyVariableChanging(IBoundDataVariable*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFinalRelease(IBoundDataVariable*) override { return S_OK; }
};

int main() {
    auto sink = qv::make<BaseSink>();
    BOOL yes = TRUE;
    return sink && yes ? 0 : 1;
}
