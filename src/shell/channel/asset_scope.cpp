/*
 * Decides which files may be served and opens them. AssetScope keeps folder prefixes and single
 * files, which admit and admit_file extend at run time under the mutex that allows also takes.
 * open_asset decodes a requested path, checks it as text, opens it, and then checks where the
 * descriptor really leads, so a link out of the admitted places is not served. The resulting
 * AssetFile owns the descriptor.
 */
#include "asset_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cctype>

#include "media/probe.h"

namespace korvane::shell {

namespace {

// Exactly one slash at the end makes prefix tests stop at a folder boundary: "/home/a/" does not
// match "/home/ab/x". "/data//" becomes "/data/" and "/" stays as it is. The path must not be
// empty.
std::string folder_prefix(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.back() != '/') path.push_back('/');
  return path;
}

// Compares whole components, so "/a/../b" is caught while "/a/..b" is an ordinary name.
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

// The path with every link resolved; for a path not there yet (a save
// dialog's pick), its resolved folder and its own name; empty when neither is known.
std::string resolved_form(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  // Only the last component may be missing. If /home/a links to /data/a, a new "/home/a/out.mp4"
  // gives "/data/a/out.mp4"; a path that ends in a slash gives nothing.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return {};
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (!::realpath(folder.c_str(), buffer)) return {};
  std::string resolved = buffer;
  if (resolved.back() != '/') resolved.push_back('/');
  return resolved + path.substr(slash + 1);
}

// Where an open descriptor really leads.
std::string descriptor_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link, buffer, sizeof buffer);
  // readlink cuts a long target silently, so a full buffer counts as failure. The empty result
  // then matches nothing in AssetScope::allows.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

AssetScope::AssetScope(std::vector<std::filesystem::path> roots) {
  for (const auto& root : roots) {
    if (!root.is_absolute()) continue;
    folders_.push_back(folder_prefix(root.string()));
    const std::string resolved = resolved_form(root.string());
    // Both forms are needed, because open_asset tests the path as requested and again as the
    // kernel reports it. Under a linked home the second test would fail with the named form alone.
    if (!resolved.empty() && folder_prefix(resolved) != folders_.back()) folders_.push_back(folder_prefix(resolved));
  }
}

namespace {

bool absolute_path(const std::string& path) {
  // System calls stop at a NUL byte and would look at a shorter path than the one stored.
  return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A folder opens everything below it. A path that does not exist yet is admitted as a single file,
// whatever its kind; the media check is made only in admit_file.
void AssetScope::admit(const std::string& path) {
  if (absolute_path(path)) admit_forms(path, is_folder(path));
}

void AssetScope::admit_file(const std::string& path) {
  if (!absolute_path(path) || !is_regular_file(path) || !media_kind_for_path(path)) return;
  // Admitted as named and as resolved here, so the form checked is the form admitted.
  const std::string resolved = resolved_form(path);
  // The target has to qualify as well as the name: a link called clip.mp4 that leads to a file of
  // no media kind is not admitted.
  if (resolved.empty() || !is_regular_file(resolved) || !media_kind_for_path(resolved)) return;
  std::lock_guard lock(mutex_);
  files_.insert(path);
  files_.insert(resolved);
}

void AssetScope::admit_forms(const std::string& path, bool folder) {
  // As named and as resolved: what is served is checked by where it really is.
  const std::string resolved = resolved_form(path);
  // Taken only after the disk lookups, so a slow file system does not hold up threads waiting in
  // allows.
  std::lock_guard lock(mutex_);
  for (const std::string& form : {path, resolved}) {
    if (form.empty()) continue;
    if (folder) {
      folders_.push_back(folder_prefix(form));
    } else {
      files_.insert(form);
    }
  }
}

bool AssetScope::allows(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& folder : folders_) {
    // The strict size test leaves out the folder itself. The match is purely textual, so
    // "/data/../etc/x" would pass for "/data/"; callers have to refuse parent components first, as
    // open_asset does.
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) return true;
  }
  return files_.count(path) > 0;
}

// Decodes once: "%2Fa%20b" gives "/a b" and "%2541" gives "%41". A percent sign without two hex
// digits after it is kept as it stands.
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

AssetFile::AssetFile(AssetFile&& other) noexcept
    : status(other.status), fd(other.fd), path(std::move(other.path)), size(other.size) {
  // Leaves the source without a descriptor, so its destructor does not close the one now owned
  // here.
  other.fd = -1;
}

AssetFile& AssetFile::operator=(AssetFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    status = other.status;
    fd = other.fd;
    path = std::move(other.path);
    size = other.size;
    other.fd = -1;
  }
  return *this;
}

AssetFile::~AssetFile() {
  if (fd >= 0) ::close(fd);
}

AssetFile open_asset(const AssetScope& scope, std::string_view encoded_path) {
  AssetFile file;
  file.path = percent_decode_bytes(encoded_path);
  const std::string& path = file.path;
  // The checks run on the decoded bytes, since "%2e%2e" turns into ".." only then.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || has_parent_component(path) ||
      !scope.allows(path)) {
    return file;
  }
  // Non-blocking, so a FIFO cannot hold the reader; no controlling terminal from a device.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Paths outside the scope have already returned, so a 404 is given only for a path that the
    // scope allows.
    file.status = (errno == ENOENT || errno == ENOTDIR) ? 404 : 403;
    return file;
  }
  // Owned from here on, so the destructor closes it after a refusal below as well. Whether the
  // file may be served is told by status, not by fd.
  file.fd = fd;
  struct stat st{};
  // Asks about the open descriptor, not the path, so replacing the file or a link after the open
  // does not change what was checked. Folders open without error too and are turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !scope.allows(descriptor_path(fd))) return file;
  file.status = 200;
  file.size = static_cast<uint64_t>(st.st_size);
  return file;
}

std::string asset_content_type(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name: "/a.b/clip" has no extension.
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
