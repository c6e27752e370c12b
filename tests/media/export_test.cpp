// Export: request decoding, the clip choice, the plan, and real encodes
// checked with ffprobe.
#include "media/export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "media/import.h"
#include "media/partial_file.h"
#include "media/project_jobs.h"
#include "media/tools.h"
#include "media_fixture.h"
#include "project/storage/project_files.h"
#include "project/storage/project_store.h"
#include "testkit/project_testkit.h"

namespace korvane {
namespace {

using mediatest::FakeTools;
using mediatest::media;
using mediatest::MediaTest;
using mediatest::probe_value;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Success gives an empty text, so a case that expects a refusal also fails when the value is
// accepted.
std::string decode_error(const Json& value) {
  try {
    deserialize_export_request(value);
  } catch (const json::DecodeError& e) {
    return e.message;
  }
  return "";
}

TEST(ExportRequestDecoding, ObjectAndArrayForms) {
  const Json object = Json::parse(R"({"outputPath":"/o/a.mp4","includeAudio":true,"rangeStartUs":null,
      "width":1920,"height":1080,"frameRateNum":30,"frameRateDen":1,"backgroundColor":"#000000","extra":[1]})");
  // A null range start and an absent range duration both end up unset, and the unknown key is
  // ignored.
  const ExportRequest request = deserialize_export_request(object);
  EXPECT_EQ(request.output_path, "/o/a.mp4");
  EXPECT_TRUE(request.include_audio);
  EXPECT_EQ(request.range_start_us, std::nullopt);
  EXPECT_EQ(request.range_duration_us, std::nullopt);
  EXPECT_EQ(request.width, 1920);
  const Json array = Json::parse(R"(["/o/a.mp4",true,null,null,1920,1080,30,1,"#000000"])");
  // Equality with the object form shows that the array lists the nine fields in the same order.
  EXPECT_EQ(deserialize_export_request(array), request);
  // A negative start passes the decoder; it is refused later, when the export runs.
  EXPECT_EQ(deserialize_export_request(Json::parse(R"(["o",false,-5,7,1,2,3,4,"c"])")).range_start_us, -5);
}

TEST(ExportRequestDecoding, RefusalTexts) {
  // A wrong type is reported even when later fields are missing, as with "yes" for includeAudio.
  // Among absent fields the first in order is named, although width is there in the second case. A
  // value written 1e3 counts as floating point, and too short and too long arrays have texts of
  // their own.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `outputPath`"},
      {R"({"outputPath":"o","width":1})", "missing field `includeAudio`"},
      {R"({"outputPath":"o","includeAudio":true,"height":1,"frameRateNum":1,"frameRateDen":1,"backgroundColor":""})",
       "missing field `width`"},
      {R"({"outputPath":"o","includeAudio":true,"width":1,"height":1,"frameRateNum":1,"frameRateDen":1})",
       "missing field `backgroundColor`"},
      {R"({"outputPath":"o","includeAudio":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"outputPath":"o","includeAudio":true,"width":1920.0})", "invalid type: floating point `1920.0`, expected i64"},
      {R"({"outputPath":"o","includeAudio":true,"width":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"outputPath":"o","includeAudio":true,"width":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"outputPath":"o","includeAudio":true,"rangeStartUs":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"outputPath":5})", "invalid type: integer `5`, expected a string"},
      {R"(["o",true,null,null,1,2,3,4])", "invalid length 8, expected struct ExportRequest with 9 elements"},
      {R"(["o",true,null,null,1,2,3,4,"c",5])", "invalid length 10, expected fewer elements in array"},
      {R"("o")", "invalid type: string \"o\", expected struct ExportRequest"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(decode_error(Json::parse(text)), message) << text;
  }
}

TEST(ExportResultBody, KeysInOrder) {
  // The quote and the line break check the escaping.
  ExportResult result{"/o/a\"b.mp4", {"/usr/bin/ffmpeg", "-y"}, "line\n"};
  // Compared as text, since parsed JSON would hide a change in the order of keys.
  EXPECT_EQ(export_result_response_body(result),
            R"({"outputPath":"/o/a\"b.mp4","commandPreview":["/usr/bin/ffmpeg","-y"],"stderr":"line\n"})");
}

// A project held in memory for the choice rules.
struct Timeline {
  ProjectData project;
  Timeline() {
    // The active sequence is the second one. Its odd size and rate of 25 show later that the
    // fallback values come from it and not from the first.
    project.active_sequence_id = "s2";
    project.sequences = {{"s1", "One", 640, 360, 24, 1, 0, "#000000"}, {"s2", "Two", 1281, 721, 25, 1, 0, "#000000"}};
    auto track = [](const char* id, TrackKind kind, bool locked = false, bool visible = true) {
      Track t;
      t.id = id;
      t.kind = kind;
      t.locked = locked;
      t.visible = visible;
      return t;
    };
    project.tracks = {track("v1", TrackKind::Video),         track("v-locked", TrackKind::Video, true),
                      track("v-hidden", TrackKind::Video, false, false), track("a1", TrackKind::Audio),
                      track("c1", TrackKind::Caption)};
    // Element 3 is the audio track a1; muting must not keep its clips from being chosen.
    project.tracks[3].muted = true;
    MediaItem item;
    item.id = "m1";
    // A real file is needed because the plan refuses media that is not on disk.
    item.source_path = media().video.string();
    item.kind = MediaKind::Video;
    project.media = {item};
  }
  // The reference points into the clip list, so it is valid only until the next add, which may
  // move the list in memory.
  Clip& add(const char* id, const char* track, ClipKind kind, int64_t start, bool enabled = true) {
    Clip clip;
    clip.id = id;
    clip.track_id = track;
    clip.kind = kind;
    clip.start_us = start;
    clip.duration_us = 1000000;
    // The in-point differs from the start times used below, so that a mix-up of source time and
    // timeline time shows.
    clip.source_in_us = 300000;
    clip.enabled = enabled;
    clip.media_id = "m1";
    project.clips.push_back(clip);
    return project.clips.back();
  }
  // A project without a suitable clip gives a null pointer, shown here as "none".
  std::string chosen(bool wav) const {
    const Clip* clip = export_clip(project, wav);
    return clip ? clip->id : "none";
  }
};

TEST(ExportClip, ChoiceRules) {
  Timeline t;
  // For a picture only the visible, unlocked video track is left of three; for WAV it is the audio
  // track. The caption track is in neither list.
  EXPECT_EQ(export_track_ids(t.project.tracks, false), (std::vector<std::string>{"v1"}));
  EXPECT_EQ(export_track_ids(t.project.tracks, true), (std::vector<std::string>{"a1"}));
  t.add("audio", "a1", ClipKind::Audio, 0);
  EXPECT_EQ(t.chosen(false), "none");
  EXPECT_EQ(t.chosen(true), "audio");  // also on a muted track
  // This clip and the three after it start at 0, before "late", but each breaks one rule: a locked
  // track, a hidden track, a disabled clip, a text clip.
  t.add("locked", "v-locked", ClipKind::Video, 0);
  t.add("hidden", "v-hidden", ClipKind::Video, 0);
  t.add("disabled", "v1", ClipKind::Video, 0, false);
  t.add("text", "v1", ClipKind::Text, 0);
  t.add("late", "v1", ClipKind::Video, 5000000);
  EXPECT_EQ(t.chosen(false), "late");
  // Images count as pictures too, and the earliest start wins: 2 s comes before 5 s.
  t.add("image", "v1", ClipKind::Image, 2000000);
  t.add("tie", "v1", ClipKind::Video, 2000000);
  EXPECT_EQ(t.chosen(false), "image");  // the first listed of equal starts
}

// No range is set, so the clip's own in-point and length apply. The size of 320 by 7680 is
// odd-looking but used as given.
ExportRequest request(const std::string& output) {
  ExportRequest r;
  r.output_path = output;
  r.include_audio = true;
  r.width = 320;
  r.height = 7680;
  r.frame_rate_num = 30;
  r.frame_rate_den = 1;
  r.background_color = "#112233";
  return r;
}

TEST(PlanExport, StretchSizeAndRefusals) {
  Timeline t;
  // The fit, after the stretch to square pixels.
  auto fit = [](const std::string& filters) { return filters.substr(filters.find(",setsar=1,") + 10, 15); };
  EXPECT_EQ(error_text(plan_export(t.project, request("/o/a.mp4")).error()),
            "Export failed: Add at least one supported clip to the timeline first");
  Clip& clip = t.add("c", "v1", ClipKind::Video, 5000000);
  auto args = plan_export(t.project, request("/o/a.mp4"));
  ASSERT_TRUE(args.ok());
  EXPECT_EQ((*args)[3], "0.300000");  // the clip's in-point, no leading gap
  EXPECT_EQ((*args)[5], "1.000000");
  EXPECT_EQ(fit((*args)[9]), "scale=320:7680:");
  EXPECT_EQ((*args)[11], "30/1");

  ExportRequest r = request("/o/a.mp4");
  // A range start is a time in the media and replaces the clip's in-point of 0.3 s.
  r.range_start_us = 0;
  r.range_duration_us = 9000000;
  // Neither 319 nor 7681 is used. The size falls back to the sequence's 1281x721, which becomes
  // 1280x720 for MP4 because its 4:2:0 picture needs even sides.
  r.width = 319;
  r.height = 7681;
  // A zero denominator counts as 1, which gives 30/1. A zero numerator, tried below, takes the
  // sequence's rate of 25/1 instead.
  r.frame_rate_den = 0;
  args = plan_export(t.project, r);
  EXPECT_EQ((*args)[2], "-i");                          // from the start: read, not sought
  EXPECT_EQ((*args)[args->size() - 4], "1.000000");     // never longer than the clip
  EXPECT_EQ(fit((*args)[5]), "scale=1280:720:");  // the sequence's size, made even
  EXPECT_EQ((*args)[7], "30/1");
  r.output_path = "/o/a.gif";
  r.frame_rate_num = 0;
  args = plan_export(t.project, r);
  // Without a seek the input option is element 2, so the filters are at 5.
  EXPECT_EQ(fit((*args)[5]), "scale=1281:721:");  // GIF keeps odd sizes
  EXPECT_EQ((*args)[7], "25/1");

  // A duration of zero is refused, while an absent one means the clip's own length.
  r.range_duration_us = 0;
  EXPECT_EQ(error_text(plan_export(t.project, r).error()), "Export failed: The export duration must be greater than zero");
  r.range_duration_us = std::nullopt;
  clip.kind = ClipKind::Image;
  args = plan_export(t.project, r);
  EXPECT_NE((*args)[5].find(",tpad=stop=-1:stop_mode=clone,"), std::string::npos);  // decoded once, then held

  // A clip whose media turned out to be sound (a relink) has no picture to export.
  t.project.media[0].kind = MediaKind::Audio;
  // The kind of the media decides here; the clip still says image.
  EXPECT_EQ(error_text(plan_export(t.project, r).error()),
            "Export failed: The selected timeline clip's media has no picture: " + media().video.string());
  t.project.media[0].kind = MediaKind::Video;
  // The flag alone is enough to refuse, although the file is there. Below, the flag is cleared and
  // a path that does not exist is refused with the same text.
  t.project.media[0].missing = true;
  EXPECT_EQ(error_text(plan_export(t.project, r).error()),
            "Export failed: Source media is missing: " + media().video.string());
  t.project.media[0].missing = false;
  t.project.media[0].source_path = "/nowhere/x.mp4";
  EXPECT_EQ(error_text(plan_export(t.project, r).error()), "Export failed: Source media is missing: /nowhere/x.mp4");
  // An id that matches no media and a clip without any id are told apart by their texts.
  clip.media_id = "other";
  EXPECT_EQ(error_text(plan_export(t.project, r).error()), "Export failed: The source media is missing from the project");
  clip.media_id.reset();
  EXPECT_EQ(error_text(plan_export(t.project, r).error()), "Export failed: The selected timeline clip has no source media");
}

// Each test starts with a project saved on disk and the same project in project_. The export reads
// the project from path_, so a change to a copy has no effect until it is saved.
class ExportJobTest : public MediaTest {
 protected:
  void SetUp() override {
    const NewProjectRequest nr = testkit::blank_project_request("Export", work_.path());
    auto project = create_project_file(nr);
    ASSERT_TRUE(project.ok()) << error_text(project.error());
    ProjectData p = *project;
    path_ = p.path;
    auto video = import_media_file(p.metadata.id, media().video.string());
    auto image = import_media_file(p.metadata.id, media().png.string());
    // A fatal failure in SetUp keeps the test body from running on a half-built project.
    ASSERT_TRUE(video.ok() && image.ok());
    p.media = {*video, *image};
    // Puts a clip on the first track of the wanted kind. The returns, the one in FAIL included,
    // leave only this lambda, so it must return void.
    auto add = [&](const char* id, TrackKind kind, ClipKind clip_kind, const MediaItem& item, int64_t start) {
      for (const Track& track : p.tracks) {
        if (track.kind != kind) continue;
        Clip clip;
        clip.id = id;
        clip.name = id;
        clip.sequence_id = p.sequences[0].id;
        clip.track_id = track.id;
        clip.media_id = item.id;
        clip.kind = clip_kind;
        clip.start_us = start;
        clip.duration_us = 600000;
        // The clip uses 0.5 s to 1.1 s of the 2 s source, well inside it.
        clip.source_in_us = 500000;
        clip.source_duration_us = 600000;
        clip.properties = Json::object();
        p.clips.push_back(clip);
        return;
      }
      FAIL() << "no track";
    };
    add("picture", TrackKind::Video, ClipKind::Video, *video, 0);
    add("sound", TrackKind::Audio, ClipKind::Audio, *video, 0);
    // The still starts at 9 s, so it is exported only in tests that remove the earlier picture
    // clip.
    add("still", TrackKind::Video, ClipKind::Image, *image, 9000000);
    ASSERT_TRUE(save_project_file(p).ok());
    project_ = p;
  }
  ExportRequest req(const std::string& name, bool audio = true) {
    ExportRequest r;
    // The folder "out" is not made here; tests that put nothing into it themselves rely on the
    // export to create it.
    r.output_path = (work_ / "out" / name).string();
    r.include_audio = audio;
    // Odd sides on purpose: MP4 and WebM come out as 400x320, while GIF keeps 401x321.
    r.width = 401;
    r.height = 321;
    r.frame_rate_num = 15;
    r.frame_rate_den = 1;
    r.background_color = "#336699";
    return r;
  }
  std::string path_;
  ProjectData project_;
};

TEST_F(ExportJobTest, EachFormatEncodesTheChosenClip) {
  struct Case {
    std::string name;
    bool audio;
    std::string video;  // "codec_name,width,height,pix_fmt" of v:0, empty for none
    std::string sound;  // codec of a:0, empty for none
  };
  // The GIF has no sound although it was asked for, and the WAV has sound although it was not.
  const Case cases[] = {
      {"movie.mp4", true, "h264\n400\n320\nyuv420p", "aac"},
      {"quiet.mp4", false, "h264\n400\n320\nyuv420p", ""},
      {"web.webm", true, "vp9\n400\n320\nyuv420p", "opus"},
      {"anim.gif", true, "gif\n401\n321\nbgra", ""},
      {"sound.WAV", false, "", "pcm_s16le"},
  };
  for (const Case& c : cases) {
    auto result = run_export_job(path_, req(c.name, c.audio));
    ASSERT_TRUE(result.ok()) << c.name << ": " << error_text(result.error());
    const fs::path out = work_ / "out" / c.name;
    EXPECT_EQ(result->output_path, out.string());
    EXPECT_EQ(result->command_preview.front(), "/usr/bin/ffmpeg");
    // The preview names the final path, even though the tool writes into a partial file first.
    EXPECT_EQ(result->command_preview.back(), out.string());
    EXPECT_EQ(result->stderr_text.find("ffmpeg version"), std::string::npos);  // the tool's messages only
    EXPECT_EQ(probe_value(out, "v:0", "stream=codec_name,width,height,pix_fmt"), c.video) << c.name;
    EXPECT_EQ(probe_value(out, "a:0", "stream=codec_name"), c.sound) << c.name;
    // Picture and sound each last the 0.6 s range, to within one output frame (15 fps).
    for (const char* stream : {"v:0", "a:0"}) {
      if (probe_value(out, stream, "stream=codec_type").empty()) continue;
      std::string seconds = probe_value(out, stream, "stream=duration");
      // Some containers, WebM among them, give no length for a single stream, so the length of the
      // whole file is used.
      if (seconds == "N/A") seconds = probe_value(out, "", "format=duration");
      EXPECT_NEAR(std::stod(seconds), 0.6, 1.0 / 15) << c.name << " " << stream;
    }
  }
  EXPECT_EQ(probe_value(work_ / "out" / "sound.WAV", "a:0", "stream=sample_rate"), "48000");
}

TEST_F(ExportJobTest, PictureAndSoundLastTheRangeAtAnyFrameRate) {
  ProjectData p = project_;
  // Makes room for the range below, since an export is never longer than its clip.
  p.clips[0].duration_us = 2000000;
  p.clips[0].source_duration_us = 2000000;
  ASSERT_TRUE(save_project_file(p).ok());
  // A whole rate, a fractional one and a high one. The allowed error is one frame, so it shrinks
  // with the rate: 1001/24000 is about 0.042 s, and 1/60 about 0.017 s.
  for (auto [num, den] : {std::pair{25, 1}, std::pair{24000, 1001}, std::pair{60, 1}}) {
    ExportRequest r = req("rate.mp4");
    r.range_start_us = 100000;
    r.range_duration_us = 1800000;
    r.frame_rate_num = num;
    r.frame_rate_den = den;
    ASSERT_TRUE(run_export_job(path_, r).ok()) << num;
    const fs::path out = work_ / "out" / "rate.mp4";
    const double frame = static_cast<double>(den) / num;
    EXPECT_NEAR(std::stod(probe_value(out, "v:0", "stream=duration")), 1.8, frame) << num << "/" << den;
    EXPECT_NEAR(std::stod(probe_value(out, "a:0", "stream=duration")), 1.8, frame) << num << "/" << den;
  }
}

// The first frame of a video file as rows of RGB bytes.
struct Picture {
  int width = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    // Rows follow each other without gaps, at three bytes a pixel: in a picture 640 wide, the
    // point 4,180 starts at byte (180 * 640 + 4) * 3 = 345612. The index is not checked, so the
    // caller has to test the size first.
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]), static_cast<unsigned char>(rgb[i + 2])};
  }
};

