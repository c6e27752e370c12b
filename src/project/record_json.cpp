/*
 * Converts project records and settings between C++ structs and JSON. Reading is driven by tables:
 * each record has an array of member names with setters, wrapped in a shape that json::read_record
 * applies to a parsed value, and nested records call back into the same deserialize functions.
 * Writing is done by hand, each writer appending to one shared output string, so a project is
 * built in a single buffer. Table and writer are separate lists of the same names, and a member
 * added to one has to be added to the other. Settings also have a text parser that rejects
 * repeated members and an indented writer.
 */
#include "project/record_json.h"

#include <array>

#include "support/json_text.h"
#include "support/json_write.h"

namespace korvane {

using json::Member;
using json::RecordShape;
using json::Value;

// ---- kinds ---------------------------------------------------------------

namespace {
// A word's position is the numeric value of its enumerator, since the code below casts between
// index and enum in both directions. Reordering or inserting words without the same change to the
// enum would silently rename kinds. Positions differ between the lists: "caption" is 4 for a clip
// but 2 for a track.
constexpr std::array<const char*, 6> kClipKindWords = {"video", "audio", "image", "text", "caption", "adjustment"};
constexpr std::array<const char*, 4> kTrackKindWords = {"video", "audio", "caption", "adjustment"};
constexpr std::array<const char*, 7> kMediaKindWords = {"video", "audio", "image", "subtitle",
                                                        "lut",   "assetPack", "unknown"};

// Compares whole words, case included, so "Video" gives nullopt. The array's length is deduced, so
// a longer list needs no change here.
template <class E, size_t N>
std::optional<E> kind_from(std::string_view text, const std::array<const char*, N>& words) {
  for (size_t i = 0; i < N; ++i) {
    if (text == words[i]) return static_cast<E>(i);
  }
  return std::nullopt;
}
}  // namespace

// The index is not checked: the kind must be one of the enumerators that the word list covers, or
// the read goes past the array.
const char* to_text(ClipKind kind) { return kClipKindWords[static_cast<size_t>(kind)]; }
const char* to_text(TrackKind kind) { return kTrackKindWords[static_cast<size_t>(kind)]; }
const char* to_text(MediaKind kind) { return kMediaKindWords[static_cast<size_t>(kind)]; }
std::optional<ClipKind> clip_kind_from_text(std::string_view text) { return kind_from<ClipKind>(text, kClipKindWords); }
std::optional<TrackKind> track_kind_from_text(std::string_view text) {
  return kind_from<TrackKind>(text, kTrackKindWords);
}
std::optional<MediaKind> media_kind_from_text(std::string_view text) {
  return kind_from<MediaKind>(text, kMediaKindWords);
}

// Here too the index that json::read_kind returns becomes the enum value, so the order of the
// words matters as much as in kind_from.
ClipKind deserialize_clip_kind(const Value& value) {
  return static_cast<ClipKind>(json::read_kind(value, kClipKindWords));
}
TrackKind deserialize_track_kind(const Value& value) {
  return static_cast<TrackKind>(json::read_kind(value, kTrackKindWords));
}
MediaKind deserialize_media_kind(const Value& value) {
  return static_cast<MediaKind>(json::read_kind(value, kMediaKindWords));
}

// ---- member tables -------------------------------------------------------

#define KV_STR(R, field) [](const Value& v, R& r) { r.field = json::read_string(v); }
// The setters made by these macros capture nothing, which lets them sit in constexpr tables. In
// the tables below the KV_OPT_ forms go with the members flagged false, and the plain forms with
// members flagged true.
#define KV_OPT_STR(R, field) [](const Value& v, R& r) { r.field = json::read_optional_string(v); }
#define KV_I64(R, field) [](const Value& v, R& r) { r.field = json::read_integer_field(v); }
#define KV_OPT_I64(R, field) [](const Value& v, R& r) { r.field = json::read_optional_integer_field(v); }
#define KV_BOOL(R, field) [](const Value& v, R& r) { r.field = json::read_bool(v); }

namespace {

// Each row holds the JSON name, a flag that is false just for the optional fields, and the setter
// that stores the value. The rows stand in the same order as the keys in write_project_metadata.
constexpr Member<ProjectMetadata> kMetadataMembers[] = {
    {"id", true, KV_STR(ProjectMetadata, id)},
    {"name", true, KV_STR(ProjectMetadata, name)},
    {"createdAt", true, KV_STR(ProjectMetadata, created_at)},
    {"modifiedAt", true, KV_STR(ProjectMetadata, modified_at)},
    {"width", true, KV_I64(ProjectMetadata, width)},
    {"height", true, KV_I64(ProjectMetadata, height)},
    {"frameRateNum", true, KV_I64(ProjectMetadata, frame_rate_num)},
    {"frameRateDen", true, KV_I64(ProjectMetadata, frame_rate_den)},
    {"aspectRatio", true, KV_STR(ProjectMetadata, aspect_ratio)},
    {"backgroundColor", true, KV_STR(ProjectMetadata, background_color)},
    {"durationUs", true, KV_I64(ProjectMetadata, duration_us)},
    {"thumbnailPath", false, KV_OPT_STR(ProjectMetadata, thumbnail_path)},
    {"schemaVersion", true, KV_I64(ProjectMetadata, schema_version)},
};
// The number in the second text is written by hand and has to equal the count of rows, 13 here.
// Nothing in this code derives one from the other, so adding a row means editing the text as well;
// the same holds for the shapes below.
constexpr RecordShape<ProjectMetadata> kMetadataShape = {"struct ProjectMetadata",
                                                         "struct ProjectMetadata with 13 elements", kMetadataMembers};

// The frame rate is held as two whole numbers, so a rate such as 30000/1001 is stored exactly
// instead of being rounded to 29.97.
constexpr Member<Sequence> kSequenceMembers[] = {
    {"id", true, KV_STR(Sequence, id)},
    {"name", true, KV_STR(Sequence, name)},
    {"width", true, KV_I64(Sequence, width)},
    {"height", true, KV_I64(Sequence, height)},
    {"frameRateNum", true, KV_I64(Sequence, frame_rate_num)},
    {"frameRateDen", true, KV_I64(Sequence, frame_rate_den)},
    {"durationUs", true, KV_I64(Sequence, duration_us)},
    {"backgroundColor", true, KV_STR(Sequence, background_color)},
};
constexpr RecordShape<Sequence> kSequenceShape = {"struct Sequence", "struct Sequence with 8 elements",
                                                  kSequenceMembers};

// The kind has its own setter because it is checked against the track words: "image" and "text"
// are good for a clip but not for a track.
constexpr Member<Track> kTrackMembers[] = {
    {"id", true, KV_STR(Track, id)},
    {"sequenceId", true, KV_STR(Track, sequence_id)},
    {"name", true, KV_STR(Track, name)},
    {"kind", true, [](const Value& v, Track& r) { r.kind = deserialize_track_kind(v); }},
    {"index", true, KV_I64(Track, index)},
    {"locked", true, KV_BOOL(Track, locked)},
    {"muted", true, KV_BOOL(Track, muted)},
    {"visible", true, KV_BOOL(Track, visible)},
    {"height", true, KV_I64(Track, height)},
};
constexpr RecordShape<Track> kTrackShape = {"struct Track", "struct Track with 9 elements", kTrackMembers};

// Unlike the project and sequence records, a media item keeps its frame rate as optional text, and
// its width and height may be absent.
constexpr Member<MediaItem> kMediaItemMembers[] = {
    {"id", true, KV_STR(MediaItem, id)},
    {"name", true, KV_STR(MediaItem, name)},
    {"sourcePath", true, KV_STR(MediaItem, source_path)},
    {"kind", true, [](const Value& v, MediaItem& r) { r.kind = deserialize_media_kind(v); }},
    {"durationUs", true, KV_I64(MediaItem, duration_us)},
    {"width", false, KV_OPT_I64(MediaItem, width)},
    {"height", false, KV_OPT_I64(MediaItem, height)},
    {"frameRate", false, KV_OPT_STR(MediaItem, frame_rate)},
    {"codec", false, KV_OPT_STR(MediaItem, codec)},
    {"audioChannels", false, KV_OPT_I64(MediaItem, audio_channels)},
    {"thumbnailPath", false, KV_OPT_STR(MediaItem, thumbnail_path)},
    {"waveformPath", false, KV_OPT_STR(MediaItem, waveform_path)},
    {"missing", true, KV_BOOL(MediaItem, missing)},
    {"createdAt", true, KV_STR(MediaItem, created_at)},
};
constexpr RecordShape<MediaItem> kMediaItemShape = {"struct MediaItem", "struct MediaItem with 14 elements",
                                                    kMediaItemMembers};

// properties goes into a FreeJson without a member table, so its inner names are not checked here;
// write_clip later puts its text back into the output.
constexpr Member<Clip> kClipMembers[] = {
    {"id", true, KV_STR(Clip, id)},
    {"sequenceId", true, KV_STR(Clip, sequence_id)},
    {"trackId", true, KV_STR(Clip, track_id)},
    {"mediaId", false, KV_OPT_STR(Clip, media_id)},
    {"name", true, KV_STR(Clip, name)},
    {"kind", true, [](const Value& v, Clip& r) { r.kind = deserialize_clip_kind(v); }},
    {"startUs", true, KV_I64(Clip, start_us)},
    {"durationUs", true, KV_I64(Clip, duration_us)},
    {"sourceInUs", true, KV_I64(Clip, source_in_us)},
    {"sourceDurationUs", true, KV_I64(Clip, source_duration_us)},
    {"enabled", true, KV_BOOL(Clip, enabled)},
    {"linkedClipId", false, KV_OPT_STR(Clip, linked_clip_id)},
    {"properties", true, [](const Value& v, Clip& r) { r.properties = FreeJson(v); }},
};
constexpr RecordShape<Clip> kClipShape = {"struct Clip", "struct Clip with 13 elements", kClipMembers};

constexpr Member<Marker> kMarkerMembers[] = {
    {"id", true, KV_STR(Marker, id)},
    {"sequenceId", true, KV_STR(Marker, sequence_id)},
    {"timeUs", true, KV_I64(Marker, time_us)},
    {"name", true, KV_STR(Marker, name)},
    {"color", true, KV_STR(Marker, color)},
};
constexpr RecordShape<Marker> kMarkerShape = {"struct Marker", "struct Marker with 5 elements", kMarkerMembers};

// The setters for nested records use the deserialize functions defined further down, so one call
// on the whole project reads every level. Media and clips go through their own list functions,
// which check each item's type first, while sequences, tracks and markers use json::read_list
// directly.
constexpr Member<ProjectData> kProjectMembers[] = {
    {"path", true, KV_STR(ProjectData, path)},
    {"metadata", true, [](const Value& v, ProjectData& r) { r.metadata = deserialize_project_metadata(v); }},
    {"activeSequenceId", true, KV_STR(ProjectData, active_sequence_id)},
    {"sequences", true,
     [](const Value& v, ProjectData& r) { r.sequences = json::read_list<Sequence>(v, deserialize_sequence); }},
    {"tracks", true, [](const Value& v, ProjectData& r) { r.tracks = json::read_list<Track>(v, deserialize_track); }},
    {"media", true, [](const Value& v, ProjectData& r) { r.media = deserialize_media_item_list(v); }},
    {"clips", true, [](const Value& v, ProjectData& r) { r.clips = deserialize_clip_list(v); }},
    {"markers", true,
     [](const Value& v, ProjectData& r) { r.markers = json::read_list<Marker>(v, deserialize_marker); }},
    {"settings", true, [](const Value& v, ProjectData& r) { r.settings = FreeJson(v); }},
};
constexpr RecordShape<ProjectData> kProjectShape = {"struct ProjectData", "struct ProjectData with 9 elements",
                                                    kProjectMembers};

// This record is only read here and has no matching writer, so there is no second list of names to
// keep in step.
constexpr Member<NewProjectRequest> kNewProjectMembers[] = {
    {"name", true, KV_STR(NewProjectRequest, name)},
    {"saveLocation", true, KV_STR(NewProjectRequest, save_location)},
    {"aspectRatio", true, KV_STR(NewProjectRequest, aspect_ratio)},
    {"width", true, KV_I64(NewProjectRequest, width)},
    {"height", true, KV_I64(NewProjectRequest, height)},
    {"frameRateNum", true, KV_I64(NewProjectRequest, frame_rate_num)},
    {"frameRateDen", true, KV_I64(NewProjectRequest, frame_rate_den)},
    {"backgroundColor", true, KV_STR(NewProjectRequest, background_color)},
    {"startingPreset", true, KV_STR(NewProjectRequest, starting_preset)},
};
constexpr RecordShape<NewProjectRequest> kNewProjectShape = {
    "struct NewProjectRequest", "struct NewProjectRequest with 9 elements", kNewProjectMembers};

// Both counts are unsigned 64-bit here; they share one type word.
constexpr const char* kUnsignedWord = "u64";
// Besides filling the record, this table tells parse_app_settings_text which names to watch for
// repeats. A new row is therefore covered by that check without further work.
constexpr Member<AppSettings> kSettingsMembers[] = {
    {"recentProjectPaths", true,
     [](const Value& v, AppSettings& r) { r.recent_project_paths = json::read_string_list(v); }},
    {"defaultProjectLocation", true, KV_STR(AppSettings, default_project_location)},
    {"defaultExportLocation", true, KV_STR(AppSettings, default_export_location)},
    {"autosaveIntervalSeconds", true,
     [](const Value& v, AppSettings& r) { r.autosave_interval_seconds = json::read_unsigned_field(v, kUnsignedWord); }},
    {"backupCount", true,
     [](const Value& v, AppSettings& r) { r.backup_count = json::read_unsigned_field(v, kUnsignedWord); }},
    {"reopenLastProject", true, KV_BOOL(AppSettings, reopen_last_project)},
    {"previewQuality", true, KV_STR(AppSettings, preview_quality)},
    {"proxyMode", true, KV_STR(AppSettings, proxy_mode)},
};
constexpr RecordShape<AppSettings> kSettingsShape = {"struct AppSettings", "struct AppSettings with 8 elements",
                                                     kSettingsMembers};

}  // namespace

// These functions only pair a value with its shape; a change to what a record accepts belongs in
// its member table.
ProjectData deserialize_project_data(const Value& value) { return json::read_record(value, kProjectShape); }
ProjectMetadata deserialize_project_metadata(const Value& value) { return json::read_record(value, kMetadataShape); }
Sequence deserialize_sequence(const Value& value) { return json::read_record(value, kSequenceShape); }
Track deserialize_track(const Value& value) { return json::read_record(value, kTrackShape); }
MediaItem deserialize_media_item(const Value& value) { return json::read_record(value, kMediaItemShape); }
Clip deserialize_clip(const Value& value) { return json::read_record(value, kClipShape); }
Marker deserialize_marker(const Value& value) { return json::read_record(value, kMarkerShape); }
NewProjectRequest deserialize_new_project_request(const Value& value) {
  return json::read_record(value, kNewProjectShape);
}
AppSettings deserialize_app_settings(const Value& value) { return json::read_record(value, kSettingsShape); }

// An item that is neither an object nor an array, such as 5 or null, is refused here with "struct
// MediaItem" as the expected type, before the member table is used. Arrays are let through because
// read_record is left to deal with them.
std::vector<MediaItem> deserialize_media_item_list(const Value& value) {
  return json::read_list<MediaItem>(value, [](const Value& item) {
    if (!item.is_object() && !item.is_array()) json::fail_invalid_type(item, "struct MediaItem");
    return deserialize_media_item(item);
  });
}

// The same check for clips: in ["x"] the string is refused as not being a "struct Clip", and
// read_record is not called for it.
std::vector<Clip> deserialize_clip_list(const Value& value) {
  return json::read_list<Clip>(value, [](const Value& item) {
    if (!item.is_object() && !item.is_array()) json::fail_invalid_type(item, "struct Clip");
    return deserialize_clip(item);
  });
}

// Works in two passes: the parser's callback watches the keys go by, then the finished value is
// read through the settings table. The order of the checks decides which error is reported: bad
// syntax first, then a repeated member, then a member of the wrong type.
AppSettings parse_app_settings_text(std::string_view text) {
  // Object members are checked for repeats at the top level, where the
  // record's own members live; the parsed map would silently keep the last.
  std::vector<std::string> seen;
  // The callback only notes a repeat and lets parsing go on, so a syntax error later in the text
  // still takes precedence over "duplicate field".
  bool repeated = false;
  auto on_event = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Keys of the outermost object arrive at depth 1. In {"backupCount":3,"x":{"backupCount":4}}
    // the inner key arrives at depth 2 and does not count as a repeat.
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      // Only names in the settings table are compared: {"backupCount":1,"backupCount":2} sets the
      // flag, while an unknown name given twice does not.
      for (const auto& m : kSettingsMembers) {
        if (key == m.name) {
          // The search comes before push_back; the other way round, a key would match itself at
          // its first appearance.
          for (const auto& s : seen) {
            if (s == key) repeated = true;
          }
          seen.push_back(key);
        }
      }
    }
    // Returning false would make the parser drop the element, so true is returned even for a
    // repeat.
    return true;
  };
  // The callback holds references to seen and repeated, so repeated has its final value only once
  // parse_text has returned.
  auto parsed = json::parse_text(text, on_event);
  // json::fail must not return, as the last line dereferences parsed, which holds no value after a
  // failed parse.
  if (!parsed.ok()) json::fail(parsed.error().detail);
  if (repeated) json::fail("duplicate field");
  return deserialize_app_settings(*parsed);
}

