/*
 * Reads typed values out of parsed JSON and words the refusals. Readers test the stored type first
 * and, on a mismatch, go through the fail functions, which throw DecodeError, so a reader either
 * returns a usable value or does not return at all. Type refusals quote the found value through
 * describe, which formats doubles with the same routine that canonical JSON writing uses. No state
 * is kept between calls.
 */
#include "support/json_decode.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace korvane::json {

void fail(std::string message) { throw DecodeError{std::move(message)}; }

void fail_invalid_type(const Value& found, std::string_view expected) {
  fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

void fail_invalid_value(std::string_view found, std::string_view expected) {
  fail("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

void append_double(std::string& out, double value) {
  // Shortest round-trip digits, laid out with a decimal point and an exponent
  // only for very large or very small magnitudes; whole values keep ".0".
  char sci[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double; 1500
  // comes out as 1.5e+03.
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
  if (!text.empty() && text[0] == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  if (text == "inf" || text == "nan") {
    // Not a JSON number; written as null, as JSON writers do.
    out.resize(out.size() - (value < 0 ? 1 : 0));
    out += "null";
    return;
  }
  const size_t e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars takes a leading minus but refuses a plus, so the plus is stepped over; otherwise
  // exponent would stay 0.
  std::from_chars(text.data() + e_pos + 1 + (text[e_pos + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // Negative zero has its sign in out by now and ends as -0.0.
  if (digits == "0") {
    out += "0.0";
    return;
  }
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point
  // For 1500 the digits are 15 and the exponent is 3, so length is 2, kk is 4 and k is 2: two
  // zeros have to follow the digits.
  const int k = kk - length;    // power of ten of the last digit
  // Whole values with up to 16 digits before the point: 1e15 is written out in full, while 1e16
  // has kk 17 and takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits 125 and kk 2, giving 12, the point, then
    // 5.
    out.append(digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00125 has kk -2, so two zeros precede 125. The bound allows at most four such zeros, and
    // CanonicalCheck in free_json.cpp tests for the same limit, so both must change together.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit before the point and no plus in the exponent: 0.000001 has kk -5 and becomes 1e-6.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_double(value.get<double>()) + "`";
    case Value::value_t::string: return "string " + quote_debug(value.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: return "null";
  }
  return "null";
}

std::string read_string(const Value& value) {
  if (!value.is_string()) fail_invalid_type(value, "a string");
  return value.get_ref<const std::string&>();
}

std::optional<std::string> read_optional_string(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return read_string(value);
}

int64_t read_integer_field(const Value& value) {
  // The library's is_number_integer is also true for unsigned storage, so that case is excluded
  // here and range-checked below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    // 9223372036854775808 is the first value refused; the cast below would turn it negative.
    if (u > static_cast<uint64_t>(INT64_MAX)) {
      fail_invalid_value("integer `" + std::to_string(u) + "`", "i64");
    }
    return static_cast<int64_t>(u);
  }
  fail_invalid_type(value, "i64");
}

std::optional<int64_t> read_optional_integer_field(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return read_integer_field(value);
}

uint64_t read_unsigned_field(const Value& value, std::string_view type_word) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Only signed storage gets this far, so a negative value is the one thing left to refuse.
  if (value.is_number_integer()) {
    const int64_t i = value.get<int64_t>();
    if (i < 0) fail_invalid_value("integer `" + std::to_string(i) + "`", type_word);
    return static_cast<uint64_t>(i);
  }
  fail_invalid_type(value, type_word);
}

bool read_bool(const Value& value) {
  if (!value.is_boolean()) fail_invalid_type(value, "a boolean");
  return value.get<bool>();
}

std::vector<std::string> read_string_list(const Value& value) {
  return read_list<std::string>(value, [](const Value& item) { return read_string(item); });
}

static size_t kind_index(const std::string& text, std::span<const char* const> words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (text == words[i]) return i;
  }
  // Two words read "`a` or `b`"; longer lists "one of `a`, `b`, `c`".
  const auto quoted = [](const char* word) { return std::string("`") + word + "`"; };
  std::string expected;
  if (words.size() == 1) {
    expected = quoted(words[0]);
  } else if (words.size() == 2) {
    expected = quoted(words[0]) + " or " + quoted(words[1]);
  } else {
    expected = "one of ";
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) expected += ", ";
      expected += quoted(words[i]);
    }
  }
  // fail never returns, so an unknown word needs no index value of its own.
  fail("unknown variant `" + text + "`, expected " + expected);
}

size_t read_kind(const Value& value, std::span<const char* const> words) {
  if (value.is_string()) return kind_index(value.get_ref<const std::string&>(), words);
  if (value.is_object()) {
    // This also refuses an empty object, so begin() below points at a real member.
    if (value.size() != 1) fail_invalid_value("map", "map with a single key");
    auto it = value.begin();
    const size_t index = kind_index(it.key(), words);
    // The word is looked up first, so an unknown word is reported even when its value is wrong
    // too.
    if (!it.value().is_null()) fail_invalid_type(it.value(), "unit");
    return index;
  }
  fail_invalid_type(value, "string or map");
}

}  // namespace korvane::json
