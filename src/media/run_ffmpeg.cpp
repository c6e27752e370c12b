#include "media/run_ffmpeg.h"

#include "media/cache_paths.h"
#include "media/tools.h"
#include "support/process.h"
#include "support/text.h"

namespace korvane {

Status run_ffmpeg(const ArgList& args) {
  auto ffmpeg = require_tool("ffmpeg");
  if (!ffmpeg.ok()) return std::move(ffmpeg).error();
  ProcessOptions options;
  options.keep_stdout = false;
  auto output = run_process(*ffmpeg, args, options);
  if (!output.ok()) return std::move(output).error();
  if (!output->succeeded()) return AppError::media_operation(output->stderr_trimmed());
  return {};
}

Status run_ffmpeg_for_file(const ArgList& args, const std::filesystem::path& output) {
  KV_TRY(run_ffmpeg(args));
  if (!is_nonempty_file(output)) {
    return AppError::media_operation("FFmpeg wrote no output to " + path_text(output));
  }
  return {};
}

}  // namespace korvane
