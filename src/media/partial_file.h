// A file written beside its final place and moved there only once it is
// whole: a failed write never touches what the final path already holds.
// Its name carries the writing machine and process; while it is written the
// host holds a lock on it, which the system lets go when the process ends
// however it ends. A partial file of this machine that nobody holds, whose
// process is gone, is left over from a run that died and may be removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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

// How long a partial file the sweep cannot be sure of must have stayed
// unchanged before it goes: an export that is alive writes its file every
// few seconds (a whole GIF's colours are gathered before the first byte,
// which takes minutes at most); half an hour also absorbs clocks of two
// machines that disagree by minutes.
constexpr int kUnsurePartialMinutes = 30;

// Removes the partial files in `folder` left by exports that ended without
// finishing (killed with the host, say). Only files named as this host
// names them and that are plain files of this user, with one name, held
// open or locked by nobody, are ever removed, and never the file at `kept`
// (the export's own output). One written on this machine by a process that
// has ended, on a local file system (where locks are seen by every
// program), goes at once; any other (made on another machine, by a process
// that still runs, or on a file system whose locks may not be shared, such
// as a network share or a user-space mount) only once it has not changed
// for kUnsurePartialMinutes.
PartialSweep remove_abandoned_partial_files(const std::filesystem::path& folder,
                                            const std::filesystem::path& kept = {});

// The mark of this machine that partial file names carry (eight hex digits
// from its machine id).
std::string machine_mark();

}  // namespace korvane
