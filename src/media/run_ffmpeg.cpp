/*
 * Runs ffmpeg through run_media_tool and reduces the outcome to a Status; the per-file variant
 * adds a check of the output to the plain run.
 */
#include "media/run_ffmpeg.h"

#include "media/cache_paths.h"
#include "media/tool_run.h"
#include "support/text.h"

namespace korvane {

Status run_ffmpeg(const ArgList& args, const OpenedSource* source) {
  ProcessOptions options;
  options.keep_stdout = false;
  auto output = run_media_tool("ffmpeg", args, source, options);
  if (!output.ok()) return std::move(output).error();
  if (!output->succeeded()) return tool_failure("ffmpeg", *output, args, source);
  return {};
}

Status run_ffmpeg_for_file(const ArgList& args, const std::filesystem::path& output, const OpenedSource* source) {
  KV_TRY(run_ffmpeg(args, source));
  // ffmpeg can exit with 0 and still write nothing, so its status alone does not prove an output.
  if (!is_nonempty_file(output)) {
    return AppError::media_operation("FFmpeg wrote no output to " + path_text(output));
  }
  return {};
}

}  // namespace korvane
