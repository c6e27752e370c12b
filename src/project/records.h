// The project records exchanged with the page and stored in a project file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/free_json.h"

namespace korvane {

// ClipKind and TrackKind share words such as Video and Caption, but scoped enums don't convert
// into one another, so code pairing a clip with a track has to map the kinds explicitly.
enum class ClipKind { Video, Audio, Image, Text, Caption, Adjustment };
enum class TrackKind { Video, Audio, Caption, Adjustment };
// Unknown exists only here and is what a default-constructed MediaItem starts with.
enum class MediaKind { Video, Audio, Image, Subtitle, Lut, AssetPack, Unknown };

struct ProjectMetadata {
  std::string id;
  std::string name;
  std::string created_at;
  std::string modified_at;
  int64_t width = 0;
  int64_t height = 0;
  // The rate is a fraction, so 30000 over 1001 stays exact where 29.97 would be rounded. Both
  // halves start at 0, so the denominator must be filled in before anything divides by it.
  int64_t frame_rate_num = 0;
  int64_t frame_rate_den = 0;
  std::string aspect_ratio;
  std::string background_color;
  int64_t duration_us = 0;
  std::optional<std::string> thumbnail_path;
  int64_t schema_version = 0;
  // The defaulted comparison covers each member, so a newly added field takes part in equality
  // without further work.
  bool operator==(const ProjectMetadata&) const = default;
};

struct Sequence {
  std::string id;
  std::string name;
  int64_t width = 0;
  int64_t height = 0;
  int64_t frame_rate_num = 0;
  int64_t frame_rate_den = 0;
  int64_t duration_us = 0;
  std::string background_color;
  bool operator==(const Sequence&) const = default;
};

struct Track {
  std::string id;
  std::string sequence_id;
  std::string name;
  TrackKind kind = TrackKind::Video;
  int64_t index = 0;
  bool locked = false;
  bool muted = false;
  // Starts true, unlike the two flags above, so a track built without setting it is shown.
  bool visible = true;
  int64_t height = 0;
  bool operator==(const Track&) const = default;
};

struct MediaItem {
  std::string id;
  std::string name;
  std::string source_path;
  MediaKind kind = MediaKind::Unknown;
  int64_t duration_us = 0;
  // An empty optional means the value is not known, which equality keeps distinct from a stored 0.
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<std::string> frame_rate;
  std::optional<std::string> codec;
  std::optional<int64_t> audio_channels;
  std::optional<std::string> thumbnail_path;
  std::optional<std::string> waveform_path;
  // A snapshot of whether source_path could be found. The merge and relink functions recompute it
  // from the file system before they save.
  bool missing = false;
  std::string created_at;
  bool operator==(const MediaItem&) const = default;
};

struct Clip {
  std::string id;
  std::string sequence_id;
  std::string track_id;
  // Refers to a MediaItem by its id, which is why a merge that replaces an item keeps the old id.
  // Empty when the clip refers to no item.
  std::optional<std::string> media_id;
  std::string name;
  ClipKind kind = ClipKind::Video;
  int64_t start_us = 0;
  int64_t duration_us = 0;
  int64_t source_in_us = 0;
  int64_t source_duration_us = 0;
  bool enabled = true;
  std::optional<std::string> linked_clip_id;
  // Clip's defaulted equality relies on this type being comparable; otherwise that operator would
  // be deleted.
  FreeJson properties;
  bool operator==(const Clip&) const = default;
};

struct Marker {
  std::string id;
  std::string sequence_id;
  int64_t time_us = 0;
  std::string name;
  std::string color;
  bool operator==(const Marker&) const = default;
};

// Sequences, tracks, clips and markers sit in flat lists linked by id strings, and nothing in
// these types checks that an id resolves. Code that removes or renumbers a record must update
// those pointing at it. Equality also depends on the order within each list.
struct ProjectData {
  std::string path;
  ProjectMetadata metadata;
  std::string active_sequence_id;
  std::vector<Sequence> sequences;
  std::vector<Track> tracks;
  std::vector<MediaItem> media;
  std::vector<Clip> clips;
  std::vector<Marker> markers;
  FreeJson settings;
  bool operator==(const ProjectData&) const = default;
};

struct NewProjectRequest {
  std::string name;
  std::string save_location;
  std::string aspect_ratio;
  int64_t width = 0;
  int64_t height = 0;
  int64_t frame_rate_num = 0;
  int64_t frame_rate_den = 0;
  std::string background_color;
  std::string starting_preset;
  bool operator==(const NewProjectRequest&) const = default;
};

struct RecentProjectSummary {
  std::string id;
  std::string name;
  std::string path;
  std::string modified_at;
  int64_t duration_us = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t frame_rate_num = 0;
  int64_t frame_rate_den = 0;
  std::optional<std::string> thumbnail_path;
  int64_t missing_media_count = 0;
  bool operator==(const RecentProjectSummary&) const = default;
};

struct AppSettings {
  std::vector<std::string> recent_project_paths;
  std::string default_project_location;
  std::string default_export_location;
  // Unsigned like backup_count, so subtracting below zero wraps to a huge value.
  uint64_t autosave_interval_seconds = 0;
  uint64_t backup_count = 0;
  bool reopen_last_project = false;
  std::string preview_quality;
  std::string proxy_mode;
  bool operator==(const AppSettings&) const = default;
};

// Kind words as written on the wire and in the database.
const char* to_text(ClipKind kind);
const char* to_text(TrackKind kind);
const char* to_text(MediaKind kind);
// The result is optional, so callers must decide what to do with text that names no kind.
std::optional<ClipKind> clip_kind_from_text(std::string_view text);
std::optional<TrackKind> track_kind_from_text(std::string_view text);
std::optional<MediaKind> media_kind_from_text(std::string_view text);

}  // namespace korvane
