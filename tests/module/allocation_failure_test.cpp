// Each allocation of a whole host scenario fails in turn: creating a
// collection and a variable of each kind, storing them into a storage in
// memory and recalling them into fresh variables. Every run either succeeds
// with every value exact or reports a failure, never crashes, and leaves no
// reference into the module.
//
// This program replaces operator new (and, outside sanitizer builds, malloc),
// so that the module's and the platform's allocations fail where it says.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "module_host.h"

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_countdown{-1};

bool fail_this_allocation() noexcept {
    if (g_countdown.load(std::memory_order_relaxed) < 0) return false;
    return g_countdown.fetch_sub(1, std::memory_order_relaxed) == 0;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps malloc: operator new alone fails.
static void* raw_allocate(std::size_t size) noexcept {
    return std::malloc(size ? size : 1);
}
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
    return fail_this_allocation() ? nullptr : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    return fail_this_allocation() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    return fail_this_allocation() ? nullptr : __libc_realloc(p, size);
}
}
static void* raw_allocate(std::size_t size) noexcept {
    return __libc_malloc(size ? size : 1);
}
#endif

// The replacements pair operator new with free by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    void* p = fail_this_allocation() ? nullptr : raw_allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return fail_this_allocation() ? nullptr : raw_allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace qvtest;

namespace {

constexpr LONG kAccess = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

struct Outcome {
    HRESULT hr = S_OK;
    bool exact = false;
    bool reached = false;  // the allocation that was to fail was asked for
};

class AllocationFailure : public ModuleHost {
  protected:
    template <class I>
    HRESULT make(const CLSID& clsid, qv::com_ptr<I>& out) {
        qv::com_ptr<IClassFactory> factory;
        RETURN_IF_FAILED(get_class_object_(clsid, IID_IClassFactory, factory.put_void()));
        return factory->CreateInstance(nullptr, qv::iid_of<I>, out.put_void());
    }

    // One variable of each kind, in a new collection; the values when `stored`.
    HRESULT make_set(qv::com_ptr<IBoundDataVariables>& list, bool stored) {
        qv::com_ptr<IBoundNumericVariable> n;
        qv::com_ptr<IBoundStringVariable> s;
        qv::com_ptr<IBoundNumericVectorVariable> v;
        qv::com_ptr<IBoundEnumVariable> e;
        RETURN_IF_FAILED(make(CLSID_BoundDataVariables, list));
        RETURN_IF_FAILED(make(CLSID_BoundNumericVariable, n));
        RETURN_IF_FAILED(make(CLSID_BoundStringVariable, s));
        RETURN_IF_FAILED(make(CLSID_BoundNumericVectorVariable, v));
        RETURN_IF_FAILED(make(CLSID_BoundEnumVariable, e));
        RETURN_IF_FAILED(e->CreateOnRequest(1));
        if (stored) {
            const qv::unique_bstr name(std::u16string_view(u"FEED.FLOW")),
                text(std::u16string_view(u"a text of some length, past SSO"));
            if (!name.get() || !text.get()) return E_OUTOFMEMORY;
            RETURN_IF_FAILED(n->put_TaggedName(name.get()));
            RETURN_IF_FAILED(n->put_Value(1.5));
            RETURN_IF_FAILED(n->put_VariableStatus(eCalculated));
            RETURN_IF_FAILED(s->put_Value(text.get()));
            RETURN_IF_FAILED(v->put_Value(0, 2.5));
            RETURN_IF_FAILED(v->put_Value(1, 3.5));
            RETURN_IF_FAILED(v->put_VectorVariableStatus(1, eSpecified));
            RETURN_IF_FAILED(e->put_Value(0, 7));
            RETURN_IF_FAILED(e->put_Value(1, 9));
        }
        for (IBoundDataVariable* x :
             {static_cast<IBoundDataVariable*>(n.get()), static_cast<IBoundDataVariable*>(s.get()),
              static_cast<IBoundDataVariable*>(v.get()), static_cast<IBoundDataVariable*>(e.get())})
            RETURN_IF_FAILED(list->Add(x));
        return S_OK;
    }

    template <class I>
    static qv::com_ptr<I> at(IBoundDataVariables* list, LONG i) {
        qv::com_ptr<IBoundDataVariable> v;
        list->Item(i, v.put());
        return v ? v.try_as<I>() : qv::com_ptr<I>();
    }

    // What a recalled set holds, read with allocations allowed again.
    static bool exact(IBoundDataVariables* list) {
        double value = 0, second = 0;
        tagVariableStatus status{}, element_status{};
        at<IBoundNumericVariable>(list, 0)->get_Value(&value);
        at<IBoundNumericVariable>(list, 0)->get_VariableStatus(&status);
        if (value != 1.5 || status != eCalculated) return false;
        qv::unique_bstr text;
        at<IBoundStringVariable>(list, 1)->get_Value(text.put());
        if (text.view() != u"a text of some length, past SSO") return false;
        auto v = at<IBoundNumericVectorVariable>(list, 2);
        v->get_Value(0, &value), v->get_Value(1, &second);
        v->get_VectorVariableStatus(1, &element_status);
        if (value != 2.5 || second != 3.5 || element_status != eSpecified) return false;
        LONG first_choice = 0, second_choice = 0;
        at<IBoundEnumVariable>(list, 3)->get_Value(0, &first_choice);
        at<IBoundEnumVariable>(list, 3)->get_Value(1, &second_choice);
        return first_choice == 7 && second_choice == 9;
    }

    // The scenario with the allocation numbered `n` (from 0) made to fail.
    Outcome run(long n) {
        Outcome out;
        qv::com_ptr<IBoundDataVariables> source, target;
        qv::com_ptr<ILockBytes> bytes;
        qv::com_ptr<IStorage> storage;
        BSTR stream_name = nullptr;
        g_countdown.store(n);
        out.hr = [&]() -> HRESULT {
            RETURN_IF_FAILED(make_set(source, true));
            RETURN_IF_FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()));
            RETURN_IF_FAILED(
                StgCreateDocfileOnILockBytes(bytes.get(), kAccess | STGM_CREATE, 0, storage.put()));
            stream_name = SysAllocString(u"Values");
            if (!stream_name) return E_OUTOFMEMORY;
            RETURN_IF_FAILED(source->Store(kAccess, storage.get(), &stream_name));
            RETURN_IF_FAILED(make_set(target, false));
            return target->Recall(kAccess, storage.get(), &stream_name);
        }();
        out.reached = g_countdown.load() < 0;
        g_countdown.store(-1);
        SysFreeString(stream_name);
        if (SUCCEEDED(out.hr)) out.exact = exact(target.get());
        return out;
    }
};

}  // namespace

TEST_F(AllocationFailure, EveryFailingAllocationIsReportedOrHarmless) {
    long runs = 0, failed = 0;
    for (long n = 0;; ++n) {
        const Outcome outcome = run(n);
        ++runs;
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        if (SUCCEEDED(outcome.hr)) {
            EXPECT_TRUE(outcome.exact) << "a success with a value lost";
        } else {
            ++failed;
            EXPECT_TRUE(outcome.reached) << "a failure with no allocation failing";
        }
        EXPECT_EQ(can_unload_now_(), S_OK) << "a reference left behind";
        if (!outcome.reached) break;  // the scenario needs fewer allocations than n
        ASSERT_LT(n, 100000) << "the scenario never ends";
    }
    EXPECT_GT(failed, 20) << "of " << runs << " runs";
}
