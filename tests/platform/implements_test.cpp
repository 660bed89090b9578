/*
 * Tests qv::implements, the base that gives classes QueryInterface and reference counting for a
 * list of interfaces, and qv::com_ptr. Sample shows one identity across interfaces and their
 * bases. Outer and Tracked show aggregation, FinalConstruct and FinalRelease under the
 * single_threaded and aggregatable policies, and Unowned shows starts_unowned. The com_ptr test
 * counts references through copy, move, copy_to, attach and detach.
 */
#include <gtest/gtest.h>

#include "quorvel/platform.h"

QV_INTERFACE(ITestBase, IUnknown, 0x11111111, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8)
QV_INTERFACE(ITestDerived, ITestBase, 0x22222222, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8)
QV_INTERFACE(ITestOther, IUnknown, 0x33333333, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8)

struct ITestBase : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Base() = 0;
};
struct ITestDerived : ITestBase {
    virtual HRESULT STDMETHODCALLTYPE Derived() = 0;
};
struct ITestOther : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Other() = 0;
};

namespace {

// The destructor sets the caller's flag, so a test can see exactly when the last Release ends the
// object.
class Sample final : public qv::implements<Sample, ITestDerived, ITestOther> {
  public:
    explicit Sample(bool& destroyed) : destroyed_(destroyed) {}
    ~Sample() { destroyed_ = true; }
    HRESULT STDMETHODCALLTYPE Base() override { return 1; }
    HRESULT STDMETHODCALLTYPE Derived() override { return 2; }
    HRESULT STDMETHODCALLTYPE Other() override { return 3; }

  private:
    // Refers to the caller's bool, which must outlive the object.
    bool& destroyed_;
};

}  // namespace

