// The numeric variable and the variable core it shares with the other kinds.
#include "module_host.h"

using namespace qvtest;

namespace {

std::u16string tagged_name(IBoundDataVariable* v) {
    qv::unique_bstr name;
    EXPECT_EQ(v->get_TaggedName(name.put()), S_OK);
    EXPECT_NE(name.get(), nullptr) << "an empty text is an empty BSTR, not a null one";
    return std::u16string(name.view());
}

// Sets the calling thread's code page for the life of the object. The destructor passes 0, so the
// setting ends with the scope.
struct ThreadCodePage {
    explicit ThreadCodePage(UINT cp) { QvSetThreadCodePage(cp); }
    ~ThreadCodePage() { QvSetThreadCodePage(0); }
};

}  // namespace

TEST_F(ModuleHost, ANewNumericVariable) {
    auto v = numeric();
    // A new variable has empty tag and display names.
    EXPECT_EQ(tagged_name(v.get()), u"");
    qv::unique_bstr display;
    EXPECT_EQ(v->get_DisplayName(display.put()), S_OK);
    EXPECT_EQ(display.view(), u"");
    tagUnitConversionType unit{};
    tagVariableType kind{};
    tagVariableStatus status{};
    double value = 0;
    EXPECT_EQ(v->get_UnitType(&unit), S_OK);
    EXPECT_EQ(v->get_VariableType(&kind), S_OK);
    EXPECT_EQ(v->get_VariableStatus(&status), S_OK);
    EXPECT_EQ(v->get_Value(&value), S_OK);
    EXPECT_EQ(unit, eUnitNullUnit);
    EXPECT_EQ(kind, eNumericVariable);
    EXPECT_EQ(status, eSpecified);
    EXPECT_EQ(value, -32767.0);
}

TEST_F(ModuleHost, PropertiesHoldAnyValueAndNullOutPointersAreRefused) {
    auto v = numeric();
    // Enum values are stored unchecked: 12345 reads back as 12345.
    EXPECT_EQ(v->put_UnitType(static_cast<tagUnitConversionType>(12345)), S_OK);
    EXPECT_EQ(v->put_VariableStatus(eCalculated), S_OK);
    EXPECT_EQ(v->put_VariableType(eStringVariable), S_OK);
    tagUnitConversionType unit{};
    tagVariableStatus status{};
    tagVariableType kind{};
    v->get_UnitType(&unit), v->get_VariableStatus(&status), v->get_VariableType(&kind);
    EXPECT_EQ(unit, 12345);
    EXPECT_EQ(status, eCalculated);
    EXPECT_EQ(kind, eStringVariable);
    // Setting the kind to string changes only what get_VariableType reports. The object still
    // answers for the numeric interface and not the string one.
    EXPECT_TRUE(v.try_as<IBoundNumericVariable>()) << "the kind is a label only";
    EXPECT_FALSE(v.try_as<IBoundStringVariable>());
    // Infinity and the initial value are accepted like any other value.
    for (const double any : {std::numeric_limits<double>::infinity(), -32767.0, 0.0}) {
        EXPECT_EQ(v->put_Value(any), S_OK);
    }

    EXPECT_EQ(v->get_TaggedName(nullptr), E_POINTER);
    EXPECT_EQ(v->get_DisplayName(nullptr), E_POINTER);
    EXPECT_EQ(v->get_UnitType(nullptr), E_POINTER);
    EXPECT_EQ(v->get_VariableType(nullptr), E_POINTER);
    EXPECT_EQ(v->get_VariableStatus(nullptr), E_POINTER);
    EXPECT_EQ(v->get_Value(nullptr), E_POINTER);
    EXPECT_EQ(v->Copy(nullptr), E_POINTER);
    // Null sink pointers are refused as well as null out-pointers.
    EXPECT_EQ(v->SetNotificationInterface(nullptr), E_POINTER);
    EXPECT_EQ(v->RemoveNotificationInterface(nullptr), E_POINTER);
}

