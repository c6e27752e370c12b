/*
 * Wraps POSIX file calls, turning errno into error results and refusing paths with a NUL byte
 * before they reach the system. The temporary-copy functions share one convention:
 * create_unique_temp makes the name, the copying code locks the file, and remove_stale_copy_temps
 * later deletes matching files that are old enough and unlocked. A change to the name's form must
 * therefore be matched in is_copy_temp_name, or leftovers would no longer be recognised.
 */
#include "project/storage/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "support/uuid.h"

namespace korvane::storage {

namespace fs = std::filesystem;

// Searches the full stored string, since c_str() would appear to end at the first NUL.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

AppError nul_path_error() { return AppError::io_text("file name contained an unexpected NUL byte"); }

std::optional<struct stat> stat_path(const fs::path& path) {
  // This return leaves errno untouched, so a caller that reports errno after an empty result must
  // check for NUL itself first.
  if (has_nul(path)) return std::nullopt;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

Status create_folders(const fs::path& path) {
  // A bare file name has an empty parent, for which there is nothing to create.
  if (path.empty()) return {};
  if (has_nul(path)) return nul_path_error();
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    // create_directories reports an existing non-folder as a failure too.
    return AppError::io(ec.value());
  }
  return {};
}

Result<std::string> read_whole_file(const fs::path& path) {
  if (has_nul(path)) return nul_path_error();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::io(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return AppError::io(err);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept fewer bytes than asked. If 4 of 10 are taken, `done` becomes 4 and the
    // next call offers the remaining 6.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<fs::path> create_unique_temp(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                                    int& fd, mode_t mode) {
  if (has_nul(folder)) return nul_path_error();
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name(prefix);
    name += new_uuid_v4();
    name += suffix;
    fs::path candidate = folder.empty() ? fs::path(name) : folder / name;
    // O_EXCL makes the call fail on an existing name, even a dangling link, so another file is
    // never opened by mistake. The process's umask may clear bits of `mode`.
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return candidate;
    // Only a name collision is worth another uuid; a missing folder or denied access would fail
    // the same way each time.
    if (errno != EEXIST) return AppError::io(errno);
  }
  return AppError::io(EEXIST);
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto sa = stat_path(a);
  auto sb = stat_path(b);
  // stat follows links, so a symbolic link and its target count as one file, as do two hard links.
  // If either path can't be read the answer is false.
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

Status sync_folder(const fs::path& folder) {
  if (has_nul(folder)) return nul_path_error();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return AppError::io(errno);
  Status status;
  // Some file systems cannot sync a folder; their renames are as durable as they get.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) status = AppError::io(errno);
  ::close(fd);
  return status;
}

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  // "a.json" gives "." and "/x/a.json" gives "/x", so the result can be opened or joined with a
  // name directly.
  return parent.empty() ? fs::path(".") : parent;
}

namespace {

// Accepts 32 lowercase hex digits with hyphens at offsets 8, 13, 18 and 23; uppercase digits are
// refused.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A temporary copy left this many seconds ago or longer may be removed: a
// fresh one may not be locked yet by the process that just created it.
constexpr time_t kStaleCopyAgeSeconds = 5;

}  // namespace

bool is_copy_temp_name(std::string_view name) {
  // The minimum is 1 + 36 + 4 + 1 = 42 characters, which also keeps the substr calls below within
  // range.
  if (name.size() < 1 + 36 + kCopyTempSuffix.size() + 1 || name.front() != '.') return false;
  if (name.substr(name.size() - kCopyTempSuffix.size()) != kCopyTempSuffix) return false;
  const std::string_view rest = name.substr(0, name.size() - kCopyTempSuffix.size());
  if (!is_uuid_text(rest.substr(rest.size() - 36))) return false;
  const std::string_view head = rest.substr(0, rest.size() - 36);
  // In the older form ".clip.<uuid>.tmp" the head is ".clip.". Three characters is the least that
  // leaves a name between the two dots, so ".." is refused.
  return head == kCopyTempPrefix || (head.size() >= 3 && head.back() == '.');
}

void remove_stale_copy_temps(const fs::path& folder) {
  if (has_nul(folder)) return;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  bool removed = false;
  // Read once for the whole scan. A copy modified at 100 is kept when this is 104 and may go at
  // 105; one written during the scan looks even younger and is kept.
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    constexpr std::string_view kJournal = "-journal";
    if (name.size() > kJournal.size() && name.substr(name.size() - kJournal.size()) == kJournal &&
        is_copy_temp_name(name.substr(0, name.size() - kJournal.size()))) {
      // The journal of a copy that is gone already.
      const std::string copy(name.substr(0, name.size() - kJournal.size()));
      struct stat st{};
      // The journal goes only when its copy is known to be absent; any other stat failure leaves
      // it alone. Links aren't followed, so a dangling link under the copy's name still counts as
      // present.
      if (::fstatat(::dirfd(dir), copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
          ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
        removed = true;
      }
      continue;
    }
    if (!is_copy_temp_name(name)) continue;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO with a matching name from
    // stalling the scan before the regular-file check rejects it.
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    // A copy in progress holds its lock; one whose writer died holds none.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtim.tv_sec >= kStaleCopyAgeSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Removed while the lock taken above is still held; closing the descriptor releases it.
      if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) removed = true;
      // A copy whose project data were being changed when its writer died.
      const std::string journal = std::string(entry->d_name) + "-journal";
      ::unlinkat(::dirfd(dir), journal.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
  // One sync after the scan covers all the removals, and its failure is ignored because the
  // cleanup is best effort.
  if (removed) (void)sync_folder(folder);
}

}  // namespace korvane::storage
