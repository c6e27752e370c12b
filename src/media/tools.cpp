/*
 * Finds external programs by testing candidate paths in a fixed order, and turns the outcome into
 * a path, an error or a capability record that can be written as JSON. The other lookups here go
 * through find_tool and keep nothing between calls. A lookup that fails is an empty optional at
 * the bottom; require_tool makes an error of it, while probe_ffmpeg_tools stores the same sentence
 * as data.
 */
#include "media/tools.h"

#include <sys/stat.h>

#include <cstdlib>

#include "support/json_write.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// stat looks at a link's target, so a dangling link counts as absent, as does a path that stat
// cannot reach.
bool exists_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// The link in /proc names the running binary whatever the current directory is. An empty path
// means it could not be read, and find_tool then skips this step.
fs::path own_executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return exe.parent_path();
}

}  // namespace

std::string suffixed_tool_name(std::string_view base_name) {
  return std::string(base_name) + "-x86_64-unknown-linux-gnu";
}

std::optional<fs::path> find_tool(std::string_view base_name) {
  const std::string plain(base_name);
  const std::string suffixed = suffixed_tool_name(base_name);

  // A relative (or empty) folder would depend on where the app was started.
  if (const char* dir = std::getenv("KORVANE_FFMPEG_DIR"); dir && dir[0] == '/') {
    // Only the plain name is tried here, and a miss goes on to the next places rather than ending
    // the search.
    fs::path candidate = fs::path(dir) / plain;
    if (exists_following_links(candidate)) return candidate;
  }

  if (const fs::path exe_dir = own_executable_dir(); !exe_dir.empty()) {
    for (const fs::path& folder : {exe_dir, exe_dir / "binaries", exe_dir / "resources"}) {
      for (const std::string* name : {&suffixed, &plain}) {
        fs::path candidate = folder / *name;
        if (exists_following_links(candidate)) return candidate;
      }
    }
  }

  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const size_t colon = rest.find(':');
      // For the last entry colon is npos, so substr takes all that is left. "/usr/bin::bin:/bin"
      // gives "/usr/bin", "", "bin" and "/bin"; the second and third are skipped.
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') {
        fs::path candidate = fs::path(std::string(entry)) / plain;
        if (exists_following_links(candidate)) return candidate;
      }
      // This has to come before remove_prefix: npos + 1 wraps to 0, nothing would be removed and
      // the loop would never end.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

std::string missing_tools_message() {
  return "Place " + suffixed_tool_name("ffmpeg") + " and " + suffixed_tool_name("ffprobe") +
         " in binaries, set KORVANE_FFMPEG_DIR, or add FFmpeg to PATH.";
}

AppError tools_unavailable() { return AppError::ffmpeg_unavailable(missing_tools_message()); }

Result<fs::path> require_tool(std::string_view base_name) {
  if (auto found = find_tool(base_name)) return *found;
  return tools_unavailable();
}

ExportCapabilities probe_ffmpeg_tools() {
  ExportCapabilities caps;
  const auto ffmpeg = find_tool("ffmpeg");
  const auto ffprobe = find_tool("ffprobe");
  if (ffmpeg) caps.ffmpeg_path = path_text(*ffmpeg);
  if (ffprobe) caps.ffprobe_path = path_text(*ffprobe);
  caps.supported_formats = {"mp4", "webm", "gif", "wav"};
  // One missing tool is enough for the message, so it can stand beside the path of the other tool.
  if (!ffmpeg || !ffprobe) caps.missing_message = missing_tools_message();
  return caps;
}

std::string export_capabilities_response_body(const ExportCapabilities& capabilities) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_optional_string(object.key("ffmpegPath"), capabilities.ffmpeg_path);
  json::write_optional_string(object.key("ffprobePath"), capabilities.ffprobe_path);
  json::write_string_list(object.key("supportedFormats"), capabilities.supported_formats);
  json::write_optional_string(object.key("missingMessage"), capabilities.missing_message);
  object.close();
  return out;
}

}  // namespace korvane
