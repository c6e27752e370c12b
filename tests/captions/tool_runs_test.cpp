// The caption job's two tools at work: the real ffmpeg mixing lavfi tones,
// and the scripted stand-in recogniser for exact command lines, progress,
// failures and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "caption_fixture.h"
#include "captions/audio_mix.h"
#include "captions/caption_job.h"
#include "captions/whisper_run.h"
#include "media/clip_jobs.h"
#include "media/tools.h"

namespace korvane::captions {
namespace {

using captiontest::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Root mean square of the samples in [begin, end), in raw 16-bit units. The range must not be
// empty, as the sum is divided by its length, and `end` must not pass the end of the vector.
double rms(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

// The members are not in file order: in the WAV header the rate sits between the channels and the
// bits.
struct WavFormat {
  uint16_t format, channels, bits;
  uint32_t rate;
};
// Offsets count from the chunk's id: 4 bytes of id and 4 of size come first, so the format tag is
// at 8, channels at 10 and rate at 12. The byte rate and block alignment fill 16 to 21, which puts
// the bits at 22. Without a "fmt " chunk all fields stay 0 and the caller's checks fail.
WavFormat wav_format(const fs::path& path) {
  const std::string bytes = testkit::read_file(path);
  WavFormat f{};
  const size_t fmt = bytes.find("fmt ");
  if (fmt == std::string::npos) return f;
  std::memcpy(&f.format, bytes.data() + fmt + 8, 2);
  std::memcpy(&f.channels, bytes.data() + fmt + 10, 2);
  std::memcpy(&f.rate, bytes.data() + fmt + 12, 4);
  std::memcpy(&f.bits, bytes.data() + fmt + 22, 2);
  return f;
}

class TimelineMix : public ::testing::Test {
 protected:
  // The two media files are made once and shared by the tests of this suite, so tests must only
  // read them. The output folder, the app and the flag below are new for each test.
  static void SetUpTestSuite() {
    media_ = new testkit::TempDir;
    captiontest::make_tone(media_->path() / "tone.wav", 1.0, 440);
    captiontest::make_silent_video(media_->path() / "silent.mp4", 1.0);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  // MixJob takes the sources by pointer. A braced list passed by a test lives until the end of the
  // full expression, so it outlasts this call.
  Status mix(const std::vector<TimelineAudioSource>& sources, int64_t length_us) {
    return mix_timeline_audio(MixJob{&app, "job-1", &sources, wav, length_us, flag});
  }
  // The full one-second tone, placed `delay_us` after the start of the range. It reads `media_`,
  // so it works only after SetUpTestSuite.
  static TimelineAudioSource tone(int64_t delay_us) {
    TimelineAudioSource s;
    s.path = media_->path() / "tone.wav";
    s.source_duration_us = 1000000;
    s.timeline_duration_us = 1000000;
    s.delay_us = delay_us;
    return s;
  }

  static testkit::TempDir* media_;
  // Must be declared before `wav`, whose initializer uses it.
  testkit::TempDir work;
  fs::path wav = work / "timeline.wav";
  captiontest::RecordingApp app;
  CancelFlag flag = new_cancel_flag();
};
testkit::TempDir* TimelineMix::media_ = nullptr;

// The one-second tone is padded to the range: 2.5 s at 16000 samples per second is 40000 samples.
// Format 1 is plain PCM.
TEST_F(TimelineMix, SixteenKilohertzMonoOfExactlyTheRangesLength) {
  ASSERT_TRUE(mix({tone(0)}, 2500000).ok());
  const WavFormat f = wav_format(wav);
  EXPECT_EQ(f.format, 1);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.rate, 16000u);
  EXPECT_EQ(f.bits, 16);
  EXPECT_EQ(captiontest::wav_samples(wav).size(), 40000u);
  EXPECT_EQ(app.phases(), (std::vector<std::string>{"Extracting audio 8", "Extracting audio 20"}));
  // The second extraction event reports the full range as processed.
  EXPECT_EQ(app.progress()[1]["processedDurationUs"], 2500000);
}

TEST_F(TimelineMix, ADelayedSourceSoundsFromItsDelay) {
  ASSERT_TRUE(mix({tone(1000000)}, 2000000).ok());
  const auto samples = captiontest::wav_samples(wav);
  ASSERT_EQ(samples.size(), 32000u);
  // The delay of 1 s puts the tone's start at sample 16000. Both windows stay 200 samples (12.5
  // ms) away from it, so a slightly soft or shifted edge does not fail the test.
  EXPECT_LT(rms(samples, 0, 15800), 50.0);
  EXPECT_GT(rms(samples, 16200, 31800), 1000.0);
}

// The mix itself does not pass over a source without an audio stream; it fails. A whole job with
// such clips beside speech still succeeds, which VideosWithoutSoundBesideSpeechStillGiveCaptions
// checks.
TEST_F(TimelineMix, VideoWithoutAudioFails) {
  TimelineAudioSource s = tone(0);
  s.path = media_->path() / "silent.mp4";
  const Status status = mix({s}, 1000000);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, ErrorKind::CaptionsFailed);
  // Searching backwards from position 0 can match only at the start, so this is a "begins with"
  // check. The rest is ffmpeg's own wording, so the next check asks only that something follows.
  EXPECT_EQ(status.error().detail.rfind("FFmpeg could not extract audio for captions. ", 0), 0u) << status.error().detail;
  EXPECT_GT(status.error().detail.size(), std::string("FFmpeg could not extract audio for captions. ").size());
  // "Extracting audio 20" is reported only after ffmpeg has succeeded.
  EXPECT_EQ(app.phases(), (std::vector<std::string>{"Extracting audio 8"}));
}

TEST_F(TimelineMix, FailureDetailsFromTheToolsErrorOutput) {
  testkit::TempDir tools;
  captiontest::install_stand_in(tools.path(), {.stderr_bytes = "\n  one  \r\ntwo\n\nthree", .exit_code = 1},
                                "ffmpeg");
  testkit::ScopedEnv env("KORVANE_FFMPEG_DIR", tools.path().string());
  EXPECT_EQ(error_text(mix({tone(0)}, 1000000).error()),
            "Caption generation failed: FFmpeg could not extract audio for captions. one two three");
  // Replaces the script in the same folder; with no error output the fixed fallback sentence is
  // used.
  captiontest::install_stand_in(tools.path(), {.exit_code = 1}, "ffmpeg");
  EXPECT_EQ(error_text(mix({tone(0)}, 1000000).error()),
            "Caption generation failed: FFmpeg could not extract audio for captions. No additional FFmpeg details "
            "were provided.");
}

// Both variables have to point at an empty folder, or a system-wide ffmpeg would still be found
// through PATH.
TEST_F(TimelineMix, WithoutFfmpeg) {
  testkit::TempDir empty;
  testkit::ScopedEnv dir("KORVANE_FFMPEG_DIR", empty.path().string());
  testkit::ScopedEnv path("PATH", empty.path().string());
  const Status status = mix({tone(0)}, 1000000);
  EXPECT_EQ(status.error(), tools_unavailable());
  // The tool is looked up before the first progress event, so a missing tool leaves no trace of a
  // started job.
  EXPECT_TRUE(app.events().empty());
}

TEST_F(TimelineMix, CancelKillsTheTool) {
  testkit::TempDir tools;
  captiontest::install_stand_in(tools.path(), {.sleep_seconds = 20}, "ffmpeg");
  testkit::ScopedEnv env("KORVANE_FFMPEG_DIR", tools.path().string());
  std::thread canceler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    flag->store(true);
  });
  const Status status = mix({tone(0)}, 1000000);
  // Joined before the checks, because destroying a thread that is still joinable ends the program.
  canceler.join();
  EXPECT_EQ(error_text(status.error()), "Caption generation canceled.");
  EXPECT_FALSE(captiontest::process_exists(testkit::read_file(tools / "pid")));
  EXPECT_EQ(app.phases(), (std::vector<std::string>{"Extracting audio 8"}));
}

