/*
 * Checks and repairs UTF-8, and compares text without regard to ASCII case. Finding a fault and
 * repairing text both rest on one sequence checker, so they agree on what is valid. The checker
 * must be given an index inside the text.
 */
#include "support/text.h"

#include <cstdint>
#include <cstring>

namespace korvane {

namespace {

// Checks the sequence starting at s[i]. Returns its length when valid, else 0
// with `good` set to how many of its leading bytes were acceptable and
// `incomplete` set when the text ended inside it.
size_t check_sequence(std::string_view s, size_t i, size_t& good, bool& incomplete) {
  // The lead byte counts as acceptable even when it is refused, so a fault covers at least one
  // byte.
  good = 1;
  incomplete = false;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t need;
  // These bounds hold for the second byte only, where overlong forms (E0, F0), surrogates (ED) and
  // values above U+10FFFF (F4) show. E0 80 fails at once because 80 is below A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      // E2 82 at the end of the text stops here with good = 2: more bytes could still complete it.
      incomplete = true;
      return 0;
    }
    const unsigned char ck = static_cast<unsigned char>(s[i + k]);
    if (ck < (k == 1 ? lo : 0x80) || ck > (k == 1 ? hi : 0xBF)) return 0;
    ++good;
  }
  return need + 1;
}

}  // namespace

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) {
  size_t i = 0, good = 0;
  bool incomplete = false;
  while (i < bytes.size()) {
    // Fast path over ASCII runs, eight bytes at a time.
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    uint64_t word;
    // memcpy reads the word at any alignment, and the mask test does not depend on byte order. A
    // word with a non-ASCII byte is left to the single steps below.
    while (i + sizeof word <= bytes.size() && (std::memcpy(&word, bytes.data() + i, sizeof word), !(word & kHighBits))) {
      i += sizeof word;
    }
    if (i == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = check_sequence(bytes, i, good, incomplete);
    if (n == 0) return Utf8Fault{i, good, incomplete};
    i += n;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_utf8_fault(bytes).has_value(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0, good = 0;
  bool incomplete = false;
  while (i < bytes.size()) {
    const size_t n = check_sequence(bytes, i, good, incomplete);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
  return out;
}

// Where bytes were replaced, the result no longer names the same file.
std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Bytes outside A to Z must match exactly, so accented letters differing in case are unequal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace korvane
