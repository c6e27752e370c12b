// What the channel needs of the platform around it: the main window and the
// native dialogs. The GTK application and the test harness each give one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/json_decode.h"

namespace korvane::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dot
};

struct DialogOptions {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::string default_path;
  std::string title;
};

struct MessageOptions {
  std::string message;
  std::string title;
  std::string kind;  // "info", "warning", "error"
};

// The chosen paths, or nullopt when the dialog was cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;
  // Runs a command of the window plug-in on the main window; false when this
  // shell has no such command. `result` is the command's JSON answer.
  virtual bool window_command(const std::string& command, json::Value& result) = 0;
  // Shows a native open or save dialog without blocking; `done` runs on the
  // main thread once.
  virtual void file_dialog(const DialogOptions& options, DialogDone done) = 0;
  virtual void message_dialog(const MessageOptions& options, std::function<void()> done) = 0;
};

}  // namespace korvane::shell

namespace korvane::shell {

// The main window as the read-only window queries report it.
struct WindowState {
  int width = 0;  // inner size, physical pixels
  int height = 0;
  int x = 0;  // outer position
  int y = 0;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool visible = true;
  bool decorated = false;
  double scale = 1.0;
  std::string title;
};

// The file name pattern of a dialog filter's extension, matching any letter
// case: "mp4" gives "*.[mM][pP]4".
std::string case_insensitive_pattern(const std::string& extension);

// Answers the cheap read-only window queries from `state`; false for any
// other command.
bool window_query(const std::string& command, const WindowState& state, json::Value& result);

}  // namespace korvane::shell