// ---- encoders ------------------------------------------------------------

void write_project_metadata(std::string& out, const ProjectMetadata& m) {
  // key() writes the member name and hands back the output string, so the value appended next
  // lands right behind it. Each key() therefore needs exactly one value before the next key() or
  // close(), and the members come out in the order of these calls.
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), m.id);
  json::write_string(w.key("name"), m.name);
  json::write_string(w.key("createdAt"), m.created_at);
  json::write_string(w.key("modifiedAt"), m.modified_at);
  json::write_i64(w.key("width"), m.width);
  json::write_i64(w.key("height"), m.height);
  json::write_i64(w.key("frameRateNum"), m.frame_rate_num);
  json::write_i64(w.key("frameRateDen"), m.frame_rate_den);
  json::write_string(w.key("aspectRatio"), m.aspect_ratio);
  json::write_string(w.key("backgroundColor"), m.background_color);
  json::write_i64(w.key("durationUs"), m.duration_us);
  json::write_optional_string(w.key("thumbnailPath"), m.thumbnail_path);
  json::write_i64(w.key("schemaVersion"), m.schema_version);
  w.close();
}

// write_project_data passes this function to json::write_list, as it does with the track, media,
// clip and marker writers, so their parameters have to stay an output string and one record.
void write_sequence(std::string& out, const Sequence& s) {
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), s.id);
  json::write_string(w.key("name"), s.name);
  json::write_i64(w.key("width"), s.width);
  json::write_i64(w.key("height"), s.height);
  json::write_i64(w.key("frameRateNum"), s.frame_rate_num);
  json::write_i64(w.key("frameRateDen"), s.frame_rate_den);
  json::write_i64(w.key("durationUs"), s.duration_us);
  json::write_string(w.key("backgroundColor"), s.background_color);
  w.close();
}

