// Cached still pictures of a media file at a source time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace korvane {

constexpr int64_t kPreviewWidth = 960;

// The times tried in order: the request's tenth of a second (0.25 s for a
// time of 0 or less, so 0.2 s), then 0.25 s, 0.5 s, 1 s and 0, without repeats.
std::vector<int64_t> preview_candidate_times(int64_t time_us);

// The still's file: a cached one when present and not empty, else the first
// candidate time that ffmpeg renders. Stills live in a folder named after
// the source's path, size and modification time. A still picture (an image
// file) gives its one picture, as frame_0.jpg. `use_cache` false renders
// every candidate afresh (freeze frames).
Result<std::filesystem::path> render_preview_frame_file(std::string_view project_id, std::string_view media_id,
                                                        std::string_view source_path, int64_t time_us,
                                                        bool use_cache = true);

class OpenedSource;
// The transfer of the source's picture, from its report; empty when it is
// not read (the frame is then made as it is).
std::string source_transfer(const OpenedSource& source);

// The command's job: the still's path as text.
Result<std::string> run_preview_frame_job(const std::string& project_id, const std::string& media_id,
                                          const std::string& source_path, int64_t time_us);

}  // namespace korvane
