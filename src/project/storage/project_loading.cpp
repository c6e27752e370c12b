// Reads a whole project file into one ProjectData.
#include <utility>

#include "project/storage/file_io.h"
#include "project/storage/project_file_access.h"
#include "project/storage/project_rows.h"
#include "project/storage/project_store.h"
#include "project/storage/recent_projects.h"
#include "support/json_text.h"

namespace korvane {

namespace storage {

namespace {

// Unwraps a column read or returns its error from the enclosing reader.
#define KV_COLUMN(target, expr)                           \
  do {                                                    \
    auto kv_col_ = (expr);                                \
    if (!kv_col_.ok()) return std::move(kv_col_).error(); \
    target = std::move(kv_col_).value();                  \
  } while (0)

// A stored JSON column; text that is not JSON reads as an empty object.
FreeJson parse_json_column(std::string text) {
  auto value = FreeJson::from_text(std::move(text));
  // Damaged text costs the values of this one column, not the whole load.
  return value ? std::move(*value) : FreeJson(JsonValue::object());
}

// `expected` rows are made room for at once.
template <class T, class ReadRow>
Result<std::vector<T>> read_all(Connection& connection, const char* sql, ReadRow&& read_row, size_t expected = 0) {
  // Shared loop of the table readers. read_row gets the statement standing on its current row and
  // must take what it needs before next() moves on. One unreadable row fails the whole read;
  // partial lists are never returned.
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return std::move(statement).error();
  std::vector<T> rows;
  // Only a hint: 0 reserves nothing, and a wrong number still gives a correct list because
  // push_back grows it.
  rows.reserve(expected);
  for (;;) {
    auto more = statement->next();
    if (!more.ok()) return std::move(more).error();
    if (!*more) break;
    auto row = read_row(*statement);
    if (!row.ok()) return std::move(row).error();
    rows.push_back(std::move(row).value());
  }
  return rows;
}

}  // namespace

// Columns are taken by position, so the numbers must follow the SELECT in read_project; a column
// inserted there shifts all those after it. KV_COLUMN leaves at the first column that fails, and
// the half-filled record is dropped.
Result<ProjectMetadata> read_project_metadata_row(const Statement& row) {
  ProjectMetadata m;
  KV_COLUMN(m.id, row.text(0));
  KV_COLUMN(m.name, row.text(1));
  KV_COLUMN(m.created_at, row.text(2));
  KV_COLUMN(m.modified_at, row.text(3));
  KV_COLUMN(m.width, row.integer(4));
  KV_COLUMN(m.height, row.integer(5));
  KV_COLUMN(m.frame_rate_num, row.integer(6));
  KV_COLUMN(m.frame_rate_den, row.integer(7));
  KV_COLUMN(m.aspect_ratio, row.text(8));
  KV_COLUMN(m.background_color, row.text(9));
  KV_COLUMN(m.duration_us, row.integer(10));
  // The one column here that may be NULL in the schema, hence the optional read.
  KV_COLUMN(m.thumbnail_path, row.optional_text(11));
  KV_COLUMN(m.schema_version, row.integer(12));
  return m;
}

// Positions follow the sequences SELECT in read_project.
Result<Sequence> read_sequence_row(const Statement& row) {
  Sequence s;
  KV_COLUMN(s.id, row.text(0));
  KV_COLUMN(s.name, row.text(1));
  KV_COLUMN(s.width, row.integer(2));
  KV_COLUMN(s.height, row.integer(3));
  KV_COLUMN(s.frame_rate_num, row.integer(4));
  KV_COLUMN(s.frame_rate_den, row.integer(5));
  KV_COLUMN(s.duration_us, row.integer(6));
  KV_COLUMN(s.background_color, row.text(7));
  return s;
}

Result<Track> read_track_row(const Statement& row) {
  Track t;
  std::string kind;
  KV_COLUMN(kind, row.text(3));
  // A kind this code does not know becomes Video instead of failing the load. The stored text is
  // not kept, so a later save of this record cannot restore it.
  t.kind = track_kind_from_text(kind).value_or(TrackKind::Video);
  KV_COLUMN(t.id, row.text(0));
  KV_COLUMN(t.sequence_id, row.text(1));
  KV_COLUMN(t.name, row.text(2));
  KV_COLUMN(t.index, row.integer(4));
  KV_COLUMN(t.locked, row.flag(5));
  KV_COLUMN(t.muted, row.flag(6));
  KV_COLUMN(t.visible, row.flag(7));
  KV_COLUMN(t.height, row.integer(8));
  return t;
}

Result<MediaItem> read_media_row(const Statement& row) {
  MediaItem m;
  std::string kind;
  KV_COLUMN(kind, row.text(3));
  // Unlike tracks and clips, media has an Unknown kind to fall back on.
  m.kind = media_kind_from_text(kind).value_or(MediaKind::Unknown);
  // Needed before the missing flag is worked out below, which looks for this path on disk.
  KV_COLUMN(m.source_path, row.text(2));
  KV_COLUMN(m.id, row.text(0));
  KV_COLUMN(m.name, row.text(1));
  KV_COLUMN(m.duration_us, row.integer(4));
  KV_COLUMN(m.width, row.optional_integer(5));
  KV_COLUMN(m.height, row.optional_integer(6));
  KV_COLUMN(m.frame_rate, row.optional_text(7));
  KV_COLUMN(m.codec, row.optional_text(8));
  KV_COLUMN(m.audio_channels, row.optional_integer(9));
  KV_COLUMN(m.thumbnail_path, row.optional_text(10));
  KV_COLUMN(m.waveform_path, row.optional_text(11));
  // Read as a number, so any non-zero value counts as missing. The disk is consulted only when it
  // is 0: a stored 1 stays missing even if the file is back, while a stored 0 with no file present
  // turns into true.
  int64_t missing = 0;
  KV_COLUMN(missing, row.integer(12));
  // A stored flag is never cleared here; a clear one is checked on disk.
  m.missing = missing != 0 || !path_present(m.source_path);
  KV_COLUMN(m.created_at, row.text(13));
  return m;
}

Result<Clip> read_clip_row(const Statement& row) {
  Clip c;
  std::string kind;
  KV_COLUMN(kind, row.text(5));
  // An unknown kind reads as Video, as for tracks.
  c.kind = clip_kind_from_text(kind).value_or(ClipKind::Video);
  std::string properties;
  KV_COLUMN(properties, row.text(12));
  KV_COLUMN(c.id, row.text(0));
  KV_COLUMN(c.sequence_id, row.text(1));
  KV_COLUMN(c.track_id, row.text(2));
  // NULL for a clip without media, and also after its media row was deleted, since the foreign key
  // sets it to NULL.
  KV_COLUMN(c.media_id, row.optional_text(3));
  KV_COLUMN(c.name, row.text(4));
  KV_COLUMN(c.start_us, row.integer(6));
  KV_COLUMN(c.duration_us, row.integer(7));
  KV_COLUMN(c.source_in_us, row.integer(8));
  KV_COLUMN(c.source_duration_us, row.integer(9));
  KV_COLUMN(c.enabled, row.flag(10));
  KV_COLUMN(c.linked_clip_id, row.optional_text(11));
  // Parsed last, once every other column has been read, so a row that fails earlier costs no JSON
  // parsing.
  c.properties = parse_json_column(std::move(properties));
  return c;
}

Result<Marker> read_marker_row(const Statement& row) {
  Marker m;
  KV_COLUMN(m.id, row.text(0));
  KV_COLUMN(m.sequence_id, row.text(1));
  KV_COLUMN(m.time_us, row.integer(2));
  KV_COLUMN(m.name, row.text(3));
  KV_COLUMN(m.color, row.text(4));
  return m;
}

Result<FreeJson> read_project_settings_row(const Statement& row) {
  std::string text;
  KV_COLUMN(text, row.text(0));
  // Text that does not parse gives empty settings, whereas a missing row is an error in
  // read_project_settings_json.
  return parse_json_column(std::move(text));
}

Result<std::vector<Track>> read_tracks(Connection& connection) {
  // Tracks of all sequences come back in one list ordered by sort_index alone, so those of
  // different sequences can be interleaved; sequence_id tells them apart. The order of equal
  // indexes is not defined.
  return read_all<Track>(connection,
                         "SELECT id, sequence_id, name, kind, sort_index, locked, muted, visible, height FROM tracks "
                         "ORDER BY sort_index",
                         read_track_row);
}

Result<std::vector<MediaItem>> read_media_items(Connection& connection) {
  // created_at is text and sorts as text, which matches time order only while all stamps share one
  // format.
  return read_all<MediaItem>(connection,
                             "SELECT id, name, source_path, kind, duration_us, width, height, frame_rate, codec, "
                             "audio_channels, thumbnail_path, waveform_path, missing, created_at FROM media_items "
                             "ORDER BY created_at",
                             read_media_row);
}

Result<std::vector<Clip>> read_clips(Connection& connection) {
  // Counted first (from the small index of ids), so that a large timeline is
  // not moved into ever larger arrays, each of them fresh memory.
  size_t count = 0;
  {
    // The block ends this statement before the main query starts. Rows added between the two
    // queries do no harm, as the count serves only to reserve memory.
    auto counting = connection.prepare("SELECT count(*) FROM clips");
    if (!counting.ok()) return std::move(counting).error();
    auto row = counting->next();
    if (!row.ok()) return std::move(row).error();
    if (*row) count = static_cast<size_t>(sqlite3_column_int64(counting->get(), 0));
  }
  // Ordered by start time across all tracks and sequences, not grouped by either.
  return read_all<Clip>(connection,
                        "SELECT id, sequence_id, track_id, media_id, name, kind, start_us, duration_us, source_in_us, "
                        "source_duration_us, enabled, linked_clip_id, properties_json FROM clips ORDER BY start_us",
                        read_clip_row, count);
}

Result<std::vector<Marker>> read_markers(Connection& connection) {
  return read_all<Marker>(connection, "SELECT id, sequence_id, time_us, name, color FROM markers ORDER BY time_us",
                          read_marker_row);
}

Result<FreeJson> read_project_settings_json(Connection& connection) {
  auto statement = connection.prepare("SELECT settings_json FROM project_settings WHERE id = 1");
  if (!statement.ok()) return std::move(statement).error();
  auto more = statement->next();
  if (!more.ok()) return std::move(more).error();
  // ensure_schema seeds this row and the read-only check demands it, so its absence is treated as
  // a broken file, not as default settings.
  if (!*more) return AppError::database("Query returned no rows");
  return read_project_settings_row(*statement);
}

// Expects the schema step to have run on this connection, since a missing table fails the prepare.
// The order of the reads matters only for sequences, which must be in place before the active one
// is chosen.
Result<ProjectData> read_project(Connection& connection, const std::string& path) {
  ProjectData project;
  {
    // LIMIT 1 because a file describes one project; any further row is ignored.
    auto statement = connection.prepare(
        "SELECT id, name, created_at, modified_at, width, height, frame_rate_num, frame_rate_den, aspect_ratio, "
        "background_color, duration_us, thumbnail_path, schema_version FROM project_metadata LIMIT 1");
    if (!statement.ok()) return std::move(statement).error();
    auto more = statement->next();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return AppError::database("Query returned no rows");
    // The macro takes any Result, so it also passes on the error of a whole row.
    KV_COLUMN(project.metadata, read_project_metadata_row(*statement));
  }
  // The id is a text key, so the table keeps a separate rowid. Sorting by it gives a stable order,
  // which decides the active sequence below.
  KV_COLUMN(project.sequences,
            read_all<Sequence>(connection,
                               "SELECT id, name, width, height, frame_rate_num, frame_rate_den, duration_us, "
                               "background_color FROM sequences ORDER BY rowid",
                               read_sequence_row));
  // Has to precede front(), which is undefined on an empty vector.
  if (project.sequences.empty()) return AppError::project("Project has no sequence");
  // Taken from the lowest rowid on each load; no stored choice is read.
  project.active_sequence_id = project.sequences.front().id;
  project.path = path;
  KV_COLUMN(project.tracks, read_tracks(connection));
  KV_COLUMN(project.media, read_media_items(connection));
  KV_COLUMN(project.clips, read_clips(connection));
  KV_COLUMN(project.markers, read_markers(connection));
  KV_COLUMN(project.settings, read_project_settings_json(connection));
  return project;
}

#undef KV_COLUMN

}  // namespace storage

Result<ProjectData> load_project_file(const std::string& path, const DerivativesRefresher& refresh,
                                      bool record_recent) {
  // Tested before the lock and the open, so a file with another extension is never opened or given
  // project tables.
  auto owned = require_project_extension(path);
  if (!owned.ok()) return std::move(owned).error();
  ProjectData project;
  {
    // Held through the refresh and its save, so no other save lands between
    // this read and the write that rests on it.
    ProjectFileLock lock = lock_project_file(*owned);
    // Copied out because the connection is gone when the answer is needed. The refresh runs for
    // read-only files too; only the save is skipped.
    bool read_only = false;
    {
      auto connection = open_project_database(path);
      if (!connection.ok()) return std::move(connection).error();
      read_only = connection_read_only(*connection);
      // Comes before the read, which relies on the tables and the settings row being there.
      KV_TRY(ensure_schema_for_reading(*connection, path));
      auto read = storage::read_project(*connection, path);
      if (!read.ok()) return std::move(read).error();
      project = std::move(read).value();
    }  // the connection is closed before any re-save
    // A read-only project keeps what the refresh found in memory only: it
    // can still be viewed, exported and collected.
    if (refresh && refresh(project) && !read_only) {
      // Reached only when the refresh reports a change. A failed save fails the load, although the
      // project was read.
      KV_TRY(save_project_file(project, record_recent));
    }
  }
  // Runs after the lock is released and only for a project that loaded, so a broken file is not
  // added here. If the list cannot be updated, the caller gets that error instead of the project.
  if (record_recent) KV_TRY(add_recent_project(project.path));
  return project;
}

}  // namespace korvane
