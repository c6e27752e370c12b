// What a caption job decides before any tool runs: the range, the sounding
// clips, ids and work folders, the speech model, the vocabulary prompt and
// the mix's filter graph.
#include <gtest/gtest.h>

#include "caption_fixture.h"
#include "captions/audio_mix.h"
#include "captions/caption_job.h"
#include "captions/speech_model.h"

namespace korvane::captions {
namespace {

using captiontest::clip;
using captiontest::media_item;
using captiontest::project_with;
namespace fs = std::filesystem;

CaptionGenerateRequest request_for(ProjectData project, CaptionAudioSource source,
                                   std::optional<int64_t> start = std::nullopt,
                                   std::optional<int64_t> length = std::nullopt) {
  CaptionGenerateRequest r;
  r.job_id = "caption-1";
  r.project = std::move(project);
  r.source = source;
  r.range_start_us = start;
  r.range_duration_us = length;
  r.language = "en";
  return r;
}

TEST(CaptionJobPlan, CaptionRange) {
  const ProjectData p = project_with({}, {clip("c1", "m1", 0, 30000000)}, 60000000);
  struct Case {
    CaptionAudioSource source;
    std::optional<int64_t> start, length;
    std::optional<CaptionRange> range;  // none: the selected-range failure
  } cases[] = {
      {CaptionAudioSource::EntireTimeline, 5, 5, CaptionRange{0, 60000000}},
      {CaptionAudioSource::SelectedRange, -5000000, 10000000, CaptionRange{0, 10000000}},
      {CaptionAudioSource::SelectedRange, 55000000, 10000000, CaptionRange{55000000, 5000000}},
      {CaptionAudioSource::SelectedRange, 5000000, std::nullopt, std::nullopt},
      {CaptionAudioSource::SelectedRange, 60000000, 10000000, std::nullopt},
  };
  // The entire timeline ignores the requested 5 and 5. A start of -5000000 moves to 0 and keeps
  // the length 10000000, while 55000000 + 10000000 passes the end and is cut to 5000000. A missing
  // length, or a start at the timeline's end, fails.
  for (const Case& c : cases) {
    auto range = caption_range(request_for(p, c.source, c.start, c.length));
    if (c.range) {
      ASSERT_TRUE(range.ok()) << error_text(range.error());
      EXPECT_EQ(*range, *c.range);
    } else {
      ASSERT_FALSE(range.ok());
      EXPECT_EQ(error_text(range.error()),
                "Caption generation failed: Select one or more timeline clips before generating captions for a "
                "selected range.");
    }
  }
  // Clips past metadata.durationUs lengthen the timeline.
  const ProjectData longer = project_with({}, {clip("c1", "m1", 50000000, 30000000)}, 60000000);
  EXPECT_EQ(caption_range(request_for(longer, CaptionAudioSource::EntireTimeline))->length_us, 80000000);

  auto empty = caption_range(request_for(project_with({}, {}, 0), CaptionAudioSource::EntireTimeline));
  EXPECT_EQ(error_text(empty.error()),
            "Caption generation failed: The timeline is empty. Add media before generating captions.");
  // A range a 16 kHz WAV cannot hold fails before anything runs.
  auto huge = caption_range(request_for(project_with({}, {}, 134217726813), CaptionAudioSource::EntireTimeline));
  EXPECT_EQ(error_text(huge.error()), "Caption generation failed: The caption range is too long to transcribe.");
  // One microsecond less is accepted. Rounded up to whole samples, it is 2147483629 samples of two
  // bytes, 4294967258 bytes, and with 36 header bytes the RIFF size is 4294967294, which fits 32
  // bits. One microsecond more needs another sample and reaches 4294967296, which does not.
  EXPECT_TRUE(caption_range(request_for(project_with({}, {}, 134217726812), CaptionAudioSource::EntireTimeline)).ok());
}

// Gives the tests a file that exists on disk, since a missing source is an error. One byte will
// do, as nothing here decodes it.
class AudioSources : public ::testing::Test {
 protected:
  void SetUp() override { testkit::write_file(file, "x"); }
  testkit::TempDir dir;
  // dir must be declared first, because this path is built from it.
  fs::path file = dir / "voice.wav";
};

TEST_F(AudioSources, SpeedOffsetsAndReverse) {
  Clip c = clip("c1", "m1", 1000000, 4000000);
  c.source_in_us = 10000000;
  c.source_duration_us = 8000000;
  c.properties = JsonValue{{"speed", 2}, {"volume", 7}};
  ProjectData p = project_with({media_item("m1", file)}, {c});
  // The range starts 2 s into the clip; at speed 2 that is 4 s of source, so reading starts at 10
  // + 4 = 14 s, and 1 s of timeline needs 2 s of source. The volume 7 is cut to 4.
  auto sources = collect_audio_sources(p, CaptionRange{3000000, 1000000});
  ASSERT_TRUE(sources.ok()) << error_text(sources.error());
  ASSERT_EQ(sources->size(), 1u);
  const TimelineAudioSource& s = (*sources)[0];
  EXPECT_EQ(s.delay_us, 0);
  EXPECT_EQ(s.timeline_duration_us, 1000000);
  EXPECT_EQ(s.source_duration_us, 2000000);
  EXPECT_EQ(s.source_start_us, 14000000);
  EXPECT_EQ(s.speed, 2.0);
  EXPECT_EQ(s.volume, 4.0);
  EXPECT_EQ(s.path, file);

  p.clips[0].properties = JsonValue{{"speed", 2}, {"reverse", true}};
  // In reverse, playback begins at the source end, 10 + 8 = 18 s. After 4 s of source it has come
  // down to 14 s, and the next 2 s cover 12 to 14, so the window starts at 12.
  EXPECT_EQ((*collect_audio_sources(p, CaptionRange{3000000, 1000000}))[0].source_start_us, 12000000);
}

TEST_F(AudioSources, PropertyValues) {
  struct Case {
    JsonValue properties;
    double speed, volume;
    bool reverse;
  } cases[] = {
      {JsonValue::object(), 1, 1, false},
      {{{"speed", 0}, {"volume", -1}}, 0.1, 0, false},
      {{{"speed", -3}, {"reverse", "true"}}, 0.1, 1, false},
      {{{"speed", 10}, {"volume", 0.5}}, 4, 0.5, false},
      {{{"speed", "2"}, {"volume", nullptr}, {"reverse", true}}, 1, 1, true},
  };
  // Speed is held within 0.1 to 4 and volume within 0 to 4. Values of the wrong JSON type count as
  // absent: the text "2" gives speed 1, null gives volume 1, and the text "true" does not reverse.
  for (const Case& c : cases) {
    Clip cl = clip("c1", "m1", 0, 1000000);
    cl.properties = c.properties;
    auto sources = collect_audio_sources(project_with({media_item("m1", file)}, {cl}), CaptionRange{0, 1000000});
    ASSERT_TRUE(sources.ok());
    EXPECT_EQ((*sources)[0].speed, c.speed) << c.properties.dump();
    EXPECT_EQ((*sources)[0].volume, c.volume) << c.properties.dump();
    EXPECT_EQ((*sources)[0].reverse, c.reverse) << c.properties.dump();
  }
}

TEST_F(AudioSources, ClipsThatDoNotSound) {
  const MediaItem audio = media_item("m1", file);
  // Zero channels means known to be silent; an empty count means unknown, and such a video is
  // still tried.
  const MediaItem silent_video = media_item("v0", file, MediaKind::Video, 0);
  const MediaItem video_unknown = media_item("v1", file, MediaKind::Video, std::nullopt);
  const MediaItem image = media_item("i1", file, MediaKind::Image, std::nullopt);
  struct Case {
    const char* what;
    std::function<void(ProjectData&)> change;
    bool sounds;
  } cases[] = {
      {"a plain audio clip", [](ProjectData&) {}, true},
      {"disabled", [](ProjectData& p) { p.clips[0].enabled = false; }, false},
      {"muted property true", [](ProjectData& p) { p.clips[0].properties = {{"muted", true}}; }, false},
      {"muted property as text", [](ProjectData& p) { p.clips[0].properties = {{"muted", "true"}}; }, true},
      {"a text clip", [](ProjectData& p) { p.clips[0].kind = ClipKind::Text; }, false},
      {"on a caption track", [](ProjectData& p) { p.clips[0].track_id = "track-c"; }, false},
      {"on a muted track", [](ProjectData& p) { p.tracks[1].muted = true; }, false},
      {"on a missing track", [](ProjectData& p) { p.clips[0].track_id = "nope"; }, false},
      {"outside the range", [](ProjectData& p) { p.clips[0].start_us = 1000000; }, false},
      {"without media", [](ProjectData& p) { p.clips[0].media_id.reset(); }, false},
      {"video without audio channels", [](ProjectData& p) { p.clips[0].media_id = "v0"; }, false},
      {"video with unknown channels", [](ProjectData& p) { p.clips[0].media_id = "v1"; }, true},
      {"an image", [](ProjectData& p) { p.clips[0].media_id = "i1"; }, false},
  };
  // Each case changes a fresh project with a single clip, so changes do not add up and a silent
  // clip leaves no source, which is a failure. The clip moved to 1000000 starts exactly where the
  // range ends and so lies outside it.
  for (const Case& c : cases) {
    ProjectData p = project_with({audio, silent_video, video_unknown, image}, {clip("c1", "m1", 0, 1000000)});
    c.change(p);
    auto sources = collect_audio_sources(p, CaptionRange{0, 1000000});
    if (c.sounds) {
      EXPECT_TRUE(sources.ok()) << c.what;
    } else {
      ASSERT_FALSE(sources.ok()) << c.what;
      EXPECT_EQ(error_text(sources.error()),
                "Caption generation failed: No timeline audio was found in the requested range. Add an audio or "
                "video clip with audio first.")
          << c.what;
    }
  }
}

TEST_F(AudioSources, MissingSourceFiles) {
  const fs::path gone = dir / "gone.wav";
  // The second path is the bare name of a file that exists in the temporary folder; it is not
  // looked up there and counts as missing.
  for (const std::string& path : {gone.string(), std::string("voice.wav")}) {
    ProjectData p = project_with({media_item("m1", file), media_item("m2", path)},
                                 {clip("c1", "m1", 0, 1000000), clip("c2", "m2", 0, 1000000)});
    auto sources = collect_audio_sources(p, CaptionRange{0, 1000000});
    ASSERT_FALSE(sources.ok());
    EXPECT_EQ(error_text(sources.error()), "Caption generation failed: Timeline audio source is missing: " + path);
    // Outside the range it is never looked at.
    p.clips[1].start_us = 5000000;
    EXPECT_TRUE(collect_audio_sources(p, CaptionRange{0, 1000000}).ok());
  }
}

TEST(CaptionJobPlan, PlainIds) {
  // Three dots are an ordinary name, unlike "." and "..", which name folders, and letters outside
  // ASCII are allowed.
  for (const char* ok : {"caption-1", "3f0c2a1e-5b7d-4c89-9a61-0d2e4f6a8b10", "caption-1734400000000", "...", "å"}) {
    EXPECT_TRUE(is_plain_id(ok)) << ok;
  }
  // The explicit length 3 keeps the NUL inside the string; without it the text would end after
  // "a". The bytes C2 85 are U+0085 in UTF-8, a control character beyond ASCII.
  const std::string bad_ids[] = {"", ".", "..", "a/b", "a\\b", "c:", std::string("a\0b", 3), "a\nb", "tab\t",
                                 "del\x7f", "c1\xC2\x85"};
  for (const std::string& bad : bad_ids) {
    EXPECT_FALSE(is_plain_id(bad)) << bad;
  }
}

TEST(CaptionJobPlan, EachJobGetsItsOwnWorkFolder) {
  testkit::TempDir root;
  auto first = create_work_folder(root.path(), "p1", "caption-1");
  // The first folder exists by now, so the second job with the same ids gets the suffix -2 and the
  // two do not share files.
  auto second = create_work_folder(root.path(), "p1", "caption-1");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, root.path() / "cache/p1/captions/caption-1");
  EXPECT_EQ(*second, root.path() / "cache/p1/captions/caption-1-2");
  // Ids become folder names, so one with a slash is refused instead of leading out of the cache
  // folder.
  auto bad = create_work_folder(root.path(), "../p1", "caption-1");
  EXPECT_EQ(error_text(bad.error()), "Path is not allowed: ../p1");
}

TEST(CaptionJobPlan, SpeechModelChoice) {
  testkit::TempDir resources;
  struct Case {
    std::string language;
    CaptionQuality quality;
    std::optional<std::string> code;
    const char* model_id;
    const char* file;
  } cases[] = {
      {"english", CaptionQuality::Fast, "en", "base.en", "ggml-base.en-q5_1.bin"},
      {"en", CaptionQuality::Accurate, "en", "small.en", "ggml-small.en-q5_1.bin"},
      {"English", CaptionQuality::Fast, std::nullopt, "base", "ggml-base-q5_1.bin"},
      {"norwegian", CaptionQuality::Fast, "no", "base", "ggml-base-q5_1.bin"},
      {"fr", CaptionQuality::Accurate, "fr", "small", "ggml-small-q5_1.bin"},
      {"auto", CaptionQuality::Fast, std::nullopt, "base", "ggml-base-q5_1.bin"},
      {" en", CaptionQuality::Fast, std::nullopt, "base", "ggml-base-q5_1.bin"},
  };
  // Names match exactly: "en" and "english" choose the English-only model, but "English" and " en"
  // are not recognised and go, like "auto", to the multilingual one without a code.
  for (const Case& c : cases) {
    // The model sits under "resources/" in the resource folder: the second place looked at.
    const fs::path file = resources.path() / "resources/models/whisper" / c.file;
    fs::create_directories(file.parent_path());
    testkit::write_file(file, "model");
    auto model = select_speech_model(resources.path(), c.language, c.quality);
    ASSERT_TRUE(model.ok()) << c.language;
    EXPECT_EQ(model->language_code, c.code) << c.language;
    EXPECT_EQ(model->model_id, c.model_id) << c.language;
    EXPECT_EQ(model->path, file) << c.language;
    // Removed so that the next case finds just the model it writes itself.
    fs::remove(file);
  }
  // No fallback to another model that happens to be present.
  testkit::write_file(resources.path() / "resources/models/whisper/ggml-base-q5_1.bin", "model");
  auto missing = select_speech_model(resources.path(), "en", CaptionQuality::Fast);
  EXPECT_EQ(error_text(missing.error()),
            "Caption generation failed: The offline English Whisper Base model is not bundled. Expected "
            "resources/models/whisper/ggml-base.en-q5_1.bin in the app resources.");
}

TEST(CaptionJobPlan, VocabularyTerms) {
  std::vector<std::string> terms;
  add_prompt_term(terms, "Blue  Harbour\nAarhus");
  add_prompt_term(terms, "Intro");
  add_prompt_term(terms, "intro");
  add_prompt_term(terms, "Århus");
  add_prompt_term(terms, "århus");
  add_prompt_term(terms, " .,;: ");
  add_prompt_term(terms, "--hello--");
  // The literal is split because "c" is a hexadecimal digit and would otherwise be read as part of
  // the \x01 escape.
  add_prompt_term(terms, "tab\tand\x01" "ctl");
  // Runs of blanks, line breaks and control characters become one space, and separators at the
  // ends are trimmed, which leaves nothing of " .,;: ". Duplicates ignore the case of ASCII
  // letters: "intro" falls to "Intro", while "Århus" and "århus" both stay.
  EXPECT_EQ(terms, (std::vector<std::string>{"Blue Harbour Aarhus", "Intro", "Århus", "århus", "hello", "tab and ctl"}));
}

TEST(CaptionJobPlan, VocabularyPrompt) {
  Clip text = clip("t1", "", 0, 1000000, ClipKind::Text, "track-v");
  text.media_id.reset();
  text.properties = {{"text", "Welcome!"}};
  Clip used = clip("c1", "m1", 0, 1000000);
  ProjectData p = project_with({media_item("m1", "C:\\media\\clip01.mp4"), media_item("m2", "/unused.wav")},
                               {text, used});
  // Set by hand: a backslash does not separate folders on Linux, so media_item would take the
  // whole path as the name.
  p.media[0].name = "clip01.mp4";
  // The terms are joined with ". " in this order: project name, active sequence, clip texts, then
  // the name and stem of media used by a clip. m2 is on no clip and stays out, and "Welcome!"
  // keeps its mark before the joining period.
  EXPECT_EQ(build_vocabulary_prompt("", p), "Interview. Main. Welcome!. clip01.mp4. clip01");

  // A text clip without text still uses up one of the six; the seventh is not read.
  ProjectData many = project_with({}, {});
  many.metadata.name = "";
  many.active_sequence_id = "none";
  for (int i = 0; i < 7; ++i) {
    Clip t = clip("t" + std::to_string(i), "", 0, 1, ClipKind::Caption, "track-c");
    t.media_id.reset();
    t.properties = i == 0 ? JsonValue{{"text", 5}} : JsonValue{{"text", "T" + std::to_string(i)}};
    many.clips.push_back(t);
  }
  EXPECT_EQ(build_vocabulary_prompt("", many), "T1. T2. T3. T4. T5");

  ProjectData nothing = project_with({}, {});
  nothing.metadata.name = "";
  nothing.active_sequence_id = "none";
  EXPECT_EQ(build_vocabulary_prompt("  ", nothing), std::nullopt);

  // Cut after 700 characters, then trailing separators go.
  const std::string long_text = std::string(698, 'a') + ". b";
  // The text has 701 characters: 698 letters, a period, a space and "b". The cut removes "b", and
  // the period and space left at the end go too.
  EXPECT_EQ(build_vocabulary_prompt(long_text, nothing), std::string(698, 'a'));
}

TEST(CaptionMixGraph, NumberTextsAndTempo) {
  EXPECT_EQ(seconds_text(2500000), "2.500000");
  EXPECT_EQ(seconds_text(1), "0.000001");
  EXPECT_EQ(volume_text(0.5), "0.5000");
  EXPECT_EQ(delay_ms_text(1500), "2");
  EXPECT_EQ(delay_ms_text(400), "0");
  struct Case {
    double speed;
    std::vector<std::string> filters;
  } cases[] = {
      {1, {}},
      {1.00005, {}},
      {1.5, {"atempo=1.500000"}},
      {2, {"atempo=2.000000"}},
      {3, {"atempo=2.000000", "atempo=1.500000"}},
      {4, {"atempo=2.000000", "atempo=2.000000"}},
      {0.5, {"atempo=0.500000"}},
      {0.25, {"atempo=0.500000", "atempo=0.500000"}},
      {0.1, {"atempo=0.500000", "atempo=0.500000", "atempo=0.500000", "atempo=0.800000"}},
  };
  // Each filter stays within 0.5 to 2 and their product is the speed: 3 = 2 x 1.5, and 0.1 = 0.5 x
  // 0.5 x 0.5 x 0.8. A speed as near to 1 as 1.00005 needs no filter.
  for (const Case& c : cases) EXPECT_EQ(tempo_filters(c.speed), c.filters) << c.speed;
}

TEST(CaptionMixGraph, GraphAndArguments) {
  TimelineAudioSource s;
  s.path = "/media/voice.wav";
  s.source_start_us = 14000000;
  s.source_duration_us = 2000000;
  s.timeline_duration_us = 1000000;
  s.speed = 2;
  // The silent base lasts the full range and comes first, so duration=first gives the mix that
  // length even where clips are shorter. It counts as an input, hence inputs=2 for one source.
  // normalize=0 stops amix from scaling inputs down. The 2 s of source at tempo 2 fill 1 s of
  // timeline.
  EXPECT_EQ(mix_filter_graph({s}, 1000000),
            "anullsrc=r=16000:cl=mono,atrim=duration=1.000000,asetpts=PTS-STARTPTS[base];"
            "[0:a:0]atrim=start=14.000000:duration=2.000000,asetpts=PTS-STARTPTS,atempo=2.000000,"
            "atrim=duration=1.000000,volume=1.0000,aformat=sample_rates=16000:channel_layouts=mono[a0];"
            "[base][a0]amix=inputs=2:duration=first:normalize=0,alimiter=limit=0.95,"
            "loudnorm=I=-18:TP=-2:LRA=11:linear=true,atrim=duration=1.000000,"
            "aformat=sample_rates=16000:channel_layouts=mono[outa]");

  TimelineAudioSource r = s;
  r.reverse = true;
  r.delay_us = 1500;
  r.path = "-odd:name.wav";
  const std::string graph = mix_filter_graph({s, r, s}, 3000000);
  // areverse stands after atrim, so just the trimmed part is turned round, and before asetpts,
  // which restarts its times at zero.
  EXPECT_NE(graph.find("[1:a:0]atrim=start=14.000000:duration=2.000000,areverse,asetpts=PTS-STARTPTS,"),
            std::string::npos);
  EXPECT_NE(graph.find(",adelay=2:all=1,aformat=sample_rates=16000:channel_layouts=mono[a1];"), std::string::npos);
  // Three sources and the base make four inputs; s appears twice and gets a label for each use.
  EXPECT_NE(graph.find(";[base][a0][a1][a2]amix=inputs=4:"), std::string::npos);

  // The prefix "./" keeps ffmpeg from reading the leading dash as an option or the part before the
  // colon as a protocol. Graph and arguments must list the sources in the same order, since
  // [0:a:0] names the first -i.
  EXPECT_EQ(mix_arguments({s, r}, 3000000, "/work/timeline.wav"),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-i", "/media/voice.wav", "-i",
                                      "./-odd:name.wav", "-filter_complex", mix_filter_graph({s, r}, 3000000), "-map",
                                      "[outa]", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav",
                                      "/work/timeline.wav"}));
  EXPECT_EQ(mix_input_labels(0), "[base]");
}

TEST(CaptionMixGraph, ToolErrorLines) {
  EXPECT_EQ(tool_stderr_lines("\n  first \r\n\nsecond\n third\n"),
            (std::vector<std::string>{"first", "second", "third"}));
  // A long error output is shortened to six lines.
  EXPECT_EQ(tool_stderr_lines("1\n2\n3\n4\n5\n6\n7\n8\n9\n10").size(), 6u);
  EXPECT_TRUE(tool_stderr_lines("").empty());
}

}  // namespace
}  // namespace korvane::captions