void write_track(std::string& out, const Track& t) {
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), t.id);
  json::write_string(w.key("sequenceId"), t.sequence_id);
  json::write_string(w.key("name"), t.name);
  // to_text takes the word from the list that deserialize_track_kind reads with, so a written kind
  // reads back as the same value.
  json::write_string(w.key("kind"), to_text(t.kind));
  json::write_i64(w.key("index"), t.index);
  json::write_bool(w.key("locked"), t.locked);
  json::write_bool(w.key("muted"), t.muted);
  json::write_bool(w.key("visible"), t.visible);
  json::write_i64(w.key("height"), t.height);
  w.close();
}

void write_media_item(std::string& out, const MediaItem& m) {
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), m.id);
  json::write_string(w.key("name"), m.name);
  json::write_string(w.key("sourcePath"), m.source_path);
  json::write_string(w.key("kind"), to_text(m.kind));
  json::write_i64(w.key("durationUs"), m.duration_us);
  // The key is written whether or not the field holds a value, so an absent field still takes up
  // its place in the object.
  json::write_optional_i64(w.key("width"), m.width);
  json::write_optional_i64(w.key("height"), m.height);
  json::write_optional_string(w.key("frameRate"), m.frame_rate);
  json::write_optional_string(w.key("codec"), m.codec);
  json::write_optional_i64(w.key("audioChannels"), m.audio_channels);
  json::write_optional_string(w.key("thumbnailPath"), m.thumbnail_path);
  json::write_optional_string(w.key("waveformPath"), m.waveform_path);
  json::write_bool(w.key("missing"), m.missing);
  json::write_string(w.key("createdAt"), m.created_at);
  w.close();
}