// ---- the recogniser run, with the stand-in --------------------------------

class RecogniserRun : public ::testing::Test {
 protected:
  // The model and WAV paths are only passed along; neither file is created here. The language and
  // prompt are left at their defaults, which the argument test sees as "auto" and no prompt
  // options. The range starts at 1 s, so caption times must come out shifted by 1000000.
  void SetUp() override {
    run.app = &app;
    run.job_id = "job-1";
    run.model_id = "base";
    run.model_path = work / "model.bin";
    run.wav_path = work / "timeline.wav";
    run.output_base = work / "captions";
    run.range_start_us = 1000000;
    run.range_length_us = 10000000;
    run.cancel = new_cancel_flag();
  }
  // Installs the stand-in with `script` and runs it.
  Result<Transcription> transcribe(const captiontest::StandInScript& script) {
    // Overwrites the script of an earlier call, so one test can run several scripts in turn.
    captiontest::install_stand_in(tools.path(), script);
    return run_whisper_transcription(run);
  }
  // Holds the arguments of the latest run only, not a growing log.
  std::vector<std::string> logged_args() { return captiontest::stand_in_args(tools.path()); }

  testkit::TempDir tools;
  testkit::TempDir work;
  // Depends on `tools` being declared above it; members are built in declaration order.
  testkit::ScopedEnv env{"KORVANE_FFMPEG_DIR", tools.path().string()};
  captiontest::RecordingApp app;
  WhisperRun run;
  // The full stop has null offsets, which checks how a token without its own time is attached to a
  // word.
  const std::string valid_json =
      R"({"result":{"language":"en"},"transcription":[{"text":" Hi","offsets":{"from":0,"to":500},)"
      R"("tokens":[{"text":" Hi","offsets":{"from":0,"to":400}},{"text":".","offsets":null}]}]})";
};

