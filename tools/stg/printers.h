// The two ways quorvel-stg shows a decoded stream: lines for people, and JSON
// with numbers as numbers and the names of kinds and statuses beside them.
#pragma once

#include <string>

#include "decoded_stream.h"

namespace qv::stg {

void print_text(const DecodedStream& stream);
void print_json(const DecodedStream& stream);

// A JSON string literal of UTF-8 text.
std::string json_string(const std::string& text);

}  // namespace qv::stg
