// Small UTF-8 helpers for caption text: white space by the Unicode
// White_Space property, trimming, and lengths in scalar values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::captions {

bool is_unicode_space(uint32_t cp);
// The code point starting at `i` (U+FFFD for a broken sequence) and its length.
uint32_t decode_at(std::string_view text, size_t i, size_t& length);
bool starts_with_space(std::string_view text);
std::string_view trim_space(std::string_view text);
// Number of Unicode scalar values.
size_t char_count(std::string_view text);

}  // namespace korvane::captions
