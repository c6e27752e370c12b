#include "media/playable_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "media/cache_paths.h"
#include "media/command_lines.h"
#include "media/partial_file.h"
#include "media/run_ffmpeg.h"
#include "media/source_record.h"
#include "media/tool_run.h"
#include "media/tools.h"
#include "support/process.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Holds an exclusive lock on a folder while it lives; the system lets go of it
// if the process dies.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// The greatest common divisor of the GIF's frame delays in centiseconds: the
// longest frame step that puts every frame at its own time. 1 (always exact)
// when the delays cannot be read.
int gif_frame_step_cs(const OpenedSource& gif) {
  ProcessOptions options;
  options.keep_stderr = false;
  auto output = run_media_tool("ffprobe", build_gif_delays_args(gif.tool_path()), &gif, options);
  if (!output.ok() || !output->succeeded()) return 1;
  int step = 0;
  const char* cursor = output->stdout_bytes.c_str();
  while (*cursor != '\0') {
    char* end = nullptr;
    const long delay = std::strtol(cursor, &end, 10);
    if (end == cursor) {
      ++cursor;
      continue;
    }
    if (delay > 0 && delay < 100000) step = std::gcd(step, static_cast<int>(delay));
    cursor = end;
  }
  return step > 0 ? step : 1;
}

}  // namespace

bool is_gif_content(int fd) {
  char head[6];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  return std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0;
}

Result<fs::path> playable_copy(std::string_view gif_path) {
  // Opened once: what the tools read is the file that was checked.
  auto gif = OpenedSource::open(gif_path);
  if (!gif.ok()) return std::move(gif).error();
  const auto identity = source_identity(gif_path);
  if (!identity) return AppError::path_not_allowed(std::string(gif_path) + " is not a readable file");
  const fs::path folder = playable_copies_dir();
  const fs::path copy = folder / (identity_key(*identity) + ".webm");
  if (is_nonempty_file(copy)) return copy;
  KV_TRY(create_folder_tree(folder));
  // Copies are made one at a time: a second request for the same file (the
  // engines ask for a file more than once as they start) waits and finds it.
  const FolderLock lock(folder);
  if (is_nonempty_file(copy)) return copy;
  remove_abandoned_partial_files(folder);
  auto partial = PartialFile::create(copy);
  if (!partial.ok()) return std::move(partial).error();
  const int step = gif_frame_step_cs(*gif);
  KV_TRY(run_ffmpeg_for_file(build_playable_copy_args(gif->tool_path(), partial->path().native(), step), partial->path(),
                             &*gif));
  KV_TRY(partial->move_into_place(copy));
  return copy;
}

}  // namespace korvane
