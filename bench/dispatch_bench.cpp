// Late binding beside the vtable: an early-bound get of a numeric variable's
// value, then the same object's members through IDispatch (property get,
// property put of a double, the vector's indexed put with two arguments, the
// collection's Item returning an interface) and GetIDsOfNames. Each line
// gives the time per call, its ratio to the early-bound get (x_early) and
// the heap allocations per call (allocs), counted at malloc.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "quorvel/platform.h"
#include "quorvel/quorvel.h"
#include "quorvel_module.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Every heap allocation of the process passes here: operator new, BSTRs and
// the task allocator all end in malloc. Sanitizers bring allocators of their
// own, so a sanitized build counts nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
#endif

namespace {

constexpr DISPID kValue = 0x60020000;
constexpr DISPID kItem = 0x60020002;

// Counts the allocations made while the benchmark's loop runs.
class AllocationCount {
  public:
    explicit AllocationCount(benchmark::State& state)
        : state_(state), start_(g_allocations.load()) {}
    ~AllocationCount() {
        state_.counters["allocs"] = benchmark::Counter(
            static_cast<double>(g_allocations.load() - start_), benchmark::Counter::kAvgIterations);
    }

  private:
    benchmark::State& state_;
    std::uint64_t start_;
};

qv::com_ptr<IDispatch> dispatch_of(IUnknown* object) {
    qv::com_ptr<IDispatch> d;
    object->QueryInterface(IID_IDispatch, d.put_void());
    return d;
}

void early_get(benchmark::State& state) {
    auto v = qvtest::make_object<IBoundNumericVariable>(CLSID_BoundNumericVariable);
    v->put_Value(1.5);
    double value = 0;
    AllocationCount count(state);
    for (auto _ : state) {
        v->get_Value(&value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(early_get);

// Times Invoke of member `id` of `object`, counting allocations. A result
// that holds a reference (an interface) is let go after each call, as a
// caller would.
void time_invoke(benchmark::State& state, IUnknown* object, DISPID id, WORD flags,
                 DISPPARAMS params, bool wants_result) {
    auto d = dispatch_of(object);
    VARIANT result;
    VariantInit(&result);
    AllocationCount count(state);
    for (auto _ : state) {
        if (d->Invoke(id, IID_NULL, 0, flags, &params, wants_result ? &result : nullptr, nullptr,
                      nullptr) != S_OK)
            state.SkipWithError("Invoke failed");
        benchmark::DoNotOptimize(result);
        if (result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) VariantClear(&result);
    }
}

VARIANT variant_of(VARTYPE vt, double real, LONG integer) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_R8) {
        v.dblVal = real;
    } else {
        v.lVal = integer;
    }
    return v;
}

DISPID g_put = DISPID_PROPERTYPUT;

void invoke_get(benchmark::State& state) {
    auto v = qvtest::make_object<IBoundNumericVariable>(CLSID_BoundNumericVariable);
    v->put_Value(1.5);
    time_invoke(state, v.get(), kValue, DISPATCH_PROPERTYGET, {nullptr, nullptr, 0, 0}, true);
}
BENCHMARK(invoke_get);

void invoke_put(benchmark::State& state) {
    auto v = qvtest::make_object<IBoundNumericVariable>(CLSID_BoundNumericVariable);
    VARIANT value = variant_of(VT_R8, 2.5, 0);
    time_invoke(state, v.get(), kValue, DISPATCH_PROPERTYPUT, {&value, &g_put, 1, 1}, false);
}
BENCHMARK(invoke_put);

void invoke_vector_put(benchmark::State& state) {
    auto v = qvtest::make_object<IBoundNumericVectorVariable>(CLSID_BoundNumericVectorVariable);
    VARIANT args[2] = {variant_of(VT_R8, 2.5, 0), variant_of(VT_I4, 0, 3)};  // value, index
    time_invoke(state, v.get(), kValue, DISPATCH_PROPERTYPUT, {args, &g_put, 2, 1}, false);
}
BENCHMARK(invoke_vector_put);

void invoke_item(benchmark::State& state) {
    auto list = qvtest::make_object<IBoundDataVariables>(CLSID_BoundDataVariables);
    auto v = qvtest::make_object<IBoundDataVariable>(CLSID_BoundNumericVariable);
    list->Add(v.get());
    VARIANT index = variant_of(VT_I4, 0, 0);
    time_invoke(state, list.get(), kItem, DISPATCH_METHOD, {&index, nullptr, 1, 0}, true);
}
BENCHMARK(invoke_item);

void get_ids_of_names(benchmark::State& state) {
    auto v = qvtest::make_object<IBoundNumericVariable>(CLSID_BoundNumericVariable);
    auto d = dispatch_of(v.get());
    OLECHAR name[] = u"value";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    AllocationCount count(state);
    for (auto _ : state) {
        if (d->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK)
            state.SkipWithError("GetIDsOfNames failed");
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(get_ids_of_names);

// Adds each line's ratio to the early-bound get of the same run (and, with
// repetitions, of the same aggregate: median to median).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown = runs;
        for (Run& run : shown) {
            const double per_call = run.GetAdjustedRealTime();
            if (run.run_name.function_name == "early_get") early_[run.aggregate_name] = per_call;
            const auto early = early_.find(run.aggregate_name);
            if (early != early_.end() && early->second > 0)
                run.counters["x_early"] = benchmark::Counter(per_call / early->second);
        }
        ConsoleReporter::ReportRuns(shown);
    }

  private:
    std::map<std::string, double> early_;
};

}  // namespace

int main(int argc, char** argv) {
    // Late binding reads the registered type library: register into a registry of our own.
    const std::string registry = "/tmp/qv-dispatch-bench-" + std::to_string(getpid()) + ".db";
    setenv("QUORVEL_REGISTRY", registry.c_str(), 1);
    HMODULE module = LoadLibrary(qv::from_utf8(QV_MODULE_PATH).c_str());
    auto entry = [&](const char* name) {
        return reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
    };
    if (!module || FAILED(entry("DllRegisterServer")())) {
        std::fprintf(stderr, "dispatch_bench: cannot register %s\n", QV_MODULE_PATH);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    entry("DllUnregisterServer")();
    std::remove(registry.c_str());
    return 0;
}