TEST_F(RecogniserRun, ExactArgumentLists) {
  // The number depends on the machine, so the expected list takes it from the same function; its
  // limits are checked at the end of the test.
  const std::string threads = std::to_string(whisper_thread_count());
  ASSERT_TRUE(transcribe({.json = valid_json}).ok());
  const std::vector<std::string> base = {"-m",   run.model_path.string(), "-f",   run.wav_path.string(),
                                         "-ojf", "-of",  run.output_base.string(), "-pp", "-l", "auto",
                                         "-dtw", "base", "-sow", "-t", threads, "-ng", "-nfa", "-sns"};
  EXPECT_EQ(logged_args(), base);

  run.language_code = "fr";
  run.model_id = "small";
  run.prompt = " Blue Harbour";
  ASSERT_TRUE(transcribe({.json = valid_json}).ok());
  std::vector<std::string> with_prompt = base;
  // Positions 9 and 11 are the values after "-l" and "-dtw".
  with_prompt[9] = "fr";
  with_prompt[11] = "small";
  // A prompt adds three arguments to the 18 of the base list, making 21, and keeps its leading
  // blank.
  with_prompt.insert(with_prompt.end(), {"--prompt", " Blue Harbour", "--carry-initial-prompt"});
  EXPECT_EQ(logged_args(), with_prompt);
  EXPECT_EQ(logged_args().size(), 21u);

  // A prompt of blanks counts as none: all three prompt arguments disappear again.
  run.prompt = "   ";
  ASSERT_TRUE(transcribe({.json = valid_json}).ok());
  EXPECT_EQ(logged_args().size(), 18u);
  const int count = whisper_thread_count();
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 6);
}

