/*
 * Checks project paths as text, opens them as SQLite databases and brings their tables to the
 * expected shape. A caller first tests the extension, then opens the file, which repeats the
 * length check, and then runs one of the two schema functions before it queries any table. The
 * read-only state is not stored here but asked of the connection, and it decides whether the
 * schema may be written or only inspected. Failures come back as error values that mostly carry
 * the path in printable form.
 */
#include "project/storage/project_file_access.h"

#include <filesystem>

#include "support/text.h"

#ifndef SQLITE_OPEN_EXRESCODE
// For SQLite headers that lack the flag. open_project_database also switches extended codes on by
// a call after opening.
#define SQLITE_OPEN_EXRESCODE 0x02000000
#endif

namespace korvane {

namespace {

// The last component's text, trailing separators and single-dot components
// passed over; empty when the path has no file name.
std::string_view file_name_of(std::string_view path) {
  // Each pass strips trailing slashes and at most one "." component. "a/b.korvane/./" becomes
  // "a/b.korvane/.", then "a/b.korvane/", then yields "b.korvane". The result is a view into the
  // argument and lives no longer than its text.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash + 1);
      // "/." ends here: what remains is the root, which has no file name.
      if (path == "/") return {};
      continue;
    }
    if (last == "." || last == ".." || last.empty() || last == "/") return {};
    return last;
  }
}

// Run from top to bottom on every writable open, so each statement must be harmless when repeated.
// Tables come before the rows seeded into them, and existing rows are kept. CREATE TABLE IF NOT
// EXISTS leaves a table that is already there untouched, so a column added to this text does not
// reach existing files.
constexpr const char* kSchemaScript[] = {
    "PRAGMA foreign_keys = ON",
    "CREATE TABLE IF NOT EXISTS schema_info (\n"
    "  version INTEGER NOT NULL\n"
    ")",
    "INSERT INTO schema_info(version) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_info)",
    "CREATE TABLE IF NOT EXISTS project_metadata (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL,\n"
    "  modified_at TEXT NOT NULL,\n"
    "  width INTEGER NOT NULL,\n"
    "  height INTEGER NOT NULL,\n"
    "  frame_rate_num INTEGER NOT NULL,\n"
    "  frame_rate_den INTEGER NOT NULL,\n"
    "  aspect_ratio TEXT NOT NULL,\n"
    "  background_color TEXT NOT NULL,\n"
    "  duration_us INTEGER NOT NULL DEFAULT 0,\n"
    "  thumbnail_path TEXT,\n"
    "  schema_version INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS sequences (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  width INTEGER NOT NULL,\n"
    "  height INTEGER NOT NULL,\n"
    "  frame_rate_num INTEGER NOT NULL,\n"
    "  frame_rate_den INTEGER NOT NULL,\n"
    "  duration_us INTEGER NOT NULL,\n"
    "  background_color TEXT NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS tracks (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  sequence_id TEXT NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  sort_index INTEGER NOT NULL,\n"
    "  locked INTEGER NOT NULL,\n"
    "  muted INTEGER NOT NULL,\n"
    "  visible INTEGER NOT NULL,\n"
    "  height INTEGER NOT NULL,\n"
    "  FOREIGN KEY(sequence_id) REFERENCES sequences(id) ON DELETE CASCADE\n"
    ")",
    "CREATE TABLE IF NOT EXISTS media_items (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  source_path TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  duration_us INTEGER NOT NULL,\n"
    "  width INTEGER,\n"
    "  height INTEGER,\n"
    "  frame_rate TEXT,\n"
    "  codec TEXT,\n"
    "  audio_channels INTEGER,\n"
    "  thumbnail_path TEXT,\n"
    "  waveform_path TEXT,\n"
    "  missing INTEGER NOT NULL,\n"
    "  created_at TEXT NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS clips (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  sequence_id TEXT NOT NULL,\n"
    "  track_id TEXT NOT NULL,\n"
    "  media_id TEXT,\n"
    "  name TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  start_us INTEGER NOT NULL,\n"
    "  duration_us INTEGER NOT NULL,\n"
    "  source_in_us INTEGER NOT NULL,\n"
    "  source_duration_us INTEGER NOT NULL,\n"
    "  enabled INTEGER NOT NULL,\n"
    "  linked_clip_id TEXT,\n"
    "  properties_json TEXT NOT NULL,\n"
    "  FOREIGN KEY(sequence_id) REFERENCES sequences(id) ON DELETE CASCADE,\n"
    "  FOREIGN KEY(track_id) REFERENCES tracks(id) ON DELETE CASCADE,\n"
    "  FOREIGN KEY(media_id) REFERENCES media_items(id) ON DELETE SET NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS markers (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  sequence_id TEXT NOT NULL,\n"
    "  time_us INTEGER NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  color TEXT NOT NULL,\n"
    "  FOREIGN KEY(sequence_id) REFERENCES sequences(id) ON DELETE CASCADE\n"
    ")",
    "CREATE TABLE IF NOT EXISTS project_settings (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  settings_json TEXT NOT NULL\n"
    ")",
    "INSERT INTO project_settings(id, settings_json) VALUES (1, '{}') ON CONFLICT(id) DO NOTHING",
};

}  // namespace

