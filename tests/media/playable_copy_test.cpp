// Playable copies for the preview, made with the real ffmpeg from real
// media: which files get one (by content), that a copy shows the export's
// frame for a timecode, the bounds on what a copy may cost, one copy per
// version of a file, copies of different files made side by side, and the
// folder kept tidy.
#include "media/playable_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "media/animated_picture.h"
#include "media/command_lines.h"
#include "media/partial_file.h"
#include "media/playable_recipe.h"
#include "media/tool_run.h"
#include "media_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using mediatest::FakeTools;
using mediatest::MediaTest;

using Rgb = std::array<int, 3>;

// The middle pixel of the first frame ffmpeg gives with `input_args`.
Rgb middle_pixel(const std::vector<std::string>& input_args, int width, int height) {
  std::vector<std::string> args = {"-v", "error"};
  args.insert(args.end(), input_args.begin(), input_args.end());
  args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const std::string bytes = mediatest::run_tool("ffmpeg", args).stdout_bytes;
  const size_t at = (static_cast<size_t>(height / 2) * width + width / 2) * 3;
  if (bytes.size() < at + 3) return {-1, -1, -1};
  return {static_cast<unsigned char>(bytes[at]), static_cast<unsigned char>(bytes[at + 1]),
          static_cast<unsigned char>(bytes[at + 2])};
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

std::string text(const Rgb& c) { return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]); }

// A GIF of 8000x8000 pixels and 3,000 frames of a tenth of a second in 69 KB:
// each frame draws one pixel, and a decoder still holds the whole screen.
std::string gif_bomb() {
  auto le16 = [](int v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  std::string gif = "GIF89a" + le16(8000) + le16(8000) + std::string("\x80\x00\x00", 3) +
                    std::string("\x00\x00\x00\xff\xff\xff", 6) + std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (int i = 0; i < 3000; ++i) {
    gif += std::string("\x21\xf9\x04\x00", 4) + le16(10) + std::string("\x00\x00", 2);
    gif += "\x2c" + le16(i % 8000) + le16(0) + le16(1) + le16(1) + std::string("\x00\x02\x02\x44\x01\x00", 6);
  }
  return gif + "\x3b";
}

class PlayableCopyTest : public MediaTest {
 protected:
  // A GIF of 30 frames at 10 fps, or at the times of `timing`, a setpts
  // expression in centiseconds of frame N.
  fs::path make_gif(const std::string& name, const std::string& timing = "", const std::string& size = "65x37") {
    const fs::path gif = work_.path() / name;
    const std::string frames = "testsrc=size=" + size + ":rate=10:duration=3";
    if (timing.empty()) {
      mediatest::ffmpeg({"-f", "lavfi", "-i", frames, gif.string()});
    } else {
      mediatest::ffmpeg({"-f", "lavfi", "-i", frames + ",settb=1/100,setpts='" + timing + "'", "-fps_mode", "passthrough",
                         "-enc_time_base", "1/100", gif.string()});
    }
    return gif;
  }

  // Every frame its own colour (64 colours far apart), as `codec` in `format`.
  fs::path make_colour_frames(const std::string& name, const std::vector<std::string>& output_args, int seconds = 4) {
    const fs::path file = work_.path() / name;
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "nullsrc=s=176x144:r=30000/1001:d=" + d + ",format=rgb24,geq=r='64*mod(N\\,4)+32':g='64*mod(floor(N/4)\\,4)+32':"
        "b='64*mod(floor(N/16)\\,4)+32'",
        "-f", "lavfi", "-i", "sine=frequency=440:duration=" + d};
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back(file.string());
    mediatest::ffmpeg(args);
    return file;
  }

  Result<std::optional<fs::path>> copy_of(const fs::path& file) {
    auto source = OpenedSource::open(file.string());
    if (!source.ok()) return std::move(source).error();
    return playable_copy(*source);
  }

  fs::path folder() const { return data_root() / "cache" / "playable"; }

  std::vector<std::string> folder_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PlayableCopyTest, GivesACopyByContentAndPlaysEverythingElseAsItIs) {
  const fs::path gif = work_.path() / "named.mp4";  // a GIF under another name
  fs::rename(make_gif("named.gif"), gif);
  const fs::path program = make_colour_frames("program.mpg", {"-c:v", "mpeg2video", "-q:v", "2", "-c:a", "mp2", "-f", "vob"});
  const fs::path hlg = work_.path() / "hlg.mp4";
  mediatest::ffmpeg({"-f", "lavfi", "-i",
                     "color=c=red:s=128x72:r=30:d=1,format=gbrpf32le,zscale=tin=bt709:pin=bt709:min=gbr:rin=full:"
                     "t=arib-std-b67:p=bt2020:m=2020_ncl:r=tv:npl=203,format=yuv420p10le",
                     "-c:v", "libx265", "-x265-params", "log-level=error", "-color_primaries", "bt2020", "-color_trc",
                     "arib-std-b67", "-colorspace", "bt2020nc", hlg.string()});
  struct Case {
    fs::path file;
    std::optional<std::string> codec;  // the copy's; none for no copy
  };
  for (const Case& c : {Case{gif, "vp9"}, Case{program, "vp9"}, Case{hlg, "vp9"}, Case{mediatest::media().video, {}},
                        Case{mediatest::media().wav, {}}, Case{mediatest::media().cover, {}}}) {
    auto copy = copy_of(c.file);
    ASSERT_TRUE(copy.ok()) << c.file << ": " << error_text(copy.error());
    ASSERT_EQ(copy->has_value(), c.codec.has_value()) << c.file;
    if (!c.codec) continue;
    EXPECT_EQ((*copy)->parent_path(), folder());
    EXPECT_EQ(mediatest::probe_value(**copy, "v:0", "stream=codec_name"), *c.codec) << c.file;
  }
  // HLG as players show it (a red marker about 241,0,15), not washed out (171,73,42).
  const auto hlg_copy = copy_of(hlg);
  const Rgb shown = middle_pixel({"-i", (*hlg_copy)->string()}, 128, 72);
  EXPECT_TRUE(near(shown, {241, 0, 15}, 25)) << text(shown);
  EXPECT_EQ(mediatest::probe_value(**hlg_copy, "v:0", "stream=color_transfer"), "bt709");
}