void write_clip(std::string& out, const Clip& c) {
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), c.id);
  json::write_string(w.key("sequenceId"), c.sequence_id);
  json::write_string(w.key("trackId"), c.track_id);
  json::write_optional_string(w.key("mediaId"), c.media_id);
  json::write_string(w.key("name"), c.name);
  json::write_string(w.key("kind"), to_text(c.kind));
  json::write_i64(w.key("startUs"), c.start_us);
  json::write_i64(w.key("durationUs"), c.duration_us);
  json::write_i64(w.key("sourceInUs"), c.source_in_us);
  json::write_i64(w.key("sourceDurationUs"), c.source_duration_us);
  json::write_bool(w.key("enabled"), c.enabled);
  json::write_optional_string(w.key("linkedClipId"), c.linked_clip_id);
  // The text is appended as it stands, without quoting or escaping. It has to be one complete JSON
  // value, or the whole surrounding document becomes unreadable.
  w.key("properties") += c.properties.text();
  w.close();
}

void write_marker(std::string& out, const Marker& m) {
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), m.id);
  json::write_string(w.key("sequenceId"), m.sequence_id);
  json::write_i64(w.key("timeUs"), m.time_us);
  json::write_string(w.key("name"), m.name);
  json::write_string(w.key("color"), m.color);
  w.close();
}


