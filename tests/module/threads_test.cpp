// Sixteen threads at once through the module's shared state: class objects,
// server locks, creation, late binding from the shared type information, and
// release. Meant for the ThreadSanitizer build as much as for the others.
#include <atomic>
#include <chrono>
#include <thread>

#include "module_host.h"
#include "temp_registry.h"

using namespace qvtest;

namespace {

// The number of threads started; each runs the same loop until the shared deadline.
constexpr int kThreads = 16;

// Index 0 must stay the collection: the work loop passes c == 0 to read_late_bound to choose Count
// over TaggedName.
const CLSID* const kClasses[] = {&CLSID_BoundDataVariables, &CLSID_BoundNumericVariable,
                                 &CLSID_BoundEnumVariable, &CLSID_BoundNumericVectorVariable,
                                 &CLSID_BoundStringVariable};

// The fixture adds a TempRegistry member for the test's life, as the test calls DllRegisterServer
// and DllUnregisterServer.
class Threads : public ModuleHost {
  protected:
    TempRegistry registry_;
};

// One late-bound read: Count of the collection, TaggedName of a variable.
HRESULT read_late_bound(IDispatch* object, bool collection) {
    // The names are writable arrays because GetIDsOfNames takes non-const LPOLESTR pointers.
    OLECHAR count[] = u"Count", tagged_name[] = u"TaggedName";
    LPOLESTR names[] = {collection ? count : tagged_name};
    DISPID id = 0;
    RETURN_IF_FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // Count is invoked as a method and TaggedName as a property get, with no arguments.
    RETURN_IF_FAILED(object->Invoke(id, IID_NULL, 0,
                                    collection ? DISPATCH_METHOD : DISPATCH_PROPERTYGET, &none,
                                    &result, nullptr, nullptr));
    // Clearing the result frees whatever it holds, for instance a BSTR name from TaggedName.
    VariantClear(&result);
    return S_OK;
}

}  // namespace

TEST_F(Threads, SixteenThreadsShareOneClassObjectPerClassAndLeaveNothingHeld) {
    const auto register_server =
        reinterpret_cast<LPFNDLLREGISTERSERVER>(GetProcAddress(module_, "DllRegisterServer"));
    ASSERT_EQ(register_server(), S_OK);

    // One slot per class starts null. The first thread to swap in its factory pointer fixes the
    // slot, and later threads compare against it.
    std::atomic<IUnknown*> seen[std::size(kClasses)] = {};
    std::atomic<int> failures{0}, mismatches{0};
    std::atomic<long> rounds{0};
    // Every thread loops until the same two-second deadline, measured on the steady clock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto work = [&] {
        while (std::chrono::steady_clock::now() < end) {
            for (std::size_t c = 0; c < std::size(kClasses); ++c) {
                qv::com_ptr<IClassFactory> factory;
                if (get_class_object_(*kClasses[c], IID_IClassFactory, factory.put_void()) !=
                    S_OK) {
                    ++failures;
                    continue;
                }
                // Every thread, every time, meets the same class object.
                IUnknown* expected = nullptr;
                IUnknown* mine = factory.get();
                // A failed exchange loads the stored pointer into expected; a mismatch counts only
                // when that pointer differs from this thread's factory. Example: the slot holds P
                // and this thread got P, so nothing is counted; had it got Q, mismatches goes up.
                if (!seen[c].compare_exchange_strong(expected, mine) && expected != mine)
                    ++mismatches;
                qv::com_ptr<IDispatch> object;
                // The && chain stops at the first step that does not return S_OK, and the round
                // counts one failure.
                const bool ok =
                    factory->LockServer(TRUE) == S_OK &&
                    factory->CreateInstance(nullptr, IID_IDispatch, object.put_void()) == S_OK &&
                    read_late_bound(object.get(), c == 0) == S_OK &&
                    factory->LockServer(FALSE) == S_OK;
                if (!ok) ++failures;
            }
            ++rounds;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0) << "one class object per class";
    // The total across all threads must exceed 16, so on average each thread got through more than
    // one round in two seconds.
    EXPECT_GT(rounds.load(), kThreads);
    const auto unregister_server =
        reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllUnregisterServer"));
    EXPECT_EQ(unregister_server(), S_OK);
    // TearDown checks that DllCanUnloadNow answers S_OK again.
}