// Raw video carries no header, so the width has to be the one the export was asked for.
Picture first_frame(const fs::path& file, int width) {
  const auto out = mediatest::run_tool("ffmpeg", {"-v", "error", "-i", file.string(), "-frames:v", "1", "-f", "rawvideo",
                                                  "-pix_fmt", "rgb24", "-"});
  return {width, out.stdout_bytes};
}

::testing::AssertionResult near_colour(const std::array<int, 3>& actual, const std::array<int, 3>& wanted, int tolerance) {
  // Each channel must be close on its own; a sum would let one channel be far off. The result type
  // lets a failure print both colours.
  for (int i = 0; i < 3; ++i) {
    if (std::abs(actual[i] - wanted[i]) > tolerance) {
      return ::testing::AssertionFailure() << "(" << actual[0] << "," << actual[1] << "," << actual[2] << ") vs (" << wanted[0]
                                           << "," << wanted[1] << "," << wanted[2] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// The exported picture has square pixels at the requested size: anamorphic
// video is stretched as it is shown, a photo is upright and whole, and
// transparent pixels show the background colour (as the bars do),
// half-transparent ones a mix of both.
TEST_F(ExportJobTest, PicturesKeepTheShapeTheyAreShownWithAndTransparencyShowsTheBackground) {
  // The colour "half" is half-transparent red over the green background, about half of each.
  const std::array<int, 3> green{0, 255, 0}, red{255, 0, 0}, blue{0, 0, 255}, yellow{255, 255, 0}, half{128, 127, 0};
  struct Probe {
    int x, y;
    std::array<int, 3> colour;
  };
  struct Case {
    fs::path source;
    ClipKind kind;
    int width, height;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      // 1440x1080 with 4:3 pixels is 16:9: no bars in a 16:9 export.
      {media().hdv, ClipKind::Video, 640, 360, {{4, 180, blue}, {635, 180, blue}, {320, 4, blue}, {320, 180, blue}}},
      // 720x480 with 8:9 pixels is 4:3: no bars in a 4:3 export.
      {media().dv, ClipKind::Video, 640, 480, {{320, 4, red}, {320, 475, red}, {4, 240, red}, {635, 240, red}}},
      // 64x48 scaled ten times: the middle shows the background, the left band half of each.
      {media().clear_png, ClipKind::Image, 640, 480, {{320, 240, green}, {40, 240, half}, {600, 240, red}, {320, 40, red}}},
      {media().clear_webm, ClipKind::Video, 640, 480, {{320, 240, green}, {40, 240, half}, {600, 240, red}, {320, 40, red}}},
      // Bars around a transparent picture are the same colour as its see-through middle.
      {media().clear_png, ClipKind::Image, 800, 480, {{40, 240, green}, {400, 240, green}, {120, 240, half}, {700, 240, red}}},
      // Photos upright and whole: 64x96 is 240x360 in the middle, 96x64 is 540x360.
      {media().photo6, ClipKind::Image, 640, 360,
       {{260, 90, red}, {380, 90, green}, {260, 270, blue}, {380, 270, yellow}, {100, 180, green}, {540, 180, green}}},
      {media().photo8, ClipKind::Image, 640, 360,
       {{260, 90, red}, {380, 90, green}, {260, 270, blue}, {380, 270, yellow}, {100, 180, green}, {540, 180, green}}},
      {media().photo3, ClipKind::Image, 640, 360, {{185, 90, red}, {455, 90, green}, {185, 270, blue}, {455, 270, yellow}}},
  };
  for (const Case& c : cases) {
    ProjectData p = project_;
    // Only the path and the kind are changed; the other fields still describe the first video, so
    // shape and transparency have to come from the file itself.
    p.media[0].source_path = c.source.string();
    p.media[0].kind = c.kind == ClipKind::Image ? MediaKind::Image : MediaKind::Video;
    p.clips[0].kind = c.kind;
    ASSERT_TRUE(save_project_file(p).ok());
    ExportRequest r = req("shape.mp4", false);
    r.width = c.width;
    r.height = c.height;
    r.background_color = "#00ff00";
    auto result = run_export_job(path_, r);
    ASSERT_TRUE(result.ok()) << c.source << ": " << error_text(result.error());
    const fs::path out = work_ / "out" / "shape.mp4";
    EXPECT_EQ(probe_value(out, "v:0", "stream=width,height,sample_aspect_ratio"),
              std::to_string(c.width) + "\n" + std::to_string(c.height) + "\n1:1");
    const Picture picture = first_frame(out, c.width);
    // Stops here if bytes are missing, because reading a pixel below does not check its bounds.
    ASSERT_EQ(picture.rgb.size(), static_cast<size_t>(c.width) * c.height * 3) << c.source;
    for (const Probe& probe : c.probes) {
      // Compression and the conversion to YUV and back move the colours a little, hence the
      // tolerance of 16.
      EXPECT_TRUE(near_colour(picture.at(probe.x, probe.y), probe.colour, 16))
          << c.source.filename() << " at " << probe.x << "," << probe.y;
    }
  }
}

// Where an export's picture first turns white and its sound first beeps, in seconds: the
// picture read at the export's steady rate, the sound at 8 kHz, both from the file's start.
struct Cues {
  // Minus one means that no cue was found, which is far from any expected time and so fails the
  // check.
  double flash = -1;
  double beep = -1;
};

Cues cues_of(const fs::path& file, int rate) {
  Cues cues;
  // Each frame is scaled down to a single grey byte, so the position of a byte is the number of
  // its frame: byte 45 at 15 frames a second is 3.0 s.
  const std::string grey = mediatest::run_tool("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-vf",
                                                          "scale=1:1,format=gray", "-f", "rawvideo", "-"})
                               .stdout_bytes;
  for (size_t i = 0; i < grey.size(); ++i) {
    if (static_cast<unsigned char>(grey[i]) > 128) {
      cues.flash = static_cast<double>(i) / rate;
      break;
    }
  }
  const std::string sound = mediatest::run_tool("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac",
                                                           "1", "-ar", "8000", "-f", "s16le", "-"})
                                .stdout_bytes;
  // Two bytes make a sample; the bound leaves out a single byte at the end.
  for (size_t i = 0; i + 1 < sound.size(); i += 2) {
    // The low byte comes first, and the cast restores the sign: E0 B1 is 45536 unsigned and -20000
    // as a sample. Both halves of the wave can therefore pass the limit below.
    const int sample =
        static_cast<int16_t>(static_cast<unsigned char>(sound[i]) | (static_cast<unsigned char>(sound[i + 1]) << 8));
    if (std::abs(sample) > 8000) {
      cues.beep = static_cast<double>(i / 2) / 8000;
      break;
    }
  }
  return cues;
}

// Sound that starts before the first picture is exported as players play the file: all of
// the range's sound, from the range's start, with the first picture shown from there on,
// and picture and sound still together.
TEST_F(ExportJobTest, SoundBeforeTheFirstPictureIsKeptInStep) {
  const auto& phone = mediatest::phone_media();
  struct Case {
    fs::path source;
    std::string output;
    int64_t start_us;
    int64_t duration_us;  // 0: the whole file
    double cue;           // where flash and beep are in the export
  };
  // In the Matroska source both cues are at 3.0 s, so an export that starts at 1 s must have them
  // at 2.0 s.
  const Case cases[] = {
      {phone.late_mkv, "late.mp4", 0, 0, 3.0},
      {phone.late_mkv, "late.webm", 0, 0, 3.0},
      {phone.late_mkv, "late-from-1s.mp4", 1000000, 3000000, 2.0},
      {phone.lead_mp4, "lead.mp4", 0, 0, 2.0},
  };
  for (const Case& c : cases) {
    ProjectData p = project_;
    auto item = import_media_file(p.metadata.id, c.source.string());
    ASSERT_TRUE(item.ok()) << error_text(item.error());
    item->id = p.media[0].id;  // the clips keep pointing at it
    p.media[0] = *item;
    p.clips[0].source_in_us = c.start_us;
    // A duration of 0 in the table stands for the rest of the source after the start.
    p.clips[0].duration_us = c.duration_us ? c.duration_us : item->duration_us - c.start_us;
    p.clips[0].source_duration_us = p.clips[0].duration_us;
    ASSERT_TRUE(save_project_file(p).ok());
    auto result = run_export_job(path_, req(c.output));
    ASSERT_TRUE(result.ok()) << c.output << ": " << error_text(result.error());
    const fs::path out = work_ / "out" / c.output;
    const double length = p.clips[0].duration_us / 1e6;
    for (const char* stream : {"v:0", "a:0"}) {
      // A stream that starts later than 0 would hide a shift, because the cues are measured from
      // each stream's first frame or sample.
      EXPECT_NEAR(std::stod(probe_value(out, stream, "stream=start_time")), 0.0, 0.01) << c.output << " " << stream;
      std::string seconds = probe_value(out, stream, "stream=duration");
      if (seconds == "N/A") seconds = probe_value(out, "", "format=duration");
      // One output frame of 67 ms, plus 30 ms of slack.
      EXPECT_NEAR(std::stod(seconds), length, 1.0 / 15 + 0.03) << c.output << " " << stream;
    }
    const Cues cues = cues_of(out, 15);
    // The sound is checked more tightly than the picture, whose flash can only fall on the
    // export's 15 fps grid.
    EXPECT_NEAR(cues.beep, c.cue, 0.03) << c.output;
    EXPECT_NEAR(cues.flash, c.cue, 1.0 / 15 + 0.01) << c.output;
  }
}

// HDR phone video is exported tone-mapped to standard range (BT.709, and tagged so), with the
// colours a player shows rather than the washed-out values of the HDR signal.
TEST_F(ExportJobTest, HdrVideoIsExportedInStandardRangeWithThePlayersColours) {
  const auto& phone = mediatest::phone_media();
  for (const fs::path& source : {phone.hlg, phone.pq}) {
    ProjectData p = project_;
    // The stored item is otherwise unchanged, so the export has to notice the HDR signal in the
    // file.
    p.media[0].source_path = source.string();
    p.clips[0].source_in_us = 0;
    p.clips[0].duration_us = 500000;
    ASSERT_TRUE(save_project_file(p).ok());
    ExportRequest r = req("hdr.mp4", false);
    r.width = 640;
    r.height = 480;
    auto result = run_export_job(path_, r);
    ASSERT_TRUE(result.ok()) << source << ": " << error_text(result.error());
    const fs::path out = work_ / "out" / "hdr.mp4";
    // The values come one to a line: the pixel format, then the colour matrix, the transfer curve
    // and the primaries.
    EXPECT_EQ(probe_value(out, "v:0", "stream=pix_fmt,color_space,color_transfer,color_primaries"),
              "yuv420p\nbt709\nbt709\nbt709")
        << source;
    // The point is the centre of the 640x480 picture, which is red; washed-out colours would fall
    // outside the tolerance.
    EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(out, 0.2, 320, 240), {245, 10, 10}, 25)) << source;
    // Grey stays grey.
    EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(out, 0.2, 40, 40), {132, 132, 132}, 12)) << source;
  }
}

