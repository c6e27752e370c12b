// The per-user files the storage keeps: settings.json and the backups.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace korvane::storage {

// The per-user data folder and its subfolders, created when absent.
Status ensure_data_folders();
std::filesystem::path data_dir();
std::filesystem::path default_projects_folder();
std::filesystem::path settings_file_path();
std::filesystem::path autosaves_dir();

}  // namespace korvane::storage
