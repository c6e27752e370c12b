#include "captions/whisper_output.h"

#include <cmath>
#include <algorithm>
#include <charconv>
#include <functional>

#include "support/json_decode.h"

namespace korvane::captions {

namespace {

// A reading failure. Syntax failures carry the position where reading
// stopped; record-level failures get the position of the value being read
// when they leave it.
struct Failure {
  std::string text;
  bool placed = false;
  size_t line = 0;
  size_t column = 0;
};

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";

constexpr const char* kI64 = "i64";

// A number as the reader sees it before a record asks for a type.
struct Number {
  enum Kind { Unsigned, Signed, Float } kind = Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Float: return "floating point `" + json::format_double(n.f) + "`";
  }
  return {};
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // ---- positions and failures ------------------------------------------

  Failure at(size_t index, std::string text) const {
    Failure f{std::move(text), true, 1, 0};
    size_t line_start = 0;
    for (size_t i = 0; i < index && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++f.line;
        line_start = i + 1;
      }
    }
    f.column = index - line_start;
    return f;
  }
  // Where the last consumed byte ends.
  Failure error(std::string text) const { return at(i_, std::move(text)); }
  // Where the next byte ends.
  Failure peek_error(std::string text) const { return at(std::min(s_.size(), i_ + 1), std::move(text)); }
  static Failure custom(std::string text) { return Failure{std::move(text)}; }
  Failure fix(Failure f) const {
    if (!f.placed) return at(i_, std::move(f.text));
    return f;
  }

  // ---- bytes -------------------------------------------------------------

