/*
 * Splits a Range header at '=', the first ',' and the first '-', then turns the two trimmed texts
 * into inclusive offsets clamped to the file size. Nothing is kept between calls, and the returned
 * offsets count only when the kind is Part.
 */
#include "byte_range.h"

#include <limits>

namespace korvane::shell {

namespace {

constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits only; a value beyond 64 bits saturates (it only ever means "past the end").
bool read_position(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The test comes before the multiplication, so nothing wraps; once at kHuge, the value stays
    // there through further digits.
    value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
  }
  return true;
}

// Folds only `a`, so `b` must be given in lower case.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, uint64_t size) {
  ByteRange unsatisfiable{ByteRange::Unsatisfiable, 0, 0};
  const size_t equals = header.find('=');
  if (equals == std::string_view::npos) return unsatisfiable;
  if (!same_letters(trim(header.substr(0, equals)), "bytes")) return {};
  std::string_view spec = header.substr(equals + 1);
  // Without a comma, find gives npos and substr keeps the whole text.
  spec = trim(spec.substr(0, spec.find(',')));
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return unsatisfiable;
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));
  uint64_t first = 0;
  uint64_t last = 0;
  if (first_text.empty()) {
    // The last `suffix` bytes.
    if (!read_position(last_text, last) || last == 0 || size == 0) return unsatisfiable;
    // With size 2000, "-500" gives 1500 to 1999; with size 200 it gives 0 to 199.
    return {ByteRange::Part, last >= size ? 0 : size - last, size - 1};
  }
  if (!read_position(first_text, first)) return unsatisfiable;
  if (last_text.empty()) {
    last = kHuge;
  } else if (!read_position(last_text, last) || last < first) {
    return unsatisfiable;
  }
  // This also turns away an empty file, so size - 1 below cannot wrap.
  if (first >= size) return unsatisfiable;
  return {ByteRange::Part, first, last >= size ? size - 1 : last};
}

}  // namespace korvane::shell
