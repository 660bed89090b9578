// A small host: creates a collection and two variables by ProgID, watches
// them with a sink, stores the collection into a compound file and recalls
// it. The module must be registered first (quorvel-regsvr).
//
//   quorvel-host DOCUMENT
#include <cstdio>

#include "quorvel/platform.h"
#include "quorvel/quorvel.h"

namespace {

// Counts the change notifications it receives, and reports final releases without acting on them.
class CountingSink final : public qv::implements<CountingSink, IBoundDataNotification> {
  public:
    int changes = 0;
    HRESULT STDMETHODCALLTYPE NotifyVariableChanging(IBoundDataVariable*) override {
        ++changes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFinalRelease(IBoundDataVariable*) override { return S_OK; }
};

// Resolves the ProgID to its CLSID, then creates the in-process object and asks it for I's
// interface ID.
template <class I>
HRESULT create(const char16_t* progid, qv::com_ptr<I>& object) {
    CLSID clsid{};
    RETURN_IF_FAILED(CLSIDFromProgID(progid, &clsid));
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qv::iid_of<I>, object.put_void());
}

HRESULT run(const char* document, CountingSink& sink) {
    qv::com_ptr<IBoundDataVariables> list;
    qv::com_ptr<IBoundNumericVariable> flow;
    qv::com_ptr<IBoundStringVariable> label;
    RETURN_IF_FAILED(create(u"Quorvel.BoundDataVariables", list));
    RETURN_IF_FAILED(create(u"Quorvel.BoundNumericVariable", flow));
    RETURN_IF_FAILED(create(u"Quorvel.BoundStringVariable", label));

    qv::unique_bstr flow_name(u"FEED.FLOW");
    qv::unique_bstr label_name(u"FEED.LABEL");
    RETURN_IF_FAILED(flow->put_TaggedName(flow_name.get()));
    RETURN_IF_FAILED(label->put_TaggedName(label_name.get()));
    // Only flow gets the sink, so the count the sink reports covers notifications from flow alone.
    RETURN_IF_FAILED(flow->SetNotificationInterface(&sink));
    RETURN_IF_FAILED(list->Add(flow.get()));
    RETURN_IF_FAILED(list->Add(label.get()));
    RETURN_IF_FAILED(flow->put_Value(125.5));
    qv::unique_bstr text(u"Crude feed");
    RETURN_IF_FAILED(label->put_Value(text.get()));

    // Store and Recall open their stream with this access; the stream is named by reference.
    const LONG access = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    qv::unique_bstr stream(u"Values");
    // The BSTR stays owned by stream. Store and Recall receive its address.
    BSTR stream_name = stream.get();
    {
        qv::com_ptr<IStorage> doc;
        RETURN_IF_FAILED(StgCreateDocfile(qv::from_utf8(document).c_str(),
                                          STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0,
                                          doc.put()));
        RETURN_IF_FAILED(list->Store(access, doc.get(), &stream_name));
        RETURN_IF_FAILED(doc->Commit(STGC_DEFAULT));
    }
    // Flow is zeroed so that reading 125.5 back after Recall shows the value came from the stream.
    RETURN_IF_FAILED(flow->put_Value(0));

    qv::com_ptr<IStorage> doc;
    RETURN_IF_FAILED(
        StgOpenStorage(qv::from_utf8(document).c_str(), nullptr, access, nullptr, 0, doc.put()));
    RETURN_IF_FAILED(list->Recall(access, doc.get(), &stream_name));
    double value = 0;
    RETURN_IF_FAILED(flow->get_Value(&value));
    qv::unique_bstr recalled;
    RETURN_IF_FAILED(label->get_Value(recalled.put()));
    std::printf("recalled FEED.FLOW = %g, FEED.LABEL = %s, the sink heard %d changes\n", value,
                qv::to_utf8(recalled.view()).c_str(), sink.changes);
    // Success needs both variables to match what was stored. Any other outcome gives E_FAIL.
    return value == 125.5 && recalled.view() == u"Crude feed" ? S_OK : E_FAIL;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: quorvel-host DOCUMENT\n"), 2;
    // The sink is created before run and outlives it, because flow holds a pointer to it.
    auto sink = qv::make<CountingSink>();
    const HRESULT hr = run(argv[1], *sink);
    // By now run has released all its objects, so modules whose DllCanUnloadNow reports S_OK can
    // be freed.
    CoFreeUnusedLibraries();
    if (FAILED(hr)) std::fprintf(stderr, "quorvel-host: %s\n", qv::hresult_text(hr).c_str());
    return FAILED(hr) ? 1 : 0;
}
