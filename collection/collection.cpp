#include "collection.h"

#include "enum_variant.h"
#include "narrow_text.h"
#include "store_recall.h"

namespace quorvel {

namespace {

// The variable's tag name now, in `name`: S_OK; S_FALSE when it gives none;
// E_OUTOFMEMORY when it could not for want of memory. Throws std::bad_alloc.
HRESULT current_name(IBoundDataVariable* variable, std::string& name) {
    qv::unique_bstr text;
    const HRESULT hr = variable->get_TaggedName(text.put());
    if (hr == E_OUTOFMEMORY) return hr;
    if (FAILED(hr)) return S_FALSE;
    name = narrow_from(text.get());
    return S_OK;
}

}  // namespace

CBoundDataVariables::~CBoundDataVariables() = default;

HRESULT CBoundDataVariables::FinalConstruct() noexcept {
    return CoCreateFreeThreadedMarshaler(controlling_unknown(), m_pFreeThreadedMarshaler.put());
}

void CBoundDataVariables::FinalRelease() noexcept {
    if (m_psaEnum) SafeArrayDestroy(std::exchange(m_psaEnum, nullptr));
    m_pOwnerNotify.reset();
    m_Entries.clear();
    m_pFreeThreadedMarshaler.reset();
}

HRESULT CBoundDataVariables::Add(IBoundDataVariable* NewVariable) noexcept {
    if (!NewVariable) return S_OK;
    return qv::guarded([&] {
        std::string name;
        RETURN_IF_FAILED(current_name(NewVariable, name));
        m_Entries.push_back(std::make_unique<VariableEntry>(
            VariableEntry{qv::com_ptr<IBoundDataVariable>(NewVariable), std::move(name)}));
        return S_OK;
    });
}

HRESULT CBoundDataVariables::Count(LONG* cVariables) noexcept {
    if (!cVariables) return E_POINTER;
    *cVariables = static_cast<LONG>(m_Entries.size());
    return S_OK;
}

HRESULT CBoundDataVariables::Item(LONG Index, IBoundDataVariable** pVariable) noexcept {
    if (!pVariable) return E_POINTER;
    *pVariable = nullptr;
    if (Index < 0 || static_cast<std::size_t>(Index) >= m_Entries.size()) return E_FAIL;
    m_Entries[static_cast<std::size_t>(Index)]->m_pVariable.copy_to(pVariable);
    return S_OK;
}

HRESULT CBoundDataVariables::Remove(LONG Index) noexcept {
    if (Index < 0 || static_cast<std::size_t>(Index) >= m_Entries.size()) return S_OK;
    const auto at = m_Entries.begin() + Index;
    // Released once out of the list: the variable's Release may call back in.
    const std::unique_ptr<VariableEntry> removed = std::move(*at);
    m_Entries.erase(at);
    return S_OK;
}

HRESULT CBoundDataVariables::FindVariable(BSTR tagName, IBoundDataVariable** pIVar) noexcept {
    if (!pIVar) return E_POINTER;
    *pIVar = nullptr;
    return qv::guarded([&] {
        const std::string key = narrow_from(tagName);
        std::string name;
        for (const auto& entry : m_Entries) {
            bool match = !entry->m_strTagName.empty() && entry->m_strTagName == key;
            if (!match) {
                // A name that could not be had for want of memory is no answer.
                const HRESULT named = current_name(entry->m_pVariable.get(), name);
                RETURN_IF_FAILED(named);
                match = named == S_OK && name == key;
            }
            if (match) {
                entry->m_pVariable.copy_to(pIVar);
                return S_OK;
            }
        }
        return S_FALSE;
    });
}

HRESULT CBoundDataVariables::get_TaggedName(BSTR* pVal) noexcept {
    if (!pVal) return E_POINTER;
    *pVal = bstr_from(m_strTaggedName);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBoundDataVariables::put_TaggedName(BSTR name) noexcept {
    return assign_narrow(m_strTaggedName, name);
}

HRESULT CBoundDataVariables::get_OwnerNotificationInterface(
    IBoundDataNotification** pVal) noexcept {
    if (!pVal) return E_POINTER;
    m_pOwnerNotify.copy_to(pVal);
    return S_OK;
}

HRESULT CBoundDataVariables::put_OwnerNotificationInterface(
    IBoundDataNotification* owner) noexcept {
    m_pOwnerNotify = qv::com_ptr<IBoundDataNotification>(owner);
    return S_OK;
}

HRESULT CBoundDataVariables::get__NewEnum(IUnknown** retval) noexcept {
    if (!retval) return E_POINTER;
    *retval = nullptr;
    if (m_psaEnum) SafeArrayDestroy(m_psaEnum);
    const auto count = static_cast<ULONG>(m_Entries.size());
    m_psaEnum = SafeArrayCreateVector(VT_VARIANT, 0, count);
    if (!m_psaEnum) return E_FAIL;
    for (ULONG i = 0; i < count; ++i) {
        // Each element carries the variable's own IDispatch, so a late-bound
        // client may call it directly; one without is handed out as IUnknown.
        const qv::com_ptr<IBoundDataVariable>& variable = m_Entries[i]->m_pVariable;
        VARIANT element;
        VariantInit(&element);
        if (SUCCEEDED(variable->QueryInterface(IID_IDispatch,
                                               reinterpret_cast<void**>(&element.pdispVal)))) {
            element.vt = VT_DISPATCH;
        } else if (SUCCEEDED(variable->QueryInterface(
                       IID_IUnknown, reinterpret_cast<void**>(&element.punkVal)))) {
            element.vt = VT_UNKNOWN;
        }
        LONG index = static_cast<LONG>(i);
        // An element that cannot be put stays empty, and is handed out so.
        (void)SafeArrayPutElement(m_psaEnum, &index, &element);
        VariantClear(&element);
    }
    IEnumVARIANT* unowned = nullptr;
    RETURN_IF_FAILED(CEnumVariant::CreateFromArray(m_psaEnum, count, &unowned));
    // The first reference is ours to take: the enumerator goes with it if the
    // caller's is not had.
    const qv::com_ptr<IEnumVARIANT> enumerator(unowned);
    return enumerator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(retval));
}

// The entry's variable, or none when a sink removed it meanwhile.
qv::com_ptr<IBoundDataVariable> CBoundDataVariables::variable_at(std::size_t index) const noexcept {
    if (index >= m_Entries.size()) return nullptr;
    return m_Entries[index]->m_pVariable;
}

HRESULT CBoundDataVariables::Store(LONG dwAccess, IUnknown* pUnk, BSTR* bStreamName) noexcept {
    return store_variables(dwAccess, pUnk, bStreamName, m_Entries.size(),
                           [this](std::size_t i) { return variable_at(i); });
}

HRESULT CBoundDataVariables::Recall(LONG dwAccess, IUnknown* pUnk, BSTR* bStreamName) noexcept {
    return recall_variables(dwAccess, pUnk, bStreamName, m_Entries.size(),
                            [this](std::size_t i) { return variable_at(i); });
}

HRESULT CBoundDataVariables::InterfaceSupportsErrorInfo(REFIID riid) noexcept {
    return IsEqualIID(riid, IID_IBoundDataVariables) ? S_OK : S_FALSE;
}

HRESULT create_bound_data_variables(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    return qv::create_instance<CBoundDataVariables>(outer, riid, ppv);
}

}  // namespace quorvel
