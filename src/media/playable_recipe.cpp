#include "media/playable_recipe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include <nlohmann/json.hpp>

namespace korvane {

namespace {

// A picture larger than this is not decoded for a copy: each decoded frame
// is held whole (a GIF's canvas as 4 bytes a pixel), several at a time.
constexpr int64_t kMaxAnimationArea = int64_t{4096} * 4096;
constexpr int64_t kMaxVideoArea = int64_t{8192} * 4352;
// Pixels decoded for a GIF copy: a GIF of huge frames that are nearly all
// the same compresses to almost nothing and still costs its every pixel.
constexpr double kMaxDecodedPixels = 8e9;
// Pixels encoded into a copy: ten minutes of 1080p at 30 frames a second.
constexpr double kMaxEncodedPixels = 1920.0 * 1080 * 30 * 600;
// Pixels of a video decoded for a copy: five minutes of 4K at 30 frames a
// second (a phone's HDR clip takes about as long again to copy).
constexpr double kMaxDecodedVideoPixels = 3840.0 * 2160 * 30 * 300;
constexpr double kMaxSoundSeconds = 24.0 * 3600;
// Copies are no larger than the preview needs: the picture is fitted into
// this box, never enlarged.
constexpr int64_t kVideoBoxWidth = 1280;
constexpr int64_t kVideoBoxHeight = 720;
// The open-GOP probe's window, in seconds from the file's start.
constexpr const char* kOpenGopWindow = "%+12";
// Decoder threads of a video copy: each holds frames of the source's size.
constexpr const char* kVideoDecodeThreads = "4";
constexpr int64_t kAnimationBox = 1920;

constexpr struct {
  CopyRecipe recipe;
  std::string_view name;
} kRecipeNames[] = {{CopyRecipe::AsItIs, "as-is"},
                    {CopyRecipe::Animation, "animation"},
                    {CopyRecipe::Video, "video"},
                    {CopyRecipe::ToneMapped, "tone-mapped"},
                    {CopyRecipe::Sound, "sound"},
                    {CopyRecipe::AnimatedPicture, "animated-picture"}};

double parse_rate(const std::string& text) {
  const size_t slash = text.find('/');
  const double num = std::atof(text.substr(0, slash).c_str());
  const double den = slash == std::string::npos ? 1.0 : std::atof(text.substr(slash + 1).c_str());
  return num > 0 && den > 0 ? num / den : 0;
}

std::string text_of(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t int_of(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) return std::atoll(it->get<std::string>().c_str());
  return 0;
}

bool has_format(const std::string& names, std::string_view wanted) {
  size_t start = 0;
  while (start <= names.size()) {
    const size_t comma = std::min(names.find(',', start), names.size());
    if (std::string_view(names).substr(start, comma - start) == wanted) return true;
    start = comma + 1;
  }
  return false;
}

// The size a picture is fitted to in a box, never enlarged, as the scale
// filter built by fit_filter makes it.
std::pair<int64_t, int64_t> fitted(int64_t width, int64_t height, int64_t box_w, int64_t box_h) {
  if (width <= 0 || height <= 0) return {box_w, box_h};
  const double scale = std::min({1.0, static_cast<double>(box_w) / width, static_cast<double>(box_h) / height});
  return {std::max<int64_t>(1, std::llround(width * scale)), std::max<int64_t>(1, std::llround(height * scale))};
}

std::string fit_filter(int64_t box_w, int64_t box_h) {
  const std::string w = std::to_string(box_w);
  const std::string h = std::to_string(box_h);
  return "scale=w='min(iw," + w + ")':h='min(ih," + h + ")':force_original_aspect_ratio=decrease";
}

std::string too_large(int64_t width, int64_t height, int64_t frames) {
  std::string text = "Too large to preview: " + std::to_string(width) + "\xC3\x97" + std::to_string(height);
  if (frames > 0) text += ", " + std::to_string(frames) + " frames";
  return text;
}

// The constant rate of an animated picture's copy: its own rate when it has
// one (frames of equal length, as most are made), else steps of 10 ms, the
// unit most animations' delays are written in.
double animation_rate(const PlayableFacts& facts) {
  return facts.frame_rate > 0 && facts.frame_rate <= 100 ? facts.frame_rate : 100;
}

}  // namespace

std::string_view recipe_name(CopyRecipe recipe) {
  for (const auto& entry : kRecipeNames) {
    if (entry.recipe == recipe) return entry.name;
  }
  return "as-is";
}

std::optional<CopyRecipe> recipe_from_name(std::string_view name) {
  for (const auto& entry : kRecipeNames) {
    if (entry.name == name) return entry.recipe;
  }
  return std::nullopt;
}

ArgList build_playable_probe_args(std::string_view input) {
  return {"-hide_banner",
          "-v",
          "error",
          "-show_entries",
          "format=format_name,duration:stream=codec_type,codec_name,width,height,avg_frame_rate,r_frame_rate,"
          "color_transfer,channels:stream_disposition=attached_pic",
          "-of",
          "json",
          tool_path_arg(input)};
}

std::optional<PlayableFacts> parse_playable_facts(std::string_view json, int64_t size) {
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  PlayableFacts facts;
  facts.size = size;
  const auto format = parsed.find("format");
  if (format == parsed.end() || !format->is_object()) return std::nullopt;
  facts.format = text_of(*format, "format_name");
  facts.duration_s = std::atof(text_of(*format, "duration").c_str());
  const auto streams = parsed.find("streams");
  if (streams == parsed.end() || !streams->is_array()) return facts;
  for (const auto& stream : *streams) {
    if (!stream.is_object()) continue;
    const std::string type = text_of(stream, "codec_type");
    if (type == "video" && !facts.has_video) {
      const auto disposition = stream.find("disposition");
      const bool cover = disposition != stream.end() && disposition->is_object() && int_of(*disposition, "attached_pic") != 0;
      if (cover) continue;
      facts.has_video = true;
      facts.video_codec = text_of(stream, "codec_name");
      facts.width = int_of(stream, "width");
      facts.height = int_of(stream, "height");
      facts.frame_rate = parse_rate(text_of(stream, "avg_frame_rate"));
      if (facts.frame_rate <= 0 || facts.frame_rate > 1000) facts.frame_rate = parse_rate(text_of(stream, "r_frame_rate"));
      facts.color_transfer = text_of(stream, "color_transfer");
    } else if (type == "audio" && !facts.has_audio) {
      facts.has_audio = true;
      facts.audio_channels = int_of(stream, "channels");
    }
  }
  return facts;
}

CopyRecipe choose_recipe(const PlayableFacts& facts) {
  if (facts.has_video) {
    if (facts.video_codec == "gif") return CopyRecipe::Animation;
    // ffprobe names a PNG "apng" only when it holds an animation.
    if (facts.video_codec == "apng") return CopyRecipe::AnimatedPicture;
    if (facts.color_transfer == "smpte2084" || facts.color_transfer == "arib-std-b67") return CopyRecipe::ToneMapped;
    // Program streams (.mpg, .vob) and transport streams (.ts, .m2ts, also
    // under other names) hold no index: the engine seeks them by estimate.
    if (has_format(facts.format, "mpeg") || has_format(facts.format, "mpegts") ||
        has_format(facts.format, "mpegvideo")) {
      return CopyRecipe::Video;
    }
    if (facts.open_gop) return CopyRecipe::Video;
    return CopyRecipe::AsItIs;
  }
  // The engine's WAV reader counts sample bytes in 32 bits.
  if (facts.has_audio && (has_format(facts.format, "wav") || has_format(facts.format, "w64")) &&
      facts.size >= (int64_t{1} << 31)) {
    return CopyRecipe::Sound;
  }
  return CopyRecipe::AsItIs;
}

bool needs_open_gop_probe(const PlayableFacts& facts) {
  return (facts.video_codec == "h264" || facts.video_codec == "hevc") && choose_recipe(facts) == CopyRecipe::AsItIs;
}

ArgList build_open_gop_probe_args(std::string_view input) {
  return {"-hide_banner", "-v", "error", "-select_streams", "v:0", "-read_intervals", kOpenGopWindow,
          "-show_entries", "packet=pts,flags", "-of", "csv=p=0", tool_path_arg(input)};
}

bool parse_open_gop(std::string_view csv) {
  std::optional<long long> key_pts;  // of the last key frame
  size_t at = 0;
  while (at < csv.size()) {
    const size_t end = std::min(csv.find('\n', at), csv.size());
    const std::string line(csv.substr(at, end - at));
    at = end + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0) continue;
    char* stop = nullptr;
    const long long pts = std::strtoll(line.c_str(), &stop, 10);
    // A packet without a time ("N/A") says nothing either way.
    if (stop != line.c_str() + comma) continue;
    if (line.find('K', comma) != std::string::npos) {
      key_pts = pts;
    } else if (key_pts && pts < *key_pts) {
      return true;
    }
  }
  return false;
}

