// The per-user files the storage keeps: settings.json and the backups.
#pragma once

#include <filesystem>

#include "support/data_dirs.h"

namespace korvane::storage {

inline std::filesystem::path settings_file_path() { return app_data_dir() / "settings.json"; }
inline std::filesystem::path autosaves_dir() { return app_data_dir() / "autosaves"; }

}  // namespace korvane::storage