// Animated pictures import, and export as they play: from the clip's start, as many times
// as the file says, then held on their last frame. A picture 1 px wide shows as any other.
TEST_F(ExportJobTest, AnimatedAndThinPicturesExportAsTheyShow) {
  const auto& phone = mediatest::phone_media();
  const std::array<int, 3> red{255, 0, 0}, blue{0, 0, 255};
  struct Case {
    fs::path source;
    std::vector<const char*> outputs;
    std::vector<std::pair<double, std::array<int, 3>>> colours;  // at export times
  };
  // One pass lasts a second, red first and then blue. Those that play for ever are red again at
  // 1.2 s, while those that play once stay on blue.
  const Case cases[] = {
      {phone.apng_forever, {"anim.mp4", "anim.webm"}, {{0.2, red}, {0.7, blue}, {1.2, red}, {1.7, blue}}},
      {phone.apng_once, {"anim.mp4"}, {{0.2, red}, {0.7, blue}, {1.2, blue}, {1.7, blue}}},
      {phone.webp_forever, {"anim.mp4"}, {{0.2, red}, {0.7, blue}, {1.2, red}, {1.7, blue}}},
      {phone.webp_once, {"anim.webm"}, {{0.2, red}, {0.7, blue}, {1.2, blue}, {1.7, blue}}},
  };
  for (const Case& c : cases) {
    ProjectData p = project_;
    auto item = import_media_file(p.metadata.id, c.source.string());
    ASSERT_TRUE(item.ok()) << c.source.filename() << ": " << error_text(item.error());
    EXPECT_EQ(item->kind, MediaKind::Image) << c.source.filename();
    EXPECT_EQ(item->width, 64) << c.source.filename();
    EXPECT_EQ(item->height, 48) << c.source.filename();
    // The clip "still" refers to the media by this id, so the new item has to take it over.
    item->id = p.media[1].id;
    p.media[1] = *item;
    p.clips.erase(p.clips.begin());  // the picture is now the earliest clip
    // Once the first clip is gone, the sound is element 0 and the still element 1.
    p.clips[1].source_in_us = 0;
    // Two seconds are twice the length of the animation, enough to tell a repeat from a held last
    // frame.
    p.clips[1].duration_us = 2000000;
    ASSERT_TRUE(save_project_file(p).ok());
    for (const char* name : c.outputs) {
      ExportRequest r = req(name, false);
      r.width = 320;
      r.height = 320;
      auto result = run_export_job(path_, r);
      ASSERT_TRUE(result.ok()) << c.source.filename() << ": " << error_text(result.error());
      const fs::path out = work_ / "out" / name;
      EXPECT_NEAR(std::stod(probe_value(out, "", "format=duration")), 2.0, 0.1) << c.source.filename() << " " << name;
      for (const auto& [at, colour] : c.colours) {
        EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(out, at, 160, 160), colour, 40))
            << c.source.filename() << " " << name << " at " << at;
      }
    }
  }

  // A fresh copy, so nothing of the animated cases is left in the project.
  ProjectData p = project_;
  p.clips.erase(p.clips.begin());
  p.media[1].source_path = phone.thin_png.string();
  ASSERT_TRUE(save_project_file(p).ok());
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{640, 360}}) {
    ExportRequest r = req("thin.mp4", false);
    r.width = width;
    r.height = height;
    auto result = run_export_job(path_, r);
    ASSERT_TRUE(result.ok()) << error_text(result.error());
    const fs::path out = work_ / "out" / "thin.mp4";
    // The white line down the middle, on the background, in the first and the last frame.
    for (double at : {0.0, 0.5}) {
      int brightest = 0;
      // The line may fall on either side of the middle, so the brightest of four columns counts:
      // 958 to 961 in a picture 1920 wide.
      for (int x = width / 2 - 2; x <= width / 2 + 1; ++x) {
        brightest = std::max(brightest, mediatest::colour_at(out, at, x, height / 2)[1]);
      }
      EXPECT_GT(brightest, 150) << width << "x" << height << " at " << at;
      // The background #336699 is 51, 102, 153; a quarter of the way across nothing of the line
      // may show.
      EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(out, at, width / 4, height / 2), {51, 102, 153}, 12));
    }
  }
}

