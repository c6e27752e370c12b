// Caption request decoding with the exact argument texts, the result and
// progress payloads, and the recogniser's percentage mapped onto the job.
#include "captions/records.h"

#include <gtest/gtest.h>

#include "caption_fixture.h"
#include "captions/progress.h"

namespace korvane::captions {
namespace {

using captiontest::json;
namespace json_decode = korvane::json;

// The decoder's refusal text (which the command wraps into its
// "invalid args `request` ..." answer), or "ok".
std::string decode_text(const json& request_value, CaptionGenerateRequest* out = nullptr) {
  // Only a DecodeError becomes text; another exception escapes and fails the test. `out` is
  // assigned after the decode has succeeded, so a refusal leaves the caller's struct as it was.
  try {
    CaptionGenerateRequest decoded = caption_request_argument(request_value);
    if (out) *out = decoded;
    return "ok";
  } catch (const json_decode::DecodeError& e) {
    return e.message;
  }
}

// A fresh request with all nine keys present. The optional ones hold values that differ from their
// defaults (quality is "accurate" where the default is Fast, the prompt is not empty), so a
// decoder that skipped them would be noticed. The other tests start from this and break one thing
// at a time.
json valid_object() {
  return json{{"jobId", "caption-1"},
              {"project", json::parse(captiontest::project_json(captiontest::project_with({}, {}, 5000000)))},
              {"source", "selectedRange"},
              {"rangeStartUs", 1000000},
              {"rangeDurationUs", 2000000},
              {"language", "en"},
              {"quality", "accurate"},
              {"vocabularyPrompt", "Blue Harbour"},
              {"destination", "replaceTrack"}};
}

// In the array form a field is known by its position alone, so this key list is the wire order and
// must match the order the decoder reads. `at` throws if a key is absent, which means the input
// has to be a complete object.
json as_array(const json& object) {
  json array = json::array();
  for (const char* key : {"jobId", "project", "source", "rangeStartUs", "rangeDurationUs", "language", "quality",
                          "vocabularyPrompt", "destination"}) {
    array.push_back(object.at(key));
  }
  return array;
}

TEST(CaptionRequest, ObjectAndArrayFormsDecodeAlike) {
  CaptionGenerateRequest from_object, from_array;
  ASSERT_EQ(decode_text(valid_object(), &from_object), "ok");
  ASSERT_EQ(decode_text(as_array(valid_object()), &from_array), "ok");
  // Both forms go through the same checks, so a field read from the wrong array position shows up
  // as a difference from the object form.
  for (const CaptionGenerateRequest* r : {&from_object, &from_array}) {
    EXPECT_EQ(r->job_id, "caption-1");
    EXPECT_EQ(r->project.metadata.name, "Interview");
    EXPECT_EQ(r->source, CaptionAudioSource::SelectedRange);
    EXPECT_EQ(r->range_start_us, 1000000);
    EXPECT_EQ(r->range_duration_us, 2000000);
    EXPECT_EQ(r->quality, CaptionQuality::Accurate);
    EXPECT_EQ(r->vocabulary_prompt, "Blue Harbour");
    EXPECT_EQ(r->destination, CaptionDestination::ReplaceTrack);
  }
}

TEST(CaptionRequest, DefaultsForAbsentOptionalFields) {
  json request = valid_object();
  for (const char* key : {"rangeStartUs", "rangeDurationUs", "quality", "vocabularyPrompt"}) request.erase(key);
  // An unknown key is skipped, not refused.
  request["ignoredKey"] = 5;
  CaptionGenerateRequest decoded;
  ASSERT_EQ(decode_text(request, &decoded), "ok");
  EXPECT_EQ(decoded.range_start_us, std::nullopt);
  EXPECT_EQ(decoded.range_duration_us, std::nullopt);
  EXPECT_EQ(decoded.quality, CaptionQuality::Fast);
  EXPECT_EQ(decoded.vocabulary_prompt, "");

  // For the optional range an explicit null counts as absent. The prompt is stricter: it may be
  // left out, but null is refused, as the first case of RefusalTexts shows.
  request["rangeStartUs"] = nullptr;
  // A variant may also be written as an object with the variant name as its single key and null as
  // the value; any other value there is refused with "expected unit".
  request["quality"] = json{{"accurate", nullptr}};
  ASSERT_EQ(decode_text(request, &decoded), "ok");
  EXPECT_EQ(decoded.range_start_us, std::nullopt);
  EXPECT_EQ(decoded.quality, CaptionQuality::Accurate);
}

// Pins the exact wording of each refusal. Some cases sit on a boundary: 5.0 is refused although it
// is whole, because its JSON type is floating point, and 9223372036854775808 is 2^63, one more
// than an i64 can hold. With both `destination` and `language` erased, `language` is named because
// it comes first in field order.
TEST(CaptionRequest, RefusalTexts) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::string text;
  } cases[] = {
      {"null prompt", [](json& r) { r["vocabularyPrompt"] = nullptr; },
       "invalid type: null, expected a string"},
      {"fraction in a range", [](json& r) { r["rangeStartUs"] = 1.5; },
       "invalid type: floating point `1.5`, expected i64"},
      {"whole float in a range", [](json& r) { r["rangeDurationUs"] = 5.0; },
       "invalid type: floating point `5.0`, expected i64"},
      {"range beyond i64", [](json& r) { r["rangeDurationUs"] = json(uint64_t{9223372036854775808u}); },
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"capitalised quality", [](json& r) { r["quality"] = "Fast"; },
       "unknown variant `Fast`, expected `fast` or `accurate`"},
      {"unknown source", [](json& r) { r["source"] = "everything"; },
       "unknown variant `everything`, expected `entireTimeline` or `selectedRange`"},
      {"destination of another type", [](json& r) { r["destination"] = 3; },
       "invalid type: integer `3`, expected string or map"},
      {"variant object with a value", [](json& r) { r["destination"] = json{{"newTrack", 1}}; },
       "invalid type: integer `1`, expected unit"},
      {"null job id", [](json& r) { r["jobId"] = nullptr; }, "invalid type: null, expected a string"},
      {"missing job id", [](json& r) { r.erase("jobId"); }, "missing field `jobId`"},
      {"first missing in order", [](json& r) { r.erase("destination"); r.erase("language"); },
       "missing field `language`"},
      {"wrong project", [](json& r) { r["project"] = nullptr; },
       "invalid type: null, expected struct ProjectData"},
      {"not a record", [](json& r) { r = "caption"; },
       "invalid type: string \"caption\", expected struct CaptionGenerateRequest"},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, so one change cannot leak into the next.
    json request = valid_object();
    c.change(request);
    EXPECT_EQ(decode_text(request), c.text) << c.what;
  }
}

