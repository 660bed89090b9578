// What late binding needs of one interface, worked out once from its
// description: for each member a call plan (its slot, its parameters'
// shapes and a libffi call interface prepared for its signature), found by
// DISPID, and its members found by name.
#pragma once

#include <ffi.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "type_lib.h"
#include "typelib_format.h"

namespace qv::typelib {

// What a parameter's type comes to once user-defined types are looked through.
struct Shape {
    VARTYPE vt = VT_EMPTY;  // a scalar; VT_UNKNOWN or VT_DISPATCH for interfaces
    int pointers = 0;
    const GUID* iid = nullptr;  // interfaces: the one to ask the argument for
};

struct ParamPlan {
    const Param* param = nullptr;
    Shape shape;
    ffi_type* type = nullptr;  // null: a type no late-bound call can pass
};

struct MemberPlan {
    const Library* lib = nullptr;  // the library that describes the member
    const Func* func = nullptr;
    std::vector<ParamPlan> params;  // one per parameter of the member
    // The parameters a caller supplies (all but the retval and the locale), in order.
    std::array<std::uint8_t, kMaxParams> supplied{};
    std::size_t supplied_count = 0;
    int retval = -1;
    Shape retval_pointee;
    Shape returned;
    // DISP_E_BADVARTYPE for a result no late-bound call can return,
    // DISP_E_BADCALLEE for a signature libffi cannot call; S_OK otherwise.
    HRESULT callable = S_OK;
    std::array<ffi_type*, kMaxParams + 1> types{};
    ffi_cif cif{};
    // Every argument and the result travel in registers: the member is
    // called straight through a function pointer, without libffi.
    bool in_registers = false;
};

// Builds the plan of `f`, a member of an interface described in `lib`.
// Throws std::bad_alloc.
std::unique_ptr<MemberPlan> plan_member(const Library& lib, const Func& f);

// Calls the planned member through the vtable of `instance`.
HRESULT invoke(const MemberPlan& plan, void* instance, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* excep, UINT* arg_err) noexcept;

// A member found by name: its id and the type that declares it.
struct NamedMember {
    MEMBERID memid = MEMBERID_NIL;
    const Type* type = nullptr;
};

class DispatchIndex {
  public:
    // Throws std::bad_alloc.
    DispatchIndex(const Library& lib, const Type& type);

    // The member `memid` that answers `flags`, searched as the interface
    // and then its bases declare them; null when there is none.
    const MemberPlan* member(MEMBERID memid, WORD flags) const noexcept {
        // Bits beyond the four DISPATCH_* flags name no kind of member.
        return by_id_[id_slot(memid)].by_flags[flags & 0xF];
    }

    // The first function or variable so named (case-folded), in the same
    // order; `name` ends at its NUL.
    NamedMember named(const OLECHAR* name) const noexcept;

  private:
    // Names in an open-addressed table like the ids', by a hash of the
    // case-folded name.
    struct NameSlot {
        std::uint32_t hash = 0;
        const std::u16string* text = nullptr;  // null: an empty slot
        NamedMember member;
    };
    std::size_t name_slot(std::uint32_t hash, std::u16string_view name) const noexcept;
    // Members by id in an open-addressed table (a power of two long, at
    // most half full). Each slot holds, for every combination of the four
    // DISPATCH_* flags, the first member of its id that answers it.
    struct IdSlot {
        MEMBERID memid = MEMBERID_NIL;
        bool used = false;
        std::array<const MemberPlan*, 16> by_flags{};
    };
    std::size_t id_slot(MEMBERID memid) const noexcept {
        const std::size_t mask = by_id_.size() - 1;
        // Fibonacci hashing spreads ids that differ only in their low bits.
        std::size_t at = (static_cast<std::uint32_t>(memid) * 2654435769u >> 8) & mask;
        while (by_id_[at].used && by_id_[at].memid != memid) at = (at + 1) & mask;
        return at;
    }

    std::vector<std::unique_ptr<MemberPlan>> plans_;
    std::vector<IdSlot> by_id_;
    std::vector<NameSlot> by_name_;
};

}  // namespace qv::typelib
