// Freeze-frame, reversed and extracted-audio clip media.
#include "media/clip_jobs.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "media/command_lines.h"
#include "media/tools.h"
#include "media_fixture.h"

namespace korvane {
namespace {

using mediatest::FakeTools;
using mediatest::media;
using mediatest::MediaTest;
using mediatest::probe_value;
namespace fs = std::filesystem;

class ClipJobsTest : public MediaTest {
 protected:
  fs::path generated() const { return data_root() / "cache" / "p1" / "generated"; }
  // A folder that was not made yet counts as empty, so this also works before the first job has
  // run.
  size_t generated_count() const {
    return fs::exists(generated()) ? std::distance(fs::directory_iterator(generated()), fs::directory_iterator()) : 0;
  }
  // One frame as 32x24 grey bytes.
  std::string grey_frame(const fs::path& file, const std::string& seek) {
    // The seek stands before the input, and the frame is shrunk so that small coding differences
    // average out.
    const auto out = mediatest::run_tool(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-ss", seek, "-i", file.string(), "-frames:v", "1", "-vf",
                   "scale=32:24,format=gray", "-f", "rawvideo", "-"});
    EXPECT_EQ(out.stdout_bytes.size(), 32u * 24u) << out.stderr_bytes;
    return out.stdout_bytes;
  }
  // Mean difference per pixel, from 0 for equal frames to 255. It divides by the size of a, so
  // both must be full frames; an empty a gives NaN, which fails the comparisons below.
  static double difference(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      // Without the casts, bytes above 127 would be negative where char is signed: 200 against 100
      // would count as 156 instead of 100.
      sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    }
    return sum / static_cast<double>(a.size());
  }
};

TEST_F(ClipJobsTest, FreezeFrameIsAFiveSecondStillOfItsOwnSource) {
  auto item = run_freeze_frame_job("p1", media().video.string(), 500000);
  ASSERT_TRUE(item.ok()) << error_text(item.error());
  EXPECT_EQ(item->kind, MediaKind::Image);
  EXPECT_EQ(item->duration_us, 5000000);
  EXPECT_EQ(item->width, 960);
  const fs::path file = item->source_path;
  EXPECT_EQ(file.parent_path(), generated());
  EXPECT_EQ(file.filename().string().substr(0, 7), "freeze-");
  // The prefix has 7 characters, the part that differs from still to still 36, and the ending with
  // its dot 4.
  EXPECT_EQ(file.filename().string().size(), 7u + 36u + 4u);
  EXPECT_EQ(item->name, file.stem().string());

  // Past the end: the first candidate that renders.
  auto late = run_freeze_frame_job("p1", media().silent.string(), 9000000);
  ASSERT_TRUE(late.ok()) << error_text(late.error());
  // Different bytes show that this still came from the second source and is not the first one
  // handed out again.
  EXPECT_NE(testkit::read_file(late->source_path), testkit::read_file(file));
}

TEST_F(ClipJobsTest, FreezeFrameOfAJpegIsThatPicture) {
  // A time of 2 s means nothing in a still picture, so it must neither fail the job nor change the
  // size.
  auto item = run_freeze_frame_job("p1", media().jpg.string(), 2000000);
  ASSERT_TRUE(item.ok()) << error_text(item.error());
  EXPECT_EQ(item->kind, MediaKind::Image);
  EXPECT_EQ(item->width, 960);
  EXPECT_EQ(item->height, 640);
}