// The length in the message is the position of the first required field that is missing, not the
// size of the array. With 6 elements the array ends after `language`; positions 6 and 7 take their
// defaults, and `destination` at position 8 is missing, hence "invalid length 8". With 5 elements
// `language` at position 5 is the missing one.
TEST(CaptionRequest, ArrayLengths) {
  const json full = as_array(valid_object());
  struct Case {
    size_t keep;
    std::string text;
  } cases[] = {
      // quality and vocabularyPrompt may be left out, destination may not
      {8, "invalid length 8, expected struct CaptionGenerateRequest with 9 elements"},
      {6, "invalid length 8, expected struct CaptionGenerateRequest with 9 elements"},
      {5, "invalid length 5, expected struct CaptionGenerateRequest with 9 elements"},
      {0, "invalid length 0, expected struct CaptionGenerateRequest with 9 elements"},
  };
  for (const Case& c : cases) {
    json array = json::array();
    for (size_t i = 0; i < c.keep; ++i) array.push_back(full[i]);
    EXPECT_EQ(decode_text(array), c.text) << c.keep;
  }
  json longer = full;
  // Too many elements is a separate refusal, and there the number is the real size: 9 + 1 = 10.
  longer.push_back(1);
  EXPECT_EQ(decode_text(longer), "invalid length 10, expected fewer elements in array");
}

