#include "media/clip_jobs.h"

#include <sys/stat.h>

#include <cstdio>

#include <map>
#include <memory>
#include <mutex>

#include "media/cache_paths.h"
#include "media/command_lines.h"
#include "media/import.h"
#include "media/partial_file.h"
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

// The piece the user chose, in seconds: "12.000 s to 14.000 s".
std::string range_text(int64_t source_in_us, int64_t duration_us) {
  const int64_t start = std::max<int64_t>(source_in_us, 0);
  const int64_t end = start + std::max<int64_t>(duration_us, 0);
  char text[96];
  std::snprintf(text, sizeof text, "%.3f s to %.3f s", static_cast<double>(start) / 1e6, static_cast<double>(end) / 1e6);
  return text;
}

// Whether `file` holds a stream of `kind` with a length.
bool holds_stream(const fs::path& file, StreamKind kind) {
  auto probe = probe_media(file.native());
  if (!probe.ok()) return false;
  int64_t longest = 0;
  if (probe->format && probe->format->duration) longest = seconds_text_to_us(*probe->format->duration).value_or(0);
  bool wanted = false;
  for (const ProbeStream& stream : probe->streams.value_or(std::vector<ProbeStream>{})) {
    const bool picture = stream.codec_type == "video" && !stream.attached_picture;
    if (kind == StreamKind::Picture ? picture : stream.codec_type == "audio") wanted = true;
    if (stream.duration) longest = std::max(longest, seconds_text_to_us(*stream.duration).value_or(0));
  }
  return wanted && longest > 0;
}

// What a reverse or extract-audio job asks of ffmpeg.
struct PieceJob {
  const char* prefix;     // of the generated file's name
  const char* extension;
  StreamKind kind;        // the stream the new file must hold
  const char* nothing;    // "No picture to reverse", said when it holds none
  ArgList (*args)(std::string_view input, std::string_view output, int64_t start_us, int64_t duration_us);
};

// The piece of the source made into a new file of the project's generated
// folder and imported. It is written beside its place and moved there only
// once it holds what was asked: a failure leaves nothing behind, and says
// which piece of which source had nothing to give.
Result<MediaItem> run_piece_job(const std::string& project_id, const std::string& source_path, int64_t source_in_us,
                                int64_t duration_us, const PieceJob& job) {
  auto target = generated_file_path(project_id, job.prefix, job.extension);
  if (!target.ok()) return std::move(target).error();
  KV_TRY(refuse_irregular_source(source_path));
  // Pieces of jobs that a killed host left half written.
  remove_abandoned_partial_files(target->parent_path());
  auto partial = PartialFile::create(*target);
  if (!partial.ok()) return std::move(partial).error();
  if (Status run = run_ffmpeg(job.args(source_path, partial->path().native(), source_in_us, duration_us)); !run.ok()) {
    KV_TRY(require_stream(source_path, job.kind));
    return std::move(run).error();
  }
  if (!holds_stream(partial->path(), job.kind)) {
    return AppError::media_operation(std::string(job.nothing) + " from " + range_text(source_in_us, duration_us) +
                                     " in " + source_path + "; the range may lie past the end of the media");
  }
  KV_TRY(partial->move_into_place(*target));
  auto item = import_media_file(project_id, target->native());
  if (!item.ok()) {
    std::error_code ignored;
    fs::remove(*target, ignored);
  }
  return item;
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
  static constexpr PieceJob kReverse{"reversed", "mp4", StreamKind::Picture, "No picture to reverse",
                                     build_reverse_args};
  return run_piece_job(project_id, source_path, source_in_us, duration_us, kReverse);
}

Result<MediaItem> run_extract_audio_job(const std::string& project_id, const std::string& source_path,
                                        int64_t source_in_us, int64_t duration_us) {
  static constexpr PieceJob kExtract{"extracted-audio", "wav", StreamKind::Sound, "No sound to extract",
                                     build_extract_audio_args};
  return run_piece_job(project_id, source_path, source_in_us, duration_us, kExtract);
}

}  // namespace korvane
