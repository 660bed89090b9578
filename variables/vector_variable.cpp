/*
 * Keeps a sparse map from index to value and status behind the vector-variable interface. Reads go
 * through read_element, which first sets the out value to a preset. It then finds the element,
 * makes it from the default value when create-on-request is on, or fails with E_FAIL. Writes add a
 * missing element directly.
 */
#include "vector_variable.h"

namespace quorvel {

template <class Field>
HRESULT CBoundNumericVectorVariable::read_element(LONG index, Field VectorItem::*field,
                                                  Field preset, Field* out) noexcept {
    if (!out) return E_POINTER;
    *out = preset;
    return qv::guarded([&] {
        auto it = m_vecItems.find(index);
        if (it == m_vecItems.end()) {
            // With create-on-request off, a missing index fails with E_FAIL and leaves *out at the
            // preset, such as kUnsetValue for get_Value.
            if (!m_bCreateOnRequest) return E_FAIL;
            // An element made here has the current default value and status eDefault, and it
            // raises VectorLength by one.
            it = m_vecItems.emplace(index, VectorItem{m_dDefaultValue, eDefault}).first;
        }
        *out = it->second.*field;
        return S_OK;
    });
}

HRESULT CBoundNumericVectorVariable::get_Value(LONG cIdx, double* Value) noexcept {
    return read_element(cIdx, &VectorItem::m_dValue, kUnsetValue, Value);
}

HRESULT CBoundNumericVectorVariable::put_Value(LONG cIdx, double value) noexcept {
    // Sinks are told even for a new index and even if the write below then fails.
    notify_changing();
    return qv::guarded([&] {
        // A new index gets status eDefault; an existing element keeps its status and takes only
        // the new value.
        auto [it, made] = m_vecItems.try_emplace(cIdx, VectorItem{value, eDefault});
        if (!made) it->second.m_dValue = value;
    });
}

HRESULT CBoundNumericVectorVariable::VectorLength(LONG* cLength) noexcept {
    // Counts the elements held, not the span of indices: elements at 0 and 1000 give a length of
    // 2.
    return value_out(static_cast<LONG>(m_vecItems.size()), cLength);
}

HRESULT CBoundNumericVectorVariable::SetDefaultValue(double Value) noexcept {
    m_dDefaultValue = Value;
    return S_OK;
}

HRESULT CBoundNumericVectorVariable::CreateOnRequest(LONG bCreate) noexcept {
    m_bCreateOnRequest = bCreate;
    return S_OK;
}

HRESULT CBoundNumericVectorVariable::Erase() noexcept {
    // Only elements go; the default value and the create-on-request setting stay.
    m_vecItems.clear();
    return S_OK;
}

HRESULT CBoundNumericVectorVariable::get_VectorVariableStatus(LONG cIdx,
                                                              tagVariableStatus* pVal) noexcept {
    return read_element(cIdx, &VectorItem::m_eStatus, eDefault, pVal);
}

HRESULT CBoundNumericVectorVariable::put_VectorVariableStatus(LONG cIdx,
                                                              tagVariableStatus status) noexcept {
    return qv::guarded([&] {
        // A status written first gives an element the unset value, not the default.
        auto [it, made] = m_vecItems.try_emplace(cIdx, VectorItem{kUnsetValue, status});
        if (!made) it->second.m_eStatus = status;
    });
}

// Copy calls this inside qv::guarded, so a failed map copy comes back from Copy as an error.
void CBoundNumericVectorVariable::copy_value_into(CBoundNumericVectorVariable& copy) const {
    copy.m_dDefaultValue = m_dDefaultValue;
    copy.m_bCreateOnRequest = m_bCreateOnRequest;
    copy.m_vecItems = m_vecItems;
}

HRESULT create_bound_numeric_vector_variable(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    return qv::create_instance<CBoundNumericVectorVariable>(outer, riid, ppv);
}

}  // namespace quorvel
