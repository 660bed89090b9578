// Late-bound calls: arguments taken from DISPPARAMS, converted to the member's
// parameter types, and the member called through the instance's vtable with a
// call that libffi builds for its signature.
#include <cstring>

#include "automation/variant_types.h"
#include "call_plan.h"
#include "quorvel/platform/errorinfo.h"

namespace qv::typelib {
namespace {

// A VARIANT passed by value is a 24-byte structure.
ffi_type* variant_ffi_type() {
    static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
    static ffi_type type = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT, elements};
    return &type;
}

union NativeValue {
    std::int8_t i1;
    std::int16_t i2;
    std::int32_t i4;
    std::int64_t i8;
    float r4;
    double r8;
    void* p;
    VARIANT v;
};

bool derives_from_dispatch(TypeRef at) {
    for (std::size_t steps = 0; at.type && steps < 64; ++steps) {
        if (at.type->guid == IID_IDispatch) return true;
        at = base_of(*at.lib, *at.type);
    }
    return false;
}

Shape shape_of(const Library& lib, const TypeSpec& declared) {
    Shape s{declared.base, declared.pointers, nullptr};
    // IUnknown* and IDispatch* are stored as the bare VT_UNKNOWN and VT_DISPATCH.
    if (declared.base == VT_UNKNOWN || declared.base == VT_DISPATCH) {
        s.iid = declared.base == VT_UNKNOWN ? &IID_IUnknown : &IID_IDispatch;
        ++s.pointers;
    }
    if (declared.base == VT_USERDEFINED) {
        const TypeRef target = resolve(lib, declared.ref);
        if (target.type->kind == TKIND_ENUM) {
            s.vt = VT_I4;
        } else if (target.type->kind == TKIND_INTERFACE || target.type->kind == TKIND_DISPATCH) {
            s.vt = derives_from_dispatch(target) ? VT_DISPATCH : VT_UNKNOWN;
            s.iid = &target.type->guid;
        } else {
            s.vt = VT_EMPTY;  // records, aliases: nothing a late-bound caller can pass
        }
    }
    return s;
}

bool is_interface_shape(const Shape& s) {
    return s.iid != nullptr;
}

ffi_type* scalar_ffi_type(VARTYPE vt) {
    using qv::automation::Passed;
    switch (qv::automation::type_facts(vt).passed) {
        case Passed::kSInt8:
            return &ffi_type_sint8;
        case Passed::kUInt8:
            return &ffi_type_uint8;
        case Passed::kSInt16:
            return &ffi_type_sint16;
        case Passed::kUInt16:
            return &ffi_type_uint16;
        case Passed::kSInt32:
            return &ffi_type_sint32;
        case Passed::kUInt32:
            return &ffi_type_uint32;
        case Passed::kSInt64:
            return &ffi_type_sint64;
        case Passed::kUInt64:
            return &ffi_type_uint64;
        case Passed::kFloat:
            return &ffi_type_float;
        case Passed::kDouble:
            return &ffi_type_double;
        case Passed::kPointer:
            return &ffi_type_pointer;
        case Passed::kVariant:
            return variant_ffi_type();
        case Passed::kNot:
            return nullptr;
    }
    return nullptr;
}

// One argument of the native call and what keeps its value alive. Left
// uninitialised until the call takes it up, so that a call pays only for the
// parameters its member has.
struct NativeArg {
    NativeValue value;
    VARIANT owned;  // a converted copy or a queried interface, cleared after the call
    void* address;  // what libffi reads the argument from

