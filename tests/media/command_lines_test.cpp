// The exact argument lists handed to ffmpeg and ffprobe.
#include "media/command_lines.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include "media/probe.h"
#include "media_fixture.h"
#include "testkit/testkit.h"

namespace korvane {
namespace {

using Args = std::vector<std::string>;

// A value of -1 must keep its sign although its whole seconds are 0. INT64_MIN has no positive
// counterpart in int64_t, so its digits cannot come from plain negation.
TEST(ToolTimeText, ExactSixDecimals) {
  const std::pair<int64_t, const char*> cases[] = {
      {1500000, "1.500000"},   {100000, "0.100000"}, {0, "0.000000"},  {-250000, "-0.250000"},
      {1, "0.000001"},         {-1, "-0.000001"},    {100001, "0.100001"},
      {INT64_MAX, "9223372036854.775807"},           {INT64_MIN, "-9223372036854.775808"},
  };
  for (const auto& [us, text] : cases) EXPECT_EQ(tool_time_text(us), text) << us;
}

// ffmpeg takes a leading dash for an option and a name before a colon for a protocol, so "./" is
// put in front. In dir/a:b.mp4 the slash comes first and nothing is added; bytes that are not
// UTF-8 pass through as they are.
TEST(ToolPathArg, PrefixesPathsFfmpegWouldMisread) {
  const std::pair<const char*, const char*> cases[] = {
      {"/abs/-x:y.mp4", "/abs/-x:y.mp4"}, {"-clip.mp4", "./-clip.mp4"}, {"a:b.mp4", "./a:b.mp4"},
      {"dir/a:b.mp4", "dir/a:b.mp4"},     {"http:x", "./http:x"},       {"plain name.mp4", "plain name.mp4"},
      {"bad\xff.mp4", "bad\xff.mp4"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tool_path_arg(in), want) << in;
}

// Only the extension of the last path part counts. A dot in a folder name, a bare ".wav" and a
// trailing dot all give no usable extension, and whatever is not recognised becomes Mp4.
TEST(ExportFormat, ByExtensionCaseInsensitive) {
  const std::pair<const char*, ExportFormat> cases[] = {
      {"clip.GIF", ExportFormat::Gif},     {"sound.Wav", ExportFormat::Wav},  {"movie", ExportFormat::Mp4},
      {"movie.mov", ExportFormat::Mp4},    {"a.webm", ExportFormat::Webm},    {"/x.wav/movie", ExportFormat::Mp4},
      {".wav", ExportFormat::Mp4},         {"a.wav.", ExportFormat::Mp4},     {"a.w\xff", ExportFormat::Mp4},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(export_format_from_path(path), format) << path;
}

// The order of the arguments matters beyond this test: others pick single arguments by position,
// such as 5 for the seek time and 16 for the filters of a frame.
TEST(BuildArgs, GoldenLists) {
  // The space needs no quoting, since each argument is an element of its own and no shell splits
  // it.
  EXPECT_EQ(build_probe_args("in put.mp4"),
            (Args{"-hide_banner", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", "in put.mp4"}));
  // A still is also asked for its frames, and the read interval stops after the first one.
  EXPECT_EQ(build_still_probe_args("-p.jpg"),
            (Args{"-hide_banner", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_frames",
                  "-read_intervals", "%+#1", "./-p.jpg"}));
  // The sound is mixed down to one channel so that a single wave is drawn.
  EXPECT_EQ(build_waveform_args("/in.wav", "/c/waveform.png"),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-i", "/in.wav", "-filter_complex",
                  "aformat=channel_layouts=mono,showwavespic=s=640x120:colors=4fc3d0", "-frames:v", "1", "-update",
                  "1", "/c/waveform.png"}));
  // The first scale widens the picture by its pixel shape and setsar marks the pixels as square.
  // Only then is the width set; -2 derives a height that keeps the shape and is even.
  EXPECT_EQ(build_frame_args("/in.mp4", "/c/f.jpg", 1234567, 960),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-ss", "1.234567", "-i", "/in.mp4", "-map", "0:v:0",
                  "-an", "-sn", "-dn", "-frames:v", "1", "-vf", "scale=round(iw*sar):ih,setsar=1,scale=960:-2:flags=lanczos",
                  "-q:v", "3", "-update", "1", "/c/f.jpg"}));
  // The start of -5 is raised to 0 and the empty duration to 0.1 s.
  EXPECT_EQ(build_reverse_args("/in.mp4", "/out.mp4", -5, 0),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-ss", "0.000000", "-t", "0.100000", "-i", "/in.mp4",
                  "-map", "0:v:0", "-an", "-vf", "reverse,setpts=PTS-STARTPTS", "-c:v", "libx264", "-preset",
                  "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "/out.mp4"}));
  // 100001 us must arrive with its last microsecond, not rounded to 0.1 s.
  EXPECT_EQ(build_extract_audio_args("/in.mp4", "/out.wav", 2000000, 100001),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-ss", "2.000000", "-t", "0.100001", "-i", "/in.mp4",
                  "-vn", "-sn", "-dn", "-map", "0:a:0", "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2",
                  "/out.wav"}));
}

TEST(BuildArgs, FrameTimeAndWidthLimits) {
  EXPECT_EQ(build_frame_args("i", "o", -3, 100)[5], "0.000000");
  // The width is held between 160 and 1920, so 100 becomes 160 here and 5000 becomes 1920 below.
  EXPECT_EQ(build_frame_args("i", "o", 0, 100)[16], "scale=round(iw*sar):ih,setsar=1,scale=160:-2:flags=lanczos");
  EXPECT_EQ(build_frame_args("i", "o", 0, 5000)[16], "scale=round(iw*sar):ih,setsar=1,scale=1920:-2:flags=lanczos");
  // A still picture is never sought in, and its pixels are square as the engines show them.
  EXPECT_EQ(build_still_frame_args("/p.jpg", "/f.jpg", 960),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-i", "/p.jpg", "-map", "0:v:0", "-an", "-sn", "-dn",
                  "-frames:v", "1", "-vf", "scale=960:-2:flags=lanczos", "-q:v", "3", "-update", "1", "/f.jpg"}));
}

