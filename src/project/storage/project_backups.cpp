/*
 * Copies a project file into the autosave folder of its project id under a time-based name, then
 * deletes the oldest copies until the configured number is left. The copy is made before the
 * folder is listed, so the new file counts towards that number. A failed copy returns before any
 * pruning, so the older backups survive it.
 */
#include "project/storage/project_backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "project/storage/file_copy.h"
#include "project/storage/file_io.h"
#include "project/storage/settings_store.h"
#include "project/storage/storage_folders.h"
#include "support/plain_id.h"
#include "support/timestamp.h"

namespace korvane {

namespace fs = std::filesystem;

// The last dot decides and case matters: "a.b.korvane" counts, ".korvane" (dot at 0) and
// "a.KORVANE" do not.
bool is_project_file(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "korvane";
}


namespace {

struct BackupEntry {
  std::string name;
  bool has_time = false;
  struct timespec mtime{};
};

bool older(const BackupEntry& a, const BackupEntry& b) {
  if (a.has_time != b.has_time) return !a.has_time;  // unreadable times sort first
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
  return a.mtime.tv_nsec < b.mtime.tv_nsec;
}

}  // namespace

Status backup_project_file(const fs::path& project_path, const std::string& project_id) {
  if (!storage::path_present(project_path)) return {};
  auto settings = load_settings();
  if (!settings.ok()) return std::move(settings).error();
  // The id becomes a folder name, so it is checked before it is joined to the autosaves path.
  if (!is_plain_id(project_id)) return AppError::path_not_allowed(project_id);

  const fs::path folder = storage::autosaves_dir() / project_id;
  KV_TRY(storage::create_folders(folder));
  // Copies of this project (backups, duplicates beside it) whose process
  // died mid-copy would otherwise stay for good.
  storage::remove_stale_copy_temps(folder);
  storage::remove_stale_copy_temps(storage::folder_of(project_path));

  std::string stamp = now_timestamp();
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  KV_TRY(storage::copy_project_file(project_path, folder / (stamp + ".korvane")));

  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return AppError::io(errno);
  std::vector<BackupEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_project_file(name)) continue;
    BackupEntry backup;
    backup.name = std::string(name);
    struct stat st{};
    // An entry whose stat fails is still listed, without a time, and is therefore pruned first.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      backup.has_time = true;
      backup.mtime = st.st_mtim;
    }
    entries.push_back(std::move(backup));
  }
  ::closedir(dir);

  std::stable_sort(entries.begin(), entries.end(), older);
  const uint64_t keep = settings->backup_count;
  // With 12 entries and keep = 10, entries 0 and 1 go and the loop stops at 12 - 2 = 10.
  // Subtracting i, which never passes the size, cannot wrap when there are fewer entries than
  // keep.
  for (size_t i = 0; entries.size() - i > keep; ++i) {
    // Files only: a folder that happens to carry the extension stays. A
    // failed deletion (another save pruned first) is ignored.
    ::unlink((folder / entries[i].name).c_str());
  }
  (void)storage::sync_folder(folder);
  return {};
}

}  // namespace korvane
