/*
 * Maps names to ids the way IDispatch::GetIDsOfNames does: the first name is a member found
 * through DispatchIndex::named, and the rest are that member's parameters, matched by same_name
 * and numbered by position.
 */
#include "call_plan.h"
#include "names.h"

namespace qv::typelib {
namespace {

// The index of a parameter of any function of `member`'s id so named.
MEMBERID param_named(const NamedMember& member, std::u16string_view name) {
    // Every function with the member's id is searched, so the parameters of a property's get and
    // put accessors both count; the first match's position is its id.
    for (const Func& f : member.type->funcs) {
        if (f.memid != member.memid) continue;
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            if (f.params[i].name && same_name(*f.params[i].name, name))
                return static_cast<MEMBERID>(i);
        }
    }
    return MEMBERID_NIL;
}

}  // namespace

HRESULT ids_of_names(const DispatchIndex& index, LPOLESTR* names, UINT count,
                     MEMBERID* ids) noexcept {
    if (!names || !ids) return E_INVALIDARG;
    if (count == 0) return S_OK;
    // Presetting every id to MEMBERID_NIL leaves any name that is not matched marked unknown, even
    // on an early return.
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    if (!names[0]) return E_INVALIDARG;
    const NamedMember member = index.named(names[0]);
    if (!member.type) return DISP_E_UNKNOWNNAME;
    ids[0] = member.memid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        ids[i] = names[i] ? param_named(member, names[i]) : MEMBERID_NIL;
        // An unknown parameter name does not stop the loop; the rest are still resolved, and the
        // call returns DISP_E_UNKNOWNNAME.
        if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

}  // namespace qv::typelib
