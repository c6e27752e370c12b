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
#include "project/storage/project_journal.h"
#include "project/storage/recent_projects.h"
#include "project/storage/settings_store.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "support/uuid.h"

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

// Removes a file this operation created and that its failure leaves
// unfinished, with any journal SQLite left beside it.
void remove_unfinished_file(const fs::path& path) {
  ProjectFileLock lock = lock_project_file(path);
  ::unlink(path.c_str());
  storage::remove_project_journals(path);
  (void)storage::sync_folder(storage::folder_of(path));
}

// Gives a fresh copy of a project file its own identity before any other
// name than its temporary one can show it.
Status stamp_copy_identity(const fs::path& copy, const std::string& id, const std::string& name) {
  auto connection = open_project_database(copy.native());
  if (!connection.ok()) return std::move(connection).error();
  KV_TRY(connection->exec("BEGIN IMMEDIATE"));
  auto update = connection->prepare("UPDATE project_metadata SET id = ?, name = ?");
  if (!update.ok()) {
    connection->rollback_if_open();
    return std::move(update).error();
  }
  update->bind_text(1, id);
  update->bind_text(2, name);
  Status status = update->run();
  update->finalize();
  if (status.ok()) status = connection->exec("COMMIT");
  if (!status.ok()) connection->rollback_if_open();
  return status;
}

}  // namespace

Result<ProjectData> create_project_file(NewProjectRequest request) {
  const std::string stem = sanitize_file_name(request.name);
  if (!request.save_location.empty()) KV_TRY(storage::create_folders(request.save_location));
  KV_TRY(check_project_path_length(path_text(numbered_project_path(request.save_location, stem, 1))));
  bool reserved = false;
  const fs::path path = reserve_project_path(request.save_location, stem, &reserved);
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

  Status stored = save_project_file(project);
  if (stored.ok()) stored = add_recent_project(project.path);
  if (!stored.ok()) {
    // A failed creation leaves no file behind (a full disk would leave an
    // empty one that takes the name from the next attempt).
    if (reserved) remove_unfinished_file(path);
    return std::move(stored).error();
  }
  return project;
}

Result<ProjectData> rename_project_file(const std::string& path, const std::string& new_name,
                                        const DerivativesRefresher& refresh) {
  fs::path target;
  std::string old_path;
  std::string target_text;
  {
    ProjectFileLock source_lock = lock_project_file(path);
    // The load also rolls a hot journal of the file back into it.
    auto project = load_project_file(path, refresh);
    if (!project.ok()) return std::move(project).error();
    const std::string stem = sanitize_file_name(new_name);
    // A bare file name lies in the working folder, as its parent.
    const fs::path folder = fs::path(project->path).parent_path();
    target = folder.empty() ? fs::path(stem + ".korvane") : folder / (stem + ".korvane");
    old_path = project->path;
    target_text = path_text(target);
    if (storage::has_nul(target)) return storage::nul_path_error();
    if (!same_path_components(target.native(), project->path)) {
      KV_TRY(check_project_path_length(target_text));
      if (storage::path_present(target)) return AppError::project(already_exists_text(stem));
      // The file and its journal travel together: the source's is settled,
      // and one left at the target by a file that is gone is removed.
      KV_TRY(storage::settle_project_journal(project->path));
      KV_TRY(storage::settle_project_journal(target));
      // Listed under both names while the file moves, so that a crash in
      // between never leaves it unlisted.
      KV_TRY(replace_recent_project_path(old_path, target_text, /*keep_old=*/true));
      Status moved = storage::move_no_replace(project->path, target);
      if (!moved.ok()) {
        // The target had no file when it was entered: an entry for it was dead.
        (void)remove_recent_project_path(target_text);
        if (moved.error() == AppError::io(EEXIST)) return AppError::project(already_exists_text(stem));
        return std::move(moved).error();
      }
    }
  }
  KV_TRY(replace_recent_project_path(old_path, target_text, /*keep_old=*/false));

  ProjectFileLock target_lock = lock_project_file(target);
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
  const std::string stem = sanitize_file_name(copy_name);
  KV_TRY(check_project_path_length(path_text(numbered_project_path(folder, stem, 1))));

  // The copy gets its own id and name while it is still a hidden temporary
  // file: no file holding the source's id under another name ever appears.
  storage::TempCopy copy;
  {
    ProjectFileLock source_lock = lock_project_file(source->path);
    auto made = storage::copy_project_to_temp(source->path, storage::folder_of(source->path));
    if (!made.ok()) return std::move(made).error();
    copy = std::move(made).value();
  }
  KV_TRY(stamp_copy_identity(copy.path(), new_uuid_v4(), copy_name));

  // Choosing a free name and taking it is one step: the copy is moved to a
  // name only where no file (and, once settled, no journal) is.
  fs::path target;
  for (int n = 1;; ++n) {
    const fs::path candidate = numbered_project_path(folder, stem, n);
    if (storage::path_present(candidate)) continue;
    KV_TRY(check_project_path_length(path_text(candidate)));
    ProjectFileLock candidate_lock = lock_project_file(candidate);
    KV_TRY(storage::settle_project_journal(candidate));
    Status installed = copy.install_new(candidate);
    if (installed.ok()) {
      target = candidate;
      break;
    }
    if (!(installed.error() == AppError::io(EEXIST))) return std::move(installed).error();
  }

  ProjectFileLock target_lock = lock_project_file(target);
  const std::string target_text = path_text(target);
  auto loaded = load_project_file(target_text, refresh);
  if (!loaded.ok()) return std::move(loaded).error();
  loaded->path = target_text;
  KV_TRY(save_project_file(*loaded));
  return std::move(loaded).value();
}

Status delete_project_file(const std::string& path) {
  auto owned = require_project_extension(path);
  if (!owned.ok()) return std::move(owned).error();
  {
    ProjectFileLock lock = lock_project_file(*owned);
    if (storage::path_present(*owned)) {
      // A file only: a folder that carries the extension is refused, never emptied.
      if (::unlink(owned->c_str()) != 0) return AppError::io(errno);
    }
    // The journal goes with its file: left behind, it would be rolled back
    // into the next file that takes this name.
    storage::remove_project_journals(*owned);
    if (!storage::has_nul(*owned)) (void)storage::sync_folder(storage::folder_of(*owned));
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
  // Copies of an earlier collection whose process died are not kept.
  storage::remove_stale_copy_temps(root);
  storage::remove_stale_copy_temps(media_folder);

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
