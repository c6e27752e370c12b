#include "project/storage/project_journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "project/storage/file_io.h"
#include "project/storage/sqlite_db.h"
#include "support/text.h"

namespace korvane::storage {

namespace fs = std::filesystem;

namespace {

// The rollback journal, and the write-ahead log of a file some other
// program switched to that mode.
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal"};

fs::path with_suffix(const fs::path& path, const char* suffix) { return fs::path(path.native() + suffix); }

// SQLite treats a journal as hot only when it is not empty and its header
// does not start with a zero byte; anything else it ignores.
bool could_roll_back(const fs::path& journal) {
  const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;  // unreadable: assume the worst
  char first = 0;
  ssize_t n;
  do {
    n = ::read(fd, &first, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n != 0 && (n < 0 || first != 0);
}

}  // namespace

bool live_journal_present(const fs::path& path) {
  if (has_nul(path)) return false;
  for (const char* suffix : kJournalSuffixes) {
    if (could_roll_back(with_suffix(path, suffix))) return true;
  }
  return false;
}

void remove_project_journals(const fs::path& path) {
  if (has_nul(path)) return;
  bool removed = false;
  for (const char* suffix : kJournalSuffixes) {
    if (::unlink(with_suffix(path, suffix).c_str()) == 0) removed = true;
  }
  if (removed) (void)sync_folder(folder_of(path));
}

Status settle_project_journal(const fs::path& path) {
  if (has_nul(path)) return nul_path_error();
  if (!path_present(path)) {
    remove_project_journals(path);
    return {};
  }
  if (live_journal_present(path)) {
    // Opening and reading the file rolls the journal back into it. A file
    // that is no database has nothing to roll back into; what remains is
    // judged below.
    const std::string name = path.native().rfind("file:", 0) == 0 ? "./" + path.native() : path.native();
    sqlite3* raw = nullptr;
    sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection connection(raw);
    if (raw) {
      sqlite3_busy_timeout(raw, 5000);
      (void)connection.exec("SELECT count(*) FROM sqlite_master");
    }
  }
  if (live_journal_present(path)) {
    return AppError::project("Another program is changing the project file: " + path_text(path));
  }
  // What is left (an empty journal, or one SQLite marked as finished) is
  // never rolled back; it goes, so that it cannot travel with a new file.
  for (const char* suffix : kJournalSuffixes) ::unlink(with_suffix(path, suffix).c_str());
  return {};
}

}  // namespace korvane::storage
