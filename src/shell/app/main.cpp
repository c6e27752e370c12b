// korvane: the desktop application. One frameless GTK window whose web view
// shows the embedded page; commands, assets and events go through the
// loopback channel. Exit status 0 after a normal quit, 101 when start-up fails.
//   korvane [--automation]   (--automation: test-only, lets WebKitWebDriver drive the window)
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gtk_platform.h"
#include "host/app_handle.h"
#include "support/data_dirs.h"
#include "host/dispatcher.h"
#include "host/runtime.h"
#include "media/playable_copy.h"
#include "main_window.h"
#include "shell/channel/app_config.h"
#include "shell/channel/asset_scope.h"
#include "shell/channel/channel_server.h"
#include "shell/channel/startup.h"

namespace korvane::shell {
namespace {

// What is fixed when the program starts: the asset scope's folders, resolved once.
struct AppContext {
  std::vector<std::filesystem::path> scope_roots;
};

AppContext generate_app_context() { return AppContext{asset_scope_roots()}; }

// Builds the context on a thread with an 8 MiB stack and waits for it.
AppContext build_context() {
  struct Job {
    AppContext context;
    bool ok = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, +[](void* data) -> void* {
    auto* job = static_cast<Job*>(data);
    try {
      job->context = generate_app_context();
      job->ok = true;
    } catch (...) {
    }
    return nullptr;
  }, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fail_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!job.ok) fail_startup("the generated application context failed during creation");
  return std::move(job.context);
}

class AppShell : public AppHandle {
 public:
  MainWindow* main = nullptr;
  ChannelServer* server = nullptr;

  bool open_devtools() override {
    if (!main || !main->view) return false;
    webkit_web_inspector_show(webkit_web_view_get_inspector(main->view));
    return true;
  }
  void emit(const std::string& event, const std::string& payload_json) override {
    if (server) server->emit(event, payload_json);
  }
  std::filesystem::path resource_dir() const override { return executable_dir() / "resources"; }
  void admit_media_file(const std::string& path) override {
    if (server) server->scope().admit_file(path);
  }
};

// Everything the running application keeps; made once, on the first activation.
struct Running {
  bool automation = false;
  AppContext context;
  GtkApplication* app = nullptr;
  MainWindow main;
  bool started = false;
};

void start_main_window(Running& running) {
  running.main = create_main_window(running.automation, app_data_dir() / "webview");
  gtk_window_set_application(running.main.window, running.app);

  // The setup hook: data folders and the start line, before any command.
  if (Status setup = setup_app(); !setup.ok()) fail_startup(setup_failure_line(setup.error()));

  static TaskRuntime runtime;
  // Preview copies of sources that went, and what a killed run left half-made.
  runtime.spawn_blocking([] { sweep_playable_copies(true); });
  static AssetScope scope(running.context.scope_roots);
  static GtkPlatform platform(running.main.window);
  static AppShell shell;
  static ChannelServer server(runtime, scope, platform, [](CommandRequest request, Responder respond) {
    request.app = &shell;
    return dispatch_command(runtime, std::move(request), std::move(respond));
  });
  shell.main = &running.main;
  shell.server = &server;
  ChannelOptions options;
  options.page_origin = kPageOrigin;
  std::string error;
  if (!server.start_in_thread(options, error)) fail_startup("failed to run Korvane: " + error);

  load_page(running.main, server.base_url(), server.origin());
}

int run(int argc, char** argv) {
  // Before any thread starts (the web processes inherit it): the web view's GL video sink hands
  // frames over as GL textures, and drawing such a paused frame into a 2-D canvas (keyed and
  // blended layers of the player) comes out empty much of the time on a busy machine, while the
  // frame shows on screen. The plain sink's frames in memory draw every time. An explicit
  // setting from outside wins.
  g_setenv("WEBKIT_GST_DISABLE_GL_SINK", "1", FALSE);
  static Running running;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) running.automation = true;
  }
  running.context = build_context();

  // GTK reads its own options; ours are gone from argv by then.
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) fail_startup("failed to run Korvane: cannot open the display");

  // The data root and the web view's folder are private from the start: the
  // web view makes its folders (and any missing parent) as soon as it exists.
  // A failure here is reported by the setup hook.
  // A data root the app could not find its way back to (not UTF-8, no home)
  // fails here, before the web view writes anything into it.
  if (Status folders = check_app_folders(); !folders.ok()) fail_startup(setup_failure_line(folders.error()));
  const std::filesystem::path root = app_data_dir();
  g_mkdir_with_parents((root / "webview").c_str(), 0700);

  // One running Korvane per data root: a second start hands over to the
  // first, which raises its window, and ends with status 0.
  const std::string id = application_id(root);
  running.app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(running.app), nullptr, &error)) {
    // No session bus: run without the hand-over rather than not at all.
    std::fprintf(stderr, "Korvane: running without the single-instance check: %s\n", error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(running.app);
    running.app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  }
  g_signal_connect(running.app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {
    if (running.started) {
      gtk_window_present_with_time(running.main.window, GDK_CURRENT_TIME);
      return;
    }
    running.started = true;
    start_main_window(running);
  }), nullptr);
  char* app_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(running.app), 1, app_argv);
  // Workers may still run: leave without static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace
}  // namespace korvane::shell

int main(int argc, char** argv) { return korvane::shell::run(argc, argv); }