// The first "Transcribing 25" comes before any progress line from the tool. After that 10, 45 and
// 100 percent become 32, 56 and 95. The input mixes "\r\n", an empty line and a last line without
// a newline, all of which must be coped with, and the "whisper_init" line yields no event.
TEST_F(RecogniserRun, ProgressEventsAndCaptions) {
  auto result = transcribe({.stdout_bytes = "[00:00.000 --> 00:00.500]  Hi\n",
                            .stderr_bytes = "whisper_init: loading\nprogress =  10%\r\nprogress = 45 %\n\nprogress = 100%",
                            .json = valid_json});
  ASSERT_TRUE(result.ok()) << error_text(result.error());
  EXPECT_EQ(app.phases(), (std::vector<std::string>{"Transcribing 25", "Transcribing 32", "Transcribing 56",
                                                    "Transcribing 95", "Formatting captions 97"}));
  const auto progress = app.progress();
  EXPECT_EQ(progress[2]["processedDurationUs"], 4500000);
  EXPECT_EQ(progress[2]["totalDurationUs"], 10000000);
  EXPECT_EQ(progress[2]["message"], "Listening to timeline audio.");
  EXPECT_EQ(progress[4]["message"], "Grouping words into editable caption clips.");
  EXPECT_EQ(result->language, "en");
  ASSERT_EQ(result->captions.size(), 1u);
  // The token runs from 0 to 400 ms, so with the range start it covers 1000000 to 1400000. The
  // full stop joins "Hi" without changing its time, and the caption ends with its last word, not
  // at the segment's 500 ms.
  EXPECT_EQ(result->captions[0], (Caption{1000000, 400000, "Hi.", {CaptionWord{"Hi.", 1000000, 1400000, "token"}}}));
}

// The number is the run of digits directly before the first percent sign, with blanks between them
// skipped. So "12.5%" gives 5, the minus in "-5%" is ignored, and a number too large for 64 bits
// gives nothing.
TEST(RecogniserOutputLines, PercentParsingAndErrorLines) {
  struct Case {
    const char* line;
    std::optional<int64_t> percent;
  } cases[] = {
      {"progress = 45%", 45},  {"progress = 45 \t%", 45}, {"12.5%", 5},   {"-5%", 5},
      {"10% then 20%", 10},    {"% alone", std::nullopt}, {"  %", std::nullopt},
      {"no sign", std::nullopt}, {"99999999999999999999%", std::nullopt}, {"100%", 100},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_progress_percent(c.line), c.percent) << c.line;

  // Lines are trimmed, and empty ones and those of the lower-case "progress" form are dropped; the
  // capitalised one is kept as ordinary text. At most eight lines are joined.
  EXPECT_EQ(whisper_error_lines({"  a ", "", "progress = 5%", "Progress = 6%", "b"}), "a Progress = 6% b");
  EXPECT_EQ(whisper_error_lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}), "1 2 3 4 5 6 7 8");
  EXPECT_EQ(whisper_error_lines({"progress = 5%"}), "");
}

// The cases follow the order in which a run is judged: how the process ended, then whether the
// output file can be read as UTF-8, then whether it parses. Progress lines are not details, so a
// failure with nothing else on the error output gets the fallback sentence.
TEST_F(RecogniserRun, Failures) {
  struct Case {
    const char* what;
    captiontest::StandInScript script;
    std::string text;
  } cases[] = {
      {"exit code with details",
       {.stderr_bytes = "progress = 0%\nerror: failed to initialize whisper context\n  usage: ...\n", .exit_code = 3},
       "Caption generation failed: Whisper could not transcribe the extracted audio. error: failed to initialize "
       "whisper context usage: ..."},
      {"exit code with only progress lines",
       {.stderr_bytes = "progress = 50%\n", .exit_code = 3},
       "Caption generation failed: Whisper could not transcribe the extracted audio. No additional Whisper details "
       "were provided."},
      {"killed by a signal", {.signal = 9},
       "Caption generation failed: Whisper could not transcribe the extracted audio. No additional Whisper details "
       "were provided."},
      {"no output file", {},
       "Caption generation failed: Whisper finished but did not produce caption JSON at " +
           (work / "captions.json").string() + ". No such file or directory (os error 2)"},
      {"output that is not UTF-8", {.json = "{\"transcription\":[{\"text\":\"\xff\"}]}"},
       "Caption generation failed: Whisper finished but did not produce caption JSON at " +
           (work / "captions.json").string() + ". stream did not contain valid UTF-8"},
      {"malformed output", {.json = ""},
       "Caption generation failed: Whisper returned malformed caption JSON. EOF while parsing a value at line 1 "
       "column 0"},
  };
  for (Case& c : cases) {
    // The cases share one output path, so a file left by an earlier run could hide the "no output
    // file" failure.
    fs::remove(work / "captions.json");
    auto result = transcribe(c.script);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(error_text(result.error()), c.text) << c.what;
  }
}

