// A stored-collection stream decoded for people to look at: every record as
// far as the stream holds it, and where and why the reading stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/platform.h"

namespace qv::stg {

struct Element {
    std::int32_t index = 0;
    double value = 0;  // an enumeration's elements hold integers
    std::optional<std::int32_t> status;
};

struct DecodedRecord {
    std::int32_t kind = 0;
    std::optional<std::int32_t> status;
    bool numeric = false;  // a numeric record: `value` is its value, or none when unset
    std::optional<double> value;
    std::optional<std::int32_t> count;
    std::vector<Element> elements;
    std::optional<std::string> text;  // UTF-8
};

struct DecodedStream {
    std::uint16_t version = 0;
    std::int32_t count = 0;
    std::vector<DecodedRecord> records;
    std::string stopped;  // empty when the stream was read whole
};

DecodedStream decode(IStream* stream);

}  // namespace qv::stg
