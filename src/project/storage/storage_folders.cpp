/*
 * Derives the per-user data and project folders from environment variables and creates them on
 * request. The settings and autosave paths build on data_dir, so they move together with it.
 * Nothing is cached: a changed variable takes effect at the next call. The path functions create
 * nothing, so ensure_data_folders has to succeed before a caller can count on the folders.
 */
#include "project/storage/storage_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace korvane::storage {

namespace fs = std::filesystem;

// The storage layer sits below the host, so it cannot call the host's data
// folder functions; these follow the same rules.
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

fs::path home_dir() {
  const char* home = non_empty_env("HOME");
  return home ? fs::path(home) : fs::path(".");
}

fs::path xdg_documents_dir() {
  const char* config_home = non_empty_env("XDG_CONFIG_HOME");
  const fs::path config = config_home ? fs::path(config_home) : home_dir() / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // The key must start the line, so lines commented out with # are passed over. With
    // HOME=/home/u, the value "$HOME/Docs" loses its quotes and its first 5 characters and becomes
    // /home/u/Docs. A relative value is skipped and the search goes on; an empty result tells the
    // caller to use its own default.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) return home_dir().string() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return {};
}

// Creates `path` and its missing parents with mode 0700.
Status create_private_folders(const fs::path& path) {
  const std::string text = path.string();
  // Starting at 1 skips a leading slash: /a/b tries /a, then /a/b. A folder that already exists is
  // accepted with the mode it has.
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != '/') continue;
    const std::string prefix = text.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st{};
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return AppError::io(err);
  }
  return {};
}

}  // namespace

fs::path data_dir() {
  if (const char* local = non_empty_env("LOCALAPPDATA")) return fs::path(local) / "Korvane";
  // A relative XDG_DATA_HOME is ignored, so the data does not depend on the working directory.
  if (const char* xdg = non_empty_env("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / "Korvane";
  return home_dir() / ".local" / "share" / "Korvane";
}

fs::path default_projects_folder() {
  if (const char* profile = non_empty_env("USERPROFILE")) return fs::path(profile) / "Documents" / "Korvane Projects";
  fs::path documents = xdg_documents_dir();
  if (documents.empty()) documents = home_dir() / "Documents";
  return documents / "Korvane Projects";
}

Status ensure_data_folders() {
  const fs::path root = data_dir();
  for (const fs::path& folder : {root, root / "cache", root / "autosaves", root / "logs", default_projects_folder()}) {
    KV_TRY(create_private_folders(folder));
  }
  return {};
}

fs::path settings_file_path() { return data_dir() / "settings.json"; }
fs::path autosaves_dir() { return data_dir() / "autosaves"; }

}  // namespace korvane::storage
