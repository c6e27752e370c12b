// The system commands' own rules: what reveal asks of the file manager, and
// the diagnostics record.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <thread>

#include "commands/commands.h"
#include "commands/system_reveal.h"
#include "testkit/testkit.h"

namespace korvane::commands {
namespace {

// The answer repeats the requested path and gives the reason, so the exact text is part of what
// callers see.
TEST(RevealInExplorer, RefusesAMissingPathWithItsText) {
  CommandRequest request{"reveal_in_explorer", json::Value{{"path", "/no/such dir/x.korvane"}}, nullptr};
  const Answer answer = reveal_in_explorer(request);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "Path is not allowed: /no/such dir/x.korvane does not exist");
}

// Checks the plan and the arguments built from it without any bus. A file falls back to its parent
// folder, while a folder falls back to itself.
TEST(RevealInExplorer, ShowsFilesSelectedAndFoldersThemselves) {
  testkit::TempDir dir;
  // The comma matters because the argument below is a comma-separated list: left unescaped, this
  // one name would be read as two entries. The space checks ordinary escaping.
  const auto file = dir / "my, project.korvane";
  testkit::write_file(file, "x");

  auto plan = plan_reveal(file.string());
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan.value().is_file);
  EXPECT_EQ(plan.value().fallback_folder, dir.path());
  EXPECT_EQ(plan.value().uri, "file://" + dir.path().string() + "/my%2C%20project.korvane");
  // Positions 6 and 7 of the argument list hold the method and its URI array, so inserting an
  // argument before them breaks these checks.
  const auto args = reveal_dbus_arguments(plan.value());
  EXPECT_EQ(args[6], "org.freedesktop.FileManager1.ShowItems");
  EXPECT_EQ(args[7], "array:string:" + plan.value().uri);  // one URI, no "," to split on

  auto folder = plan_reveal(dir.path().string());
  ASSERT_TRUE(folder.ok());
  EXPECT_FALSE(folder.value().is_file);
  EXPECT_EQ(folder.value().fallback_folder, dir.path());
  EXPECT_EQ(reveal_dbus_arguments(folder.value())[6], "org.freedesktop.FileManager1.ShowFolders");
}

// The names cover characters with a meaning in URIs, a literal "%20" and multi-byte UTF-8. One
// literal is split before "ade" because those letters are hex digits and would otherwise be read
// as part of the escape.
TEST(RevealInExplorer, NamesEveryFileExactlyInTheLink) {
  testkit::TempDir dir;
  // Each name must come back byte for byte from the link the file manager gets.
  const std::string names[] = {"100%20.korvane", "50% off.korvane", "take #2.korvane", "why?.korvane",
                               "Fa\xC3\xA7" "ade \xC3\xA9t\xC3\xA9.korvane", "\xE6\x98\xA0\xE7\x94\xBB.korvane",
                               "a+b&c=d;e.korvane"};
  for (const std::string& name : names) {
    const auto file = dir / name;
    testkit::write_file(file, "x");
    auto plan = plan_reveal(file.string());
    ASSERT_TRUE(plan.ok()) << name;
    const std::string& uri = plan.value().uri;
    // A raw "#" or "?" would end the path and start a fragment or a query, so the link would point
    // to another file.
    EXPECT_EQ(uri.find_first_of("#? "), std::string::npos) << uri;
    // GLib decodes the link independently of the code under test. It returns a new string, which
    // g_free releases below.
    gchar* back = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    ASSERT_NE(back, nullptr) << uri;
    EXPECT_EQ(std::string(back), file.string()) << uri;
    g_free(back);
  }
  // The percent sign itself becomes "%25", so "100%20" turns into "100%2520" and decodes back to
  // the literal name rather than to a space.
  EXPECT_EQ(plan_reveal((dir / "100%20.korvane").string()).value().uri, "file://" + dir.path().string() + "/100%2520.korvane");
}

TEST(GetDiagnostics, ReportsFoldersAndTools) {
  testkit::TempDir dir;
  testkit::TempDir tools;
  // Just one of the two tools exists here, so the record has to show a path for ffmpeg and null
  // for ffprobe.
  testkit::write_file(tools / "ffmpeg", "#!/bin/sh\n");
  chmod((tools / "ffmpeg").c_str(), 0755);
  testkit::ScopedEnv data("LOCALAPPDATA", dir.path().string());
  testkit::ScopedEnv tool_dir("KORVANE_FFMPEG_DIR", tools.path().string());
  // Points PATH at a folder that should not exist, so that an ffprobe installed on the machine
  // cannot turn the expected null into a path.
  testkit::ScopedEnv path("PATH", std::string("/nonexistent-korvane-bin"));
  const Answer answer = get_diagnostics(CommandRequest{"get_diagnostics", nullptr, nullptr});
  ASSERT_TRUE(answer.ok);
  const std::string root = (dir.path() / "Korvane").string();
  // Compares the whole text, which fixes the order of the fields as well as their values.
  EXPECT_EQ(answer.body, "{\"version\":\"0.1.0\",\"architecture\":\"x86_64-linux\",\"localDataDir\":\"" + root +
                             "\",\"cacheDir\":\"" + root + "/cache\",\"logDir\":\"" + root +
                             "/logs\",\"ffmpegPath\":\"" + (tools / "ffmpeg").string() + "\",\"ffprobePath\":null}");
}

}  // namespace
}  // namespace korvane::commands

