#include "asset_scope.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

namespace korvane::shell {

namespace {

std::string folder_prefix(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.back() != '/') path.push_back('/');
  return path;
}

bool has_parent_component(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AssetScope::AssetScope(std::vector<std::filesystem::path> roots) {
  for (const auto& root : roots) {
    if (root.is_absolute()) folders_.push_back(folder_prefix(root.string()));
  }
}

void AssetScope::admit(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return;
  struct stat st{};
  const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  std::lock_guard lock(mutex_);
  if (folder) {
    folders_.push_back(folder_prefix(path));
  } else {
    files_.push_back(path);
  }
}

bool AssetScope::allows(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& folder : folders_) {
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) return true;
  }
  return std::find(files_.begin(), files_.end(), path) != files_.end();
}

std::string percent_decode_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

AssetDecision check_asset_request(const AssetScope& scope, std::string_view encoded_path) {
  AssetDecision decision;
  decision.path = percent_decode_bytes(encoded_path);
  const std::string& path = decision.path;
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || has_parent_component(path)) {
    decision.status = 403;
    return decision;
  }
  if (!scope.allows(path)) {
    decision.status = 403;
    return decision;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    decision.status = (errno == ENOENT || errno == ENOTDIR) ? 404 : 403;
    return decision;
  }
  if (!S_ISREG(st.st_mode)) {
    decision.status = 403;
    return decision;
  }
  decision.status = 200;
  decision.size = static_cast<uint64_t>(st.st_size);
  return decision;
}

std::string asset_content_type(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {"mp4", "video/mp4"},       {"m4v", "video/mp4"},        {"mov", "video/quicktime"},
      {"webm", "video/webm"},     {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},
      {"mpeg", "video/mpeg"},     {"mpg", "video/mpeg"},       {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},       {"m4a", "audio/mp4"},        {"aac", "audio/aac"},
      {"flac", "audio/flac"},     {"ogg", "audio/ogg"},        {"opus", "audio/ogg"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},      {"tiff", "image/tiff"},      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},        {"otf", "font/otf"},         {"woff", "font/woff"},
      {"woff2", "font/woff2"},    {"srt", "text/plain"},       {"vtt", "text/vtt"},
      {"json", "application/json"}, {"txt", "text/plain"},
  };
  for (const auto& [name, type] : kTypes) {
    if (ext == name) return type;
  }
  return "application/octet-stream";
}

}  // namespace korvane::shell
