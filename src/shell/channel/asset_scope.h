// Which local files the page may load through asset URLs: everything under
// the scope's folders, plus files and folders the user picked in a dialog
// during this run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell {

class AssetScope {
 public:
  explicit AssetScope(std::vector<std::filesystem::path> roots);

  // Admits a dialog pick for the rest of the run: a folder with everything
  // under it, a file (or a path to be written) by itself.
  void admit(const std::string& path);
  bool allows(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> folders_;  // each ends with "/"
  std::vector<std::string> files_;
};

// Percent-decodes without any text conversion: paths are bytes.
std::string percent_decode_bytes(std::string_view text);

struct AssetDecision {
  int status = 403;  // 200 serve, 403 refused, 404 missing
  std::string path;  // the decoded path
  uint64_t size = 0;
};

// Decides an asset request for the still percent-encoded path: NUL, a ".."
// component or a relative path is refused; outside the scope is refused; a
// missing file is 404; anything but a regular file is refused.
AssetDecision check_asset_request(const AssetScope& scope, std::string_view encoded_path);

// The content type served for a local file, by its extension.
std::string asset_content_type(std::string_view path);

}  // namespace korvane::shell
