// The one frameless main window "main" and its web view, which shows the
// embedded page from the app's own URI scheme and reaches the host only
// through the loopback channel.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace korvane::shell {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool automation = false;
};

// Creates and shows the window with its web view (nothing loaded yet).
MainWindow create_main_window(bool automation, const std::filesystem::path& web_data_dir);

// Whether the web view may go to `uri`: only the page's own entry document
// (a move within it included), and a reload only before the page first
// loaded. Links elsewhere, other app addresses and later reloads are refused.
bool admits_navigation(const char* uri, bool reload, bool page_loaded);

// Takes Back, Forward, Stop and Reload out of the web view's own menu.
void remove_navigation_items(WebKitContextMenu* menu);

// Hands the page the channel's base URL and policy origin, then loads the
// entry document.
void load_page(MainWindow& main, const std::string& channel_base_url, const std::string& channel_origin);

}  // namespace korvane::shell
