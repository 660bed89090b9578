/*
 * Writes a collection's variables to a named stream of a caller's storage. store_variables gets
 * the storage, then has open_for_store create or reopen the stream, which writes the format
 * version. It then writes the variable count and one record per entry. store_record reads each
 * variable's kind and status and hands write_record a VariableSource, from which write_record
 * pulls the payload field by field through the interface of that kind. Every variable call passes
 * through out_of_memory_only, so only running out of memory stops the walk part way.
 */
#include "kind_interface.h"
#include "narrow_text.h"
#include "storage_argument.h"
#include "store_recall.h"
#include "stream_format.h"

namespace quorvel {
namespace {

using namespace stored;

// A variable's payload, through the interface of its kind. A getter that
// fails is passed over with the field as preset; one that ran out of memory
// stops the record.
class VariableSource final : public RecordSource {
  public:
    // `variable` is null for an entry that is gone; `kind` picks the interface that answers() asks
    // the variable for.
    VariableSource(IBoundDataVariable* variable, std::int32_t kind)
        : variable_(variable), kind_(kind) {}

    // When this is false, write_record writes a single zero in place of the payload and calls none
    // of the getters below, which all rely on kind_interface_ having been filled here.
    bool answers() override { return variable_ && kind_interface_.query(variable_, kind_); }
    HRESULT numeric(double& value) override {
        return out_of_memory_only(kind_interface_.numeric->get_Value(&value));
    }
    HRESULT count(std::int32_t& n) override {
        LONG length = 0;
        // count is reached only from the enumeration and vector payloads, so the kind chooses
        // between just those two interfaces.
        const HRESULT hr = kind_ == kEnum ? kind_interface_.enumeration->VectorLength(&length)
                                          : kind_interface_.vector->VectorLength(&length);
        // `length` is preset to 0, so a passed-over failure that leaves it unset writes a count of
        // zero and no elements.
        n = length;
        return out_of_memory_only(hr);
    }
    HRESULT enum_value(std::int32_t index, std::int32_t& value) override {
        // Starting from the caller's preset means a getter that fails and leaves `got` alone
        // writes that preset.
        LONG got = value;
        const HRESULT hr = kind_interface_.enumeration->get_Value(index, &got);
        value = got;
        return out_of_memory_only(hr);
    }
    HRESULT vector_value(std::int32_t index, double& value) override {
        return out_of_memory_only(kind_interface_.vector->get_Value(index, &value));
    }
    HRESULT vector_status(std::int32_t index, std::int32_t& status) override {
        // As with enum_value, the caller's preset status (kDefaultStatus) is what gets written if
        // the getter leaves it unset.
        auto got = static_cast<tagVariableStatus>(status);
        const HRESULT hr = kind_interface_.vector->get_VectorVariableStatus(index, &got);
        status = got;
        return out_of_memory_only(hr);
    }
    HRESULT text(std::string& bytes) override {
        qv::unique_bstr value;
        // Only running out of memory returns here; the string's UTF-16 value is then narrowed to
        // the bytes the stream stores.
        RETURN_IF_FAILED(out_of_memory_only(kind_interface_.string->get_Value(value.put())));
        return qv::guarded([&] { bytes = narrow_from(value.get()); });
    }

  private:
    IBoundDataVariable* variable_;
    std::int32_t kind_;
    // Filled by query() in answers(); write_record calls answers() before any getter, which is
    // what makes the pointers here usable.
    KindInterface kind_interface_;
};

// Writes the record of `variable` (none when its entry is gone: a record of
// unknown kind).
HRESULT store_record(Writer& out, IBoundDataVariable* variable) {
    // A null variable keeps eUnknownVariable and eDefault; payload_of has no payload for that
    // kind, so its record is only kind and status.
    tagVariableType kind = eUnknownVariable;
    tagVariableStatus status = eDefault;
    if (variable) {
        RETURN_IF_FAILED(out_of_memory_only(variable->get_VariableType(&kind)));
        RETURN_IF_FAILED(out_of_memory_only(variable->get_VariableStatus(&status)));
    }
    VariableSource source(variable, kind);
    return write_record(out, kind, status, source);
}

// The stream, created afresh, or else the existing one opened and written
// from its start; its format version is written.
HRESULT open_for_store(IStorage* storage, LONG access, BSTR name, qv::com_ptr<IStream>& stream) {
    // STGM_CREATE replaces any stream of the same name, so a fresh store starts from an empty
    // stream.
    const HRESULT created =
        storage->CreateStream(name, static_cast<DWORD>(access) | STGM_CREATE, 0, 0, stream.put());
    HRESULT version_written = S_OK;
    if (SUCCEEDED(created)) {
        version_written = Writer(stream.get()).u16(kFormatVersion);
        if (SUCCEEDED(version_written)) return S_OK;
    }
    // Reached when creating failed or the version could not be written; the existing stream is
    // opened instead, and a newly opened stream starts at offset zero.
    stream.reset();
    const HRESULT opened =
        storage->OpenStream(name, nullptr, static_cast<DWORD>(access), 0, stream.put());
    // With both paths failed, a failed create reports E_FAIL; otherwise the version write's
    // failure is returned.
    if (FAILED(opened)) return FAILED(created) ? E_FAIL : version_written;
    return Writer(stream.get()).u16(kFormatVersion);
}

}  // namespace

HRESULT store_variables(LONG access, IUnknown* unknown, BSTR* stream_name, std::size_t count,
                        const EntryAt& entry_at) noexcept {
    qv::com_ptr<IStorage> storage;
    // storage_argument yields the IStorage from `unknown` and `stream_name`; its failure is
    // returned unchanged.
    RETURN_IF_FAILED(storage_argument(unknown, stream_name, storage));
    qv::com_ptr<IStream> stream;
    RETURN_IF_FAILED(open_for_store(storage.get(), access, *stream_name, stream));
    Writer out(stream.get());
    // Any failure writing the count is reported as E_FAIL rather than the stream's own result.
    if (FAILED(out.i32(static_cast<std::int32_t>(count)))) return E_FAIL;
    for (std::size_t i = 0; i < count; ++i) {
        // entry_at may yield null for an entry removed during the walk; it still gets a record, so
        // the record count matches the count written above.
        RETURN_IF_FAILED(store_record(out, entry_at(i).get()));
    }
    return S_OK;
}

}  // namespace quorvel
