#include "media/preview.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "media/cache_paths.h"
#include "media/command_lines.h"
#include "media/probe.h"
#include "media/source_record.h"
#include "media/tool_run.h"
#include "media/tools.h"
#include "media/animated_picture.h"
#include "support/process.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

std::vector<int64_t> preview_candidate_times(int64_t time_us) {
  constexpr int64_t kBucket = 100000;
  const int64_t base = time_us > 0 ? time_us : 250000;
  std::vector<int64_t> times;
  for (int64_t t : {base / kBucket * kBucket, int64_t{250000}, int64_t{500000}, int64_t{1000000}, int64_t{0}}) {
    if (std::find(times.begin(), times.end(), t) == times.end()) times.push_back(t);
  }
  return times;
}

Result<fs::path> render_preview_frame_file(std::string_view project_id, std::string_view media_id,
                                           std::string_view source_path, int64_t time_us, bool use_cache) {
  KV_TRY(require_readable_file(source_path));
  const auto identity = source_identity(source_path);
  if (!identity) return AppError::path_not_allowed(std::string(source_path) + " is not a readable file");
  auto media_folder = media_cache_dir(project_id, media_id);
  if (!media_folder.ok()) return std::move(media_folder).error();
  // Stills are kept per source file version: a relinked or replaced file
  // never answers with a still of the old one.
  const fs::path folder = *media_folder / "preview" / identity_key(*identity);
  KV_TRY(create_folder_tree(folder));
  // Located before the cache is consulted: without the tool nothing answers.
  auto ffmpeg = require_tool("ffmpeg");
  if (!ffmpeg.ok()) return std::move(ffmpeg).error();

  // A still picture is the same at every time, and cannot be sought in.
  const bool still = media_kind_for_path(source_path) == MediaKind::Image;
  const std::vector<int64_t> candidates = still ? std::vector<int64_t>{0} : preview_candidate_times(time_us);
  std::string last_error;
  std::optional<OpenedSource> source;  // opened once, when a frame is made
  std::string transfer;                // and its transfer read then: HDR is tone-mapped
  for (const int64_t candidate : candidates) {
    const fs::path frame = folder / ("frame_" + std::to_string(candidate) + ".jpg");
    if (use_cache && is_nonempty_file(frame)) return frame;
    ::unlink(frame.c_str());  // an empty or damaged leftover; absence is fine
    if (!source) {
      auto opened = OpenedSource::open(source_path);
      if (!opened.ok()) return std::move(opened).error();
      source.emplace(std::move(opened).value());
      if (!still) transfer = source_transfer(*source);
    }
    ProcessOptions options;
    options.keep_stdout = false;
    // An animated WebP shows its first frame, read from its decoded copy.
    std::string input = source->tool_path();
    if (still && read_webp_animation(*source)) {
      auto decoded = decoded_webp_animation(*source);
      if (!decoded.ok()) return std::move(decoded).error();
      input = decoded->native();
    }
    auto output = run_media_tool("ffmpeg",
                                 still ? build_still_frame_args(input, frame.native(), kPreviewWidth)
                                       : build_frame_args(input, frame.native(), candidate, kPreviewWidth, transfer),
                                 &*source, options);
    if (!output.ok()) return std::move(output).error();
    if (output->succeeded() && is_nonempty_file(frame)) return frame;
    // No other time would do better for a file without pictures (a song).
    if (candidate == candidates.front()) KV_TRY(require_stream(source_path, StreamKind::Picture));
    last_error = output->stderr_trimmed();
  }
  if (last_error.empty()) last_error = "FFmpeg could not render a preview frame";
  return AppError::media_operation(last_error);
}

std::string source_transfer(const OpenedSource& source) {
  auto probe = probe_media(source);
  return probe.ok() ? picture_transfer(*probe) : std::string();
}

Result<std::string> run_preview_frame_job(const std::string& project_id, const std::string& media_id,
                                          const std::string& source_path, int64_t time_us) {
  auto frame = render_preview_frame_file(project_id, media_id, source_path, time_us);
  if (!frame.ok()) return std::move(frame).error();
  return path_text(*frame);
}

}  // namespace korvane
