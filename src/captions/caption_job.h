// One caption job: decide the caption range, collect the clips that sound in
// it, mix them, choose the speech model, run the recogniser and group its
// words, all inside a private work folder that is removed at the end.
#pragma once

#include "support/plain_id.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "captions/audio_mix.h"
#include "captions/records.h"
#include "host/app_handle.h"
#include "support/error.h"

namespace korvane::captions {

struct CaptionRange {
  int64_t start_us = 0;
  int64_t length_us = 0;
  bool operator==(const CaptionRange&) const = default;
};

// The later of metadata.durationUs and the latest clip end, at least 0.
int64_t timeline_end_us(const ProjectData& project);
Result<CaptionRange> caption_range(const CaptionGenerateRequest& request);
// The sounding clips inside the range, in clip order; fails on a missing source file.
Result<std::vector<TimelineAudioSource>> collect_audio_sources(const ProjectData& project, const CaptionRange& range);

// Creates a fresh work folder under <data root>/cache/<project id>/captions:
// the job id, or the job id with "-2", "-3", ... when that name is taken.
Result<std::filesystem::path> create_work_folder(const std::filesystem::path& data_root, const std::string& project_id,
                                                 const std::string& job_id);

struct CaptionJob {
  AppHandle* app = nullptr;
  std::filesystem::path data_root;  // the per-user data folder
  std::string job_id;               // normalised, a plain id
  CancelFlag cancel;
};

Result<CaptionGenerateResult> run_caption_job(const CaptionJob& job, const CaptionGenerateRequest& request);

}  // namespace korvane::captions
