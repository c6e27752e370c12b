// Writes one ProjectData into its project file in one transaction.
#include <climits>
#include <string>
#include <string_view>
#include <unordered_set>

#include "project/storage/file_io.h"
#include "project/storage/project_backups.h"
#include "project/storage/project_file_access.h"
#include "project/storage/project_rows.h"
#include "project/storage/project_store.h"
#include "project/storage/recent_projects.h"
#include "support/json_write.h"
#include "support/timestamp.h"

namespace korvane {

namespace storage {

// Changes row 1 in place and never inserts it, so the row must already exist: an UPDATE that
// matches nothing still succeeds in SQLite.
Status write_project_settings_json(Connection& connection, std::string settings_json) {
  auto statement = connection.prepare("UPDATE project_settings SET settings_json = ? WHERE id = 1");
  if (!statement.ok()) return std::move(statement).error();
  statement->bind_text(1, settings_json);
  return statement->run();
}

namespace {

// The file's foreign keys, checked as each row is written: a row naming a
// parent not written before it fails the save as SQLite's own check would.
// SQLite's check is off while saving, as it looked every parent up through
// cursors opened per row, a third of the cost of a large save.
class WrittenIds {
 public:
  void add(const std::string& id) { ids_.insert(id); }
  bool has(const std::string& id) const { return ids_.count(id) != 0; }
  // An absent id counts as present, as a NULL foreign key does in SQL, so a clip without media
  // passes.
  bool has(const std::optional<std::string>& id) const { return !id || has(*id); }

