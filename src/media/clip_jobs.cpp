#include "media/clip_jobs.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "media/cache_paths.h"
#include "media/command_lines.h"
#include "media/import.h"
#include "media/preview.h"
#include "media/probe.h"
#include "media/run_ffmpeg.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Freeze frames of one project render in one shared working folder; this
// keeps two of them from overwriting each other's still.
std::shared_ptr<std::mutex> freeze_lock(const std::string& project_id) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::lock_guard<std::mutex> guard(registry_mutex);
  auto& slot = registry[project_id];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() && it->first != project_id ? registry.erase(it) : std::next(it);
  }
  return mutex;
}

// A source that exists but is no regular file (a folder, a device) is refused
// before ffmpeg sees it; a missing one is left to ffmpeg's own message.
Status refuse_irregular_source(const std::string& source_path) {
  KV_TRY(require_no_nul(source_path));
  struct stat st{};
  if (::stat(source_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return AppError::path_not_allowed(source_path + " is not a readable file");
  }
  return {};
}

Status copy_still(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return AppError::io(ec.value());
  return {};
}

}  // namespace

Result<MediaItem> run_freeze_frame_job(const std::string& project_id, const std::string& source_path,
                                       int64_t time_us) {
  auto target = generated_file_path(project_id, "freeze", "jpg");
  if (!target.ok()) return std::move(target).error();
  {
    const auto mutex = freeze_lock(project_id);
    std::lock_guard<std::mutex> guard(*mutex);
    auto still = render_preview_frame_file(project_id, "freeze", source_path, time_us, /*use_cache=*/false);
    if (!still.ok()) return std::move(still).error();
    KV_TRY(copy_still(*still, *target));
  }
  return import_media_file(project_id, target->native());
}

Result<MediaItem> run_reverse_clip_job(const std::string& project_id, const std::string& source_path,
                                       int64_t source_in_us, int64_t duration_us) {
  auto target = generated_file_path(project_id, "reversed", "mp4");
  if (!target.ok()) return std::move(target).error();
  KV_TRY(refuse_irregular_source(source_path));
  if (Status run = run_ffmpeg(build_reverse_args(source_path, target->native(), source_in_us, duration_us)); !run.ok()) {
    KV_TRY(require_stream(source_path, StreamKind::Picture));
    return std::move(run).error();
  }
  auto item = import_media_file(project_id, target->native());
  if (!item.ok()) return item;
  if (item->duration_us <= 0 || !item->width) {
    return AppError::media_operation("The reversed clip has no video: " + path_text(*target));
  }
  return item;
}

Result<MediaItem> run_extract_audio_job(const std::string& project_id, const std::string& source_path,
                                        int64_t source_in_us, int64_t duration_us) {
  auto target = generated_file_path(project_id, "extracted-audio", "wav");
  if (!target.ok()) return std::move(target).error();
  KV_TRY(refuse_irregular_source(source_path));
  if (Status run = run_ffmpeg(build_extract_audio_args(source_path, target->native(), source_in_us, duration_us)); !run.ok()) {
    KV_TRY(require_stream(source_path, StreamKind::Sound));
    return std::move(run).error();
  }
  auto item = import_media_file(project_id, target->native());
  if (!item.ok()) return item;
  if (item->duration_us <= 0 || !item->audio_channels || *item->audio_channels <= 0) {
    return AppError::media_operation("The extracted audio has no sound: " + path_text(*target));
  }
  return item;
}

}  // namespace korvane
