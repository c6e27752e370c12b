/*
 * Turns a path into a reveal plan, then the plan into dbus-send arguments; the URI is encoded
 * while planning, so the argument list can use it unchanged.
 */
#include "commands/system_reveal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace korvane::commands {

namespace fs = std::filesystem;

std::string file_uri(const std::string& absolute_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Bytes are taken as unsigned: a negative char would be invalid for `isalnum` and would break
  // the table index below.
  for (unsigned char c : absolute_path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      // The high four bits come first, then the low four: a space (0x20) becomes %20, and a UTF-8
      // "é" (0xC3 0xA9) becomes %C3%A9.
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

Result<RevealPlan> plan_reveal(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    return AppError::path_not_allowed(path + " does not exist");
  }
  fs::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    absolute = fs::absolute(absolute, ec);
  }
  absolute = absolute.lexically_normal();
  RevealPlan plan;
  plan.is_file = S_ISREG(st.st_mode);
  plan.uri = file_uri(absolute.string());
  // For the file /media/a.mp4 this is /media; for the folder /media it is /media itself.
  plan.fallback_folder = plan.is_file ? absolute.parent_path() : absolute;
  return plan;
}

std::vector<std::string> reveal_dbus_arguments(const RevealPlan& plan) {
  // The URI is percent-encoded, so it holds no "," that dbus-send would split on.
  return {"--session",
          "--print-reply",
          "--reply-timeout=5000",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          plan.is_file ? "org.freedesktop.FileManager1.ShowItems" : "org.freedesktop.FileManager1.ShowFolders",
          "array:string:" + plan.uri,
          "string:"};
}

}  // namespace korvane::commands