TEST_F(ClipJobsTest, ConcurrentFreezeFramesOfOneProjectKeepTheirOwnStill) {
  // Reference stills, rendered directly.
  std::string expected[2];
  const fs::path sources[2] = {media().video, media().silent};
  for (int i = 0; i < 2; ++i) {
    const fs::path still = work_ / ("ref" + std::to_string(i) + ".jpg");
    // The jobs below ask for 350000 us and must match these stills made at 300000 us, at the same
    // width of 960.
    const ArgList args = build_frame_args(sources[i].string(), still.string(), 300000, 960);
    // The four arguments left out are -y, -hide_banner, -loglevel and error.
    mediatest::ffmpeg(ArgList(args.begin() + 4, args.end()));  // the fixture adds its own quiet prefix
    expected[i] = testkit::read_file(still);
  }
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed. A failed job leaves its slot
  // empty, which then differs from the reference.
  std::string got[6];
  // Three jobs per source run at once, so a file name shared between jobs would show up as a wrong
  // or mixed still.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      auto item = run_freeze_frame_job("p1", sources[t % 2].string(), 350000);
      if (item.ok()) got[t] = testkit::read_file(item->source_path);
    });
  }
  for (auto& thread : threads) thread.join();
  // Comparing inside EXPECT_TRUE keeps the raw JPEG bytes out of a failure message.
  for (int t = 0; t < 6; ++t) EXPECT_TRUE(got[t] == expected[t % 2]) << t;
}

TEST_F(ClipJobsTest, ReversedPieceStartsWithThePiecesLastFrame) {
  // The piece starts at 0.5 s and lasts 0.5 s, so it ends at 1.0 s of the source.
  auto item = run_reverse_clip_job("p1", media().video.string(), 500000, 500000);
  ASSERT_TRUE(item.ok()) << error_text(item.error());
  EXPECT_EQ(item->kind, MediaKind::Video);
  EXPECT_EQ(item->codec, "h264");
  EXPECT_EQ(item->audio_channels, 0);  // written without sound, and recorded so
  EXPECT_NEAR(static_cast<double>(item->duration_us), 500000, 40000);
  ASSERT_TRUE(item->thumbnail_path);
  EXPECT_EQ(fs::path(item->source_path).filename().string().substr(0, 9), "reversed-");

  const std::string first = grey_frame(item->source_path, "0");
  // 0.966 s lies just before the end of the piece at 1.0 s, where its last frame is.
  const std::string piece_last = grey_frame(media().video, "0.966");
  const std::string piece_first = grey_frame(media().video, "0.5");
  EXPECT_LT(difference(first, piece_last), 3.0);
  // The limit above would also hold for a source whose frames all look alike; this shows that the
  // piece was really turned round.
  EXPECT_LT(difference(first, piece_last), difference(first, piece_first));
}

TEST_F(ClipJobsTest, ExtractedAudioIs48kStereoPcm) {
  // A start before zero is accepted, and the result must still last the full 0.7 s.
  auto item = run_extract_audio_job("p1", media().video.string(), -5, 700000);
  ASSERT_TRUE(item.ok()) << error_text(item.error());
  EXPECT_EQ(item->kind, MediaKind::Audio);
  EXPECT_EQ(item->audio_channels, 2);
  EXPECT_EQ(item->codec, "pcm_s16le");
  EXPECT_NEAR(static_cast<double>(item->duration_us), 700000, 30000);
  EXPECT_EQ(probe_value(item->source_path, "a:0", "stream=sample_rate,channels"), "48000\n2");
  ASSERT_TRUE(item->waveform_path);
  EXPECT_EQ(fs::path(item->source_path).extension(), ".wav");
}

