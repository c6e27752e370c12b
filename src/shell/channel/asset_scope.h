// Which local files the page may load through asset URLs: everything under
// the scope's folders, plus files and folders the user picked in a dialog
// during this run, and the media files of the projects the host handed the
// page during this run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace korvane::shell {

class AssetScope {
 public:
  explicit AssetScope(std::vector<std::filesystem::path> roots);

  // Admits a dialog pick for the rest of the run: a folder with everything
  // under it, a file (or a path to be written) by itself.
  void admit(const std::string& path);
  // Admits one media file for the rest of the run, never a folder: only when
  // the name it is given by and the file it resolves to are both regular
  // files named as media (a link called "clip.mp4" may lead to a key).
  void admit_file(const std::string& path);
  bool allows(const std::string& path) const;

 private:
  void admit_forms(const std::string& path, bool folder);

  mutable std::mutex mutex_;
  std::vector<std::string> folders_;       // each ends with "/"; as given and as resolved
  std::unordered_set<std::string> files_;  // as given and as resolved
};

// Percent-decodes without any text conversion: paths are bytes.
std::string percent_decode_bytes(std::string_view text);

// An asset request's file, opened, or why it is not served.
struct AssetFile {
  AssetFile() = default;
  AssetFile(AssetFile&& other) noexcept;
  AssetFile& operator=(AssetFile&& other) noexcept;
  AssetFile(const AssetFile&) = delete;
  AssetFile& operator=(const AssetFile&) = delete;
  ~AssetFile();

  int status = 403;  // 200 serve, 403 refused, 404 missing
  int fd = -1;       // open for reading when status is 200; closed with the record
  std::string path;  // the decoded path as asked for
  uint64_t size = 0;
};

// Opens the file an asset request names by its still percent-encoded path:
// NUL, a ".." component or a relative path is refused; a path outside the
// scope is refused; a missing file is 404; anything but a regular file is
// refused. The scope is checked on the path asked for and again on the file
// that was opened (where its descriptor really leads), so neither a link
// inside the scope nor a swap between check and open reaches outside it.
AssetFile open_asset(const AssetScope& scope, std::string_view encoded_path);

// The content type served for a local file, by its extension.
std::string asset_content_type(std::string_view path);

}  // namespace korvane::shell
