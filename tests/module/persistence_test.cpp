// Store and Recall through storages in memory and a host's own storage.
#include "host_storage.h"
#include "host_variable.h"

using namespace qvtest;

namespace {

// Runs the store and recall calls of a BoundDataVariables collection against a compound file held
// in memory and against HostStorage test doubles, then compares the stream bytes and the
// variables' values and statuses. SetUp makes a fresh memory storage and an empty collection for
// each test. store and recall default to that storage and always name the stream "Values". Host
// doubles take the place of the storage to refuse creation, fail writes or reads at a set point,
// and count reads. kAccess is used for every open, create, store and recall; compound-file streams
// must be opened share-exclusive.
constexpr LONG kAccess = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

class Persistence : public ModuleHost {
  protected:
    void SetUp() override {
        ModuleHost::SetUp();
        // TRUE frees the memory block when the last reference to bytes_ goes, so nothing is left
        // over between tests.
        ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes_.put()), S_OK);
        // STGM_CREATE gives an empty docfile over the memory bytes; stream_bytes and
        // put_stream_bytes reach the stored stream through storage_.
        ASSERT_EQ(
            StgCreateDocfileOnILockBytes(bytes_.get(), kAccess | STGM_CREATE, 0, storage_.put()),
            S_OK);
        list_ = create<IBoundDataVariables>(CLSID_BoundDataVariables);
    }
    void TearDown() override {
        // Releases in reverse order of creation, so the collection drops any storage reference
        // before the storage goes, and the storage goes before the bytes under it.
        list_.reset(), storage_.reset(), bytes_.reset();
        ModuleHost::TearDown();
    }

    // A null where means the memory storage; a host double passed in is used as it is, with the
    // same access and stream name.
    HRESULT store(IUnknown* where = nullptr) {
        return list_->Store(kAccess, where ? where : storage_.get(), name_.put_addr());
    }
    HRESULT recall(IUnknown* where = nullptr) {
        return list_->Recall(kAccess, where ? where : storage_.get(), name_.put_addr());
    }

    // Reads at most 64 KiB from "Values" and trims the vector to the count actually read. A
    // missing stream fails the EXPECT and leaves s empty.
    std::vector<unsigned char> stream_bytes() {
        qv::com_ptr<IStream> s;
        EXPECT_EQ(storage_->OpenStream(u"Values", nullptr, kAccess, 0, s.put()), S_OK);
        std::vector<unsigned char> out(1 << 16);
        ULONG read = 0;
        s->Read(out.data(), static_cast<ULONG>(out.size()), &read);
        out.resize(read);
        return out;
    }
    // STGM_CREATE replaces any stream already named "Values", so the bytes given become the whole
    // stream for the next recall.
    void put_stream_bytes(const std::vector<unsigned char>& data) {
        qv::com_ptr<IStream> s;
        ASSERT_EQ(storage_->CreateStream(u"Values", kAccess | STGM_CREATE, 0, 0, s.put()), S_OK);
        s->Write(data.data(), static_cast<ULONG>(data.size()), nullptr);
    }

    // The four variables of the worked example, added in order.
    void add_example() {
        // Values chosen so each kind's record differs from its preset: numeric 1.5, enumeration 4
        // and 7 at offsets 0 and 1 with status eCalculated, vector element 0 of 2.0 marked
        // eSpecified with status eDefault, string "ab".
        auto n = numeric();
        n->put_Value(1.5);
        auto e = create<IBoundEnumVariable>(CLSID_BoundEnumVariable);
        // CreateOnRequest(1) comes first so that writing offset 1 can make that offset.
        e->CreateOnRequest(1), e->put_Value(0, 4), e->put_Value(1, 7),
            e->put_VariableStatus(eCalculated);
        auto v = create<IBoundNumericVectorVariable>(CLSID_BoundNumericVectorVariable);
        v->put_Value(0, 2.0), v->put_VectorVariableStatus(0, eSpecified),
            v->put_VariableStatus(eDefault);
        auto s = create<IBoundStringVariable>(CLSID_BoundStringVariable);
        qv::unique_bstr ab(u"ab");
        s->put_Value(ab.get());
        for (IBoundDataVariable* x :
             std::initializer_list<IBoundDataVariable*>{n.get(), e.get(), v.get(), s.get()})
            list_->Add(x);
    }
    // Fetches entry i as IBoundDataVariable and converts it with try_as, so tests can reach the
    // kind-specific members of the same object.
    template <class I>
    qv::com_ptr<I> at(LONG i) {
        qv::com_ptr<IBoundDataVariable> v;
        list_->Item(i, v.put());
        return v.try_as<I>();
    }

    // Owns the BSTR for the stream name. put_addr hands Store and Recall its address, and the
    // destructor frees whatever it holds then.
    struct Name {
        BSTR b = SysAllocString(u"Values");
        ~Name() { SysFreeString(b); }
        BSTR* put_addr() { return &b; }
    } name_;
    qv::com_ptr<ILockBytes> bytes_;
    qv::com_ptr<IStorage> storage_;
    qv::com_ptr<IBoundDataVariables> list_;
};

