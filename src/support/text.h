// Text helpers: UTF-8 checks and lossy conversion of byte strings (paths).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The first invalid UTF-8 sequence: where it starts, how many of its bytes
// were acceptable, and whether the text ended inside it.
struct Utf8Fault {
  size_t index = 0;
  size_t valid_len = 0;
  bool incomplete = false;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as text for JSON and messages (lossy where its bytes are not UTF-8).
std::string path_text(const std::filesystem::path& path);
// ASCII letters compared without case; every other byte exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace korvane
