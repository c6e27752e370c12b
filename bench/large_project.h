// A large project for benchmarks: 10,000 clips with about 20 properties and a
// few keyframes each, 100 tracks, 1,000 media items and 50 markers.
#pragma once

#include <string>

#include "project/records.h"

namespace korvane::bench {

// Builds the same project on every call, with no clock or random input, so separate runs measure
// equal work. Clips refer to tracks and media by id strings computed from the loop counter, so the
// moduli in the clip loop must not exceed the track and media counts, or clips would name ids that
// do not exist.
inline ProjectData make_large_project() {
  ProjectData p;
  p.path = "/tmp/large.korvane";
  p.metadata = {"project-1", "Large", "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", 1920, 1080, 30, 1, "16:9",
                "#000000", 0, std::nullopt, 1};
  p.active_sequence_id = "seq-1";
  p.sequences.push_back({"seq-1", "Main", 1920, 1080, 30, 1, 0, "#000000"});
  for (int t = 0; t < 100; ++t) {
    p.tracks.push_back({"track-" + std::to_string(t), "seq-1", "Track " + std::to_string(t),
                        t % 2 ? TrackKind::Audio : TrackKind::Video, t, false, false, true, 64});
  }
  for (int m = 0; m < 1000; ++m) {
    MediaItem item;
    item.id = "media-" + std::to_string(m);
    item.name = "clip " + std::to_string(m);
    item.source_path = "/home/user/Videos/shoot/clip_" + std::to_string(m) + ".mp4";
    item.kind = MediaKind::Video;
    // Adding m gives each item its own length, from 10,000,000 to 10,000,999 microseconds.
    item.duration_us = 10'000'000 + m;
    item.width = 1920;
    item.height = 1080;
    item.frame_rate = "30/1";
    item.codec = "h264";
    item.audio_channels = 2;
    // Reads item.id, so the id has to be set first.
    item.thumbnail_path = "/home/user/.local/share/Korvane/cache/project-1/" + item.id + ".jpg";
    item.created_at = "2026-01-01T00:00:00Z";
    p.media.push_back(std::move(item));
  }
  for (int c = 0; c < 10000; ++c) {
    Clip clip;
    clip.id = "clip-" + std::to_string(c);
    clip.sequence_id = "seq-1";
    clip.track_id = "track-" + std::to_string(c % 100);
    clip.media_id = "media-" + std::to_string(c % 1000);
    clip.name = "Clip " + std::to_string(c);
    clip.kind = ClipKind::Video;
    // Clips are dealt out across the tracks in rounds of 100, each round starting 2 s later, so a
    // track's clips lie end to end without overlap. Clip 1234 gets track-34, media-234 and a start
    // of 12 * 2,000,000 = 24,000,000.
    clip.start_us = int64_t{c / 100} * 2'000'000;
    clip.duration_us = 2'000'000;
    clip.source_duration_us = 2'000'000;
    // Integers, fractions, booleans, strings and nested keyframes are mixed so that the JSON code
    // meets each kind of value in every clip.
    clip.properties = JsonValue{
        {"x", 12.5},          {"y", -4},          {"scale", 1.0},        {"rotation", 0},
        {"opacity", 1},       {"volume", 0.8},    {"speed", 1},          {"brightness", 0},
        {"contrast", 1},      {"saturation", 1},  {"blendMode", "normal"}, {"fadeInUs", 0},
        {"fadeOutUs", 250000}, {"cropLeft", 0},   {"cropRight", 0},      {"cropTop", 0},
        {"cropBottom", 0},    {"flipH", false},   {"flipV", false},
        {"keyframes",
         {{"opacity", {{{"timeUs", 0}, {"value", 0}, {"easing", "linear"}},
                       {{"timeUs", 500000}, {"value", 1}, {"easing", "easeOut"}}}},
          {"scale", {{{"timeUs", 0}, {"value", 1.0}, {"easing", "linear"}}}}}},
    };
    p.clips.push_back(std::move(clip));
  }
  for (int k = 0; k < 50; ++k) {
    // One marker a second, from 0 to 49 s.
    p.markers.push_back({"marker-" + std::to_string(k), "seq-1", int64_t{k} * 1'000'000, "Marker", "#b7f34a"});
  }
  p.settings = JsonValue{{"startingPreset", "blank"}, {"proxyMode", "off"}, {"timelineZoom", 0.00008}};
  return p;
}

}  // namespace korvane::bench