// The exact stream add_example is expected to produce. The header comes first, then one record per
// variable in collection order; the trailing comments mark where each record starts.
const std::vector<unsigned char> kExample = {
    0x02, 0x00, 0x04, 0x00, 0x00, 0x00,                                      // header
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // numeric
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // enumeration
    0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // vector
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x04,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62,  // string
};

}  // namespace

TEST_F(Persistence, TheWorkedExampleAndTheEmptyCollectionByteForByte) {
    ASSERT_EQ(store(), S_OK);
    // An empty collection still writes the six-byte header and no records.
    EXPECT_EQ(stream_bytes(), (std::vector<unsigned char>{0x02, 0, 0, 0, 0, 0}));
    add_example();
    ASSERT_EQ(store(), S_OK);
    // The second store meets the stream the first one made and must replace it, not append to it.
    EXPECT_EQ(stream_bytes(), kExample) << "an existing stream is replaced";
}

TEST_F(Persistence, ARoundTripRestoresValuesAndStatuses) {
    add_example();
    ASSERT_EQ(store(), S_OK);
    // Every value and status is moved away from what was stored, so each later check proves that
    // recall wrote it back.
    at<IBoundNumericVariable>(0)->put_Value(99);
    at<IBoundNumericVariable>(0)->put_VariableStatus(eDefault);
    at<IBoundEnumVariable>(1)->put_Value(1, 0);
    at<IBoundNumericVectorVariable>(2)->put_Value(0, -5);
    at<IBoundNumericVectorVariable>(2)->put_VectorVariableStatus(0, eCalculated);
    qv::unique_bstr other(u"zz");
    at<IBoundStringVariable>(3)->put_Value(other.get());
    // The sink is attached only after the changes above, so its count covers only what recall
    // writes.
    auto sink = qv::make<Sink>("sink");
    at<IBoundNumericVariable>(0)->SetNotificationInterface(sink.get());

    ASSERT_EQ(recall(), S_OK);
    double value = 0;
    tagVariableStatus status{};
    at<IBoundNumericVariable>(0)->get_Value(&value);
    at<IBoundNumericVariable>(0)->get_VariableStatus(&status);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(status, eSpecified);
    EXPECT_EQ(sink->changes, 1) << "the recalled write notifies as any write";
    LONG choice = 0;
    at<IBoundEnumVariable>(1)->get_Value(1, &choice);
    EXPECT_EQ(choice, 7);
    at<IBoundNumericVectorVariable>(2)->get_Value(0, &value);
    at<IBoundNumericVectorVariable>(2)->get_VectorVariableStatus(0, &status);
    EXPECT_EQ(value, 2.0);
    EXPECT_EQ(status, eSpecified);
    qv::unique_bstr text;
    at<IBoundStringVariable>(3)->get_Value(text.put());
    EXPECT_EQ(text.view(), u"ab");
}

TEST_F(Persistence, RecordsMatchEntriesByPositionAndKind) {
    add_example();
    ASSERT_EQ(store(), S_OK);
    // Changing entry 1's type makes its kind differ from the record at the same position.
    qv::com_ptr<IBoundDataVariable> wrong_kind = at<IBoundDataVariable>(1);
    wrong_kind->put_VariableType(eStringVariable);
    at<IBoundNumericVectorVariable>(2)->put_Value(0, 100);
    // A fifth entry with no record behind it. Recall has four records and must leave it at 8.
    auto extra = numeric();
    extra->put_Value(8);
    list_->Add(extra.get());
    ASSERT_EQ(recall(), S_OK);
    LONG choice = 0;
    at<IBoundEnumVariable>(1)->get_Value(0, &choice);
    EXPECT_EQ(choice, 4) << "a mismatched entry is left as it was";
    double value = 0;
    at<IBoundNumericVectorVariable>(2)->get_Value(0, &value);
    EXPECT_EQ(value, 2.0) << "the next one is still filled";
    extra->get_Value(&value);
    EXPECT_EQ(value, 8) << "entries beyond the records stay";
}

