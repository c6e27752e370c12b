// A thin owner of one SQLite connection and its statements. Every load and
// save opens its own connection and closes it when done.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace korvane::storage {

// AppError Database with the connection's current message.
AppError db_error(sqlite3* db);

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() { close(); }
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      close();
      db_ = other.db_;
      other.db_ = nullptr;
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  // A failure to close is ignored: nothing useful can follow it.
  void close();

  // Runs one statement without parameters or rows.
  Status exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  // ROLLBACK when a transaction is open; its own failure is ignored.
  void rollback_if_open();

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement. Column readers follow the storage rules of the
// project file: a value outside its rule fails with the column's name.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { finalize(); }
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      finalize();
      db_ = other.db_;
      stmt_ = other.stmt_;
      other.stmt_ = nullptr;
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void finalize();
  sqlite3_stmt* get() const { return stmt_; }

  // Binding, 1-based positions. Text is copied by SQLite only when asked;
  // callers keep the bound texts alive until the statement has run.
  void bind_text(int pos, std::string_view text);
  void bind_optional_text(int pos, const std::optional<std::string>& text);
  void bind_i64(int pos, int64_t value);
  void bind_optional_i64(int pos, const std::optional<int64_t>& value);
  void bind_bool(int pos, bool value) { bind_i64(pos, value ? 1 : 0); }
  // Runs a statement that returns no rows, then resets it for the next row.
  Status run();
  // Steps to the next row: true with a row, false at the end, or the error.
  Result<bool> next();

  // Column readers (0-based index).
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> optional_text(int col) const;
  Result<int64_t> integer(int col) const;
  Result<std::optional<int64_t>> optional_integer(int col) const;
  Result<bool> flag(int col) const;

 private:
  AppError invalid_type(int col) const;
  Result<std::string> text_value(int col) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace korvane::storage
