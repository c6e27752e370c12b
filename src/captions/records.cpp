#include "captions/records.h"

#include <array>

#include "project/record_json.h"
#include "support/json_write.h"

namespace korvane::captions {

using json::Member;
using json::Value;

namespace {

constexpr std::array<const char*, 2> kSourceWords = {"entireTimeline", "selectedRange"};
constexpr std::array<const char*, 2> kQualityWords = {"fast", "accurate"};
constexpr std::array<const char*, 2> kDestinationWords = {"newTrack", "replaceTrack"};

constexpr Member<CaptionGenerateRequest> kRequestMembers[] = {
    {"jobId", true, [](const Value& v, CaptionGenerateRequest& r) { r.job_id = json::read_string(v); }},
    {"project", true, [](const Value& v, CaptionGenerateRequest& r) { r.project = deserialize_project_data(v); }},
    {"source", true,
     [](const Value& v, CaptionGenerateRequest& r) { r.source = deserialize_caption_audio_source(v); }},
    {"rangeStartUs", false,
     [](const Value& v, CaptionGenerateRequest& r) { r.range_start_us = json::read_optional_integer_field(v); }},
    {"rangeDurationUs", false,
     [](const Value& v, CaptionGenerateRequest& r) { r.range_duration_us = json::read_optional_integer_field(v); }},
    {"language", true, [](const Value& v, CaptionGenerateRequest& r) { r.language = json::read_string(v); }},
    {"quality", false, [](const Value& v, CaptionGenerateRequest& r) { r.quality = deserialize_caption_quality(v); }},
    {"vocabularyPrompt", false,
     [](const Value& v, CaptionGenerateRequest& r) { r.vocabulary_prompt = json::read_string(v); }},
    {"destination", true,
     [](const Value& v, CaptionGenerateRequest& r) { r.destination = deserialize_caption_destination(v); }},
};
constexpr json::RecordShape<CaptionGenerateRequest> kRequestShape = {
    "struct CaptionGenerateRequest", "struct CaptionGenerateRequest with 9 elements", kRequestMembers};

// In the array form only `quality` and `vocabularyPrompt` have defaults, and
// `destination` follows them, so a short array fails at the first missing
// position that has no default.
constexpr size_t kQualityIndex = 6;
constexpr size_t kVocabularyIndex = 7;

}  // namespace

const char* to_text(CaptionAudioSource value) { return kSourceWords[static_cast<size_t>(value)]; }
const char* to_text(CaptionQuality value) { return kQualityWords[static_cast<size_t>(value)]; }
const char* to_text(CaptionDestination value) { return kDestinationWords[static_cast<size_t>(value)]; }

CaptionAudioSource deserialize_caption_audio_source(const Value& value) {
  return static_cast<CaptionAudioSource>(json::read_kind(value, kSourceWords));
}
CaptionQuality deserialize_caption_quality(const Value& value) {
  return static_cast<CaptionQuality>(json::read_kind(value, kQualityWords));
}
CaptionDestination deserialize_caption_destination(const Value& value) {
  return static_cast<CaptionDestination>(json::read_kind(value, kDestinationWords));
}

CaptionGenerateRequest deserialize_caption_generate_request(const Value& value) {
  return json::read_record(value, kRequestShape);
}

CaptionGenerateRequest deserialize_caption_generate_request_array(const Value& value) {
  if (!value.is_array()) json::fail_invalid_type(value, kRequestShape.struct_text);
  CaptionGenerateRequest request;
  const size_t count = value.size();
  const auto& members = kRequestShape.members;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i < count) {
      members[i].read(value[i], request);
    } else if (i != kQualityIndex && i != kVocabularyIndex) {
      json::fail("invalid length " + std::to_string(i) + ", expected " + kRequestShape.short_array_text);
    }
  }
  if (count > members.size()) {
    json::fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
  }
  return request;
}

CaptionGenerateRequest caption_request_argument(const Value& value) {
  if (value.is_array()) return deserialize_caption_generate_request_array(value);
  return deserialize_caption_generate_request(value);  // refuses non-objects with the record's type text
}

void serialize_caption_word(std::string& out, const CaptionWord& word) {
  json::ObjectWriter w(out);
  json::write_string(w.key("text"), word.text);
  json::write_i64(w.key("startUs"), word.start_us);
  json::write_i64(w.key("endUs"), word.end_us);
  json::write_string(w.key("timingSource"), word.timing_source);
  w.close();
}

void serialize_caption(std::string& out, const Caption& caption) {
  json::ObjectWriter w(out);
  json::write_i64(w.key("startUs"), caption.start_us);
  json::write_i64(w.key("durationUs"), caption.duration_us);
  json::write_string(w.key("text"), caption.text);
  json::write_list(w.key("words"), caption.words, serialize_caption_word);
  w.close();
}

std::string caption_result_response_body(const CaptionGenerateResult& result) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_string(w.key("jobId"), result.job_id);
  json::write_optional_string(w.key("language"), result.language);
  json::write_string(w.key("destination"), to_text(result.destination));
  json::write_list(w.key("captions"), result.captions, serialize_caption);
  w.close();
  return out;
}

}  // namespace korvane::captions
