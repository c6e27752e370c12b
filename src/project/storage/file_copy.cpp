/*
 * Builds each copy under a temporary name in the destination's folder and renames it into place
 * once its bytes are synced, so the destination name switches from old content to new in one step.
 * A copy is created and locked by create_temp_copy, filled, given the source's times after the
 * last write, and then installed. When a step before the rename fails, the TempCopy destructor
 * removes the partial file. Project files are read through SQLite's handle inside a read
 * transaction, while copy_file_atomic reads its source through a plain descriptor.
 */
#include "project/storage/file_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "project/storage/file_io.h"
#include "project/storage/project_journal.h"
#include "project/storage/sqlite_db.h"

#ifndef RENAME_NOREPLACE
// Lets the code build with C library headers that lack the constant; the value is the kernel's
// flag bit.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace korvane::storage {

namespace fs = std::filesystem;

TempCopy::~TempCopy() { discard(); }

// The source must end up empty, or its destructor would delete the file and close the descriptor
// that now belong to this object. A moved-from path has no guaranteed content, hence the explicit
// clear.
TempCopy::TempCopy(TempCopy&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.path_.clear();
}

TempCopy& TempCopy::operator=(TempCopy&& other) noexcept {
  // Without this check a self-move would discard the very file it is meant to keep.
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

// An empty path_ means there is no file to remove, and a negative fd_ that there is nothing to
// close. The name goes before the descriptor is closed, so the lock covers the file for as long as
// it can be found.
void TempCopy::discard() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    remove_project_journals(path_);
    path_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void TempCopy::take_times(const struct stat& source) {
  // futimens takes the access time first and the modification time second. Any later write would
  // move the modification time again, so this belongs after the last one.
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  ::futimens(fd_, times);
}

Status TempCopy::finish_install(const fs::path& dest) {
  // The lock is held until the name is in place: the copy is never taken
  // for a leftover in between.
  (void)sync_folder(folder_of(dest));
  // The temporary name no longer exists after the move, so the destructor must have nothing left
  // to unlink.
  path_.clear();
  // fd_ is given up before the close, so a failing close is not repeated by the destructor. An
  // error returned here comes after `dest` already holds the copy.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return AppError::io(errno);
  return {};
}

Status TempCopy::install_replacing(const fs::path& dest) {
  if (has_nul(dest)) return nul_path_error();
  // The data must reach the disk before the rename, or a crash could leave `dest` naming a file
  // whose content was never written.
  if (::fsync(fd_) != 0) return AppError::io(errno);
  if (::rename(path_.c_str(), dest.c_str()) != 0) return AppError::io(errno);
  return finish_install(dest);
}

Status TempCopy::install_new(const fs::path& dest) {
  if (has_nul(dest)) return nul_path_error();
  if (::fsync(fd_) != 0) return AppError::io(errno);
  // On failure path_ is still set, so the destructor removes the copy and whatever holds `dest`
  // stays untouched.
  KV_TRY(move_no_replace(path_, dest));
  return finish_install(dest);
}

Status move_no_replace(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return nul_path_error();
  // The kernel checks for an existing name and moves in one step, so no other process can slip a
  // file in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    // These three codes can mean that the flag is not supported. Others, EEXIST among them, are
    // final and go straight to the caller.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return AppError::io(err);
    // File systems without the flag: a hard link also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return AppError::io(errno);
    ::unlink(from.c_str());
  }
  (void)sync_folder(folder_of(to));
  return {};
}

Result<TempCopy> create_temp_copy(const fs::path& folder, mode_t mode) {
  int fd = -1;
  auto temp = create_unique_temp(folder, kCopyTempPrefix, kCopyTempSuffix, fd, mode);
  if (!temp.ok()) return std::move(temp).error();
  // Ownership passes to TempCopy before the lock is tried, so a failing flock still closes and
  // deletes the new file.
  TempCopy copy(std::move(temp).value(), fd);
  if (::flock(fd, LOCK_EX) != 0) return AppError::io(errno);
  return copy;
}