// The nested writers append to the same string while this object is still open, so no part is
// built separately and copied in. close() has to come last, after all the lists.
void write_project_data(std::string& out, const ProjectData& p) {
  json::ObjectWriter w(out);
  json::write_string(w.key("path"), p.path);
  write_project_metadata(w.key("metadata"), p.metadata);
  json::write_string(w.key("activeSequenceId"), p.active_sequence_id);
  json::write_list(w.key("sequences"), p.sequences, write_sequence);
  json::write_list(w.key("tracks"), p.tracks, write_track);
  json::write_list(w.key("media"), p.media, write_media_item);
  json::write_list(w.key("clips"), p.clips, write_clip);
  json::write_list(w.key("markers"), p.markers, write_marker);
  // Raw JSON text again, under the same condition as a clip's properties.
  w.key("settings") += p.settings.text();
  w.close();
}

// A flat record that is only written: it puts path, size, rate and a count of missing media side
// by side instead of nesting the metadata.
void write_recent_project_summary(std::string& out, const RecentProjectSummary& s) {
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), s.id);
  json::write_string(w.key("name"), s.name);
  json::write_string(w.key("path"), s.path);
  json::write_string(w.key("modifiedAt"), s.modified_at);
  json::write_i64(w.key("durationUs"), s.duration_us);
  json::write_i64(w.key("width"), s.width);
  json::write_i64(w.key("height"), s.height);
  json::write_i64(w.key("frameRateNum"), s.frame_rate_num);
  json::write_i64(w.key("frameRateDen"), s.frame_rate_den);
  json::write_optional_string(w.key("thumbnailPath"), s.thumbnail_path);
  json::write_i64(w.key("missingMediaCount"), s.missing_media_count);
  w.close();
}

