// The recent-projects list (recentProjectPaths of settings.json): recording
// a project at its front and reading it back as summaries.
#pragma once

#include <string>
#include <vector>

#include "project/records.h"
#include "project/storage/project_store.h"
#include "support/error.h"

namespace korvane {

inline constexpr size_t kRecentProjectLimit = 50;

// Moves `path` (compared byte for byte) to the front; keeps at most 50.
Status add_recent_project(const std::string& path);

// Removes every entry equal to `path`; the settings are written even when
// nothing was removed.
Status remove_recent_project_path(const std::string& path);

// Puts `new_path` where `old_path` stands (where `new_path` already
// stands, or at the front when neither is listed), in one write. With
// `keep_old` the old entry stays right behind it: a rename enters its
// target so before it moves the file, and a crash in between leaves the
// project listed under one of its names.
Status replace_recent_project_path(const std::string& old_path, const std::string& new_path, bool keep_old);

// One summary per entry whose project loads now, in stored order. Only the
// entries whose file is gone are removed from the stored list; the others
// that do not load (no access, an absent drive) are skipped and kept.
Result<std::vector<RecentProjectSummary>> load_recent_projects(const DerivativesRefresher& refresh = {});

// The latest clip end (start plus duration, saturating) over every clip;
// 0 without clips, and not raised to 0 when every clip ends before 0.
int64_t latest_clip_end(const std::vector<Clip>& clips);

// The summary of a loaded project (latest clip end, missing media count).
RecentProjectSummary summarize_project(const ProjectData& project);

}  // namespace korvane
