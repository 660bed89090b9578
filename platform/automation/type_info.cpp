/*
 * Serves one type of an in-memory type library through ITypeInfo. GetTypeAttr, GetFuncDesc and
 * GetVarDesc each build a Descriptor that owns every node the returned structure points into. They
 * park it in handed_out_, keyed by the returned pointer, and the matching Release call passes that
 * pointer back to free it. Name, documentation and reference queries read the shared Type model
 * directly. GetIDsOfNames and Invoke go through a DispatchIndex that is built on first use and
 * kept until the TypeInfo is destroyed.
 */
#include <deque>
#include <vector>

#include "call_plan.h"
#include "names.h"
#include "type_lib.h"

namespace qv::typelib {

// Backing store for one handed-out descriptor: attr, func or var is the returned structure, and
// the containers hold what it points to. types and defaults are deques because emplace_back on a
// deque never moves existing elements, so TYPEDESC and PARAMDESCEX addresses already stored stay
// valid as more are added.
struct Descriptor {
    TYPEATTR attr{};
    FUNCDESC func{};
    VARDESC var{};
    std::vector<ELEMDESC> params;
    std::deque<TYPEDESC> types;
    std::deque<PARAMDESCEX> defaults;
    VARIANT value{};

    // Frees the variants that to_variant may have filled with a BSTR; the other members release
    // themselves.
    ~Descriptor() {
        for (PARAMDESCEX& d : defaults) VariantClear(&d.varDefaultValue);
        VariantClear(&value);
    }

