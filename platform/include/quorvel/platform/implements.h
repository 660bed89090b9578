// qv::implements<D, T...>: a reference-counted object whose QueryInterface is
// written from its list of interfaces. Every object of the platform, of the
// component module and of hosts that want one is built on it.
//
// The list holds interfaces, implementation classes that stand for one (they
// name it as `interface_type`, as a separate IDispatch does), and policies
// (types derived from qv::policy) that choose how the object behaves:
//
//   qv::single_threaded  a plain count, for objects that one thread calls at
//                        a time (apartment objects); without it the count is
//                        atomic, for objects shared between threads
//   qv::aggregatable     the object may be made inside an outer object
//                        (qv::create_instance with an outer): its interfaces
//                        then hand IUnknown calls to the outer object, and an
//                        inner IUnknown of its own carries the count
//   qv::starts_unowned   the object starts with no reference: its maker hands
//                        it out and the receiver takes the first; otherwise
//                        it starts with one, owned by its maker (qv::make)
//
// Any other policy is a base of the object like the interfaces, constructed
// first and destroyed last: a module's lock held for an object's life is one.
//
// The first interface of the list gives the object's IUnknown identity; an
// IID is answered by the first entry whose interface is it or derives from it.
// D may define `HRESULT FinalConstruct()`, run by qv::create_instance before
// anything is handed out, and `void FinalRelease()`, run at the last Release
// before D is destroyed. From the last Release on, the count is held far from
// zero, so AddRef and Release by code that runs during destruction (a sink
// told of the final release, say) never destroy the object a second time.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "quorvel/platform/com_ptr.h"

namespace qv {

struct policy {};
struct single_threaded : policy {};
struct aggregatable : policy {};
struct starts_unowned : policy {};

namespace detail {

template <class T>
inline constexpr bool is_policy = std::is_base_of_v<policy, T>;

// The interface an entry of the list stands for.
template <class T, class = void>
struct interface_of {
    using type = T;
};
template <class T>
struct interface_of<T, std::void_t<typename T::interface_type>> {
    using type = typename T::interface_type;
};

// Whether D defines FinalConstruct and FinalRelease.
template <class D, class = void>
struct has_final_construct : std::false_type {};
template <class D>
struct has_final_construct<D, std::void_t<decltype(std::declval<D&>().FinalConstruct())>>
    : std::true_type {};
template <class D, class = void>
struct has_final_release : std::false_type {};
template <class D>
struct has_final_release<D, std::void_t<decltype(std::declval<D&>().FinalRelease())>>
    : std::true_type {};

// True when interface I is `riid` or derives from the interface that is.
template <class I>
bool answers(REFIID riid) noexcept {
    if constexpr (std::is_void_v<I>) {
        return false;
    } else {
        return IsEqualIID(riid, iid_of<I>) ||
               answers<typename interface_traits<I>::base_type>(riid);
    }
}

template <class... T>
struct first_interface;
template <class First, class... Rest>
struct first_interface<First, Rest...> {
    using type =
        std::conditional_t<is_policy<First>, typename first_interface<Rest...>::type, First>;
};
template <>
struct first_interface<> {
    using type = void;
};

// A count held at this value while an object is destroyed.
inline constexpr LONG kDestroyingCount = -1073741823;

// What an object that cannot be aggregated keeps in place of an outer object.
struct no_outer {};

}  // namespace detail

template <class D, class... T>
class implements : public T... {
    using identity_entry = typename detail::first_interface<T...>::type;
    static_assert(!std::is_void_v<identity_entry>, "an object answers at least one interface");

  public:
    static constexpr bool kAggregatable = (std::is_same_v<T, aggregatable> || ...);
    static constexpr bool kSingleThreaded = (std::is_same_v<T, single_threaded> || ...);
    static constexpr bool kStartsUnowned = (std::is_same_v<T, starts_unowned> || ...);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
        if constexpr (kAggregatable) {
            if (outer_.unknown) return outer_.unknown->QueryInterface(riid, ppv);
        }
        if (!ppv) return E_POINTER;
        *ppv = IsEqualIID(riid, IID_IUnknown) ? identity() : find(riid);
        if (!*ppv) return E_NOINTERFACE;
        // Through the pointer handed out, so that a class's own AddRef runs.
        static_cast<IUnknown*>(*ppv)->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        if constexpr (kAggregatable) {
            if (outer_.unknown) return outer_.unknown->AddRef();
        }
        return add_own();
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        if constexpr (kAggregatable) {
            if (outer_.unknown) return outer_.unknown->Release();
        }
        return release_own();
    }

