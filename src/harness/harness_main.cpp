// korvane-harness: the page and the command channel served to a real browser
// for tests. Same dispatcher, same channel server as the app; native dialogs
// answer from a queue the test fills, and window operations are recorded.
//   korvane-harness [--port N]
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "support/data_dirs.h"
#include "host/dispatcher.h"
#include "host/runtime.h"
#include "media/playable_copy.h"
#include "shell/channel/app_config.h"
#include "shell/channel/asset_scope.h"
#include "shell/channel/channel_server.h"
#include "shell/channel/shell_platform.h"
#include "shell/channel/startup.h"
#include "support/json_text.h"
#include "support/json_write.h"

namespace korvane::shell {
namespace {

// Stands in for the desktop: window state lives in memory, and dialogs complete on the caller's
// stack, before the call returns. A test sets up dialog answers and reads the recorded operations
// through `test_route`.
class HarnessPlatform : public ShellPlatform {
 public:
  HarnessPlatform() {
    state_.width = kWindowWidth;
    state_.height = kWindowHeight;
    state_.focused = true;
    state_.title = kProductName;
  }

  bool window_command(const std::string& command, json::Value& result) override {
    // These four are recorded and answered with null. Minimizing and toggling also change the
    // state that later queries see; "close" and "start_dragging" are just recorded, so "close"
    // does not end the harness.
    if (command == "minimize" || command == "toggle_maximize" || command == "close" || command == "start_dragging") {
      operations_.push_back(command);
      if (command == "minimize") state_.minimized = true;
      if (command == "toggle_maximize") state_.maximized = !state_.maximized;
      result = nullptr;
      return true;
    }
    // Any other command is passed to `window_query` with the current state and leaves no record.
    return window_query(command, state_, result);
  }

  void file_dialog(const DialogOptions&, DialogDone done) override {
    if (answers_.empty()) return done(std::nullopt);  // nothing queued: the user cancelled
    // The answer leaves the queue before `done` runs, so a callback that opens another dialog gets
    // the next answer. With null and then "a.mp4" queued, the first dialog is cancelled and the
    // second returns the path.
    std::optional<std::vector<std::string>> answer = std::move(answers_.front());
    answers_.pop_front();
    done(std::move(answer));
  }

  // The message is dismissed at once and not recorded, so a test cannot read it back.
  void message_dialog(const MessageOptions&, std::function<void()> done) override { done(); }

  void queue_answer(std::optional<std::vector<std::string>> answer) { answers_.push_back(std::move(answer)); }
  void record(const std::string& operation) { operations_.push_back(operation); }
  const std::vector<std::string>& operations() const { return operations_; }

 private:
  WindowState state_;
  std::deque<std::optional<std::vector<std::string>>> answers_;
  std::vector<std::string> operations_;
};

// Connects the commands to the harness. The server's handler needs this object and this object
// needs the server, so it is built first and given the server through `attach`; until then events
// and media admissions are dropped.
class HarnessApp : public AppHandle {
 public:
  HarnessApp(HarnessPlatform& platform) : platform_(platform) {}
  void attach(ChannelServer* server) { server_ = server; }
  bool open_devtools() override {
    // Goes into the same list as the window operations, so a test sees their relative order.
    platform_.record("open_devtools");
    return true;
  }
  void emit(const std::string& event, const std::string& payload_json) override {
    if (server_) server_->emit(event, payload_json);
  }
  std::filesystem::path resource_dir() const override { return executable_dir() / "resources"; }
  void admit_media_file(const std::string& path) override {
    if (server_) server_->scope().admit_file(path);
  }

