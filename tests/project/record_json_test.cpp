// JSON forms of the project records: decoding messages and compact encoding.
#include "project/record_json.h"

#include "testkit/json_testkit.h"

#include <gtest/gtest.h>

#include "support/json_text.h"

namespace korvane {
namespace {

using testkit::refusal;
json::Value parse(const std::string& text) { return testkit::parse_json(text); }

// A complete, valid media item. The cases below change one or two members of it, so the expected
// message can be traced to that change.
const char* kMedia =
    R"({"id":"m1","name":"Clip","sourcePath":"/media/a.mp4","kind":"video","durationUs":5000000,)"
    R"("width":1920,"height":1080,"frameRate":"30/1","codec":"h264","audioChannels":2,)"
    R"("thumbnailPath":null,"waveformPath":null,"missing":false,"createdAt":"2026-01-02T03:04:05Z"})";
// The members of properties are deliberately out of order (z, a, m, with y before b), so that the
// encoding test can see them sorted. The text must start with its opening brace, because one check
// below skips that first character to put other members in front.
const char* kClip =
    R"({"id":"c1","sequenceId":"s1","trackId":"t1","mediaId":"m1","name":"Clip","kind":"video",)"
    R"("startUs":0,"durationUs":1000000,"sourceInUs":0,"sourceDurationUs":1000000,"enabled":true,)"
    R"("linkedClipId":null,"properties":{"z":1,"a":{"y":true,"b":2.5},"m":[3,1]}})";

// Joins the media and clip texts above into a project with one sequence, track, media item, clip
// and marker, whose ids refer to each other.
std::string project_text() {
  return std::string(R"({"path":"/p/x.korvane","metadata":{"id":"p1","name":"Demo","createdAt":"c","modifiedAt":"m",)"
                     R"("width":1920,"height":1080,"frameRateNum":30,"frameRateDen":1,"aspectRatio":"16:9",)"
                     R"("backgroundColor":"#000000","durationUs":0,"thumbnailPath":null,"schemaVersion":1},)"
                     R"("activeSequenceId":"s1","sequences":[{"id":"s1","name":"Main","width":1920,"height":1080,)"
                     R"("frameRateNum":30,"frameRateDen":1,"durationUs":0,"backgroundColor":"#000000"}],)"
                     R"("tracks":[{"id":"t1","sequenceId":"s1","name":"V1","kind":"video","index":0,"locked":false,)"
                     R"("muted":false,"visible":true,"height":64}],"media":[)") +
         kMedia + "],\"clips\":[" + kClip +
         R"(],"markers":[{"id":"k1","sequenceId":"s1","timeUs":5,"name":"M","color":"#ff0000"}],)"
         R"("settings":{"timelineZoom":0.5,"proxyMode":"off"}})";
}

// Sets one member, adding it if absent. The base is text, so a second change is made by dumping
// the first result and passing its c_str(); that temporary string lives until the end of the full
// expression, long enough for the parse here.
json::Value with(const char* base, const std::string& key, const json::Value& value) {
  json::Value v = parse(base);
  v[key] = value;
  return v;
}

// Removes the named members altogether, which is not the same as setting them to null: a required
// member then reports "missing field" instead of a type fault.
json::Value without(const char* base, std::initializer_list<const char*> keys) {
  json::Value v = parse(base);
  for (const char* k : keys) v.erase(k);
  return v;
}

// Wrong type and wrong range give different messages. 2.0 is whole but still refused as floating
// point, while 9223372036854775808 is an integer one above the largest i64 and so an invalid
// value. An empty object reports id, not createdAt, which sorts earlier, so missing members do not
// follow byte order.
TEST(RecordDecode, MediaItemMessages) {
  struct Case {
    json::Value value;
    const char* message;
  } cases[] = {
      {parse("{}"), "missing field `id`"},
      {without(kMedia, {"missing"}), "missing field `missing`"},
      {with(kMedia, "missing", nullptr), "invalid type: null, expected a boolean"},
      {with(kMedia, "durationUs", 2.0), "invalid type: floating point `2.0`, expected i64"},
      {with(kMedia, "durationUs", 9223372036854775808ull),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(kMedia, "durationUs", "5"), "invalid type: string \"5\", expected i64"},
      {with(kMedia, "width", false), "invalid type: boolean `false`, expected i64"},
      {with(kMedia, "kind", "Video"),
       "unknown variant `Video`, expected one of `video`, `audio`, `image`, `subtitle`, `lut`, `assetPack`, `unknown`"},
      {with(kMedia, "kind", parse(R"({"image":1})")), "invalid type: integer `1`, expected unit"},
      {with(kMedia, "kind", parse(R"({"a":null,"b":null})")), "invalid value: map, expected map with a single key"},
      // Faults of present members come before missing members, in byte order of names.
      {with(without(kMedia, {"id"}).dump().c_str(), "width", "x"), "invalid type: string \"x\", expected i64"},
      {with(with(kMedia, "width", "x").dump().c_str(), "codec", 5), "invalid type: integer `5`, expected a string"},
      // Differently spelt names are other members: skipped.
      {with(without(kMedia, {"sourcePath"}).dump().c_str(), "source_path", "/a"), "missing field `sourcePath`"},
  };
  for (const auto& c : cases) {
    // The dumped value is added to a failure, since the table rows have no names.
    EXPECT_EQ(refusal([&] { deserialize_media_item(c.value); }), c.message) << c.value.dump();
  }
  // All seven optional members absent or null decode alike.
  auto absent = deserialize_media_item(
      without(kMedia, {"width", "height", "frameRate", "codec", "audioChannels", "thumbnailPath", "waveformPath"}));
  // Two members stand in for the null form here; the other optional ones keep their values from
  // the base.
  auto nulls = deserialize_media_item(with(with(kMedia, "width", nullptr).dump().c_str(), "codec", nullptr));
  EXPECT_FALSE(absent.width.has_value());
  EXPECT_FALSE(absent.codec.has_value());
  EXPECT_FALSE(nulls.width.has_value());
  // A kind may also be written as an object with one member whose value is null. The table above
  // shows the limits: a value of 1 or a second member is refused.
  EXPECT_EQ(deserialize_media_item(with(kMedia, "kind", parse(R"({"image":null})"))).kind, MediaKind::Image);
}

// The clip kinds are a separate list from the media kinds: "unknown" is accepted for neither a
// clip nor as a fallback here, though the media list includes it.
TEST(RecordDecode, ClipMessages) {
  struct Case {
    json::Value value;
    const char* message;
  } cases[] = {
      {parse("{}"), "missing field `id`"},
      {without(kClip, {"properties"}), "missing field `properties`"},
      {with(kClip, "kind", "unknown"),
       "unknown variant `unknown`, expected one of `video`, `audio`, `image`, `text`, `caption`, `adjustment`"},
      // durationUs comes before startUs in byte order.
      {with(with(kClip, "durationUs", "x").dump().c_str(), "startUs", 1.5),
       "invalid type: string \"x\", expected i64"},
      {with(without(kClip, {"startUs"}).dump().c_str(), "StartUs", 1), "missing field `startUs`"},
      {with(kClip, "enabled", 1), "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { deserialize_clip(c.value); }), c.message) << c.value.dump();
  }
  // Both links to other records may be left out, and the decoded field is then empty.
  Clip clip = deserialize_clip(without(kClip, {"mediaId", "linkedClipId"}));
  EXPECT_FALSE(clip.media_id.has_value());
  // properties must be present, as the table shows, but its value may be null and is kept as null.
  EXPECT_TRUE(deserialize_clip(with(kClip, "properties", nullptr)).properties.is_null());
  // An empty string is a value of its own and is not turned into an absent media id.
  EXPECT_EQ(*deserialize_clip(with(kClip, "mediaId", "")).media_id, "");
  // Repeated members are accepted on this route and the last one wins. kClip + 1 drops the opening
  // brace, so the text holds name as "a", then "b", then "Clip" from the base.
  EXPECT_EQ(deserialize_clip(parse(R"({"name":"a","name":"b",)" + std::string(kClip + 1))).name, "Clip");
}

// Records may also be written as arrays, with values in declaration order instead of names. For a
// marker that is id, sequenceId, timeUs, name, color, so the 5 in third place is the time.
TEST(RecordDecode, ArrayFormsAndLists) {
  EXPECT_EQ(deserialize_marker(parse(R"(["k","s",5,"M","#fff"])")).time_us, 5);
  EXPECT_EQ(refusal([] { deserialize_marker(parse(R"(["k"])")); }),
            "invalid length 1, expected struct Marker with 5 elements");
  // Too many elements get a different message from too few: six values for five fields are counted
  // as 6.
  EXPECT_EQ(refusal([] { deserialize_marker(parse(R"(["k","s",5,"M","#fff",1])")); }),
            "invalid length 6, expected fewer elements in array");
  // This array is both too short and wrong in its third element. The type fault is reported,
  // because elements are decoded from the front before the end is reached.
  EXPECT_EQ(refusal([] { deserialize_marker(parse(R"(["k","s","x","M"])")); }),
            "invalid type: string \"x\", expected i64");
  EXPECT_EQ(refusal([] { deserialize_marker(parse("5")); }), "invalid type: integer `5`, expected struct Marker");
  EXPECT_EQ(refusal([] { deserialize_media_item_list(parse("{}")); }), "invalid type: map, expected a sequence");
  // A wrong element in a list is described by the record expected there, and a null element is
  // refused too, not skipped.
  EXPECT_EQ(refusal([] { deserialize_media_item_list(parse("[1]")); }),
            "invalid type: integer `1`, expected struct MediaItem");
  EXPECT_EQ(refusal([] { deserialize_clip_list(parse("[null]")); }), "invalid type: null, expected struct Clip");
  // The track also lacks index, locked and other members, but the fault in the kind that is
  // present is reported first.
  EXPECT_EQ(refusal([] { deserialize_track(parse(R"({"id":"t","sequenceId":"s","name":"n","kind":"text"})")); }),
            "unknown variant `text`, expected one of `video`, `audio`, `caption`, `adjustment`");

  // A media item as a 14-element array.
  MediaItem item = deserialize_media_item(parse(
      R"(["m","n","/a","audio",1,null,null,null,"pcm",2,null,null,true,"t"])"));
  // In the array form the optional fields keep their places and are filled with null, so that
  // missing is still read from the 13th element and createdAt from the 14th.
  EXPECT_EQ(item.kind, MediaKind::Audio);
  EXPECT_EQ(*item.audio_channels, 2);
  EXPECT_TRUE(item.missing);
}

TEST(RecordDecode, ProjectAndRequests) {
  ProjectData project = deserialize_project_data(parse(project_text()));
  EXPECT_EQ(project.clips.size(), 1u);
  EXPECT_EQ(project.media[0].frame_rate, "30/1");

  // settings must be there even though its value may be null, as the encoding of an empty project
  // shows further down.
  json::Value no_settings = parse(project_text());
  no_settings.erase("settings");
  EXPECT_EQ(refusal([&] { deserialize_project_data(no_settings); }), "missing field `settings`");
  EXPECT_EQ(refusal([] { deserialize_project_data(parse("null")); }), "invalid type: null, expected struct ProjectData");
  // clips are decoded before media (byte order of names).
  json::Value both_bad = parse(project_text());
  // Both lists are given a bad element with a different number, so the 2 in the message proves
  // that clips was the one reported.
  both_bad["media"] = json::Value::array({1});
  both_bad["clips"] = json::Value::array({2});
  EXPECT_EQ(refusal([&] { deserialize_project_data(both_bad); }), "invalid type: integer `2`, expected struct Clip");

  // name is present, so the next required field in declaration order is named, although
  // aspectRatio comes earlier in byte order.
  EXPECT_EQ(refusal([] { deserialize_new_project_request(parse(R"({"name":"x"})")); }),
            "missing field `saveLocation`");
  // Requests accept the array form as well. The fourth place is the width, and 1920.5 is refused
  // instead of being cut to 1920.
  EXPECT_EQ(refusal([] {
              deserialize_new_project_request(parse(R"(["n","/l","16:9",1920.5,1080,30,1,"#000","blank"])"));
            }),
            "invalid type: floating point `1920.5`, expected i64");
  EXPECT_EQ(deserialize_new_project_request(parse(R"(["n","/l","16:9",1920,1080,30,1,"#000","blank"])")).width, 1920);
}

TEST(RecordDecode, SettingsValueAndFile) {
  const std::string settings =
      R"({"recentProjectPaths":["/a.korvane"],"defaultProjectLocation":"/p","defaultExportLocation":"/e",)"
      R"("autosaveIntervalSeconds":60,"backupCount":10,"reopenLastProject":false,"previewQuality":"auto","proxyMode":"off"})";
  // Settings can be decoded from a parsed value or straight from file text. The compact form is
  // checked through the first route and the indented form through the second, and both must give
  // back equal settings.
  AppSettings s = deserialize_app_settings(parse(settings));
  EXPECT_EQ(s.backup_count, 10u);
  EXPECT_EQ(deserialize_app_settings(parse(settings_to_json(s))), s);
  EXPECT_EQ(parse_app_settings_text(settings_to_pretty_json(s)), s);

  // Changes the first match in the valid settings text. The searched text must occur in it:
  // otherwise find returns npos and std::string::replace throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = settings;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Counts are unsigned, so -1 is a whole number outside the range and is reported as a bad value,
  // not a bad type.
  EXPECT_EQ(refusal([&] { deserialize_app_settings(parse(replaced("\"backupCount\":10", "\"backupCount\":-1"))); }),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(refusal([&] {
              deserialize_app_settings(parse(replaced("\"autosaveIntervalSeconds\":60", "\"autosaveIntervalSeconds\":30.5")));
            }),
            "invalid type: floating point `30.5`, expected u64");
  EXPECT_EQ(refusal([&] {
              deserialize_app_settings(parse(replaced("\"reopenLastProject\":false", "\"reopenLastProject\":\"false\"")));
            }),
            "invalid type: string \"false\", expected a boolean");

  // File text: a repeated member, a fraction, trailing text and a missing member all fail.
  for (const std::string& bad : {replaced("\"proxyMode\":\"off\"", "\"proxyMode\":\"off\",\"proxyMode\":\"on\""),
                                 replaced("\"backupCount\":10", "\"backupCount\":10.0"), settings + " x",
                                 replaced("\"proxyMode\":\"off\"", "\"other\":1")}) {
    // These texts need only be refused; the wording is not compared. The repeated member matters
    // because the clip check above shows a parsed value accepting one, so it has to be caught
    // while reading the text.
    EXPECT_NE(refusal([&] { parse_app_settings_text(bad); }), "<accepted>") << bad;
  }
  // An unknown member may repeat and is skipped.
  EXPECT_EQ(parse_app_settings_text(replaced("{", "{\"x\":1,\"x\":[2],")), s);
}

TEST(RecordEncode, CompactDeclarationOrderAndRoundTrip) {
  ProjectData project = deserialize_project_data(parse(project_text()));
  const std::string body = project_response_body(project);
  // Finding the text at position 0 means that the body starts with it, which fixes path and then
  // metadata as the first members and rules out spaces between them.
  EXPECT_EQ(body.find("{\"path\":\"/p/x.korvane\",\"metadata\":{\"id\":\"p1\""), 0u);
  // Free JSON comes back with sorted members; floats keep their decimal point.
  EXPECT_NE(body.find(R"("properties":{"a":{"b":2.5,"y":true},"m":[3,1],"z":1})"), std::string::npos);
  EXPECT_NE(body.find(R"("linkedClipId":null,)"), std::string::npos);
  // Decoding the written text must rebuild an equal project, so a field left out or written under
  // another name is noticed.
  EXPECT_EQ(deserialize_project_data(parse(body)), project);

  Clip clip = deserialize_clip(parse(kClip));
  // The extremes of i64 must survive exactly. Passing through a double would turn
  // 9223372036854775807 into 9223372036854775808, which the decoder refuses as out of range.
  clip.start_us = INT64_MIN;
  clip.duration_us = INT64_MAX;
  std::string out;
  write_clip(out, clip);
  EXPECT_EQ(deserialize_clip(parse(out)), clip);

  // A default project writes its empty lists as [] and its unset settings as null. The members are
  // not left out, because decoding requires settings to be present.
  ProjectData empty;
  EXPECT_TRUE(project_response_body(empty).ends_with(
      R"("sequences":[],"tracks":[],"media":[],"clips":[],"markers":[],"settings":null})"));
  EXPECT_EQ(deserialize_project_data(parse(project_response_body(empty))), empty);

  // Values go in by position: 5 is the duration, 1 and 2 are width and height, 30 and 1 the frame
  // rate, then no thumbnail and no missing media. Using different numbers for neighbouring fields
  // would reveal a swap in the output.
  RecentProjectSummary summary{"id", "n", "/p", "m", 5, 1, 2, 30, 1, std::nullopt, 0};
  EXPECT_EQ(recent_projects_response_body({summary}),
            R"([{"id":"id","name":"n","path":"/p","modifiedAt":"m","durationUs":5,"width":1,"height":2,)"
            R"("frameRateNum":30,"frameRateDen":1,"thumbnailPath":null,"missingMediaCount":0}])");
  // With no recent projects the body is still a JSON array, so a reader can parse it without a
  // special case.
  EXPECT_EQ(recent_projects_response_body({}), "[]");
}

}  // namespace
}  // namespace korvane
