#include "captions/progress.h"

#include <algorithm>

#include "captions/time_math.h"
#include "support/json_write.h"

namespace korvane::captions {

CaptionProgress make_caption_progress(std::string job_id, std::string phase, int64_t percentage,
                                      int64_t processed_us, int64_t total_us, std::string message) {
  return CaptionProgress{std::move(job_id),
                         std::move(phase),
                         std::clamp<int64_t>(percentage, 0, 100),
                         std::max<int64_t>(processed_us, 0),
                         std::max<int64_t>(total_us, 0),
                         std::move(message)};
}

std::string caption_progress_json(const CaptionProgress& progress) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_string(w.key("jobId"), progress.job_id);
  json::write_string(w.key("phase"), progress.phase);
  json::write_i64(w.key("percentage"), progress.percentage);
  json::write_i64(w.key("processedDurationUs"), progress.processed_duration_us);
  json::write_i64(w.key("totalDurationUs"), progress.total_duration_us);
  json::write_string(w.key("message"), progress.message);
  w.close();
  return out;
}

void emit_caption_progress(AppHandle* app, const std::string& job_id, const std::string& phase, int64_t percentage,
                           int64_t processed_us, int64_t total_us, const std::string& message) {
  if (!app) return;
  const std::string payload =
      caption_progress_json(make_caption_progress(job_id, phase, percentage, processed_us, total_us, message));
  try {
    app->emit(kCaptionsProgressEvent, payload);
  } catch (...) {
    // A report that cannot be delivered never affects the job.
  }
}

TranscribingShare transcribing_share(int64_t recogniser_percent, int64_t total_us) {
  const int64_t p = std::clamp<int64_t>(recogniser_percent, 0, 100);
  return {25 + (p * 70) / 100, sat_mul(total_us, p) / 100};
}

}  // namespace korvane::captions
