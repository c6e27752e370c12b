// Project file operations: creation, rename, duplicate, delete, collect.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "project/records.h"
#include "project/storage/project_store.h"
#include "support/error.h"

namespace korvane {

// A file stem the file system accepts: white space trimmed, characters the
// file name cannot hold replaced by "_", outer dots removed; "Untitled"
// when nothing is left. Never empty.
std::string sanitize_file_name(std::string_view name);
// `name` without Unicode white space at either end.
std::string trim_white_space(std::string_view name);

// "<stem>.korvane" for n < 2, else "<stem> <n>.korvane", in `folder`.
std::filesystem::path numbered_project_path(const std::filesystem::path& folder, std::string_view stem, int n);
// The first of "<stem>.korvane", "<stem> 2.korvane", ... in `folder` whose
// metadata cannot be read.
std::filesystem::path free_project_path(const std::filesystem::path& folder, std::string_view stem);
// The same search, each name reserved by creating it exclusively, so two
// creations at once never pick one name; a journal left behind by an
// earlier file of the name it reserves is removed. A name that cannot be created for another
// reason than a clash is returned unreserved (`reserved` false); the save
// that follows reports why.
std::filesystem::path reserve_project_path(const std::filesystem::path& folder, std::string_view stem,
                                           bool* reserved = nullptr);

Result<ProjectData> create_project_file(NewProjectRequest request);
Result<ProjectData> rename_project_file(const std::string& path, const std::string& new_name,
                                        const DerivativesRefresher& refresh = {});
Result<ProjectData> duplicate_project_file(const std::string& path, const DerivativesRefresher& refresh = {});
Status delete_project_file(const std::string& path);
// Copies the project file and its media into destination/<project name>;
// returns that folder.
Result<std::filesystem::path> collect_project_to_folder(const std::string& path, const std::string& destination,
                                                        const DerivativesRefresher& refresh = {});

}  // namespace korvane
