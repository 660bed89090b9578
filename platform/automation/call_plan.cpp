#include "call_plan.h"

#include "names.h"

namespace qv::typelib {
namespace {

bool matches(INVOKEKIND kind, WORD flags) {
    switch (kind) {
        case INVOKE_FUNC:
            return flags & DISPATCH_METHOD;
        case INVOKE_PROPERTYGET:
            return flags & DISPATCH_PROPERTYGET;
        case INVOKE_PROPERTYPUT:
            return flags & DISPATCH_PROPERTYPUT;
        case INVOKE_PROPERTYPUTREF:
            return flags & DISPATCH_PROPERTYPUTREF;
    }
    return false;
}

// FNV-1a over the case-folded units: names that differ only in case hash
// alike. `length` is where the name ends.
std::uint32_t name_hash(const char16_t* name, std::size_t& length) {
    std::uint32_t h = 2166136261u;
    for (length = 0; name[length]; ++length) h = (h ^ fold_case(name[length])) * 16777619u;
    return h;
}

// A power of two at least twice `entries`: open-addressed tables stay at
// most half full, so probes stay short.
std::size_t table_size(std::size_t entries) {
    std::size_t size = 8;
    while (size < 2 * entries) size *= 2;
    return size;
}

}  // namespace

DispatchIndex::DispatchIndex(const Library& lib, const Type& type) {
    // The interface first, then each base: the first declaration of an id or
    // a name is the one found.
    std::size_t names = 0;
    for (TypeRef at{&lib, &type}; at.type; at = base_of(*at.lib, *at.type)) {
        for (const Func& f : at.type->funcs) plans_.push_back(plan_member(*at.lib, f));
        names += at.type->funcs.size() + at.type->vars.size();
    }

    by_id_.resize(table_size(plans_.size()));
    for (const auto& plan : plans_) {
        IdSlot& slot = by_id_[id_slot(plan->func->memid)];
        slot.memid = plan->func->memid;
        slot.used = true;
        for (WORD flags = 0; flags < slot.by_flags.size(); ++flags) {
            if (!slot.by_flags[flags] && matches(plan->func->invkind, flags))
                slot.by_flags[flags] = plan.get();
        }
    }

    by_name_.resize(table_size(names));
    for (TypeRef at{&lib, &type}; at.type; at = base_of(*at.lib, *at.type)) {
        auto add_name = [&](const std::u16string& name, MEMBERID memid) {
            std::size_t length = 0;
            const std::uint32_t hash = name_hash(name.c_str(), length);
            NameSlot& slot = by_name_[name_slot(hash, name)];
            if (!slot.text) slot = {hash, &name, {memid, at.type}};  // else declared before
        };
        for (const Func& f : at.type->funcs) add_name(f.name, f.memid);
        for (const Var& v : at.type->vars) add_name(v.name, v.memid);
    }
}

std::size_t DispatchIndex::name_slot(std::uint32_t hash, std::u16string_view name) const noexcept {
    const std::size_t mask = by_name_.size() - 1;
    std::size_t at = hash & mask;
    while (by_name_[at].text && (by_name_[at].hash != hash || !same_name(*by_name_[at].text, name)))
        at = (at + 1) & mask;
    return at;
}

NamedMember DispatchIndex::named(const OLECHAR* name) const noexcept {
    std::size_t length = 0;
    const std::uint32_t hash = name_hash(name, length);
    const NameSlot& slot = by_name_[name_slot(hash, {name, length})];
    return slot.text ? slot.member : NamedMember{};
}

}  // namespace qv::typelib
