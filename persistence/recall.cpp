#include <string>
#include <vector>

#include "kind_interface.h"
#include "storage_argument.h"
#include "store_recall.h"
#include "stream_format.h"

namespace quorvel {
namespace {

using namespace stored;

// A record's fields as read, held until the record is read whole, so that a
// record whose read fails changes nothing.
class RecordBuffer final : public RecordVisitor {
  public:
    void status(std::int32_t s) override { status_ = s, has_status_ = true; }
    void numeric(bool has_value, double value) override {
        events_.push_back({Event::kNumeric, has_value ? 1 : 0, value});
    }
    void count(std::int32_t n) override { events_.push_back({Event::kCount, n, 0}); }
    void enum_value(std::int32_t index, std::int32_t value) override {
        events_.push_back({Event::kEnumValue, index, static_cast<double>(value)});
    }
    void vector_value(std::int32_t index, double value) override {
        events_.push_back({Event::kVectorValue, index, value});
    }
    void vector_status(std::int32_t index, std::int32_t s) override {
        events_.push_back({Event::kVectorStatus, index, static_cast<double>(s)});
    }
    void text(const std::string& bytes) override {
        text_ = bytes;
        events_.push_back({Event::kText, 0, 0});
    }

    // The fields, in the order they were read.
    void replay(RecordVisitor& to) const {
        if (has_status_) to.status(status_);
        for (const Event& e : events_) {
            switch (e.what) {
                case Event::kNumeric:
                    to.numeric(e.index == 1, e.value);
                    break;
                case Event::kCount:
                    to.count(e.index);
                    break;
                case Event::kEnumValue:
                    to.enum_value(e.index, static_cast<std::int32_t>(e.value));
                    break;
                case Event::kVectorValue:
                    to.vector_value(e.index, e.value);
                    break;
                case Event::kVectorStatus:
                    to.vector_status(e.index, static_cast<std::int32_t>(e.value));
                    break;
                case Event::kText:
                    to.text(text_);
                    break;
            }
        }
    }

  private:
    // An int32 field sits exactly in a double, so one shape holds every field.
    struct Event {
        enum What { kNumeric, kCount, kEnumValue, kVectorValue, kVectorStatus, kText } what;
        std::int32_t index;
        double value;
    };
    std::vector<Event> events_;
    std::int32_t status_ = kDefaultStatus;
    bool has_status_ = false;
    std::string text_;
};

// Applies a record's fields to a variable of the record's own kind. The
// status goes to the variable first; the kind's interface is asked for with
// the first field of the payload, and when it is not answered the payload is
// passed over.
class Applier final : public RecordVisitor {
  public:
    Applier(IBoundDataVariable* variable, std::int32_t kind) : variable_(variable), kind_(kind) {}

    // E_OUTOFMEMORY once a call ran out of memory; nothing more is applied then.
    HRESULT failure() const { return failure_; }

    void status(std::int32_t s) override {
        if (SUCCEEDED(failure_))
            took(variable_->put_VariableStatus(static_cast<tagVariableStatus>(s)));
    }
    void numeric(bool, double value) override {
        if (query()) took(kind_interface_.numeric->put_Value(value));
    }
    void count(std::int32_t) override { query(); }
    void enum_value(std::int32_t index, std::int32_t value) override {
        if (query()) took(kind_interface_.enumeration->put_Value(index, value));
    }
    void vector_value(std::int32_t index, double value) override {
        if (query()) took(kind_interface_.vector->put_Value(index, value));
    }
    void vector_status(std::int32_t index, std::int32_t s) override {
        if (query())
            took(kind_interface_.vector->put_VectorVariableStatus(
                index, static_cast<tagVariableStatus>(s)));
    }
    // A text whose buffer cannot be had is not put as an empty one. The
    // stored bytes are converted whole; the variable takes what it takes.
    void text(const std::string& bytes) override {
        if (!query()) return;
        qv::unique_bstr value;
        const HRESULT made = qv::guarded([&] {
            const std::u16string wide = qv::to_wide(bytes, CP_THREAD_ACP);
            if (wide.empty()) return S_OK;  // no text: a null BSTR
            value = qv::unique_bstr(std::u16string_view(wide));
            return value.get() ? S_OK : E_OUTOFMEMORY;
        });
        if (FAILED(made)) {
            failure_ = made;
            return;
        }
        took(kind_interface_.string->put_Value(value.get()));
    }

  private:
    void took(HRESULT hr) {
        if (FAILED(out_of_memory_only(hr))) failure_ = hr;
    }

    bool query() {
        if (FAILED(failure_)) return false;
        if (!queried_) answered_ = kind_interface_.query(variable_, kind_), queried_ = true;
        return answered_;
    }

    IBoundDataVariable* variable_;
    std::int32_t kind_;
    bool queried_ = false;
    bool answered_ = false;
    HRESULT failure_ = S_OK;
    KindInterface kind_interface_;
};

// The header: the format version, then the stored count, which is read
// past (the walk goes by the collection's own count).
HRESULT read_header(Reader& in, std::uint16_t& version) {
    (void)in.u16(version);  // what the reader met is in its failure and ended()
    RETURN_IF_FAILED(in.failure());
    std::int32_t stored_count = 0;
    // A stream that ends here holds no record: the walk then stops at once.
    (void)in.i32(stored_count);
    return FAILED(in.failure()) ? E_FAIL : S_OK;
}

// Reads the next record and applies it to `variable` (none when its entry is
// gone) if the variable is of the record's kind. S_FALSE when the stream
// holds no further record. A read that fails ends the walk with its result,
// leaving this record unapplied; a stream that ends applies what it held whole.
HRESULT recall_record(Reader& in, std::uint16_t version, IBoundDataVariable* variable) {
    tagVariableType current = eUnknownVariable;
    if (variable) RETURN_IF_FAILED(out_of_memory_only(variable->get_VariableType(&current)));
    std::int32_t kind = kUnknownKind;
    if (!in.i32(kind)) return S_FALSE;
    RecordBuffer record;
    read_record_body(in, version, kind, record);
    RETURN_IF_FAILED(in.failure());
    if (!variable || kind != current) return S_OK;
    Applier apply(variable, kind);
    record.replay(apply);
    return apply.failure();
}

}  // namespace

HRESULT recall_variables(LONG access, IUnknown* unknown, BSTR* stream_name, std::size_t count,
                         const EntryAt& entry_at) noexcept {
    qv::com_ptr<IStorage> storage;
    RETURN_IF_FAILED(storage_argument(unknown, stream_name, storage));
    qv::com_ptr<IStream> stream;
    RETURN_IF_FAILED(
        storage->OpenStream(*stream_name, nullptr, static_cast<DWORD>(access), 0, stream.put()));
    Reader in(stream.get());
    std::uint16_t version = 0;
    RETURN_IF_FAILED(read_header(in, version));
    return qv::guarded([&] {
        HRESULT hr = S_OK;
        for (std::size_t i = 0; i < count && !in.ended() && hr == S_OK; ++i)
            hr = recall_record(in, version, entry_at(i).get());
        return FAILED(hr) ? hr : in.failure();
    });
}

}  // namespace quorvel