// A version-1 header with records that carry kind and payload but no status. Recall fills the
// values and keeps the existing statuses.
TEST_F(Persistence, AnOlderStreamHasNoStatuses) {
    auto n = numeric();
    // eCalculated differs from the status a stored record would set, so an unchanged status shows
    // no status was read.
    n->put_VariableStatus(eCalculated);
    auto v = create<IBoundNumericVectorVariable>(CLSID_BoundNumericVectorVariable);
    list_->Add(n.get()), list_->Add(v.get());
    put_stream_bytes(
        {0x01, 0x00, 0x02, 0x00, 0x00, 0x00,                                            // version 1
         0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x10, 0x40,  // 4.0
         0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x14, 0x40});  // [5.0]
    ASSERT_EQ(recall(), S_OK);
    double value = 0;
    tagVariableStatus status{};
    n->get_Value(&value), n->get_VariableStatus(&status);
    EXPECT_EQ(value, 4.0);
    EXPECT_EQ(status, eCalculated) << "unchanged";
    v->get_Value(0, &value);
    EXPECT_EQ(value, 5.0);
}

TEST_F(Persistence, SparseEnumerationOffsetsAndAbsentOnes) {
    auto e = create<IBoundEnumVariable>(CLSID_BoundEnumVariable);
    // Offset 0 and offset 5 are written with creation on, then creation is turned off again. The
    // stored record holds two values, per the checks below.
    e->CreateOnRequest(1), e->put_Value(0, 11), e->put_Value(5, 55), e->CreateOnRequest(0);
    list_->Add(e.get());
    ASSERT_EQ(store(), S_OK);
    const auto stored = stream_bytes();
    // Header, plus the three parts of the single enumeration record, as sizes in bytes: 6 + 8 + 4
    // + 8 = 26.
    ASSERT_EQ(stored.size(), 6u + 8 + 4 + 8);
    EXPECT_EQ(stored[14], 2) << "two values: offsets 0 and 1";
    EXPECT_EQ(stored[22], 0) << "offset 1 absent: its preset";

    auto target = create<IBoundEnumVariable>(CLSID_BoundEnumVariable);
    // The target has only offset 0, and creation is off, so the recalled write to offset 1 has
    // nowhere to go.
    target->CreateOnRequest(1), target->put_Value(0, 1), target->CreateOnRequest(0);
    list_->Remove(0), list_->Add(target.get());
    // Clears any error record left by earlier calls, so the one read at the end can only come from
    // this recall.
    SetErrorInfo(0, nullptr);
    // The failed write to offset 1 does not fail the recall; it only leaves its error record
    // behind.
    ASSERT_EQ(recall(), S_OK);
    LONG n = 0;
    target->VectorLength(&n);
    EXPECT_EQ(n, 1) << "offset 1 is not created";
    qv::com_ptr<IErrorInfo> left;
    ASSERT_EQ(GetErrorInfo(0, left.put()), S_OK);
    qv::unique_bstr text;
    left->GetDescription(text.put());
    EXPECT_EQ(text.view(), u"Invalid Index");
}

TEST_F(Persistence, StorageThatIsNotOneAndBadArguments) {
    auto host = qv::make<HostVariable>(u"not a storage");
    // Taken before the failing calls, so the check after them shows that neither Store nor Recall
    // kept a reference to the host.
    const ULONG before = host->references();
    EXPECT_EQ(list_->Store(kAccess, host.get(), name_.put_addr()), E_FAIL);
    EXPECT_EQ(list_->Recall(kAccess, host.get(), name_.put_addr()), E_FAIL);
    EXPECT_EQ(host->references(), before);
    EXPECT_EQ(list_->Store(kAccess, nullptr, name_.put_addr()), E_FAIL);
    // The name pointer is checked separately from the storage; a null one gives E_POINTER, not
    // E_FAIL.
    EXPECT_EQ(list_->Store(kAccess, storage_.get(), nullptr), E_POINTER);
    EXPECT_EQ(list_->Recall(kAccess, storage_.get(), nullptr), E_POINTER);
    // The fresh memory storage has no "Values" stream yet, and the error from opening it is passed
    // on unchanged.
    EXPECT_EQ(recall(), STG_E_FILENOTFOUND) << "no such stream: OpenStream's own result";
}

