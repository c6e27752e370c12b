// Running ffmpeg once for a media job.
#pragma once

#include <filesystem>

#include "media/command_lines.h"
#include "support/error.h"

namespace korvane {

class OpenedSource;

// Locates ffmpeg and runs it to the end (handing it `source` when given).
// FfmpegUnavailable, Io when it cannot be started, MediaOperation with its
// trimmed error output when it exits with a status other than 0,
// tool_killed when a signal ends it, or tool_stalled when it stalls (see
// run_media_tool).
Status run_ffmpeg(const ArgList& args, const OpenedSource* source = nullptr);
// As run_ffmpeg, and the run only counts when `output` then exists and is
// not empty (else MediaOperation).
Status run_ffmpeg_for_file(const ArgList& args, const std::filesystem::path& output,
                           const OpenedSource* source = nullptr);

}  // namespace korvane