std::string_view path_file_name(std::string_view path) { return file_name_of(path); }

Result<std::filesystem::path> require_project_extension(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const size_t dot = name.rfind('.');
  if (!name.empty() && dot != std::string_view::npos && dot != 0) {
    const std::string_view ext = name.substr(dot + 1);
    // The length is settled first, so the loop below never reads past the end of ext; 7 is the
    // length of kProjectExtension and must change with it.
    bool match = ext.size() == 7;
    for (size_t i = 0; match && i < 7; ++i) {
      char c = ext[i];
      // Folds ASCII letters by hand, independent of the locale: "Film.KORVANE" passes.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == kProjectExtension[i];
    }
    // The path goes back as it was given, without the trimming that was done to find its name.
    if (match) return std::filesystem::path(std::string(path));
  }
  return AppError::path_not_allowed(lossy_utf8(path) + " is not a ." + kProjectExtension + " project");
}

Status check_project_path_length(std::string_view path) {
  const std::string_view name = file_name_of(path);
  if (name.size() > kMaxFileNameBytes) {
    return AppError::project("The project's file name is too long (" + std::to_string(name.size()) +
                             " bytes, at most " + std::to_string(kMaxFileNameBytes) + "): " + lossy_utf8(name));
  }
  // The braces around path matter: with parentheses this line would declare a function.
  std::filesystem::path absolute(std::string{path});
  if (!absolute.is_absolute()) {
    std::error_code ec;
    // If the working folder cannot be read, current_path gives an empty path and the relative text
    // is measured as it stands.
    absolute = std::filesystem::current_path(ec) / absolute;
  }
  // Measured after "." and ".." are folded away: "/a/./b/../c.korvane" counts as "/a/c.korvane",
  // 12 bytes.
  const size_t length = absolute.lexically_normal().native().size();
  if (length > kMaxProjectPathBytes) {
    return AppError::project("The project's path is too long (" + std::to_string(length) + " bytes, at most " +
                             std::to_string(kMaxProjectPathBytes) + "): " + lossy_utf8(path));
  }
  return {};
}

AppError read_only_project_error(std::string_view path) {
  return AppError::project("The project is read-only and cannot be saved: " + lossy_utf8(path));
}

bool connection_read_only(const storage::Connection& connection) {
  // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, so only 1
  // may count as read-only.
  return sqlite3_db_readonly(connection.get(), "main") == 1;
}

