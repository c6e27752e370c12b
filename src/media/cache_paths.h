// Where media work keeps its files under the per-user data folder, and the
// checks that ids and paths pass before anything is created.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/plain_id.h"

namespace korvane {

// PathNotAllowed carrying the id unless it is plain.
Status require_plain_id(std::string_view id);
// PathNotAllowed carrying the path when it holds a NUL byte (the system
// would silently cut it there).
Status require_no_nul(std::string_view path);

// cache/<projectId>/media/<mediaId>; not created.
Result<std::filesystem::path> media_cache_dir(std::string_view project_id, std::string_view media_id);
// cache/<projectId>/generated/<prefix>-<uuid>.<ext>; the folder is created.
Result<std::filesystem::path> generated_file_path(std::string_view project_id, std::string_view prefix,
                                                  std::string_view extension);

// cache/playable: video copies of source files that no engine plays as they
// are, shared by every project; not created.
std::filesystem::path playable_copies_dir();
// cache/decoded: pictures decoded into a form ffmpeg reads (animated WebP as
// animated PNG), shared by every project; not created.
std::filesystem::path decoded_pictures_dir();

// The path's metadata (links followed) names a regular file longer than 0.
bool is_nonempty_file(const std::filesystem::path& path);
// The path's metadata (links followed) names a regular file.
bool is_regular_file_path(const std::filesystem::path& path);
// PathNotAllowed "{} is not a readable file" unless the path is a regular file.
Status require_readable_file(std::string_view path);

// Creates the folder with every missing parent; Io on failure.
Status create_folder_tree(const std::filesystem::path& path);

}  // namespace korvane
