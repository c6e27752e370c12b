// Whole-file copies that never leave a half-written destination and never
// truncate their own source.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "support/error.h"

namespace korvane::storage {

// A copy being written into a hidden, uniquely named temporary file
// (".korvane-<uuid>.tmp" beside its destination). Its open descriptor holds
// a lock that tells it from the leftover of a process that died mid-copy.
// Removed, with any journal SQLite left beside it, unless installed.
class TempCopy {
 public:
  TempCopy() = default;
  TempCopy(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempCopy();
  TempCopy(TempCopy&& other) noexcept;
  TempCopy& operator=(TempCopy&& other) noexcept;
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Gives the copy the times of `source` (a backup carries the project
  // file's modification time).
  void take_times(const struct stat& source);
  // Syncs the copy and renames it over `dest`; the folder is synced after
  // the rename.
  Status install_replacing(const std::filesystem::path& dest);
  // The same, but fails with Io EEXIST when `dest` is taken.
  Status install_new(const std::filesystem::path& dest);

 private:
  Status finish_install(const std::filesystem::path& dest);
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
};

// A new locked temporary file in `folder` for a copy.
Result<TempCopy> create_temp_copy(const std::filesystem::path& folder, mode_t mode);

// Copies a project file into a temporary copy in `folder` while a read
// transaction is held on the source, so that no commit lands mid-copy (and
// a hot journal of the source is rolled back first).
Result<TempCopy> copy_project_to_temp(const std::filesystem::path& source, const std::filesystem::path& folder);

// copy_project_to_temp beside `dest`, then installed over it (a journal of
// the file it replaces is removed). Nothing is done when `dest` is the
// source itself.
Status copy_project_file(const std::filesystem::path& source, const std::filesystem::path& dest);

// Moves `from` to `to` without replacing anything at `to` (Io EEXIST when
// `to` is taken); the folder is synced after the move.
Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane::storage

namespace korvane {

// Copies `source` to `dest` through a temporary copy in dest's folder
// (created with its parents), installed over `dest`. Skips the copy when
// both name the same file.
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace korvane