std::optional<AnimationFacts> gif_screen(std::string_view head) {
  if (head.size() < 10) return std::nullopt;
  if (head.substr(0, 6) != "GIF87a" && head.substr(0, 6) != "GIF89a") return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<int64_t>(static_cast<unsigned char>(head[i])); };
  AnimationFacts facts;
  facts.width = byte(6) | (byte(7) << 8);
  facts.height = byte(8) | (byte(9) << 8);
  return facts;
}

ArgList build_gif_delays_args(std::string_view gif_input) {
  return {"-hide_banner", "-v",     "error", "-f", "gif", "-select_streams", "v:0", "-show_entries", "packet=duration",
          "-of",          "csv=p=0", tool_path_arg(gif_input)};
}

std::vector<int> parse_gif_delays(std::string_view text) {
  std::vector<int> delays;
  const std::string copy(text);
  const char* cursor = copy.c_str();
  while (*cursor != '\0') {
    char* end = nullptr;
    const long delay = std::strtol(cursor, &end, 10);
    if (end == cursor) {
      ++cursor;
      continue;
    }
    if (delay > 0 && delay < 100000) delays.push_back(static_cast<int>(delay));
    cursor = end;
  }
  return delays;
}

int choose_frame_step_cs(const std::vector<int>& delays) {
  if (delays.empty()) return 10;
  int exact = 0;
  int shortest = delays.front();
  int64_t total = 0;
  for (const int delay : delays) {
    exact = std::gcd(exact, delay);
    shortest = std::min(shortest, delay);
    total += delay;
  }
  const auto frames_at = [&](int step) { return total / step; };
  const int64_t enough = 2 * static_cast<int64_t>(delays.size()) + 10;
  if (frames_at(exact) <= enough) return exact;
  // Each frame starts at the step nearest its own start (the copy is made
  // with rounding to the nearest step), so starts stay apart when the step
  // is at least 3 and no start moves by more than 1.
  for (int step = shortest; step > std::max(exact, 2); --step) {
    bool near = true;
    int64_t start = 0;
    for (const int delay : delays) {
      start += delay;
      const int64_t off = start % step;
      if (std::min(off, step - off) > 1) {
        near = false;
        break;
      }
    }
    if (near) return step;
  }
  return exact;
}

