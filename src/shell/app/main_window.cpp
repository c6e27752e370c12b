#include "main_window.h"
#include "page_recovery.h"

#include <cstring>
#include <string_view>

#include "shell/channel/app_config.h"
#include "shell/channel/page_serving.h"
#include "window_icon.h"

namespace korvane::shell {

namespace {

// serve_scheme_request hands this to serve_page on each request, so a load started before
// load_page assigns it would be served with an empty channel origin.
std::string g_channel_origin;  // set once before the first page request

// korvane://app/<path>: the embedded page files under the page policy.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kPageOrigin);
  if (uri.compare(0, prefix.size(), prefix) != 0 || (uri.size() > prefix.size() && uri[prefix.size()] != '/')) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string path = uri.substr(prefix.size());
  const size_t end = path.find_first_of("?#");
  if (end != std::string::npos) path.resize(end);
  PageResponse page = serve_page(path, g_channel_origin);

  const gsize size = page.body.size();
  // g_bytes_new copies the body, because WebKit may still read the stream after this function has
  // returned and page is gone. Each object is released here once the next one holds its own
  // reference to it.
  GBytes* bytes = g_bytes_new(page.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, page.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // An empty policy means the response goes out without this header, not with an empty one.
  if (!page.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The load, the crash recovery and the navigation check all take the address from here. If they
// differed, decide_policy would refuse the app's own first load.
std::string entry_uri() { return std::string(kPageOrigin) + "/index.html"; }

// The page never leaves its document: links elsewhere, dropped files, other
// app addresses, reloads and new windows are refused.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // Points at the static flag in create_main_window. It turns true when the first navigation is
  // admitted, not when the page has finished loading, and it is never reset.
  auto* loaded = static_cast<bool*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Returning TRUE marks the decision as handled, so WebKit's default handler does not run after
    // the refusal.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as the one on a response, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool reload = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD;
  if (!admits_navigation(uri, reload, *loaded)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  *loaded = true;
  webkit_policy_decision_use(decision);
  return TRUE;
}

// The web view's own menu never navigates: the page is the whole app.
// Editing items (cut, copy, paste in text fields) and the inspector stay.
gboolean filter_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // The menu is changed in place. FALSE then lets WebKit show what is left of it; TRUE would
  // suppress the menu altogether.
  remove_navigation_items(menu);
  return FALSE;
}

// Makes the view on a context of its own, with data and cache under web_data_dir. The scheme is
// registered on that context before the view exists, so the first load already finds its handler.
WebKitWebView* create_web_view(bool automation, const std::filesystem::path& web_data_dir,
                               WebKitUserContentManager* content) {
  const std::string data_dir = (web_data_dir / "data").string();
  const std::string cache_dir = (web_data_dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The cache model stays the default one: the document-viewer model turns the memory cache off,
  // and then every clip box that names the same thumbnail loads and decodes a copy of its own,
  // which the web process keeps (a 2,000-clip timeline made 2,000 loads on each visit).
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  // Automation opens an inspector port: only with the test-only flag.
  if (automation) webkit_web_context_set_automation_allowed(context, TRUE);

  WebKitSettings* settings = webkit_settings_new();
  // The inspector is available only with this setting, and AppShell::open_devtools relies on it.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Together with the autoplay policy below, this lets script start playback, sound included,
  // without a click or key press first.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  // The context, content manager, website policies and automation flag are construct-only
  // properties, so they have to be passed here and cannot be set on a finished view.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, "website-policies", policies,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);

  if (automation) {
    // When a driver session asks for a web view it is given this existing one, passed along as the
    // user data of both handlers, so tests drive the real main window instead of a new empty view.
    g_signal_connect(context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
      WebKitApplicationInfo* info = webkit_application_info_new();
      webkit_application_info_set_name(info, kProductName);
      webkit_application_info_set_version(info, 0, 1, 0);
      webkit_automation_session_set_application_info(session, info);
      webkit_application_info_unref(info);
      g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
        return WEBKIT_WEB_VIEW(view);
      }), view);
    }), view);
  }
  return view;
}

}  // namespace

