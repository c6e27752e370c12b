// A file written beside its final place and moved there only once it is
// whole: a failed write never touches what the final path already holds.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace korvane {

// A new, empty hidden file in the folder of `final_path` (its mode as the
// umask gives any new file), with the same extension, so a tool that goes by
// the name writes the same kind of file. Io naming the folder when it cannot
// be made there.
Result<std::filesystem::path> create_partial_file(const std::filesystem::path& final_path);

// Removes the partial file unless it was moved into place.
class PartialFile {
 public:
  explicit PartialFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Replaces whatever `final_path` holds in one step; on failure
  // `final_path` is untouched (and the partial file removed with this record).
  Status move_into_place(const std::filesystem::path& final_path);

 private:
  std::filesystem::path path_;
  bool placed_ = false;
};

}  // namespace korvane
