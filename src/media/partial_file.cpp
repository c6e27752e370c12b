#include "media/partial_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"
#include "support/uuid.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".korvane-partial-";
constexpr size_t kMarkLength = 8;
constexpr size_t kIdLength = 16;
constexpr size_t kMaxPidDigits = 10;
// Long enough for every extension that picks a format; a longer one picks
// none, and neither does its absence.
constexpr size_t kMaxKeptExtension = 16;

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What a partial file's name says of its writer.
struct PartialName {
  std::string_view mark;
  pid_t pid = 0;
};

// Exactly the names create() makes: the prefix, the machine's mark, the
// writing process, sixteen random hex digits, and an extension (its dot
// included) of at most kMaxKeptExtension bytes; "-" between the parts.
std::optional<PartialName> parse_partial_name(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  PartialName parsed;
  if (name.size() < kMarkLength + 1 || !is_lower_hex(name.substr(0, kMarkLength)) || name[kMarkLength] != '-') {
    return std::nullopt;
  }
  parsed.mark = name.substr(0, kMarkLength);
  name.remove_prefix(kMarkLength + 1);
  size_t digits = 0;
  int64_t pid = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < kMaxPidDigits) {
    pid = pid * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || name[0] == '0' || digits >= name.size() || name[digits] != '-' || pid > INT32_MAX) {
    return std::nullopt;
  }
  parsed.pid = static_cast<pid_t>(pid);
  name.remove_prefix(digits + 1);
  if (name.size() < kIdLength || !is_lower_hex(name.substr(0, kIdLength))) return std::nullopt;
  name.remove_prefix(kIdLength);
  if (name.empty()) return parsed;
  if (name[0] != '.' || name.size() > kMaxKeptExtension || name.find('.', 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return parsed;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dir` still leads to the open file `fd` (a sweep may have
// removed it between the open and the lock).
bool still_named(int dir, const char* name, const struct stat& opened) {
  struct stat named{};
  return ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(named, opened);
}

std::string read_first_line(const char* path) {
  std::string line;
  if (FILE* file = std::fopen(path, "re")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, file)) line = buffer;
    std::fclose(file);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Kernel file systems of this machine: every program here sees the same
// locks on their files. Anything else (NFS, SMB, FUSE and other user-space
// or network views) may not pass locks on.
bool locks_shared_here(int fd) {
  struct statfs fs{};
  if (::fstatfs(fd, &fs) != 0) return false;
  static constexpr unsigned long kLocal[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0xCA451A4E,  // bcachefs
      0x3153464A,  // jfs
      0x52654973,  // reiserfs
      0x3434,      // nilfs
      0x4D44,      // vfat
      0x2011BAB0,  // exfat
      0x5346544E,  // ntfs
      0x7366746E,  // ntfs3
      0x482B,      // hfs+
      0x794C7630,  // overlay
  };
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// What the locks of a file say of its writers.
enum class Hold { Free, Held, Unknown };

// Takes the whole-file lock that writers hold (kept until the file is closed).
Hold take_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Hold::Free;
  return errno == EWOULDBLOCK ? Hold::Held : Hold::Unknown;
}

// Whether another open file holds a POSIX lock on any of the file.
Hold posix_hold(int fd) {
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return Hold::Unknown;
  return probe.l_type == F_UNLCK ? Hold::Free : Hold::Held;
}

}  // namespace

std::string machine_mark() {
  std::string id = read_first_line("/etc/machine-id");
  if (id.empty()) id = read_first_line("/var/lib/dbus/machine-id");
  if (id.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) id = host;
  }
  // FNV-1a: the machine id itself stays out of file names.
  uint32_t hash = 2166136261u;
  for (const unsigned char c : id) {
    hash ^= c;
    hash *= 16777619u;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

Result<PartialFile> PartialFile::create(const fs::path& final_path) {
  const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
  std::string extension = final_path.extension().string();
  if (extension.size() > kMaxKeptExtension) extension.clear();
  int error = EEXIST;
  const std::string writer = std::string(kPrefix) + machine_mark() + "-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 8 && (error == EEXIST || error == EAGAIN); ++attempt) {
    std::string id;
    for (const char c : new_uuid_v4()) {
      if (c != '-' && id.size() < kIdLength) id += c;
    }
    const fs::path candidate = folder / (writer + id + extension);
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

PartialSweep remove_abandoned_partial_files(const fs::path& folder, const fs::path& kept) {
  PartialSweep swept;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return swept;
  const int dir = ::dirfd(listing);
  const std::string here = machine_mark();
  struct stat kept_file{};
  const bool kept_exists = !kept.empty() && ::lstat(kept.c_str(), &kept_file) == 0;
  const std::string kept_name = kept.filename().native();
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> names;  // owns the texts the parsed names point into
  while (const dirent* entry = ::readdir(listing)) {
    if (parse_partial_name(entry->d_name) && entry->d_name != kept_name) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    const PartialName writer = *parse_partial_name(name);
    // Only a plain file of this user, with no other name, that its writer
    // could read and write: a device, a FIFO, a link, a hard link or a file
    // shut to everyone is someone else's and stays untouched.
    struct stat seen{};
    if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
    if (seen.st_nlink != 1 || seen.st_uid != ::geteuid() || (seen.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) {
      continue;
    }
    if (kept_exists && same_inode(seen, kept_file)) continue;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || !same_inode(opened, seen)) {
      ::close(fd);
      continue;
    }
    // The lock is kept while the name goes, so its writer cannot take it meanwhile.
    const Hold locked = take_lock(fd);
    const Hold posix = locked == Hold::Held ? Hold::Held : posix_hold(fd);
    // A write lease is refused while any other open file refers to it: held
    // open by another program, it stays. Where leases are not offered, the
    // locks are all there is to go by.
    const bool free_of_locks = locked != Hold::Held && posix != Hold::Held;
    const bool lease = free_of_locks && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    const bool held_open = free_of_locks && !lease && errno == EAGAIN;
    bool abandoned = false;
    if (free_of_locks && !held_open) {
      // Without locks to go by (a file system that has none), only the age counts.
      const bool locks_known = locked == Hold::Free && posix == Hold::Free;
      const bool sure =
          locks_known && writer.mark == here && !process_alive(writer.pid) && locks_shared_here(fd);
      const auto changed = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(opened.st_mtim.tv_sec) + std::chrono::nanoseconds(opened.st_mtim.tv_nsec)));
      abandoned = sure || now - changed >= std::chrono::minutes(kUnsurePartialMinutes);
    }
    if (abandoned && still_named(dir, name.c_str(), opened) && ::unlinkat(dir, name.c_str(), 0) == 0) {
      ++swept.files;
      swept.bytes += static_cast<uint64_t>(opened.st_size);
    }
    if (lease) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
  }
  ::closedir(listing);
  return swept;
}

}  // namespace korvane
