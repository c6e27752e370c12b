// Row readers and table queries of a project file; each turns rows into
// records by the column rules, failing with the first bad column.
#pragma once

#include <string>
#include <vector>

#include "project/records.h"
#include "project/storage/sqlite_db.h"

namespace korvane::storage {

Result<ProjectMetadata> read_project_metadata_row(const Statement& row);
Result<Sequence> read_sequence_row(const Statement& row);
Result<Track> read_track_row(const Statement& row);
Result<MediaItem> read_media_row(const Statement& row);
Result<Clip> read_clip_row(const Statement& row);
Result<Marker> read_marker_row(const Statement& row);
Result<FreeJson> read_project_settings_row(const Statement& row);

Result<std::vector<Track>> read_tracks(Connection& connection);
Result<std::vector<MediaItem>> read_media_items(Connection& connection);
Result<std::vector<Clip>> read_clips(Connection& connection);
Result<std::vector<Marker>> read_markers(Connection& connection);
Result<FreeJson> read_project_settings_json(Connection& connection);

// Every table of an open, schema-ready file; `path` is set as given.
Result<ProjectData> read_project(Connection& connection, const std::string& path);

// "UPDATE project_settings SET settings_json = ? WHERE id = 1" inside the caller's transaction.
Status write_project_settings_json(Connection& connection, std::string settings_json);

}  // namespace korvane::storage