TEST_F(PlayableCopyTest, AnMpegStreamsCopyShowsTheExportsFrameForEachTimecode) {
  // MPEG-2 as its encoder writes it by default, in a program stream and as
  // broadcast transport-stream bytes under a program stream's name starting
  // at 3601.4 s; and one with B-frames, whose frames ffmpeg's own seek in a
  // program stream misplaces (it is held to the file's decoded timeline).
  const fs::path program = make_colour_frames("program.mpg", {"-c:v", "mpeg2video", "-q:v", "2", "-c:a", "mp2", "-f", "vob"});
  const fs::path broadcast = make_colour_frames(
      "broadcast.mpg", {"-c:v", "mpeg2video", "-q:v", "2", "-c:a", "mp2", "-output_ts_offset", "3600", "-f", "mpegts"});
  ASSERT_GT(std::stod(mediatest::probe_value(broadcast, "", "format=start_time")), 3600);
  const fs::path b_frames =
      make_colour_frames("b-frames.vob", {"-c:v", "mpeg2video", "-q:v", "2", "-bf", "2", "-c:a", "mp2", "-f", "vob"});
  for (const fs::path& file : {program, broadcast, b_frames}) {
    auto copy = copy_of(file);
    ASSERT_TRUE(copy.ok() && copy->has_value()) << file;
    for (const int64_t at_us : {0, 500000, 1000000, 2000000, 3000000}) {
      Rgb wanted;
      if (file == b_frames) {
        wanted = middle_pixel({"-i", file.string(), "-vf", "trim=start=" + tool_time_text(at_us)}, 176, 144);
      } else {
        ExportArgs e;
        e.input = file.string();
        e.output = (work_.path() / "frame.mp4").string();
        e.start_us = at_us;
        e.duration_us = 100000;
        e.width = 176;
        e.height = 144;
        e.frame_rate_num = 30;
        e.frame_rate_den = 1;
        ArgList args = build_export_args(e);
        args.insert(args.begin(), {"-loglevel", "error"});
        ASSERT_TRUE(mediatest::run_tool("ffmpeg", args).succeeded()) << file << " at " << at_us;
        wanted = middle_pixel({"-i", e.output}, 176, 144);
      }
      const Rgb shown = middle_pixel({"-ss", tool_time_text(at_us), "-i", (*copy)->string()}, 176, 144);
      EXPECT_TRUE(near(shown, wanted, 12)) << file.filename() << " at " << at_us << " us: copy " << text(shown)
                                           << ", wanted " << text(wanted);
    }
  }
}

