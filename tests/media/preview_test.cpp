// Preview stills: candidate times, the cache, and the failure texts.
#include "media/preview.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "media/import.h"
#include "media/source_record.h"
#include "media/tools.h"
#include "media_fixture.h"

namespace korvane {
namespace {

using mediatest::FakeTools;
using mediatest::media;
using mediatest::MediaTest;
namespace fs = std::filesystem;

TEST(PreviewCandidateTimes, Table) {
  using V = std::vector<int64_t>;
  const std::pair<int64_t, V> cases[] = {
      {0, {200000, 250000, 500000, 1000000, 0}},       {-7, {200000, 250000, 500000, 1000000, 0}},
      {50000, {0, 250000, 500000, 1000000}},           {150000, {100000, 250000, 500000, 1000000, 0}},
      {550000, {500000, 250000, 1000000, 0}},          {1099999, {1000000, 250000, 500000, 0}},
      {1234567, {1200000, 250000, 500000, 1000000, 0}}, {INT64_MAX, {9223372036854700000, 250000, 500000, 1000000, 0}},
  };
  for (const auto& [time, want] : cases) EXPECT_EQ(preview_candidate_times(time), want) << time;
}

class PreviewTest : public MediaTest {
 protected:
  fs::path preview_dir(const std::string& media_id = "m1") const {
    return data_root() / "cache" / "p1" / "media" / media_id / "preview";
  }
  // Where the stills of this version of the source file live.
  fs::path stills_dir(const fs::path& source, const std::string& media_id = "m1") const {
    const auto identity = source_identity(source.string());
    EXPECT_TRUE(identity) << source;
    return preview_dir(media_id) / (identity ? identity_key(*identity) : "none");
  }
};

TEST_F(PreviewTest, RendersOnceAndAnswersFromTheCache) {
  FakeTools tools;
  tools.logged("ffmpeg");
  const std::string source = media().video.string();
  auto first = run_preview_frame_job("p1", "m1", source, 1234567);
  ASSERT_TRUE(first.ok()) << error_text(first.error());
  EXPECT_EQ(*first, (stills_dir(source) / "frame_1200000.jpg").string());
  EXPECT_EQ(mediatest::probe_value(*first, "", "stream=width"), "960");
  EXPECT_EQ(tools.runs("ffmpeg"), 1);

  // Anywhere in the same tenth of a second: no process at all.
  auto second = run_preview_frame_job("p1", "m1", source, 1299999);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(tools.runs("ffmpeg"), 1);

  // An empty leftover is not a still: it is rendered again.
  testkit::write_file(*first, "");
  ASSERT_TRUE(run_preview_frame_job("p1", "m1", source, 1200000).ok());
  EXPECT_EQ(tools.runs("ffmpeg"), 2);
  EXPECT_GT(fs::file_size(*first), 0u);

  // A time of 0 or less starts at 0.2 s.
  EXPECT_EQ(*run_preview_frame_job("p1", "m1", source, -5), (stills_dir(source) / "frame_200000.jpg").string());
}

TEST_F(PreviewTest, AReplacedFileNeverAnswersWithAnOldStill) {
  const fs::path source = work_ / "clip.mp4";
  fs::copy_file(media().video, source);
  auto before = run_preview_frame_job("p1", "m1", source.string(), 0);
  ASSERT_TRUE(before.ok()) << error_text(before.error());
  EXPECT_EQ(mediatest::probe_value(*before, "", "stream=height"), "720");

  // The same name now holds the upright phone clip (shown 180x320).
  fs::copy_file(media().phone, source, fs::copy_options::overwrite_existing);
  auto after = run_preview_frame_job("p1", "m1", source.string(), 0);
  ASSERT_TRUE(after.ok()) << error_text(after.error());
  EXPECT_NE(*after, *before);
  EXPECT_EQ(mediatest::probe_value(*after, "", "stream=width,height"), "960\n1706");
}

TEST_F(PreviewTest, AStillPictureGivesItsOnePicture) {
  FakeTools tools;
  tools.logged("ffmpeg");
  const fs::path jpg = media().jpg;
  for (int64_t time : {int64_t{0}, int64_t{1234567}}) {
    auto frame = run_preview_frame_job("p1", "m1", jpg.string(), time);
    ASSERT_TRUE(frame.ok()) << error_text(frame.error());
    EXPECT_EQ(*frame, (stills_dir(jpg) / "frame_0.jpg").string());
    EXPECT_EQ(mediatest::probe_value(*frame, "", "stream=width,height"), "960\n640");
  }
  EXPECT_EQ(tools.runs("ffmpeg"), 1);
  EXPECT_EQ(tools.log("ffmpeg").find("-ss"), std::string::npos);
}

// HDR phone video: the card's picture (the filmstrip's too) and the preview's stills are
// tone-mapped to standard range with the colours a player shows, not the washed-out values
// of the HDR signal (about 170,75,41 for HLG and 136,84,57 for PQ).
TEST_F(PreviewTest, HdrPicturesShowThePlayersColours) {
  const auto& phone = mediatest::phone_media();
  for (const fs::path& source : {phone.hlg, phone.pq}) {
    const fs::path card = work_ / "card.jpg";
    const Status made = generate_thumbnail(source.string(), card);
    ASSERT_TRUE(made.ok()) << source << ": " << error_text(made.error());
    EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(card, 0, 160, 120), {245, 10, 10}, 25)) << source;
    EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(card, 0, 20, 20), {132, 132, 132}, 12)) << source;
    auto still = run_preview_frame_job("p1", source.filename().string(), source.string(), 500000);
    ASSERT_TRUE(still.ok()) << source << ": " << error_text(still.error());
    EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(*still, 0, 480, 360), {245, 10, 10}, 25)) << source;
  }
}