TEST_F(ExportJobTest, AnExportThatProducedNothingFails) {
  // The clip's stretch lies past the end of its 2 s source: ffmpeg succeeds with an empty file.
  ProjectData p = project_;
  // Only the picture clip is moved. The sound clip keeps its in-point of 0.5 s, which is why the
  // WAV export below succeeds.
  p.clips[0].source_in_us = 5000000;
  ASSERT_TRUE(save_project_file(p).ok());
  const std::string out = (work_ / "out" / "empty.mp4").string();
  auto result = run_export_job(path_, req("empty.mp4"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(error_text(result.error()), "Export failed: The export produced no picture in " + out +
                                            "; the range may lie past the end of the source media");
  auto sound = run_export_job(path_, req("empty.wav"));
  ASSERT_TRUE(sound.ok()) << error_text(sound.error());  // the sound clip still starts inside its source

  // A tool that claims success and writes nothing.
  FakeTools tools;
  // The real ffprobe stays in place, so that only the encoder is replaced.
  tools.real("ffprobe");
  tools.script("ffmpeg", "exit 0");
  // A successful exit code is not enough; the result itself has to be there.
  EXPECT_EQ(run_export_job(path_, req("none.mp4")).error().kind, ErrorKind::ExportFailed);
}

TEST_F(ExportJobTest, ANameWithoutExtensionIsAnMp4AndANegativeStartIsRefused) {
  auto result = run_export_job(path_, req("movie"));
  ASSERT_TRUE(result.ok()) << error_text(result.error());
  // ffprobe lists several names for this container, so the text is searched for mp4 rather than
  // compared.
  EXPECT_NE(probe_value(work_ / "out" / "movie", "", "format=format_name").find("mp4"), std::string::npos);
  EXPECT_EQ(probe_value(work_ / "out" / "movie", "v:0", "stream=codec_name"), "h264");

  ExportRequest r = req("early.mp4");
  r.range_start_us = -1;
  // The decoder lets a negative start through, so the refusal has to come from the job.
  EXPECT_EQ(error_text(run_export_job(path_, r).error()),
            "Export failed: The export range cannot start before the beginning of the media");
  EXPECT_FALSE(fs::exists(work_ / "out" / "early.mp4"));
}

TEST_F(ExportJobTest, AnImageClipLastsItsWholeLength) {
  ProjectData p = project_;
  p.clips.erase(p.clips.begin());  // the still is now the earliest picture
  ASSERT_TRUE(save_project_file(p).ok());
  auto result = run_export_job(path_, req("still.mp4", true));
  ASSERT_TRUE(result.ok()) << error_text(result.error());
  const fs::path out = work_ / "out" / "still.mp4";
  EXPECT_NEAR(std::stod(probe_value(out, "v:0", "stream=duration")), 0.6, 1.0 / 15);
  // 0.6 s at 15 frames a second is 9 frames, less one for rounding at the end. A single frame with
  // a long duration would not pass.
  EXPECT_GE(std::stoi(probe_value(out, "v:0", "stream=nb_frames")), 8);
}

TEST_F(ExportJobTest, Refusals) {
  // The source itself, also through a link: refused before ffmpeg runs.
  const std::string source = media().video.string();
  // Kept to show that the source has not changed by a byte after the refused exports.
  const std::string before = testkit::read_file(source);
  ExportRequest r = req("x.mp4");
  r.output_path = source;
  EXPECT_EQ(error_text(run_export_job(path_, r).error()), "Export failed: The output file is the source media: " + source);
  // The link has another name but leads to the same file, so comparing the paths as text would not
  // catch it.
  fs::create_symlink(source, work_ / "link.mp4");
  r.output_path = (work_ / "link.mp4").string();
  EXPECT_EQ(run_export_job(path_, r).error().kind, ErrorKind::ExportFailed);
  EXPECT_EQ(testkit::read_file(source), before);
  const std::string project_before = testkit::read_file(path_);
  r.output_path = path_;
  EXPECT_EQ(error_text(run_export_job(path_, r).error()), "Export failed: The output file is the project file: " + path_);
  EXPECT_EQ(testkit::read_file(path_), project_before);

  // The length is given because the text holds a NUL, at which the string would otherwise end: 6
  // characters, the NUL and 5 more make 12.
  r.output_path = std::string("/tmp/a\0b.mp4", 12);
  EXPECT_EQ(run_export_job(path_, r).error().kind, ErrorKind::PathNotAllowed);
  // A project that cannot be opened is reported as a database error, not as a failed export.
  EXPECT_EQ(run_export_job((work_ / "none.korvane").string(), req("y.mp4")).error().kind, ErrorKind::Database);

  FakeTools tools;
  // No tool has been set up yet, so the export cannot find one.
  EXPECT_EQ(run_export_job(path_, req("y.mp4")).error(), tools_unavailable());
  tools.script("ffmpeg", "printf ' whole\\n error ' >&2; exit 1");
  // The tool's text comes through whole, with its leading space and inner line break.
  EXPECT_EQ(error_text(run_export_job(path_, req("sub/y.mp4")).error()), "Export failed:  whole\n error ");
  EXPECT_TRUE(fs::is_directory(work_ / "out" / "sub"));  // the folder stays
}


// The first `count` lines of a text.
std::string first_lines(const std::string& text, int count) {
  // Each search starts just after the line break found before. A text with fewer lines is returned
  // whole, since substr up to npos takes everything.
  size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) end = text.find('\n', end == 0 ? 0 : end + 1);
  return text.substr(0, end);
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  // The order in which a folder is listed is not defined, so the names are sorted for comparison.
  // Hidden names are included, which is how a partial file left behind would show.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ExportJobTest, AFailedExportLeavesTheFileItWouldReplace) {
  const fs::path out = work_ / "out" / "movie.mp4";
  fs::create_directories(out.parent_path());
  // Plain text instead of a video is enough here, since only its bytes are compared.
  const std::string last_week = "last week's good export";
  testkit::write_file(out, last_week);

  // Nothing of the range lies in the source: ffmpeg succeeds with an empty file.
  ProjectData past_end = project_;
  past_end.clips[0].source_in_us = 5000000;
  ASSERT_TRUE(save_project_file(past_end).ok());
  EXPECT_EQ(run_export_job(path_, req("movie.mp4")).error().kind, ErrorKind::ExportFailed);
  EXPECT_EQ(testkit::read_file(out), last_week);
  // Just the old file is left, so the partial file of the failed export is gone.
  EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"movie.mp4"});

  // A source the tool cannot read: its own message, first, without its banner.
  const fs::path garbage = work_ / "garbage.mp4";
  testkit::write_file(garbage, std::string(4096, 'x'));
  ProjectData unreadable = project_;
  unreadable.media[0].source_path = garbage.string();
  ASSERT_TRUE(save_project_file(unreadable).ok());
  auto failed = run_export_job(path_, req("movie.mp4"));
  ASSERT_FALSE(failed.ok());
  const std::string text = error_text(failed.error());
  // The useful message has to stand within the first three lines, where a user will see it.
  EXPECT_NE(first_lines(text, 3).find(garbage.string() + ": Invalid data found"), std::string::npos) << text;
  // The word belongs to ffmpeg's start banner, which must not be part of the error.
  EXPECT_EQ(text.find("configuration:"), std::string::npos) << text;
  EXPECT_EQ(testkit::read_file(out), last_week);
  EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"movie.mp4"});

  // A good export replaces it.
  ASSERT_TRUE(save_project_file(project_).ok());
  auto good = run_export_job(path_, req("movie.mp4"));
  ASSERT_TRUE(good.ok()) << error_text(good.error());
  // The old text was no video, so finding a codec proves that the file was replaced.
  EXPECT_EQ(probe_value(out, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"movie.mp4"});
  EXPECT_EQ(good->command_preview.back(), out.string());
}

