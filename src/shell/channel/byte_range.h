// The one byte range of a Range request header that the asset route serves.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane::shell {

struct ByteRange {
  enum Kind { Whole, Part, Unsatisfiable };
  Kind kind = Whole;
  uint64_t start = 0;  // first byte (Part)
  uint64_t end = 0;    // last byte, inclusive (Part)
};

// Reads "bytes=first-last", "bytes=first-" or "bytes=-suffix" (the first of a
// list) against a file of `size` bytes. A last position at or past the end,
// however large (even beyond 64 bits), means the end of the file; a first
// position past the end, or a header that cannot be read, is unsatisfiable;
// another unit is ignored (the whole file).
ByteRange parse_byte_range(std::string_view header, uint64_t size);

}  // namespace korvane::shell
