// Where the host keeps its per-user data, and the one line it logs per start.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace korvane {

// $HOME when absolute, else the account's home folder; empty when neither is.
std::filesystem::path home_dir();

// Folders from the environment count only when absolute. The home folder
// is $HOME, else the account's home folder.
// $LOCALAPPDATA/Korvane, else $XDG_DATA_HOME/Korvane, else
// ~/.local/share/Korvane; empty when there is no home folder either.
// Computed afresh on every call.
std::filesystem::path app_data_dir();
// $USERPROFILE/Documents/Korvane Projects, else the XDG documents folder,
// else ~/Documents, followed by "Korvane Projects"; empty without a home.
std::filesystem::path default_projects_dir();

// Io naming the folder when the data root or the projects folder cannot be
// used: none could be found, or its path is not valid UTF-8 (its text, in
// settings and projects, would name another folder).
Status check_app_folders();
// check_app_folders, then creates the data root, its cache, autosaves and
// logs folders and the default projects folder, in that order; stops at
// the first failure.
Status ensure_app_folders();
// Appends "Korvane <version> started" to logs/korvane.log.
Status log_app_start();

// The executable's own folder (/proc/self/exe); empty when unknown.
std::filesystem::path executable_dir();

}  // namespace korvane