    void start() {
        value.i8 = 0;
        owned.vt = VT_EMPTY;
        address = &value;
    }
};

// The missing-argument marker late-bound callers pass for an omitted optional one.
bool is_missing(const VARIANT* arg) {
    return arg && arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND;
}

HRESULT convert_scalar(const VARIANT& arg, VARTYPE vt, NativeArg& out) {
    // An argument of the parameter's own type is passed as it stands: what
    // a conversion would make of it is a copy of the same bits (for a BSTR,
    // of the same text, which the member only borrows).
    if (arg.vt == vt) {
        std::memcpy(&out.value, &arg.llVal, sizeof arg.llVal);
        return S_OK;
    }
    RETURN_IF_FAILED(VariantChangeType(&out.owned, &arg, 0, vt));
    std::memcpy(&out.value, &out.owned.llVal, sizeof out.owned.llVal);
    return S_OK;
}

HRESULT convert_interface(const VARIANT& arg, const Shape& shape, NativeArg& out) {
    VARIANT direct;
    VariantInit(&direct);
    RETURN_IF_FAILED(VariantCopyInd(&direct, &arg));
    HRESULT hr = S_OK;
    if (direct.vt != VT_UNKNOWN && direct.vt != VT_DISPATCH) {
        hr = DISP_E_TYPEMISMATCH;
    } else if (direct.punkVal) {
        out.owned.vt = VT_UNKNOWN;
        hr = direct.punkVal->QueryInterface(*shape.iid,
                                            reinterpret_cast<void**>(&out.owned.punkVal));
        if (FAILED(hr)) {
            out.owned.vt = VT_EMPTY;
            hr = DISP_E_TYPEMISMATCH;
        }
    }
    VariantClear(&direct);
    out.value.p = out.owned.punkVal;
    return hr;
}

// An [in] argument passed by value: a VARIANT copied, a scalar converted.
HRESULT marshal_value(const VARIANT& arg, VARTYPE vt, NativeArg& out) {
    if (vt == VT_VARIANT) {
        VariantInit(&out.owned);
        RETURN_IF_FAILED(VariantCopyInd(&out.owned, &arg));
        out.address = &out.owned;
        return S_OK;
    }
    if (!scalar_ffi_type(vt) || vt == VT_UNKNOWN || vt == VT_DISPATCH) return DISP_E_BADVARTYPE;
    return convert_scalar(arg, vt, out);
}

// An [in] argument passed as a pointer to a value: the caller's own storage
// when it passed it by reference with the same type, else a converted copy.
HRESULT marshal_pointer(const VARIANT& arg, VARTYPE vt, NativeArg& out) {
    if ((arg.vt & VT_BYREF) && (arg.vt & ~VT_BYREF) == vt) {
        out.value.p = arg.byref;
        return S_OK;
    }
    if (vt == VT_VARIANT) {
        out.value.p = const_cast<VARIANT*>(&arg);
        return S_OK;
    }
    if (!scalar_ffi_type(vt)) return DISP_E_BADVARTYPE;
    RETURN_IF_FAILED(VariantChangeType(&out.owned, &arg, 0, vt));
    out.value.p = &out.owned.llVal;
    return S_OK;
}

// An [in] argument converted to the parameter's shape.
HRESULT marshal_in(const VARIANT& arg, const Shape& shape, NativeArg& out) {
    if (is_interface_shape(shape) && shape.pointers == 1) return convert_interface(arg, shape, out);
    if (shape.pointers == 0) return marshal_value(arg, shape.vt, out);
    if (shape.pointers == 1) return marshal_pointer(arg, shape.vt, out);
    return DISP_E_BADVARTYPE;
}

// An [out] argument: the caller's by-reference storage of the pointee type.
HRESULT marshal_out(const VARIANT& arg, const Shape& shape, NativeArg& out) {
    const bool byref = arg.vt & VT_BYREF;
    const VARTYPE given = arg.vt & ~VT_BYREF;
    const bool interface_ok =
        is_interface_shape(shape) && (given == VT_UNKNOWN || given == VT_DISPATCH);
    if (!byref || !arg.byref || (given != shape.vt && !interface_ok)) return DISP_E_TYPEMISMATCH;
    out.value.p = arg.byref;
    return S_OK;
}

// A VARIANT of type `vt` holding `bits`, its reserved words zero, written
// word by word.
void put_variant(VARIANT& out, VARTYPE vt, std::uint64_t bits) {
    const std::uint64_t words[3] = {vt, bits, 0};
    std::memcpy(&out, words, sizeof words);
}

// The value a retval slot holds after the call, as the caller's result.
void put_result(const NativeValue& slot, const Shape& pointee, VARIANT& out) {
    if (pointee.vt == VT_VARIANT && pointee.pointers == 0) {
        out = slot.v;
        return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &slot, sizeof bits);  // an interface's pointer too
    put_variant(out, pointee.vt, bits);
}

void fill_exception(HRESULT hr, EXCEPINFO& excep) {
    std::memset(&excep, 0, sizeof excep);
    excep.scode = hr;
    IErrorInfo* record = nullptr;
    if (GetErrorInfo(0, &record) != S_OK || !record) return;
    record->GetSource(&excep.bstrSource);
    record->GetDescription(&excep.bstrDescription);
    record->GetHelpFile(&excep.bstrHelpFile);
    record->GetHelpContext(&excep.dwHelpContext);
    record->Release();
}

// Calls whose arguments all travel in registers, made without libffi. The
// System V x86-64 and AAPCS64 conventions give integer and pointer
// arguments the integer registers in order and floating ones the vector
// registers in order, each class apart, and return an integer in the first
// integer register. A callee reads the registers its own signature names,
// so one prototype that fills them all calls any such member.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr int kIntegerRegisters = 6;  // the instance pointer is the first
constexpr int kFloatRegisters = 8;
using RegisterFunction = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t, std::uint64_t, double,
                                           double, double, double, double, double, double, double);