TEST_F(ClipJobsTest, Failures) {
  const std::string folder = work_.path().string();
  const std::string gone = folder + "/gone.mp4";
  // Freeze tests its source first; reverse and extract refuse a folder but leave a missing file to ffmpeg.
  EXPECT_EQ(run_freeze_frame_job("p1", gone, 0).error(), AppError::path_not_allowed(gone + " is not a readable file"));
  // The folder is made before the source is tested, but no file is put into it.
  EXPECT_EQ(generated_count(), 0u);
  EXPECT_TRUE(fs::is_directory(generated()));
  EXPECT_EQ(run_reverse_clip_job("p1", folder, 0, 1).error(),
            AppError::path_not_allowed(folder + " is not a readable file"));
  EXPECT_EQ(run_extract_audio_job("p1", folder, 0, 1).error(),
            AppError::path_not_allowed(folder + " is not a readable file"));
  // The folder check lets a missing file pass, so the error carries ffmpeg's own words.
  auto missing = run_reverse_clip_job("p1", gone, 0, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::MediaOperation);
  EXPECT_NE(missing.error().detail.find("No such file"), std::string::npos) << missing.error().detail;
  // A kind of stream the source lacks: said so, naming the file.
  EXPECT_EQ(error_text(run_extract_audio_job("p1", media().silent.string(), 0, 500000).error()),
            "Media operation failed: The file has no sound: " + media().silent.string());
  EXPECT_EQ(error_text(run_reverse_clip_job("p1", media().wav.string(), 0, 500000).error()),
            "Media operation failed: The file has no picture: " + media().wav.string());
  EXPECT_EQ(error_text(run_freeze_frame_job("p1", media().wav.string(), 0).error()),
            "Media operation failed: The file has no picture: " + media().wav.string());
  // The project id becomes a folder name, so one that would step out of the cache is refused, with
  // the id itself as the detail.
  EXPECT_EQ(run_reverse_clip_job("../x", media().video.string(), 0, 1).error(), AppError::path_not_allowed("../x"));

  // From here on the jobs find only the tools set up on this object; at first there are none.
  FakeTools tools;
  EXPECT_EQ(run_reverse_clip_job("p2", media().video.string(), 0, 1).error(), tools_unavailable());
  // The project's folder is made before the tools are looked up, so it exists even after this
  // failure.
  EXPECT_TRUE(fs::is_directory(data_root() / "cache" / "p2" / "generated"));
  tools.real("ffprobe");
  // The script fails without a word, so nothing follows the prefix of the message.
  tools.script("ffmpeg", "exit 3");
  EXPECT_EQ(error_text(run_extract_audio_job("p1", media().video.string(), 0, 1).error()), "Media operation failed: ");
  // Success without a file, or with one that lacks the stream asked for: an empty result is a failure.
  const std::string video = media().video.string();
  tools.script("ffmpeg", "exit 0");
  // The range from 0 to 1 us is printed in milliseconds, so both ends read 0.000 s.
  EXPECT_EQ(error_text(run_reverse_clip_job("p1", video, 0, 1).error()),
            "Media operation failed: No picture to reverse from 0.000 s to 0.000 s in " + video +
                "; the range may lie past the end of the media");
  // The empty loop leaves the script's last argument in $last, and that is the output path. The
  // copied file has sound but no picture.
  tools.script("ffmpeg", "for last; do :; done; cp '" + media().wav.string() + "' \"$last\"");
  EXPECT_EQ(run_reverse_clip_job("p1", video, 0, 1).error().kind, ErrorKind::MediaOperation);
  // The other way round: a file with a picture but without the sound that was asked for.
  tools.script("ffmpeg", "for last; do :; done; cp '" + media().silent.string() + "' \"$last\"");
  EXPECT_EQ(run_extract_audio_job("p1", video, 0, 1).error().kind, ErrorKind::MediaOperation);
  // Killed halfway through its file.
  tools.script("ffmpeg", "for last; do :; done; printf half > \"$last\"; kill -9 $$");
  EXPECT_EQ(run_extract_audio_job("p1", video, 0, 1).error().kind, ErrorKind::MediaOperation);
  // No failure leaves anything in the generated folder.
  EXPECT_EQ(generated_count(), 0u);
}

TEST_F(ClipJobsTest, APiecePastTheSourcesEndIsRefusedByItsRangeAndLeavesNothing) {
  const std::string video = media().video.string();  // 2 s long
  // The range ends at 12 s plus 2.5 s, which is 14.5 s; both ends lie past the 2 s source.
  EXPECT_EQ(error_text(run_reverse_clip_job("p1", video, 12000000, 2500000).error()),
            "Media operation failed: No picture to reverse from 12.000 s to 14.500 s in " + video +
                "; the range may lie past the end of the media");
  EXPECT_EQ(error_text(run_extract_audio_job("p1", video, 12000000, 2500000).error()),
            "Media operation failed: No sound to extract from 12.000 s to 14.500 s in " + video +
                "; the range may lie past the end of the media");
  EXPECT_EQ(generated_count(), 0u);
  // The refusal comes before anything is stored under the project's media cache.
  EXPECT_FALSE(fs::exists(data_root() / "cache" / "p1" / "media"));
}

}  // namespace
}  // namespace korvane