TEST(CaptionResult, CompactJsonInFieldOrder) {
  CaptionGenerateResult result;
  result.job_id = "caption-1";
  result.destination = CaptionDestination::NewTrack;
  // A caption carries start and duration while its words carry start and end. Here both finish at
  // the same moment: 1000000 + 650000 = 1650000.
  result.captions.push_back(Caption{1000000, 650000, "Hello, \"world\".\nNext",
                                    {CaptionWord{"Hello,", 1000000, 1300000, "token"},
                                     CaptionWord{"world.", 1300000, 1650000, "segment"}}});
  EXPECT_EQ(caption_result_response_body(result),
            R"({"jobId":"caption-1","language":null,"destination":"newTrack","captions":[{"startUs":1000000,)"
            R"("durationUs":650000,"text":"Hello, \"world\".\nNext","words":[{"text":"Hello,","startUs":1000000,)"
            R"("endUs":1300000,"timingSource":"token"},{"text":"world.","startUs":1300000,"endUs":1650000,)"
            R"("timingSource":"segment"}]}]})");
  // The blank in front must survive, as the language is written exactly as stored; an unset
  // language was written as null above.
  result.language = " en";
  result.destination = CaptionDestination::ReplaceTrack;
  result.captions.clear();
  EXPECT_EQ(caption_result_response_body(result),
            R"({"jobId":"caption-1","language":" en","destination":"replaceTrack","captions":[]})");
}

// The percentage is held to 0..100 and negative durations become 0. The processed time is not cut
// to the total: the second event keeps 3 beside a total of 0.
TEST(CaptionProgressPayload, ClampsAndWritesInOrder) {
  captiontest::RecordingApp app;
  emit_caption_progress(&app, "job", "Transcribing", 150, -1, 10, "m");
  emit_caption_progress(&app, "job", "Preparing", -5, 3, -1, "Reading timeline audio sources.");
  // A null app is allowed and emits nothing, which is why two events are expected from three
  // calls.
  emit_caption_progress(nullptr, "job", "Preparing", 2, 0, 1, "nobody listens");
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "korvane://captions-progress");
  EXPECT_EQ(events[0].payload,
            R"({"jobId":"job","phase":"Transcribing","percentage":100,"processedDurationUs":0,)"
            R"("totalDurationUs":10,"message":"m"})");
  EXPECT_EQ(events[1].payload,
            R"({"jobId":"job","phase":"Preparing","percentage":0,"processedDurationUs":3,)"
            R"("totalDurationUs":0,"message":"Reading timeline audio sources."})");
}

// The tool's 0..100 is spread over the job's 25..95 as 25 + p * 70 / 100, rounded down: 45 gives
// 25 + 31 = 56 and 99 gives 25 + 69 = 94. Values outside 0..100 are first pulled to the nearest
// end. The processed time is p percent of the total, so 45 of 10000000 is 4500000. In the last
// case INT64_MAX * 100 stops at INT64_MAX before the division by 100.
TEST(CaptionProgressPayload, RecogniserPercentOnTheJobsRange) {
  struct Case {
    int64_t p;
    int64_t total;
    int64_t percentage;
    int64_t processed;
  } cases[] = {
      {0, 10000000, 25, 0},          {1, 10000000, 25, 100000},
      {2, 10000000, 26, 200000},     {45, 10000000, 56, 4500000},
      {50, 10000000, 60, 5000000},   {99, 10000000, 94, 9900000},
      {100, 10000000, 95, 10000000}, {250, 10000000, 95, 10000000},
      {-3, 10000000, 25, 0},
      // the product saturates instead of overflowing
      {100, INT64_MAX, 95, INT64_MAX / 100},
  };
  for (const Case& c : cases) {
    const TranscribingShare share = transcribing_share(c.p, c.total);
    EXPECT_EQ(share.percentage, c.percentage) << c.p;
    EXPECT_EQ(share.processed_us, c.processed) << c.p;
  }
}

}  // namespace
}  // namespace korvane::captions