TEST_F(ExportJobTest, AReplacedFileKeepsItsPermissionsAndANewOneGetsTheUsualOnes) {
  const fs::path out = work_ / "out" / "movie.mp4";
  fs::create_directories(out.parent_path());
  // The last mode shows that even a file its owner may not write to is replaced and keeps its
  // mode.
  for (const mode_t mode : {0640, 0600, 0444}) {
    testkit::write_file(out, "last week's export");
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    ASSERT_TRUE(run_export_job(path_, req("movie.mp4")).ok());
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask keeps the permission bits together with the setuid, setgid and sticky bits, and
    // drops the file type.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(probe_value(out, "v:0", "stream=codec_name"), "h264");
  }
  // The umask belongs to the whole process, so it is put back right after the export, before a
  // failed check can leave the test.
  const mode_t umask_now = ::umask(027);
  auto fresh = run_export_job(path_, req("fresh.mp4"));
  ::umask(umask_now);
  ASSERT_TRUE(fresh.ok()) << error_text(fresh.error());
  struct stat st{};
  ASSERT_EQ(::stat((work_ / "out" / "fresh.mp4").c_str(), &st), 0);
  // The usual 0666 without the bits of 027 is 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ExportJobTest, AnExportIntoAReadOnlyFolderSaysSoFirst) {
  const fs::path folder = work_ / "disc";
  fs::create_directories(folder);
  // A read-only file system where this process may mount one; file modes otherwise (they do not bind root).
  const bool mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
  if (!mounted) {
    // Root may write whatever the mode bits say, so without a mount this test would prove nothing
    // for root.
    ASSERT_NE(::geteuid(), 0u) << "cannot make a read-only folder here";
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  ExportRequest r = req("x.mp4");
  r.output_path = (folder / "x.mp4").string();
  auto result = run_export_job(path_, r);
  // Unmounted before the first check that can leave the test, so the temporary folder can still be
  // removed.
  if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
  ASSERT_FALSE(result.ok());
  const std::string text = error_text(result.error());
  // The two ways of making the folder read-only give different system errors, and the first line
  // must carry the one that applies.
  EXPECT_NE(first_lines(text, 1).find(mounted ? "Read-only file system" : "Permission denied"), std::string::npos) << text;
  EXPECT_NE(first_lines(text, 1).find(folder.string()), std::string::npos) << text;
  EXPECT_EQ(text.find("configuration:"), std::string::npos) << text;
}

TEST_F(ExportJobTest, AnExportOntoAFullDiskSaysSoFirstAndKeepsTheFileItWouldReplace) {
  const fs::path folder = work_ / "stick";
  fs::create_directories(folder);
  // Room for last week's export and the partial file's name, never for a new export.
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=32k"), 0) << "cannot mount a small tmpfs here";
  // Used as a guard: its deleter unmounts the folder whichever way the test ends, also when an
  // ASSERT leaves it early.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(
      &folder, [](const fs::path* mounted) { ::umount2(mounted->c_str(), MNT_DETACH); });
  // With pages of 4 KiB each old file takes two, so both together use 16 of the 32 KiB.
  const std::string last_week(6000, 'x');
  testkit::write_file(folder / "movie.mp4", last_week);
  testkit::write_file(folder / "tone.wav", last_week);
  // The picture fails at the file's end, where ffmpeg still ends with success; the sound on the way, with failure.
  for (const char* name : {"movie.mp4", "tone.wav"}) {
    ExportRequest r = req(name);
    r.output_path = (folder / name).string();
    auto result = run_export_job(path_, r);
    ASSERT_FALSE(result.ok()) << name;
    const std::string text = error_text(result.error());
    // Both ways of failing must give the same first line, with the folder and the system's own
    // text for a full disk.
    EXPECT_EQ(first_lines(text, 1), "Export failed: Cannot write into " + folder.string() + ": " + os_error_text(ENOSPC))
        << text;
    EXPECT_EQ(testkit::read_file(folder / name), last_week) << name;
    // The partial file is gone too, so the failed export gives back the little room it took.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"movie.mp4", "tone.wav"})) << name;
  }

  // A source the tool cannot read is no write failure.
  FakeTools tools;
  tools.real("ffprobe");
  // The message is about the source, so it must be passed on as it is and not turned into "Cannot
  // write into".
  tools.script("ffmpeg", "echo '" + media().video.string() + ": Permission denied' >&2; exit 1");
  EXPECT_EQ(error_text(run_export_job(path_, req("x.mp4")).error()),
            "Export failed: " + media().video.string() + ": Permission denied\n");
}

