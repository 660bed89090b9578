#include "narrow_text.h"

namespace quorvel {

std::string narrow_from(BSTR text) {
    // An incoming text ends at its first NUL, whatever length its BSTR gives.
    return text ? qv::to_narrow(std::u16string_view(text), CP_THREAD_ACP) : std::string();
}

BSTR bstr_from(const std::string& text) noexcept {
    try {
        const std::u16string wide = qv::to_wide(std::string_view(text.c_str()), CP_THREAD_ACP);
        return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HRESULT assign_narrow(std::string& field, BSTR text) noexcept {
    try {
        field = narrow_from(text);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace quorvel