 private:
  // Views, not copies: the strings passed to add must stay alive and unchanged as long as the set.
  // write_rows meets this by adding ids that belong to its const `project`.
  std::unordered_set<std::string_view> ids_;
};

AppError foreign_key_failed() { return AppError::database("FOREIGN KEY constraint failed"); }

// Every row of the project; runs inside the caller's transaction, with
// SQLite's foreign key check off. Each INSERT is prepared once per save and
// re-run for every row.
Status write_rows(Connection& connection, const ProjectData& project, const std::string& now) {
  // Filled as the parent rows go in, which fixes the order below: sequences before tracks, and
  // tracks and media before clips. Moving a child table ahead of its parent would make valid
  // projects fail.
  WrittenIds sequences, tracks, media;
  KV_TRY(connection.exec("DELETE FROM project_metadata"));
  {
    auto insert = connection.prepare(
        "INSERT INTO project_metadata(id, name, created_at, modified_at, width, height, frame_rate_num, "
        "frame_rate_den, aspect_ratio, background_color, duration_us, thumbnail_path, schema_version) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.ok()) return std::move(insert).error();
    const ProjectMetadata& m = project.metadata;
    insert->bind_text(1, m.id);
    insert->bind_text(2, m.name);
    insert->bind_text(3, m.created_at);
    // The modification time is the time of this save, not m.modified_at. The caller's project is
    // const and keeps its old value.
    insert->bind_text(4, now);
    insert->bind_i64(5, m.width);
    insert->bind_i64(6, m.height);
    insert->bind_i64(7, m.frame_rate_num);
    insert->bind_i64(8, m.frame_rate_den);
    insert->bind_text(9, m.aspect_ratio);
    insert->bind_text(10, m.background_color);
    // Computed from the clips being saved; m.duration_us is not consulted, so a stale value in
    // memory cannot reach the file.
    insert->bind_i64(11, latest_clip_end(project.clips));
    insert->bind_optional_text(12, m.thumbnail_path);
    insert->bind_i64(13, 1);
    KV_TRY(insert->run());
  }
  // Children go before their parents. The settings table is not emptied, since its row is updated
  // at the end.
  for (const char* table : {"DELETE FROM markers", "DELETE FROM clips", "DELETE FROM tracks",
                            "DELETE FROM media_items", "DELETE FROM sequences"}) {
    KV_TRY(connection.exec(table));
  }
  {
    auto insert = connection.prepare(
        "INSERT INTO sequences(id, name, width, height, frame_rate_num, frame_rate_den, duration_us, "
        "background_color) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.ok()) return std::move(insert).error();
    for (const Sequence& s : project.sequences) {
      // SQLite keeps bound values when a statement is run again, so every parameter is bound anew
      // for each row; one left out would repeat the value of the row before.
      insert->bind_text(1, s.id);
      insert->bind_text(2, s.name);
      insert->bind_i64(3, s.width);
      insert->bind_i64(4, s.height);
      insert->bind_i64(5, s.frame_rate_num);
      insert->bind_i64(6, s.frame_rate_den);
      insert->bind_i64(7, s.duration_us);
      insert->bind_text(8, s.background_color);
      KV_TRY(insert->run());
      sequences.add(s.id);
    }
  }
  {
    auto insert = connection.prepare(
        "INSERT INTO tracks(id, sequence_id, name, kind, sort_index, locked, muted, visible, height) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.ok()) return std::move(insert).error();
    for (const Track& t : project.tracks) {
      insert->bind_text(1, t.id);
      insert->bind_text(2, t.sequence_id);
      insert->bind_text(3, t.name);
      insert->bind_text(4, to_text(t.kind));
      insert->bind_i64(5, t.index);
      insert->bind_bool(6, t.locked);
      insert->bind_bool(7, t.muted);
      insert->bind_bool(8, t.visible);
      insert->bind_i64(9, t.height);
      KV_TRY(insert->run());
      // The check may follow the insert because the error makes save_project_file roll back the
      // whole transaction, this row included.
      if (!sequences.has(t.sequence_id)) return foreign_key_failed();
      tracks.add(t.id);
    }
  }
  {
    auto insert = connection.prepare(
        "INSERT INTO media_items(id, name, source_path, kind, duration_us, width, height, frame_rate, codec, "
        "audio_channels, thumbnail_path, waveform_path, missing, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.ok()) return std::move(insert).error();
    for (const MediaItem& m : project.media) {
      insert->bind_text(1, m.id);
      insert->bind_text(2, m.name);
      insert->bind_text(3, m.source_path);
      insert->bind_text(4, to_text(m.kind));
      insert->bind_i64(5, m.duration_us);
      insert->bind_optional_i64(6, m.width);
      insert->bind_optional_i64(7, m.height);
      insert->bind_optional_text(8, m.frame_rate);
      insert->bind_optional_text(9, m.codec);
      insert->bind_optional_i64(10, m.audio_channels);
      insert->bind_optional_text(11, m.thumbnail_path);
      insert->bind_optional_text(12, m.waveform_path);
      insert->bind_bool(13, m.missing);
      insert->bind_text(14, m.created_at);
      KV_TRY(insert->run());
      // Recorded only once the insert has succeeded, so the set never names a row that is not in
      // the table.
      media.add(m.id);
    }
  }
  {
    auto insert = connection.prepare(
        "INSERT INTO clips(id, sequence_id, track_id, media_id, name, kind, start_us, duration_us, source_in_us, "
        "source_duration_us, enabled, linked_clip_id, properties_json) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.ok()) return std::move(insert).error();
    for (const Clip& c : project.clips) {
      const std::string& properties = c.properties.text();
      insert->bind_text(1, c.id);
      insert->bind_text(2, c.sequence_id);
      insert->bind_text(3, c.track_id);
      insert->bind_optional_text(4, c.media_id);
      insert->bind_text(5, c.name);
      insert->bind_text(6, to_text(c.kind));
      insert->bind_i64(7, c.start_us);
      insert->bind_i64(8, c.duration_us);
      insert->bind_i64(9, c.source_in_us);
      insert->bind_i64(10, c.source_duration_us);
      insert->bind_bool(11, c.enabled);
      insert->bind_optional_text(12, c.linked_clip_id);
      insert->bind_text(13, properties);
      KV_TRY(insert->run());
      // A clip naming a written sequence and track but no media passes. If its track_id matches
      // none of the project's tracks, the save fails even though the INSERT itself went through.
      if (!sequences.has(c.sequence_id) || !tracks.has(c.track_id) || !media.has(c.media_id)) {
        return foreign_key_failed();
      }
    }
  }
  {
    auto insert = connection.prepare("INSERT INTO markers(id, sequence_id, time_us, name, color) VALUES (?, ?, ?, ?, ?)");
    if (!insert.ok()) return std::move(insert).error();
    for (const Marker& m : project.markers) {
      insert->bind_text(1, m.id);
      insert->bind_text(2, m.sequence_id);
      insert->bind_i64(3, m.time_us);
      insert->bind_text(4, m.name);
      insert->bind_text(5, m.color);
      KV_TRY(insert->run());
      if (!sequences.has(m.sequence_id)) return foreign_key_failed();
    }
  }
  return write_project_settings_json(connection, project.settings.text());
}

}  // namespace

}  // namespace storage

// Saves in a fixed order: folder, file lock, transaction, backup, recent list. A failure up to the
// commit leaves the stored rows as they were. A failure in the backup or the recent list is also
// returned as an error, but by then the new rows are committed.
Status save_project_file(const ProjectData& project, bool record_recent) {
  auto owned = require_project_extension(project.path);
  if (!owned.ok()) return std::move(owned).error();
  const std::filesystem::path& path = *owned;
  // The folder must exist before the database can be created in it. A bare file name has no parent
  // and lies in the working folder.
  if (path.has_parent_path()) KV_TRY(storage::create_folders(path.parent_path()));
  {
    // The mutex is recursive, so a caller that already holds this file's lock, as
    // rename_project_file does around its final save, does not deadlock here.
    ProjectFileLock lock = lock_project_file(path);
    {
      auto connection = open_project_database(project.path);
      if (!connection.ok()) return std::move(connection).error();
      // Refused before the transaction begins, so the caller gets the read-only message instead of
      // an SQLite error from the first write.
      if (connection_read_only(*connection)) return read_only_project_error(project.path);
      // Set outside the transaction, where SQLite takes it (the schema's own
      // switch inside it is then ignored); write_rows checks the keys.
      KV_TRY(connection->exec("PRAGMA foreign_keys = OFF"));
      // DEFERRED takes no database lock yet; SQLite acquires one when a statement first reads or
      // writes. From here on, each failure path has to roll back.
      KV_TRY(connection->exec("BEGIN DEFERRED"));
      const std::string now = now_timestamp();
      // The schema is made ready in the same transaction as the rows: one
      // commit and one round of disk syncs rather than one per statement.
      Status written = ensure_schema(*connection);
      // Rows are written only if the schema step succeeded; otherwise its error is kept in
      // `written` and returned after the rollback.
      if (written.ok()) written = storage::write_rows(*connection, project, now);
      if (!written.ok()) {
        connection->rollback_if_open();
        return written;
      }
      // COMMIT can fail, for instance while another connection is reading, and may leave the
      // transaction open, hence the rollback here too.
      if (Status committed = connection->exec("COMMIT"); !committed.ok()) {
        connection->rollback_if_open();
        return committed;
      }
    }
    // Runs after the inner scope has closed the connection, so the committed file is what gets
    // backed up, and still under the lock, so no other thread using this lock can save in between.
    KV_TRY(backup_project_file(path, project.metadata.id));
  }
  // Done after this function's file lock is released, because the recent list is separate from the
  // project file.
  if (record_recent) KV_TRY(add_recent_project(project.path));
  return {};
}

}  // namespace korvane
