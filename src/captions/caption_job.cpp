/*
 * Carries a caption request from project data to finished captions. run_caption_job fixes the
 * range, turns the clips that overlap it into audio sources, makes a work folder and hands a Stage
 * to the step that mixes and transcribes. Times are in microseconds: clips are placed on the
 * timeline, while the collected sources carry delays counted from the range start. The folder is
 * made only after the range and the sources have been accepted, so earlier failures leave nothing
 * to remove. The cancel flag is looked at between the steps, and a cancel ends the job with the
 * captions_canceled error.
 */
#include "captions/caption_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>

#include "captions/progress.h"
#include "captions/speech_model.h"
#include "captions/time_math.h"
#include "captions/unicode.h"
#include "captions/whisper_run.h"
#include "media/probe.h"

namespace korvane::captions {

namespace fs = std::filesystem;

namespace {

// A 16 kHz 16-bit mono WAV holds at most 2^32 - 1 bytes after its 36-byte
// header: 2147483629 samples, about 37.3 hours.
constexpr int64_t kMaxWavRangeUs = 134217726812;

bool source_exists(const std::string& path) {
  // A relative path would be resolved against wherever the app was started.
  if (path.empty() || path.front() != '/') return false;
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// A finite JSON number member of the clip's properties, if any.
std::optional<double> number_property(const Clip& clip, const char* name) {
  if (!clip.properties.is_object()) return std::nullopt;
  const JsonValue& properties = clip.properties.value();
  auto it = properties.find(name);
  if (it == properties.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // The callers clamp the value, and std::clamp would let a NaN through unchanged.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Only a JSON true counts; a missing member, the number 1 or the text "true" gives false.
bool bool_property_is_true(const Clip& clip, const char* name) {
  if (!clip.properties.is_object()) return false;
  const JsonValue& properties = clip.properties.value();
  auto it = properties.find(name);
  return it != properties.end() && it->is_boolean() && it->get<bool>();
}

// Whether the file is known to hold no sound: a video item whose channels
// were never recorded (older projects, or no prober at import) is asked once
// per job. Unknown stays "may sound", as before.
class SilenceCheck {
 public:
  bool silent(const std::string& path) {
    // The entry starts as false and stays in the map whatever the probe says, so a file whose
    // probe failed counts as sounding and is not probed again for the next clip that uses it. An
    // empty stream list counts as silent, since none_of holds for it.
    auto [it, fresh] = known_.try_emplace(path, false);
    if (fresh) {
      auto probe = probe_media(path);
      if (probe.ok() && probe->streams) {
        it->second = std::none_of(probe->streams->begin(), probe->streams->end(),
                                  [](const ProbeStream& s) { return s.codec_type == "audio"; });
      }
    }
    return it->second;
  }

 private:
  std::map<std::string, bool> known_;
};

// Keeps references to the job, the request and the source list, so it must not outlive the locals
// of run_caption_job that it is built from.
struct Stage {
  const CaptionJob& job;
  const CaptionGenerateRequest& request;
  const std::vector<TimelineAudioSource>& sources;
  CaptionRange range;
  fs::path wav_path;
  fs::path output_base;
};

// The recogniser reads the WAV file that the mix writes, so the mix has to finish first. A failure
// or a cancel returns at once and leaves the work folder to the caller, which removes it.
Result<CaptionGenerateResult> mix_timeline_audio_and_transcribe(const Stage& stage) {
  const CaptionJob& job = stage.job;
  const int64_t total = stage.range.length_us;
  KV_TRY(mix_timeline_audio(MixJob{job.app, job.job_id, &stage.sources, stage.wav_path, total, job.cancel}));
  if (is_canceled(job.cancel)) return AppError::captions_canceled();

  emit_caption_progress(job.app, job.job_id, "Loading model", 25, 0, total,
                        "Opening the bundled offline Whisper model.");
  const fs::path resources = job.app ? job.app->resource_dir() : fs::path();
  auto model = select_speech_model(resources, stage.request.language, stage.request.quality);
  if (!model.ok()) return std::move(model).error();
  const auto prompt = build_vocabulary_prompt(stage.request.vocabulary_prompt, stage.request.project);

  WhisperRun run;
  run.app = job.app;
  run.job_id = job.job_id;
  run.model_id = model->model_id;
  run.model_path = model->path;
  run.wav_path = stage.wav_path;
  run.output_base = stage.output_base;
  // Sound in the WAV is timed from the range start, so the run needs that start to place words on
  // the timeline.
  run.range_start_us = stage.range.start_us;
  run.range_length_us = total;
  run.language_code = model->language_code;
  run.prompt = prompt;
  run.cancel = job.cancel;
  auto transcription = run_whisper_transcription(run);
  if (!transcription.ok()) return std::move(transcription).error();
  if (is_canceled(job.cancel)) return AppError::captions_canceled();

  emit_caption_progress(job.app, job.job_id, "Complete", 100, total, total, "Captions are ready.");
  CaptionGenerateResult result;
  result.job_id = job.job_id;
  result.language = std::move(transcription->language);
  result.destination = stage.request.destination;
  result.captions = std::move(transcription->captions);
  return result;
}

}  // namespace

int64_t timeline_end_us(const ProjectData& project) {
  // The project's own duration may reach past the last clip. Disabled and muted clips count as
  // well, since nothing is filtered here.
  int64_t end = project.metadata.duration_us;
  for (const Clip& clip : project.clips) end = std::max(end, sat_add(clip.start_us, clip.duration_us));
  return std::max<int64_t>(end, 0);
}

Result<CaptionRange> caption_range(const CaptionGenerateRequest& request) {
  const int64_t end = timeline_end_us(request.project);
  CaptionRange range;
  if (request.source == CaptionAudioSource::SelectedRange) {
    range.start_us = request.range_start_us && *request.range_start_us > 0 ? *request.range_start_us : 0;
    const int64_t wanted = request.range_duration_us && *request.range_duration_us > 0 ? *request.range_duration_us : 0;
    // With a timeline end of 10 s, a start at 8 s and a wanted length of 5 s the range is 2 s
    // long. A start at or after the end, or a missing duration, gives zero or less and leads to
    // the error below.
    range.length_us = std::min(sat_sub(end, range.start_us), wanted);
    if (range.length_us <= 0) {
      return AppError::captions_failed(
          "Select one or more timeline clips before generating captions for a selected range.");
    }
  } else {
    if (end <= 0) return AppError::captions_failed("The timeline is empty. Add media before generating captions.");
    range.start_us = 0;
    range.length_us = end;
  }
  // Applies to both branches, as a whole timeline can be too long just like a selected range.
  if (range.length_us > kMaxWavRangeUs) {
    return AppError::captions_failed("The caption range is too long to transcribe.");
  }
  return range;
}

Result<std::vector<TimelineAudioSource>> collect_audio_sources(const ProjectData& project, const CaptionRange& range) {
  std::map<std::string, const Track*> tracks;
  // Both maps hold pointers into project, so it must stay unchanged while they are in use. When
  // two entries share an id, the later one wins.
  for (const Track& track : project.tracks) tracks[track.id] = &track;
  std::map<std::string, const MediaItem*> media;
  for (const MediaItem& item : project.media) media[item.id] = &item;

  const int64_t range_end = sat_add(range.start_us, range.length_us);
  SilenceCheck silence;
  std::vector<TimelineAudioSource> sources;
  for (const Clip& clip : project.clips) {
    if (!clip.enabled) continue;
    if (bool_property_is_true(clip, "muted")) continue;
    if (clip.kind != ClipKind::Video && clip.kind != ClipKind::Audio) continue;
    const auto track = tracks.find(clip.track_id);
    // A clip whose track id is unknown is skipped like one on a muted track, without an error.
    if (track == tracks.end() || track->second->muted ||
        (track->second->kind != TrackKind::Video && track->second->kind != TrackKind::Audio)) {
      continue;
    }
    const int64_t clip_end = sat_add(clip.start_us, clip.duration_us);
    const int64_t overlap_start = std::max(clip.start_us, range.start_us);
    const int64_t overlap_end = std::min(clip_end, range_end);
    // Touching is not overlapping: a clip that ends exactly at the range start is left out, and so
    // is a clip of zero length.
    if (overlap_start >= overlap_end) continue;
    if (!clip.media_id) continue;
    const auto found = media.find(*clip.media_id);
    if (found == media.end()) continue;
    const MediaItem& item = *found->second;
    // A video item with no recorded channel count passes for now; the silence check further down
    // decides about it once the file is known to exist.
    const bool sounds = item.kind == MediaKind::Audio ||
                        (item.kind == MediaKind::Video && (!item.audio_channels || *item.audio_channels >= 1));
    if (!sounds) continue;
    // Comes after the mute and range filters, so a missing file fails the job only when an
    // enabled, unmuted clip inside the range refers to it.
    if (!source_exists(item.source_path)) {
      return AppError::captions_failed("Timeline audio source is missing: " + item.source_path);
    }
    // A picture without sound (a screen recording, a reversed clip) adds
    // nothing to the mix, and the mix cannot read sound from it.
    if (item.kind == MediaKind::Video && !item.audio_channels && silence.silent(item.source_path)) continue;

    TimelineAudioSource source;
    source.path = item.source_path;
    source.speed = std::clamp(number_property(clip, "speed").value_or(1.0), 0.1, 4.0);
    source.reverse = bool_property_is_true(clip, "reverse");
    source.volume = std::clamp(number_property(clip, "volume").value_or(1.0), 0.0, 4.0);
    source.timeline_duration_us = std::max<int64_t>(sat_sub(overlap_end, overlap_start), 1);
    // Source time is timeline time multiplied by speed: 4 s on the timeline at speed 2 read 8 s of
    // the file.
    const int64_t read = round_to_i64(static_cast<double>(source.timeline_duration_us) * source.speed);
    source.source_duration_us = std::max<int64_t>(read, 1);
    const int64_t offset = round_to_i64(static_cast<double>(sat_sub(overlap_start, clip.start_us)) * source.speed);
    // Take a clip at 10 s with speed 2, source_in 5 s and source duration 12 s, heard from 12 s to
    // 16 s: offset is 4 s and read is 8 s. Forwards, reading starts at 5 + 4 = 9 s. In reverse the
    // clip plays back from its source end, so the piece starts at 5 + 12 - 4 - 8 = 5 s, and the
    // mix then turns it round.
    const int64_t start = source.reverse
                              ? sat_sub(sat_sub(sat_add(clip.source_in_us, clip.source_duration_us), offset), read)
                              : sat_add(clip.source_in_us, offset);
    source.source_start_us = std::max<int64_t>(start, 0);
    // Zero or more, because overlap_start is never before the range start.
    source.delay_us = sat_sub(overlap_start, range.start_us);
    sources.push_back(std::move(source));
  }
  if (sources.empty()) {
    return AppError::captions_failed(
        "No timeline audio was found in the requested range. Add an audio or video clip with audio first.");
  }
  return sources;
}

Result<fs::path> create_work_folder(const fs::path& data_root, const std::string& project_id,
                                    const std::string& job_id) {
  // Both ids become parts of a path, so they are checked before they are joined: a part such as
  // ".." or one that starts with "/" would lead out of the cache folder.
  if (!is_plain_id(project_id)) return AppError::path_not_allowed(project_id);
  if (!is_plain_id(job_id)) return AppError::path_not_allowed(job_id);
  const fs::path parent = data_root / "cache" / project_id / "captions";
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return AppError::io(ec.value());
  // Never share a folder with another job of the same id: each job owns
  // (and later removes) only the folder it created.
  for (int n = 1; n <= 10000; ++n) {
    const fs::path folder = parent / (n == 1 ? job_id : job_id + "-" + std::to_string(n));
    // mkdir creates the folder or reports EEXIST in a single step, so two jobs cannot both take
    // one name, as they could with a separate test beforehand. Mode 0700 gives access to the owner
    // only.
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    // A taken name moves on to the next number, while any other error, such as a full disk, would
    // come back for each name and ends the search.
    if (errno != EEXIST) return AppError::io(errno);
  }
  return AppError::io(EEXIST);
}

Result<CaptionGenerateResult> run_caption_job(const CaptionJob& job, const CaptionGenerateRequest& request) {
  auto range = caption_range(request);
  if (!range.ok()) return std::move(range).error();
  emit_caption_progress(job.app, job.job_id, "Preparing", 2, 0, range->length_us, "Reading timeline audio sources.");
  if (is_canceled(job.cancel)) return AppError::captions_canceled();

  auto sources = collect_audio_sources(request.project, *range);
  if (!sources.ok()) return std::move(sources).error();

  auto folder = create_work_folder(job.data_root, request.project.metadata.id, job.job_id);
  if (!folder.ok()) return std::move(folder).error();

  const Stage stage{job, request, *sources, *range, *folder / "timeline.wav", *folder / "captions"};
  auto result = mix_timeline_audio_and_transcribe(stage);
  std::error_code ignored;
  // Reached after success, failure and cancel alike, because the stage reports all three through
  // its result. The captions are in memory by then, and a failed removal does not change what the
  // caller gets.
  fs::remove_all(*folder, ignored);
  return result;
}

}  // namespace korvane::captions
