// Which files the preview plays through a video copy, and how each copy is
// made. The page's engines play most files as they are; these they do not
// play as the export shows them:
// - an animated GIF: neither engine takes one in a video element;
// - MPEG program and transport streams: the real window's engine seeks
//   them by guessing from the bit rate, and shows other frames than the
//   export for a time;
// - HDR video (PQ or HLG transfer): shown without tone mapping, washed out;
// - H.264 and HEVC with open GOPs (x265's default): the real window's
//   engine shows a key frame for a seek to the frames displayed just before
//   it, which are decoded after it from the frames of the GOP before;
// - a WAV whose samples pass 2 GiB: the engine's reader stops there;
// - an animated PNG or WebP: an <img> plays it from when it loads, not with
//   the playhead; its copy holds one pass, which the page repeats as the
//   export does.
// Pure functions: they start nothing and touch no file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/command_lines.h"

namespace korvane {

enum class CopyRecipe {
  AsItIs,     // no copy: the file is played as it is
  Animation,  // a GIF's frames at their own times
  Video,      // every frame at the export's time, from 0 at the file's start
  ToneMapped, // as Video, and HDR brought to standard range
  Sound,      // the sound, compressed
  AnimatedPicture,  // one pass of an animated PNG (a WebP decoded to one) at its frames' times
};

// Stable names, kept in the cache's records.
std::string_view recipe_name(CopyRecipe recipe);
std::optional<CopyRecipe> recipe_from_name(std::string_view name);

// What the probe says of a file, as far as the choice needs it.
struct PlayableFacts {
  std::string format;  // ffprobe's format_name, e.g. "mpeg", "mpegts", "wav"
  int64_t size = 0;    // bytes
  double duration_s = 0;
  bool has_video = false;  // a moving picture, not a cover
  std::string video_codec;
  int64_t width = 0;
  int64_t height = 0;
  double frame_rate = 0;  // frames a second, 0 when unknown
  std::string color_transfer;
  bool has_audio = false;
  int64_t audio_channels = 0;
  // A key frame is followed, in decoding order, by frames shown before it
  // (from the open-GOP probe; false when it was not asked).
  bool open_gop = false;
};

// The probe that gives PlayableFacts (JSON).
ArgList build_playable_probe_args(std::string_view input);
// None when the text is not the probe's report.
std::optional<PlayableFacts> parse_playable_facts(std::string_view json, int64_t size);

CopyRecipe choose_recipe(const PlayableFacts& facts);

// Whether the choice waits on the open-GOP probe: H.264 and HEVC the
// engines would otherwise play as they are.
bool needs_open_gop_probe(const PlayableFacts& facts);
// The open-GOP probe: the time and key flag of each video packet of the
// first seconds, in decoding order, read without decoding a picture. Key
// frames come at least every 250 frames in the common encoders' defaults,
// so the window holds a key frame after the first up to 23.976 frames a
// second; a longer GOP is taken as closed.
ArgList build_open_gop_probe_args(std::string_view input);
// From the probe's lines ("pts,flags"): some key frame is followed, before
// the next, by a frame shown before it.
bool parse_open_gop(std::string_view csv);

// A GIF's screen size and frame delays (centiseconds, as ffmpeg reads them).
struct AnimationFacts {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<int> delays_cs;
};
// The screen size from a GIF's first bytes (its signature and logical
// screen); none when the bytes are not a GIF's.
std::optional<AnimationFacts> gif_screen(std::string_view head);
// The frame delays of a GIF (centiseconds, one a line): ffprobe's packet
// durations, read without decoding a picture.
ArgList build_gif_delays_args(std::string_view gif_input);
std::vector<int> parse_gif_delays(std::string_view text);

// The copy's frame step in centiseconds. Engines show the first frame that
// has not ended at a sought time, so the copy has a constant rate and a GIF
// frame held for several steps is repeated. The greatest common divisor of
// the delays puts every frame at its exact time; when that would make the
// copy more than about twice the GIF's frames (one odd delay among even
// ones gives a step of 1 cs), the longest step that moves no frame's start
// by more than 1 cs is taken instead.
int choose_frame_step_cs(const std::vector<int>& delays_cs);

// Why a copy would cost too much to make (memory, time or disk), in the
// user's words; none when it is within the bounds.
std::optional<std::string> too_large_reason(CopyRecipe recipe, const PlayableFacts& facts,
                                            const AnimationFacts& animation, int frame_step_cs);

// The extension of the copy's file.
std::string_view copy_extension(CopyRecipe recipe);
// The largest copy written; a copy that reaches it is too large.
constexpr int64_t kMaxCopyBytes = int64_t{2} << 30;

// The ffmpeg command that writes the copy. `tone_map_filter` is used by
// ToneMapped only; AnimatedPicture reads `input` as an animated PNG.
ArgList build_copy_args(CopyRecipe recipe, const PlayableFacts& facts, std::string_view input,
                        std::string_view output, int frame_step_cs, std::string_view tone_map_filter = {});

}  // namespace korvane
