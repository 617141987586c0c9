#pragma once
// Strict JSON reading and the indented layout of the workspace's JSON files.
#include <expected>
#include <string>
#include <string_view>

#include "records.hpp"

namespace kestrova::json {

// Reads exactly one JSON value with only white space after it. A key given
// twice in one object is an error. Failures read "<what> at line L column C".
std::expected<Json, std::string> parse_strict(std::string_view text);

// A record that did not decode: what is wrong, and where in the value.
struct DecodeError {
  std::string message;       // e.g. "missing field `deviceName`"
  Json::json_pointer where;  // the value at fault (for a missing field: its object)
  bool at_object_end = false;
};

// "<message> at line L column C", locating the error in the text it was read from.
std::string locate(std::string_view text, const DecodeError& error);

// serde-like descriptions used in type errors: "integer `5`", "a string", "map", ...
std::string describe(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

// Members of an object that a record requires.
std::expected<std::string, DecodeError> require_string(const Json& object, const char* key,
                                                      const Json::json_pointer& at);

// Two blanks per level, "key": value, {} and [] for empty values, UTF-8 kept,
// no line end after the last brace.
std::string write_pretty(const OrderedJson& value);
std::string write_compact(const OrderedJson& value);

}  // namespace kestrova::json