TEST_F(Persistence, AStorageThatCannotCreateIsWrittenThroughTheOpenedStream) {
    auto host = qv::make<HostStorage>();
    // 200 filler bytes let the check see how far the store wrote and whether it shortened the
    // stream.
    host->stream->bytes.assign(200, 0xEE);
    // With create refused, store opens the existing stream and writes from offset 0.
    host->refuse_create = true;
    ASSERT_EQ(store(host.get()), S_OK);
    ASSERT_EQ(host->stream->bytes.size(), 200u) << "overwritten from its start, not shortened";
    EXPECT_EQ(
        std::vector<unsigned char>(host->stream->bytes.begin(), host->stream->bytes.begin() + 6),
        (std::vector<unsigned char>{2, 0, 0, 0, 0, 0}));
    // The empty collection writes only its six header bytes, so byte 6 is still filler.
    EXPECT_EQ(host->stream->bytes[6], 0xEE);
}

TEST_F(Persistence, AFailureIsNeverReportedAsSuccess) {
    add_example();
    auto host = qv::make<HostStorage>();
    // Writes past byte 30 fail, which lands inside the records rather than in the header.
    host->stream->fail_writes_after = 30;
    EXPECT_EQ(store(host.get()), STG_E_MEDIUMFULL) << "the first failing write after the header";
    EXPECT_EQ(host->stream->bytes.size(), 30u) << "what was written stays";

    // SIZE_MAX turns the write limit off, so the full example is stored before the read test.
    host->stream->fail_writes_after = SIZE_MAX;
    ASSERT_EQ(store(host.get()), S_OK);
    // A null string makes "ab" detectable: if the string record were applied, it would be back.
    at<IBoundStringVariable>(3)->put_Value(nullptr);
    // Reads past byte 60 fail, before the string record has been read whole.
    host->stream->fail_reads_after = 60;
    EXPECT_EQ(recall(host.get()), STG_E_READFAULT);
    qv::unique_bstr text;
    at<IBoundStringVariable>(3)->get_Value(text.put());
    EXPECT_EQ(text.view(), u"") << "nothing after the failing read";
}

TEST_F(Persistence, ARecallStopsAtTheReadThatFailsInAnyField) {
    add_example();
    auto host = qv::make<HostStorage>();
    ASSERT_EQ(store(host.get()), S_OK);
    ASSERT_EQ(recall(host.get()), S_OK);
    // Reads of the example: version, count, then kind, status and payload of
    // each record (numeric: flag, value; enumeration and vector: count and
    // two or three fields; string: length, text).
    ASSERT_EQ(host->stream->reads, 20u);
    // The read on which each record completes. A record is restored only when the failing read n
    // comes after it; for example, n = 11 restores the numeric record and leaves the enumeration
    // and later records alone.
    const std::size_t last_read_of_record[] = {6, 11, 16, 20};

    // Every variable away from what was stored; `restored(i)` tells which it holds.
    auto change_all = [&] {
        at<IBoundNumericVariable>(0)->put_Value(-1);
        at<IBoundEnumVariable>(1)->put_Value(0, -1);
        at<IBoundNumericVectorVariable>(2)->put_Value(0, -1);
        qv::unique_bstr changed(u"changed");
        at<IBoundStringVariable>(3)->put_Value(changed.get());
        for (LONG i = 0; i < 4; ++i) at<IBoundDataVariable>(i)->put_VariableStatus(eCalculated);
        // The enumeration was stored as eCalculated, so here it gets eSpecified instead, keeping
        // every status different from its stored one.
        at<IBoundDataVariable>(1)->put_VariableStatus(eSpecified);
    };
    // True only when both value and status equal what add_example stored.
    auto restored = [&](LONG i) {
        tagVariableStatus status{};
        at<IBoundDataVariable>(i)->get_VariableStatus(&status);
        double value = 0;
        LONG choice = 0;
        qv::unique_bstr text;
        switch (i) {
            case 0:
                at<IBoundNumericVariable>(0)->get_Value(&value);
                return value == 1.5 && status == eSpecified;
            case 1:
                at<IBoundEnumVariable>(1)->get_Value(0, &choice);
                return choice == 4 && status == eCalculated;
            case 2:
                at<IBoundNumericVectorVariable>(2)->get_Value(0, &value);
                return value == 2.0 && status == eDefault;
            default:
                at<IBoundStringVariable>(3)->get_Value(text.put());
                return text.view() == u"ab" && status == eSpecified;
        }
    };

    for (std::size_t n = 1; n <= 20; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " fails");
        change_all();
        // Resets the counter so that failing_read counts from this recall's first read.
        host->stream->reads = 0;
        host->stream->failing_read = n;
        // Read 2 is the variable count. Its failure is reported as E_FAIL, while every other read
        // returns the device's own STG_E_READFAULT.
        EXPECT_EQ(recall(host.get()), n == 2 ? E_FAIL : STG_E_READFAULT)
            << "the variable count's failure is E_FAIL; any other read's is its own";
        for (LONG i = 0; i < 4; ++i) {
            const bool read_whole = last_read_of_record[i] < n;
            EXPECT_EQ(restored(i), read_whole) << "record " << i;
            if (!read_whole) {
                tagVariableStatus status{};
                at<IBoundDataVariable>(i)->get_VariableStatus(&status);
                // A record cut short must not touch its status either; the expected values are
                // those set by change_all.
                EXPECT_EQ(status, i == 1 ? eSpecified : eCalculated)
                    << "record " << i << " is untouched, its status too";
            }
        }
    }
    host->stream->failing_read = 0;
}