TEST_F(ExportJobTest, ASourceThatIsNoRegularFileIsRefusedBeforeTheToolStarts) {
  const fs::path fifo = work_ / "camera.mp4";
  // Opening a FIFO for reading waits until someone opens it for writing, so a tool given this
  // source would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ProjectData p = project_;
  p.media[0].source_path = fifo.string();
  ASSERT_TRUE(save_project_file(p).ok());
  fs::create_directories(work_ / "out");
  FakeTools tools;
  tools.logged("ffmpeg");
  // Run on another thread, so that a hang becomes a failed wait instead of stopping the whole test
  // program.
  auto pending = std::async(std::launch::async, [&] { return run_export_job(path_, req("movie.mp4")); });
  // The future's destructor waits for the job, so a job stuck on the FIFO has to be freed before
  // FAIL leaves the test. The non-blocking open cannot hang itself: without a reader it just
  // fails.
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A writer that comes and goes lets a tool held at the open go on.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "the export waits on the FIFO";
  }
  auto result = pending.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::path_not_allowed(fifo.string() + " is not a readable file"));
  // The log shows that the source was refused before ffmpeg was started at all.
  EXPECT_EQ(tools.runs("ffmpeg"), 0);
  EXPECT_TRUE(names_in(work_ / "out").empty());
}

