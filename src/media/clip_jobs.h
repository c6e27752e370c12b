// The media of freeze-frame, reversed and extracted-audio clips: a new file
// in the project's generated folder, answered as a new media item.
#pragma once

#include <cstdint>
#include <string>

#include "project/records.h"
#include "support/error.h"

namespace korvane {

// A JPEG still of the source at `time_us` (kind image).
Result<MediaItem> run_freeze_frame_job(const std::string& project_id, const std::string& source_path, int64_t time_us);
// The piece played backwards, H.264 MP4 without sound (kind video).
Result<MediaItem> run_reverse_clip_job(const std::string& project_id, const std::string& source_path,
                                       int64_t source_in_us, int64_t duration_us);
// The piece's first audio stream as 48 kHz stereo 16-bit WAV (kind audio).
Result<MediaItem> run_extract_audio_job(const std::string& project_id, const std::string& source_path,
                                        int64_t source_in_us, int64_t duration_us);

}  // namespace korvane
