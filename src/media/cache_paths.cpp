/*
 * Builds the paths under the cache folder that media work writes to, and turns bad ids, bad paths
 * and failed folder creation into error results. Project and media ids are checked before they
 * become part of a path. The builders only name a place, except that generated_file_path also
 * creates its folder, though not the file.
 */
#include "media/cache_paths.h"

#include <sys/stat.h>

#include <cerrno>

#include "support/data_dirs.h"
#include "support/plain_id.h"
#include "support/uuid.h"

namespace korvane {

namespace fs = std::filesystem;



Status require_plain_id(std::string_view id) {
  if (!is_plain_id(id)) return AppError::path_not_allowed(std::string(id));
  return {};
}

Status require_no_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return AppError::path_not_allowed(std::string(path));
  return {};
}

Result<fs::path> media_cache_dir(std::string_view project_id, std::string_view media_id) {
  // Both ids pass the check before the join, since operator/ drops everything to its left when the
  // right side is absolute.
  KV_TRY(require_plain_id(project_id));
  KV_TRY(require_plain_id(media_id));
  return app_data_dir() / "cache" / std::string(project_id) / "media" / std::string(media_id);
}

Status create_folder_tree(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return AppError::io(ec.value());
  // create_directories reports success for an existing non-folder leaf on
  // some library versions; make sure a folder is there.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return AppError::io(errno);
  if (!S_ISDIR(st.st_mode)) return AppError::io(ENOTDIR);
  return {};
}

Result<fs::path> generated_file_path(std::string_view project_id, std::string_view prefix,
                                     std::string_view extension) {
  KV_TRY(require_plain_id(project_id));
  const fs::path folder = app_data_dir() / "cache" / std::string(project_id) / "generated";
  KV_TRY(create_folder_tree(folder));
  // A fresh uuid on each call keeps two jobs with the same prefix from sharing a target.
  return folder / (std::string(prefix) + "-" + new_uuid_v4() + "." + std::string(extension));
}

fs::path playable_copies_dir() { return app_data_dir() / "cache" / "playable"; }

fs::path decoded_pictures_dir() { return app_data_dir() / "cache" / "decoded"; }

bool is_regular_file_path(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_nonempty_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

Status require_readable_file(std::string_view path) {
  // This goes first: stat reads up to the first NUL, so it would look at another path than the
  // text given.
  KV_TRY(require_no_nul(path));
  if (!is_regular_file_path(fs::path(std::string(path)))) {
    return AppError::path_not_allowed(std::string(path) + " is not a readable file");
  }
  return {};
}

}  // namespace korvane
