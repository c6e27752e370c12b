// Decoding of parsed JSON values into typed records, with the refusal texts the
// page shows: "missing field `x`", "invalid type: null, expected a string", ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::json {

using Value = nlohmann::json;

// A refusal; thrown inside a decoder and caught at its public entry point.
struct DecodeError {
  std::string message;
};

[[noreturn]] void fail(std::string message);
[[noreturn]] void fail_invalid_type(const Value& found, std::string_view expected);
[[noreturn]] void fail_invalid_value(std::string_view found, std::string_view expected);

// How a found value is described in messages: null, boolean `true`,
// integer `5`, floating point `2.0`, string "x", sequence, map.
std::string describe(const Value& value);
// Shortest text that reads back as the same double; whole values keep ".0".
std::string format_double(double value);
void append_double(std::string& out, double value);
// A text between double quotes with quotes, backslashes and control characters escaped.
std::string quote_debug(std::string_view text);

// Member readers. Each refuses a wrong value with the matching message.
std::string read_string(const Value& value);
std::optional<std::string> read_optional_string(const Value& value);
int64_t read_integer_field(const Value& value);
std::optional<int64_t> read_optional_integer_field(const Value& value);
// Unsigned readers take the type word used in their messages.
uint64_t read_unsigned_field(const Value& value, std::string_view type_word);
bool read_bool(const Value& value);
std::vector<std::string> read_string_list(const Value& value);

// Kind words: a string, or an object with one member whose value is null.
// Returns the index of the word in `words`. An unknown word lists the
// expected ones: "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
size_t read_kind(const Value& value, std::span<const char* const> words);

// Reads a list whose elements are decoded by `element`.
template <class T, class F>
std::vector<T> read_list(const Value& value, F&& element) {
  if (!value.is_array()) fail_invalid_type(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (const Value& item : value) out.push_back(element(item));
  return out;
}

// A record's member table: each member knows its name, whether it must be
// present, and how to read its value into the record.
template <class R>
struct Member {
  const char* name;
  bool required;
  void (*read)(const Value&, R&);
};

template <class R>
struct RecordShape {
  const char* struct_text;      // "struct Clip"
  const char* short_array_text; // "struct Clip with 13 elements"
  std::span<const Member<R>> members;
};

namespace detail {
inline int find_member_index(std::string_view name, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace detail

// Decodes a record from an object (members in the value's order, unknown names
// skipped) or an array of every member by position.
template <class R>
R read_record(const Value& value, const RecordShape<R>& shape) {
  R record{};
  const auto& members = shape.members;
  if (value.is_object()) {
    uint64_t taken = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      for (size_t i = 0; i < members.size(); ++i) {
        if (key == members[i].name) {
          if (taken & (uint64_t{1} << i)) fail(std::string("duplicate field `") + members[i].name + "`");
          members[i].read(it.value(), record);
          taken |= uint64_t{1} << i;
          break;
        }
      }
    }
    for (size_t i = 0; i < members.size(); ++i) {
      if (!(taken & (uint64_t{1} << i))) {
        if (members[i].required) fail(std::string("missing field `") + members[i].name + "`");
        // Optional members left out hold nothing: the record's default.
      }
    }
    return record;
  }
  if (value.is_array()) {
    const size_t count = value.size();
    for (size_t i = 0; i < members.size(); ++i) {
      if (i >= count) {
        fail("invalid length " + std::to_string(count) + ", expected " + shape.short_array_text);
      }
      members[i].read(value[i], record);
    }
    if (count > members.size()) {
      fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
    }
    return record;
  }
  fail_invalid_type(value, shape.struct_text);
}

}  // namespace korvane::json