#else
constexpr int kIntegerRegisters = 0;
constexpr int kFloatRegisters = 0;
#endif

bool is_integer_class(unsigned short code) {
    switch (code) {
        case FFI_TYPE_UINT8:
        case FFI_TYPE_SINT8:
        case FFI_TYPE_UINT16:
        case FFI_TYPE_SINT16:
        case FFI_TYPE_UINT32:
        case FFI_TYPE_SINT32:
        case FFI_TYPE_UINT64:
        case FFI_TYPE_SINT64:
        case FFI_TYPE_POINTER:
            return true;
        default:
            return false;
    }
}

bool fits_registers(const MemberPlan& plan, std::size_t arguments) {
    const unsigned short result = plan.cif.rtype->type;
    if (result != FFI_TYPE_VOID && !is_integer_class(result)) return false;
    int integers = 0, floats = 0;
    for (std::size_t i = 0; i <= arguments; ++i) {
        const unsigned short code = plan.types[i]->type;
        if (is_integer_class(code)) {
            ++integers;
        } else if (code == FFI_TYPE_FLOAT || code == FFI_TYPE_DOUBLE) {
            ++floats;
        } else {
            return false;
        }
    }
    return integers <= kIntegerRegisters && floats <= kFloatRegisters;
}

// An integer of type `code` stored at `at`, widened as the type's sign asks.
std::uint64_t widened(unsigned short code, const void* at) {
    switch (code) {
        case FFI_TYPE_UINT8:
            return *static_cast<const std::uint8_t*>(at);
        case FFI_TYPE_SINT8:
            return static_cast<std::uint64_t>(*static_cast<const std::int8_t*>(at));
        case FFI_TYPE_UINT16:
            return *static_cast<const std::uint16_t*>(at);
        case FFI_TYPE_SINT16:
            return static_cast<std::uint64_t>(*static_cast<const std::int16_t*>(at));
        case FFI_TYPE_UINT32:
            return *static_cast<const std::uint32_t*>(at);
        case FFI_TYPE_SINT32:
            return static_cast<std::uint64_t>(*static_cast<const std::int32_t*>(at));
        default:
            return *static_cast<const std::uint64_t*>(at);
    }
}

