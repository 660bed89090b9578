/*
 * Implements CBoundEnumVariable with two independent tables. One is a list of keyed choice texts,
 * kept in insertion order with a set of its keys for duplicate checks, and walked by Reset and
 * Next through m_lPosition. The other is a map of integer values by offset, which can grow on
 * demand starting from m_lDefaultValue. Failures are reported through raise_error, and successful
 * value reads and writes call notify_changing.
 */
#include "enum_variable.h"

#include <limits>

#include "error_record.h"

namespace quorvel {
namespace {

HRESULT invalid_index() {
    return raise_error("Invalid Index", &IID_IBoundEnumVariable, E_INVALIDARG);
}

}  // namespace

HRESULT CBoundEnumVariable::get_EnumStringAt(LONG cPos, BSTR* pVal) noexcept {
    if (!pVal) return E_POINTER;
    // cPos is a position in insertion order, not a key.
    if (cPos < 0 || static_cast<std::size_t>(cPos) >= m_vecKeys.size())
        return raise_error("Index Out Of Range", &IID_IBoundEnumVariable, E_FAIL);
    *pVal = bstr_from(m_vecKeys[static_cast<std::size_t>(cPos)].m_strText);
    // A null result from bstr_from is reported as out of memory.
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBoundEnumVariable::get_Value(LONG cOffset, LONG* pVal) noexcept {
    if (!pVal) return E_POINTER;
    auto it = m_vecValues.find(cOffset);
    if (it == m_vecValues.end()) {
        // Without create-on-request, a missing offset fails with "Invalid Index" and E_INVALIDARG.
        if (!m_bCreateOnRequest) return invalid_index();
        // The insertion is guarded so that an allocation failure becomes an HRESULT. The new
        // offset starts at m_lDefaultValue.
        RETURN_IF_FAILED(
            qv::guarded([&] { it = m_vecValues.emplace(cOffset, m_lDefaultValue).first; }));
    }
    *pVal = it->second;
    notify_changing();
    return S_OK;
}

HRESULT CBoundEnumVariable::put_Value(LONG cOffset, LONG value) noexcept {
    auto it = m_vecValues.find(cOffset);
    // Writes to an existing offset always succeed. A new offset is made only when
    // create-on-request is on.
    if (it == m_vecValues.end() && !m_bCreateOnRequest) return invalid_index();
    RETURN_IF_FAILED(qv::guarded([&] { m_vecValues[cOffset] = value; }));
    notify_changing();
    return S_OK;
}

HRESULT CBoundEnumVariable::Length(LONG* cLength) noexcept {
    // Counts the choice texts; VectorLength counts the values.
    return value_out(static_cast<LONG>(m_vecKeys.size()), cLength);
}

HRESULT CBoundEnumVariable::CreateOnRequest(LONG bCreate) noexcept {
    m_bCreateOnRequest = bCreate;
    return S_OK;
}

HRESULT CBoundEnumVariable::SetDefaultValue(LONG cValue) noexcept {
    m_lDefaultValue = cValue;
    return S_OK;
}

HRESULT CBoundEnumVariable::Initialize(LONG cKey, BSTR szValue) noexcept {
    // Clearing the keys leaves m_lPosition unchanged. Key -2 also empties the values.
    if (!szValue && (cKey == -1 || cKey == -2)) {
        m_vecKeys.clear();
        m_keysPresent.clear();
        if (cKey == -2) m_vecValues.clear();
        return S_OK;
    }
    // A repeated key fails and leaves both key tables as they were.
    if (m_keysPresent.count(cKey)) return raise_error("Invalid or Duplicate Key", nullptr, E_FAIL);
    return qv::guarded([&] {
        m_vecKeys.push_back({cKey, narrow_from(szValue)});
        // A key is in both tables or in neither.
        const HRESULT present = qv::guarded([&] { m_keysPresent.insert(cKey); });
        // If the set insert fails, the text just added is removed, so the two key tables never
        // disagree.
        if (FAILED(present)) m_vecKeys.pop_back();
        return present;
    });
}

HRESULT CBoundEnumVariable::text_at_position(BSTR* out) const noexcept {
    // A position outside the keys gives an empty text, not a failure.
    const bool inside =
        m_lPosition >= 0 && static_cast<std::size_t>(m_lPosition) < m_vecKeys.size();
    *out = bstr_from(inside ? m_vecKeys[static_cast<std::size_t>(m_lPosition)].m_strText
                            : empty_text());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBoundEnumVariable::Reset(BSTR* szValue) noexcept {
    // The position is reset even when the output pointer is null.
    m_lPosition = 0;
    if (!szValue) return E_POINTER;
    return text_at_position(szValue);
}

HRESULT CBoundEnumVariable::Next(BSTR* szNext) noexcept {
    // Past the end the position stops at its largest value rather than wrap.
    if (m_lPosition < std::numeric_limits<LONG>::max()) ++m_lPosition;
    if (!szNext) return E_POINTER;
    return text_at_position(szNext);
}

HRESULT CBoundEnumVariable::VectorLength(LONG* cLength) noexcept {
    return value_out(static_cast<LONG>(m_vecValues.size()), cLength);
}

void CBoundEnumVariable::copy_value_into(CBoundEnumVariable& copy) const {
    // Copies the position, the create-on-request flag, the status, both key tables and the values.
    copy.m_lPosition = m_lPosition;
    copy.m_bCreateOnRequest = m_bCreateOnRequest;
    copy.m_eStatus = m_eStatus;
    copy.m_vecKeys = m_vecKeys;
    copy.m_keysPresent = m_keysPresent;
    copy.m_vecValues = m_vecValues;
}

HRESULT create_bound_enum_variable(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    return qv::create_instance<CBoundEnumVariable>(outer, riid, ppv);
}

}  // namespace quorvel