std::optional<std::string> too_large_reason(CopyRecipe recipe, const PlayableFacts& facts,
                                            const AnimationFacts& animation, int frame_step_cs) {
  switch (recipe) {
    case CopyRecipe::AsItIs: return std::nullopt;
    case CopyRecipe::Animation: {
      const int64_t area = animation.width * animation.height;
      const auto frames = static_cast<int64_t>(animation.delays_cs.size());
      if (area > kMaxAnimationArea) return too_large(animation.width, animation.height, frames);
      if (static_cast<double>(area) * static_cast<double>(frames) > kMaxDecodedPixels) {
        return too_large(animation.width, animation.height, frames);
      }
      int64_t total_cs = 0;
      for (const int delay : animation.delays_cs) total_cs += delay;
      const auto [w, h] = fitted(animation.width, animation.height, kAnimationBox, kAnimationBox);
      const double steps = static_cast<double>(total_cs) / std::max(1, frame_step_cs);
      if (static_cast<double>(w * h) * steps > kMaxEncodedPixels) {
        return too_large(animation.width, animation.height, frames);
      }
      return std::nullopt;
    }
    case CopyRecipe::AnimatedPicture: {
      if (facts.width * facts.height > kMaxAnimationArea) return too_large(facts.width, facts.height, 0);
      const auto [w, h] = fitted(facts.width, facts.height, kAnimationBox, kAnimationBox);
      const double steps = facts.duration_s * animation_rate(facts);
      if (static_cast<double>(w * h) * steps > kMaxEncodedPixels ||
          static_cast<double>(facts.width * facts.height) * steps > kMaxDecodedPixels) {
        return too_large(facts.width, facts.height, 0);
      }
      return std::nullopt;
    }
    case CopyRecipe::Video:
    case CopyRecipe::ToneMapped: {
      const double rate = facts.frame_rate > 0 ? facts.frame_rate : 30;
      const auto frames = static_cast<int64_t>(std::llround(facts.duration_s * rate));
      if (facts.width * facts.height > kMaxVideoArea ||
          static_cast<double>(facts.width * facts.height) * static_cast<double>(frames) > kMaxDecodedVideoPixels) {
        return too_large(facts.width, facts.height, frames);
      }
      const auto [w, h] = fitted(facts.width, facts.height, kVideoBoxWidth, kVideoBoxHeight);
      if (static_cast<double>(w * h) * static_cast<double>(frames) > kMaxEncodedPixels) {
        return too_large(facts.width, facts.height, frames);
      }
      return std::nullopt;
    }
    case CopyRecipe::Sound:
      if (facts.duration_s > kMaxSoundSeconds) return std::string("Too long to preview: over 24 hours of sound");
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view copy_extension(CopyRecipe recipe) {
  (void)recipe;
  return "webm";
}

ArgList build_copy_args(CopyRecipe recipe, const PlayableFacts& facts, std::string_view input,
                        std::string_view output, int frame_step_cs, std::string_view tone_map_filter) {
  ArgList args = {"-y", "-hide_banner", "-loglevel", "error"};
  const std::string limit = std::to_string(kMaxCopyBytes);
  auto opus = [&] {
    args.insert(args.end(), {"-c:a", "libopus", "-b:a", "160k"});
    // The preview plays sound in stereo.
    if (facts.audio_channels > 2) args.insert(args.end(), {"-ac", "2"});
  };
  switch (recipe) {
    case CopyRecipe::AsItIs: return {};
    case CopyRecipe::Animation: {
      const int step = frame_step_cs > 0 ? frame_step_cs : 10;
      // Frames per key frame: every frame up to 50 a second, else a tenth of a second's worth.
      const int per_key = step >= 2 ? 1 : 10 / step;
      const std::string rate = "100/" + std::to_string(step);
      // The demuxer is named: the input was recognised as a GIF by its
      // content, and is read as nothing else. A file that gives no frame
      // fails, rather than making an empty video. Each frame goes to the
      // step nearest its start; the last keeps its whole length.
      args.insert(args.end(), {"-f", "gif", "-i", tool_path_arg(input), "-abort_on", "empty_output", "-map", "0:v:0",
                               "-an", "-sn", "-dn", "-vf", fit_filter(kAnimationBox, kAnimationBox) + ",fps=" + rate + ":round=near",
                               "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-deadline", "realtime", "-cpu-used", "8",
                               "-crf", "20", "-b:v", "0", "-g", std::to_string(per_key), "-fps_mode", "cfr", "-r", rate,
                               "-fs", limit, "-f", "webm", tool_path_arg(output)});
      return args;
    }
    case CopyRecipe::AnimatedPicture: {
      // One pass (the reader's way): the page repeats it as many times as
      // the file says, as the export does. A constant rate, for the reason
      // a GIF's copy has one; a key frame every frame, as animations are short.
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.6f", animation_rate(facts));
      args.insert(args.end(), {"-f", "apng", "-i", tool_path_arg(input), "-abort_on", "empty_output", "-map", "0:v:0",
                               "-an", "-sn", "-dn", "-vf",
                               fit_filter(kAnimationBox, kAnimationBox) + ",fps=" + rate + ":round=near",
                               "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-deadline", "realtime", "-cpu-used", "8",
                               "-crf", "20", "-b:v", "0", "-g", "1", "-fps_mode", "cfr", "-r", rate, "-fs", limit,
                               "-f", "webm", tool_path_arg(output)});
      return args;
    }
    case CopyRecipe::Video:
    case CopyRecipe::ToneMapped: {
      // The source's own frame times, less its start time as the export
      // takes it: the copy's time 0 is the export's timecode 0. A key frame
      // every half second keeps exact seeks short.
      const double rate = facts.frame_rate > 0 ? facts.frame_rate : 30;
      const int per_key = std::max(1, static_cast<int>(std::lround(rate / 2)));
      // Fitted first: tone mapping works on floating-point pictures.
      std::string filter = fit_filter(kVideoBoxWidth, kVideoBoxHeight);
      if (recipe == CopyRecipe::ToneMapped && !tone_map_filter.empty()) filter += "," + std::string(tone_map_filter);
      filter += ",format=yuv420p";
      args.insert(args.end(), {"-threads", kVideoDecodeThreads, "-i", tool_path_arg(input), "-abort_on", "empty_output", "-map", "0:v:0", "-map",
                               "0:a:0?", "-sn", "-dn", "-vf", filter, "-fps_mode", "passthrough", "-c:v", "libvpx-vp9",
                               "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf", "24", "-b:v", "0", "-g",
                               std::to_string(per_key)});
      if (recipe == CopyRecipe::ToneMapped) {
        args.insert(args.end(), {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
      }
      opus();
      args.insert(args.end(), {"-fs", limit, "-f", "webm", tool_path_arg(output)});
      return args;
    }
    case CopyRecipe::Sound:
      args.insert(args.end(), {"-i", tool_path_arg(input), "-map", "0:a:0", "-vn", "-sn", "-dn"});
      opus();
      args.insert(args.end(), {"-fs", limit, "-f", "webm", tool_path_arg(output)});
      return args;
  }
  return {};
}

}  // namespace korvane
