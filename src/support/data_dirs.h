// Where the host keeps its per-user data, and the one line it logs per start.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace korvane {

// $LOCALAPPDATA/Korvane when LOCALAPPDATA is set and non-empty, else
// $XDG_DATA_HOME/Korvane when that is absolute, else ~/.local/share/Korvane.
// Computed afresh on every call.
std::filesystem::path app_data_dir();
// $USERPROFILE/Documents/Korvane Projects, else the XDG documents folder,
// else ~/Documents, followed by "Korvane Projects".
std::filesystem::path default_projects_dir();

// Creates the data root, its cache, autosaves and logs folders and the
// default projects folder, in that order; stops at the first failure.
Status ensure_app_folders();
// Appends "Korvane <version> started" to logs/korvane.log.
Status log_app_start();

// The executable's own folder (/proc/self/exe); empty when unknown.
std::filesystem::path executable_dir();

}  // namespace korvane