// The common request of the export tests: 2 s from 0.25 s at 1280x720. The colour has spaces
// around it and mixed case, so the lists built from it also check that it is trimmed and its case
// kept. Each test changes only the fields it is about.
ExportArgs export_args(const std::string& output, bool audio = true) {
  ExportArgs a;
  a.input = "/media/in put.mp4";
  a.output = output;
  a.start_us = 250000;
  a.duration_us = 2000000;
  a.width = 1280;
  a.height = 720;
  a.frame_rate_num = 30000;
  a.frame_rate_den = 1001;
  a.background_color = " #A1b2C3 ";
  a.include_audio = audio;
  return a;
}

// Shrinks the picture to fit, centres it between bars and marks its pixels as square. It ends with
// a comma because another filter has to follow.
const std::string kFitted =
    "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=#A1b2C3,setsar=1,";

TEST(BuildExportArgs, GoldenTails) {
  // Twelve arguments shared by the video formats below; the filter text is element 9, which later
  // checks rely on.
  const Args base = {"-y", "-hide_banner", "-ss", "0.250000", "-t", "2.000000", "-i", "/media/in put.mp4", "-vf",
                     "scale=round(iw*sar):ih,setsar=1," + kFitted + "fps=30000/1001:start_time=0", "-r", "30000/1001"};
  auto with = [&](Args tail) {
    Args all = base;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // The duration is given twice: before the input it limits what is read, before the output what
  // is written.
  EXPECT_EQ(build_export_args(export_args("/o/movie.mp4")),
            with({"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                  "192k", "-t", "2.000000", "-f", "mp4", "/o/movie.mp4"}));
  // The name has no extension from which ffmpeg could tell the format, so it is always given with
  // -f.
  EXPECT_EQ(build_export_args(export_args("/o/movie", false)),
            with({"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p", "-an", "-t", "2.000000",
                  "-f", "mp4", "/o/movie"}));
  EXPECT_EQ(build_export_args(export_args("/o/a.webm")),
            with({"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "32", "-c:a", "libopus", "-b:a", "160k", "-t", "2.000000",
                  "-f", "webm", "/o/a.webm"}));
  EXPECT_EQ(build_export_args(export_args("/o/a.webm", false)),
            with({"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "32", "-an", "-t", "2.000000", "-f", "webm", "/o/a.webm"}));
  // GIF takes no sound although the request includes it. The frame rate is cut to 15 first, so the
  // later filters have fewer frames to handle, and the palette is made from the fitted frames.
  EXPECT_EQ(build_export_args(export_args("/o/clip.GIF")),
            (Args{"-y", "-hide_banner", "-ss", "0.250000", "-t", "2.000000", "-i", "/media/in put.mp4", "-vf",
                  "fps=15:start_time=0,scale=round(iw*sar):ih,setsar=1,scale=1280:720:force_original_aspect_ratio="
                  "decrease:flags=lanczos,pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=#A1b2C3,split[s0][s1];[s0]palettegen["
                  "p];[s1][p]paletteuse=dither=bayer",
                  "-r", "30000/1001", "-an", "-t", "2.000000", "-f", "gif", "/o/clip.GIF"}));
  // For WAV the sound is the whole result, so it is written even when the request leaves sound
  // out.
  EXPECT_EQ(build_export_args(export_args("/o/sound.Wav", false)),
            (Args{"-y", "-hide_banner", "-ss", "0.250000", "-t", "2.000000", "-i", "/media/in put.mp4", "-vn", "-c:a",
                  "pcm_s16le", "-ar", "48000", "-t", "2.000000", "-f", "wav", "/o/sound.Wav"}));

  // A still is read once, whatever the range: no seek and no looping reader. Its one frame is
  // fitted in a full-chroma format, made video and held; its pixels count as square.
  ExportArgs still = export_args("-out.mp4");
  still.still_input = true;
  const Args held = build_export_args(still);
  // Nothing stands between the banner option and the input. The tpad filter repeats the one frame
  // without end, so it is the output's own duration that ends the file.
  EXPECT_EQ(Args(held.begin(), held.begin() + 6),
            (Args{"-y", "-hide_banner", "-i", "/media/in put.mp4", "-vf",
                  "scale=1280:720:force_original_aspect_ratio=decrease,format=gbrp,pad=1280:720:(ow-iw)/2:(oh-ih)/2:"
                  "color=#A1b2C3,setsar=1,format=yuv420p,tpad=stop=-1:stop_mode=clone,fps=30000/1001:start_time=0"}));
  EXPECT_EQ(held.back(), "./-out.mp4");
  // An animated picture plays as many times as its file says, from the clip's own start.
  // An animated picture is read once and its fitted frames repeated as many times as its
  // file says (3 here; for ever for 0; a single play is only held), from the clip's own start.
  ExportArgs animated = export_args("/o/a.gif");
  animated.animated_input = true;
  animated.frames = 20;
  animated.plays = 3;
  const Args played = build_export_args(animated);
  // The start of 0.25 s goes into the start of the fps filter and into a -ss after the filters,
  // since seeking before the input would drop frames the loop has to repeat.
  EXPECT_EQ(Args(played.begin(), played.begin() + 7),
            (Args{"-y", "-hide_banner", "-i", "/media/in put.mp4", "-vf",
                  "scale=1280:720:force_original_aspect_ratio=decrease:flags=lanczos,format=gbrp,pad=1280:720:(ow-iw)/"
                  "2:(oh-ih)/2:color=#A1b2C3,loop=loop=2:size=20,tpad=stop=-1:stop_mode=clone,fps=15:start_time=0."
                  "250000,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse=dither=bayer",
                  "-ss"}));
  // ffmpeg's loop value counts the repeats after the first pass: 3 plays give 2, and endless play
  // gives -1.
  animated.plays = 0;
  EXPECT_NE(build_export_args(animated)[5].find(",loop=loop=-1:size=20,tpad="), std::string::npos);
  animated.plays = 1;
  EXPECT_EQ(build_export_args(animated)[5].find("loop="), std::string::npos);

  // Transparency is laid over the background colour (as share of 255 per channel), read by
  // the decoder named before the input.
  ExportArgs clear = export_args("/o/a.mp4");
  clear.alpha_input = true;
  // ffmpeg's own VP9 decoder leaves out the transparency that libvpx reads, so the decoder has to
  // be named.
  clear.video_decoder = "libvpx-vp9";
  const Args flat = build_export_args(clear);
  // The colours are multiplied by their opacity and the alpha turned round; each channel then
  // gains its share of the background where the picture is clear. A1 is 161, and 161/255 is
  // 0.63137, which is cut to 0.6313 and not rounded up.
  const std::string flatten =
      "format=rgba,premultiply=inplace=1,lutrgb=a=maxval-val,colorchannelmixer=rr=1:ra=0.6313:gg=1:ga=0.6980:bb=1:"
      "ba=0.7647,format=rgb24,";
  // A -c:v in front of the input chooses the decoder, not the encoder. The flattening comes before
  // the stretch and the fit.
  EXPECT_EQ(Args(flat.begin() + 2, flat.begin() + 12),
            (Args{"-ss", "0.250000", "-t", "2.000000", "-c:v", "libvpx-vp9", "-i", "/media/in put.mp4", "-vf",
                  flatten + base[9]}));
  clear.output = "/o/a.gif";
  // The decoder option adds two arguments, so the filters move from element 9 to 11.
  EXPECT_EQ(build_export_args(clear)[11].rfind("fps=15:start_time=0," + flatten + "scale=round(iw*sar)", 0), 0u);
  ExportArgs black = export_args("/o/a.mp4");
  black.alpha_input = true;
  black.background_color = "#00ff00";
  // No decoder is named here, so the filters are back at 9. The channels 00, ff and 00 give
  // 0.0000, 1.0000 and 0.0000.
  EXPECT_NE(build_export_args(black)[9].find("ra=0.0000:gg=1:ga=1.0000:bb=1:ba=0.0000,"), std::string::npos);
}

// A seek lands on a picture; a range that starts before the first one is read from the file's
// start and cut after decoding, so the sound before the picture stays.
TEST(BuildExportArgs, WhereTheRangeIsCut) {
  struct Case {
    const char* output;
    int64_t start_us;
    int64_t first_picture_us;
    bool seek;               // -ss and -t before the input
    const char* cut_after;   // -ss after the filters, or none
    const char* fps_start;   // the fps filter's start
  };
  // With the first picture at 1.4 s, a start at 1.0 s reads from the beginning and cuts at 1.0
  // after the filters, while a start at exactly 1.4 s already seeks. A start at 0 needs neither.
  // Sound alone follows the same rule but has no fps filter.
  const Case cases[] = {
      {"/o/a.mp4", 0, 0, false, nullptr, "0"},
      {"/o/a.mp4", 0, 1400000, false, nullptr, "0"},
      {"/o/a.mp4", 1000000, 1400000, false, "1.000000", "1.000000"},
      {"/o/a.mp4", 1400000, 1400000, true, nullptr, "0"},
      {"/o/a.webm", 2000000, 100000, true, nullptr, "0"},
      {"/o/a.wav", 0, 1400000, false, nullptr, nullptr},
      {"/o/a.wav", 500000, 1400000, false, "0.500000", nullptr},
      {"/o/a.wav", 2000000, 1400000, true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ExportArgs a = export_args(c.output);
    a.start_us = c.start_us;
    a.first_picture_us = c.first_picture_us;
    const Args args = build_export_args(a);
    const std::string label = std::string(c.output) + " from " + std::to_string(c.start_us);
    const auto input = std::find(args.begin(), args.end(), "-i") - args.begin();
    // Two arguments come before the input without a seek; the pairs -ss and -t make it six.
    EXPECT_EQ(input, c.seek ? 6 : 2) << label;
    if (c.seek) {
      EXPECT_EQ(Args(args.begin() + 2, args.begin() + 6), (Args{"-ss", tool_time_text(c.start_us), "-t", "2.000000"}))
          << label;
    }
    // The search begins at the input, so a -ss in front of it is not taken for the later cut.
    const auto after = std::find(args.begin() + input, args.end(), "-ss");
    if (c.cut_after) {
      // This has to be an ASSERT, because the next line reads the argument after the one found.
      ASSERT_NE(after, args.end()) << label;
      EXPECT_EQ(*(after + 1), c.cut_after) << label;
    } else {
      EXPECT_EQ(after, args.end()) << label;
    }
    if (c.fps_start) {
      // After the input option come its path, -vf and the filter text, hence three places on.
      EXPECT_NE(args[input + 3].find(std::string(",fps=30000/1001:start_time=") + c.fps_start), std::string::npos)
          << label << ": " << args[input + 3];
    }
    // The list ends with the duration, -f, the format and the path, so the output is limited in
    // every case.
    EXPECT_EQ(args[args.size() - 4], "2.000000") << label;
  }
}

// Outer whitespace is dropped and the case kept. Only a hash followed by exactly six hex digits
// counts; the short form #abc is not expanded but turns black like other unusable text.
TEST(BuildExportArgs, ColourParsing) {
  const std::pair<const char*, const char*> cases[] = {
      {" #A1b2C3 ", "#A1b2C3"}, {"#abc", "#000000"},     {"red", "#000000"},      {"#GG0000", "#000000"},
      {"", "#000000"},          {"#A1B2C3D", "#000000"}, {"\t#00ff00\n", "#00ff00"}, {"A1B2C3#", "#000000"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(export_color(in), want) << in;
}

// Number texts must read the same whatever locale the process runs in.
TEST(CommandLines, NumberTextsIgnoreTheLocale) {
  testkit::TempDir dir;
  // The locale is compiled into a temporary folder, so the test does not depend on which ones are
  // installed.
  const auto made = run_process("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
  KORVANE_SKIP_UNLESS_AVAILABLE(made.ok() && made->succeeded(), "cannot compile a German locale here");
  testkit::ScopedEnv locpath("LOCPATH", dir.path().string());
  // A later setlocale call may overwrite the text behind the returned pointer, so it is copied.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is really in force

  EXPECT_EQ(tool_time_text(1500000), "1.500000");
  // A width of 1234 would show a thousands separator if the number were written by the rules of
  // the locale.
  EXPECT_EQ(build_frame_args("i", "o", 1234567, 1234)[16], "scale=round(iw*sar):ih,setsar=1,scale=1234:-2:flags=lanczos");
  ExportArgs a = export_args("/o/m.mp4");
  a.width = 12345;
  a.alpha_input = true;
  // Alpha without a named decoder adds no arguments, so the usual positions hold.
  EXPECT_EQ(build_export_args(a)[11], "30000/1001");
  EXPECT_NE(build_export_args(a)[9].find(":ra=0.6313:gg=1:ga=0.6980:bb=1:ba=0.7647,"), std::string::npos);
  EXPECT_NE(build_export_args(a)[9].find(",scale=12345:720:"), std::string::npos);
  EXPECT_EQ(seconds_text_to_us("1.500000"), 1500000);
  // The comma is refused even while the locale in force writes decimals that way.
  EXPECT_EQ(seconds_text_to_us("1,5"), std::nullopt);
  // The locale belongs to the whole process, so tests that run later would inherit it.
  std::setlocale(LC_ALL, old.c_str());
}

}  // namespace
}  // namespace korvane
