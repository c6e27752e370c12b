/*
 * Scans an id's bytes and refuses it at the first forbidden one.
 */
#include "support/plain_id.h"

namespace korvane {

bool is_plain_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (size_t i = 0; i < id.size(); ++i) {
    // Unsigned, because a signed char would make non-ASCII bytes negative and fail them as below
    // 0x20.
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return false;
    // U+0080..U+009F are written C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < id.size()) {
      const unsigned char next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace korvane
