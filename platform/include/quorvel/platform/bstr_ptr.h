// qv::unique_bstr: an owning BSTR.
#pragma once

#include <string_view>
#include <utility>

#include "quorvel/platform/bstr.h"

namespace qv {

class unique_bstr {
  public:
    unique_bstr() noexcept = default;
    // Takes ownership of `b`, which must come from the SysAlloc* functions.
    [[nodiscard]] static unique_bstr adopt(BSTR b) noexcept {
        unique_bstr owner;
        owner.b_ = b;
        return owner;
    }
    // Ownership is taken only through adopt(): a string literal, which some
    // compilers let pass for a BSTR, must never be freed.
    unique_bstr(BSTR) = delete;
    // A new BSTR holding a copy of `text`; empty when allocation fails.
    explicit unique_bstr(std::u16string_view text) noexcept
        : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    // A copy of the text up to its NUL, a string literal's included.
    explicit unique_bstr(const char16_t* text) noexcept
        : unique_bstr(std::u16string_view(text ? text : u"")) {}
    unique_bstr(unique_bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    unique_bstr& operator=(unique_bstr&& o) noexcept {
        reset(std::exchange(o.b_, nullptr));
        return *this;
    }
    unique_bstr(const unique_bstr&) = delete;
    unique_bstr& operator=(const unique_bstr&) = delete;
    ~unique_bstr() { SysFreeString(b_); }

    BSTR get() const noexcept { return b_; }
    BSTR* put() noexcept {
        reset();
        return &b_;
    }
    [[nodiscard]] BSTR release() noexcept { return std::exchange(b_, nullptr); }
    void reset(BSTR b = nullptr) noexcept { SysFreeString(std::exchange(b_, b)); }
    UINT size() const noexcept { return SysStringLen(b_); }
    std::u16string_view view() const noexcept { return {b_ ? b_ : u"", size()}; }

  private:
    BSTR b_ = nullptr;
};

}  // namespace qv
