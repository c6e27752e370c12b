#include "media/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/text.h"
#include "support/uuid.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Long enough for every extension that picks a format; a longer one picks
// none, and neither does its absence.
constexpr size_t kMaxKeptExtension = 16;

}  // namespace

Result<fs::path> create_partial_file(const fs::path& final_path) {
  const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
  std::string extension = final_path.extension().string();
  if (extension.size() > kMaxKeptExtension) extension.clear();
  int error = EEXIST;
  for (int attempt = 0; attempt < 4 && error == EEXIST; ++attempt) {
    std::string id = new_uuid_v4();
    id.resize(8);
    const fs::path candidate = folder / (".korvane-partial-" + id + extension);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    error = errno;
  }
  return AppError::io_text("Cannot write into " + path_text(folder) + ": " + os_error_text(error));
}

PartialFile::~PartialFile() {
  if (!placed_) ::unlink(path_.c_str());
}

Status PartialFile::move_into_place(const fs::path& final_path) {
  if (::rename(path_.c_str(), final_path.c_str()) != 0) {
    return AppError::io_text("Cannot write " + path_text(final_path) + ": " + os_error_text(errno));
  }
  placed_ = true;
  return {};
}

}  // namespace korvane
