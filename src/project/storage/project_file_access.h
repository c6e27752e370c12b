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

// The longest absolute path SQLite opens: its journal's name ("-journal"
// appended) must fit 512 bytes. And the longest file name.
inline constexpr size_t kMaxProjectPathBytes = 504;
inline constexpr size_t kMaxFileNameBytes = 255;
// ProjectError naming the path (or its file name) when SQLite could not
// take it; relative paths are measured from the working folder.
Status check_project_path_length(std::string_view path);

// Read-write, created when absent, no URI interpretation of the name,
// extended result codes, busy timeout 5000 ms. A file that cannot be
// written is opened read-only (see connection_read_only).
Result<storage::Connection> open_project_database(std::string_view path);

// Whether the file behind the connection could only be opened read-only.
bool connection_read_only(const storage::Connection& connection);

// The refusal of a save (or a schema update) of a read-only project file.
AppError read_only_project_error(std::string_view path);

// Creates the tables that are missing, seeds schema_info and the settings
// row, switches foreign keys on and records schema version 1.
Status ensure_schema(storage::Connection& connection);

// ensure_schema, except on a read-only file: there the schema must already
// be current (nothing is written), else the read-only refusal.
Status ensure_schema_for_reading(storage::Connection& connection, std::string_view path);

}  // namespace korvane
