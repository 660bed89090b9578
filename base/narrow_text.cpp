#include "narrow_text.h"

namespace quorvel {

std::string narrow_from(BSTR text) {
    // An incoming text ends at its first NUL, whatever length its BSTR gives.
    return text ? qv::to_narrow(std::u16string_view(text), CP_THREAD_ACP) : std::string();
}

BSTR bstr_from(const std::string& text) noexcept {
    BSTR out = nullptr;
    // Running out of memory leaves `out` null, which says so.
    (void)qv::guarded([&] {
        const std::u16string wide = qv::to_wide(std::string_view(text.c_str()), CP_THREAD_ACP);
        out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    });
    return out;
}

HRESULT assign_narrow(std::string& field, BSTR text) noexcept {
    return qv::guarded([&] { field = narrow_from(text); });
}

}  // namespace quorvel
