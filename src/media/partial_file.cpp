#include "media/partial_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"
#include "support/uuid.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".korvane-partial-";
constexpr size_t kIdLength = 8;
// Long enough for every extension that picks a format; a longer one picks
// none, and neither does its absence.
constexpr size_t kMaxKeptExtension = 16;

// Exactly the names create() makes: the prefix, eight lower-case hex digits,
// and an extension (its dot included) of at most kMaxKeptExtension bytes.
bool is_partial_name(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  name.remove_prefix(kPrefix.size());
  if (name.size() < kIdLength) return false;
  for (size_t i = 0; i < kIdLength; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  name.remove_prefix(kIdLength);
  if (name.empty()) return true;
  return name[0] == '.' && name.size() <= kMaxKeptExtension && name.find('.', 1) == std::string_view::npos;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dir` still leads to the open file `fd` (a sweep may have
// removed it between the open and the lock).
bool still_named(int dir, const char* name, const struct stat& opened) {
  struct stat named{};
  return ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(named, opened);
}

}  // namespace

Result<PartialFile> PartialFile::create(const fs::path& final_path) {
  const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
  std::string extension = final_path.extension().string();
  if (extension.size() > kMaxKeptExtension) extension.clear();
  int error = EEXIST;
  for (int attempt = 0; attempt < 8 && (error == EEXIST || error == EAGAIN); ++attempt) {
    std::string id = new_uuid_v4();
    id.resize(kIdLength);
    const fs::path candidate = folder / (std::string(kPrefix) + id + extension);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // A file system without locks leaves the file unlocked, and a sweep there
    // cannot lock it either: nothing is removed that may be in use.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    struct stat opened{};
    if (taken && ::fstat(fd, &opened) == 0 && still_named(AT_FDCWD, candidate.c_str(), opened)) {
      return PartialFile(candidate, fd);
    }
    // A sweep in another process took it before the lock: a new name.
    ::close(fd);
    error = EAGAIN;
  }
  return AppError::io_text("Cannot write into " + path_text(folder) + ": " + os_error_text(error));
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), placed_(other.placed_) {
  other.fd_ = -1;
  other.placed_ = true;
}

PartialFile::~PartialFile() {
  // Removed while still locked, so no sweep ever sees it unowned.
  if (!placed_) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

Status PartialFile::move_into_place(const fs::path& final_path) {
  // The replaced file's readers keep their access (a 0640 file stays 0640); a
  // file system without modes keeps its own.
  struct stat replaced{};
  if (::lstat(final_path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    (void)::fchmod(fd_, replaced.st_mode & 0777);
  }
  if (::rename(path_.c_str(), final_path.c_str()) != 0) {
    return AppError::io_text("Cannot write " + path_text(final_path) + ": " + os_error_text(errno));
  }
  placed_ = true;
  return {};
}

PartialSweep remove_abandoned_partial_files(const fs::path& folder) {
  PartialSweep swept;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return swept;
  const int dir = ::dirfd(listing);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_partial_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    // Only a regular file is ever opened: a device or a FIFO of that name stays untouched.
    struct stat seen{};
    if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat opened{};
    // The lock is kept while the name goes, so its writer cannot take it meanwhile.
    if (::fstat(fd, &opened) == 0 && same_inode(opened, seen) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(dir, name.c_str(), opened) && ::unlinkat(dir, name.c_str(), 0) == 0) {
      ++swept.files;
      swept.bytes += static_cast<uint64_t>(opened.st_size);
    }
    ::close(fd);
  }
  ::closedir(listing);
  return swept;
}

}  // namespace korvane