  bool at_end() const { return i_ >= s_.size(); }
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[i_]); }
  int peek_or_null() const { return at_end() ? 0 : static_cast<unsigned char>(s_[i_]); }
  void eat() { ++i_; }
  int next() { return at_end() ? -1 : static_cast<unsigned char>(s_[i_++]); }

  int parse_whitespace() {
    while (!at_end()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }

  void parse_ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      const int c = next();
      if (c < 0) throw error(kEofValue);
      if (c != static_cast<unsigned char>(*p)) throw error(kExpectedIdent);
    }
  }

  // ---- strings -----------------------------------------------------------

  static bool is_escape_byte(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

  static void push_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  uint16_t decode_hex_escape() {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      throw error(kEofString);
    }
    uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      int v;
      if (c >= '0' && c <= '9') {
        v = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
      } else {
        throw error(kInvalidEscape);
      }
      n = static_cast<uint16_t>((n << 4) + v);
    }
    return n;
  }

  int next_or_eof() {
    const int c = next();
    if (c < 0) throw error(kEofString);
    return c;
  }
  int peek_or_eof() const {
    const int c = peek();
    if (c < 0) throw error(kEofString);
    return c;
  }

  void parse_escape(std::string* out) {
    const int c = next_or_eof();
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        const uint16_t n = decode_hex_escape();
        if (!out) return;  // skipped strings only need the four digits consumed
        if (n >= 0xDC00 && n <= 0xDFFF) throw error(kLoneSurrogate);
        if (n >= 0xD800 && n <= 0xDBFF) {
          if (peek_or_eof() != '\\') {
            eat();
            throw error(kEndOfHexEscape);
          }
          eat();
          if (peek_or_eof() != 'u') {
            eat();
            throw error(kEndOfHexEscape);
          }
          eat();
          const uint16_t n2 = decode_hex_escape();
          if (n2 < 0xDC00 || n2 > 0xDFFF) throw error(kLoneSurrogate);
          push_utf8(*out, ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        } else {
          push_utf8(*out, n);
        }
        return;
      }
      default: throw error(kInvalidEscape);
    }
    if (out) *out += plain;
  }

  // After the opening quote.
  std::string parse_str() {
    std::string out;
    size_t start = i_;
    while (true) {
      while (i_ < s_.size() && !is_escape_byte(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ == s_.size()) throw error(kEofString);
      const char c = s_[i_];
      if (c == '"') {
        out.append(s_.data() + start, i_ - start);
        ++i_;
        return out;
      }
      if (c == '\\') {
        out.append(s_.data() + start, i_ - start);
        ++i_;
        parse_escape(&out);
        start = i_;
      } else {
        ++i_;
        throw error(kControlInString);
      }
    }
  }

  // After the opening quote.
  void ignore_str() {
    while (true) {
      while (i_ < s_.size() && !is_escape_byte(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ == s_.size()) throw error(kEofString);
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '\\') {
        ++i_;
        const int e = next_or_eof();
        switch (e) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
          case 'u': decode_hex_escape(); break;
          default: throw error(kInvalidEscape);
        }
      } else {
        throw error(kControlInString);
      }
    }
  }

  // ---- numbers -----------------------------------------------------------

  // Digits, fraction and exponent after an optional '-' (already eaten).
  Number parse_integer(bool positive) {
    const size_t start = positive ? i_ : i_ - 1;
    const int first = next();
    if (first < 0) throw error(kEofValue);
    uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
      const int c = peek_or_null();
      if (c >= '0' && c <= '9') throw peek_error(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<uint64_t>(first - '0');
      while (true) {
        const int c = peek_or_null();
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (!overflow && (significand > (UINT64_MAX - digit) / 10)) overflow = true;
        if (!overflow) significand = significand * 10 + digit;
        eat();
      }
    } else {
      throw error(kInvalidNumber);
    }
    bool is_float = overflow;
    int c = peek_or_null();
    if (c == '.') {
      eat();
      bool digits = false;
      while (peek_or_null() >= '0' && peek_or_null() <= '9') {
        eat();
        digits = true;
      }
      if (!digits) throw at_end() ? peek_error(kEofValue) : peek_error(kInvalidNumber);
      is_float = true;
      c = peek_or_null();
    }
    if (c == 'e' || c == 'E') {
      eat();
      if (peek_or_null() == '+' || peek_or_null() == '-') eat();
      const int d = next();
      if (d < 0) throw error(kEofValue);
      if (d < '0' || d > '9') throw error(kInvalidNumber);
      while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
      is_float = true;
    }
    Number n;
    if (is_float) {
      // from_chars ignores the locale; it reports values beyond double's range.
      n.kind = Number::Float;
      const char* first = s_.data() + start;
      const bool negative = *first == '-';
      const auto res = std::from_chars(first + (negative ? 1 : 0), s_.data() + i_, n.f);
      if (res.ec == std::errc::result_out_of_range) {
        // Beyond double's range: a tiny magnitude reads as zero, a huge one is refused.
        const std::string_view text(first, static_cast<size_t>(s_.data() + i_ - first));
        const size_t int_end = text.find_first_of(".eE");
        const std::string_view int_part = text.substr(negative ? 1 : 0, int_end - (negative ? 1 : 0));
        const bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos ||
                          int_part.find_first_not_of('0') == std::string_view::npos;
        if (!tiny) throw error(kNumberOutOfRange);
        n.f = 0;
      }
      if (negative) n.f = -n.f;
      if (std::isinf(n.f)) throw error(kNumberOutOfRange);
      return n;
    }
    if (positive) {
      n.kind = Number::Unsigned;
      n.u = significand;
      return n;
    }
    // Below the signed range, and "-0", read as floating point.
    if (significand == 0 || significand > static_cast<uint64_t>(INT64_MAX) + 1) {
      n.kind = Number::Float;
      n.f = -static_cast<double>(significand);
      return n;
    }
    n.kind = Number::Signed;
    n.i = significand == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(significand);
    return n;
  }

  void ignore_integer() {
    const int first = at_end() ? 0 : next();
    if (first == '0') {
      const int c = peek_or_null();
      if (c >= '0' && c <= '9') throw peek_error(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
    } else {
      throw error(kInvalidNumber);
    }
    int c = peek_or_null();
    if (c == '.') {
      eat();
      bool digits = false;
      while (peek_or_null() >= '0' && peek_or_null() <= '9') {
        eat();
        digits = true;
      }
      if (!digits) throw peek_error(kInvalidNumber);
      c = peek_or_null();
    }
    if (c == 'e' || c == 'E') {
      eat();
      if (peek_or_null() == '+' || peek_or_null() == '-') eat();
      const int d = at_end() ? 0 : next();
      if (d < '0' || d > '9') throw error(kInvalidNumber);
      while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
    }
  }

  // ---- type errors -------------------------------------------------------

  // Reads the value that stands where `expected` was due and describes it.
  Failure peek_invalid_type(std::string_view expected) {
    const int c = parse_whitespace();
    if (c < 0) return peek_error(kEofValue);
    std::string found;
    try {
      switch (c) {
        case 'n': eat(); parse_ident("ull"); found = "null"; break;
        case 't': eat(); parse_ident("rue"); found = "boolean `true`"; break;
        case 'f': eat(); parse_ident("alse"); found = "boolean `false`"; break;
        case '-': eat(); found = describe_number(parse_integer(false)); break;
        case '"': eat(); found = "string " + json::quote_debug(parse_str()); break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
          if (c >= '0' && c <= '9') {
            found = describe_number(parse_integer(true));
          } else {
            return peek_error(kExpectedValue);
          }
      }
    } catch (Failure& f) {
      return f;
    }
    return fix(custom("invalid type: " + found + ", expected " + std::string(expected)));
  }

  // ---- values ------------------------------------------------------------

  void ignore_value() {
    std::string stack;
    int enclosing = 0;
    while (true) {
      const int c = parse_whitespace();
      if (c < 0) throw peek_error(kEofValue);
      int frame = 0;
      switch (c) {
        case 'n': eat(); parse_ident("ull"); break;
        case 't': eat(); parse_ident("rue"); break;
        case 'f': eat(); parse_ident("alse"); break;
        case '-': eat(); ignore_integer(); break;
        case '"': eat(); ignore_str(); break;
        case '[':
        case '{':
          if (enclosing) stack += static_cast<char>(enclosing);
          enclosing = 0;
          eat();
          frame = c;
          break;
        default:
          if (c >= '0' && c <= '9') {
            ignore_integer();
          } else {
            throw peek_error(kExpectedValue);
          }
      }
      bool accept_comma;
      if (frame) {
        accept_comma = false;
      } else if (enclosing) {
        frame = enclosing;
        enclosing = 0;
        accept_comma = true;
      } else if (!stack.empty()) {
        frame = static_cast<unsigned char>(stack.back());
        stack.pop_back();
        accept_comma = true;
      } else {
        return;
      }
      while (true) {
        const int d = parse_whitespace();
        if (d == ',' && accept_comma) {
          eat();
          break;
        }
        if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
          eat();
          if (stack.empty()) return;
          frame = static_cast<unsigned char>(stack.back());
          stack.pop_back();
          accept_comma = true;
          continue;
        }
        if (d >= 0) {
          if (accept_comma) throw peek_error(frame == '[' ? kListCommaOrEnd : kObjectCommaOrEnd);
          break;
        }
        throw peek_error(frame == '[' ? kEofList : kEofObject);
      }
      if (frame == '{') {
        const int k = parse_whitespace();
        if (k == '"') {
          eat();
        } else if (k >= 0) {
          throw peek_error(kKeyMustBeString);
        } else {
          throw peek_error(kEofObject);
        }
        ignore_str();
        const int colon = parse_whitespace();
        if (colon == ':') {
          eat();
        } else if (colon >= 0) {
          throw peek_error(kExpectedColon);
        } else {
          throw peek_error(kEofObject);
        }
      }
      enclosing = frame;
    }
  }

  std::string read_string() {
    const int c = parse_whitespace();
    if (c < 0) throw peek_error(kEofValue);
    if (c != '"') throw peek_invalid_type("a string");
    eat();
    return parse_str();
  }

  int64_t read_i64() {
    const int c = parse_whitespace();
    if (c < 0) throw peek_error(kEofValue);
    Number n;
    if (c == '-') {
      eat();
      n = parse_integer(false);
    } else if (c >= '0' && c <= '9') {
      n = parse_integer(true);
    } else {
      throw peek_invalid_type(kI64);
    }
    switch (n.kind) {
      case Number::Signed: return n.i;
      case Number::Unsigned:
        if (n.u > static_cast<uint64_t>(INT64_MAX)) {
          throw fix(custom("invalid value: integer `" + std::to_string(n.u) + "`, expected " + kI64));
        }
        return static_cast<int64_t>(n.u);
      case Number::Float: break;
    }
    throw fix(custom("invalid type: " + describe_number(n) + ", expected " + kI64));
  }

  // Null reads as none; anything else as the value.
  template <class T, class F>
  std::optional<T> read_optional(F&& read) {
    if (parse_whitespace() == 'n') {
      eat();
      parse_ident("ull");
      return std::nullopt;
    }
    return read();
  }

  void end_seq() {
    const int c = parse_whitespace();
    if (c == ']') {
      eat();
    } else if (c == ',') {
      eat();
      throw parse_whitespace() == ']' ? peek_error(kTrailingComma) : peek_error(kTrailingCharacters);
    } else if (c >= 0) {
      throw peek_error(kTrailingCharacters);
    } else {
      throw peek_error(kEofList);
    }
  }

  void end_map() {
    const int c = parse_whitespace();
    if (c == '}') {
      eat();
    } else if (c == ',') {
      throw peek_error(kTrailingComma);
    } else if (c >= 0) {
      throw peek_error(kTrailingCharacters);
    } else {
      throw peek_error(kEofObject);
    }
  }

  // Whether another element follows; consumes the separating comma.
  bool next_element(bool& first) {
    int c = parse_whitespace();
    if (c == ']') return false;
    if (c == ',' && !first) {
      eat();
      c = parse_whitespace();
    } else if (c >= 0) {
      if (!first) throw peek_error(kListCommaOrEnd);
      first = false;
    } else {
      throw peek_error(kEofList);
    }
    if (c == ']') throw peek_error(kTrailingComma);
    if (c < 0) throw peek_error(kEofValue);
    return true;
  }

  // The next key of an object, or none at its end.
  std::optional<std::string> next_key(bool& first) {
    int c = parse_whitespace();
    if (c == '}') return std::nullopt;
    if (c == ',' && !first) {
      eat();
      c = parse_whitespace();
    } else if (c >= 0) {
      if (!first) throw peek_error(kObjectCommaOrEnd);
      first = false;
    } else {
      throw peek_error(kEofObject);
    }
    if (c == '"') {
      eat();
      return parse_str();
    }
    if (c == '}') throw peek_error(kTrailingComma);
    if (c >= 0) throw peek_error(kKeyMustBeString);
    throw peek_error(kEofValue);
  }

  void parse_object_colon() {
    const int c = parse_whitespace();
    if (c == ':') {
      eat();
    } else if (c >= 0) {
      throw peek_error(kExpectedColon);
    } else {
      throw peek_error(kEofObject);
    }
  }

  template <class T, class F>
  std::vector<T> read_list(F&& element) {
    const int c = parse_whitespace();
    if (c < 0) throw peek_error(kEofValue);
    if (c != '[') throw peek_invalid_type("a sequence");
    eat();
    std::vector<T> out;
    try {
      bool first = true;
      while (next_element(first)) out.push_back(element());
    } catch (Failure& f) {
      try {
        end_seq();
      } catch (Failure&) {
      }
      throw fix(std::move(f));
    }
    end_seq();
    return out;
  }

  // A record: an object of named members or an array of them in order.
  struct Field {
    const char* name;
    bool has_default;              // in the array form, may be left out at the end
    std::function<void()> read;    // reads the value into the record
  };

  void read_struct(const char* struct_text, const char* array_text, std::vector<Field>& fields,
                   const std::function<void(uint32_t seen)>& finish) {
    const int c = parse_whitespace();
    if (c < 0) throw peek_error(kEofValue);
    if (c == '[') {
      eat();
      try {
        bool first = true;
        for (size_t k = 0; k < fields.size(); ++k) {
          if (next_element(first)) {
            fields[k].read();
          } else if (!fields[k].has_default) {
            throw custom("invalid length " + std::to_string(k) + ", expected " + array_text);
          }
        }
      } catch (Failure& f) {
        try {
          end_seq();
        } catch (Failure&) {
        }
        throw fix(std::move(f));
      }
      try {
        end_seq();
      } catch (Failure& f) {
        throw fix(std::move(f));
      }
      return;
    }
    if (c == '{') {
      eat();
      try {
        uint32_t seen = 0;
        bool first = true;
        while (auto key = next_key(first)) {
          size_t k = 0;
          while (k < fields.size() && *key != fields[k].name) ++k;
          if (k < fields.size()) {
            if (seen & (1u << k)) throw custom(std::string("duplicate field `") + fields[k].name + "`");
            parse_object_colon();
            fields[k].read();
            seen |= 1u << k;
          } else {
            parse_object_colon();
            ignore_value();
          }
        }
        finish(seen);
      } catch (Failure& f) {
        try {
          end_map();
        } catch (Failure&) {
        }
        throw fix(std::move(f));
      }
      try {
        end_map();
      } catch (Failure& f) {
        throw fix(std::move(f));
      }
      return;
    }
    throw peek_invalid_type(struct_text);
  }

  // ---- the five records --------------------------------------------------

  WhisperOffsets read_offsets() {
    WhisperOffsets out;
    std::vector<Field> fields = {
        {"from", false, [&] { out.from = read_i64(); }},
        {"to", false, [&] { out.to = read_i64(); }},
    };
    read_struct("struct WhisperOffsets", "struct WhisperOffsets with 2 elements", fields, [](uint32_t seen) {
      if (!(seen & 1u)) throw custom("missing field `from`");
      if (!(seen & 2u)) throw custom("missing field `to`");
    });
    return out;
  }

  std::optional<WhisperOffsets> read_optional_offsets() {
    return read_optional<WhisperOffsets>([&] { return read_offsets(); });
  }

  WhisperTokenJson read_token() {
    WhisperTokenJson out;
    std::vector<Field> fields = {
        {"text", true, [&] { out.text = read_string(); }},
        {"offsets", false, [&] { out.offsets = read_optional_offsets(); }},
    };
    read_struct("struct WhisperTokenJson", "struct WhisperTokenJson with 2 elements", fields, [](uint32_t) {});
    return out;
  }

  WhisperSegmentJson read_segment() {
    WhisperSegmentJson out;
    std::vector<Field> fields = {
        {"text", true, [&] { out.text = read_string(); }},
        {"offsets", false, [&] { out.offsets = read_optional_offsets(); }},
        {"tokens", true, [&] { out.tokens = read_list<WhisperTokenJson>([&] { return read_token(); }); }},
    };
    read_struct("struct WhisperSegmentJson", "struct WhisperSegmentJson with 3 elements", fields, [](uint32_t) {});
    return out;
  }

  WhisperResult read_result() {
    WhisperResult out;
    std::vector<Field> fields = {
        {"language", false, [&] { out.language = read_optional<std::string>([&] { return read_string(); }); }},
    };
    read_struct("struct WhisperResult", "struct WhisperResult with 1 element", fields, [](uint32_t) {});
    return out;
  }

  WhisperJson read_root() {
    WhisperJson out;
    std::vector<Field> fields = {
        {"result", false, [&] { out.result = read_optional<WhisperResult>([&] { return read_result(); }); }},
        {"transcription", true,
         [&] { out.transcription = read_list<WhisperSegmentJson>([&] { return read_segment(); }); }},
    };
    read_struct("struct WhisperJson", "struct WhisperJson with 2 elements", fields, [](uint32_t) {});
    if (parse_whitespace() >= 0) throw peek_error(kTrailingCharacters);
    return out;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool read_whisper_json(std::string_view text, WhisperJson& out, std::string& detail) {
  Reader reader(text);
  try {
    out = reader.read_root();
    return true;
  } catch (Failure& f) {
    if (!f.placed) f = reader.fix(std::move(f));
    detail = f.text + " at line " + std::to_string(f.line) + " column " + std::to_string(f.column);
    return false;
  }
}

}  // namespace korvane::captions
