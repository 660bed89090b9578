/*
 * Tests the string variable: its type and value, why writes call no change sink, and which
 * interface reports error info. Further tests cover the order and count of final-release calls to
 * registered sinks, including sinks that change the registrations during that call, and what a
 * Copy carries over. Sinks log into a shared vector, and their reference counts are checked
 * afterwards.
 */
#include "module_host.h"

using namespace qvtest;

namespace {

// Checks that get_Value succeeds and returns a non-null BSTR even for an empty value, then copies
// the text out.
std::u16string value_of(IBoundStringVariable* v) {
    qv::unique_bstr text;
    EXPECT_EQ(v->get_Value(text.put()), S_OK);
    EXPECT_NE(text.get(), nullptr);
    return std::u16string(text.view());
}

}  // namespace

TEST_F(ModuleHost, TheStringVariableHoldsATextAndWritesNotifyNobody) {
    auto v = create<IBoundStringVariable>(CLSID_BoundStringVariable);
    tagVariableType kind{};
    v->get_VariableType(&kind);
    EXPECT_EQ(kind, eStringVariable);
    EXPECT_EQ(value_of(v.get()), u"");
    auto a = qv::make<Sink>("A");
    v->SetNotificationInterface(a.get());
    // The 9-unit BSTR has a NUL after "open". The value reads back as "open", so the stored text
    // stops at the first NUL and not at the BSTR's length.
    auto text = qv::unique_bstr::adopt(SysAllocStringLen(u"open\0shut", 9));
    EXPECT_EQ(v->put_Value(text.get()), S_OK);
    EXPECT_EQ(value_of(v.get()), u"open");
    // A null BSTR is taken as the empty text, and get_Value still hands back a non-null BSTR
    // (value_of checks this).
    EXPECT_EQ(v->put_Value(nullptr), S_OK);
    EXPECT_EQ(value_of(v.get()), u"");
    v->put_VariableStatus(eDefault), v->put_UnitType(eUnitMass);
    // Value, status and unit writes all leave the sink's change count at 0.
    EXPECT_EQ(a->changes, 0);
    EXPECT_EQ(v->get_Value(nullptr), E_POINTER);
    auto errors = v.try_as<ISupportErrorInfo>();
    // Error info is claimed for IBoundStringVariable (S_OK) but not for the base
    // IBoundDataVariable (S_FALSE).
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IBoundStringVariable), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IBoundDataVariable), S_FALSE);
    // The ISupportErrorInfo pointer also holds a reference, so it is dropped first; only v.reset()
    // then ends the variable and gives A its one final release.
    errors.reset();
    v.reset();
    EXPECT_EQ(a->final_releases, 1);
}

// A is registered twice and R is removed before the end. The log shows A then B, each once, in the
// order they were registered.
TEST_F(ModuleHost, TheFinalReleaseTellsEverySinkOnceInOrder) {
    std::vector<std::string> log;
    auto a = qv::make<Sink>("A", &log), b = qv::make<Sink>("B", &log),
         removed = qv::make<Sink>("R", &log);
    std::u16string seen_name;
    auto v = create<IBoundStringVariable>(CLSID_BoundStringVariable);
    qv::unique_bstr tag(u"LABEL-1");
    v->put_TaggedName(tag.get());
    a->on_final = [&](IBoundDataVariable* dying) {
        qv::unique_bstr name;
        dying->get_TaggedName(name.put());
        seen_name = name.view();
        dying->AddRef();  // counting on a dying variable neither keeps it nor ends it twice
        dying->Release();
    };
    // The second registration of A must not make A get two final calls or keep an extra reference.
    v->SetNotificationInterface(a.get());
    v->SetNotificationInterface(a.get());
    v->SetNotificationInterface(removed.get());
    v->SetNotificationInterface(b.get());
    v->RemoveNotificationInterface(removed.get());
    v.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"A:final", "B:final"}));
    EXPECT_EQ(seen_name, u"LABEL-1");
    // Each sink is left with only the test's own reference, so the variable released every
    // reference it took, including R's, which it dropped on removal.
    for (auto* s : {a.get(), b.get(), removed.get()}) EXPECT_EQ(s->references(), 1u);
}

// A's final call removes B, adds L and adds A again. The log A then L shows that a sink removed
// before its turn is skipped, one added during the call is still told, and A is not told twice.
TEST_F(ModuleHost, SinksChangingRegistrationsDuringTheFinalReleaseAreEachReleasedOnce) {
    std::vector<std::string> log;
    auto a = qv::make<Sink>("A", &log), b = qv::make<Sink>("B", &log),
         late = qv::make<Sink>("L", &log);
    a->on_final = [&](IBoundDataVariable* dying) {
        dying->RemoveNotificationInterface(b.get());  // B leaves before its turn
        dying->SetNotificationInterface(late.get());  // L arrives
        dying->SetNotificationInterface(a.get());     // A comes back
    };
    {
        auto v = create<IBoundStringVariable>(CLSID_BoundStringVariable);
        v->SetNotificationInterface(a.get());
        v->SetNotificationInterface(b.get());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"A:final", "L:final"}));
    for (auto* s : {a.get(), b.get(), late.get()}) EXPECT_EQ(s->references(), 1u);
}

// The copy keeps the value and the unit, but its status reads eSpecified although the source was
// set to eDefault. The source's sink is not registered on the copy.
TEST_F(ModuleHost, AStringCopyCarriesTheValueNotTheStatusOrSinks) {
    auto v = create<IBoundStringVariable>(CLSID_BoundStringVariable);
    auto a = qv::make<Sink>("A");
    qv::unique_bstr text(u"valve");
    v->put_Value(text.get()), v->put_UnitType(static_cast<tagUnitConversionType>(5)),
        v->put_VariableStatus(eDefault);
    v->SetNotificationInterface(a.get());
    {
        qv::com_ptr<IBoundDataVariable> base;
        ASSERT_EQ(v->Copy(base.put()), S_OK);
        auto copy = base.try_as<IBoundStringVariable>();
        EXPECT_EQ(value_of(copy.get()), u"valve");
        tagVariableStatus status{};
        tagUnitConversionType unit{};
        copy->get_VariableStatus(&status), copy->get_UnitType(&unit);
        // eSpecified here is the copy's own status, not the eDefault written to the source.
        EXPECT_EQ(status, eSpecified);
        EXPECT_EQ(unit, 5);
    }
    EXPECT_EQ(a->final_releases, 0) << "the copy's end calls no sink of its source";
}