// The partial files in a folder, with their sizes.
std::vector<std::pair<std::string, uintmax_t>> partial_files_in(const fs::path& folder) {
  std::vector<std::pair<std::string, uintmax_t>> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Only regular files have a size to ask for; others that match the prefix count as 0.
    if (name.rfind(".korvane-partial-", 0) == 0) found.emplace_back(name, entry.is_regular_file() ? entry.file_size() : 0);
  }
  return found;
}

// Waits up to `seconds` for `done`, looking every 20 ms.
template <class Done>
bool wait_for(Done done, int seconds) {
  // The steady clock is not moved by changes to the system time. The condition is tested before
  // the deadline, so one that holds at once succeeds even with 0 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(ExportJobTest, TheNextExportRemovesThePartialFilesOfKilledOnes) {
  // A source long enough that its export is still writing when it is killed.
  const fs::path long_source = work_ / "long.mp4";
  mediatest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=30", "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p", long_source.string()});
  ProjectData p = project_;
  p.media[0].source_path = long_source.string();
  p.clips[0].source_in_us = 0;
  p.clips[0].duration_us = 30000000;
  p.clips[0].source_duration_us = 30000000;
  ASSERT_TRUE(save_project_file(p).ok());
  ExportRequest slow = req("movie.mp4", false);
  // The large output makes the encoding slow enough to be caught halfway.
  slow.width = 1920;
  slow.height = 1080;
  slow.frame_rate_num = 30;

  const fs::path out = work_ / "out" / "movie.mp4";
  fs::create_directories(out.parent_path());
  const std::string last_week = "last week's good export";
  testkit::write_file(out, last_week);
  std::vector<std::string> killed;  // the partial files of the killed exports
  // The second round starts while the first one's partial file may still be there, so leftovers
  // are also tried against a new export that gets killed.
  for (int kill = 0; kill < 2; ++kill) {
    // The export runs in a process of its own, because SIGKILL would otherwise end the test
    // program.
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    // The child must not return into the test framework, so it leaves with _exit, which also skips
    // the exit handlers it inherited.
    if (host == 0) {
      // The host, killed while its export writes.
      (void)run_export_job(path_, slow);
      ::_exit(0);
    }
    std::string writing;  // a quarter megabyte in, well before its end
    // The result of the wait is not needed: if time runs out, the name stays empty and is checked
    // after the child has been killed.
    wait_for([&] {
      for (const auto& [name, size] : partial_files_in(out.parent_path())) {
        // A file from the round before is not taken for the new one.
        if (size > 256 * 1024 && std::find(killed.begin(), killed.end(), name) == killed.end()) writing = name;
      }
      return !writing.empty();
    }, 60);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    // Checked only now, so that a failure here does not leave the child running.
    ASSERT_FALSE(writing.empty()) << "the export wrote no quarter megabyte in a minute";
    killed.push_back(writing);
    // The export wrote elsewhere, so being killed has not touched the file it was to replace.
    EXPECT_EQ(testkit::read_file(out), last_week);
  }

  ASSERT_TRUE(save_project_file(project_).ok());
  auto good = run_export_job(path_, req("movie.mp4"));
  ASSERT_TRUE(good.ok()) << error_text(good.error());
  // Nothing but the export itself is left, so the partial file of every killed run was removed.
  EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"movie.mp4"});
  EXPECT_EQ(probe_value(out, "v:0", "stream=codec_name"), "h264");
}

// A partial file's name as an export by process `pid` makes it, on the
// machine with `mark`.
std::string partial_name(pid_t pid, char id, const std::string& mark = machine_mark(), const std::string& ext = ".mp4") {
  // For process 123 and id 'a' this gives the prefix, the mark, "-123-", sixteen times the letter
  // a and ".mp4".
  return ".korvane-partial-" + mark + "-" + std::to_string(pid) + "-" + std::string(16, id) + ext;
}