TEST_F(ModuleHost, SinksAreCalledInOrderAfterTheValueIsStored) {
    auto v = numeric();
    std::vector<std::string> log;
    auto a = qv::make<Sink>("A", &log), b = qv::make<Sink>("B", &log);
    double seen = 0;
    // A reads the variable from inside its notification, so seen shows what is stored by then.
    a->on_change = [&](IBoundDataVariable*) { v->get_Value(&seen); };
    b->result = E_FAIL;  // a failing sink stops nothing
    ASSERT_EQ(v->SetNotificationInterface(a.get()), S_OK);
    ASSERT_EQ(v->SetNotificationInterface(b.get()), S_OK);
    EXPECT_EQ(v->put_Value(1.5), S_OK);
    // Sinks run in registration order, and B's E_FAIL still lets put_Value return S_OK.
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(seen, 1.5);
    EXPECT_EQ(a->last, static_cast<IBoundDataVariable*>(v.get()));
    EXPECT_EQ(v->put_Value(1.5), S_OK) << "the same value notifies again";
    EXPECT_EQ(a->changes, 2);
    EXPECT_EQ(b->changes, 2);

    // Nothing else notifies.
    v->put_VariableStatus(eCalculated), v->put_UnitType(eUnitMass),
        v->put_VariableType(eEnumVariable);
    // Together with the status, unit and type set above, renaming and copying leave A's count at
    // 2.
    qv::unique_bstr name(u"T1");
    v->put_TaggedName(name.get());
    qv::com_ptr<IBoundDataVariable> copy;
    v->Copy(copy.put());
    EXPECT_EQ(a->changes, 2);
}

TEST_F(ModuleHost, RegistrationsAreCountedOnceAndRemovedOnce) {
    auto v = numeric();
    auto a = qv::make<Sink>("A");
    ASSERT_EQ(v->SetNotificationInterface(a.get()), S_OK);
    // A second registration of the same sink is ignored: 2 references is the test's handle plus
    // one entry.
    ASSERT_EQ(v->SetNotificationInterface(a.get()), S_OK);
    EXPECT_EQ(a->references(), 2u) << "one entry, one reference";
    v->put_Value(1);
    EXPECT_EQ(a->changes, 1);
    EXPECT_EQ(v->RemoveNotificationInterface(a.get()), S_OK);
    EXPECT_EQ(a->references(), 1u);
    // Removing a sink that is not registered still returns S_OK and releases nothing.
    EXPECT_EQ(v->RemoveNotificationInterface(a.get()), S_OK);
    EXPECT_EQ(a->references(), 1u);
    v->put_Value(2);
    EXPECT_EQ(a->changes, 1);
}

TEST_F(ModuleHost, TheWalkMissesNoSinkThatIsStillRegistered) {
    auto v = numeric();
    std::vector<std::string> log;
    auto a = qv::make<Sink>("A", &log), b = qv::make<Sink>("B", &log),
         c = qv::make<Sink>("C", &log), d = qv::make<Sink>("D", &log);
    // On the first walk A removes itself and adds D. The walk must still reach B and C, and then
    // D, appended behind them.
    a->on_change = [&](IBoundDataVariable* self) {
        self->RemoveNotificationInterface(a.get());  // removes itself mid-walk
        if (!d->changes) self->SetNotificationInterface(d.get());
    };
    for (auto* s : {a.get(), b.get(), c.get()}) v->SetNotificationInterface(s);
    EXPECT_EQ(v->put_Value(1), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C", "D"}))
        << "B and C are still called; D, added during the walk, is called later in it";
    EXPECT_EQ(a->references(), 1u) << "A was released once and not destroyed while it ran";

    log.clear();
    // In the second walk the list is B, C, D. C removes B, which was already called, and D must
    // still follow.
    c->on_change = [&](IBoundDataVariable* self) { self->RemoveNotificationInterface(b.get()); };
    EXPECT_EQ(v->put_Value(2), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"B", "C", "D"}))
        << "removing an earlier entry skips nobody";
}

