// The application's fixed configuration: identity, the one window, the page
// policy and the asset scope patterns. Every value is a constant.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::shell {

inline constexpr const char* kProductName = "Korvane";
inline constexpr const char* kIdentifier = "app.korvane.desktop";
inline constexpr const char* kPackageName = "korvane";
inline constexpr const char* kDescription = "Korvane offline desktop video editor";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 920;
inline constexpr int kWindowMinWidth = 1100;
inline constexpr int kWindowMinHeight = 700;
// The page's own origin inside the app (a custom URI scheme).
inline constexpr const char* kPageScheme = "korvane";
inline constexpr const char* kPageOrigin = "korvane://app";

// The page policy sent with every HTML response: the fixed directives, with
// `channel_origin` (the loopback server, "http://127.0.0.1:PORT") where the
// asset and command origins go, and the compiled-in script hashes appended to
// script-src.
std::string page_policy(const std::string& channel_origin);

// The shell's per-application folders ($XDG_DATA_HOME / $XDG_CACHE_HOME +
// identifier, with the usual ~/.local/share and ~/.cache fallbacks).
std::filesystem::path app_local_data_dir();
std::filesystem::path app_cache_dir();

// The name the running application holds on the session bus, so that a
// second start hands over to the first: the identifier for the usual data
// root (~/.local/share/Korvane), the identifier with a suffix naming the
// root for any other (each data root has its own one running instance).
std::string application_id(const std::filesystem::path& data_root);

// The asset scope's folders, resolved once at start: home, the data root,
// the per-application data and cache folders ("<folder>/**" each).
std::vector<std::filesystem::path> asset_scope_roots();

}  // namespace korvane::shell
