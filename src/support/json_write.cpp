/*
 * Turns values into compact JSON text by appending to a string the caller owns, so whatever it
 * already holds stays. Free JSON values are walked recursively, and their strings and whole
 * numbers go through the same small writers that callers can use directly. No status is returned:
 * text that is not valid UTF-8 is repaired, and kinds without a JSON form are written as null.
 */
#include "support/json_write.h"

#include <charconv>

#include "support/json_decode.h"
#include "support/text.h"

namespace korvane::json {

void write_string(std::string& out, std::string_view text) {
  out += '"';
  const bool valid = is_valid_utf8(text);
  // Declared outside the branch because text may point into it until the last append; valid input
  // is read in place without this copy.
  std::string repaired;
  if (!valid) {
    repaired = lossy_utf8(text);
    text = repaired;
  }
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain bytes since the last escape in one go. For a, newline, b the run a goes out
    // at i = 1, run_start becomes 2, and the append after the loop adds b.
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        // Only bytes below 0x20 get here, so two hex digits are enough: 0x1f splits into 1 and f.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
}

void write_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    write_string(out, *text);
  } else {
    out += "null";
  }
}

void write_i64(std::string& out, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_u64(std::string& out, uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_optional_i64(std::string& out, const std::optional<int64_t>& value) {
  if (value) {
    write_i64(out, *value);
  } else {
    out += "null";
  }
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void write_value(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: out += "null"; return;
    case T::boolean: write_bool(out, value.get<bool>()); return;
    case T::number_integer: write_i64(out, value.get<int64_t>()); return;
    // Kept apart from signed numbers so that values above 9223372036854775807 keep their digits.
    case T::number_unsigned: write_u64(out, value.get<uint64_t>()); return;
    case T::number_float: append_double(out, value.get<double>()); return;
    case T::string: write_string(out, value.get_ref<const std::string&>()); return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        // Recurses once per nesting level, so stack use grows with the depth of the value.
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      return;
    }
    case T::binary: out += "null"; return;
  }
}

void write_string_list(std::string& out, const std::vector<std::string>& texts) {
  write_list(out, texts, [](std::string& o, const std::string& text) { write_string(o, text); });
}

std::string to_json_string(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

std::string dump(const nlohmann::json& value) {
  std::string out;
  out.reserve(128);
  write_value(out, value);
  return out;
}

}  // namespace korvane::json
