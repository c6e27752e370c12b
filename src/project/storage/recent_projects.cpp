#include "project/storage/recent_projects.h"

#include <algorithm>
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
    bool loads = storage::path_present(entry) && require_project_extension(entry).ok();
    if (loads) {
      auto project = load_project_file(entry, refresh, /*record_recent=*/false);
      if (project.ok()) {
        summaries.push_back(summarize_project(*project));
        kept.insert(entry);
        continue;
      }
    }
    dropped.insert(entry);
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
