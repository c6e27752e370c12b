// How `reveal_in_explorer` shows a path: the D-Bus call to the desktop's file
// manager (ShowItems for a file, ShowFolders otherwise) and the folder opened
// when no file manager answers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/error.h"

namespace korvane::commands {

struct RevealPlan {
  std::string uri;                        // file:// URI of the path
  bool is_file = false;                   // regular file: ShowItems, else ShowFolders
  std::filesystem::path fallback_folder;  // the containing folder, or the folder itself
};

// PathNotAllowed "<path> does not exist" when the path's metadata cannot be read.
Result<RevealPlan> plan_reveal(const std::string& path);

// A file:// URI with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::string& absolute_path);

// dbus-send's arguments for the plan (waits for the reply, 5 s at most).
std::vector<std::string> reveal_dbus_arguments(const RevealPlan& plan);

}  // namespace korvane::commands