// The two counts use the unsigned writer to match read_unsigned_field in the table. Through a
// signed 64-bit writer, a value of 2^63 would come out negative.
void write_app_settings(std::string& out, const AppSettings& s) {
  json::ObjectWriter w(out);
  json::write_string_list(w.key("recentProjectPaths"), s.recent_project_paths);
  json::write_string(w.key("defaultProjectLocation"), s.default_project_location);
  json::write_string(w.key("defaultExportLocation"), s.default_export_location);
  json::write_u64(w.key("autosaveIntervalSeconds"), s.autosave_interval_seconds);
  json::write_u64(w.key("backupCount"), s.backup_count);
  json::write_bool(w.key("reopenLastProject"), s.reopen_last_project);
  json::write_string(w.key("previewQuality"), s.preview_quality);
  json::write_string(w.key("proxyMode"), s.proxy_mode);
  w.close();
}

namespace {

// About the size of a project's answer: the texts it holds plus room for
// member names and numbers. Reserved at once, a large answer is not copied
// into ever larger buffers as it grows, each of them fresh memory to fault in.
size_t answer_size_estimate(const ProjectData& p) {
  // An absent text adds nothing; its key is covered by the fixed amount for each record.
  const auto optional_size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  // The fixed 1024 also has to cover the metadata and the active sequence id, whose lengths are
  // not added. A project without list items, with a 20-byte path and "{}" as settings, gives 1024
  // + 20 + 2 = 1046.
  size_t size = 1024 + p.path.size() + p.settings.text().size();
  for (const Sequence& s : p.sequences) size += 256 + s.id.size() + s.name.size();
  for (const Track& t : p.tracks) size += 192 + t.id.size() + t.sequence_id.size() + t.name.size();
  for (const MediaItem& m : p.media) {
    size += 384 + m.id.size() + m.name.size() + m.source_path.size() + optional_size(m.thumbnail_path) +
            optional_size(m.waveform_path) + optional_size(m.codec) + optional_size(m.frame_rate);
  }
  // A clip with three 36-byte ids, a 5-byte name, "{}" as properties and no media or linked clip
  // adds 320 + 108 + 5 + 2 = 435 bytes.
  for (const Clip& c : p.clips) {
    size += 320 + c.id.size() + c.sequence_id.size() + c.track_id.size() + optional_size(c.media_id) +
            c.name.size() + optional_size(c.linked_clip_id) + c.properties.text().size();
  }
  // Short texts such as the color are left to the fixed 128, as are creation times and sequence
  // colors in the loops above. Escaped characters are not counted either, so the sum is an
  // estimate and not an upper bound.
  for (const Marker& m : p.markers) size += 128 + m.id.size() + m.sequence_id.size() + m.name.size();
  return size;
}

}  // namespace

