#include "project/storage/recent_projects.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "project/storage/file_io.h"
#include "project/storage/project_file_access.h"
#include "project/storage/settings_store.h"

namespace korvane {

namespace {

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// Whether the entry's file is gone for certain: nothing by that name in a
// folder that is there. An unreadable entry, or one whose folder is missing
// (an unplugged drive, an unmounted share), may come back.
bool file_known_absent(const std::string& path) {
  if (storage::has_nul(path)) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return false;
  if (errno != ENOENT && errno != ENOTDIR) return false;
  const auto folder = storage::stat_path(storage::folder_of(path));
  return folder && S_ISDIR(folder->st_mode);
}

}  // namespace

int64_t latest_clip_end(const std::vector<Clip>& clips) {
  if (clips.empty()) return 0;
  int64_t latest = saturating_add(clips.front().start_us, clips.front().duration_us);
  for (const Clip& clip : clips) latest = std::max(latest, saturating_add(clip.start_us, clip.duration_us));
  return latest;
}

Status add_recent_project(const std::string& path) {
  return update_settings([&](AppSettings& settings) {
    auto& list = settings.recent_project_paths;
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > kRecentProjectLimit) list.resize(kRecentProjectLimit);
    return true;
  });
}

Status remove_recent_project_path(const std::string& path) {
  return update_settings([&](AppSettings& settings) {
    auto& list = settings.recent_project_paths;
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    return true;
  });
}

Status replace_recent_project_path(const std::string& old_path, const std::string& new_path, bool keep_old) {
  return update_settings([&](AppSettings& settings) {
    std::vector<std::string> list;
    bool placed = false;
    for (std::string& entry : settings.recent_project_paths) {
      const bool is_old = entry == old_path;
      if (!is_old && entry != new_path) {
        list.push_back(std::move(entry));
        continue;
      }
      if (!placed) {
        list.push_back(new_path);
        placed = true;
      }
      if (is_old && keep_old && old_path != new_path) list.push_back(std::move(entry));
    }
    if (!placed) list.insert(list.begin(), new_path);
    if (list.size() > kRecentProjectLimit) list.resize(kRecentProjectLimit);
    settings.recent_project_paths = std::move(list);
    return true;
  });
}

RecentProjectSummary summarize_project(const ProjectData& project) {
  RecentProjectSummary summary;
  summary.id = project.metadata.id;
  summary.name = project.metadata.name;
  summary.path = project.path;
  summary.modified_at = project.metadata.modified_at;
  summary.duration_us = latest_clip_end(project.clips);
  summary.width = project.metadata.width;
  summary.height = project.metadata.height;
  summary.frame_rate_num = project.metadata.frame_rate_num;
  summary.frame_rate_den = project.metadata.frame_rate_den;
  summary.thumbnail_path = project.metadata.thumbnail_path;
  for (const MediaItem& item : project.media) {
    if (item.missing || !storage::path_present(item.source_path)) ++summary.missing_media_count;
  }
  return summary;
}

Result<std::vector<RecentProjectSummary>> load_recent_projects(const DerivativesRefresher& refresh) {
  // The settings lock is not held here: loading a project records nothing,
  // but may take long (media refresh, a re-save).
  auto settings = load_settings();
  if (!settings.ok()) return std::move(settings).error();

  std::vector<RecentProjectSummary> summaries;
  std::set<std::string> kept;
  std::set<std::string> dropped;
  for (const std::string& entry : settings->recent_project_paths) {
    // Only a file that is gone is forgotten; one that does not load now
    // (no access, a read-only or damaged file) is skipped and kept.
    if (!storage::path_present(entry)) {
      if (file_known_absent(entry)) dropped.insert(entry);
      continue;
    }
    if (!require_project_extension(entry).ok()) continue;
    auto project = load_project_file(entry, refresh, /*record_recent=*/false);
    if (!project.ok()) continue;
    summaries.push_back(summarize_project(*project));
    kept.insert(entry);
  }

  if (!dropped.empty()) {
    // Re-read under the lock and remove only what this listing dropped, so
    // that a concurrent add or save_settings is not undone. A failure to
    // write is ignored: the next listing drops the entries again.
    (void)update_settings([&](AppSettings& current) {
      auto& list = current.recent_project_paths;
      const size_t before = list.size();
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const std::string& p) { return dropped.count(p) && !kept.count(p); }),
                 list.end());
      return list.size() != before;
    });
  }
  return summaries;
}

}  // namespace korvane