// The id of a process that has ended.
pid_t ended_process() {
  // Waiting for the child removes its entry from the process table, so the id no longer belongs to
  // anything. That holds until the system gives the number to a new process.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(ExportJobTest, TheSweepRemovesOnlyWhatAnEndedExportOfThisMachineLeftBehind) {
  const fs::path folder = work_ / "out";
  fs::create_directories(folder);
  const pid_t ended = ended_process();
  // A mark that differs from this machine's, even if this machine should happen to have the first
  // one.
  const std::string elsewhere_mark = machine_mark() == "0badf00d" ? "0badf00e" : "0badf00d";
  auto file = [&](const std::string& name, const std::string& text = "so far") {
    testkit::write_file(folder / name, text);
    return folder / name;
  };
  const fs::path left = file(partial_name(ended, 'a'));
  const fs::path stale_elsewhere = file(partial_name(ended, 'b', elsewhere_mark));
  // Whether a process of another machine still runs cannot be asked here, so only age decides. One
  // minute over the limit makes this file old enough, while a similar one below is fresh and
  // stays.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(kUnsurePartialMinutes + 1);
  fs::last_write_time(stale_elsewhere, long_ago);

  // Written now by another process: under its lock, or open or under a
  // POSIX lock in another program, whatever its name says.
  const fs::path theirs = file(partial_name(ended, 'c'));
  const fs::path held_open = file(partial_name(ended, 'd'));
  const fs::path posix_locked = file(partial_name(ended, 'e'));
  // The pipe tells the test when the child holds its files and locks; an export started earlier
  // might find them free.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The holder has to be another process, since a process never conflicts with its own POSIX
  // locks.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const int locked = ::open(theirs.c_str(), O_RDONLY);
    const int open = ::open(held_open.c_str(), O_RDONLY);
    // Opened for writing as well, because a POSIX write lock needs a descriptor that can write.
    const int posix = ::open(posix_locked.c_str(), O_RDWR);
    // Start and length are zero, which makes the lock cover the whole file.
    struct flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    char byte = locked >= 0 && open >= 0 && ::flock(locked, LOCK_EX) == 0 && ::fcntl(posix, F_SETLK, &range) == 0
                    ? 'y'
                    : 'n';
    (void)::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char locked = 0;
  // The test has closed its own writing end, so if the child dies this read returns 0 instead of
  // waiting for ever.
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(locked, 'y');
  // Another export of this run, still writing.
  auto ours = PartialFile::create(folder / "other.webm");
  ASSERT_TRUE(ours.ok());
  // The known text shows at the end that the sweep has neither removed nor emptied the file.
  testkit::write_file(ours->path(), "our other export so far");

  // What only looks like a partial file, or is not the writer's alone, stays.
  std::vector<fs::path> kept = {
      file(".korvane-partial-0123abcd.mp4", "a user's file"),  // an older, typeable form
      file(partial_name(ended, 'f', elsewhere_mark)),          // another machine's, changed lately
      file(partial_name(::getpid(), 'f')),                     // of a process that still runs
      file(partial_name(ended, '9', machine_mark(), ".a-very-long-extension")),
      file(partial_name(ended, 'A')),
  };
  const fs::path linked = file(partial_name(ended, '1'));
  // The file now has a second name, which a sweep must take as a sign that someone else uses it.
  fs::create_hard_link(linked, work_ / "the user's other name.mp4");
  const fs::path shut = file(partial_name(ended, '2'));
  fs::permissions(shut, fs::perms::none);
  const fs::path someone = work_ / "someone.mp4";
  testkit::write_file(someone, "someone's file");
  // For a link neither the link nor the file behind it may go.
  fs::create_symlink(someone, folder / partial_name(ended, '3'));
  fs::create_directories(folder / partial_name(ended, '4', machine_mark(), ""));
  // A sweep that simply opened each name to test it would hang on this FIFO.
  ASSERT_EQ(::mkfifo((folder / partial_name(ended, '5')).c_str(), 0600), 0);
  kept.insert(kept.end(), {theirs, held_open, posix_locked, ours->path(), linked, shut, folder / partial_name(ended, '3'),
                           folder / partial_name(ended, '4', machine_mark(), ""), folder / partial_name(ended, '5')});

  ASSERT_TRUE(run_export_job(path_, req("movie.mp4")).ok());
  EXPECT_FALSE(fs::exists(left));
  // The file from elsewhere is removed on its age alone.
  EXPECT_FALSE(fs::exists(stale_elsewhere));
  // The link itself is looked at, not its target, so this also notices if only the link was
  // removed.
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_EQ(testkit::read_file(theirs), "so far");
  EXPECT_EQ(testkit::read_file(ours->path()), "our other export so far");
  EXPECT_EQ(testkit::read_file(someone), "someone's file");

  // Once their writer is gone, the next export removes what it wrote.
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ASSERT_TRUE(run_export_job(path_, req("movie.mp4")).ok());
  // The names of these three carried an ended process from the start, so only the child's hold on
  // them had kept them.
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_FALSE(fs::exists(held_open));
  EXPECT_FALSE(fs::exists(posix_locked));
  // This one's writer is the test's own process, which still runs.
  EXPECT_TRUE(fs::exists(ours->path()));
}

TEST_F(ExportJobTest, AnExportNamedLikeAPartialFileKeepsTheFileAtItsOwnPath) {
  // The name matches what the sweep removes: this machine's mark and an ended process. The export
  // must leave out its own output path.
  const std::string name = partial_name(ended_process(), 'a');
  const fs::path out = work_ / "out" / name;
  fs::create_directories(out.parent_path());
  testkit::write_file(out, "last week's good export");
  ProjectData past_end = project_;
  past_end.clips[0].source_in_us = 5000000;
  ASSERT_TRUE(save_project_file(past_end).ok());
  EXPECT_EQ(run_export_job(path_, req(name)).error().kind, ErrorKind::ExportFailed);
  // The export failed, so if the sweep had taken the old file nothing would have replaced it.
  EXPECT_EQ(testkit::read_file(out), "last week's good export");
  // Replacing it is what a good export does.
  ASSERT_TRUE(save_project_file(project_).ok());
  ASSERT_TRUE(run_export_job(path_, req(name)).ok());
  EXPECT_EQ(probe_value(out, "v:0", "stream=codec_name"), "h264");
}

TEST_F(ExportJobTest, AnExportWhoseToolStopsAnsweringFailsAndSaysSo) {
  const fs::path out = work_ / "out" / "movie.mp4";
  fs::create_directories(out.parent_path());
  testkit::write_file(out, "last week's good export");
  const fs::path stuck = work_ / "stuck";
  ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
  // Opened for both directions, this does not wait for a partner and keeps a writer on the FIFO.
  // The script's cat can therefore open it, but gets neither data nor an end. Close-on-exec keeps
  // the descriptor out of the tool.
  const int writer = ::open(stuck.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  FakeTools tools;
  tools.script("ffmpeg", "cat '" + stuck.string() + "'");
  // A short limit, so that the test need not wait for the usual one; the same 2 s must appear in
  // the message.
  testkit::ScopedEnv bound("KORVANE_TOOL_STALL_SECONDS", "2");
  auto result = run_export_job(path_, req("movie.mp4"));
  ::close(writer);
  ASSERT_FALSE(result.ok());
  // The message names the source the user knows, not the pipe the script hangs on.
  EXPECT_EQ(result.error(), AppError::export_failed("FFmpeg did not answer within 2 s: " + media().video.string()));
  EXPECT_EQ(testkit::read_file(out), "last week's good export");
  // The partial file is removed even though the tool had to be stopped.
  EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"movie.mp4"});
}

TEST_F(ExportJobTest, TheExportReadsTheSourceThatWasCheckedEvenIfAFifoTakesItsName) {
  const fs::path source = work_ / "camera.mp4";
  // A copy, because its name is handed to a FIFO below.
  fs::copy_file(media().video, source);
  ProjectData p = project_;
  p.media[0].source_path = source.string();
  ASSERT_TRUE(save_project_file(p).ok());
  // Its pictures are made now, so that the export's own run is the one held.
  ASSERT_TRUE(load_project_file(path_, refresh_missing_derivatives).ok());
  FakeTools tools;
  tools.real("ffprobe");
  // The script reports that it runs, then waits for the file "go", at most 600 times 0.05 s or 30
  // s, and finally becomes the real ffmpeg with the same arguments.
  tools.script("ffmpeg", "touch '" + (work_ / "started").string() + "'\nn=0; while [ ! -e '" + (work_ / "go").string() +
                             "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\nexec /usr/bin/ffmpeg \"$@\"");
  testkit::ScopedEnv bound("KORVANE_TOOL_STALL_SECONDS", "3");
  auto pending = std::async(std::launch::async, [&] { return run_export_job(path_, req("movie.mp4")); });
  // Once the script runs, the export has finished checking the source, so the swap falls between
  // check and use.
  ASSERT_TRUE(mediatest::wait_until([&] { return fs::exists(work_ / "started"); }, 60));
  const fs::path fifo = work_ / "fifo.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The rename replaces the name in one step, so at no moment is it missing.
  fs::rename(fifo, source);
  testkit::write_file(work_ / "go", "");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto result = pending.get();
  // Success means the tool read the file that was checked. Through the name it would have met a
  // FIFO without a writer and run into the limit of 3 s.
  ASSERT_TRUE(result.ok()) << error_text(result.error());
  EXPECT_EQ(probe_value(work_ / "out" / "movie.mp4", "v:0", "stream=codec_name"), "h264");
}
}  // namespace
}  // namespace korvane