TEST_F(PlayableCopyTest, AnOpenGopFilesCopyShowsTheExportsFrameJustBeforeEachKeyFrame) {
  // x265 as it encodes by default: a key frame every 250 frames that opens
  // its GOP (display frames 247 to 249 are decoded after the key frame at
  // 250); H.264 the same with x264's open GOPs (each frame's own colour is a
  // scene cut to x264, which would start every GOP afresh). Closed GOPs, as
  // phones write them, play as they are.
  struct Case {
    std::string name;
    std::vector<std::string> codec;
    bool copied;
  };
  for (const Case& c : {Case{"x265.mp4", {"-c:v", "libx265", "-x265-params", "log-level=error"}, true},
                        Case{"x264 open.mp4", {"-c:v", "libx264", "-x264-params", "open-gop=1:scenecut=0"}, true},
                        Case{"x265 closed.mp4", {"-c:v", "libx265", "-x265-params", "log-level=error:open-gop=0"}, false},
                        Case{"x264.mp4", {"-c:v", "libx264"}, false}}) {
    std::vector<std::string> output = c.codec;
    output.insert(output.end(), {"-c:a", "aac"});
    const fs::path file = make_colour_frames(c.name, output, 10);
    auto copy = copy_of(file);
    ASSERT_TRUE(copy.ok()) << c.name << ": " << error_text(copy.error());
    ASSERT_EQ(copy->has_value(), c.copied) << c.name;
    if (!c.copied) continue;
    // The export of the file from its start shows each frame in its own
    // colour; ffmpeg's seek on the copy gives the first frame from the
    // time on, i.e. the frame that starts there.
    for (const int frame : {0, 246, 247, 248, 249, 250, 251}) {
      const int64_t at_us = frame * int64_t{100100} / 3;
      const Rgb wanted = {64 * (frame % 4) + 32, 64 * (frame / 4 % 4) + 32, 64 * (frame / 16 % 4) + 32};
      const Rgb shown = middle_pixel({"-ss", tool_time_text(at_us), "-i", (*copy)->string()}, 176, 144);
      EXPECT_TRUE(near(shown, wanted, 12)) << c.name << " frame " << frame << ": copy " << text(shown) << ", wanted "
                                           << text(wanted);
    }
  }
}

