// The media and export commands end to end through the dispatcher: a project
// made by create_project, real media made with ffmpeg, the real tools.
#include <gtest/gtest.h>

#include <future>

#include "host/dispatcher.h"
#include "host/runtime.h"
#include "media/media_fixture.h"
#include "testkit/command_testkit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using json::Value;

// GoogleTest builds a new fixture object for each test, so the runtime and the projects made
// through it are not carried from one test to the next.
class MediaCommandsTest : public mediatest::MediaTest {
 protected:
  TaskRuntime runtime{2};

  // The answer's body is JSON text on success, which callers parse, and plain message text on
  // failure. Check ok before parsing.
  Answer call(const std::string& name, const Value& args) { return testkit::call_command(runtime, name, args); }

  // Creates a blank 320x240 project at 30/1 frames per second and returns the parsed answer, from
  // which tests take the path and metadata.id. It uses EXPECT_TRUE because ASSERT macros need a
  // function returning void, so a failure here still goes on to the parse.
  Value create_project() {
    const Answer created = call("create_project", {{"request",
                                                    {{"name", "Media"},
                                                     {"saveLocation", (work_.path() / "projects").string()},
                                                     {"aspectRatio", "16:9"},
                                                     {"width", 320},
                                                     {"height", 240},
                                                     {"frameRateNum", 30},
                                                     {"frameRateDen", 1},
                                                     {"backgroundColor", "#000000"},
                                                     {"startingPreset", "blank"}}}});
    EXPECT_TRUE(created.ok) << created.body;
    return Value::parse(created.body);
  }
};

