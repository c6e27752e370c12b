// Video copies of GIFs for the page's video elements: made with the real
// ffmpeg, at a frame rate that puts every GIF frame at its own time, once per
// version of the source file.
#include "media/playable_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "media_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using mediatest::FakeTools;
using mediatest::MediaTest;

class PlayableCopyTest : public MediaTest {
 protected:
  // A GIF of 30 frames at 10 fps, or at the times of `timing`, a setpts
  // expression in frames N of 0.1 s.
  fs::path make_gif(const std::string& name, const std::string& timing = "") {
    const fs::path gif = work_.path() / name;
    const std::string frames = "testsrc=size=65x37:rate=10:duration=3";
    if (timing.empty()) mediatest::ffmpeg({"-f", "lavfi", "-i", frames, gif.string()});
    else mediatest::ffmpeg({"-f", "lavfi", "-i", frames + ",setpts='(" + timing + ")/10/TB'", "-fps_mode", "passthrough", gif.string()});
    return gif;
  }
};

TEST_F(PlayableCopyTest, KeepsEveryFrameTimeAndMakesTheCopyOncePerFileVersion) {
  FakeTools tools;
  tools.logged("ffmpeg");
  tools.real("ffprobe");
  struct Case {
    std::string name, timing, rate;
  };
  // Even delays give their own rate; a frame held 0.5 s longer, and the muxer's
  // rounding of the delays to centiseconds, give one frame per centisecond.
  for (const Case& c : {Case{"even.gif", "", "10/1"}, Case{"held frame.gif", "N+5*gte(N,10)", "100/1"}}) {
    const fs::path gif = make_gif(c.name, c.timing);
    auto copy = playable_copy(gif.string());
    ASSERT_TRUE(copy.ok()) << c.name << ": " << error_text(copy.error());
    EXPECT_EQ(copy->parent_path(), data_root() / "cache" / "playable") << c.name;
    EXPECT_EQ(mediatest::probe_value(*copy, "v:0", "stream=codec_name"), "vp9") << c.name;
    EXPECT_EQ(mediatest::probe_value(*copy, "v:0", "stream=width"), "65") << c.name;
    EXPECT_EQ(mediatest::probe_value(*copy, "v:0", "stream=r_frame_rate"), c.rate) << c.name;
    EXPECT_EQ(mediatest::probe_value(*copy, "v:0", "stream_tags=alpha_mode"), "1") << c.name;
    const double gif_length = std::stod(mediatest::probe_value(gif, "", "format=duration"));
    const double copy_length = std::stod(mediatest::probe_value(*copy, "", "format=duration"));
    EXPECT_NEAR(copy_length, gif_length, 0.11) << c.name;
  }
  const fs::path gif = work_.path() / "even.gif";
  const int runs = tools.runs("ffmpeg");
  auto again = playable_copy(gif.string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(tools.runs("ffmpeg"), runs) << "the copy is reused";

  // A changed file is a new version: a copy of its own.
  make_gif("even.gif", "2*N");  // the same name, other content
  auto changed = playable_copy(gif.string());
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(*changed, *again);
  EXPECT_EQ(tools.runs("ffmpeg"), runs + 1);
}

TEST_F(PlayableCopyTest, RecognisesAGifByItsContentAndReportsOneThatCannotBeRead) {
  struct Case {
    const char* bytes;
    bool gif;
  };
  for (const Case& c : {Case{"GIF89a....", true}, Case{"GIF87a....", true}, Case{"GIF8", false},
                        Case{"\x89PNG\r\n\x1a\n", false}, Case{"", false}}) {
    const fs::path file = work_.path() / "x.gif";
    testkit::write_file(file, c.bytes);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(is_gif_content(fd), c.gif) << c.bytes;
    ::close(fd);
  }
  const fs::path broken = work_.path() / "broken.gif";
  testkit::write_file(broken, "GIF89a" + std::string(4000, '\x07'));
  auto copy = playable_copy(broken.string());
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().kind, ErrorKind::MediaOperation);
  // Nothing half-made is left to be taken for a copy.
  for (const auto& entry : fs::directory_iterator(data_root() / "cache" / "playable")) ADD_FAILURE() << entry.path();
  EXPECT_EQ(playable_copy((work_.path() / "none.gif").string()).error().kind, ErrorKind::PathNotAllowed);
}

}  // namespace
}  // namespace korvane
