// What the platform knows of each VARTYPE, in one table: the size of its
// values, what they own, how a call passes them and whether a type library
// may name it. VARIANT, SAFEARRAY, late binding and the type-library format
// all read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quorvel/platform/variant.h"

namespace qv::automation {

// What a value owns, which says how it is copied and cleared.
enum class Holds : std::uint8_t { kNothing, kBstr, kInterface, kVariant };

// How a call passes a value: the scalar the ABI sees.
enum class Passed : std::uint8_t {
    kNot,
    kSInt8,
    kUInt8,
    kSInt16,
    kUInt16,
    kSInt32,
    kUInt32,
    kSInt64,
    kUInt64,
    kFloat,
    kDouble,
    kPointer,
    kVariant,  // the 24-byte structure
};

struct TypeFacts {
    // Bytes of a value inside a VARIANT or an array element; 0 for a type
    // that holds no value there.
    std::uint8_t size = 0;
    Holds holds = Holds::kNothing;
    Passed passed = Passed::kNot;
    // May stand as the base type of a parameter or a result in a type library.
    bool in_signatures = false;
};

namespace detail {

constexpr std::size_t kKnownTypes = VT_USERDEFINED + 1;

constexpr std::array<TypeFacts, kKnownTypes> type_table() {
    std::array<TypeFacts, kKnownTypes> t{};
    t[VT_I1] = {1, Holds::kNothing, Passed::kSInt8, true};
    t[VT_UI1] = {1, Holds::kNothing, Passed::kUInt8, true};
    t[VT_I2] = {2, Holds::kNothing, Passed::kSInt16, true};
    t[VT_UI2] = {2, Holds::kNothing, Passed::kUInt16, true};
    t[VT_BOOL] = {2, Holds::kNothing, Passed::kSInt16, true};
    t[VT_I4] = {4, Holds::kNothing, Passed::kSInt32, true};
    t[VT_UI4] = {4, Holds::kNothing, Passed::kUInt32, true};
    t[VT_INT] = {4, Holds::kNothing, Passed::kSInt32, true};
    t[VT_UINT] = {4, Holds::kNothing, Passed::kUInt32, true};
    t[VT_ERROR] = {4, Holds::kNothing, Passed::kSInt32, true};
    t[VT_R4] = {4, Holds::kNothing, Passed::kFloat, true};
    t[VT_I8] = {8, Holds::kNothing, Passed::kSInt64, true};
    t[VT_UI8] = {8, Holds::kNothing, Passed::kUInt64, true};
    t[VT_R8] = {8, Holds::kNothing, Passed::kDouble, true};
    t[VT_CY] = {8, Holds::kNothing, Passed::kNot, false};
    t[VT_DATE] = {8, Holds::kNothing, Passed::kNot, false};
    t[VT_BSTR] = {8, Holds::kBstr, Passed::kPointer, true};
    t[VT_UNKNOWN] = {8, Holds::kInterface, Passed::kPointer, true};
    t[VT_DISPATCH] = {8, Holds::kInterface, Passed::kPointer, true};
    t[VT_VARIANT] = {sizeof(VARIANT), Holds::kVariant, Passed::kVariant, true};
    t[VT_HRESULT] = {0, Holds::kNothing, Passed::kSInt32, true};
    t[VT_VOID] = {0, Holds::kNothing, Passed::kNot, true};
    t[VT_USERDEFINED] = {0, Holds::kNothing, Passed::kNot, true};
    return t;
}

inline constexpr std::array<TypeFacts, kKnownTypes> kTypeTable = type_table();

}  // namespace detail

// The facts of a base type (no VT_BYREF or VT_ARRAY); all empty for a type
// the table does not list.
constexpr TypeFacts type_facts(VARTYPE vt) noexcept {
    return vt < detail::kKnownTypes ? detail::kTypeTable[vt] : TypeFacts{};
}

// Bytes a value of a plain type occupies inside a VARIANT or an array.
constexpr std::size_t variant_value_size(VARTYPE vt) noexcept {
    return type_facts(vt).size;
}

// Whether a VARIANT may carry `vt` (with VT_BYREF or VT_ARRAY where allowed).
constexpr bool is_valid_variant_type(VARTYPE vt) noexcept {
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE modifiers = vt & ~VT_TYPEMASK;
    if (modifiers & ~(VT_BYREF | VT_ARRAY)) return false;
    if (base == VT_EMPTY || base == VT_NULL) return modifiers == 0;
    if (base == VT_VARIANT) return modifiers != 0;
    return variant_value_size(base) != 0;
}

}  // namespace qv::automation
