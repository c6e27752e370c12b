#include "media/command_lines.h"

#include <charconv>
#include <optional>

#include "media/tone_map.h"
#include "support/text.h"

namespace korvane {

namespace {

std::string int_text(int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

void append_quiet_prefix(ArgList& args) {
  args.insert(args.end(), {"-y", "-hide_banner", "-loglevel", "error"});
}

std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string tool_time_text(int64_t us) {
  // Integer arithmetic, so the text is exact for every count (a double
  // would round beyond 2^53) and no locale can change the separator.
  const bool negative = us < 0;
  const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
  std::string fraction = std::to_string(magnitude % 1000000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return (negative ? "-" : "") + std::to_string(magnitude / 1000000) + "." + fraction;
}

std::string tool_path_arg(std::string_view path) {
  std::string text(path);
  if (text.empty() || text[0] == '/') return text;
  const size_t colon = text.find(':');
  const size_t slash = text.find('/');
  if (text[0] == '-' || (colon != std::string::npos && colon < slash)) return "./" + text;
  return text;
}

ExportFormat export_format_from_path(std::string_view path) {
  const std::string_view ext = extension_of(path);
  if (equal_ignoring_ascii_case(ext, "webm")) return ExportFormat::Webm;
  if (equal_ignoring_ascii_case(ext, "gif")) return ExportFormat::Gif;
  if (equal_ignoring_ascii_case(ext, "wav")) return ExportFormat::Wav;
  return ExportFormat::Mp4;
}

ArgList build_probe_args(std::string_view input) {
  return {"-hide_banner", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", tool_path_arg(input)};
}

ArgList build_still_probe_args(std::string_view input) {
  ArgList args = build_probe_args(input);
  args.insert(args.end() - 1, {"-show_frames", "-read_intervals", "%+#1"});
  return args;
}

ArgList build_waveform_args(std::string_view input, std::string_view output) {
  ArgList args;
  append_quiet_prefix(args);
  args.insert(args.end(), {"-i", tool_path_arg(input), "-filter_complex",
                           "aformat=channel_layouts=mono,showwavespic=s=640x120:colors=4fc3d0", "-frames:v", "1",
                           "-update", "1", tool_path_arg(output)});
  return args;
}

namespace {

// Stretches pixels of another shape (anamorphic video) to square ones, as a
// player shows them; square pixels pass through unscaled.
const std::string kSquarePixels = "scale=round(iw*sar):ih,setsar=1,";

std::string channel_share(std::string_view hex) {
  const int value = std::stoi(std::string(hex), nullptr, 16);
  std::string text = int_text(value * 10000 / 255);
  text.insert(0, 5 - std::min<size_t>(text.size(), 5), '0');
  return text.substr(0, 1) + "." + text.substr(1);
}

// Premultiplied colour plus the background weighted by the inverted alpha.
std::string flatten_over(const std::string& color) {
  return "format=rgba,premultiply=inplace=1,lutrgb=a=maxval-val,colorchannelmixer=rr=1:ra=" +
         channel_share(std::string_view(color).substr(1, 2)) + ":gg=1:ga=" +
         channel_share(std::string_view(color).substr(3, 2)) + ":bb=1:ba=" +
         channel_share(std::string_view(color).substr(5, 2)) + ",format=rgb24,";
}

ArgList frame_args(std::string_view input, std::string_view output, std::optional<int64_t> time_us, int64_t width,
                   bool video, std::string_view transfer) {
  const int64_t w = width < 160 ? 160 : width > 1920 ? 1920 : width;
  // Tone-mapped after the scale, on a few pixels rather than all of a 4K
  // frame; the BT.709 values are then written with the JPEG's own matrix
  // (BT.601, full range), which the engines decode it with.
  const std::string tone = hdr_to_sdr_filter(transfer);
  const std::string hdr = tone.empty() ? std::string() : "," + tone + ",scale=out_color_matrix=bt601:out_range=full";
  ArgList args;
  append_quiet_prefix(args);
  if (time_us) args.insert(args.end(), {"-ss", tool_time_text(*time_us < 0 ? 0 : *time_us)});
  // A still's pixels are shown square by the engines, whatever its file says.
  args.insert(args.end(), {"-i", tool_path_arg(input), "-map", "0:v:0", "-an", "-sn", "-dn", "-frames:v", "1", "-vf",
                           (video ? kSquarePixels : std::string()) + "scale=" + int_text(w) + ":-2:flags=lanczos" + hdr,
                           "-q:v", "3", "-update", "1", tool_path_arg(output)});
  return args;
}

}  // namespace

ArgList build_frame_args(std::string_view input, std::string_view output, int64_t time_us, int64_t width,
                         std::string_view transfer) {
  return frame_args(input, output, time_us, width, true, transfer);
}

ArgList build_still_frame_args(std::string_view input, std::string_view output, int64_t width) {
  return frame_args(input, output, std::nullopt, width, false, {});
}

namespace {
void clamp_piece(int64_t& start, int64_t& duration) {
  if (start < 0) start = 0;
  if (duration < 100000) duration = 100000;
}
}  // namespace

ArgList build_reverse_args(std::string_view input, std::string_view output, int64_t start_us, int64_t duration_us) {
  clamp_piece(start_us, duration_us);
  ArgList args;
  append_quiet_prefix(args);
  args.insert(args.end(), {"-ss", tool_time_text(start_us), "-t", tool_time_text(duration_us), "-i",
                           tool_path_arg(input), "-map", "0:v:0", "-an", "-vf", "reverse,setpts=PTS-STARTPTS", "-c:v",
                           "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-movflags",
                           "+faststart", tool_path_arg(output)});
  return args;
}

ArgList build_extract_audio_args(std::string_view input, std::string_view output, int64_t start_us,
                                 int64_t duration_us) {
  clamp_piece(start_us, duration_us);
  ArgList args;
  append_quiet_prefix(args);
  args.insert(args.end(), {"-ss", tool_time_text(start_us), "-t", tool_time_text(duration_us), "-i",
                           tool_path_arg(input), "-vn", "-sn", "-dn", "-map", "0:a:0", "-c:a", "pcm_s16le", "-ar",
                           "48000", "-ac", "2", tool_path_arg(output)});
  return args;
}

ArgList build_decoded_animation_args(std::string_view raw_input, std::string_view output, int64_t width,
                                     int64_t height, int step_ms, int64_t loop_count) {
  ArgList args;
  append_quiet_prefix(args);
  args.insert(args.end(), {"-f", "rawvideo", "-pixel_format", "rgba", "-video_size",
                           int_text(width) + "x" + int_text(height), "-framerate",
                           "1000/" + int_text(step_ms > 0 ? step_ms : 1), "-i", tool_path_arg(raw_input), "-plays",
                           int_text(loop_count < 0 ? 0 : loop_count), "-f", "apng", tool_path_arg(output)});
  return args;
}

std::string export_color(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.size() != 7 || text[0] != '#') return "#000000";
  for (size_t i = 1; i < 7; ++i) {
    if (!is_hex_digit(text[i])) return "#000000";
  }
  return std::string(text);
}

ArgList build_export_args(const ExportArgs& a) {
  const std::string start = tool_time_text(a.start_us);
  const std::string duration = tool_time_text(a.duration_us);
  const std::string input = tool_path_arg(a.input);
  const std::string output = tool_path_arg(a.output);
  const ExportFormat format = export_format_from_path(a.output);
  const bool picture = a.still_input || a.animated_input;
  // A seek lands on a picture: started before the first one (sound that
  // leads the picture), it would drop the sound up to there. Such a range is
  // read from the file's start and cut after decoding, as is an animation,
  // which cannot be sought in. A still is the same at every time.
  const bool seek = !picture && a.start_us > 0 && a.start_us >= a.first_picture_us;
  const bool cut_after = !seek && !a.still_input && a.start_us > 0;
  ArgList args = {"-y", "-hide_banner"};
  if (seek) args.insert(args.end(), {"-ss", start, "-t", duration});
  // The output's length is cut again after encoding, and the format is named,
  // so a name without a known extension still gets the file it maps to.
  if (format == ExportFormat::Wav) {
    args.insert(args.end(), {"-i", input, "-vn"});
    if (cut_after) args.insert(args.end(), {"-ss", start});
    args.insert(args.end(), {"-c:a", "pcm_s16le", "-ar", "48000", "-t", duration, "-f", "wav", output});
    return args;
  }
  const std::string color = export_color(a.background_color);
  const std::string w = int_text(a.width);
  const std::string h = int_text(a.height);
  const std::string fit = "force_original_aspect_ratio=decrease";
  const std::string pad = "pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2:color=" + color;
  const std::string rate = int_text(a.frame_rate_num) + "/" + int_text(a.frame_rate_den);
  if (!a.video_decoder.empty()) args.insert(args.end(), {"-c:v", a.video_decoder});
  args.insert(args.end(), {"-i", input});
  // The fps filter (unlike "-r" alone) gives the last source frame its whole
  // length, so the video lasts the range at any output rate; started at the
  // range's start, it shows the first picture from there on when the
  // picture starts later than the sound.
  const std::string fps_start = ":start_time=" + (cut_after ? start : std::string("0"));
  // Anamorphic video is made square-pixelled before it is fitted, so the
  // picture keeps the shape it is shown with; a still's pixels count as square.
  const std::string square = picture ? std::string() : kSquarePixels;
  // Transparent pixels are laid over the background colour, as the bars are:
  // colour x alpha + background x (1 - alpha), then the alpha is dropped.
  const std::string flatten = a.alpha_input ? flatten_over(color) : std::string();
  // HDR is tone-mapped once fitted: on the output's pixels, not the source's.
  const std::string tone = hdr_to_sdr_filter(a.transfer);
  const std::string tone_step = tone.empty() ? std::string() : tone + ",";
  // A picture is fitted and padded once, in a format with a chroma sample
  // per pixel (4:2:0 video of a picture 1 px wide comes out black), and its
  // last frame is then repeated: a still is decoded, scaled and converted
  // once for the whole clip, not once a frame.
  const std::string to_full_chroma = picture ? "format=gbrp," : "";
  // An animation is read once (its reader's way) and its fitted frames are
  // repeated as many times as the file says, for ever when it says 0.
  const bool repeat = a.animated_input && a.plays != 1 && a.frames > 0;
  const std::string again =
      repeat ? "loop=loop=" + int_text(a.plays > 1 ? a.plays - 1 : -1) + ":size=" + int_text(a.frames) + "," : "";
  const std::string hold = picture ? again + "tpad=stop=-1:stop_mode=clone," : "";
  const bool gif = format == ExportFormat::Gif;
  const std::string to_video = picture && !gif ? "format=yuv420p," : "";
  std::string chain;
  if (gif) {
    // Video is brought to the GIF's rate first, so fewer frames are scaled;
    // a picture's frame is held first, then sampled at that rate.
    const std::string gif_rate = "fps=15" + fps_start + ",";
    chain = (picture ? std::string() : gif_rate) + flatten + square + "scale=" + w + ":" + h + ":" + fit +
            ":flags=lanczos," + tone_step + to_full_chroma + pad + "," + hold + (picture ? gif_rate : std::string()) +
            "split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse=dither=bayer";
  } else {
    chain = flatten + square + "scale=" + w + ":" + h + ":" + fit + "," + tone_step + to_full_chroma + pad +
            ",setsar=1," + to_video + hold + "fps=" + rate + fps_start;
  }
  args.insert(args.end(), {"-vf", chain});
  if (cut_after) args.insert(args.end(), {"-ss", start});
  args.insert(args.end(), {"-r", rate});
  // Tone-mapped video is standard BT.709, and says so.
  if (!tone.empty() && !gif) {
    args.insert(args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
  }
  switch (format) {
    case ExportFormat::Mp4:
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p"});
      if (a.include_audio) {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
      } else {
        args.push_back("-an");
      }
      break;
    case ExportFormat::Webm:
      args.insert(args.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "32"});
      if (a.include_audio) {
        args.insert(args.end(), {"-c:a", "libopus", "-b:a", "160k"});
      } else {
        args.push_back("-an");
      }
      break;
    case ExportFormat::Gif:
      args.push_back("-an");
      break;
    case ExportFormat::Wav:
      break;
  }
  const char* muxer = format == ExportFormat::Webm ? "webm" : gif ? "gif" : "mp4";
  args.insert(args.end(), {"-t", duration, "-f", muxer, output});
  return args;
}

}  // namespace korvane