Result<storage::Connection> open_project_database(std::string_view path) {
  const size_t nul = path.find('\0');
  // c_str() below would end at the nul, and SQLite would open a different, shorter name.
  if (nul != std::string_view::npos) {
    return AppError::database("nul byte found in provided data at position: " + std::to_string(nul));
  }
  KV_TRY(check_project_path_length(path));
  // SQLite may be built to read "file:" names as URIs even without
  // SQLITE_OPEN_URI; "./" keeps such a relative name a plain file name.
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + std::string(path) : std::string(path);
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: a name such as "file:x?mode=memory" is a plain file name.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  // READWRITE falls back to read-only when the system denies writing, and that still returns
  // SQLITE_OK. Callers that mean to write have to ask connection_read_only.
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    rc = sqlite3_busy_timeout(db, 5000);
  }
  if (rc != SQLITE_OK) {
    // The text belongs to the handle, so it is copied before the close. SQLite leaves db null when
    // it could not allocate a handle, and then only the code can be described.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte is the primary code. An extended code such as SQLITE_CANTOPEN_ISDIR, 526, gives
    // 526 & 0xff = 14, which is SQLITE_CANTOPEN.
    if ((rc & 0xff) == SQLITE_CANTOPEN) message += ": " + lossy_utf8(path);
    // A failed open can still leave a handle that has to be closed; closing null does nothing.
    sqlite3_close_v2(db);
    return AppError::database(std::move(message));
  }
  // SQLite reads the file lazily, so one that is not a database can get this far and fail at its
  // first statement.
  return storage::Connection(db);
}

namespace {

// Must equal the number of names listed in the query below and of tables created by kSchemaScript.
constexpr int64_t kSchemaTableCount = 8;

// Every table present, the version recorded as 1 and the settings row seeded:
// what ensure_schema would leave, so it would write nothing of substance.
Result<bool> schema_is_current(storage::Connection& connection) {
  {
    // This comes first because the second query names two of these tables and could not be
    // prepared without them.
    auto tables = connection.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                      "('schema_info', 'project_metadata', 'sequences', 'tracks', "
                                      "'media_items', 'clips', 'markers', 'project_settings')");
    if (!tables.ok()) return std::move(tables).error();
    auto row = tables->next();
    if (!row.ok()) return std::move(row).error();
    if (!*row || sqlite3_column_int64(tables->get(), 0) != kSchemaTableCount) {
      return false;
    }
  }
  // The row count guards the version test, since a scalar subquery looks at one row only. A file
  // still at the seeded version 0 gives 0 here and is not current.
  auto seeded = connection.prepare(
      "SELECT (SELECT count(*) FROM schema_info) = 1 AND (SELECT version FROM schema_info) = 1 AND "
      "EXISTS (SELECT 1 FROM project_settings WHERE id = 1)");
  if (!seeded.ok()) return std::move(seeded).error();
  auto row = seeded->next();
  if (!row.ok()) return std::move(row).error();
  return *row && sqlite3_column_int64(seeded->get(), 0) == 1;
}

}  // namespace

Status ensure_schema_for_reading(storage::Connection& connection, std::string_view path) {
  if (!connection_read_only(connection)) return ensure_schema(connection);
  auto current = schema_is_current(connection);
  if (!current.ok()) return std::move(current).error();
  if (!*current) {
    return AppError::project("The project is read-only and its file needs an update that cannot be written: " +
                             lossy_utf8(path));
  }
  // Foreign key enforcement is a setting of the connection, not of the file, so it has to be
  // switched on here too and writes nothing.
  return connection.exec("PRAGMA foreign_keys = ON");
}

Status ensure_schema(storage::Connection& connection) {
  // The first failing statement ends the run. No transaction is opened here, so unless the caller
  // has one, earlier statements stay and a later run completes the rest.
  for (const char* statement : kSchemaScript) KV_TRY(connection.exec(statement));
  // No WHERE is needed, as the script seeds a single row; a new file goes from 0 to 1 here.
  auto update = connection.prepare("UPDATE schema_info SET version = ?");
  if (!update.ok()) return std::move(update).error();
  update->bind_i64(1, 1);
  return update->run();
}

}  // namespace korvane