TEST_F(PlayableCopyTest, KeepsEveryGifFrameTimeWithoutEncodingThousandsOfFramesMore) {
  FakeTools tools;
  tools.logged("ffmpeg");
  tools.real("ffprobe");
  struct Case {
    std::string name, timing, rate;
    int max_frames;
  };
  // Even delays give their own rate; a frame held 0.5 s longer gives steps of
  // a tenth (the GIF's delays are tenths); one odd delay among tenths (a
  // frame 1 cs longer) moves later frames by 1 cs rather than making a frame
  // of every centisecond (301 frames, not 3,001).
  for (const Case& c : {Case{"even.gif", "", "10/1", 30}, Case{"held frame.gif", "N*10+50*gte(N\\,10)", "10/1", 35},
                        Case{"odd delay.gif", "N*10+gte(N\\,10)", "10/1", 31}}) {
    const fs::path gif = make_gif(c.name, c.timing);
    auto copy = copy_of(gif);
    ASSERT_TRUE(copy.ok() && copy->has_value()) << c.name << ": " << (copy.ok() ? "" : error_text(copy.error()));
    EXPECT_EQ(mediatest::probe_value(**copy, "v:0", "stream=codec_name"), "vp9") << c.name;
    EXPECT_EQ(mediatest::probe_value(**copy, "v:0", "stream=width"), "65") << c.name;
    EXPECT_EQ(mediatest::probe_value(**copy, "v:0", "stream=r_frame_rate"), c.rate) << c.name;
    EXPECT_EQ(mediatest::probe_value(**copy, "v:0", "stream_tags=alpha_mode"), "1") << c.name;
    const int frames = std::stoi(mediatest::run_tool("ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v:0",
                                                                 "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                                                                 (*copy)->string()})
                                     .stdout_bytes);
    EXPECT_LE(frames, c.max_frames) << c.name;
    const double gif_length = std::stod(mediatest::probe_value(gif, "", "format=duration"));
    const double copy_length = std::stod(mediatest::probe_value(**copy, "", "format=duration"));
    EXPECT_NEAR(copy_length, gif_length, 0.11) << c.name;
  }
  const int runs = tools.runs("ffmpeg");
  ASSERT_TRUE(copy_of(work_.path() / "even.gif").ok());
  EXPECT_EQ(tools.runs("ffmpeg"), runs) << "the copy is reused";
}

// An animated PNG or WebP's copy holds one pass at the file's own frame
// times (the page repeats it as many times as the file says, which the
// asset route's animation answer gives); a still picture plays as it is.
TEST_F(PlayableCopyTest, AnAnimatedPictureGetsOnePassAtItsFrameTimes) {
  // Red for 0.75 s, then blue for 0.5 s, in frames of a quarter second.
  auto make = [&](const std::string& name, const std::vector<std::string>& output_args) {
    const fs::path file = work_.path() / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=red:s=64x48:r=4:d=0.75",
                                     "-f", "lavfi", "-i", "color=blue:s=64x48:r=4:d=0.5",
                                     "-filter_complex", "concat=n=2:v=1:a=0,format=rgba"};
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back(file.string());
    mediatest::ffmpeg(args);
    return file;
  };
  const fs::path looping = make("for ever.png", {"-plays", "0", "-f", "apng"});
  const fs::path twice = make("twice.apng", {"-plays", "2", "-f", "apng"});
  const fs::path webp = make("thrice.webp", {"-c:v", "libwebp_anim", "-loop", "3"});
  const fs::path still = work_.path() / "still.png";
  mediatest::ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x48", "-frames:v", "1", still.string()});
  struct Case {
    fs::path file;
    std::optional<int64_t> plays;
  };
  for (const Case& c : {Case{looping, 0}, Case{twice, 2}, Case{webp, 3}, Case{still, std::nullopt}}) {
    auto source = OpenedSource::open(c.file.string());
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(picture_plays(*source), c.plays) << c.file;
    auto copy = copy_of(c.file);
    ASSERT_TRUE(copy.ok()) << c.file << ": " << error_text(copy.error());
    ASSERT_EQ(copy->has_value(), c.plays.has_value()) << c.file;
    if (!c.plays) continue;
    const fs::path& made = **copy;
    EXPECT_EQ(mediatest::probe_value(made, "v:0", "stream=codec_name"), "vp9") << c.file;
    EXPECT_EQ(mediatest::probe_value(made, "v:0", "stream_tags=alpha_mode"), "1") << c.file;
    EXPECT_NEAR(std::stod(mediatest::probe_value(made, "", "format=duration")), 1.25, 0.02) << c.file;
    // Each frame's start and colour, as an engine shows them.
    std::vector<double> starts;
    std::istringstream lines(mediatest::run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "packet=pts_time", "-of", "csv=p=0", made.string()})
                                 .stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) starts.push_back(std::stod(line));
    }
    std::sort(starts.begin(), starts.end());
    const std::string pixels =
        mediatest::run_tool("ffmpeg", {"-v", "error", "-i", made.string(), "-vf", "format=rgb24,crop=1:1:32:24",
                                       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
            .stdout_bytes;
    ASSERT_EQ(pixels.size(), starts.size() * 3) << c.file;
    auto shown_at = [&](double t) {
      size_t shown = 0;
      for (size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] <= t + 1e-6) shown = i;
      }
      return Rgb{static_cast<unsigned char>(pixels[3 * shown]), static_cast<unsigned char>(pixels[3 * shown + 1]),
                 static_cast<unsigned char>(pixels[3 * shown + 2])};
    };
    for (const auto& [t, want] : {std::pair{0.0, Rgb{255, 0, 0}}, std::pair{0.74, Rgb{255, 0, 0}},
                                  std::pair{0.76, Rgb{0, 0, 255}}, std::pair{1.24, Rgb{0, 0, 255}}}) {
      EXPECT_TRUE(near(shown_at(t), want, 12)) << c.file << " at " << t << " s: " << text(shown_at(t));
    }
  }
}

