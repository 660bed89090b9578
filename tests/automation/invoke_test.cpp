/*
 * Drives late-bound calls against a Shapes object through a type library's type information.
 * Members are called by name with Call::on, and each test checks what the object recorded and what
 * came back in result_. The tests cover each parameter kind, argument conversion, optional
 * defaults, property puts through the named DISPID_PROPERTYPUT argument, return values of each
 * type, the failure codes callers check, error records and case-insensitive name lookup. Each test
 * gets a fresh fixture, so the object's recorded state starts anew.
 */
#include <gtest/gtest.h>

#include "late_bound.h"
#include "shapes_object.h"

using namespace qvtest;

namespace {

class Invoke : public ::testing::Test {
  protected:
    // ASSERT stops the test at once when the type library or the ITestDerived type information
    // cannot be had, since every call needs them.
    void SetUp() override {
        qv::com_ptr<ITypeLib> lib;
        ASSERT_EQ(LoadTypeLib(u"" QV_SHAPES_TLB, lib.put()), S_OK);
        ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_ITestDerived, info_.put()), S_OK);
        object_ = qv::make<Shapes>();
        VariantInit(&result_);
    }
    // Releases whatever the last call left in result_, such as a string or an interface.
    void TearDown() override { VariantClear(&result_); }

    MEMBERID id_of(const char16_t* name) {
        MEMBERID id = MEMBERID_NIL;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // EXPECT rather than ASSERT: an unknown name is reported, and the call goes on with
        // MEMBERID_NIL.
        EXPECT_EQ(info_->GetIDsOfNames(names, 1, &id), S_OK) << std::string(name, name + 4);
        return id;
    }
    HRESULT call(const char16_t* name, WORD flags, Call args = {}, EXCEPINFO* excep = nullptr,
                 UINT* arg_err = nullptr) {
        // Each call first clears the previous result, so an old value is released and cannot pass
        // for the new one.
        VariantClear(&result_);
        return args.on(info_.get(), static_cast<ITestDerived*>(object_.get()), id_of(name), flags,
                       &result_, excep, arg_err);
    }

    qv::com_ptr<ITypeInfo> info_;
    qv::com_ptr<Shapes> object_;
    VARIANT result_;
};

}  // namespace