 private:
  HarnessPlatform& platform_;
  ChannelServer* server_ = nullptr;
};

void reply(SoupServerMessage* msg, int status, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  // The body is copied because callers pass temporary strings that are gone once this function
  // returns.
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

// The test-only routes under the token.
bool test_route(HarnessPlatform& platform, SoupServerMessage* msg, const std::string& method, std::string_view rest) {
  // Reading does not clear the list: each GET returns the operations recorded since the start,
  // such as ["minimize","close"].
  if (rest == "test/window" && method == "GET") {
    json::Value list = json::Value::array();
    for (const auto& op : platform.operations()) list.push_back(op);
    reply(msg, 200, json::dump(list));
    return true;
  }
  if (rest == "test/dialog" && method == "POST") {
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    // GLib may return a null pointer for an empty body, so an empty string takes its place before
    // the view is built.
    const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    Result<json::Value> parsed = json::parse_text(std::string_view(data ? data : "", size));
    // The bytes are released only after parsing, since the view given to the parser points into
    // them.
    g_bytes_unref(body);
    if (!parsed.ok()) {
      reply(msg, 400, json::to_json_string(error_text(parsed.error())));
      return true;
    }
    const json::Value& value = parsed.value();
    // Null queues a cancelled dialog, a string queues one path, and an array of strings queues
    // them all. An empty array also passes and queues an empty list, which is not the same as a
    // cancellation.
    if (value.is_null()) {
      platform.queue_answer(std::nullopt);
    } else if (value.is_string()) {
      platform.queue_answer(std::vector<std::string>{value.get<std::string>()});
    } else if (value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); })) {
      std::vector<std::string> paths;
      for (const auto& v : value) paths.push_back(v.get<std::string>());
      platform.queue_answer(std::move(paths));
    } else {
      reply(msg, 400, json::to_json_string("expected a path, a list of paths, or null"));
      return true;
    }
    reply(msg, 200, "null");
    return true;
  }
  // False means the request was not handled here, which includes a known route with another
  // method, such as POST to test/window.
  return false;
}

int run(int argc, char** argv) {
  unsigned port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A "--port" with no value after it falls through to the usage message.
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 10);
      // The whole text must be a number: "80x" stops at the "x" and is refused, and 70000 is out
      // of range. The limit also lets the later cast to uint16_t keep the value.
      if (!end || *end || value > 65535) {
        std::fprintf(stderr, "korvane-harness: invalid port %s\n", argv[i]);
        return 2;
      }
      port = static_cast<unsigned>(value);
    } else {
      std::fprintf(stderr, "usage: korvane-harness [--port N]\n");
      return 2;
    }
  }

  if (Status setup = setup_app(); !setup.ok()) fail_startup(setup_failure_line(setup.error()));

  // Declared before the server, as are the scope, platform and app, because the server and its
  // handler hold references to them.
  TaskRuntime runtime;
  // Preview copies of sources that went, and what a killed run left half-made.
  runtime.spawn_blocking([] { sweep_playable_copies(true); });
  AssetScope scope(asset_scope_roots());
  HarnessPlatform platform;
  HarnessApp app(platform);
  ChannelServer server(runtime, scope, platform, [&runtime, &app](CommandRequest request, Responder respond) {
    // Commands reach the harness through this pointer. Without it `open_devtools` would answer a
    // failure and no media would be admitted.
    request.app = &app;
    return dispatch_command(runtime, std::move(request), std::move(respond));
  });
  // Done before `start`, so the app can already reach the server when the first request comes in.
  app.attach(&server);
  server.set_extra_route([&platform](SoupServerMessage* msg, const std::string& method, std::string_view rest) {
    return test_route(platform, msg, method, rest);
  });
  std::string error;
  ChannelOptions options;
  options.port = static_cast<uint16_t>(port);
  options.serve_page = true;
  if (!server.start(options, error)) fail_startup("failed to run Korvane: " + error);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GLib runs this callback from the main loop and not inside the signal handler, so quitting the
  // loop here is allowed.
  g_unix_signal_add(SIGTERM, +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop);
  g_unix_signal_add(SIGINT, +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop);
  // Runs until standard input closes: the test that started us went away.
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), +[](GIOChannel*, GIOCondition, gpointer loop) -> gboolean {
    char buffer[256];
    // The input is read just to empty it; left unread, it would keep waking the loop. End of input
    // (0) and a read error (-1) both quit, so starting with /dev/null as standard input ends the
    // run at once.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) return G_SOURCE_CONTINUE;
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop);

  // Printed after the server has started, so whoever reads the line can connect straight away.
  std::printf("KORVANE_HARNESS_URL=%s/?token=%s\n", server.origin().c_str(), server.token().c_str());
  // Output to a pipe is buffered in full, so without this flush a waiting reader might not see the
  // URL.
  std::fflush(stdout);
  g_main_loop_run(loop);
  std::fflush(stdout);
  // Ends the process without running destructors or waiting for blocking jobs still at work. It
  // does not flush stdio either, hence the flush just before.
  _exit(0);
}

}  // namespace
}  // namespace korvane::shell

int main(int argc, char** argv) { return korvane::shell::run(argc, argv); }
