/*
 * Derives the page policy, the per-application folders, the asset roots and the session bus name
 * from constants and the environment.
 */
#include "app_config.h"

#include <glib.h>

#include <cstdlib>

#include "embedded_files.h"
#include "support/data_dirs.h"

namespace korvane::shell {

namespace fs = std::filesystem;

namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The variable counts only if it holds an absolute path; unset, empty or relative values fall back
// to the folder under home. Without a home the result is empty, and callers pass that on, since
// appending the identifier would make a relative path.
fs::path xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = non_empty_env(variable); value && value[0] == '/') return value;
  const fs::path home = korvane::home_dir();
  return home.empty() ? fs::path() : home / fallback;
}

}  // namespace

std::string page_policy(const std::string& channel_origin) {
  std::string script_src = "'self'";
  for (size_t i = 0; i < kGlobalScriptHashCount; ++i) script_src += std::string(" ") + kGlobalScriptHashes[i];
  return "default-src 'self' asset: " + channel_origin +
         "; img-src 'self' asset: " + channel_origin + " data: blob:" +
         "; media-src 'self' asset: " + channel_origin + " blob:" +
         "; style-src 'self' 'unsafe-inline'" +
         "; script-src " + script_src +
         "; connect-src 'self' ipc: " + channel_origin +
         "; object-src 'none'; base-uri 'self'";
}

fs::path app_local_data_dir() {
  const fs::path base = xdg_dir("XDG_DATA_HOME", ".local/share");
  return base.empty() ? base : base / kIdentifier;
}
fs::path app_cache_dir() {
  const fs::path base = xdg_dir("XDG_CACHE_HOME", ".cache");
  return base.empty() ? base : base / kIdentifier;
}

std::vector<fs::path> asset_scope_roots() {
  std::vector<fs::path> roots;
  for (fs::path root : {korvane::home_dir(), app_data_dir(), app_local_data_dir(), app_cache_dir()}) {
    // Folders that could not be determined are empty, hence not absolute, and drop out here.
    if (root.is_absolute()) roots.push_back(root.lexically_normal());
  }
  return roots;
}

}  // namespace korvane::shell

namespace korvane::shell {

std::string application_id(const std::filesystem::path& data_root) {
  const char* home = std::getenv("HOME");
  const std::filesystem::path usual =
      std::filesystem::path(home && *home ? home : g_get_home_dir()) / ".local" / "share" / "Korvane";
  // The paths are compared as written, without resolving links.
  if (data_root == usual) return kIdentifier;
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_root.c_str(), -1);
  // The suffix is the first 16 hex digits of the checksum, so one root gives the same name on each
  // start. The letters before it matter: a part of an application id must not begin with a digit.
  const std::string id = std::string(kIdentifier) + ".root" + std::string(digest, 16);
  g_free(digest);
  return id;
}

}  // namespace korvane::shell