Result<TempCopy> copy_project_to_temp(const fs::path& source, const fs::path& folder) {
  if (has_nul(source) || has_nul(folder)) return nul_path_error();
  auto source_stat = stat_path(source);
  if (!source_stat) return AppError::io(errno);

  // The copy is read through SQLite's own handle of the file: opening and
  // closing a second descriptor would drop this process's POSIX locks.
  sqlite3* raw = nullptr;
  // A path starting with "file:" could be taken for a URI by SQLite. Prefixing it turns
  // "file:a.db" into "./file:a.db", which names the same file.
  const std::string name = source.native().rfind("file:", 0) == 0 ? "./" + source.native() : source.native();
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand out a handle even when opening fails, so it is wrapped before rc is examined.
  Connection connection(raw);
  if (rc != SQLITE_OK) return db_error(raw);
  sqlite3_busy_timeout(raw, 5000);
  if (Status begun = connection.exec("BEGIN"); !begun.ok()) return std::move(begun).error();
  // The first read takes the shared lock; a writer cannot commit until ROLLBACK.
  if (Status read = connection.exec("SELECT count(*) FROM sqlite_master"); !read.ok()) {
    connection.rollback_if_open();
    return std::move(read).error();
  }
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(raw, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    connection.rollback_if_open();
    return AppError::io(EIO);
  }
  // The size is read once, under the shared lock, and stays valid for the whole loop because no
  // commit can land before the rollback.
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    connection.rollback_if_open();
    return AppError::io(EIO);
  }

  // Writable by its owner even when the source is not: a duplicate is
  // changed (its id and name) before it takes its name.
  auto temp = create_temp_copy(folder, (source_stat->st_mode & 0777) | S_IWUSR);
  if (!temp.ok()) {
    connection.rollback_if_open();
    return std::move(temp).error();
  }
  std::vector<char> buffer(1 << 20);
  Status status;
  for (sqlite3_int64 offset = 0; offset < size && status.ok();) {
    // With a 1 MiB buffer, a size of 2500000 is read as 1048576, 1048576 and 402848 bytes. The
    // chunk never reaches past the size, so a short read counts as an error like any other.
    const int chunk = static_cast<int>(std::min<sqlite3_int64>(size - offset, buffer.size()));
    if (file->pMethods->xRead(file, buffer.data(), chunk, offset) != SQLITE_OK) {
      status = AppError::io(EIO);
      break;
    }
    status = write_all(temp->fd(), std::string_view(buffer.data(), static_cast<size_t>(chunk)));
    offset += chunk;
  }
  // Ends the read transaction only after the last chunk, on success and failure alike; ending it
  // earlier would let a writer change pages still to be copied.
  connection.rollback_if_open();
  connection.close();
  if (!status.ok()) return std::move(status).error();
  temp->take_times(*source_stat);
  return temp;
}

Status copy_project_file(const fs::path& source, const fs::path& dest) {
  if (has_nul(source) || has_nul(dest)) return nul_path_error();
  // Covers links as well as equal spellings. A missing `dest` compares as different, so the copy
  // goes ahead.
  if (same_file(source, dest)) return {};
  auto temp = copy_project_to_temp(source, folder_of(dest));
  if (!temp.ok()) return std::move(temp).error();
  // The file at `dest` is replaced whole: a journal of its old content must
  // not be rolled back into the new one.
  remove_project_journals(dest);
  return temp->install_replacing(dest);
}

}  // namespace korvane::storage

namespace korvane {

namespace fs = std::filesystem;

// Opens and closes its own descriptor on the source, which would drop this process's POSIX locks
// on a database it has open; project files go through copy_project_file instead.
Status copy_file_atomic(const fs::path& source, const fs::path& dest) {
  if (storage::has_nul(source) || storage::has_nul(dest)) return storage::nul_path_error();
  if (dest.has_parent_path()) KV_TRY(storage::create_folders(dest.parent_path()));
  if (storage::same_file(source, dest)) return {};
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return AppError::io(errno);
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    const int err = errno;
    ::close(in);
    return AppError::io(err);
  }
  auto temp = storage::create_temp_copy(storage::folder_of(dest), st.st_mode & 0777);
  if (!temp.ok()) {
    ::close(in);
    return std::move(temp).error();
  }
  const int out = temp->fd();
  Status status;
  for (;;) {
    // Null offsets make the kernel advance both descriptors' own positions, so the read and write
    // fallback can continue mid-file without seeking. Each call moves at most 1 GiB, and 0 marks
    // the end of the source.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      // Fall back to plain reads and writes from where the copy stopped.
      char buffer[1 << 16];
      for (;;) {
        const ssize_t r = ::read(in, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          status = AppError::io(errno);
          break;
        }
        if (r == 0) break;
        status = storage::write_all(out, std::string_view(buffer, static_cast<size_t>(r)));
        if (!status.ok()) break;
      }
      break;
    }
    status = AppError::io(errno);
    break;
  }
  ::close(in);
  if (!status.ok()) return status;
  temp->take_times(st);
  return temp->install_replacing(dest);
}

}  // namespace korvane
