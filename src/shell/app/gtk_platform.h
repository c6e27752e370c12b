// The channel's platform inside the app: the GTK main window and native dialogs.
#pragma once

#include <gtk/gtk.h>

#include "shell/channel/shell_platform.h"

namespace korvane::shell {

class GtkPlatform : public ShellPlatform {
 public:
  explicit GtkPlatform(GtkWindow* window);
  bool window_command(const std::string& command, json::Value& result) override;
  void file_dialog(const DialogOptions& options, DialogDone done) override;
  void message_dialog(const MessageOptions& options, std::function<void()> done) override;

 private:
  WindowState current_state() const;
  GtkWindow* window_;
  bool minimized_ = false;
};

}  // namespace korvane::shell
