/*
 * Loads the start page again when the web process ends unexpectedly, keeping the times of recent
 * reloads to limit their rate. The signal connection owns that record and frees it when the
 * handler is disconnected or the view goes away.
 */
#include "page_recovery.h"

#include <chrono>
#include <cstdio>
#include <deque>

namespace korvane::shell {
namespace {

struct Recovery {
  std::string start_uri;
  std::deque<std::chrono::steady_clock::time_point> recent;
};

constexpr std::size_t kMaxReloadsPerMinute = 3;

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* recovery = static_cast<Recovery*>(data);
  // Ended on purpose (webkit_web_view_terminate_web_process): nothing to mend.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  const auto now = std::chrono::steady_clock::now();
  while (!recovery->recent.empty() && now - recovery->recent.front() > std::chrono::minutes(1)) recovery->recent.pop_front();
  // With reloads at 0, 10 and 20 seconds, an end at 30 seconds finds three entries and is left
  // alone. No timer retries later. An end at 61 seconds would first drop the entry from 0 and so
  // reload.
  if (recovery->recent.size() >= kMaxReloadsPerMinute) {
    std::fprintf(stderr, "Korvane: the page's process %s again; not reloading it\n", why);
    return;
  }
  recovery->recent.push_back(now);
  std::fprintf(stderr, "Korvane: the page's process %s; loading the page again\n", why);
  webkit_web_view_load_uri(view, recovery->start_uri.c_str());
}

}  // namespace

void reload_page_after_crashes(WebKitWebView* view, std::string start_uri) {
  auto* recovery = new Recovery{std::move(start_uri), {}};
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_terminated), recovery,
                        +[](gpointer data, GClosure*) { delete static_cast<Recovery*>(data); }, GConnectFlags{});
}

}  // namespace korvane::shell