// The result as libffi would give it: an ffi_arg holding the widened value.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
ffi_arg
call_in_registers(const MemberPlan& plan, void* member, void** values, std::size_t count) {
#if defined(__x86_64__) || defined(__aarch64__)
    std::uint64_t integers[kIntegerRegisters] = {};
    double floats[kFloatRegisters] = {};
    int next_integer = 0, next_float = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        const unsigned short code = plan.types[i]->type;
        if (code == FFI_TYPE_DOUBLE) {
            std::memcpy(&floats[next_float++], values[i], sizeof(double));
        } else if (code == FFI_TYPE_FLOAT) {
            std::memcpy(&floats[next_float++], values[i], sizeof(float));  // the low half
        } else {
            integers[next_integer++] = widened(code, values[i]);
        }
    }
    const std::uint64_t result = reinterpret_cast<RegisterFunction>(member)(
        integers[0], integers[1], integers[2], integers[3], integers[4], integers[5], floats[0],
        floats[1], floats[2], floats[3], floats[4], floats[5], floats[6], floats[7]);
    const unsigned short code = plan.cif.rtype->type;
    return code == FFI_TYPE_VOID ? 0 : static_cast<ffi_arg>(widened(code, &result));
#else
    (void)plan, (void)member, (void)values, (void)count;
    return 0;
#endif
}

// The state of one call: its arguments, which caller's argument went to
// which parameter, and where it stood in rgvarg (for puArgErr).
struct Call {
    explicit Call(std::size_t n) : count(n) {
        for (std::size_t i = 0; i < n; ++i) {
            args[i].start();
            given[i] = nullptr;
        }
    }
    ~Call() {
        for (std::size_t i = 0; i < count; ++i) {
            if (args[i].owned.vt != VT_EMPTY) VariantClear(&args[i].owned);
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    std::size_t count;
    NativeArg args[kMaxParams];
    const VARIANT* given[kMaxParams];
    UINT position[kMaxParams];
};

bool is_put(const Func& f) {
    return f.invkind == INVOKE_PROPERTYPUT || f.invkind == INVOKE_PROPERTYPUTREF;
}

// The parameter a named argument goes to; the parameter count when none.
std::size_t named_target(const MemberPlan& plan, DISPID id) {
    const Func& f = *plan.func;
    const std::size_t n = f.params.size();
    if (id == DISPID_PROPERTYPUT && is_put(f) && plan.supplied_count)
        return plan.supplied[plan.supplied_count - 1];
    const bool names_a_parameter = id >= 0 && static_cast<std::size_t>(id) < n;
    if (names_a_parameter &&
        !(f.params[static_cast<std::size_t>(id)].flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)))
        return static_cast<std::size_t>(id);
    return n;
}

void give(Call& call, std::size_t target, const DISPPARAMS& dp, UINT at) {
    call.given[target] = &dp.rgvarg[at];
    call.position[target] = at;
}

HRESULT assign_named(const MemberPlan& plan, const DISPPARAMS& dp, Call& call, UINT* arg_err) {
    for (UINT j = 0; j < dp.cNamedArgs; ++j) {
        const std::size_t target = named_target(plan, dp.rgdispidNamedArgs[j]);
        if (target == plan.func->params.size() || call.given[target]) {
            if (arg_err) *arg_err = j;
            return DISP_E_PARAMNOTFOUND;
        }
        give(call, target, dp, j);
    }
    return S_OK;
}

// The positional arguments, last first in the array, to the parameters a
// caller supplies in order.
HRESULT assign_positional(const MemberPlan& plan, const DISPPARAMS& dp, Call& call) {
    const auto& supplied = plan.supplied;
    const std::size_t count = plan.supplied_count;
    UINT positional = dp.cArgs - dp.cNamedArgs;
    // A put whose value was not named takes it from the last positional argument.
    if (is_put(*plan.func) && count && !call.given[supplied[count - 1]] && positional > 0) {
        give(call, supplied[count - 1], dp, dp.cNamedArgs);
        --positional;
    }
    if (positional > count) return DISP_E_BADPARAMCOUNT;
    for (UINT k = 0; k < positional; ++k) {
        if (call.given[supplied[k]]) return DISP_E_BADPARAMCOUNT;
        give(call, supplied[k], dp, dp.cArgs - 1 - k);
    }
    return S_OK;
}

HRESULT assign_arguments(const MemberPlan& plan, const DISPPARAMS& dp, Call& call, UINT* arg_err) {
    RETURN_IF_FAILED(assign_named(plan, dp, call, arg_err));
    RETURN_IF_FAILED(assign_positional(plan, dp, call));
    const Func& f = *plan.func;
    const auto& supplied = plan.supplied;
    const std::size_t count = plan.supplied_count;
    // Every parameter that is not optional has an argument.
    for (std::size_t k = 0; k < count; ++k) {
        const Param& p = f.params[supplied[k]];
        const VARIANT* arg = call.given[supplied[k]];
        if (p.flags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) continue;
        if (!arg) return DISP_E_BADPARAMCOUNT;
        if (is_missing(arg)) {
            if (arg_err) *arg_err = call.position[supplied[k]];
            return DISP_E_PARAMNOTOPTIONAL;
        }
    }
    return S_OK;
}

HRESULT marshal_param(const ParamPlan& planned, const VARIANT* arg, NativeArg& out) {
    const Param& p = *planned.param;
    const Shape& shape = planned.shape;
    if (!planned.type) return DISP_E_BADVARTYPE;
    if (p.flags & PARAMFLAG_FLCID) return S_OK;  // the locale: 0
    if (!arg || is_missing(arg)) {
        if (p.default_value) {
            VARIANT fallback;
            VariantInit(&fallback);
            fallback.vt = p.default_value->vt;
            if (fallback.vt == VT_R8) {
                fallback.dblVal = p.default_value->real;
            } else if (fallback.vt == VT_BSTR) {
                fallback.bstrVal = bstr_of(p.default_value->text);
            } else {
                fallback.lVal = static_cast<LONG>(p.default_value->integer);
            }
            const HRESULT hr = marshal_in(fallback, shape, out);
            VariantClear(&fallback);
            return hr;
        }
        // Omitted without a default: the marker for a VARIANT, else zero.
        if (shape.vt == VT_VARIANT && shape.pointers == 0) {
            VariantInit(&out.owned);
            out.owned.vt = VT_ERROR;
            out.owned.scode = DISP_E_PARAMNOTFOUND;
            out.address = &out.owned;
        }
        return S_OK;
    }
    if (p.flags & PARAMFLAG_FOUT) return marshal_out(*arg, shape, out);
    return marshal_in(*arg, shape, out);
}

}  // namespace

