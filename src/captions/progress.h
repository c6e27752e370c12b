// Progress reports of a caption job, sent to the page as the event
// "korvane://captions-progress".
#pragma once

#include <cstdint>
#include <string>

#include "host/app_handle.h"

namespace korvane::captions {

inline constexpr const char* kCaptionsProgressEvent = "korvane://captions-progress";

struct CaptionProgress {
  std::string job_id;
  std::string phase;
  int64_t percentage = 0;
  int64_t processed_duration_us = 0;
  int64_t total_duration_us = 0;
  std::string message;
  bool operator==(const CaptionProgress&) const = default;
};

// The payload: percentage clamped to 0..100, durations below 0 sent as 0.
CaptionProgress make_caption_progress(std::string job_id, std::string phase, int64_t percentage,
                                      int64_t processed_us, int64_t total_us, std::string message);
std::string caption_progress_json(const CaptionProgress& progress);

// Sends one report; a missing handle or a failed emission is dropped.
void emit_caption_progress(AppHandle* app, const std::string& job_id, const std::string& phase, int64_t percentage,
                           int64_t processed_us, int64_t total_us, const std::string& message);

// The recogniser's own percentage p mapped onto the job: p clamped to
// 0..100, percentage 25 + 70p/100, processed T*p/100 (saturating).
struct TranscribingShare {
  int64_t percentage;
  int64_t processed_us;
};
TranscribingShare transcribing_share(int64_t recogniser_percent, int64_t total_us);

}  // namespace korvane::captions
