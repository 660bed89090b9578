// Text between a code page and UTF-16 for C++ code: the one place that
// measures and fills through MultiByteToWideChar and WideCharToMultiByte.
#pragma once

#include <climits>
#include <string>
#include <string_view>

#include "quorvel/platform/codepage.h"

namespace qv {

// All of `text` (NULs too) in UTF-16. A byte sequence the code page cannot
// decode becomes what the code page makes of it (U+FFFD for UTF-8); a code
// page the platform cannot convert, or a text over INT_MAX bytes, gives the
// empty text. Throws std::bad_alloc.
inline std::u16string to_wide(std::string_view text, UINT code_page) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, out.data(), n);
    return out;
}

// All of `text` (NULs too) in the code page; a character it lacks becomes
// its default character. As to_wide for what cannot be converted.
inline std::string to_narrow(std::u16string_view text, UINT code_page) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int n =
        WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

// UTF-16 and UTF-8, for file names and output for people; a lone surrogate
// becomes U+FFFD.
inline std::string to_utf8(std::u16string_view text) {
    return to_narrow(text, CP_UTF8);
}
inline std::u16string from_utf8(std::string_view text) {
    return to_wide(text, CP_UTF8);
}

}  // namespace qv