    // The TYPEDESC chain of `declared`, with its nodes owned here.
    TYPEDESC type_of(const TypeSpec& declared) {
        TYPEDESC base{};
        base.vt = declared.base;
        if (declared.base == VT_USERDEFINED) base.hreftype = declared.ref;
        // Each pointer level stores the type built so far in types and wraps it in a VT_PTR. With
        // base VT_I4 and two levels, the result is a VT_PTR to a stored VT_PTR, which points to a
        // stored VT_I4.
        for (int level = 0; level < declared.pointers; ++level) {
            TYPEDESC& inner = types.emplace_back(base);
            base = TYPEDESC{};
            base.vt = VT_PTR;
            base.lptdesc = &inner;
        }
        return base;
    }
};

namespace {

// A constant as the VARIANT a caller reads; false when it cannot be allocated.
bool to_variant(const Constant& c, VARIANT& v) {
    // Zeroes the variant before vt is set, so union bytes the chosen case does not write stay
    // zero.
    VariantInit(&v);
    v.vt = c.vt;
    switch (c.vt) {
        case VT_R8:
            v.dblVal = c.real;
            return true;
        case VT_BOOL:
            v.boolVal = c.integer ? VARIANT_TRUE : VARIANT_FALSE;
            return true;
        case VT_BSTR:
            v.bstrVal = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
            return v.bstrVal != nullptr;
        // Every other type keeps the integer in lVal, narrowed to LONG.
        default:
            v.lVal = static_cast<LONG>(c.integer);
            return true;
    }
}

bool is_interface(const Type& t) {
    return t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH;
}

// Several functions can share a memid, differing in invkind; this returns whichever is listed
// first, or null when none matches.
const Func* first_func_with(const Type& type, MEMBERID memid) {
    for (const Func& f : type.funcs) {
        if (f.memid == memid) return &f;
    }
    return nullptr;
}

}  // namespace

// type_ is a reference into lib's model, taken by index; lib_ is declared first, so it is set
// before type_ is bound.
TypeInfo::TypeInfo(TypeLib& lib, UINT index)
    : lib_(&lib), index_(index), type_(lib.model().types[index]) {}

TypeInfo::~TypeInfo() {
    // Frees the dispatch index if one was ever built; deleting null does nothing.
    delete dispatch_index_.load(std::memory_order_relaxed);
}

// Stores d under key, which is the pointer given to the caller, so the Release call can find it.
// On allocation failure d is destroyed here and the caller returns the error without handing
// anything out.
HRESULT TypeInfo::hand_out(std::unique_ptr<Descriptor> d, const void* key) noexcept {
    try {
        std::lock_guard lock(mutex_);
        handed_out_.emplace(key, std::move(d));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void TypeInfo::take_back(const void* key) noexcept {
    // The descriptor is moved out under the lock and destroyed when d leaves scope, after the lock
    // is released, so clearing its variants never runs while mutex_ is held. An unknown key is
    // ignored.
    std::unique_ptr<Descriptor> d;
    {
        std::lock_guard lock(mutex_);
        auto it = handed_out_.find(key);
        if (it == handed_out_.end()) return;
        d = std::move(it->second);
        handed_out_.erase(it);
    }
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) noexcept {
    if (!ppTypeAttr) return E_INVALIDARG;
    *ppTypeAttr = nullptr;
    // This method has no try block, so nothrow new turns allocation failure into E_OUTOFMEMORY
    // instead of an exception.
    auto d = std::unique_ptr<Descriptor>(new (std::nothrow) Descriptor);
    if (!d) return E_OUTOFMEMORY;
    TYPEATTR& a = d->attr;
    a.guid = type_.guid;
    a.lcid = lib_->model().lcid;
    a.memidConstructor = MEMBERID_NIL;
    a.memidDestructor = MEMBERID_NIL;
    a.typekind = type_.kind;
    a.cFuncs = static_cast<WORD>(type_.funcs.size());
    a.cVars = static_cast<WORD>(type_.vars.size());
    a.cImplTypes = static_cast<WORD>(type_.impls.size());
    // Enums report a 4-byte instance; every other kind reports the size and alignment of a
    // pointer.
    a.cbSizeInstance = type_.kind == TKIND_ENUM ? 4 : sizeof(void*);
    a.cbAlignment = type_.kind == TKIND_ENUM ? 4 : alignof(void*);
    // Vtable size is slots times pointer size: 7 slots on a 64-bit build give 56. Non-interface
    // kinds report 0.
    a.cbSizeVft = static_cast<WORD>(is_interface(type_) ? type_.vtable_slots * sizeof(void*) : 0);
    a.wTypeFlags = type_.flags;
    a.wMajorVerNum = type_.major;
    a.wMinorVerNum = type_.minor;
    a.tdescAlias.vt = VT_EMPTY;
    // The address of attr inside the heap Descriptor stays fixed when the unique_ptr moves, so it
    // serves as both the returned pointer and the lookup key.
    TYPEATTR* out = &d->attr;
    RETURN_IF_FAILED(hand_out(std::move(d), out));
    *ppTypeAttr = out;
    return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) noexcept {
    if (!ppFuncDesc) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    if (index >= type_.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Func& f = type_.funcs[index];
    try {
        auto d = std::make_unique<Descriptor>();
        FUNCDESC& fd = d->func;
        fd.memid = f.memid;
        // Every function is described as a pure virtual stdcall vtable entry.
        fd.funckind = FUNC_PUREVIRTUAL;
        fd.invkind = f.invkind;
        fd.callconv = CC_STDCALL;
        fd.cParams = static_cast<SHORT>(f.params.size());
        // Byte offset in the vtable: slot 3 on a 64-bit build gives 24.
        fd.oVft = static_cast<SHORT>(f.slot * sizeof(void*));
        fd.wFuncFlags = f.flags;
        fd.elemdescFunc.tdesc = d->type_of(f.result);
        // Sized once, before any ELEMDESC address is taken, so lprgelemdescParam stays valid.
        d->params.resize(f.params.size());
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            const Param& p = f.params[i];
            ELEMDESC& e = d->params[i];
            e.tdesc = d->type_of(p.type);
            e.paramdesc.wParamFlags = p.flags;
            // cParamsOpt counts optional parameters that have no default; a parameter flagged with
            // both FOPT and FHASDEFAULT is not counted.
            if ((p.flags & PARAMFLAG_FOPT) && !(p.flags & PARAMFLAG_FHASDEFAULT)) ++fd.cParamsOpt;
            if (p.default_value) {
                PARAMDESCEX& ex = d->defaults.emplace_back();
                ex.cBytes = sizeof(PARAMDESCEX);
                // Returning here destroys d, which clears the defaults converted so far.
                if (!to_variant(*p.default_value, ex.varDefaultValue)) return E_OUTOFMEMORY;
                e.paramdesc.pparamdescex = &ex;
            }
        }
        // With no parameters the array is null rather than a pointer into an empty vector.
        fd.lprgelemdescParam = d->params.empty() ? nullptr : d->params.data();
        FUNCDESC* out = &d->func;
        RETURN_IF_FAILED(hand_out(std::move(d), out));
        *ppFuncDesc = out;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT TypeInfo::GetVarDesc(UINT index, VARDESC** ppVarDesc) noexcept {
    if (!ppVarDesc) return E_INVALIDARG;
    *ppVarDesc = nullptr;
    if (index >= type_.vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Var& v = type_.vars[index];
    try {
        auto d = std::make_unique<Descriptor>();
        VARDESC& vd = d->var;
        vd.memid = v.memid;
        // Every variable is described as a constant whose value lives in d->value.
        vd.varkind = VAR_CONST;
        vd.wVarFlags = v.flags;
        vd.elemdescVar.tdesc = d->type_of(v.type);
        if (!to_variant(v.value, d->value)) return E_OUTOFMEMORY;
        vd.lpvarValue = &d->value;
        VARDESC* out = &d->var;
        RETURN_IF_FAILED(hand_out(std::move(d), out));
        *ppVarDesc = out;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void TypeInfo::ReleaseTypeAttr(TYPEATTR* pTypeAttr) noexcept {
    take_back(pTypeAttr);
}
void TypeInfo::ReleaseFuncDesc(FUNCDESC* pFuncDesc) noexcept {
    take_back(pFuncDesc);
}
void TypeInfo::ReleaseVarDesc(VARDESC* pVarDesc) noexcept {
    take_back(pVarDesc);
}

HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                           UINT* pcNames) noexcept {
    if (!rgBstrNames || !pcNames) return E_INVALIDARG;
    *pcNames = 0;
    std::vector<const std::u16string*> names;
    const Library* lib = &lib_->model();
    // Searches this type, then each base in turn, until some type yields a name. A matching
    // function gives its own name followed by each named parameter's, and unnamed parameters are
    // skipped. A variable is tried only when no function matched.
    for (const Type* t = &type_; t && names.empty();) {
        if (const Func* f = first_func_with(*t, memid)) {
            names.push_back(&f->name);
            for (const Param& p : f->params) {
                if (p.name) names.push_back(&*p.name);
            }
        }
        for (const Var& v : t->vars) {
            if (names.empty() && v.memid == memid) names.push_back(&v.name);
        }
        // base_of resolves against the library holding the current type, and lib follows the base
        // into its library for the next step.
        const TypeRef base = base_of(*lib, *t);
        lib = base.lib;
        t = base.type;
    }
    if (names.empty()) return TYPE_E_ELEMENTNOTFOUND;
    // Copies at most cMaxNames names. With cMaxNames 1, a function with two named parameters
    // returns only its own name, and *pcNames is 1.
    UINT n = 0;
    for (; n < cMaxNames && n < names.size(); ++n) {
        rgBstrNames[n] = bstr_of(*names[n]);
        // On a failed allocation, the names already made are freed and *pcNames stays 0.
        if (!rgBstrNames[n]) {
            while (n) SysFreeString(rgBstrNames[--n]);
            return E_OUTOFMEMORY;
        }
    }
    *pcNames = n;
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) noexcept {
    if (!pRefType) return E_INVALIDARG;
    // -1 asks a dual interface for its vtable side, which is this same description.
    if (index == static_cast<UINT>(-1) && (type_.flags & TYPEFLAG_FDUAL)) {
        *pRefType = index_;
        return S_OK;
    }
    if (index >= type_.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = type_.impls[index].ref;
    return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) noexcept {
    if (!pImplTypeFlags) return E_INVALIDARG;
    if (index >= type_.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = type_.impls[index].flags;
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) noexcept {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    // A reference with kBuiltinRef set is looked up in the built-in library with that bit cleared;
    // any other reference is an index into this type's own library.
    if (hRefType & kBuiltinRef) return TypeLib::builtin().info_of(hRefType & ~kBuiltinRef, ppTInfo);
    return lib_->info_of(hRefType, ppTInfo);
}

const DispatchIndex* TypeInfo::make_dispatch_index() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    // Checked again under the lock because another thread may have built the index after
    // dispatch_index() saw null, so the index is built only once.
    if (!dispatch_index_.load(std::memory_order_relaxed)) {
        try {
            // The release store pairs with the acquire load in dispatch_index(), so a thread that
            // sees the pointer also sees the finished index.
            dispatch_index_.store(new DispatchIndex(lib_->model(), type_),
                                  std::memory_order_release);
        } catch (const std::bad_alloc&) {
            return nullptr;  // the next call tries again
        }
    }
    return dispatch_index_.load(std::memory_order_relaxed);
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) noexcept {
    const DispatchIndex* index = dispatch_index();
    if (!index) return E_OUTOFMEMORY;
    return ids_of_names(*index, rgszNames, cNames, pMemId);
}

HRESULT TypeInfo::Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept {
    DISPPARAMS* p = pDispParams;
    // Rejects a missing instance, more named arguments than arguments, and a nonzero count without
    // its array, all before any member lookup.
    if (!pvInstance || !p || p->cNamedArgs > p->cArgs || (p->cArgs && !p->rgvarg) ||
        (p->cNamedArgs && !p->rgdispidNamedArgs))
        return E_INVALIDARG;
    const DispatchIndex* index = dispatch_index();
    if (!index) return E_OUTOFMEMORY;
    // The plan is chosen by memid and invoke flags together; no plan means there is no member of
    // that kind.
    const MemberPlan* plan = index->member(memid, wFlags);
    if (!plan) return DISP_E_MEMBERNOTFOUND;
    return invoke(*plan, pvInstance, p, pVarResult, pExcepInfo, puArgErr);
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) noexcept {
    const std::u16string* name = nullptr;
    const OptionalText* doc = nullptr;
    DWORD context = 0;
    // MEMBERID_NIL asks about the type itself; otherwise the first function with the memid is
    // used, then a variable. Variables carry no help context, so context stays 0 for them.
    if (memid == MEMBERID_NIL) {
        name = &type_.name, doc = &type_.doc, context = type_.help_context;
    } else if (const Func* f = first_func_with(type_, memid)) {
        name = &f->name, doc = &f->doc, context = f->help_context;
    } else {
        for (const Var& v : type_.vars) {
            if (v.memid == memid) {
                name = &v.name, doc = &v.doc;
                break;
            }
        }
    }
    if (!name) return TYPE_E_ELEMENTNOTFOUND;
    // Only a failure to allocate the name is reported; the doc string and help file get null when
    // their text is absent.
    if (pBstrName && !(*pBstrName = bstr_of(*name))) return E_OUTOFMEMORY;
    if (pBstrDocString) *pBstrDocString = bstr_of(*doc);
    if (pdwHelpContext) *pdwHelpContext = context;
    if (pBstrHelpFile) *pBstrHelpFile = bstr_of(lib_->model().help_file);
    return S_OK;
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) noexcept {
    if (ppTLib) {
        // The caller receives its own reference, hence the AddRef.
        lib_->AddRef();
        *ppTLib = lib_.get();
    }
    if (pIndex) *pIndex = index_;
    return S_OK;
}

HRESULT TypeInfo::GetTypeComp(ITypeComp** ppTComp) noexcept {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
}

// Members here are reached through vtables rather than DLL exports, so every query is refused.
HRESULT TypeInfo::GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) noexcept {
    return TYPE_E_BADMODULEKIND;
}

HRESULT TypeInfo::AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) noexcept {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

HRESULT TypeInfo::CreateInstance(IUnknown*, REFIID, void** ppvObj) noexcept {
    if (ppvObj) *ppvObj = nullptr;
    return E_NOTIMPL;
}

// Reports success with a null mops string.
HRESULT TypeInfo::GetMops(MEMBERID, BSTR* pBstrMops) noexcept {
    if (pBstrMops) *pBstrMops = nullptr;
    return S_OK;
}

}  // namespace qv::typelib
