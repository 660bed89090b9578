/*
 * Prints a DecodedStream either as indented lines or as one JSON object, with the kind and status
 * names from the stream format beside their numbers. In both forms, optional fields appear only
 * when the decoder set them. A text is quoted with json_string, and `stopped` tells whether the
 * stream was read whole. The JSON form writes each record on its own line and adds a "complete"
 * flag.
 */
#include "printers.h"

#include <cmath>
#include <cstdio>

#include "stream_format.h"

namespace qv::stg {

namespace {

using quorvel::stored::kFormatVersion;
using quorvel::stored::kind_name;
using quorvel::stored::status_name;

std::string number(double v) {
    char text[64];
    // Seventeen significant digits round-trip any double. For example, 0.1 prints as
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// JSON has no NaN or infinity.
std::string json_number(double v) {
    return std::isfinite(v) ? number(v) : "null";
}

std::string named_status(std::int32_t s) {
    return std::to_string(s) + " (" + status_name(s) + ")";
}

std::string json_status(std::int32_t s) {
    return "\"status\": " + std::to_string(s) + ", \"status_name\": " + json_string(status_name(s));
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void print_text(const DecodedStream& stream) {
    // A version other than kFormatVersion is labelled as the older layout without statuses.
    std::printf("format version %u%s, %d variables\n", stream.version,
                stream.version == kFormatVersion ? "" : " (older layout: no statuses)",
                stream.count);
    for (std::size_t i = 0; i < stream.records.size(); ++i) {
        const DecodedRecord& record = stream.records[i];
        std::printf("record %zu: %s (%d)\n", i, kind_name(record.kind), record.kind);
        if (record.status) std::printf("    status = %s\n", named_status(*record.status).c_str());
        if (record.numeric)
            std::printf("    value = %s\n", record.value ? number(*record.value).c_str() : "null");
        if (record.count) std::printf("    count = %d\n", *record.count);
        for (const Element& element : record.elements) {
            std::printf("    [%d] = %s\n", element.index, number(element.value).c_str());
            if (element.status)
                std::printf("    [%d].status = %s\n", element.index,
                            named_status(*element.status).c_str());
        }
        // The text is quoted the same way as in JSON, so control characters and edges of spaces
        // stay visible.
        if (record.text) std::printf("    text = %s\n", json_string(*record.text).c_str());
    }
    if (!stream.stopped.empty()) std::printf("stopped: %s\n", stream.stopped.c_str());
}

namespace {

void print_json_elements(const std::vector<Element>& elements) {
    std::printf(", \"elements\": [");
    for (std::size_t j = 0; j < elements.size(); ++j) {
        const Element& element = elements[j];
        // Values that are NaN or infinite print as null.
        std::printf("%s{\"index\": %d, \"value\": %s", j ? ", " : "", element.index,
                    json_number(element.value).c_str());
        if (element.status) std::printf(", %s", json_status(*element.status).c_str());
        std::printf("}");
    }
    std::printf("]");
}

void print_json_record(std::size_t index, const DecodedRecord& record) {
    // The comma before every record but the first, plus the newline, keeps the JSON valid with one
    // record per line.
    std::printf("%s\n  {\"index\": %zu, \"kind\": %d, \"kind_name\": %s", index ? "," : "", index,
                record.kind, json_string(kind_name(record.kind)).c_str());
    if (record.status) std::printf(", %s", json_status(*record.status).c_str());
    if (record.numeric)
        std::printf(", \"value\": %s", record.value ? json_number(*record.value).c_str() : "null");
    if (record.count) std::printf(", \"count\": %d", *record.count);
    // Elements are printed whenever a count exists, so a record with a zero count still shows an
    // empty array.
    if (record.count || !record.elements.empty()) print_json_elements(record.elements);
    if (record.text) std::printf(", \"text\": %s", json_string(*record.text).c_str());
    std::printf("}");
}

}  // namespace

void print_json(const DecodedStream& stream) {
    std::printf("{\"version\": %u, \"count\": %d, \"records\": [", stream.version, stream.count);
    for (std::size_t i = 0; i < stream.records.size(); ++i) print_json_record(i, stream.records[i]);
    // "complete" is false exactly when `stopped` holds a reason, which then follows as a string.
    std::printf("\n], \"complete\": %s", stream.stopped.empty() ? "true" : "false");
    if (!stream.stopped.empty())
        std::printf(", \"stopped\": %s", json_string(stream.stopped).c_str());
    std::printf("}\n");
}

}  // namespace qv::stg