TEST(PlayableRecipe, ChoosesACopyForWhatTheEnginesDoNotPlayAsTheExportShowsIt) {
  auto video = [](std::string format, std::string codec, std::string transfer = "") {
    PlayableFacts f;
    f.format = std::move(format);
    f.has_video = true;
    f.video_codec = std::move(codec);
    f.color_transfer = std::move(transfer);
    f.has_audio = true;
    return f;
  };
  auto sound = [](std::string format, int64_t size) {
    PlayableFacts f;
    f.format = std::move(format);
    f.size = size;
    f.has_audio = true;
    return f;
  };
  const int64_t two_gib = int64_t{1} << 31;
  struct Case {
    const char* what;
    PlayableFacts facts;
    CopyRecipe recipe;
  };
  for (const Case& c : {
           Case{"GIF", video("gif", "gif"), CopyRecipe::Animation},
           Case{"animated PNG", video("apng", "apng"), CopyRecipe::AnimatedPicture},
           Case{"still PNG", video("png_pipe", "png"), CopyRecipe::AsItIs},
           Case{"MPEG-2 program stream", video("mpeg", "mpeg2video"), CopyRecipe::Video},
           Case{"H.264 transport stream", video("mpegts", "h264"), CopyRecipe::Video},
           Case{"MPEG-1 elementary stream", video("mpegvideo", "mpeg1video"), CopyRecipe::Video},
           Case{"HLG HEVC", video("mov,mp4,m4a,3gp,3g2,mj2", "hevc", "arib-std-b67"), CopyRecipe::ToneMapped},
           Case{"PQ in a transport stream", video("mpegts", "hevc", "smpte2084"), CopyRecipe::ToneMapped},
           Case{"BT.709 HEVC", video("mov,mp4,m4a,3gp,3g2,mj2", "hevc", "bt709"), CopyRecipe::AsItIs},
           Case{"H.264 MP4", video("mov,mp4,m4a,3gp,3g2,mj2", "h264"), CopyRecipe::AsItIs},
           Case{"VP9 WebM", video("matroska,webm", "vp9"), CopyRecipe::AsItIs},
           Case{"open-GOP HEVC", [&] { auto f = video("mov,mp4,m4a,3gp,3g2,mj2", "hevc"); f.open_gop = true; return f; }(),
                CopyRecipe::Video},
           Case{"WAV just under 2 GiB", sound("wav", two_gib - 1), CopyRecipe::AsItIs},
           Case{"RF64 WAV of 2 GiB", sound("wav", two_gib), CopyRecipe::Sound},
           Case{"Wave64 past 2 GiB", sound("w64", 3 * two_gib), CopyRecipe::Sound},
           Case{"a long FLAC", sound("flac", 3 * two_gib), CopyRecipe::AsItIs},
       }) {
    EXPECT_EQ(choose_recipe(c.facts), c.recipe) << c.what;
  }
}