TEST(Implements, QueryInterfaceAnswersTheListAndItsBases) {
    bool destroyed = false;
    {
        auto sample = qv::make<Sample>(destroyed);
        ITestDerived* derived = sample.get();
        auto base = sample.try_as<ITestBase>();
        auto other = sample.try_as<ITestOther>();
        ASSERT_TRUE(base && other);
        EXPECT_EQ(base->Base(), 1);
        EXPECT_EQ(other->Other(), 3);
        // ITestBase is answered with the same pointer as ITestDerived, since the derived interface
        // begins with its base.
        EXPECT_EQ(base.get(), static_cast<ITestBase*>(derived));

        // One identity whichever interface is asked.
        auto id1 = base.try_as<IUnknown>();
        auto id2 = other.try_as<IUnknown>();
        EXPECT_EQ(id1.get(), id2.get());
        EXPECT_EQ(id1.get(), static_cast<IUnknown*>(derived));

        // refused starts non-null so the check below proves that a refused query clears the output
        // pointer.
        void* refused = &destroyed;
        EXPECT_EQ(derived->QueryInterface(IID_IClassFactory, &refused), E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(derived->QueryInterface(IID_ITestOther, nullptr), E_POINTER);

        EXPECT_EQ(derived->AddRef(), 6u) << "make, base, other, id1, id2, and this one";
        EXPECT_EQ(derived->Release(), 5u);
    }
    EXPECT_TRUE(destroyed);
}

namespace {

// An outer object that holds an aggregated object's inner IUnknown and
// answers ITestOther through it.
class Outer final : public qv::implements<Outer, ITestBase> {
  public:
    // ITestOther is sent to the inner object, and every other IID goes to the list-based
    // QueryInterface, which answers only ITestBase and IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (IsEqualIID(riid, IID_ITestOther)) return inner->QueryInterface(riid, ppv);
        return implements::QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE Base() override { return 1; }
    qv::com_ptr<IUnknown> inner;
};

// Counts what its life runs through; FinalConstruct fails when told to.
struct Life {
    int constructed = 0, released = 0, destroyed = 0;
    // The result FinalConstruct returns; setting a failure here makes create_instance fail.
    HRESULT construct_with = S_OK;
};

class Tracked final
    : public qv::implements<Tracked, qv::single_threaded, qv::aggregatable, ITestOther> {
  public:
    // Set by the test before any Tracked is made and cleared afterwards; every constructor step
    // and the destructor count through it.
    static inline Life* life = nullptr;
    ~Tracked() { ++life->destroyed; }
    HRESULT FinalConstruct() {
        ++life->constructed;
        return life->construct_with;
    }
    void FinalRelease() {
        ++life->released;
        // Code run at the end may take and drop references without ending
        // the object a second time.
        AddRef();
        Release();
    }
    HRESULT STDMETHODCALLTYPE Other() override { return 3; }
};

// With starts_unowned, a new object has a count of 0, so the first AddRef gives 1.
class Unowned final
    : public qv::implements<Unowned, qv::single_threaded, qv::starts_unowned, ITestOther> {
  public:
    HRESULT STDMETHODCALLTYPE Other() override { return 3; }
};

}  // namespace

TEST(Implements, PoliciesAggregateCountAndRunFinalSteps) {
    Life life;
    Tracked::life = &life;
    {
        qv::com_ptr<ITestOther> alone;
        ASSERT_EQ(qv::create_instance<Tracked>(nullptr, IID_ITestOther, alone.put_void()), S_OK);
        EXPECT_EQ(alone->AddRef(), 2u) << "the one handed out, and this one";
        alone->Release();
    }
    EXPECT_EQ(life.constructed, 1);
    EXPECT_EQ(life.released, 1);
    EXPECT_EQ(life.destroyed, 1);

    {
        auto outer = qv::make<Outer>();
        // Passing the outer object as the controlling unknown and asking for IID_IUnknown gives
        // back the inner IUnknown, which Outer keeps in inner.
        ASSERT_EQ(qv::create_instance<Tracked>(outer.get(), IID_IUnknown, outer->inner.put_void()),
                  S_OK);
        auto other = outer.try_as<ITestOther>();
        ASSERT_TRUE(other);
        EXPECT_EQ(other->Other(), 3);
        EXPECT_EQ(other.try_as<IUnknown>().get(), outer.try_as<IUnknown>().get())
            << "the aggregated object's interfaces give the outer object's identity";
        EXPECT_EQ(other->AddRef(), 3u) << "counted on the outer object: make, other, and this one";
        other->Release();
        EXPECT_EQ(outer->inner->AddRef(), 2u) << "the inner IUnknown counts the inner object";
        outer->inner->Release();
        other.reset();
        outer->inner.reset();  // as the outer object does at its end
        // Once both the ITestOther pointer and the inner IUnknown are released, the aggregated
        // Tracked ends, making two destroyed in all.
        EXPECT_EQ(life.destroyed, 2);
    }

    life.construct_with = E_FAIL;
    void* refused = &life;
    // FinalConstruct returns E_FAIL; create_instance passes that code on and clears the output
    // pointer.
    EXPECT_EQ(qv::create_instance<Tracked>(nullptr, IID_ITestOther, &refused), E_FAIL);
    EXPECT_EQ(refused, nullptr);
    // The released count goes 1 (alone), 2 (aggregated), 3 (this failed one).
    EXPECT_EQ(life.released, 3) << "a failed construction still runs the final release";
    EXPECT_EQ(life.destroyed, 3);
    Tracked::life = nullptr;

    // Outer lacks the aggregatable policy, so an outer object is refused. The temporary outer ends
    // with the full expression.
    EXPECT_EQ(qv::create_instance<Outer>(qv::make<Outer>().get(), IID_IUnknown, &refused),
              CLASS_E_NOAGGREGATION);

    // The object is never deleted here: the Release to 0 below ends it.
    auto* unowned = new Unowned;
    EXPECT_EQ(unowned->AddRef(), 1u) << "the receiver takes the first reference";
    EXPECT_EQ(unowned->Release(), 0u);
}

TEST(ComPtr, OwnsExactlyOneReference) {
    bool destroyed = false;
    auto sample = qv::make<Sample>(destroyed);
    ITestDerived* raw = sample.get();
    {
        // Copying adds a reference; moving hands it over and leaves copy empty.
        qv::com_ptr<ITestDerived> copy = sample;
        qv::com_ptr<ITestDerived> moved = std::move(copy);
        EXPECT_FALSE(copy);
        // 3 = sample, moved and this AddRef.
        EXPECT_EQ(raw->AddRef(), 3u);
        raw->Release();
        ITestDerived* out = nullptr;
        // copy_to writes a new reference into out, and attach takes that one over without adding
        // another; both pointers then compare equal.
        moved.copy_to(&out);
        qv::com_ptr<ITestDerived> adopted;
        adopted.attach(out);
        EXPECT_EQ(adopted, moved);
    }
    // Back to 2 = sample and this AddRef: the three pointers in the block released theirs.
    EXPECT_EQ(raw->AddRef(), 2u);
    raw->Release();
    // detach gives up the reference without releasing it, so the object ends only at the explicit
    // Release.
    ITestDerived* detached = sample.detach();
    EXPECT_FALSE(destroyed);
    detached->Release();
    EXPECT_TRUE(destroyed);
}
