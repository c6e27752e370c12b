// Timestamped copies of a project file after every committed save, pruned
// to the user's backupCount, oldest first.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.h"

namespace korvane {

// Copies the project file to autosaves/<project id>/<timestamp>.korvane and
// prunes that folder. A project file that cannot be found is no error.
Status backup_project_file(const std::filesystem::path& project_path, const std::string& project_id);

// Whether a backup-folder entry counts: its extension is exactly "korvane".
bool is_project_file(std::string_view entry_name);


}  // namespace korvane
