// ITypeLib and ITypeInfo served from a library in memory.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "quorvel/platform/implements.h"
#include "quorvel/platform/result.h"
#include "typelib_model.h"

namespace qv::typelib {

// Where a reference made inside `from` leads.
struct TypeRef {
    // The library the reference leads into; further references made by that type must be resolved
    // against it.
    const Library* lib;
    // The referenced type, or null when there is none.
    const Type* type;
};
TypeRef resolve(const Library& from, std::uint32_t ref);

// The base of an interface, or a null type when it has none.
TypeRef base_of(const Library& lib, const Type& type);

class DispatchIndex;

// Resolves `names` (a member, then parameters of it) as ITypeInfo::GetIDsOfNames does.
HRESULT ids_of_names(const DispatchIndex& index, LPOLESTR* names, UINT count,
                     MEMBERID* ids) noexcept;

// Serves a Library model through ITypeLib. TypeInfo objects hold references into model_'s types,
// so the model must outlive them.
class TypeLib final : public implements<TypeLib, ITypeLib> {
  public:
    explicit TypeLib(Library model) : model_(std::move(model)) {}

    // The library of the built-in interfaces.
    static TypeLib& builtin();

    const Library& model() const { return model_; }
    // Hands out the type information at index in this library; GetRefTypeInfo passes reference
    // values here.
    HRESULT info_of(UINT index, ITypeInfo** out) noexcept;

    UINT STDMETHODCALLTYPE GetTypeInfoCount() noexcept override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) noexcept override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) noexcept override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid,
                                                ITypeInfo** ppTinfo) noexcept override;
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) noexcept override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) noexcept override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) noexcept override;
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal,
                                     BOOL* pfName) noexcept override;
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                                       MEMBERID* rgMemId, USHORT* pcFound) noexcept override;
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) noexcept override;

  private:
    Library model_;
    // Guards attrs_.
    std::mutex mutex_;
    // Owns TLIBATTR blocks, each keyed by its own address.
    std::unordered_map<const TLIBATTR*, std::unique_ptr<TLIBATTR>> attrs_;
};

// Everything a descriptor handed out owns, freed by the matching Release call.
struct Descriptor;

// One type of a TypeLib, seen through ITypeInfo and built from the library and the type's index in
// it.
class TypeInfo final : public implements<TypeInfo, ITypeInfo> {
  public:
    TypeInfo(TypeLib& lib, UINT index);
    ~TypeInfo();

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) noexcept override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) noexcept override;
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) noexcept override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) noexcept override;
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                       UINT* pcNames) noexcept override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index,
                                                   HREFTYPE* pRefType) noexcept override;
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) noexcept override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                            MEMBERID* pMemId) noexcept override;
    HRESULT STDMETHODCALLTYPE Invoke(void* pvInstance, MEMBERID memid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                               BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) noexcept override;
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                                          BSTR* pBstrName, WORD* pwOrdinal) noexcept override;
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType,
                                             ITypeInfo** ppTInfo) noexcept override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind,
                                              void** ppv) noexcept override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppvObj) noexcept override;
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) noexcept override;
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib,
                                                   UINT* pIndex) noexcept override;
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) noexcept override;
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) noexcept override;
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) noexcept override;

  private:
    // Records a descriptor under the pointer returned to the caller; take_back undoes it.
    HRESULT hand_out(std::unique_ptr<Descriptor> d, const void* key) noexcept;
    // The members' call plans and names, made at the first late-bound use
    // and kept while this type information lives; null when memory ran out.
    const DispatchIndex* dispatch_index() noexcept {
        // Acquire load: once a built index is visible, its contents are visible too, and only the
        // early calls take the locked path.
        const DispatchIndex* ready = dispatch_index_.load(std::memory_order_acquire);
        return ready ? ready : make_dispatch_index();
    }
    const DispatchIndex* make_dispatch_index() noexcept;
    void take_back(const void* key) noexcept;

    // Keeps the library alive, and with it the model that type_ refers into.
    com_ptr<TypeLib> lib_;
    // Position of this type in its library. GetContainingTypeLib reports it, and
    // GetRefTypeOfImplType returns it as a dual interface's reference to itself.
    UINT index_;
    const Type& type_;
    // Guards handed_out_ and the one-time build of the dispatch index.
    std::mutex mutex_;
    // Descriptors given out and not yet released, keyed by the address of the returned structure.
    std::unordered_map<const void*, std::unique_ptr<Descriptor>> handed_out_;
    // Stored once with release order; dispatch_index() reads it without taking the lock.
    std::atomic<const DispatchIndex*> dispatch_index_{nullptr};  // made under mutex_
};

// BSTR of an optional text; null for no text.
BSTR bstr_of(const OptionalText& text) noexcept;

}  // namespace qv::typelib