  protected:
    implements() noexcept {
        if constexpr (kAggregatable) outer_.inner.bind(this);
    }
    ~implements() = default;
    implements(const implements&) = delete;
    implements& operator=(const implements&) = delete;

    // The object's identity: its first interface.
    IUnknown* identity() noexcept {
        return static_cast<IUnknown*>(
            static_cast<interface_t<identity_entry>*>(static_cast<identity_entry*>(this)));
    }
    // The outer object when aggregated, else null.
    IUnknown* outer() const noexcept {
        if constexpr (kAggregatable) return outer_.unknown;
        return nullptr;
    }
    // Whom IUnknown calls on the object's interfaces reach.
    IUnknown* controlling_unknown() noexcept { return outer() ? outer() : identity(); }

  private:
    template <class X>
    using interface_t = typename detail::interface_of<X>::type;

    template <class X>
    friend HRESULT create_instance(IUnknown* outer, REFIID riid, void** ppv) noexcept;

    // The first entry of the list that answers `riid`, not counted.
    void* find(REFIID riid) noexcept {
        void* found = nullptr;
        (
            [&] {
                if constexpr (!detail::is_policy<T>) {
                    if (!found && detail::answers<interface_t<T>>(riid))
                        found = static_cast<interface_t<T>*>(static_cast<T*>(this));
                }
            }(),
            ...);
        return found;
    }

    ULONG add_own() noexcept {
        if constexpr (kSingleThreaded)
            return static_cast<ULONG>(++refs_);
        else
            return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    ULONG release_own() noexcept {
        LONG left;
        if constexpr (kSingleThreaded)
            left = --refs_;
        else
            left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) destroy();
        return static_cast<ULONG>(left);
    }
    void destroy() noexcept {
        refs_ = detail::kDestroyingCount;
        if constexpr (detail::has_final_release<D>::value) static_cast<D*>(this)->FinalRelease();
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
#endif
        // D is the most derived class by this template's contract, so the
        // interfaces' want of a virtual destructor does not matter here.
        delete static_cast<D*>(this);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    }

    // The aggregated object's own IUnknown, which the outer object holds.
    class Inner final : public IUnknown {
      public:
        void bind(implements* owner) noexcept { owner_ = owner; }
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
            if (!ppv) return E_POINTER;
            *ppv =
                IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : owner_->find(riid);
            if (!*ppv) return E_NOINTERFACE;
            static_cast<IUnknown*>(*ppv)->AddRef();  // other interfaces count on the outer object
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() noexcept override { return owner_->add_own(); }
        ULONG STDMETHODCALLTYPE Release() noexcept override { return owner_->release_own(); }

      private:
        implements* owner_ = nullptr;
    };
    struct Outer {
        IUnknown* unknown = nullptr;  // not counted
        Inner inner;
    };

    std::conditional_t<kSingleThreaded, LONG, std::atomic<LONG>> refs_{kStartsUnowned ? 0 : 1};
    std::conditional_t<kAggregatable, Outer, detail::no_outer> outer_;
};

// A new D holding its first reference; empty when memory runs out.
template <class D, class... A>
com_ptr<D> make(A&&... args) noexcept {
    static_assert(!D::kStartsUnowned, "an object that starts unowned is handed out, not kept");
    com_ptr<D> p;
    p.attach(new (std::nothrow) D(std::forward<A>(args)...));
    return p;
}

// Makes a D standing alone (no outer object) or inside `outer`, runs its
// FinalConstruct, and hands out interface `riid` (an aggregated object hands
// its inner IUnknown to the outer object, which asks for nothing else). A
// failure destroys the object, its FinalRelease included.
template <class D>
HRESULT create_instance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if constexpr (!D::kAggregatable) {
        if (outer) return CLASS_E_NOAGGREGATION;
    }
    D* object = new (std::nothrow) D();
    if (!object) return E_OUTOFMEMORY;
    if constexpr (D::kAggregatable) object->outer_.unknown = outer;
    // The maker's reference keeps the object alive through FinalConstruct.
    HRESULT hr = S_OK;
    if constexpr (detail::has_final_construct<D>::value) hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) {
        if constexpr (D::kAggregatable)
            hr = outer ? object->outer_.inner.QueryInterface(riid, ppv)
                       : object->QueryInterface(riid, ppv);
        else
            hr = object->QueryInterface(riid, ppv);
    }
    object->release_own();  // destroys the object when nothing was handed out
    return hr;
}

}  // namespace qv