// The steps build on each other: the import gives the media id, the saved clip refers to that id,
// the export reads the saved clip, and the relink later changes the media under the same clip.
// Moving a step changes what the later ones see.
TEST_F(MediaCommandsTest, ImportPreviewAndExport) {
  const auto& media = mediatest::media();
  Value project = create_project();
  // Commands that work on the stored project take its path, while render_preview_frame takes the
  // project id, so both are kept.
  const std::string path = project["path"];
  const std::string project_id = project["metadata"]["id"];

  // An unsupported file fails the whole import and stores nothing.
  const fs::path notes = work_.path() / "notes.txt";
  testkit::write_file(notes, "not media");
  // The valid video comes before the text file, so an import that stored items one by one would
  // leave the video behind. Reopening the project shows an empty media list instead.
  Answer refused = call("import_media", {{"projectPath", path}, {"paths", {media.video.string(), notes.string()}}});
  EXPECT_EQ(refused, Answer::failure("Unsupported media file: txt"));
  EXPECT_TRUE(Value::parse(call("open_project", {{"path", path}}).body)["media"].empty());

  Answer imported = call("import_media", {{"projectPath", path}, {"paths", {media.video.string(), media.wav.string()}}});
  ASSERT_TRUE(imported.ok) << imported.body;
  Value items = Value::parse(imported.body)["media"];
  // Stops here on a wrong count, since the lines below index both items. They come back in the
  // order of the paths given: video first, sound second.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], "clip video");
  EXPECT_EQ(items[0]["kind"], "video");
  EXPECT_EQ(items[0]["width"], 320);
  EXPECT_EQ(items[0]["frameRate"], "30/1");
  EXPECT_EQ(items[1]["kind"], "audio");
  const std::string thumbnail = items[0]["thumbnailPath"];
  // Probing the thumbnail's width proves it is a readable picture, not just a path in the answer.
  EXPECT_EQ(mediatest::probe_value(thumbnail, "v:0", "stream=width"), "320");
  EXPECT_TRUE(fs::exists(items[1]["waveformPath"].get<std::string>()));
  // Reopening must give the same items as the import answered, which shows that they were saved
  // with the project.
  EXPECT_EQ(Value::parse(call("open_project", {{"path", path}}).body)["media"], items);

  // A preview frame is rendered once and then answered from the cache.
  const Value frame_args = {{"projectId", project_id},
                            {"mediaId", items[0]["id"]},
                            {"sourcePath", media.video.string()},
                            {"timeUs", 500000}};
  const Answer frame = call("render_preview_frame", frame_args);
  ASSERT_TRUE(frame.ok) << frame.body;
  const fs::path still = Value::parse(frame.body).get<std::string>();
  // The same request is sent again, and an equal answer alone could also come from a second
  // rendering to the same path. The unchanged write time shows that the file was left as it was.
  const auto first_write = fs::last_write_time(still);
  EXPECT_EQ(call("render_preview_frame", frame_args), frame);
  EXPECT_EQ(fs::last_write_time(still), first_write);
  // The project id is refused when it holds a step to a parent folder, and the message repeats the
  // id as given.
  EXPECT_EQ(call("render_preview_frame", {{"projectId", "../x"},
                                          {"mediaId", "m"},
                                          {"sourcePath", media.video.string()},
                                          {"timeUs", 0}}),
            Answer::failure("Path is not allowed: ../x"));

  // Export reads the stored project: put one clip of the video on the first video track.
  Value stored = Value::parse(call("open_project", {{"path", path}}).body);
  // Takes the id of the first video track. The empty check stops later video tracks from replacing
  // it.
  std::string video_track;
  for (const auto& track : stored["tracks"]) {
    if (track["kind"] == "video" && video_track.empty()) video_track = track["id"];
  }
  // A clip without a real track id would make the export below fail for an unrelated reason.
  ASSERT_FALSE(video_track.empty());
  // Times are in microseconds: the clip sits at 0 on the timeline, lasts one second, and takes its
  // picture from 0.5 s to 1.5 s of the source. Assigning a whole array replaces whatever clips the
  // project had, so the export sees this one.
  stored["clips"] = Value::array({{{"id", "clip-1"},
                                   {"sequenceId", stored["activeSequenceId"]},
                                   {"trackId", video_track},
                                   {"mediaId", items[0]["id"]},
                                   {"name", "clip video"},
                                   {"kind", "video"},
                                   {"startUs", 0},
                                   {"durationUs", 1000000},
                                   {"sourceInUs", 500000},
                                   {"sourceDurationUs", 1000000},
                                   {"enabled", true},
                                   {"linkedClipId", nullptr},
                                   {"properties", Value::object()}}});
  // The export is given a project path and not the edited value, so the clip has to be saved
  // before it can be exported.
  ASSERT_EQ(call("save_project", {{"project", stored}}), Answer::null());

  const fs::path output = work_.path() / "out.mp4";
  // Both sizes are odd on purpose: 641x361 must come out as 640x360, each rounded down to an even
  // number. Null range members set no start or length for the export.
  const Answer exported = call("export_project", {{"projectPath", path},
                                                  {"request",
                                                   {{"outputPath", output.string()},
                                                    {"includeAudio", true},
                                                    {"rangeStartUs", nullptr},
                                                    {"rangeDurationUs", nullptr},
                                                    {"width", 641},
                                                    {"height", 361},
                                                    {"frameRateNum", 30},
                                                    {"frameRateDen", 1},
                                                    {"backgroundColor", "#000000"}}}});
  ASSERT_TRUE(exported.ok) << exported.body;
  EXPECT_EQ(Value::parse(exported.body)["outputPath"], output.string());
  EXPECT_EQ(mediatest::probe_value(output, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(mediatest::probe_value(output, "v:0", "stream=width"), "640");  // even sizes for 4:2:0
  EXPECT_EQ(mediatest::probe_value(output, "v:0", "stream=height"), "360");
  // With includeAudio set, the output carries an AAC stream although the timeline's single clip is
  // a video clip.
  EXPECT_EQ(mediatest::probe_value(output, "a:0", "stream=codec_name"), "aac");

  // A name with a line break or another control character is refused, and nothing is written:
  // not the name as typed, nor the name without its control characters (an existing file).
  const fs::path existing = work_.path() / "a0b.mp4";
  testkit::write_file(existing, "kept");
  // The last name is split into two literals because a \x escape takes in all hex digits that
  // follow: written as one, "\x7fb" would swallow the b.
  for (const std::string name : std::vector<std::string>{"a0\nb.mp4", "a0\rb.mp4", "a0\tb.mp4", "a0\x7f" "b.mp4"}) {
    const fs::path chosen = work_.path() / name;
    // Size, rate and colour are acceptable here, so the file name is what gets the request
    // refused.
    const Answer refused = call("export_project", {{"projectPath", path},
                                                   {"request",
                                                    {{"outputPath", chosen.string()},
                                                     {"includeAudio", true},
                                                     {"width", 640},
                                                     {"height", 360},
                                                     {"frameRateNum", 30},
                                                     {"frameRateDen", 1},
                                                     {"backgroundColor", "#000000"}}}});
    EXPECT_EQ(refused, Answer::failure("Export failed: The output file name holds a line break or another control "
                                       "character; choose a name without one."));
    EXPECT_FALSE(fs::exists(chosen));
  }
  // Unchanged content after all four refusals shows that no attempt was written to the stripped
  // name.
  EXPECT_EQ(testkit::read_file(existing), "kept");

  // Relinked to a sound file, the item is that sound, and an MP4 of it is refused.
  const Answer relinked = call("relink_media", {{"projectPath", path},
                                                {"mediaId", items[0]["id"]},
                                                {"newPath", media.wav.string()}});
  ASSERT_TRUE(relinked.ok) << relinked.body;
  // Kind and duration are taken afresh from the new file, and the old thumbnail is cleared, since
  // a sound has no picture to show.
  const Value sound = Value::parse(relinked.body)["media"][0];
  EXPECT_EQ(sound["kind"], "audio");
  EXPECT_EQ(sound["durationUs"], 1000000);
  EXPECT_EQ(sound["thumbnailPath"], nullptr);
  // The clip was saved with kind "video", but the refusal depends on the media behind it. The
  // message names the new sound file, which shows that the export used the relinked path.
  const Answer refused_export = call("export_project", {{"projectPath", path},
                                                        {"request",
                                                         {{"outputPath", output.string()},
                                                          {"includeAudio", true},
                                                          {"width", 640},
                                                          {"height", 360},
                                                          {"frameRateNum", 30},
                                                          {"frameRateDen", 1},
                                                          {"backgroundColor", "#000000"}}}});
  EXPECT_EQ(refused_export,
            Answer::failure("Export failed: The selected timeline clip's media has no picture: " + media.wav.string()));

  // A null missingMessage means that both tools were found, as they must be for the exports above
  // to run.
  const Answer caps = call("probe_export_capabilities", Value::object());
  ASSERT_TRUE(caps.ok);
  EXPECT_EQ(Value::parse(caps.body)["missingMessage"], nullptr);
}

// These commands take a source path directly, so the project stays without imported media. Each
// successful answer is a single media item, and its kind tells what was made: a still image, a
// sound or a video.
TEST_F(MediaCommandsTest, ClipJobsAnswerMediaItems) {
  const auto& media = mediatest::media();
  const Value project = create_project();
  const std::string project_id = project["metadata"]["id"];

  const Answer frozen =
      call("freeze_frame", {{"projectId", project_id}, {"sourcePath", media.video.string()}, {"timeUs", 1000000}});
  ASSERT_TRUE(frozen.ok) << frozen.body;
  EXPECT_EQ(Value::parse(frozen.body)["kind"], "image");

  // One range serves both jobs: one second starting at 0.5 s of the source.
  const Value piece = {{"projectId", project_id},
                       {"sourcePath", media.video.string()},
                       {"sourceInUs", 500000},
                       {"durationUs", 1000000}};
  const Answer extracted = call("extract_audio_clip", piece);
  ASSERT_TRUE(extracted.ok) << extracted.body;
  const Value audio = Value::parse(extracted.body);
  EXPECT_EQ(audio["kind"], "audio");
  // The new sound file itself is probed, so the 48000 Hz rate is a fact of the file and not just a
  // member of the answer.
  EXPECT_EQ(mediatest::probe_value(audio["sourcePath"].get<std::string>(), "a:0", "stream=sample_rate"), "48000");

  const Answer reversed = call("reverse_clip", piece);
  ASSERT_TRUE(reversed.ok) << reversed.body;
  EXPECT_EQ(Value::parse(reversed.body)["kind"], "video");

  // A length of 1.5 is refused for its type, before it could be rounded to whole microseconds. The
  // other arguments are well formed, so the message can name durationUs alone. The body is
  // compared because this failure is plain text.
  EXPECT_EQ(call("reverse_clip", {{"projectId", project_id},
                                  {"sourcePath", media.video.string()},
                                  {"sourceInUs", 0},
                                  {"durationUs", 1.5}})
                .body,
            "invalid args `durationUs` for command `reverse_clip`: invalid type: floating point `1.5`, expected i64");
}

}  // namespace
}  // namespace korvane