bool admits_navigation(const char* uri, bool reload, bool page_loaded) {
  // Only a reload is refused after the first load. The load that page_recovery starts after a
  // crash is an ordinary one, so it still passes although page_loaded is true.
  if (!uri || (reload && page_loaded)) return false;
  const std::string entry = entry_uri();
  const std::string_view given(uri);
  return given.substr(0, entry.size()) == entry && (given.size() == entry.size() || given[entry.size()] == '#');
}

void remove_navigation_items(WebKitContextMenu* menu) {
  // The loop walks a copy, because webkit_context_menu_remove changes the menu's own list and
  // would take the current node away from under it.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, entry);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // A separator left at either end or doubled by the removal goes too.
  bool previous_separator = true;
  // A fresh copy is needed, since the first one still names the entries just removed.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    const bool separator = webkit_context_menu_item_is_separator(entry);
    // As previous_separator starts true, a leading separator counts as doubled. Separator, Copy,
    // separator, separator, Paste becomes Copy, separator, Paste.
    if (separator && (previous_separator || !item->next)) {
      webkit_context_menu_remove(menu, entry);
      continue;
    }
    previous_separator = separator;
  }
  g_list_free(items);
}

MainWindow create_main_window(bool automation, const std::filesystem::path& web_data_dir) {
  MainWindow main;
  main.automation = automation;
  main.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(main.window, kProductName);
  gtk_window_set_decorated(main.window, FALSE);
  gtk_window_set_default_size(main.window, kWindowWidth, kWindowHeight);
  // GTK reads only the fields named by the flag, here the minimum size, so the rest may stay zero.
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(main.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(main.window, GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = make_window_icon();
  gtk_window_set_icon(main.window, icon);
  // The window holds its own reference to the icon, so the caller's one is given up.
  g_object_unref(icon);

  // Kept in MainWindow because load_page adds its script to this same manager later, when the
  // channel's address is known.
  main.content = webkit_user_content_manager_new();
  main.view = create_web_view(automation, web_data_dir, main.content);
  g_signal_connect(main.view, "context-menu", G_CALLBACK(filter_context_menu), nullptr);
  // Static because the signal handler keeps the address long after this function has returned.
  static bool loaded = false;
  g_signal_connect(main.view, "decide-policy", G_CALLBACK(decide_policy), &loaded);
  // window.close() from the page, or the automation session ending.
  g_signal_connect(main.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
    // Destroying the window also takes it out of the GtkApplication. With no window left,
    // g_application_run returns and the process ends.
    gtk_widget_destroy(GTK_WIDGET(window));
  }), main.window);
  gtk_container_add(GTK_CONTAINER(main.window), GTK_WIDGET(main.view));
  gtk_widget_show_all(GTK_WIDGET(main.window));
  gtk_window_present(main.window);
  return main;
}

void load_page(MainWindow& main, const std::string& channel_base_url, const std::string& channel_origin) {
  g_channel_origin = channel_origin;
  // The base URL (with the run's token) goes to the app's own top frame only.
  const std::string source = "Object.defineProperty(window, '__KORVANE_CHANNEL__', {value: '" + channel_base_url +
                             "', writable: false, configurable: false});";
  const std::string allow = std::string(kPageOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // Injection at document start defines the constant before any of the page's own scripts run. The
  // allow list keeps it from documents of other origins.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  // Must precede the load, as a script added later misses a document already started. The manager
  // keeps the script, so a page loaded again after a crash receives the same base URL.
  webkit_user_content_manager_add_script(main.content, script);
  webkit_user_script_unref(script);
  const std::string start = entry_uri();
  // Connected before the load, so that a crash during the very first load is handled too.
  reload_page_after_crashes(main.view, start);
  webkit_web_view_load_uri(main.view, start.c_str());
}

}  // namespace korvane::shell