TEST(PlayableRecipe, FindsAnOpenGopFromPacketTimesInDecodingOrder) {
  struct Case {
    const char* what;
    const char* csv;
    bool open;
  };
  for (const Case& c : {
           Case{"closed: a key frame's GOP shows after it", "0,K_\n4,__\n2,__\n1,__\n3,__\n8,K_\n12,__\n10,__\n", false},
           Case{"open: frames shown before the second key frame follow it", "0,K_\n4,__\n2,__\n8,K_\n6,__\n5,__\n", true},
           Case{"open at the first key frame", "4,K__\n2,___\n", true},
           Case{"no times", "N/A,K_\nN/A,__\n", false},
           Case{"nothing", "", false},
       }) {
    EXPECT_EQ(parse_open_gop(c.csv), c.open) << c.what;
  }
}

TEST(PlayableRecipe, ChoosesTheLongestFrameStepThatKeepsEveryFrameWithin1Cs) {
  struct Case {
    std::vector<int> delays;
    int step;
  };
  const std::vector<int> tenths(300, 10);
  std::vector<int> one_odd = tenths;
  one_odd[100] = 11;
  std::vector<int> thirty_fps;  // 3, 3, 4 cs: the nearest a GIF comes to 30 frames a second
  for (int i = 0; i < 300; ++i) thirty_fps.push_back(i % 3 == 2 ? 4 : 3);
  for (const Case& c : {Case{tenths, 10}, Case{one_odd, 10}, Case{thirty_fps, 3}, Case{{10, 37, 10, 23}, 3},
                        // Few frames: exact, whatever the step.
                        Case{{3, 4}, 1}, Case{{4, 6, 4, 6}, 2}, Case{{}, 10}}) {
    EXPECT_EQ(choose_frame_step_cs(c.delays), c.step) << c.delays.size() << " delays";
  }
}

TEST_F(PlayableCopyTest, RefusesWhatWouldCostTooMuchAtOnceAndRemembersWhy) {
  FakeTools tools;
  tools.logged("ffmpeg");
  tools.logged("ffprobe");
  const fs::path bomb = work_.path() / "bomb.gif";
  testkit::write_file(bomb, gif_bomb());
  ASSERT_LT(fs::file_size(bomb), 70000u);
  const auto started = std::chrono::steady_clock::now();
  auto copy = copy_of(bomb);
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().kind, ErrorKind::MediaOperation);
  EXPECT_EQ(copy.error().detail, "Too large to preview: 8000\xC3\x97" "8000, 3000 frames");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(tools.runs("ffmpeg"), 0) << "nothing is decoded";
  const int probes = tools.runs("ffprobe");
  // Asked again (the engines ask several times), the same answer without a tool.
  auto again = copy_of(bomb);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().detail, copy.error().detail);
  EXPECT_EQ(tools.runs("ffprobe"), probes);

  // A file ffmpeg cannot read says so, and nothing half-made is left.
  const fs::path broken = work_.path() / "broken.gif";
  testkit::write_file(broken, "GIF89a" + std::string(4000, '\x07'));
  auto failed = copy_of(broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ErrorKind::MediaOperation);
  EXPECT_EQ(failed.error().detail.rfind("The preview copy could not be made: ", 0), 0u) << failed.error().detail;
  for (const std::string& name : folder_files()) {
    EXPECT_TRUE(name.ends_with(".rec") || name.ends_with(".lock")) << name;
  }
  EXPECT_EQ(copy_of(work_.path() / "none.gif").error().kind, ErrorKind::PathNotAllowed);
}

