#include "support/free_json.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/json_decode.h"
#include "support/json_text.h"
#include "support/json_write.h"

namespace korvane {

namespace {

void write_canonical(std::string& out, simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (simdjson::dom::element item : simdjson::dom::array(element)) {
        if (!first) out += ',';
        first = false;
        write_canonical(out, item);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
      for (auto field : simdjson::dom::object(element)) members.emplace_back(field.key, field.value);
      const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
      if (!std::is_sorted(members.begin(), members.end(), by_name)) {
        std::stable_sort(members.begin(), members.end(), by_name);
      }
      out += '{';
      bool first = true;
      for (size_t i = 0; i < members.size(); ++i) {
        // Of a name that occurs more than once, the last value counts.
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        if (!first) out += ',';
        first = false;
        json::write_string(out, members[i].first);
        out += ':';
        write_canonical(out, members[i].second);
      }
      out += '}';
      return;
    }
    case element_type::INT64: json::write_i64(out, int64_t(element)); return;
    case element_type::UINT64: json::write_u64(out, uint64_t(element)); return;
    case element_type::DOUBLE: json::append_double(out, double(element)); return;
    case element_type::STRING: json::write_string(out, std::string_view(element)); return;
    case element_type::BOOL: json::write_bool(out, bool(element)); return;
    case element_type::NULL_VALUE: out += "null"; return;
  }
}

// Recognises text that is already in canonical form, in one pass and without
// building anything, so stored values (written canonical) are taken as they
// are. It answers true only when rewriting would give the same bytes back;
// anything it is unsure of (escaped names, long integers, "-0", deep nesting)
// answers false and goes the general way.
class CanonicalCheck {
 public:
  explicit CanonicalCheck(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool whole() { return value() && p_ == end_; }

 private:
  // The byte at the cursor; NUL at the end, which nothing here accepts.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }

  bool value() {
    switch (peek()) {
      case '{': return object();
      case '[': return array();
      case '"': {
        bool escaped = false;
        std::string_view ignored;
        return string(ignored, escaped);
      }
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool object() {
    if (++depth_ > json::kMaxNesting) return false;
    ++p_;
    if (!take('}')) {
      std::string_view previous;
      bool first = true;
      do {
        std::string_view name;
        bool escaped = false;
        if (peek() != '"' || !string(name, escaped) || escaped) return false;
        // Ascending names, each once.
        if (!first && !before(previous, name)) return false;
        first = false;
        previous = name;
        if (!take(':') || !value()) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    --depth_;
    return true;
  }

  // Byte order, as std::string_view compares; names are short and mostly
  // differ in their first byte, where a call to memcmp costs more than the loop.
  static bool before(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }

  bool array() {
    if (++depth_ > json::kMaxNesting) return false;
    ++p_;
    if (!take(']')) {
      do {
        if (!value()) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    --depth_;
    return true;
  }

  // A string as write_string leaves it: raw bytes but for the quote, the
  // backslash and control characters, which take their short escape or
  // \u00xx in lower-case hex. UTF-8 is checked for the whole text at once.
  bool string(std::string_view& content, bool& escaped) {
    const char* start = ++p_;
    while (p_ < end_) {
      skip_plain_bytes();
      if (p_ == end_) break;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        content = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      escaped = true;
      if (end_ - p_ < 2) return false;
      switch (p_[1]) {
        case '"': case '\\': case 'b': case 't': case 'n': case 'f': case 'r': p_ += 2; continue;
        case 'u': break;
        default: return false;
      }
      if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1')) return false;
      const char low = p_[5];
      const int digit = low >= '0' && low <= '9' ? low - '0' : low >= 'a' && low <= 'f' ? low - 'a' + 10 : -1;
      if (digit < 0) return false;
      const int code = (p_[4] - '0') * 16 + digit;
      if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
      p_ += 6;
    }
    return false;
  }

  // Passes over plain bytes (no quote, backslash or control character)
  // eight at a time, up to the first byte that is not plain. The lowest
  // flagged byte of a word is always a true one: a borrow only flags the
  // bytes after it.
  void skip_plain_bytes() {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const char* p = p_;
    while (end_ - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
      const uint64_t special =
          (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word)) & kHigh;
      if (special) {
        p += __builtin_ctzll(special) / 8;
        break;
      }
      p += 8;
    }
    p_ = p;
  }

  bool word(std::string_view text) {
    if (static_cast<size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) return false;
    p_ += text.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Integers as write_i64 leaves them (no leading zeros, no "-0", short
  // enough to be sure of fitting); other numbers as append_double writes
  // the value they read as.
  bool number() {
    const char* start = p_;
    take('-');
    const char* whole_start = p_;
    if (!take('0')) {
      if (!digit(peek())) return false;
      while (digit(peek())) ++p_;
    }
    const std::string_view whole(whole_start, static_cast<size_t>(p_ - whole_start));
    std::string_view fraction;
    if (take('.')) {
      const char* fraction_start = p_;
      if (!digit(peek())) return false;
      while (digit(peek())) ++p_;
      fraction = std::string_view(fraction_start, static_cast<size_t>(p_ - fraction_start));
    }
    bool exponent = false;
    if (peek() == 'e' || peek() == 'E') {
      exponent = true;
      ++p_;
      if (!take('+')) take('-');
      if (!digit(peek())) return false;
      while (digit(peek())) ++p_;
    }
    const std::string_view token(start, static_cast<size_t>(p_ - start));
    if (fraction.empty() && !exponent) return whole.size() <= 18 && token != "-0";
    if (!exponent) {
      if (const auto known = short_decimal_is_canonical(whole, fraction)) return *known;
    }
    double value = 0;
    const auto read = std::from_chars(start, p_, value);
    if (read.ec != std::errc() || read.ptr != p_) return false;
    written_.clear();
    json::append_double(written_, value);
    return written_ == token;
  }

  // A decimal of at most 15 significant digits reads as a double whose
  // shortest text has exactly those digits (a double keeps 15 decimal digits),
  // so only append_double's layout is left to check: no trailing zeros but
  // for the ".0" of whole values, and below 1 at most four zeros after the
  // point. Longer decimals: none, to be checked the slow way.
  static std::optional<bool> short_decimal_is_canonical(std::string_view whole, std::string_view fraction) {
    constexpr size_t kExactDigits = 15;
    if (fraction.back() == '0') {
      if (fraction != "0") return false;
      if (whole.size() > kExactDigits) return std::nullopt;
      return true;
    }
    if (whole == "0") {
      const size_t zeros = fraction.find_first_not_of('0');
      if (fraction.size() - zeros > kExactDigits) return std::nullopt;
      return zeros <= 4;
    }
    if (whole.size() + fraction.size() > kExactDigits) return std::nullopt;
    return true;
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string written_;
};

bool is_canonical_json(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size()) && CanonicalCheck(text).whole();
}

}  // namespace

std::optional<std::string> canonical_json_text(std::string_view text) {
  if (is_canonical_json(text)) return std::string(text);
  if (json::nesting_depth(text, json::kMaxNesting + 1) > json::kMaxNesting) return std::nullopt;
  // Parsers keep their buffers between calls; one per thread, as they are not shared.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  const simdjson::padded_string padded(text);
  const auto error = parser.parse(padded).get(root);
  if (!error) {
    std::string out;
    out.reserve(text.size());
    write_canonical(out, root);
    return out;
  }
  // Integers beyond 64 bits are read as floating-point numbers rather than
  // refused; the general reader handles those rare texts.
  if (error != simdjson::NUMBER_ERROR) return std::nullopt;
  auto parsed = json::parse_text(text);
  if (!parsed.ok()) return std::nullopt;
  return json::dump(*parsed);
}

FreeJson::FreeJson(const JsonValue& value) : text_(json::dump(value)) {}

std::optional<FreeJson> FreeJson::from_text(std::string text) {
  FreeJson result;
  if (is_canonical_json(text)) {
    result.text_ = std::move(text);
    return result;
  }
  auto canonical = canonical_json_text(text);
  if (!canonical) return std::nullopt;
  result.text_ = std::move(*canonical);
  return result;
}

const JsonValue& FreeJson::value() const {
  if (!parsed_) parsed_ = std::make_shared<const JsonValue>(JsonValue::parse(text_));
  return *parsed_;
}

}  // namespace korvane