// An animated WebP's still is its first frame, from its decoded copy.
TEST_F(PreviewTest, AnAnimatedWebpGivesItsFirstFrame) {
  auto frame = run_preview_frame_job("p1", "m1", mediatest::phone_media().webp_forever.string(), 700000);
  ASSERT_TRUE(frame.ok()) << error_text(frame.error());
  EXPECT_EQ(mediatest::probe_value(*frame, "", "stream=width,height"), "960\n720");
  EXPECT_TRUE(mediatest::colour_near(mediatest::colour_at(*frame, 0, 480, 360), {255, 0, 0}, 16));
}

TEST_F(PreviewTest, PastTheEndFallsBackToTheNextCandidate) {
  auto frame = run_preview_frame_job("p1", "m1", media().silent.string(), 5000000);
  ASSERT_TRUE(frame.ok()) << error_text(frame.error());
  EXPECT_EQ(*frame, (stills_dir(media().silent) / "frame_250000.jpg").string());
}

TEST_F(PreviewTest, FailureTexts) {
  // A source without pictures says so, naming the file.
  EXPECT_EQ(error_text(run_preview_frame_job("p1", "m1", media().wav.string(), 0).error()),
            "Media operation failed: The file has no picture: " + media().wav.string());

  FakeTools tools;
  // The last candidate (0 s) fails silently after others complained.
  tools.script("ffmpeg", "[ \"$6\" = 0.000000 ] && exit 1; echo complaint >&2; exit 1");
  EXPECT_EQ(error_text(run_preview_frame_job("p1", "m1", media().video.string(), 0).error()),
            "Media operation failed: FFmpeg could not render a preview frame");

  // A tool that cannot be started: Io at once, no further candidate.
  testkit::write_file(tools.path() / "ffmpeg", "not a program");
  ::chmod((tools.path() / "ffmpeg").c_str(), 0644);
  EXPECT_EQ(error_text(run_preview_frame_job("p1", "m1", media().video.string(), 0).error()),
            "I/O failed: Permission denied (os error 13)");

  // A cached still does not answer without the tool.
  fs::remove(tools.path() / "ffmpeg");
  testkit::write_file(stills_dir(media().video) / "frame_200000.jpg", "cached");
  EXPECT_EQ(run_preview_frame_job("p1", "m1", media().video.string(), 0).error(), tools_unavailable());
}

TEST_F(PreviewTest, BadRequestsCreateNothing) {
  const std::string video = media().video.string();
  const std::string folder = work_.path().string();
  const std::pair<std::vector<std::string>, AppError> cases[] = {
      {{"p1", "m1", folder}, AppError::path_not_allowed(folder + " is not a readable file")},
      {{"p1", "m1", folder + "/gone.mp4"}, AppError::path_not_allowed(folder + "/gone.mp4 is not a readable file")},
      {{"", "m1", video}, AppError::path_not_allowed("")},
      {{"p1", "..\\x", video}, AppError::path_not_allowed("..\\x")},
      {{"p1", "a/b", video}, AppError::path_not_allowed("a/b")},
      {{"p1", "..", video}, AppError::path_not_allowed("..")},
  };
  for (const auto& [args, error] : cases) {
    auto frame = run_preview_frame_job(args[0], args[1], args[2], 0);
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error(), error);
  }
  EXPECT_FALSE(fs::exists(data_root() / "cache"));
}

}  // namespace
}  // namespace korvane
