// Small POSIX file helpers shared by the storage modules.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace korvane::storage {

// Whether a path holds a NUL byte: the system would see only the part before
// it, so such a path must never reach a system call.
bool has_nul(const std::filesystem::path& path);
// The error for such a path.
AppError nul_path_error();

// The file-system metadata of `path`, links followed; none when it cannot be read.
std::optional<struct stat> stat_path(const std::filesystem::path& path);
// A path counts as present when its metadata can be read (a folder too).
inline bool path_present(const std::filesystem::path& path) { return stat_path(path).has_value(); }
// Creates `path` with every missing parent; an existing folder is fine.
Status create_folders(const std::filesystem::path& path);
// Reads a whole file.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// Writes all of `bytes` to `fd`, repeating interrupted writes.
Status write_all(int fd, std::string_view bytes);
// A fresh file named "<prefix><uuid><suffix>" in `folder`, created exclusively;
// returns its descriptor through `fd`.
Result<std::filesystem::path> create_unique_temp(const std::filesystem::path& folder, std::string_view prefix,
                                                  std::string_view suffix, int& fd, mode_t mode = 0644);
// True when both paths exist and are one file (same device and inode).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes the folder's entries (a rename, a new or removed name) durable.
Status sync_folder(const std::filesystem::path& folder);
// The folder holding `path` ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& path);

// The hidden temporary file of a whole-file copy: ".korvane-<uuid>.tmp",
// locked (flock) for as long as the copy is being written, so that a copy
// whose process died can be told from one in progress.
inline constexpr std::string_view kCopyTempPrefix = ".korvane-";
inline constexpr std::string_view kCopyTempSuffix = ".tmp";
// Whether a folder entry is such a temporary copy (also the older
// ".<name>.<uuid>.tmp" form).
bool is_copy_temp_name(std::string_view name);
// Removes the temporary copies in `folder` that no process is writing any
// more (not locked, untouched for a few seconds), with their journals.
void remove_stale_copy_temps(const std::filesystem::path& folder);

}  // namespace korvane::storage
