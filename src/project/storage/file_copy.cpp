#include "project/storage/file_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "project/storage/file_io.h"
#include "project/storage/sqlite_db.h"

namespace korvane::storage {

namespace fs = std::filesystem;

// The hidden, unique temporary name of a copy: ".<name>.<uuid>.tmp".
std::string temp_prefix_for(const fs::path& dest) { return "." + dest.filename().string() + "."; }

// Finishes a temporary copy: source's time, synced, renamed over `dest`.
Status install_temp_file(int fd, const fs::path& temp, const fs::path& dest, const struct stat* source_stat) {
  Status status;
  if (source_stat) {
    const struct timespec times[2] = {source_stat->st_atim, source_stat->st_mtim};
    ::futimens(fd, times);
  }
  if (::fsync(fd) != 0) status = AppError::io(errno);
  if (::close(fd) != 0 && status.ok()) status = AppError::io(errno);
  if (status.ok() && ::rename(temp.c_str(), dest.c_str()) != 0) status = AppError::io(errno);
  if (!status.ok()) ::unlink(temp.c_str());
  return status;
}

Status copy_project_file(const fs::path& source, const fs::path& dest) {
  if (has_nul(source) || has_nul(dest)) return nul_path_error();
  if (same_file(source, dest)) return {};
  auto source_stat = stat_path(source);
  if (!source_stat) return AppError::io(errno);

  // The copy is read through SQLite's own handle of the file: opening and
  // closing a second descriptor would drop this process's POSIX locks.
  sqlite3* raw = nullptr;
  const std::string name = source.native().rfind("file:", 0) == 0 ? "./" + source.native() : source.native();
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return db_error(raw);
  sqlite3_busy_timeout(raw, 5000);
  KV_TRY(connection.exec("BEGIN"));
  // The first read takes the shared lock; a writer cannot commit until ROLLBACK.
  if (Status read = connection.exec("SELECT count(*) FROM sqlite_master"); !read.ok()) {
    connection.rollback_if_open();
    return read;
  }
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(raw, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    connection.rollback_if_open();
    return AppError::io(EIO);
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    connection.rollback_if_open();
    return AppError::io(EIO);
  }

  int fd = -1;
  auto temp = create_unique_temp(dest.parent_path(), temp_prefix_for(dest), ".tmp", fd, source_stat->st_mode & 0777);
  if (!temp.ok()) {
    connection.rollback_if_open();
    return std::move(temp).error();
  }
  std::vector<char> buffer(1 << 20);
  Status status;
  for (sqlite3_int64 offset = 0; offset < size && status.ok();) {
    const int chunk = static_cast<int>(std::min<sqlite3_int64>(size - offset, buffer.size()));
    const int read_rc = file->pMethods->xRead(file, buffer.data(), chunk, offset);
    if (read_rc != SQLITE_OK) {
      status = AppError::io(EIO);
      break;
    }
    status = write_all(fd, std::string_view(buffer.data(), static_cast<size_t>(chunk)));
    offset += chunk;
  }
  connection.rollback_if_open();
  connection.close();
  if (!status.ok()) {
    ::close(fd);
    ::unlink(temp->c_str());
    return status;
  }
  return install_temp_file(fd, *temp, dest, &*source_stat);
}

}  // namespace korvane::storage

namespace korvane {

namespace fs = std::filesystem;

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
  int out = -1;
  auto temp = storage::create_unique_temp(dest.parent_path(), storage::temp_prefix_for(dest), ".tmp", out,
                                          st.st_mode & 0777);
  if (!temp.ok()) {
    ::close(in);
    return std::move(temp).error();
  }
  Status status;
  for (;;) {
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
  if (!status.ok()) {
    ::close(out);
    ::unlink(temp->c_str());
    return status;
  }
  return storage::install_temp_file(out, *temp, dest, &st);
}

}  // namespace korvane
