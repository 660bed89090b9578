/*
 * Converts between UTF-8 and UTF-16 for the utf8() code page. Decoding checks each sequence with
 * sequence_at. A byte that starts no well-formed sequence either fails a strict decode or becomes
 * one U+FFFD, and decoding resumes at the next byte. Encoding joins surrogate pairs into one code
 * point and turns each lone surrogate into U+FFFD unless strict.
 */
#include "code_page.h"

namespace qv::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Code points past U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D
// and then 0xDE00.
void put_code_point(char32_t cp, WideOutput& out) {
    if (cp < 0x10000) {
        out.put(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.put(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Each branch writes the shortest form: U+00E9 becomes 0xC3 0xA9.
void put_utf8(char32_t cp, NarrowOutput& out) {
    if (cp < 0x80) {
        out.put(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.put(static_cast<char>(0xC0 | (cp >> 6)));
        out.put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.put(static_cast<char>(0xE0 | (cp >> 12)));
        out.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.put(static_cast<char>(0xF0 | (cp >> 18)));
        out.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed sequence starting at `in[i]` and its code point;
// 0 when the bytes there do not start one (overlong, surrogate, out of range,
// cut short).
std::size_t sequence_at(std::string_view in, std::size_t i, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(in[i]);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (in.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(in[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min refuses overlong forms, such as 0xE0 0x80 0x80 decoding to 0, and the surrogate range
    // refuses 0xED 0xA0 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

class Utf8 final : public CodePage {
  public:
    bool decode(std::string_view in, bool strict, WideOutput& out) const noexcept override {
        for (std::size_t i = 0; i < in.size();) {
            char32_t cp;
            const std::size_t length = sequence_at(in, i, cp);
            if (length == 0) {
                if (strict) return false;
                out.put(kReplacement);
                // Skipping a single byte lets the next one be read afresh: 0xE2 0x82 followed by
                // 'A' gives two U+FFFD and then 'A'.
                ++i;
                continue;
            }
            put_code_point(cp, out);
            i += length;
        }
        return true;
    }

    bool encode(std::u16string_view in, bool strict, EncodeReplacement&,
                NarrowOutput& out) const noexcept override {
        for (std::size_t i = 0; i < in.size(); ++i) {
            const char16_t u = in[i];
            if (is_high_surrogate(u) && i + 1 < in.size() && is_low_surrogate(in[i + 1])) {
                // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
                put_utf8(0x10000 + ((char32_t{u} - 0xD800) << 10) + (in[i + 1] - 0xDC00), out);
                ++i;
            } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
                if (strict) return false;
                // The replacement record is left alone: UTF-8 encodes U+FFFD like any other code
                // point.
                put_utf8(kReplacement, out);
            } else {
                put_utf8(u, out);
            }
        }
        return true;
    }
};

}  // namespace

const CodePage& utf8() noexcept {
    // A function-local static, built on first call and shared by every caller.
    static const Utf8 page;
    return page;
}

}  // namespace qv::text
