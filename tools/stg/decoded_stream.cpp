/*
 * Decodes a stored-collection stream into a DecodedStream for display. It reads a 6-byte header (a
 * 16-bit version and a 32-bit count), then records that each start with a 32-bit kind. Each record
 * body is handed to read_record_body along with a Decoder, which fills that record as the reader
 * reports its parts. Reading stops at a clean end, a truncated record or a read failure, and
 * `stopped` records the reason and the byte offset.
 */
#include "decoded_stream.h"

#include "stream_format.h"

namespace qv::stg {

namespace {

using namespace quorvel::stored;

// A stored text is narrow, in the writer's code page: shown through the process's.
std::string shown_text(const std::string& narrow) {
    // The narrow bytes go to UTF-16 through the process's ANSI code page, then to UTF-8.
    return qv::to_utf8(qv::to_wide(narrow, CP_ACP));
}

class Decoder final : public RecordVisitor {
  public:
    explicit Decoder(DecodedRecord& record) : record_(record) {}

    void status(std::int32_t s) override { record_.status = s; }
    void numeric(bool has_value, double value) override {
        // Set even without a value, so printers can show a numeric record as null rather than
        // leaving the value out.
        record_.numeric = true;
        if (has_value) record_.value = value;
    }
    void count(std::int32_t n) override { record_.count = n; }
    void enum_value(std::int32_t j, std::int32_t v) override {
        // An enumeration's integer values are stored as doubles in Element.value, and have no
        // status yet.
        record_.elements.push_back({j, static_cast<double>(v), std::nullopt});
    }
    void vector_value(std::int32_t j, double v) override {
        record_.elements.push_back({j, v, std::nullopt});
    }
    // Follows the value of the same element.
    void vector_status(std::int32_t, std::int32_t s) override {
        // Relies on the element's value having been reported first; `back()` on an empty list
        // would be undefined.
        record_.elements.back().status = s;
    }
    void text(const std::string& bytes) override { record_.text = shown_text(bytes); }

  private:
    DecodedRecord& record_;
};

}  // namespace

DecodedStream decode(IStream* stream) {
    DecodedStream decoded;
    Reader in(stream);
    if (!in.u16(decoded.version) || !in.i32(decoded.count)) {
        decoded.stopped = "the stream ends inside the 6-byte header";
    } else {
        for (std::int32_t i = 0;; ++i) {
            const std::uint64_t start = in.offset();
            std::int32_t kind = kUnknownKind;
            if (!in.i32(kind)) {
                // If no byte of the kind was read, the stream ended cleanly between records. A
                // partly read kind is reported as truncation.
                if (in.offset() != start)
                    decoded.stopped =
                        "the stream ends inside the kind of record " + std::to_string(i);
                break;
            }
            // The record is appended before its body is read, so a record cut short is still kept
            // and shown.
            DecodedRecord& record = decoded.records.emplace_back();
            record.kind = kind;
            Decoder decoder(record);
            read_record_body(in, decoded.version, kind, decoder);
            if (in.ended() || FAILED(in.failure())) {
                decoded.stopped = "the stream ends inside record " + std::to_string(i);
                break;
            }
        }
        // The count check runs only when nothing else stopped the reading. For example, a header
        // counting 3 with 2 records in the stream gives a mismatch message.
        if (decoded.stopped.empty() &&
            static_cast<std::int32_t>(decoded.records.size()) != decoded.count)
            decoded.stopped = "the header counts " + std::to_string(decoded.count) +
                              " variables, the stream holds " +
                              std::to_string(decoded.records.size());
    }
    // A read failure replaces any earlier message, since it explains why the stream seemed to end.
    if (FAILED(in.failure())) decoded.stopped = "reading failed: " + qv::hresult_text(in.failure());
    if (!decoded.stopped.empty())
        decoded.stopped += " (at byte " + std::to_string(in.offset()) + ")";
    return decoded;
}

}  // namespace qv::stg
