/*
 * Turns ffprobe's JSON report on a media file into typed records and derives from them what a
 * media item needs, such as shown size, length, alpha and start offset. probe_media picks the
 * argument list for a still or for other media, runs the tool and hands its output to
 * parse_probe_report. That function watches for repeated keys while the text is parsed, then lets
 * read_root and read_stream build the ProbeRoot. Decode errors raised on the way are caught there
 * and come back as an AppError. The functions that take a ProbeRoot work on the finished record
 * alone and start no tool, while require_stream probes the file afresh.
 */
#include "media/probe.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "media/command_lines.h"
#include "media/tool_run.h"
#include "media/tools.h"
#include "media/animated_picture.h"
#include "support/json_decode.h"
#include "support/json_text.h"
#include "support/process.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "support/uuid.h"

namespace korvane {

namespace {

using json::Value;

// Which of the report's records an object or array is, for the repeated-key test.
enum class Level { Root, Format, StreamsArray, Stream, Other };

// Keys that may not occur twice in one object of the given level. A key outside these sets, such
// as a stream's "tags", may repeat without the report being refused.
bool listed_key(Level level, const std::string& key) {
  static const std::set<std::string> root = {"streams", "format"};
  static const std::set<std::string> format = {"duration"};
  static const std::set<std::string> stream = {"codec_type",     "codec_name", "width",    "height",
                                               "avg_frame_rate", "r_frame_rate", "channels", "duration"};
  switch (level) {
    case Level::Root: return root.count(key) > 0;
    case Level::Format: return format.count(key) > 0;
    case Level::Stream: return stream.count(key) > 0;
    default: return false;
  }
}

// One object or array still open during parsing. `last_key` names the member whose value comes
// next, which tells what kind of record a child is. `seen` belongs to this one object, so two
// streams may each have a "width".
struct Frame {
  Level level;
  std::string last_key;
  std::set<std::string> seen;
};

std::optional<std::string> opt_string(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json::read_optional_string(*it);
}

std::optional<int64_t> opt_integer(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json::read_optional_integer_field(*it);
}

// A missing key and a value of another type both give none, so an odd value here cannot make the
// whole report fail.
std::optional<std::string> opt_string_leniently(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The display matrix's turn in a stream's or a frame's side data.
std::optional<int64_t> side_data_rotation(const Value& value) {
  auto it = value.find("side_data_list");
  if (it == value.end() || !it->is_array()) return std::nullopt;
  for (const Value& side : *it) {
    if (!side.is_object()) continue;
    auto rotation = side.find("rotation");
    if (rotation != side.end() && rotation->is_number()) {
      const double degrees = rotation->get<double>();
      // The bound is tested before rounding because llround has no defined result for a value
      // outside its range. The first entry with a numeric rotation decides: when it is unusable
      // the answer is none, and later entries are not looked at.
      if (std::isfinite(degrees) && std::fabs(degrees) < 1e6) return std::llround(degrees);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

ProbeStream read_stream(const Value& value) {
  if (!value.is_object()) json::fail_invalid_type(value, "struct ProbeStream");
  ProbeStream s;
  s.codec_type = opt_string(value, "codec_type");
  s.codec_name = opt_string(value, "codec_name");
  s.width = opt_integer(value, "width");
  s.height = opt_integer(value, "height");
  s.avg_frame_rate = opt_string(value, "avg_frame_rate");
  s.r_frame_rate = opt_string(value, "r_frame_rate");
  s.channels = opt_integer(value, "channels");
  s.duration = opt_string(value, "duration");
  // Read leniently: these keys are not part of the checked report.
  if (auto it = value.find("disposition"); it != value.end() && it->is_object()) {
    auto pic = it->find("attached_pic");
    // Marks a cover picture stored as a video stream, as in a song with album art. The picture
    // choices further down pass over such streams.
    s.attached_picture = pic != it->end() && pic->is_number() && pic->get<double>() != 0;
  }
  s.rotation = side_data_rotation(value);
  s.sample_aspect_ratio = opt_string_leniently(value, "sample_aspect_ratio");
  s.pix_fmt = opt_string_leniently(value, "pix_fmt");
  s.color_transfer = opt_string_leniently(value, "color_transfer");
  s.start_time = opt_string_leniently(value, "start_time");
  if (auto it = value.find("tags"); it != value.end() && it->is_object()) {
    auto mode = it->find("alpha_mode");
    // Only the text "1" counts; a JSON number 1 does not.
    s.alpha_mode = mode != it->end() && mode->is_string() && mode->get<std::string>() == "1";
  }
  // The tag is a fallback, read only when the side data gave no turn.
  if (auto it = value.find("tags"); !s.rotation && it != value.end() && it->is_object()) {
    auto rotate = it->find("rotate");
    if (rotate != it->end() && rotate->is_string()) {
      const std::string text = rotate->get<std::string>();
      int64_t degrees = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), degrees);
      // The number must fill the whole text: "90" gives 90, while "90 deg" leaves the rotation
      // unset.
      if (ec == std::errc() && end == text.data() + text.size() && degrees > -1000000 && degrees < 1000000) {
        s.rotation = degrees;
      }
    }
  }
  return s;
}

// The stored width as shown: stretched by a pixel shape other than square
// (anamorphic video). Unknown or unreadable shapes count as square.
std::optional<int64_t> display_width(const ProbeStream& stream) {
  if (!stream.width || !stream.sample_aspect_ratio) return stream.width;
  const std::string& text = *stream.sample_aspect_ratio;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return stream.width;
  int64_t num = 0;
  int64_t den = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const auto first = std::from_chars(begin, begin + colon, num);
  const auto second = std::from_chars(begin + colon + 1, end, den);
  // Each number must fill its side of the colon. A shape of "0:1" ends here through `num <= 0` and
  // counts as square. With both factors at most 1000000, the product below stays near 10^12, far
  // inside 64 bits.
  if (first.ec != std::errc() || first.ptr != begin + colon || second.ec != std::errc() || second.ptr != end ||
      num <= 0 || den <= 0 || num > 1000000 || den > 1000000 || *stream.width <= 0 || *stream.width > 1000000) {
    return stream.width;
  }
  // Adding half the divisor rounds to the nearest pixel: 1440 wide at 4:3 gives (5760 + 1) / 3 =
  // 1920. The lower bound of 1 keeps a very narrow shape from giving a width of 0.
  return std::max<int64_t>(1, (*stream.width * num + den / 2) / den);
}

// A quarter turn either way shows the picture with its sides swapped.
bool turned_sideways(const ProbeStream& stream) {
  if (!stream.rotation) return false;
  // The remainder keeps the sign of a negative turn, hence the second step: -90 becomes 270, and
  // 450 becomes 90.
  const int64_t quarter = ((*stream.rotation % 360) + 360) % 360;
  return quarter == 90 || quarter == 270;
}

// A missing or null "streams" leaves the list unset, which differs from an empty list:
// build_media_item states that a video has no sound only when a list was given.
ProbeRoot read_root(const Value& value) {
  if (!value.is_object()) json::fail_invalid_type(value, "struct ProbeRoot");
  ProbeRoot root;
  if (auto it = value.find("streams"); it != value.end() && !it->is_null()) {
    root.streams = json::read_list<ProbeStream>(*it, read_stream);
  }
  // A still's turn (a photo's EXIF orientation) is reported on its frame only.
  if (auto it = value.find("frames"); root.streams && it != value.end() && it->is_array()) {
    for (const Value& frame : *it) {
      if (!frame.is_object()) continue;
      auto index = frame.find("stream_index");
      // Accepting unsigned numbers only keeps a negative index from turning into a huge one in the
      // conversion below.
      if (index == frame.end() || !index->is_number_unsigned()) continue;
      const auto at = index->get<uint64_t>();
      // The index is taken as a position in the streams list. A turn already known, from the
      // stream itself or an earlier frame, is kept.
      if (at >= root.streams->size() || (*root.streams)[at].rotation) continue;
      (*root.streams)[at].rotation = side_data_rotation(frame);
    }
  }
  if (auto it = value.find("format"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) json::fail_invalid_type(*it, "struct ProbeFormat");
    // The duration goes through the checked reader, the start time through the lenient one.
    root.format = ProbeFormat{opt_string(*it, "duration"), opt_string_leniently(*it, "start_time")};
  }
  return root;
}

}  // namespace

// Errors have an order: broken JSON first, then a repeated key, then a value of the wrong type. A
// repeat has to be caught during parsing, since the finished object holds one entry per key.
Result<ProbeRoot> parse_probe_report(std::string_view text) {
  std::vector<Frame> stack;
  std::string repeated;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    // Places a new object or array by its parent, so it must run before the child is pushed. An
    // object under the root's "format" is Format, an array under "streams" is StreamsArray, and an
    // object in that array is Stream. A "streams" that is an object falls to Other.
    auto child_level = [&](bool is_object) {
      if (stack.empty()) return is_object ? Level::Root : Level::Other;
      const Frame& parent = stack.back();
      if (parent.level == Level::Root && is_object && parent.last_key == "format") return Level::Format;
      if (parent.level == Level::Root && !is_object && parent.last_key == "streams") return Level::StreamsArray;
      if (parent.level == Level::StreamsArray && is_object) return Level::Stream;
      return Level::Other;
    };
    switch (event) {
      case E::object_start: stack.push_back({child_level(true), {}, {}}); break;
      case E::array_start: stack.push_back({child_level(false), {}, {}}); break;
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key: {
        // A key arrives only inside an open object, so the stack is not empty here.
        Frame& top = stack.back();
        top.last_key = parsed.get<std::string>();
        // The insertion reports false for a key already seen in this object. The first repeat
        // found is the one named in the error, so {"format":{"duration":"1","duration":"2"}} gives
        // "duration".
        if (listed_key(top.level, top.last_key) && !top.seen.insert(top.last_key).second && repeated.empty()) {
          repeated = top.last_key;
        }
        break;
      }
      case E::value: break;
    }
    // Returning false would drop the value from the parsed result.
    return true;
  };
  auto parsed = json::parse_text(text, callback);
  if (!parsed.ok()) return std::move(parsed).error();
  if (!repeated.empty()) return AppError::json("duplicate field `" + repeated + "`");
  try {
    return read_root(*parsed);
  } catch (const json::DecodeError& e) {
    return AppError::json(e.message);
  }
}

Result<ProbeRoot> probe_media(std::string_view path) {
  // Located first: without the prober, nothing about the file is asked.
  auto ffprobe = require_tool("ffprobe");
  if (!ffprobe.ok()) return std::move(ffprobe).error();
  auto source = OpenedSource::open(path);
  if (!source.ok()) return std::move(source).error();
  return probe_media(*source);
}

// A report that parses may still lack a WebP's size. For a still, that size is then filled in from
// the file's own animation data.
Result<ProbeRoot> probe_media(const OpenedSource& source) {
  const bool still = media_kind_for_path(source.path()) == MediaKind::Image;
  const std::string& input = source.tool_path();
  const ArgList args = still ? build_still_probe_args(input) : build_probe_args(input);
  auto output = run_media_tool("ffprobe", args, &source);
  if (!output.ok()) return std::move(output).error();
  if (!output->succeeded()) return tool_failure("ffprobe", *output, args, &source);
  auto report = parse_probe_report(output->stdout_bytes);
  if (report.ok() && still && report->streams) {
    for (ProbeStream& stream : *report->streams) {
      // Reached past this test only by a WebP stream whose width is missing or not positive. A
      // stream without a codec type or name compares unequal and is skipped.
      if (stream.codec_type != "video" || stream.codec_name != "webp" || stream.width.value_or(0) > 0) continue;
      if (const auto animation = read_webp_animation(source)) {
        stream.width = animation->width;
        stream.height = animation->height;
        stream.webp_animation = true;
      }
      // One such stream is enough, whether or not an animation was read, because the animation
      // data describes the file and not a stream.
      break;
    }
  }
  return report;
}

// A failed probe counts as success here, so a caller that uses this to explain an earlier failure
// can still report its own error. A cover picture is a video stream too and counts as a picture.
Status require_stream(std::string_view path, StreamKind kind) {
  auto probe = probe_media(path);
  if (!probe.ok()) return {};
  const char* wanted = kind == StreamKind::Picture ? "video" : "audio";
  for (const ProbeStream& stream : probe->streams.value_or(std::vector<ProbeStream>{})) {
    if (stream.codec_type == wanted) return {};
  }
  return AppError::media_operation(std::string("The file has no ") + (kind == StreamKind::Picture ? "picture" : "sound") +
                                   ": " + std::string(path));
}

namespace {

// Pixel formats with an alpha plane, and palettes, whose entries may be transparent.
bool format_has_alpha(std::string_view format) {
  // Searched anywhere in the name, so that variants with a depth or byte order, such as
  // "rgba64le", match as well.
  for (std::string_view mark : {"rgba", "bgra", "argb", "abgr"}) {
    if (format.find(mark) != std::string_view::npos) return true;
  }
  for (std::string_view start : {"yuva", "gbrap", "ya8", "ya16"}) {
    if (format.substr(0, start.size()) == start) return true;
  }
  return format == "pal8";
}

}  // namespace

// The first video stream that is not a cover decides; later ones are not considered.
PictureAlpha picture_alpha(const ProbeRoot& probe) {
  for (const ProbeStream& stream : probe.streams.value_or(std::vector<ProbeStream>{})) {
    if (stream.codec_type != "video" || stream.attached_picture) continue;
    // VP8 and VP9 keep alpha apart from the main picture, so the pixel format does not show it.
    // The tag is therefore tested first, and the answer names the decoder that reads the alpha.
    if (stream.alpha_mode && stream.codec_name == "vp9") return {true, "libvpx-vp9"};
    if (stream.alpha_mode && stream.codec_name == "vp8") return {true, "libvpx"};
    return {stream.pix_fmt && format_has_alpha(*stream.pix_fmt), {}};
  }
  return {};
}

namespace {

// The pointer leads into `probe` and holds only while that record lives unchanged. Null means
// there is no picture besides covers.
const ProbeStream* first_picture_stream(const ProbeRoot& probe) {
  if (!probe.streams) return nullptr;
  for (const ProbeStream& stream : *probe.streams) {
    if (stream.codec_type == "video" && !stream.attached_picture) return &stream;
  }
  return nullptr;
}

// Signed seconds as microseconds (a stream may start before 0); none when unreadable.
std::optional<int64_t> signed_seconds_us(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // The sign is taken off first because seconds_text_to_us turns negative values into 0. "-0.5" is
  // read as 500000 and returned as -500000.
  const bool negative = text->front() == '-';
  const auto magnitude = seconds_text_to_us(negative ? std::string_view(*text).substr(1) : std::string_view(*text));
  if (!magnitude) return std::nullopt;
  return negative ? -*magnitude : *magnitude;
}

}  // namespace

std::string picture_transfer(const ProbeRoot& probe) {
  const ProbeStream* stream = first_picture_stream(probe);
  return stream ? stream->color_transfer.value_or(std::string()) : std::string();
}

int64_t first_picture_us(const ProbeRoot& probe) {
  const ProbeStream* stream = first_picture_stream(probe);
  const auto picture = stream ? signed_seconds_us(stream->start_time) : std::nullopt;
  if (!picture) return 0;
  const auto file = probe.format ? signed_seconds_us(probe.format->start_time) : std::nullopt;
  // The picture's start counted from the file's start: 1.48 s in a file starting at 1.4 s gives
  // 80000. An unreadable file start counts as 0, and a picture that starts before the file gives
  // 0.
  return std::max<int64_t>(0, *picture - file.value_or(0));
}

bool animated_png(const ProbeRoot& probe) {
  const ProbeStream* stream = first_picture_stream(probe);
  return stream && stream->codec_name == "apng";
}

// The mark is set by probe_media and not read from the report, so a root straight from
// parse_probe_report does not carry it.
bool animated_webp(const ProbeRoot& probe) {
  const ProbeStream* stream = first_picture_stream(probe);
  return stream && stream->webp_animation;
}

// The folder part is cut first, so a dot in "a.b/clip" does not count. A name such as ".gif" has
// no extension, while "clip." has an empty one.
std::optional<std::string_view> path_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<MediaKind> media_kind_for_path(std::string_view path) {
  const auto ext = path_extension(path);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  std::string lower(*ext);
  for (char& c : lower) {
    // Only ASCII letters are lowered, which keeps the match independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The kind follows the name alone: a GIF is a Video, while PNG and WebP are Images even when
  // animated. probe_media chooses its arguments by this kind.
  static const std::pair<const char*, MediaKind> kTable[] = {
      {"mp4", MediaKind::Video},   {"mov", MediaKind::Video},    {"mkv", MediaKind::Video},
      {"avi", MediaKind::Video},   {"m4v", MediaKind::Video},    {"mpg", MediaKind::Video},
      {"mpeg", MediaKind::Video},  {"webm", MediaKind::Video},   {"gif", MediaKind::Video},
      {"wav", MediaKind::Audio},   {"mp3", MediaKind::Audio},    {"aac", MediaKind::Audio},
      {"m4a", MediaKind::Audio},   {"ogg", MediaKind::Audio},    {"flac", MediaKind::Audio},
      {"opus", MediaKind::Audio},  {"png", MediaKind::Image},    {"jpg", MediaKind::Image},
      {"jpeg", MediaKind::Image},  {"bmp", MediaKind::Image},    {"tif", MediaKind::Image},
      {"tiff", MediaKind::Image},  {"webp", MediaKind::Image},   {"srt", MediaKind::Subtitle},
      {"vtt", MediaKind::Subtitle}, {"ass", MediaKind::Subtitle}, {"3dl", MediaKind::Lut},
      {"cube", MediaKind::Lut},    {"zip", MediaKind::AssetPack}, {"korvanepack", MediaKind::AssetPack},
  };
  for (const auto& [word, kind] : kTable) {
    if (lower == word) return kind;
  }
  return std::nullopt;
}

// None means the text is not a decimal number. Zero, negative, NaN and infinite values are read
// but give 0.
std::optional<int64_t> seconds_text_to_us(std::string_view text) {
  // strtod accepts leading white space and reads the locale's decimal
  // separator; refuse the first and parse in the C locale.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(text);
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, c_locale);
  // Text left over refuses the whole: "N/A" stops at its start and "12.5s" at the letter.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // Hexadecimal floats are not decimal text.
  if (copy.find_first_of("xX") != std::string::npos) return std::nullopt;
  // Written as a negation so that NaN, which fails every comparison, is caught too.
  if (!(value > 0) || std::isinf(value)) return 0;
  const double scaled = std::round(value * 1000000.0);
  // The constant becomes 2^63 as a double, one more than the type holds. Testing with >= keeps the
  // cast below within range.
  if (scaled >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(scaled);
}

// `kind` is a starting point that the streams may change, and `probe` may be none, in which case
// the item keeps that kind and its default length. For size, frame rate, channels and codec, the
// first stream that has a value wins.
MediaItem build_media_item(std::string_view path, MediaKind kind, const std::optional<ProbeRoot>& probe) {
  MediaItem item;
  item.id = new_uuid_v4();
  std::string_view name = path;
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) name = path.substr(slash + 1);
  // Only the last extension goes: "clip.tar.mp4" becomes "clip.tar", and ".hidden" stays whole.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  item.name = !name.empty() && is_valid_utf8(name) ? std::string(name) : "Media";
  item.source_path = lossy_utf8(path);
  item.kind = kind;
  const bool image = kind == MediaKind::Image;
  item.duration_us = image ? kImageDurationUs : 0;
  if (probe && probe->format && probe->format->duration && !image) {
    if (auto us = seconds_text_to_us(*probe->format->duration)) item.duration_us = *us;
  }
  if (probe && probe->streams) {
    for (const ProbeStream& stream : *probe->streams) {
      const bool video = stream.codec_type == "video";
      const bool audio = stream.codec_type == "audio";
      if (!video && !audio) continue;
      // Skipping covers keeps a song with album art from becoming a Video with the cover's size.
      if (video && stream.attached_picture) continue;
      if (video) {
        // Recorded as shown: a phone clip turned a quarter is taller than wide.
        // Pixels of another shape are shown stretched (a video player's
        // way); a still's pixels are shown square, as the engines show them.
        const std::optional<int64_t> width = image ? stream.width : display_width(stream);
        const bool sideways = turned_sideways(stream);
        // Stretching comes before the swap, so for a sideways clip the stretched width becomes the
        // height: 1920x1080 with square pixels, turned -90, is recorded as 1080x1920.
        if (!item.width) item.width = sideways ? stream.height : width;
        if (!item.height) item.height = sideways ? width : stream.height;
        if (!item.frame_rate) item.frame_rate = stream.avg_frame_rate ? stream.avg_frame_rate : stream.r_frame_rate;
        if (item.kind != MediaKind::Image) item.kind = MediaKind::Video;
      } else {
        if (!item.audio_channels) item.audio_channels = stream.channels;
        // Sound does not override a picture, whatever the order of the streams. A file that came
        // in as Video and holds only sound stays Video.
        if (item.kind != MediaKind::Video && item.kind != MediaKind::Image) item.kind = MediaKind::Audio;
      }
      if (!item.codec) item.codec = stream.codec_name;
      // A still's length is fixed; its streams say nothing useful about it.
      if (stream.duration && !image) {
        // The longest length wins: a container of 10.0 s with a stream of 10.04 s gives 10040000.
        if (auto us = seconds_text_to_us(*stream.duration)) item.duration_us = std::max(item.duration_us, *us);
      }
    }
  }
  // A video whose report lists its streams and no sound has none: say so,
  // so that nothing tries to read its sound later.
  if (probe && probe->streams && item.kind == MediaKind::Video && !item.audio_channels) item.audio_channels = 0;
  item.missing = false;
  item.created_at = now_timestamp();
  return item;
}

}  // namespace korvane