TEST_F(ModuleHost, ASinkMayWriteTheVariableFromInsideItsCall) {
    auto v = numeric();
    auto a = qv::make<Sink>("A");
    a->on_change = [&](IBoundDataVariable*) {
        // Only the first call writes 9.0, so the nested walk's call does not write again.
        if (a->changes == 1) v->put_Value(9.0);
    };
    v->SetNotificationInterface(a.get());
    EXPECT_EQ(v->put_Value(1.0), S_OK);
    EXPECT_EQ(a->changes, 2) << "the nested write ran its own walk";
    double value = 0;
    v->get_Value(&value);
    // 9.0 stays, because the outer walk's notification comes after 1.0 was stored and stores
    // nothing itself.
    EXPECT_EQ(value, 9.0);
}

TEST_F(ModuleHost, ACopyIsIndependentAndCarriesItsFields) {
    auto v = numeric();
    auto a = qv::make<Sink>("A");
    qv::unique_bstr tag(u"FIC-101"), display(u"Feed flow");
    v->put_Value(2.0), v->put_VariableStatus(eCalculated), v->put_UnitType(eUnitMassFlow);
    v->put_TaggedName(tag.get()), v->put_DisplayName(display.get());
    v->SetNotificationInterface(a.get());

    qv::com_ptr<IBoundDataVariable> base;
    ASSERT_EQ(v->Copy(base.put()), S_OK);
    auto copy = base.try_as<IBoundNumericVariable>();
    ASSERT_TRUE(copy);
    // Copy yields a distinct object of the same numeric kind.
    EXPECT_NE(copy.get(), v.get());
    double value = 0;
    tagVariableStatus status{};
    tagUnitConversionType unit{};
    copy->get_Value(&value), copy->get_VariableStatus(&status), copy->get_UnitType(&unit);
    EXPECT_EQ(value, 2.0);
    EXPECT_EQ(status, eSpecified) << "the status is not copied";
    EXPECT_EQ(unit, eUnitMassFlow);
    EXPECT_EQ(tagged_name(copy.get()), u"FIC-101");
    // Writes to either object leave the other unchanged: the copy keeps 5.0 after the original
    // gets 7.0.
    copy->put_Value(5.0);
    EXPECT_EQ(a->changes, 0) << "the copy has no sinks";
    v->put_Value(7.0);
    copy->get_Value(&value);
    EXPECT_EQ(value, 5.0);
}

TEST_F(ModuleHost, NamesCrossTheThreadsCodePage) {
    auto v = numeric();
    // A five-unit BSTR with a NUL at index 2. The name keeps only the two units before it.
    auto embedded = qv::unique_bstr::adopt(SysAllocStringLen(u"ab\0cd", 5));
    v->put_TaggedName(embedded.get());
    EXPECT_EQ(tagged_name(v.get()), u"ab") << "stored up to the NUL";
    // A null name reads back as an empty, non-null BSTR.
    v->put_TaggedName(nullptr);
    EXPECT_EQ(tagged_name(v.get()), u"");
    qv::unique_bstr foreign(u"T\u4E2D");
    // Under the default thread code page, T survives and the unmappable second character turns
    // into a question mark.
    v->put_TaggedName(foreign.get());
    EXPECT_EQ(tagged_name(v.get()), u"T?") << "outside Windows-1252";
    {
        // Scoped so the UTF-8 setting ends with the block and does not reach later tests.
        ThreadCodePage utf8(CP_UTF8);
        qv::unique_bstr wide(u"\u4E2D\u6587\u00E9");
        v->put_TaggedName(wide.get());
        EXPECT_EQ(tagged_name(v.get()), u"\u4E2D\u6587\u00E9")
            << "three bytes a character, none lost";
    }
}

TEST_F(ModuleHost, DestructionReleasesSinksWithoutCallingThem) {
    // The sinks outlive the variable, so their counts can be read after it is destroyed.
    auto a = qv::make<Sink>("A"), b = qv::make<Sink>("B");
    {
        auto v = numeric();
        v->SetNotificationInterface(a.get());
        v->SetNotificationInterface(b.get());
        // 2: the test's handle plus the variable's one reference.
        EXPECT_EQ(a->references(), 2u);
    }
    EXPECT_EQ(a->references(), 1u);
    EXPECT_EQ(b->references(), 1u);
    // Destruction sends neither NotifyVariableChanging nor OnFinalRelease to any sink.
    EXPECT_EQ(a->changes + a->final_releases + b->changes + b->final_releases, 0);
}