TEST_F(PlayableCopyTest, AToolThatStallsCostsNoPreviewAndIsNotTakenForTheFilesFault) {
  testkit::ScopedEnv bound("KORVANE_TOOL_STALL_SECONDS", "1");
  const fs::path gif = make_gif("clip.gif");
  {
    FakeTools stalled;
    stalled.script("ffprobe", "sleep 30");
    stalled.script("ffmpeg", "sleep 30");
    // A file that plays as it is still plays; a GIF says that the tool stalled.
    auto plain = copy_of(mediatest::media().video);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->has_value());
    auto copy = copy_of(gif);
    ASSERT_FALSE(copy.ok());
    EXPECT_TRUE(is_tool_stall(copy.error())) << error_text(copy.error());
  }
  // Once the tools answer, both are looked at again.
  auto copy = copy_of(gif);
  ASSERT_TRUE(copy.ok()) << error_text(copy.error());
  EXPECT_TRUE(copy->has_value());
  FakeTools tools;
  tools.logged("ffprobe");
  EXPECT_TRUE(copy_of(mediatest::media().video).ok());
  EXPECT_EQ(tools.runs("ffprobe"), 2) << "its facts and its key frames";
}

TEST_F(PlayableCopyTest, ACopyBelongsToOneVersionOfOneFileAndIsMadeFromTheOpenedFile) {
  const fs::path gif = make_gif("clip.gif");
  const fs::path other = make_gif("other.gif", "N*10", "65x37");
  auto first = copy_of(gif);
  ASSERT_TRUE(first.ok() && first->has_value());
  struct stat before{};
  ASSERT_EQ(::stat(gif.c_str(), &before), 0);

  // Another GIF of the same size with the same modification time, written in
  // place and then put in by a rename (a new inode): a new copy each time.
  std::string bytes = testkit::read_file(other);
  bytes.resize(before.st_size, '\0');
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  auto replace_and_copy = [&](bool by_rename) -> fs::path {
    const fs::path written = by_rename ? work_.path() / "incoming.gif" : gif;
    if (by_rename) {
      testkit::write_file(written, bytes);
    } else {
      const int fd = ::open(gif.c_str(), O_WRONLY | O_CLOEXEC);
      EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    }
    ::utimensat(AT_FDCWD, written.c_str(), times, 0);
    if (by_rename) fs::rename(written, gif);
    auto copy = copy_of(gif);
    EXPECT_TRUE(copy.ok() && copy->has_value());
    return copy.ok() && copy->has_value() ? **copy : fs::path();
  };
  const fs::path in_place = replace_and_copy(false);
  EXPECT_NE(in_place, **first);
  const fs::path renamed = replace_and_copy(true);
  EXPECT_NE(renamed, in_place);
  EXPECT_NE(renamed, **first);
  // Only the current version's copy is kept.
  EXPECT_FALSE(fs::exists(**first));
  EXPECT_FALSE(fs::exists(in_place));

  // The copy is of the file that was opened and checked, even when the
  // name leads to another file by the time the tools run.
  const fs::path wide = make_gif("wide.gif", "", "90x20");
  const fs::path named = work_.path() / "named.gif";
  fs::copy_file(wide, named);
  auto opened = OpenedSource::open(named.string());
  ASSERT_TRUE(opened.ok());
  fs::remove(named);
  fs::create_symlink(gif, named);
  auto copy = playable_copy(*opened);
  ASSERT_TRUE(copy.ok() && copy->has_value());
  EXPECT_EQ(mediatest::probe_value(**copy, "v:0", "stream=width"), "90");
}