std::unique_ptr<MemberPlan> plan_member(const Library& lib, const Func& f) {
    auto plan = std::make_unique<MemberPlan>();
    plan->lib = &lib;
    plan->func = &f;
    plan->params.resize(f.params.size());
    plan->types[0] = &ffi_type_pointer;
    bool all_typed = true;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const Param& p = f.params[i];
        ParamPlan& planned = plan->params[i];
        planned.param = &p;
        planned.shape = shape_of(lib, p.type);
        if (p.flags & PARAMFLAG_FRETVAL) {
            plan->retval = static_cast<int>(i);
            plan->retval_pointee = planned.shape;
            --plan->retval_pointee.pointers;
            planned.type = &ffi_type_pointer;
        } else {
            planned.type =
                planned.shape.pointers ? &ffi_type_pointer : scalar_ffi_type(planned.shape.vt);
        }
        if (!(p.flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)))
            plan->supplied[plan->supplied_count++] = static_cast<std::uint8_t>(i);
        plan->types[i + 1] = planned.type;
        all_typed = all_typed && planned.type;
    }
    plan->returned = shape_of(lib, f.result);
    ffi_type* return_type =
        plan->returned.vt == VT_VOID ? &ffi_type_void : scalar_ffi_type(plan->returned.vt);
    if (!return_type || plan->returned.pointers) {
        plan->callable = DISP_E_BADVARTYPE;
    } else if (all_typed) {
        if (ffi_prep_cif(&plan->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(f.params.size() + 1),
                         return_type, plan->types.data()) != FFI_OK) {
            plan->callable = DISP_E_BADCALLEE;
        } else {
            plan->in_registers = fits_registers(*plan, f.params.size());
        }
    }
    return plan;
}

