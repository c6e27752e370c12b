// A file written beside its final place and moved there only once it is
// whole: a failed write never touches what the final path already holds.
// While it is written the host holds a lock on it, which the system lets go
// when the process ends however it ends; a partial file nobody holds is
// left over from a run that died and may be removed.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/error.h"

namespace korvane {

// A new, empty, locked hidden file beside its final path; removed unless it
// was moved into place.
class PartialFile {
 public:
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  // In the folder of `final_path` (its mode as the umask gives any new
  // file), with the same extension, so a tool that goes by the name writes
  // the same kind of file. Io naming the folder when it cannot be made there.
  static Result<PartialFile> create(const std::filesystem::path& final_path);

  const std::filesystem::path& path() const { return path_; }
  // Replaces whatever `final_path` holds in one step, the replaced file's
  // permission bits kept; on failure `final_path` is untouched (and the
  // partial file removed with this record).
  Status move_into_place(const std::filesystem::path& final_path);

 private:
  PartialFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;  // holds the lock until the record goes
  bool placed_ = false;
};

// What a sweep removed.
struct PartialSweep {
  int files = 0;
  uint64_t bytes = 0;
};

// Removes the partial files in `folder` that no process holds (left by a run
// that was killed); those still being written, by this run or another, stay.
PartialSweep remove_abandoned_partial_files(const std::filesystem::path& folder);

}  // namespace korvane
