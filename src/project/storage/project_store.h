// Loading, saving and changing stored project files: the operations that
// commands and media jobs call. Each opens and closes its own connection.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "project/records.h"
#include "support/error.h"

namespace korvane {

// Regenerates missing media derivatives of a loaded project in place and
// reports whether it changed anything. Storage cannot call the media layer,
// so the commands layer hands the real one in; empty means "change nothing".
using DerivativesRefresher = std::function<bool(ProjectData&)>;

// Reads the whole project file. Runs the schema step, derives `missing`
// flags from the disk, lets `refresh` regenerate derivatives (saving the
// project when it changed something) and, when `record_recent`, moves the
// path to the front of the recent list. A file that cannot be written is
// read as it is when its schema is current; the refresh's changes then
// stay in the returned project only.
Result<ProjectData> load_project_file(const std::string& path, const DerivativesRefresher& refresh = {},
                                      bool record_recent = true);

// Rewrites every project table of `project.path` in one transaction, then
// leaves a timestamped backup and, when `record_recent`, records the path
// in the recent list. A file that cannot be written is refused with a
// ProjectError saying the project is read-only.
Status save_project_file(const ProjectData& project, bool record_recent = true);

// Puts imported media into the stored project (an item whose source is the
// same file as a stored one takes its place and keeps its id), saves, and
// returns the project loaded again.
Result<ProjectData> merge_imported_media(const std::string& project_path, std::vector<MediaItem> imported,
                                         const DerivativesRefresher& refresh = {});

// Points one stored media item at another file, saves, and returns the
// project loaded again. "Media item was not found" for an unknown id.
Result<ProjectData> relink_media_record(const std::string& project_path, const std::string& media_id,
                                        const std::string& new_path, const DerivativesRefresher& refresh = {});

// Whether two source path texts name the same file (resolved when both
// exist, else compared as paths).
bool same_source_path(const std::string& a, const std::string& b);

// Held across a load-change-save sequence so that concurrent commands on one
// project never lose each other's changes. One lock per canonical path;
// the same thread may take it again (a load's refresh save inside a merge).
class ProjectFileLock {
 public:
  ProjectFileLock() = default;
  explicit ProjectFileLock(std::shared_ptr<std::recursive_mutex> mutex);
  ~ProjectFileLock();
  ProjectFileLock(ProjectFileLock&& other) noexcept = default;
  ProjectFileLock& operator=(ProjectFileLock&& other) noexcept;
  ProjectFileLock(const ProjectFileLock&) = delete;
  ProjectFileLock& operator=(const ProjectFileLock&) = delete;

 private:
  std::shared_ptr<std::recursive_mutex> mutex_;
};

ProjectFileLock lock_project_file(const std::filesystem::path& path);

}  // namespace korvane
