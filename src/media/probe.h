// Turning one source file into the facts kept about it: ffprobe's report,
// the kind by extension, and a new media item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records.h"
#include "support/error.h"

namespace korvane {

struct ProbeStream {
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::string> r_frame_rate;
  std::optional<int64_t> channels;
  std::optional<std::string> duration;
  // Cover art and similar pictures stored beside the sound ("disposition"
  // "attached_pic"); such a stream is no video.
  bool attached_picture = false;
  // How far the picture is turned when shown, in degrees (the display
  // matrix's rotation, else the older "rotate" tag).
  // For a still, the first frame's turn (a photo's EXIF orientation) where
  // the stream names none.
  std::optional<int64_t> rotation;
  // Width over height of one stored pixel, as "num:den" ("0:1" when unknown).
  std::optional<std::string> sample_aspect_ratio;
  std::optional<std::string> pix_fmt;
  // A WebM picture's transparency, stored beside it ("alpha_mode" tag):
  // ffmpeg's own VP8/VP9 decoders never read it.
  bool alpha_mode = false;
  // How the picture's values map to light ("smpte2084" and "arib-std-b67"
  // are HDR), as ffprobe names it.
  std::optional<std::string> color_transfer;
  // An animated WebP, whose size and frames only libwebp reads (ffmpeg's
  // reader reports a picture of no size).
  bool webp_animation = false;
  // When the stream's first frame or sound is, in seconds.
  std::optional<std::string> start_time;
  bool operator==(const ProbeStream&) const = default;
};

struct ProbeFormat {
  std::optional<std::string> duration;
  // The earliest stream's start: the file's own time 0 as players count it.
  std::optional<std::string> start_time;
  bool operator==(const ProbeFormat&) const = default;
};

struct ProbeRoot {
  std::optional<std::vector<ProbeStream>> streams;
  std::optional<ProbeFormat> format;
  bool operator==(const ProbeRoot&) const = default;
};

// Reads ffprobe's JSON report; unlisted keys are skipped, a wrong type or a
// repeated key fails with Json.
Result<ProbeRoot> parse_probe_report(std::string_view text);
class OpenedSource;
// Runs ffprobe on the file (opened here; PathNotAllowed unless it is a
// regular file), or on the file already opened; for a still it also reads
// the first frame, whose turn only shows there. An animated WebP's picture
// stream gets its size from libwebp.
Result<ProbeRoot> probe_media(std::string_view path);
Result<ProbeRoot> probe_media(const OpenedSource& source);

enum class StreamKind { Picture, Sound };
// After a tool failed on `path`: MediaOperation "The file has no picture:
// <path>" (or sound) when the file probes as media without a stream of that
// kind, which is the cause; else nothing, and the tool's own text stands.
Status require_stream(std::string_view path, StreamKind kind);

// How a source's first picture stream carries transparency, as an export
// must read it.
struct PictureAlpha {
  bool alpha = false;
  // The decoder that reads the transparency; empty for ffmpeg's own choice.
  std::string decoder;
};
PictureAlpha picture_alpha(const ProbeRoot& probe);
// The transfer of the first picture stream (cover art aside); empty when unnamed.
std::string picture_transfer(const ProbeRoot& probe);
// How long after the file's start (where players start it) its first
// picture stream begins; 0 when unknown or when there is none.
int64_t first_picture_us(const ProbeRoot& probe);
// Whether the first picture stream is an animated PNG, or an animated WebP.
bool animated_png(const ProbeRoot& probe);
bool animated_webp(const ProbeRoot& probe);

// By extension only (ASCII case-insensitive); none for an unknown one.
std::optional<MediaKind> media_kind_for_path(std::string_view path);
// The text after the last "." of the file name (none for ".mp4" or "README").
std::optional<std::string_view> path_extension(std::string_view path);
// Decimal seconds to microseconds: none when the text does not parse,
// 0 for zero, negatives, infinities and NaN, else rounded and saturated.
std::optional<int64_t> seconds_text_to_us(std::string_view text);

// Every image lasts this long, whatever a probe says of it.
constexpr int64_t kImageDurationUs = 5000000;

// A new item (fresh id, now as createdAt) from the path, the kind and what
// the probe found.
MediaItem build_media_item(std::string_view path, MediaKind kind, const std::optional<ProbeRoot>& probe);

}  // namespace korvane
