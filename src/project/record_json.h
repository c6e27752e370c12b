// JSON forms of the project records: decoders (object or array form, with the
// refusal texts of json_decode.h) and compact encoders in declaration order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/records.h"
#include "support/json_decode.h"

namespace korvane {

// Decoders throw json::DecodeError carrying the first refusal's message.
ProjectData deserialize_project_data(const json::Value& value);
ProjectMetadata deserialize_project_metadata(const json::Value& value);
Sequence deserialize_sequence(const json::Value& value);
Track deserialize_track(const json::Value& value);
MediaItem deserialize_media_item(const json::Value& value);
Clip deserialize_clip(const json::Value& value);
Marker deserialize_marker(const json::Value& value);
std::vector<MediaItem> deserialize_media_item_list(const json::Value& value);
std::vector<Clip> deserialize_clip_list(const json::Value& value);
NewProjectRequest deserialize_new_project_request(const json::Value& value);
AppSettings deserialize_app_settings(const json::Value& value);
ClipKind deserialize_clip_kind(const json::Value& value);
TrackKind deserialize_track_kind(const json::Value& value);
MediaKind deserialize_media_kind(const json::Value& value);

// The settings file's text: document order, a repeated member fails, nothing
// but white space after the value, nesting limited like every parse.
AppSettings parse_app_settings_text(std::string_view text);

// Encoders append compact JSON to `out`.
void write_project_data(std::string& out, const ProjectData& project);
void write_project_metadata(std::string& out, const ProjectMetadata& metadata);
void write_sequence(std::string& out, const Sequence& sequence);
void write_track(std::string& out, const Track& track);
void write_media_item(std::string& out, const MediaItem& item);
void write_clip(std::string& out, const Clip& clip);
void write_marker(std::string& out, const Marker& marker);
void write_recent_project_summary(std::string& out, const RecentProjectSummary& summary);
void write_app_settings(std::string& out, const AppSettings& settings);

std::string project_response_body(const ProjectData& project);
std::string serialize_media_item(const MediaItem& item);
std::string media_item_response_body(const MediaItem& item);
std::string recent_projects_response_body(const std::vector<RecentProjectSummary>& summaries);
std::string settings_to_json(const AppSettings& settings);
// settings.json as written to disk (indented, members in declaration order).
std::string settings_to_pretty_json(const AppSettings& settings);

}  // namespace korvane