std::string project_response_body(const ProjectData& project) {
  std::string out;
  // Has to come before the first write to be of use. An estimate that is too low does no harm to
  // the result: the string just grows again.
  out.reserve(answer_size_estimate(project));
  write_project_data(out, project);
  return out;
}

std::string serialize_media_item(const MediaItem& item) {
  std::string out;
  write_media_item(out, item);
  return out;
}

// The answer for a single item is exactly its serialized form, with no wrapper around it, so a
// change to write_media_item changes both.
std::string media_item_response_body(const MediaItem& item) { return serialize_media_item(item); }

std::string recent_projects_response_body(const std::vector<RecentProjectSummary>& summaries) {
  std::string out;
  json::write_list(out, summaries, write_recent_project_summary);
  return out;
}

// The compact form. A new setting has to be added to write_app_settings, to
// settings_to_pretty_json below and to the member table, as the three lists are independent.
std::string settings_to_json(const AppSettings& settings) {
  std::string out;
  write_app_settings(out, settings);
  return out;
}

// Lays out the line breaks and two-space indent by hand, since ObjectWriter is not used here;
// commas and quotes around names are therefore part of the literals. Each literal after the list
// starts by ending the previous member, so a member added at the end has to bring its own leading
// ",\n".
std::string settings_to_pretty_json(const AppSettings& s) {
  std::string out = "{\n  \"recentProjectPaths\": [";
  for (size_t i = 0; i < s.recent_project_paths.size(); ++i) {
    // The comma goes before each path except the first, which leaves none after the last.
    out += i ? ",\n    " : "\n    ";
    json::write_string(out, s.recent_project_paths[i]);
  }
  // An empty list closes on the line it was opened on, as "recentProjectPaths": [], while a filled
  // one puts the bracket on a line of its own. Both end with the comma that the next member needs.
  out += s.recent_project_paths.empty() ? "],\n" : "\n  ],\n";
  out += "  \"defaultProjectLocation\": ";
  json::write_string(out, s.default_project_location);
  out += ",\n  \"defaultExportLocation\": ";
  json::write_string(out, s.default_export_location);
  out += ",\n  \"autosaveIntervalSeconds\": ";
  json::write_u64(out, s.autosave_interval_seconds);
  out += ",\n  \"backupCount\": ";
  json::write_u64(out, s.backup_count);
  out += ",\n  \"reopenLastProject\": ";
  json::write_bool(out, s.reopen_last_project);
  out += ",\n  \"previewQuality\": ";
  json::write_string(out, s.preview_quality);
  out += ",\n  \"proxyMode\": ";
  json::write_string(out, s.proxy_mode);
  // The text ends at the brace, without a final line break.
  out += "\n}";
  return out;
}

}  // namespace korvane