TEST_F(PlayableCopyTest, CopiesOfDifferentFilesAreMadeSideBySideAndOneFileOnce) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: copies are made one at a time";
  FakeTools tools;
  tools.real("ffprobe");
  const fs::path release = work_.path() / "release";
  const fs::path log = work_.path() / "runs.log";
  // The copy of slow.gif (the file the tool inherits as descriptor 3) is
  // held until released.
  tools.script("ffmpeg", "source=$(readlink /proc/$$/fd/3)\necho \"$source\" >> '" + log.string() +
                             "'\ncase \"$source\" in *slow.gif) while [ ! -e '" + release.string() +
                             "' ]; do sleep 0.05; done;; esac\nexec /usr/bin/ffmpeg \"$@\"");
  const fs::path slow = make_gif("slow.gif");
  const fs::path quick = make_gif("quick.gif", "N*20");
  auto slow_copy = std::async(std::launch::async, [&] { return copy_of(slow); });
  ASSERT_TRUE(mediatest::wait_until([&] { return testkit::read_file(log).find("slow.gif") != std::string::npos; }, 60));
  // A second request for the same file waits for the copy being made.
  auto slow_again = std::async(std::launch::async, [&] { return copy_of(slow); });
  auto quick_copy = std::async(std::launch::async, [&] { return copy_of(quick); });
  const bool quick_ready = quick_copy.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const bool slow_waiting = slow_copy.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  testkit::write_file(release, "");
  EXPECT_TRUE(quick_ready) << "the quick copy waited behind the slow one";
  EXPECT_TRUE(slow_waiting);
  const auto quick_result = quick_copy.get();
  EXPECT_TRUE(quick_result.ok() && quick_result->has_value());
  const auto first = slow_copy.get();
  const auto second = slow_again.get();
  ASSERT_TRUE(first.ok() && first->has_value() && second.ok() && second->has_value());
  EXPECT_EQ(**first, **second);
  const std::string runs = testkit::read_file(log);
  EXPECT_EQ(runs.find("slow.gif"), runs.rfind("slow.gif")) << runs;
}

TEST_F(PlayableCopyTest, RemovesCopiesOfGoneOrChangedSourcesWhatAKillLeftAndTheOldestBeyondTheBound) {
  const fs::path kept = make_gif("kept.gif");
  const fs::path gone = make_gif("gone.gif", "N*20");
  const fs::path changed = make_gif("changed.gif", "N*30");
  const fs::path older = make_gif("older.gif", "N*40");
  for (const fs::path& gif : {older, kept, gone, changed}) {
    ASSERT_TRUE(copy_of(gif).ok()) << gif;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto copy_path = [&](const fs::path& gif) { return **copy_of(gif); };
  const fs::path kept_copy = copy_path(kept);
  const fs::path older_copy = copy_path(older);
  // Marked as used long ago.
  const fs::path older_record = fs::path(older_copy).replace_extension(".rec");
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, older_record.c_str(), long_ago, 0), 0);
  fs::remove(gone);
  testkit::write_file(changed, "GIF89a and other bytes");
  // A copy cut short by a kill.
  const pid_t child = ::fork();
  if (child == 0) {
    auto partial = PartialFile::create(folder() / "0123456789abcdef.webm");
    if (partial.ok()) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const size_t before = folder_files().size();

  const auto sweep = sweep_playable_copies(true);
  EXPECT_GE(sweep.removed, 5);  // two copies and their records, the partial file
  const auto files = folder_files();
  EXPECT_LT(files.size(), before);
  for (const std::string& name : files) EXPECT_EQ(name.find("korvane-partial"), std::string::npos) << name;
  EXPECT_TRUE(fs::exists(kept_copy));
  EXPECT_TRUE(fs::exists(older_copy));

  // Beyond the bound the copy used longest ago goes first.
  const uint64_t bound = fs::file_size(kept_copy) + 4096;
  sweep_playable_copies(false, bound);
  EXPECT_FALSE(fs::exists(older_copy));
  EXPECT_TRUE(fs::exists(kept_copy));
  auto again = copy_of(older);
  ASSERT_TRUE(again.ok() && again->has_value()) << "a removed copy is made again when asked for";
}

}  // namespace
}  // namespace korvane
