// System commands: reveal a path in the file manager, diagnostics, developer tools.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/system_reveal.h"
#include "support/data_dirs.h"
#include "media/tools.h"
#include "support/json_write.h"
#include "support/process.h"
#include "support/text.h"

namespace korvane::commands {

namespace fs = std::filesystem;

namespace {

// A program by name from the absolute folders of PATH (never the current folder).
std::optional<fs::path> find_program(const std::string& name) {
  // An unset PATH is read as an empty one: the loop makes one pass, tries nothing and returns
  // nullopt.
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // Empty and relative entries would resolve against the current folder. With
    // "/usr/bin::bin:/bin", just /usr/bin and /bin are tried, in that order.
    if (!folder.empty() && folder[0] == '/') {
      const fs::path candidate = fs::path(folder) / name;
      struct stat st{};
      // The regular file test matters because a folder with its search permission set also passes
      // `access` with X_OK.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    // This has to come before the next line: npos + 1 wraps to 0, so nothing would be removed and
    // the last entry would be tried forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Asks the desktop's file manager over D-Bus; false when none answers.
bool show_in_file_manager(const RevealPlan& plan) {
  const auto dbus_send = find_program("dbus-send");
  if (!dbus_send) return false;
  // A dbus-send that could not be run and one that ran but failed both give false, which sends the
  // caller to the folder fallback.
  auto output = run_process(*dbus_send, reveal_dbus_arguments(plan));
  return output.ok() && output.value().succeeded();
}

// Opens a folder with the default handler (the fallback without a file manager service).
Status open_folder(const fs::path& folder) {
  const std::string uri = file_uri(folder.string());
  if (auto gio = find_program("gio")) {
    // Once gio is found its outcome is final: if it fails, its error is returned and xdg-open is
    // not tried.
    auto output = run_process(*gio, {"open", uri});
    if (!output.ok()) return output.error();
    if (output.value().succeeded()) return {};
    // The program's own error output becomes the message the page receives.
    return AppError::io_text(output.value().stderr_trimmed());
  }
  if (auto xdg_open = find_program("xdg-open")) {
    auto output = run_process(*xdg_open, {uri});
    if (!output.ok()) return output.error();
    if (output.value().succeeded()) return {};
    return AppError::io_text(output.value().stderr_trimmed());
  }
  return AppError::io_text("program not found");
}

}  // namespace

Answer reveal_in_explorer(const CommandRequest& request) {
  const std::string path = read_string_argument(request, "path");
  Result<RevealPlan> plan = plan_reveal(path);
  // A path that cannot be planned is refused before any program is started.
  if (!plan.ok()) return Answer::error(plan.error());
  if (show_in_file_manager(plan.value())) return Answer::null();
  // The fallback opens a folder without selecting anything in it: for a file, that is its parent.
  return answer_from(open_folder(plan.value().fallback_folder));
}

Answer get_diagnostics(const CommandRequest&) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_string(object.key("version"), kAppVersion);
  json::write_string(object.key("architecture"), "x86_64-linux");
  json::write_string(object.key("localDataDir"), path_text(app_data_dir()));
  // The cache and log folders are formed by appending a name; nothing here checks that they exist.
  json::write_string(object.key("cacheDir"), path_text(app_data_dir() / "cache"));
  json::write_string(object.key("logDir"), path_text(app_data_dir() / "logs"));
  auto tool = [](const char* name) -> std::optional<std::string> {
    auto found = find_tool(name);
    if (!found) return std::nullopt;
    return path_text(*found);
  };
  json::write_optional_string(object.key("ffmpegPath"), tool("ffmpeg"));
  json::write_optional_string(object.key("ffprobePath"), tool("ffprobe"));
  // The writer works directly on `out`, so the object must be closed before the string is moved
  // into the answer.
  object.close();
  return Answer::json(std::move(out));
}

Answer open_devtools(const CommandRequest& request) {
  // A missing app and an app without a main window give the same failure text.
  if (!request.app || !request.app->open_devtools()) return Answer::failure("Main window was not found");
  return Answer::null();
}

}  // namespace korvane::commands