namespace korvane::commands {
namespace {

// A stand-in file manager on a private session bus, recording what it is asked to show.
class FakeFileManager {
 public:
  // Starts the daemon, reads its address, then blocks until the service thread reports its state.
  // If the daemon cannot be started, ok_ stays false and no thread exists, which the destructor
  // allows for.
  FakeFileManager() {
    // The daemon prints its address on descriptor 1, which is the pipe read below. With --nofork
    // it stays in the process whose id is kept for stopping it.
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &daemon_, nullptr, &out,
                                  nullptr, nullptr)) {
      return;
    }
    // Reads up to the first line end, or to the end of the stream if the daemon exits early. The
    // wait also ensures that the address is known before the thread connects.
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
    close(out);
    // The thread borrows this local promise, so the constructor must not return before the value
    // arrives.
    std::promise<bool> ready;
    thread_ = std::thread([this, &ready] { serve(ready); });
    ok_ = ready.get_future().get();
  }
  // The loop is stopped and the thread joined before the daemon is ended, so the bus outlives the
  // connection that uses it.
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    // The check also matters for kill itself: a process id of 0 would signal the whole process
    // group of the test.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      g_spawn_close_pid(daemon_);
    }
  }
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }
  // Returns a copy made under the lock, because the service thread may append while the test
  // reads.
  std::vector<std::pair<std::string, std::vector<std::string>>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Runs on the service thread: connects, registers the object, takes the name, reports through
  // ready and then handles calls until the loop is quit.
  void serve(std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    // Must come before the registration, since GDBus delivers method calls to the context that is
    // the thread's default at that time. The loop below runs this same context.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char kXml[] =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // The unary plus turns the lambda into a plain function pointer. It can capture nothing, so
    // the object arrives through the user data argument.
    static const GDBusInterfaceVTable kVTable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
          GVariantIter* iter = nullptr;
          const gchar* startup = nullptr;
          // The iterator is newly allocated and freed below, while "&s" borrows its text from
          // parameters. The URIs are therefore copied into strings.
          g_variant_get(parameters, "(as&s)", &iter, &startup);
          std::vector<std::string> uris;
          const gchar* uri = nullptr;
          while (g_variant_iter_loop(iter, "&s", &uri)) uris.emplace_back(uri);
          g_variant_iter_free(iter);
          auto* fake = static_cast<FakeFileManager*>(self);
          {
            // Records the call before replying, so a caller that waits for the reply finds its
            // call in calls().
            std::lock_guard lock(fake->mutex_);
            fake->calls_.emplace_back(method, uris);
          }
          // A null value stands for an empty result, matching the two methods, which declare no
          // output arguments.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds the name on the bus
    // also finds the object behind it.
    bool ok = bus && g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                        &kVTable, this, nullptr, nullptr) > 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    // Set before the promise is fulfilled, so the destructor sees the loop once the constructor
    // has returned.
    loop_ = g_main_loop_new(context, FALSE);
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  GPid daemon_ = 0;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mutex_;
  // One entry per call in order of arrival: the method name and the URIs passed to it. Guarded by
  // mutex_.
  std::vector<std::pair<std::string, std::vector<std::string>>> calls_;
};

TEST(RevealInExplorer, AsksTheFileManagerServiceToShowTheFileOrFolder) {
  FakeFileManager manager;
  KORVANE_SKIP_UNLESS_AVAILABLE(manager.ok(), "no dbus-daemon here");
  // The address exists once the manager is constructed, so this has to follow it and precede the
  // first reveal.
  testkit::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", manager.address());
  testkit::TempDir dir;
  const auto file = dir / "my project.korvane";
  testkit::write_file(file, "x");

  auto reveal = [](const std::string& path) {
    return reveal_in_explorer(CommandRequest{"reveal_in_explorer", json::Value{{"path", path}}, nullptr});
  };
  EXPECT_EQ(reveal(file.string()), Answer::null());
  EXPECT_EQ(reveal(dir.path().string()), Answer::null());
  const auto calls = manager.calls();
  // Exactly two calls means that each reveal asked once, in the order made: the file through
  // ShowItems, then the folder through ShowFolders.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "ShowItems");
  EXPECT_EQ(calls[0].second, (std::vector<std::string>{"file://" + dir.path().string() + "/my%20project.korvane"}));
  EXPECT_EQ(calls[1].first, "ShowFolders");
  EXPECT_EQ(calls[1].second, (std::vector<std::string>{"file://" + dir.path().string()}));
}

}  // namespace
}  // namespace korvane::commands