TEST_F(RecogniserRun, RetainsOnlyTheFirstEightyLines) {
  std::string lines;
  for (int i = 0; i < 85; ++i) lines += "progress = " + std::to_string(i) + "%\n";
  lines += "late error\n";
  auto result = transcribe({.stderr_bytes = lines, .exit_code = 2});
  EXPECT_EQ(error_text(result.error()),
            "Caption generation failed: Whisper could not transcribe the extracted audio. No additional Whisper "
            "details were provided.");
}

TEST_F(RecogniserRun, InvalidUtf8ThenALongErrorOutputDoesNotHang) {
  const auto start = Clock::now();
  // The literal is split after "\xfe" because a hex escape takes every hex digit that follows and
  // would swallow the "A". The 200 KiB of filling is more than a Linux pipe holds by default, so
  // if reading stopped at the invalid bytes the tool would block while writing and never exit.
  auto result = transcribe({.stderr_bytes = "\xff\xfe" "A \nprogress = 50%\n", .fill = 200 * 1024, .json = valid_json});
  ASSERT_TRUE(result.ok()) << error_text(result.error());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  // The line after the broken one is still read and reported.
  EXPECT_EQ(app.phases()[1], "Transcribing 60");
}

TEST_F(RecogniserRun, CancelStopsTheToolWithinHalfASecond) {
  Clock::time_point canceled_at;
  std::thread canceler([&] {
    // Gives the tool time to start, so that the cancel meets a running process.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    canceled_at = Clock::now();
    run.cancel->store(true);
  });
  auto result = transcribe({.stderr_bytes = "progress = 5%\n", .sleep_seconds = 30, .json = valid_json});
  // Taken before the join, so the time spent waiting for the thread is not counted. `canceled_at`
  // is read only after the join, which makes the other thread's write visible here.
  const auto ended_at = Clock::now();
  canceler.join();
  EXPECT_EQ(error_text(result.error()), "Caption generation canceled.");
  EXPECT_LT(ended_at - canceled_at, std::chrono::milliseconds(500));
  EXPECT_FALSE(captiontest::process_exists(testkit::read_file(tools / "pid")));
  // The script does have valid JSON to offer, but a canceled run must not go on to format it.
  for (const std::string& phase : app.phases()) EXPECT_NE(phase, "Formatting captions 97");
}

TEST_F(RecogniserRun, ToolThatCannotStart) {
  testkit::write_file(tools / "whisper-cli", "not a program");
  // The file exists but has no execute permission, so the tool is found and the failure comes from
  // starting it. That gives a different message from the missing tool in the next test.
  fs::permissions(tools / "whisper-cli", fs::perms::owner_read | fs::perms::owner_write);
  auto result = run_whisper_transcription(run);
  EXPECT_EQ(error_text(result.error()),
            "Caption generation failed: Whisper could not start the offline transcription process. Permission denied "
            "(os error 13)");
}

TEST_F(RecogniserRun, MissingTool) {
  testkit::TempDir empty;
  // As with ffmpeg, PATH has to be emptied too, or an installed whisper-cli could be picked up.
  testkit::ScopedEnv dir("KORVANE_FFMPEG_DIR", empty.path().string());
  testkit::ScopedEnv path("PATH", empty.path().string());
  auto result = run_whisper_transcription(run);
  EXPECT_EQ(error_text(result.error()),
            "Caption generation failed: whisper.cpp is not bundled. Expected whisper-cli-x86_64-unknown-linux-gnu and "
            "the whisper/ggml libraries in binaries.");
  EXPECT_TRUE(app.events().empty());
}

// ---- whole jobs: real ffmpeg, stand-in recogniser --------------------------

