// The contract with the real whisper-cli: our command line, its progress
// lines and its JSON file, on a random-weight model of the real format.
#include <gtest/gtest.h>

#include "caption_fixture.h"
#include "captions/caption_job.h"
#include "random_model.h"

namespace korvane::captions {
namespace {

namespace fs = std::filesystem;
using captiontest::json;

// Runs a whole caption job against the real tool: a generated WAV and a random-weight model go in,
// and the checks cover the result, the phase order and the cleaned-up work folder.
TEST(RealRecogniser, TranscribesSpeechOnTheTimeline) {
  const auto whisper = captiontest::real_whisper_cli();
  // Has to stay ahead of the symlink below, which dereferences the optional.
  KORVANE_SKIP_UNLESS_AVAILABLE(whisper.has_value(), "whisper-cli is not built here; run scripts/build-whisper.sh (setup does)");

  testkit::TempDir dir;
  fs::create_directories(dir / "tools");
  fs::create_symlink(*whisper, dir / "tools/whisper-cli");
  // The folder holds only whisper-cli, so the ffmpeg for the extraction phases has to be found
  // elsewhere.
  testkit::ScopedEnv env("KORVANE_FFMPEG_DIR", (dir / "tools").string());
  captiontest::RecordingApp app;
  app.resources = dir / "resources";
  // The file name is the one the job looks up; the weights inside are written as 16-bit and 32-bit
  // floats. The writer also creates the parent folders.
  ASSERT_TRUE(testing::write_random_whisper_model(app.resources / "models/whisper/ggml-base.en-q5_1.bin"));
  captiontest::make_speech(dir / "speech.wav");

  CaptionGenerateRequest request;
  request.job_id = "caption-real";
  request.project = captiontest::project_with({captiontest::media_item("m1", dir / "speech.wav")},
                                              {captiontest::clip("c1", "m1", 1000000, 3000000)});
  request.source = CaptionAudioSource::SelectedRange;
  request.range_start_us = 1000000;
  request.range_duration_us = 3000000;
  request.language = "en";
  request.destination = CaptionDestination::ReplaceTrack;

  auto result = run_caption_job(CaptionJob{&app, dir / "data", "caption-real", new_cancel_flag()}, request);
  ASSERT_TRUE(result.ok()) << error_text(result.error());
  EXPECT_EQ(result->job_id, "caption-real");
  EXPECT_EQ(result->language, "en");
  EXPECT_EQ(result->destination, CaptionDestination::ReplaceTrack);
  // The model's words are nonsense, but speech gives at least one caption, inside the range.
  ASSERT_GE(result->captions.size(), 1u);
  for (const Caption& c : result->captions) {
    EXPECT_GE(c.start_us, 1000000);
    // The range ends at 1000000 + 3000000 = 4000000.
    EXPECT_LE(c.start_us + c.duration_us, 4000000);
    EXPECT_FALSE(c.words.empty());
  }
  captiontest::expect_progress_to_the_end(app.progress());

  const auto phases = app.phases();
  // Five opening and two closing phases are compared below, so with fewer than seven the two
  // slices would overlap or run out of bounds.
  ASSERT_GE(phases.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + 5),
            (std::vector<std::string>{"Preparing 2", "Extracting audio 8", "Extracting audio 20", "Loading model 25",
                                      "Transcribing 25"}));
  EXPECT_EQ(std::vector<std::string>(phases.end() - 2, phases.end()),
            (std::vector<std::string>{"Formatting captions 97", "Complete 100"}));
  // whisper-cli's own progress lines ("progress = N%") arrive in between.
  const auto progress = app.progress();
  // Written as `i + 2 < size` because `size - 2` would wrap around for a list shorter than two.
  for (size_t i = 5; i + 2 < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["phase"], "Transcribing");
    EXPECT_GE(progress[i]["percentage"].get<int64_t>(), 25);
    EXPECT_LE(progress[i]["percentage"].get<int64_t>(), 95);
  }
  // The job's own folder is gone but its parent must remain, since is_empty throws on a path that
  // does not exist.
  EXPECT_TRUE(fs::is_empty(dir / "data/cache" / request.project.metadata.id / "captions"));
}

}  // namespace
}  // namespace korvane::captions
