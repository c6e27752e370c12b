// Text helpers: UTF-8 checks and lossy conversion of byte strings (paths).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as text for JSON and messages (lossy where its bytes are not UTF-8).
std::string path_text(const std::filesystem::path& path);

}  // namespace korvane
