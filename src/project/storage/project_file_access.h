// What every project-file operation shares: the extension test, the one way
// a project file is opened, and the schema step.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "project/storage/sqlite_db.h"
#include "support/error.h"
#include "support/timestamp.h"

namespace korvane {

inline constexpr const char* kProjectExtension = "korvane";

// The path when its extension is "korvane" (ASCII case ignored), else
// PathNotAllowed "{path} is not a .korvane project". Touches nothing on disk.
Result<std::filesystem::path> require_project_extension(std::string_view path);

// The last component of a path text (trailing separators and single-dot
// components passed over); empty for a root, "..", or an empty path.
std::string_view path_file_name(std::string_view path);

// Read-write, created when absent, no URI interpretation of the name,
// extended result codes, busy timeout 5000 ms.
Result<storage::Connection> open_project_database(std::string_view path);

// Creates the tables that are missing, seeds schema_info and the settings
// row, switches foreign keys on and records schema version 1.
Status ensure_schema(storage::Connection& connection);

}  // namespace korvane
