#include "project/storage/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/uuid.h"

namespace korvane::storage {

namespace fs = std::filesystem;

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

AppError nul_path_error() { return AppError::io_text("file name contained an unexpected NUL byte"); }

std::optional<struct stat> stat_path(const fs::path& path) {
  if (has_nul(path)) return std::nullopt;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

Status create_folders(const fs::path& path) {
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
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return candidate;
    if (errno != EEXIST) return AppError::io(errno);
  }
  return AppError::io(EEXIST);
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto sa = stat_path(a);
  auto sb = stat_path(b);
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

}  // namespace korvane::storage
