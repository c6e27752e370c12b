// Creation, rename, duplicate, delete and collection of project files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "project/storage/file_copy.h"
#include "project/storage/file_io.h"
#include "project/storage/project_file_access.h"
#include "project/storage/project_files.h"
#include "project/storage/recent_projects.h"
#include "project/storage/settings_store.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "support/uuid.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Components of a path, ignoring doubled separators and "." parts.
std::pair<bool, std::vector<std::string_view>> components(std::string_view path) {
  std::vector<std::string_view> parts;
  const bool rooted = !path.empty() && path.front() == '/';
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return {rooted, parts};
}

bool same_path_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::string already_exists_text(const std::string& stem) {
  return "A project named " + stem + ".korvane already exists";
}

// Moves `from` to `to` without replacing anything at `to`.
Status rename_no_replace(const fs::path& from, const fs::path& to, const std::string& stem) {
  if (storage::has_nul(from) || storage::has_nul(to)) return storage::nul_path_error();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    // File systems without the flag: a hard link also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    err = errno;
  }
  if (err == EEXIST) return AppError::project(already_exists_text(stem));
  return AppError::io(err);
}

}  // namespace

Result<ProjectData> create_project_file(NewProjectRequest request) {
  const std::string stem = sanitize_file_name(request.name);
  if (!request.save_location.empty()) KV_TRY(storage::create_folders(request.save_location));
  const fs::path path = reserve_project_path(request.save_location, stem);
  const std::string now = now_timestamp();

  ProjectData project;
  project.metadata.id = new_uuid_v4();
  Sequence sequence;
  sequence.id = new_uuid_v4();
  project.metadata.name = trim_white_space(request.name);
  project.metadata.created_at = now;
  project.metadata.modified_at = now;
  project.metadata.width = request.width;
  project.metadata.height = request.height;
  project.metadata.frame_rate_num = request.frame_rate_num;
  project.metadata.frame_rate_den = request.frame_rate_den;
  project.metadata.aspect_ratio = request.aspect_ratio;
  project.metadata.background_color = request.background_color;
  project.metadata.duration_us = 0;
  project.metadata.schema_version = 1;

  sequence.name = "Main";
  sequence.width = request.width;
  sequence.height = request.height;
  sequence.frame_rate_num = request.frame_rate_num;
  sequence.frame_rate_den = request.frame_rate_den;
  sequence.duration_us = 0;
  sequence.background_color = request.background_color;

  struct TrackSpec {
    const char* name;
    TrackKind kind;
    int64_t height;
  };
  constexpr TrackSpec kTracks[] = {
      {"Text", TrackKind::Caption, 54}, {"Video 1", TrackKind::Video, 72}, {"Audio 1", TrackKind::Audio, 58}};
  int64_t index = 0;
  for (const TrackSpec& spec : kTracks) {
    Track track;
    track.id = new_uuid_v4();
    track.sequence_id = sequence.id;
    track.name = spec.name;
    track.kind = spec.kind;
    track.index = index++;
    track.locked = false;
    track.muted = false;
    track.visible = true;
    track.height = spec.height;
    project.tracks.push_back(std::move(track));
  }

  project.settings = FreeJson(JsonValue{{"startingPreset", request.starting_preset},
                                         {"proxyMode", "automatic"},
                                         {"timelineZoom", 8e-5}});

  project.path = path_text(path);
  project.active_sequence_id = sequence.id;
  project.sequences.push_back(std::move(sequence));

  KV_TRY(save_project_file(project));
  KV_TRY(add_recent_project(project.path));
  return project;
}

Result<ProjectData> rename_project_file(const std::string& path, const std::string& new_name,
                                        const DerivativesRefresher& refresh) {
  fs::path target;
  std::string old_path;
  {
    ProjectFileLock source_lock = lock_project_file(path);
    auto project = load_project_file(path, refresh);
    if (!project.ok()) return std::move(project).error();
    const std::string stem = sanitize_file_name(new_name);
    // A bare file name lies in the working folder, as its parent.
    const fs::path folder = fs::path(project->path).parent_path();
    target = folder.empty() ? fs::path(stem + ".korvane") : folder / (stem + ".korvane");
    old_path = project->path;
    if (same_path_components(target.native(), project->path)) {
      if (storage::has_nul(target)) return storage::nul_path_error();
      if (::rename(project->path.c_str(), target.c_str()) != 0) return AppError::io(errno);
    } else {
      if (storage::path_present(target)) return AppError::project(already_exists_text(stem));
      KV_TRY(rename_no_replace(project->path, target, stem));
    }
  }
  KV_TRY(remove_recent_project_path(old_path));

  ProjectFileLock target_lock = lock_project_file(target);
  const std::string target_text = path_text(target);
  auto reloaded = load_project_file(target_text, refresh);
  if (!reloaded.ok()) return std::move(reloaded).error();
  reloaded->metadata.name = trim_white_space(new_name);
  reloaded->path = target_text;
  KV_TRY(save_project_file(*reloaded));
  KV_TRY(add_recent_project(reloaded->path));
  return std::move(reloaded).value();
}

Result<ProjectData> duplicate_project_file(const std::string& path, const DerivativesRefresher& refresh) {
  auto source = load_project_file(path, refresh);
  if (!source.ok()) return std::move(source).error();
  const fs::path folder = fs::path(source->path).parent_path();
  const std::string copy_name = source->metadata.name + " Copy";
  const fs::path target = reserve_project_path(folder, sanitize_file_name(copy_name));
  {
    ProjectFileLock source_lock = lock_project_file(source->path);
    KV_TRY(storage::copy_project_file(source->path, target));
  }
  ProjectFileLock target_lock = lock_project_file(target);
  const std::string target_text = path_text(target);
  auto copy = load_project_file(target_text, refresh);
  if (!copy.ok()) return std::move(copy).error();
  copy->metadata.id = new_uuid_v4();
  copy->metadata.name = copy_name;
  copy->path = target_text;
  KV_TRY(save_project_file(*copy));
  return std::move(copy).value();
}

Status delete_project_file(const std::string& path) {
  auto owned = require_project_extension(path);
  if (!owned.ok()) return std::move(owned).error();
  if (storage::path_present(*owned)) {
    // A file only: a folder that carries the extension is refused, never emptied.
    ProjectFileLock lock = lock_project_file(*owned);
    if (::unlink(owned->c_str()) != 0) return AppError::io(errno);
  }
  return remove_recent_project_path(path);
}

Result<fs::path> collect_project_to_folder(const std::string& path, const std::string& destination,
                                           const DerivativesRefresher& refresh) {
  auto project = load_project_file(path, refresh);
  if (!project.ok()) return std::move(project).error();
  const fs::path root = fs::path(destination) / sanitize_file_name(project->metadata.name);
  const fs::path media_folder = root / "Media";
  KV_TRY(storage::create_folders(media_folder));

  std::string project_name(path_file_name(project->path));
  if (project_name.empty()) project_name = "project.korvane";
  {
    ProjectFileLock lock = lock_project_file(project->path);
    KV_TRY(storage::copy_project_file(project->path, root / project_name));
  }

  for (const MediaItem& item : project->media) {
    auto info = storage::stat_path(item.source_path);
    if (!info || !S_ISREG(info->st_mode)) continue;
    std::string name(path_file_name(item.source_path));
    if (name.empty()) name = "media";
    KV_TRY(copy_file_atomic(item.source_path, media_folder / name));
  }
  return root;
}

}  // namespace korvane
