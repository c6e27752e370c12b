// The records caption generation exchanges with the page and hands between
// its steps, with their JSON forms.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/records.h"
#include "support/json_decode.h"

namespace korvane::captions {

enum class CaptionAudioSource { EntireTimeline, SelectedRange };
enum class CaptionQuality { Fast, Accurate };
enum class CaptionDestination { NewTrack, ReplaceTrack };

struct CaptionGenerateRequest {
  std::string job_id;
  ProjectData project;
  CaptionAudioSource source = CaptionAudioSource::EntireTimeline;
  std::optional<int64_t> range_start_us;
  std::optional<int64_t> range_duration_us;
  std::string language;
  CaptionQuality quality = CaptionQuality::Fast;
  std::string vocabulary_prompt;
  CaptionDestination destination = CaptionDestination::NewTrack;
};

struct CaptionWord {
  std::string text;
  int64_t start_us = 0;
  int64_t end_us = 0;
  std::string timing_source;  // "token" or "segment"
  bool operator==(const CaptionWord&) const = default;
};

struct Caption {
  int64_t start_us = 0;
  int64_t duration_us = 0;
  std::string text;  // one line, or two joined by "\n"
  std::vector<CaptionWord> words;
  bool operator==(const Caption&) const = default;
};

struct CaptionGenerateResult {
  std::string job_id;
  std::optional<std::string> language;
  CaptionDestination destination = CaptionDestination::NewTrack;
  std::vector<Caption> captions;
};

// Set once from the dispatcher's thread; read by the job's threads.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline bool is_canceled(const CancelFlag& flag) { return flag && flag->load(); }

const char* to_text(CaptionAudioSource value);
const char* to_text(CaptionQuality value);
const char* to_text(CaptionDestination value);

// Decoders; they throw json::DecodeError with the refusal text.
CaptionAudioSource deserialize_caption_audio_source(const json::Value& value);
CaptionQuality deserialize_caption_quality(const json::Value& value);
CaptionDestination deserialize_caption_destination(const json::Value& value);
CaptionGenerateRequest deserialize_caption_generate_request(const json::Value& value);
CaptionGenerateRequest deserialize_caption_generate_request_array(const json::Value& value);
// Object or array form; anything else is a type error.
CaptionGenerateRequest caption_request_argument(const json::Value& value);

// Compact JSON writers, keys in the records' field order.
void serialize_caption_word(std::string& out, const CaptionWord& word);
void serialize_caption(std::string& out, const Caption& caption);
std::string caption_result_response_body(const CaptionGenerateResult& result);

}  // namespace korvane::captions