class CaptionJobRun : public ::testing::Test {
 protected:
  void SetUp() override {
    captiontest::make_tone(media / "voice.wav", 2.0, 300);
    app.resources = media / "resources";
    testkit::write_file(media / "model.bin", "model");
    fs::create_directories(app.resources / "models/whisper");
    fs::copy_file(media / "model.bin", app.resources / "models/whisper/ggml-base.en-q5_1.bin");
    request.job_id = "caption-7";
    request.project = captiontest::project_with({captiontest::media_item("m1", media / "voice.wav")},
                                                {captiontest::clip("c1", "m1", 500000, 2000000)}, 3000000);
    request.source = CaptionAudioSource::EntireTimeline;
    request.language = "english";
  }
  // Each call shares the fixture's flag, so setting `flag` from a test or a thread reaches the
  // running job.
  CaptionJob job() { return CaptionJob{&app, data.path(), "caption-7", flag}; }
  // The job works in a subfolder named after its id. That subfolder is removed at the end while
  // this parent stays, so the tests check for an empty folder here.
  fs::path captions_parent() const { return data.path() / "cache" / request.project.metadata.id / "captions"; }

  testkit::TempDir media, data, tools;
  testkit::ScopedEnv env{"KORVANE_FFMPEG_DIR", tools.path().string()};
  captiontest::RecordingApp app;
  CaptionGenerateRequest request;
  CancelFlag flag = new_cancel_flag();
};

TEST_F(CaptionJobRun, ReportsEveryPhaseAndLeavesNoWorkFolder) {
  captiontest::install_stand_in(
      tools.path(),
      {.stderr_bytes = "progress = 50%\n",
       .json = R"({"result":{"language":" en"},"transcription":[{"text":" Hi there.","offsets":{"from":500,"to":1500},)"
               R"("tokens":[{"text":" Hi","offsets":{"from":500,"to":900}},{"text":" there.","offsets":{"from":900,"to":1400}}]}]})"});
  auto result = run_caption_job(job(), request);
  ASSERT_TRUE(result.ok()) << error_text(result.error());
  // The whole timeline starts at 0, so offsets are only converted from milliseconds. The caption
  // lasts from the first word's start to the last word's end, 1400000 - 500000 = 900000, although
  // the segment runs on to 1500 ms.
  EXPECT_EQ(caption_result_response_body(*result),
            R"({"jobId":"caption-7","language":" en","destination":"newTrack","captions":[{"startUs":500000,)"
            R"("durationUs":900000,"text":"Hi there.","words":[{"text":"Hi","startUs":500000,"endUs":900000,)"
            R"("timingSource":"token"},{"text":"there.","startUs":900000,"endUs":1400000,"timingSource":"token"}]}]})");
  EXPECT_EQ(app.phases(),
            (std::vector<std::string>{"Preparing 2", "Extracting audio 8", "Extracting audio 20", "Loading model 25",
                                      "Transcribing 25", "Transcribing 60", "Formatting captions 97", "Complete 100"}));
  for (const json& p : app.progress()) {
    EXPECT_EQ(p["jobId"], "caption-7");
    // The total is the length of the whole timeline, in the events before and after transcription
    // as well.
    EXPECT_EQ(p["totalDurationUs"], 3000000);
  }
  // The recogniser got the job's own files, and the vocabulary from the project.
  const auto args = captiontest::stand_in_args(tools.path());
  EXPECT_EQ(args[1], (app.resources / "models/whisper/ggml-base.en-q5_1.bin").string());
  EXPECT_EQ(args[3], (captions_parent() / "caption-7/timeline.wav").string());
  EXPECT_EQ(args[9], "en");
  EXPECT_EQ(args[11], "base.en");
  // The prompt text is argument 19, after the 18 fixed ones and "--prompt". The request sets no
  // vocabulary, so this text is built from names in the project.
  EXPECT_EQ(args[19], "Interview. Main. voice.wav. voice");
  EXPECT_TRUE(fs::is_empty(captions_parent()));
}

