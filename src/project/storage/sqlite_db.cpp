/*
 * Runs SQL over one SQLite connection and turns SQLite's return codes into Status, Result and
 * AppError values. A Connection prepares a Statement, which is bound and then either run once for
 * each row written, or stepped with next and read by column. The readers check the stored type
 * before fetching, because fetching may convert the value. Error messages live in the connection,
 * so they are copied before further calls on it.
 */
#include "project/storage/sqlite_db.h"

#include <string>

#include "support/text.h"

namespace korvane::storage {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Describes the first invalid UTF-8 sequence as the conversion error shows it.
std::string utf8_fault_text(std::string_view s) {
  const auto fault = first_utf8_fault(s);
  // Empty text means the bytes are valid; text_value relies on this to tell success from a fault.
  if (!fault) return {};
  if (fault->incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  return "invalid utf-8 sequence of " + std::to_string(fault->valid_len) + " bytes from index " +
         std::to_string(fault->index);
}

}  // namespace

AppError db_error(sqlite3* db) {
  // Opening a database leaves a null handle only when SQLite cannot allocate one, so there is no
  // connection to ask for a message.
  return AppError::database(db ? sqlite3_errmsg(db) : "out of memory");
}

void Connection::close() {
  if (db_) {
    // The v2 form tolerates statements that are still alive: SQLite frees the connection once the
    // last one is finalized, so a Statement may outlive its Connection.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Status Connection::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(db_);
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    AppError error = db_error(db_);
    sqlite3_finalize(stmt);
    return error;
  }
  return Statement(db_, stmt);
}

void Connection::rollback_if_open() {
  // Autocommit is off only while a transaction is open. SQLite may already have rolled back by
  // itself after some errors, and a second ROLLBACK would then fail.
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Statement::finalize() {
  if (stmt_) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

void Statement::bind_text(int pos, std::string_view text) {
  sqlite3_bind_text64(stmt_, pos, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Statement::bind_optional_text(int pos, const std::optional<std::string>& text) {
  if (text) {
    bind_text(pos, *text);
  } else {
    sqlite3_bind_null(stmt_, pos);
  }
}

void Statement::bind_i64(int pos, int64_t value) { sqlite3_bind_int64(stmt_, pos, value); }

void Statement::bind_optional_i64(int pos, const std::optional<int64_t>& value) {
  if (value) {
    bind_i64(pos, *value);
  } else {
    sqlite3_bind_null(stmt_, pos);
  }
}

Status Statement::run() {
  const int rc = sqlite3_step(stmt_);
  Status status;
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) status = db_error(db_);
  // The error is taken before this point. The reset makes the statement runnable again, and
  // clearing sets its parameters to NULL, so a value left unbound for the next row is not carried
  // over.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return status;
}

Result<bool> Statement::next() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_error(db_);
}

AppError Statement::invalid_type(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  // Text in column 2, named width, read as an integer gives "Invalid column type Text at index: 2,
  // name: width".
  return AppError::database(std::string("Invalid column type ") + storage_class_name(sqlite3_column_type(stmt_, col)) +
                            " at index: " + std::to_string(col) + ", name: " + (name ? name : ""));
}

Result<std::string> Statement::text_value(int col) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Asked after sqlite3_column_text, so this is the size of the UTF-8 form; using it keeps zero
  // bytes inside the value.
  const int size = sqlite3_column_bytes(stmt_, col);
  std::string value(bytes ? bytes : "", bytes ? static_cast<size_t>(size) : 0);
  std::string fault = utf8_fault_text(value);
  if (!fault.empty()) {
    return AppError::database("Conversion error from type Text at index: " + std::to_string(col) + ", " + fault);
  }
  return value;
}

Result<std::string> Statement::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return invalid_type(col);
  return text_value(col);
}

Result<std::optional<std::string>> Statement::optional_text(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return invalid_type(col);
  auto value = text_value(col);
  if (!value.ok()) return std::move(value).error();
  return std::optional<std::string>(std::move(value).value());
}

Result<int64_t> Statement::integer(int col) const {
  // Nothing is rounded or parsed: a value stored as real 3.0 fails here, and so does NULL.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return invalid_type(col);
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<int64_t>> Statement::optional_integer(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_NULL) return std::optional<int64_t>();
  if (type != SQLITE_INTEGER) return invalid_type(col);
  return std::optional<int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<bool> Statement::flag(int col) const {
  auto value = integer(col);
  if (!value.ok()) return std::move(value).error();
  return *value != 0;
}

}  // namespace korvane::storage
