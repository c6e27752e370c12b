// Brings the page back when its web process dies (a crash in the engine or
// the graphics driver, or the system's memory limit) instead of leaving a
// blank window: the entry document loads again and the user lands in the
// project browser, where autosaves and backups are.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace korvane::shell {

// Reloads `start_uri` in `view` after each unexpected end of its web
// process, at most three times a minute so a page that dies on load does not
// spin.
void reload_page_after_crashes(WebKitWebView* view, std::string start_uri);

}  // namespace korvane::shell