namespace {

// The native arguments, after the instance: each converted from its VARIANT,
// the retval parameter pointing at `retval_slot`.
HRESULT marshal_arguments(const MemberPlan& plan, Call& call, NativeValue& retval_slot,
                          void** values, UINT* arg_err) {
    for (std::size_t i = 0; i < call.count; ++i) {
        NativeArg& a = call.args[i];
        if (static_cast<int>(i) == plan.retval) {
            a.value.p = &retval_slot;
        } else {
            const HRESULT hr = marshal_param(plan.params[i], call.given[i], a);
            if (FAILED(hr)) {
                if (arg_err && call.given[i]) *arg_err = call.position[i];
                return hr == DISP_E_BADVARTYPE ? hr : DISP_E_TYPEMISMATCH;
            }
        }
        values[i + 1] = a.address;
    }
    return S_OK;
}

// Calls the member through the instance's vtable; what it returned, as bits.
ffi_arg call_member(const MemberPlan& plan, void* instance, void** values, std::size_t count) {
    void** vtable = *static_cast<void***>(instance);
    void* member = vtable[plan.func->slot];
    // A record left by an earlier call must not be taken for this member's.
    SetErrorInfo(0, nullptr);
    if (plan.in_registers) return call_in_registers(plan, member, values, count);
    ffi_arg returned_value = 0;
    ffi_call(const_cast<ffi_cif*>(&plan.cif), FFI_FN(member), &returned_value, values);
    return returned_value;
}

// The member's own failure, as the caller of Invoke receives it: unwrapped
// into `excep` when the caller gave one.
HRESULT member_failure(HRESULT hr, EXCEPINFO* excep) {
    if (!excep) return hr;
    fill_exception(hr, *excep);
    return DISP_E_EXCEPTION;
}

// The call's result, written straight into the caller's VARIANT; without
// one, a result that owns something is let go.
void deliver_result(const MemberPlan& plan, ffi_arg returned_value, const NativeValue& retval_slot,
                    VARIANT* result) {
    VARIANT dropped;
    VARIANT& value = result ? *result : dropped;
    const VARTYPE returned = plan.returned.vt;
    if (plan.retval >= 0) {
        put_result(retval_slot, plan.retval_pointee, value);
    } else if (returned != VT_HRESULT && returned != VT_VOID) {
        put_variant(value, returned, returned_value);
    } else {
        put_variant(value, VT_EMPTY, 0);
    }
    if (!result && value.vt != VT_EMPTY) VariantClear(&value);
}

}  // namespace

HRESULT invoke(const MemberPlan& plan, void* instance, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* excep, UINT* arg_err) noexcept {
    const std::size_t n = plan.func->params.size();
    Call call(n);
    RETURN_IF_FAILED(assign_arguments(plan, *params, call, arg_err));
    void* values[kMaxParams + 1];
    values[0] = &instance;
    NativeValue retval_slot{};
    RETURN_IF_FAILED(marshal_arguments(plan, call, retval_slot, values, arg_err));
    RETURN_IF_FAILED(plan.callable);
    const ffi_arg returned_value = call_member(plan, instance, values, n);
    if (plan.returned.vt == VT_HRESULT) {
        const auto hr = static_cast<HRESULT>(static_cast<std::int32_t>(returned_value));
        if (FAILED(hr)) return member_failure(hr, excep);
    }
    deliver_result(plan, returned_value, retval_slot, result);
    return S_OK;
}

}  // namespace qv::typelib