TEST_F(Persistence, ADamagedStreamIsTrustedForNothing) {
    add_example();
    auto vector = at<IBoundNumericVectorVariable>(2);
    // A second element, so the vector is longer than what the stream can restore.
    vector->put_Value(1, 50.0);
    // Cut inside the vector's first element: its value is made of the preset
    // and the stream's bytes, so nothing of it, and nothing after it, applies.
    std::vector<unsigned char> cut(kExample.begin(), kExample.begin() + 62);
    put_stream_bytes(cut);
    // Set after the stream is written; recall must leave element 0 at 33.0, not merge the partial
    // bytes into it.
    vector->put_Value(0, 33.0);
    auto text = at<IBoundStringVariable>(3);
    qv::unique_bstr kept(u"kept");
    text->put_Value(kept.get());
    ASSERT_EQ(recall(), S_OK) << "a stream that simply ends early";
    double value = 0;
    vector->get_Value(0, &value);
    EXPECT_EQ(value, 33.0);
    qv::unique_bstr after;
    text->get_Value(after.put());
    EXPECT_EQ(after.view(), u"kept");
    LONG n = 0;
    vector->VectorLength(&n);
    EXPECT_EQ(n, 2) << "no element past the end was written as a preset";

    // Counts far beyond what the stream holds make it neither allocate nor loop.
    put_stream_bytes({0x02, 0, 1, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'x'});
    // Leaves the string variable as the collection's first entry, where the single record meets
    // it.
    list_->Remove(0), list_->Remove(0), list_->Remove(0);
    ASSERT_EQ(recall(), S_OK);
    text->get_Value(after.put());
    EXPECT_EQ(after.view(), u"kept") << "a text the stream cannot hold whole is not applied";
}

TEST_F(Persistence, AVectorRecordSetsItsIndicesAndLeavesTheRest) {
    auto v = create<IBoundNumericVectorVariable>(CLSID_BoundNumericVectorVariable);
    v->put_Value(0, 1.0), v->put_Value(1, 2.0);
    list_->Add(v.get());
    ASSERT_EQ(store(), S_OK);
    // Element 0 is changed, and element 2 lies beyond the two stored elements.
    v->put_Value(0, 10.0), v->put_Value(2, 30.0);
    ASSERT_EQ(recall(), S_OK);
    double value = 0;
    v->get_Value(0, &value);
    EXPECT_EQ(value, 1.0);
    v->get_Value(2, &value);
    EXPECT_EQ(value, 30.0) << "an element beyond the record stays";

    // A vector whose only element is at index 7. Recall must create indices 0 and 1 to set them,
    // and its length comes out as 3.
    auto fresh = create<IBoundNumericVectorVariable>(CLSID_BoundNumericVectorVariable);
    fresh->put_Value(7, 7.0);
    list_->Remove(0), list_->Add(fresh.get());
    ASSERT_EQ(recall(), S_OK);
    LONG n = 0;
    fresh->VectorLength(&n);
    EXPECT_EQ(n, 3) << "absent indices 0 and 1 are made";
    fresh->get_Value(1, &value);
    EXPECT_EQ(value, 2.0);
}
