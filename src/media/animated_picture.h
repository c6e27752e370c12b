// Animated pictures (PNG and WebP): the facts ffmpeg does not give.
// ffmpeg's WebP reader decodes single pictures only (it reports an animation
// as a picture of no size), so an animation is read with libwebp's own
// demuxer and decoder, and written once as an animated PNG, which ffmpeg
// reads: the export and the preview then treat it as an animated PNG. Its
// animated PNG reader, asked to honour the file's loop count, plays every
// file for ever, and its "-stream_loop" misplaces the frames of every pass
// after the first: the counts are read here, for a filter to repeat the
// frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/error.h"

namespace korvane {

class OpenedSource;

struct WebpAnimation {
  int64_t width = 0;
  int64_t height = 0;
  int64_t frames = 0;
  // How many times it plays; 0 for ever.
  int64_t loop_count = 0;
};

struct PngAnimation {
  int64_t frames = 0;
  // How many times it plays; 0 for ever.
  int64_t plays = 0;
};
// An animated PNG's frame and play counts (its acTL chunk); none unless the
// file is one.
std::optional<PngAnimation> read_png_animation(int fd);

// The animation's facts from its header, without decoding a frame; none
// unless the file is an animated WebP.
std::optional<WebpAnimation> read_webp_animation(const OpenedSource& source);

// How many times an animated PNG or WebP plays as the export plays it (0
// for ever); none for any other file, a still picture among them.
std::optional<int64_t> picture_plays(const OpenedSource& source);

// The animation as an animated PNG with the same frames, times and loop
// count, under cache/decoded (one per version of the file; made on first use).
// MediaOperation when the file cannot be decoded or would take too much room.
Result<std::filesystem::path> decoded_webp_animation(const OpenedSource& source);

}  // namespace korvane
