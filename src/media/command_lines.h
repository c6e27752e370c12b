// The argument lists of ffmpeg and ffprobe. Pure functions: they start
// nothing and touch no file. The program itself is never in the list, and
// every list hides the tool's banner, so a failure's text is its cause.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

using ArgList = std::vector<std::string>;

enum class ExportFormat { Mp4 = 0, Webm = 1, Gif = 2, Wav = 3 };

// Microseconds as seconds with exactly six decimals ("-0.250000"); exact for
// every value and independent of the locale.
std::string tool_time_text(int64_t us);
// A path as one tool argument, with "./" in front of a relative path that
// ffmpeg would otherwise read as an option ("-x") or a protocol ("a:b"). Its
// bytes pass unchanged: a Linux file name need not be UTF-8.
std::string tool_path_arg(std::string_view path);

// By the output file's extension, ASCII case-insensitive; anything unknown is MP4.
ExportFormat export_format_from_path(std::string_view path);

ArgList build_probe_args(std::string_view input);
// As above, and the first frame's report, where a photo's turn shows.
ArgList build_still_probe_args(std::string_view input);
// Still pictures are written with "-update 1" so a "%" in the output path is
// never taken as a frame-number pattern.
ArgList build_waveform_args(std::string_view input, std::string_view output);
// `transfer` is the picture stream's (picture_transfer): an HDR one is
// tone-mapped to standard range, as players show it.
ArgList build_frame_args(std::string_view input, std::string_view output, int64_t time_us, int64_t width,
                         std::string_view transfer = {});
// The same without a seek: ffmpeg writes nothing when asked to seek inside
// a single still picture, even to 0.
ArgList build_still_frame_args(std::string_view input, std::string_view output, int64_t width);
ArgList build_reverse_args(std::string_view input, std::string_view output, int64_t start_us, int64_t duration_us);
ArgList build_extract_audio_args(std::string_view input, std::string_view output, int64_t start_us,
                                 int64_t duration_us);

// Decoded RGBA frames (one after another in `raw_input`, one per `step_ms`)
// as an animated PNG that plays `loop_count` times (0: for ever).
ArgList build_decoded_animation_args(std::string_view raw_input, std::string_view output, int64_t width,
                                     int64_t height, int step_ms, int64_t loop_count);

struct ExportArgs {
  std::string input;
  std::string output;
  int64_t start_us = 0;
  int64_t duration_us = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t frame_rate_num = 0;
  int64_t frame_rate_den = 0;
  std::string background_color;
  bool include_audio = false;
  // A still picture, repeated for the whole duration rather than one frame.
  bool still_input = false;
  // A picture with frames of its own (an animated PNG): it plays from the
  // clip's start as many times as the file says, then holds its last frame.
  bool animated_input = false;
  // How many frames the animation has, and how many times it plays (0 for ever).
  int64_t frames = 0;
  int64_t plays = 0;
  // Where the source's first picture is, in its own time: a range starting
  // before it is read from the file's start, as a seek would land on that
  // picture and lose the sound before it.
  int64_t first_picture_us = 0;
  // The picture stream's transfer; an HDR one is tone-mapped to BT.709.
  std::string transfer;
  // The picture has transparent pixels: they are laid over the background colour.
  bool alpha_input = false;
  // The decoder named for the input (one that reads its transparency); empty for ffmpeg's choice.
  std::string video_decoder;
};
ArgList build_export_args(const ExportArgs& args);
// "#RRGGBB" (trimmed, case kept) when well formed, else "#000000".
std::string export_color(std::string_view text);

}  // namespace korvane
