// Imported media merged into a stored project, and relinking a media item.
#include <stdlib.h>

#include <memory>
#include <optional>
#include <vector>

#include "project/storage/file_io.h"
#include "project/storage/project_store.h"

namespace korvane {

namespace {

// Components of a path text: root flag and names; empty names and "." are
// skipped except a "." that starts a relative path; ".." is kept as a name.
struct PathParts {
  bool rooted = false;
  // These views point into the text given to split_path, which must outlive them.
  std::vector<std::string_view> names;
  bool operator==(const PathParts&) const = default;
};

// "/a//b/./c/" becomes rooted with a, b, c. "./a" keeps its dot and so differs from "a", and
// "a/../b" stays three names because removing ".." could be wrong across a link.
PathParts split_path(std::string_view path) {
  PathParts parts;
  parts.rooted = !path.empty() && path.front() == '/';
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view name = path.substr(i, j - i);
    const bool leading_dot = name == "." && i == 0 && !parts.rooted;
    if (!name.empty() && (name != "." || leading_dot)) parts.names.push_back(name);
    i = j + 1;
  }
  return parts;
}

// The final path of an existing file, links followed.
std::optional<std::string> resolve(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

bool same_source_path(const std::string& a, const std::string& b) {
  const auto ra = resolve(a);
  const auto rb = resolve(b);
  // Resolved forms are compared only when both files exist. If either is gone, both fall back to
  // their texts, so a missing item still matches an import of the same spelling.
  if (ra && rb) return split_path(*ra) == split_path(*rb);
  return split_path(a) == split_path(b);
}

Result<ProjectData> merge_imported_media(const std::string& project_path, std::vector<MediaItem> imported,
                                         const DerivativesRefresher& refresh) {
  // Held until return, so the load, the save and the final reload happen under one lock.
  ProjectFileLock lock = lock_project_file(project_path);
  auto project = load_project_file(project_path, refresh);
  if (!project.ok()) return std::move(project).error();
  for (MediaItem& item : project->media) item.missing = !storage::path_present(item.source_path);
  for (MediaItem& incoming : imported) {
    MediaItem* match = nullptr;
    // The first match wins. Items appended by earlier rounds are searched too, so two imports of
    // one file end as a single item with the first one's id.
    for (MediaItem& stored : project->media) {
      if (same_source_path(stored.source_path, incoming.source_path)) {
        match = &stored;
        break;
      }
    }
    if (match) {
      // Taken out before the assignment overwrites it. Clips refer to the item through this id, so
      // the import's own id is dropped.
      std::string id = std::move(match->id);
      *match = std::move(incoming);
      match->id = std::move(id);
    } else {
      project->media.push_back(std::move(incoming));
    }
  }
  KV_TRY(save_project_file(*project));
  return load_project_file(project_path, refresh);
}

// Changes only the item's source_path, name and missing flag before saving; its id stays, so clips
// keep their reference.
Result<ProjectData> relink_media_record(const std::string& project_path, const std::string& media_id,
                                        const std::string& new_path, const DerivativesRefresher& refresh) {
  ProjectFileLock lock = lock_project_file(project_path);
  auto project = load_project_file(project_path, refresh);
  if (!project.ok()) return std::move(project).error();
  MediaItem* item = nullptr;
  for (MediaItem& candidate : project->media) {
    if (candidate.id == media_id) {
      item = &candidate;
      break;
    }
  }
  if (!item) return AppError::project("Media item was not found");
  item->source_path = new_path;
  const PathParts parts = split_path(new_path);
  // An empty path or "/" has no names, and then the item keeps its present name.
  // "/v/shot.take1.mov" gives "shot.take1", as only the last extension is cut.
  if (!parts.names.empty()) {
    const std::string_view last = parts.names.back();
    if (last != "." && last != "..") {
      // The stem, as an import names its items.
      item->name = std::filesystem::path(std::string(last)).stem().string();
    }
  }
  // A path that doesn't exist is accepted and saved, with the item marked as missing.
  item->missing = !storage::path_present(new_path);
  KV_TRY(save_project_file(*project));
  return load_project_file(project_path, refresh);
}

}  // namespace korvane
