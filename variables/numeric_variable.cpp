/*
 * Reads and writes the one double a bound numeric variable holds, and makes instances through
 * qv::create_instance, alone or inside an outer object; put_Value returns S_OK whatever the sinks
 * answer.
 */
#include "numeric_variable.h"

namespace quorvel {

HRESULT CBoundNumericVariable::get_Value(double* pVal) noexcept {
    return value_out(m_dValue, pVal);
}

HRESULT CBoundNumericVariable::put_Value(double value) noexcept {
    m_dValue = value;
    notify_changing();
    return S_OK;
}

HRESULT create_bound_numeric_variable(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    return qv::create_instance<CBoundNumericVariable>(outer, riid, ppv);
}

}  // namespace quorvel
