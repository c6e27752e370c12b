#include "project/storage/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "project/record_json.h"
#include "project/storage/file_io.h"
#include "project/storage/storage_folders.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Serialises every write and read-modify-write of settings.json in the process.
std::mutex g_settings_mutex;

enum class FileState { Absent, Decoded, Undecodable };

struct ReadOutcome {
  FileState state = FileState::Absent;
  AppSettings settings;
};

// Reads settings.json as it is now: absent, decoded, or present but not a
// settings record. An unreadable file (or bytes that are not UTF-8) fails.
Result<ReadOutcome> read_settings_file(const fs::path& file) {
  if (!storage::path_present(file)) return ReadOutcome{};
  auto text = storage::read_whole_file(file);
  if (!text.ok()) return std::move(text).error();
  if (!is_valid_utf8(*text)) return AppError::io_text("stream did not contain valid UTF-8");
  ReadOutcome outcome;
  // A byte-order mark is not JSON white space.
  if (text->rfind("\xEF\xBB\xBF", 0) == 0) {
    outcome.state = FileState::Undecodable;
    return outcome;
  }
  try {
    outcome.settings = parse_app_settings_text(*text);
    outcome.state = FileState::Decoded;
  } catch (const json::DecodeError&) {
    outcome.state = FileState::Undecodable;
  }
  return outcome;
}

// Keeps the content of an undecodable settings.json as settings.json.bad,
// without a moment in which settings.json is absent.
void keep_bad_copy(const fs::path& file) {
  const fs::path folder = file.parent_path();
  int fd = -1;
  auto temp = storage::create_unique_temp(folder, "settings.json.bad.", ".tmp", fd);
  if (!temp.ok()) return;
  ::close(fd);
  ::unlink(temp->c_str());
  if (::link(file.c_str(), temp->c_str()) != 0) return;
  if (::rename(temp->c_str(), (folder / "settings.json.bad").c_str()) != 0) ::unlink(temp->c_str());
}

// Writes the record; the caller holds g_settings_mutex.
Status write_settings_locked(const AppSettings& settings) {
  KV_TRY(ensure_app_folders());
  const fs::path file = storage::settings_file_path();
  const std::string text = settings_to_pretty_json(settings);

  auto current = read_settings_file(file);
  if (!current.ok() || current->state == FileState::Undecodable) {
    if (storage::path_present(file)) keep_bad_copy(file);
  }

  int fd = -1;
  auto temp = storage::create_unique_temp(file.parent_path(), "settings.", ".json.tmp", fd, 0600);
  if (!temp.ok()) return std::move(temp).error();
  Status written = storage::write_all(fd, text);
  // Synced before the rename and the folder after it: a power cut must not
  // leave an empty settings.json in place of the old one.
  if (written.ok() && ::fsync(fd) != 0) written = AppError::io(errno);
  if (::close(fd) != 0 && written.ok()) written = AppError::io(errno);
  if (!written.ok()) {
    ::unlink(temp->c_str());
    return written;
  }
  if (::rename(temp->c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return AppError::io(err);
  }
  return storage::sync_folder(file.parent_path());
}

// Reads the settings; `locked` says whether the caller holds the lock.
Result<AppSettings> load_settings_impl(bool locked) {
  KV_TRY(ensure_app_folders());
  const fs::path file = storage::settings_file_path();
  auto outcome = read_settings_file(file);
  if (!outcome.ok()) return std::move(outcome).error();
  if (outcome->state == FileState::Absent) {
    // Written under the lock after a second look, so that defaults never
    // replace a file another writer has just created.
    std::unique_lock<std::mutex> guard(g_settings_mutex, std::defer_lock);
    if (!locked) guard.lock();
    outcome = read_settings_file(file);
    if (!outcome.ok()) return std::move(outcome).error();
    if (outcome->state == FileState::Absent) {
      AppSettings defaults = default_settings();
      KV_TRY(write_settings_locked(defaults));
      return defaults;
    }
  }
  if (outcome->state == FileState::Undecodable) return default_settings();
  return std::move(outcome->settings);
}

}  // namespace

AppSettings default_settings() {
  AppSettings settings;
  const std::string folder = path_text(default_projects_dir());
  settings.default_project_location = folder;
  settings.default_export_location = folder;
  settings.autosave_interval_seconds = 45;
  settings.backup_count = 10;
  settings.reopen_last_project = false;
  settings.preview_quality = "auto";
  settings.proxy_mode = "automatic";
  return settings;
}

Result<AppSettings> load_settings() { return load_settings_impl(false); }

Status save_settings_file(const AppSettings& settings) {
  std::lock_guard<std::mutex> guard(g_settings_mutex);
  return write_settings_locked(settings);
}

Status update_settings(const std::function<bool(AppSettings&)>& change) {
  std::lock_guard<std::mutex> guard(g_settings_mutex);
  auto settings = load_settings_impl(true);
  if (!settings.ok()) return std::move(settings).error();
  if (!change(*settings)) return {};
  return write_settings_locked(*settings);
}

}  // namespace korvane