// Mixing either silent video would make ffmpeg fail, as VideoWithoutAudioFails shows, so the job
// has to leave both out and go on with the voice clip alone.
TEST_F(CaptionJobRun, VideosWithoutSoundBesideSpeechStillGiveCaptions) {
  captiontest::install_stand_in(
      tools.path(), {.json = R"({"transcription":[{"text":" Hello.","offsets":{"from":0,"to":800}}]})"});
  // A screen recording whose channels were never recorded, and a clip made by Reverse.
  captiontest::make_silent_video(media / "screen.mp4", 3.0);
  // run_reverse_clip_job is given no data folder, so the variable must be set before the call to
  // steer it to the test's own one.
  testkit::ScopedEnv data_root("LOCALAPPDATA", data.path().string());
  auto reversed = run_reverse_clip_job(request.project.metadata.id, (media / "screen.mp4").string(), 0, 2000000);
  ASSERT_TRUE(reversed.ok()) << error_text(reversed.error());
  request.project.media.push_back(captiontest::media_item("m2", media / "screen.mp4", MediaKind::Video, std::nullopt));
  request.project.media.push_back(*reversed);
  request.project.clips.push_back(captiontest::clip("c2", "m2", 0, 3000000, ClipKind::Video, "track-v"));
  request.project.clips.push_back(captiontest::clip("c3", reversed->id, 1000000, 2000000, ClipKind::Video, "track-v"));

  auto result = run_caption_job(job(), request);
  ASSERT_TRUE(result.ok()) << error_text(result.error());
  ASSERT_EQ(result->captions.size(), 1u);
  EXPECT_EQ(result->captions[0].text, "Hello.");
  EXPECT_EQ(app.phases().back(), "Complete 100");
}

TEST_F(CaptionJobRun, CancelDuringRecognitionLeavesNothingBehind) {
  captiontest::install_stand_in(tools.path(), {.sleep_seconds = 30});
  Clock::time_point canceled_at;
  std::thread canceler([&] {
    captiontest::wait_until([&] { return app.phases().size() >= 5; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    canceled_at = Clock::now();
    flag->store(true);
  });
  auto result = run_caption_job(job(), request);
  const auto ended_at = Clock::now();
  canceler.join();
  EXPECT_EQ(error_text(result.error()), "Caption generation canceled.");
  // The half second includes removing the work folder, since the job returns only after that.
  EXPECT_LT(ended_at - canceled_at, std::chrono::milliseconds(500));
  EXPECT_FALSE(captiontest::process_exists(testkit::read_file(tools / "pid")));
  EXPECT_TRUE(fs::is_empty(captions_parent()));
}

// The flag is checked after the "Preparing" event but before any folder is made, so one event is
// sent and the cache folder never appears.
TEST_F(CaptionJobRun, CanceledBeforeItStarts) {
  flag->store(true);
  auto result = run_caption_job(job(), request);
  EXPECT_EQ(error_text(result.error()), "Caption generation canceled.");
  EXPECT_EQ(app.phases(), (std::vector<std::string>{"Preparing 2"}));
  EXPECT_FALSE(fs::exists(data.path() / "cache"));
}

TEST_F(CaptionJobRun, FailuresRemoveTheWorkFolder) {
  // The model is looked for only after the audio has been extracted, so at the time of this
  // failure the work folder already exists and has to be cleared away.
  fs::remove(app.resources / "models/whisper/ggml-base.en-q5_1.bin");
  auto result = run_caption_job(job(), request);
  EXPECT_EQ(error_text(result.error()),
            "Caption generation failed: The offline English Whisper Base model is not bundled. Expected "
            "resources/models/whisper/ggml-base.en-q5_1.bin in the app resources.");
  EXPECT_EQ(app.phases().back(), "Loading model 25");
  EXPECT_TRUE(fs::is_empty(captions_parent()));

  // The project id becomes a folder name below the cache, where ".." would climb out of it, so it
  // is refused. This comes last because captions_parent() is built from the same id.
  request.project.metadata.id = "..";
  EXPECT_EQ(error_text(run_caption_job(job(), request).error()), "Path is not allowed: ..");
}

}  // namespace
}  // namespace korvane::captions
