// The timeline audio mix of a caption job: every sounding clip placed at its
// delay on a silent base, mixed by one ffmpeg run into a 16 kHz mono 16-bit
// WAV file exactly as long as the caption range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "captions/records.h"
#include "host/app_handle.h"
#include "support/error.h"

namespace korvane::captions {

struct TimelineAudioSource {
  std::filesystem::path path;
  int64_t source_start_us = 0;     // where in the source file the piece begins
  int64_t source_duration_us = 1;  // how much of the source is read, in source time
  int64_t delay_us = 0;            // where the piece begins in the mix
  int64_t timeline_duration_us = 1;
  double speed = 1.0;   // 0.1 to 4
  double volume = 1.0;  // 0 to 4
  bool reverse = false;
  bool operator==(const TimelineAudioSource&) const = default;
};

// Number texts of the filter graph: "2.500000" seconds, "1.0000" volume,
// delays in whole milliseconds (halves away from zero).
std::string seconds_text(int64_t us);
std::string volume_text(double volume);
std::string delay_ms_text(int64_t us);
// "atempo=..." filters for a speed (2x and 0.5x steps, then the remainder).
std::vector<std::string> tempo_filters(double speed);
std::string mix_input_labels(size_t count);
void push_mix_labels(std::string& out, size_t begin, size_t end);
std::string mix_filter_graph(const std::vector<TimelineAudioSource>& sources, int64_t range_length_us);
std::vector<std::string> mix_arguments(const std::vector<TimelineAudioSource>& sources, int64_t range_length_us,
                                       const std::filesystem::path& wav_path);
// At most six trimmed, non-empty lines of a tool's error output.
std::vector<std::string> tool_stderr_lines(std::string_view stderr_text);

struct MixJob {
  AppHandle* app = nullptr;
  std::string job_id;
  const std::vector<TimelineAudioSource>* sources = nullptr;
  std::filesystem::path wav_path;
  int64_t range_length_us = 0;
  CancelFlag cancel;
};

// Runs ffmpeg with progress reports ("Extracting audio" 8 % and 20 %) and
// the cancel flag polled every 120 ms.
Status mix_timeline_audio(const MixJob& job);

}  // namespace korvane::captions