TEST_F(Invoke, EachParameterShapeReachesItsSlot) {
    qv::unique_bstr text(u"hello");
    auto sink = qv::make<Sink>();

    EXPECT_EQ(call(u"Nothing", DISPATCH_METHOD), S_OK);
    EXPECT_EQ(object_->last, "Nothing");
    EXPECT_EQ(result_.vt, VT_EMPTY);

    EXPECT_EQ(call(u"TakeLong", DISPATCH_METHOD, {{long_arg(-12)}}), S_OK);
    EXPECT_EQ(object_->last, "TakeLong");
    EXPECT_EQ(object_->long_arg, -12);

    EXPECT_EQ(call(u"TakeDouble", DISPATCH_METHOD, {{double_arg(2.5)}}), S_OK);
    EXPECT_EQ(object_->double_arg, 2.5);

    EXPECT_EQ(call(u"TakeText", DISPATCH_METHOD, {{text_arg(text.get())}}), S_OK);
    EXPECT_EQ(object_->text_arg, u"hello");

    EXPECT_EQ(call(u"TakeTextPointer", DISPATCH_METHOD, {{text_arg(text.get())}}), S_OK)
        << "a BSTR pointer parameter fed from a BSTR argument";
    EXPECT_EQ(object_->last, "TakeTextPointer");
    EXPECT_EQ(object_->text_arg, u"hello");

    EXPECT_EQ(call(u"TakeSink", DISPATCH_METHOD, {{unknown_arg(sink.get())}}), S_OK);
    // The sink reaches 42 only when the argument was queried for ITestSink and the member used it.
    EXPECT_EQ(sink->poked, 42) << "the argument was asked for ITestSink";

    EXPECT_EQ(call(u"TakeUnknown", DISPATCH_METHOD, {{unknown_arg(sink.get())}}), S_OK);
    EXPECT_EQ(object_->unknown_arg, static_cast<IUnknown*>(sink.get()));

    EXPECT_EQ(call(u"Mixed", DISPATCH_METHOD,
                   {{long_arg(1), double_arg(0.5), text_arg(text.get()), long_arg(10)}}),
              S_OK);
    EXPECT_EQ(object_->last, "Mixed");
    // The test expects 11 from the two long arguments 1 and 10, and expects the double to land in
    // its slot.
    EXPECT_EQ(object_->long_arg, 11);
    EXPECT_EQ(object_->double_arg, 0.5);

    // Extra is declared on the derived interface; both flags given together still find it.
    EXPECT_EQ(call(u"Extra", DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK) << "a derived member";
    EXPECT_EQ(result_.vt, VT_I4);
    EXPECT_EQ(result_.lVal, 99);
}

TEST_F(Invoke, ArgumentsAreConverted) {
    qv::unique_bstr number(u"37");
    // A numeric string converts to the long parameter, and a double converts to text.
    EXPECT_EQ(call(u"TakeLong", DISPATCH_METHOD, {{text_arg(number.get())}}), S_OK);
    EXPECT_EQ(object_->long_arg, 37);
    EXPECT_EQ(call(u"TakeText", DISPATCH_METHOD, {{double_arg(1.5)}}), S_OK);
    EXPECT_EQ(object_->text_arg, u"1.5");

    LONG by_reference = 8;
    VARIANT ref;
    VariantInit(&ref);
    // A by-reference VT_I4 is read through its pointer; for Count, the member writes 3 back
    // through the same pointer.
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &by_reference;
    EXPECT_EQ(call(u"TakeLong", DISPATCH_METHOD, {{ref}}), S_OK);
    EXPECT_EQ(object_->long_arg, 8);

    LONG count = 0;
    ref.plVal = &count;
    EXPECT_EQ(call(u"Count", DISPATCH_METHOD, {{ref}}), S_OK) << "an [out] parameter by reference";
    EXPECT_EQ(count, 3);
}

TEST_F(Invoke, OptionalArgumentsTakeTheirDefault) {
    object_->item = 4;
    // Omitting the optional index and passing it as missing both leave the default 7; the returned
    // value moves from 407 to 402 when the index is 2.
    EXPECT_EQ(call(u"Item", DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(object_->long_arg, 7) << "omitted";
    EXPECT_EQ(result_.lVal, 407);
    EXPECT_EQ(call(u"Item", DISPATCH_PROPERTYGET, {{missing_arg()}}), S_OK);
    EXPECT_EQ(object_->long_arg, 7) << "passed as missing";
    EXPECT_EQ(call(u"Item", DISPATCH_PROPERTYGET, {{long_arg(2)}}), S_OK);
    EXPECT_EQ(result_.lVal, 402);
}

TEST_F(Invoke, PutTakesItsValueFromTheNamedArgument) {
    Call put;
    // The new value travels only as the named DISPID_PROPERTYPUT argument; with no positional
    // index, the index parameter takes its default 7.
    put.named = {{DISPID_PROPERTYPUT, long_arg(6)}};
    EXPECT_EQ(call(u"Item", DISPATCH_PROPERTYPUT, put), S_OK);
    EXPECT_EQ(object_->last, "put_Item");
    EXPECT_EQ(object_->item, 6);
    EXPECT_EQ(object_->long_arg, 7);

    Call indexed;
    // A positional argument beside the named value fills the index, here 3.
    indexed.positional = {long_arg(3)};
    indexed.named = {{DISPID_PROPERTYPUT, long_arg(9)}};
    EXPECT_EQ(call(u"Item", DISPATCH_PROPERTYPUT, indexed), S_OK);
    EXPECT_EQ(object_->item, 9);
    EXPECT_EQ(object_->long_arg, 3);

    qv::unique_bstr name(u"renamed");
    Call text;
    text.named = {{DISPID_PROPERTYPUT, text_arg(name.get())}};
    EXPECT_EQ(call(u"Name", DISPATCH_PROPERTYPUT, text), S_OK);
    EXPECT_EQ(object_->name, u"renamed");
}

TEST_F(Invoke, RetvalsOfEachType) {
    EXPECT_EQ(call(u"Ratio", DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(result_.vt, VT_R8);
    EXPECT_EQ(result_.dblVal, 0.25);

    EXPECT_EQ(call(u"Name", DISPATCH_PROPERTYGET), S_OK);
    ASSERT_EQ(result_.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result_.bstrVal), u"shapes");

    EXPECT_EQ(call(u"Shade", DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(result_.vt, VT_I4) << "an enumeration is a 32-bit integer";
    EXPECT_EQ(result_.lVal, eDarker);

    EXPECT_EQ(call(u"Self", DISPATCH_PROPERTYGET), S_OK);
    ASSERT_EQ(result_.vt, VT_UNKNOWN) << "ITestShapes does not derive from IDispatch";
    EXPECT_EQ(result_.punkVal, static_cast<IUnknown*>(object_.get()));

    EXPECT_EQ(call(u"Dispatch", DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(result_.vt, VT_DISPATCH);

    VariantClear(&result_);
    // DISPID_NEWENUM is called by its reserved id, not by name.
    EXPECT_EQ(Call{}.on(info_.get(), static_cast<ITestDerived*>(object_.get()), DISPID_NEWENUM,
                        DISPATCH_PROPERTYGET, &result_),
              S_OK);
    EXPECT_EQ(object_->last, "get__NewEnum");
    EXPECT_EQ(result_.vt, VT_UNKNOWN);
    VariantClear(&result_);

    // AddRef returning 2 means only object_ still holds a reference, so each interface returned
    // above was released when result_ was cleared.
    EXPECT_EQ(object_->AddRef(), 2u) << "every interface result was released with its variant";
    object_->Release();
}

TEST_F(Invoke, ErrorsAsCallersRelyOnThem) {
    VARIANT result;
    VariantInit(&result);
    void* instance = static_cast<ITestDerived*>(object_.get());
    // An id the type information does not know is reported as a missing member.
    EXPECT_EQ(Call{}.on(info_.get(), instance, 0x12345, DISPATCH_METHOD, &result),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(u"Ratio", DISPATCH_METHOD), DISP_E_MEMBERNOTFOUND) << "a property is no method";
    EXPECT_EQ(call(u"TakeLong", DISPATCH_METHOD), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(call(u"TakeLong", DISPATCH_METHOD, {{long_arg(1), long_arg(2)}}),
              DISP_E_BADPARAMCOUNT);
    // Too few arguments, too many, and an explicit missing value for a required parameter each
    // fail before the member runs.
    EXPECT_EQ(call(u"TakeLong", DISPATCH_METHOD, {{missing_arg()}}), DISP_E_PARAMNOTOPTIONAL);

    qv::unique_bstr word(u"seven");
    UINT arg_err = 99;
    EXPECT_EQ(call(u"Mixed", DISPATCH_METHOD,
                   {{long_arg(1), text_arg(word.get()), text_arg(word.get()), long_arg(2)}},
                   nullptr, &arg_err),
              DISP_E_TYPEMISMATCH);
    // rgvarg holds arguments in reverse order, so of four arguments the second stands at 4 - 1 - 1
    // = 2.
    EXPECT_EQ(arg_err, 2u) << "the second argument stands third from the end of rgvarg";

    auto sink = qv::make<Sink>();
    EXPECT_EQ(call(u"TakeSink", DISPATCH_METHOD, {{unknown_arg(object_.get())}}),
              DISP_E_TYPEMISMATCH)
        << "the object is no ITestSink";

    Call bad_name;
    bad_name.named = {{17, long_arg(1)}};
    // A named argument whose id matches no parameter is refused.
    EXPECT_EQ(call(u"TakeLong", DISPATCH_METHOD, bad_name), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(object_->last, "") << "no member ran";
}

TEST_F(Invoke, AFailingMemberReportsItsErrorRecord) {
    EXCEPINFO excep{};
    EXPECT_EQ(
        call(u"Fail", DISPATCH_METHOD, {{long_arg(static_cast<LONG>(E_ACCESSDENIED))}}, &excep),
        DISP_E_EXCEPTION);
    // With an EXCEPINFO, the member's failure comes back as DISP_E_EXCEPTION with its code in
    // scode, and the caller owns and frees the three strings.
    EXPECT_EQ(excep.scode, E_ACCESSDENIED);
    ASSERT_NE(excep.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(excep.bstrDescription), u"It failed on purpose");
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);

    EXPECT_EQ(call(u"Fail", DISPATCH_METHOD, {{long_arg(static_cast<LONG>(E_FAIL))}}), E_FAIL)
        << "without EXCEPINFO the member's own result";
    qv::com_ptr<IErrorInfo> left;
    // Without EXCEPINFO, the member's own result is returned and its error record is left for
    // GetErrorInfo to collect.
    EXPECT_EQ(GetErrorInfo(0, left.put()), S_OK) << "the record stays for the caller";
}

TEST_F(Invoke, NamesResolveWithoutRegardToCase) {
    MEMBERID ids[3] = {};
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"mIXED"), const_cast<LPOLESTR>(u"C"),
                        const_cast<LPOLESTR>(u"A")};
    // Names after the first are the member's parameter names, answered with their positions; case
    // does not matter for any of them.
    ASSERT_EQ(info_->GetIDsOfNames(names, 3, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);

    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Mixed"), const_cast<LPOLESTR>(u"zz")};
    // When one name is unknown the call fails as a whole, yet known names still get their ids and
    // unknown ones get MEMBERID_NIL.
    EXPECT_EQ(info_->GetIDsOfNames(unknown, 2, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], MEMBERID_NIL);
    LPOLESTR none[] = {const_cast<LPOLESTR>(u"Nope")};
    EXPECT_EQ(info_->GetIDsOfNames(none, 1, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], MEMBERID_NIL);
}
