/*
 * Implements the field-level input and output and the record layout of the stored-collection
 * stream. Writer::bytes and Reader::field and text move raw bytes, turning a short write into a
 * failure and a short read into the end of the stream. The write_ and read_ functions lay out each
 * kind's payload, and payload_of pairs them up so that write_record and read_record_body dispatch
 * by kind. Reading neither throws nor reports: it stops quietly at the first field the stream
 * cannot supply, leaving the visitor with the fields that came before. kind_name and status_name
 * turn values into text for people.
 */
#include "stream_format.h"

#include <algorithm>
#include <cstring>

namespace quorvel::stored {

namespace {
// Texts and passed-over bytes are read in pieces of at most this size.
constexpr std::int32_t kChunk = 64 * 1024;
}  // namespace

// A write the stream accepts only in part reports STG_E_MEDIUMFULL, so a caller stopping at the
// first failure cannot miss a half-written field.
HRESULT Writer::bytes(const void* data, ULONG size) {
    ULONG written = 0;
    const HRESULT hr = stream_->Write(data, size, &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

bool Reader::field(void* out, ULONG size) {
    if (ended_ || FAILED(failure_)) return false;
    // Fields are at most eight bytes (u16, i32, f64); reading into this buffer first leaves `out`
    // at its preset when the read comes up short.
    unsigned char buffer[8];
    ULONG got = 0;
    const HRESULT hr = stream_->Read(buffer, size, &got);
    if (FAILED(hr)) {
        failure_ = hr;
        return false;
    }
    // offset_ counts every byte consumed, including those of a partial field.
    offset_ += got;
    if (got < size) {
        ended_ = true;  // a field made of a preset's bytes and the stream's is not taken
        return false;
    }
    std::memcpy(out, buffer, size);
    return true;
}

bool Reader::text(std::int32_t length, std::string& out) {
    out.clear();
    // The string grows one chunk at a time, so a huge length from a damaged stream allocates only
    // as far as the stream has bytes; a length of 150000 reads 65536, 65536, then 18928. A length
    // of zero or less returns true with `out` empty.
    while (static_cast<std::int32_t>(out.size()) < length) {
        if (ended_ || FAILED(failure_)) return false;
        const auto piece =
            static_cast<ULONG>(std::min(kChunk, length - static_cast<std::int32_t>(out.size())));
        const std::size_t at = out.size();
        out.resize(at + piece);
        ULONG got = 0;
        const HRESULT hr = stream_->Read(out.data() + at, piece, &got);
        if (FAILED(hr)) {
            failure_ = hr;
            got = 0;
        }
        // Shrinks back to the bytes actually received, so after a short or failed read `out` holds
        // only what there was.
        out.resize(at + got);
        offset_ += got;
        // A short read that succeeded marks the end; a failed one is already held in failure_.
        // Either makes the next pass return false.
        if (got < piece) ended_ = SUCCEEDED(hr);
    }
    return true;
}

namespace {

HRESULT write_numeric(Writer& out, RecordSource& source) {
    // If the getter is passed over, kUnsetValue is written as the value, still flagged as present.
    double value = kUnsetValue;
    RETURN_IF_FAILED(source.numeric(value));
    // The flag is 1 whenever a value follows; the zero that write_record writes for a source that
    // does not answer reads back as no value.
    RETURN_IF_FAILED(out.i32(1));
    return out.f64(value);
}

HRESULT write_enum(Writer& out, RecordSource& source) {
    std::int32_t n = 0;
    RETURN_IF_FAILED(source.count(n));
    RETURN_IF_FAILED(out.i32(n));
    for (std::int32_t j = 0; j < n; ++j) {
        std::int32_t value = 0;
        RETURN_IF_FAILED(source.enum_value(j, value));
        RETURN_IF_FAILED(out.i32(value));
    }
    return S_OK;
}

// Value then status for each element, the order read_vector expects in version 2.
HRESULT write_vector_element(Writer& out, RecordSource& source, std::int32_t index) {
    double value = kUnsetValue;
    std::int32_t status = kDefaultStatus;
    RETURN_IF_FAILED(source.vector_value(index, value));
    RETURN_IF_FAILED(out.f64(value));
    RETURN_IF_FAILED(source.vector_status(index, status));
    return out.i32(status);
}

HRESULT write_vector(Writer& out, RecordSource& source) {
    std::int32_t n = 0;
    RETURN_IF_FAILED(source.count(n));
    RETURN_IF_FAILED(out.i32(n));
    for (std::int32_t j = 0; j < n; ++j) RETURN_IF_FAILED(write_vector_element(out, source, j));
    return S_OK;
}

HRESULT write_text(Writer& out, RecordSource& source) {
    std::string text;
    RETURN_IF_FAILED(source.text(text));
    // The byte count, then the raw bytes with no terminator.
    RETURN_IF_FAILED(out.i32(static_cast<std::int32_t>(text.size())));
    return out.bytes(text.data(), static_cast<ULONG>(text.size()));
}

// The payloads as read, kind by kind; each stops where the stream does.
void read_numeric(Reader& in, std::uint16_t, RecordVisitor& visitor) {
    std::int32_t flag = 0;
    if (!in.i32(flag)) return;
    double value = kUnsetValue;
    // Any flag but 1 means no value follows, and the visitor gets has_value false with
    // kUnsetValue.
    if (flag == 1 && !in.f64(value)) return;
    visitor.numeric(flag == 1, value);
}

void read_enum(Reader& in, std::uint16_t, RecordVisitor& visitor) {
    std::int32_t n = 0;
    if (!in.i32(n)) return;
    // The visitor hears the count before any element; the loop ends at the stream's end, so a huge
    // `n` costs only as many reads as there are bytes.
    visitor.count(n);
    for (std::int32_t j = 0; j < n; ++j) {
        std::int32_t value = 0;
        if (!in.i32(value)) return;
        visitor.enum_value(j, value);
    }
}

void read_vector(Reader& in, std::uint16_t version, RecordVisitor& visitor) {
    std::int32_t n = 0;
    if (!in.i32(n)) return;
    visitor.count(n);
    for (std::int32_t j = 0; j < n; ++j) {
        double value = kUnsetValue;
        if (!in.f64(value)) return;
        visitor.vector_value(j, value);
        // Version 2 is the only one whose elements carry a status; any other version's elements
        // hold the value alone.
        if (version != kFormatVersion) continue;  // version 1 stores no element status
        std::int32_t status = kDefaultStatus;
        if (!in.i32(status)) return;
        visitor.vector_status(j, status);
    }
}

void read_text(Reader& in, std::uint16_t, RecordVisitor& visitor) {
    std::int32_t length = 0;
    if (!in.i32(length)) return;
    std::string text;
    // A length of zero or less reads nothing and reports empty text; text cut short by the
    // stream's end is not reported at all.
    if (length > 0 && !in.text(length, text)) return;
    visitor.text(text);
}

// How a kind's payload is written and read.
struct Payload {
    HRESULT (*write)(Writer&, RecordSource&);
    void (*read)(Reader&, std::uint16_t version, RecordVisitor&);
};

// The payload of a kind; null for a kind that has none.
const Payload* payload_of(std::int32_t kind) {
    // Static storage keeps the returned pointers valid for the life of the program.
    static constexpr Payload kNumericPayload{write_numeric, read_numeric},
        kEnumPayload{write_enum, read_enum}, kVectorPayload{write_vector, read_vector},
        kTextPayload{write_text, read_text};
    switch (kind) {
        case kNumeric:
            return &kNumericPayload;
        case kEnum:
            return &kEnumPayload;
        case kVector:
            return &kVectorPayload;
        case kString:
            return &kTextPayload;
        default:
            // Blob, unknown and any other kind have no payload: their records hold only kind and
            // status.
            return nullptr;
    }
}

}  // namespace

HRESULT write_record(Writer& out, std::int32_t kind, std::int32_t status, RecordSource& source) {
    RETURN_IF_FAILED(out.i32(kind));
    RETURN_IF_FAILED(out.i32(status));
    const Payload* payload = payload_of(kind);
    // A kind with no payload ends its record after the status.
    if (!payload) return S_OK;
    // A source that does not answer gets a single zero, which reads back as a numeric flag of 0, a
    // count of 0 or a text length of 0.
    return source.answers() ? payload->write(out, source) : out.i32(0);
}

void read_record_body(Reader& in, std::uint16_t version, std::int32_t kind,
                      RecordVisitor& visitor) {
    std::int32_t status = kDefaultStatus;
    // Version 1 records have no status field, so status() is never called for them; if the status
    // read comes up short, the Reader has ended and the payload read below stops at once.
    if (version == kFormatVersion && in.i32(status)) visitor.status(status);
    if (const Payload* payload = payload_of(kind)) payload->read(in, version, visitor);
}

const char* kind_name(std::int32_t kind) {
    switch (kind) {
        case eNumericVariable:
            return "eNumericVariable";
        case eEnumVariable:
            return "eEnumVariable";
        case eBlobVariable:
            return "eBlobVariable";
        case eNumericVectorVariable:
            return "eNumericVectorVariable";
        case eStringVariable:
            return "eStringVariable";
        case eUnknownVariable:
            return "eUnknownVariable";
        default:
            // Values outside the known kinds and statuses share a generic name rather than
            // failing.
            return "unknown kind";
    }
}

const char* status_name(std::int32_t status) {
    switch (status) {
        case eSpecified:
            return "eSpecified";
        case eCalculated:
            return "eCalculated";
        case eDefault:
            return "eDefault";
        default:
            return "unknown status";
    }
}

}  // namespace quorvel::stored
