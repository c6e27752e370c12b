// The loopback channel over real HTTP: token, Host and origin guards, the
// permission table, commands, assets with ranges, dialog picks, events.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "shell/channel/channel_server.h"
#include "shell/channel/permissions.h"
#include "host/dispatcher.h"
#include "project/storage/project_files.h"
#include "project/storage/project_store.h"
#include "support/json_write.h"
#include "support/process.h"
#include "testkit/project_testkit.h"
#include "testkit/testkit.h"

namespace korvane::shell {
namespace {

// Drives a real ChannelServer through raw loopback sockets and judges it by the bytes that come
// back. The fixture runs the server on its own thread and GLib context, while the test thread
// sends requests and parses each reply into this struct. Two commands are answered by the fixture
// itself and the others go to the real dispatcher. The server, the dispatcher's app and the asset
// requests share one scope, so a dialog pick or an opened project changes which files are served
// next. The port and token can be used once set-up has waited for the start, and tear-down stops
// the loop before it joins the thread.
struct HttpResponse {
  int status = 0;
  std::string headers;
  std::string body;
  // The leading line break ties the match to the start of a line, so a name inside another
  // header's value is not found. The name must match in exact case, and a missing header gives an
  // empty string.
  std::string header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = headers.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return headers.substr(start, headers.find("\r\n", start) - start);
  }
};

// Returns a blocking socket that the caller must close, or -1 when the connection fails.
int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A server that stopped accepting fails the test instead of hanging it.
  timeval timeout{5, 0};
  // On Linux the send timeout also limits connect, so it has to be set before that call.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One send may take only part of the data, so this loops over the rest. It gives up quietly on an
// error, because several tests expect the server to close while bytes are still being sent; those
// tests judge the reply instead.
void send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the whole test program.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Uses a new connection for each request and asks the server to close it, so reading to the end
// yields the complete reply. Pass default_host as false to supply a Host header of your own. A
// reply without a complete header block leaves the status at 0, which matches no expected code.
HttpResponse request(uint16_t port, const std::string& method, const std::string& path,
                     std::vector<std::string> headers = {}, const std::string& body = "", bool default_host = true) {
  const int fd = connect_to(port);
  // A server that stopped answering fails the test instead of hanging it.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string text = method + " " + path + " HTTP/1.1\r\n";
  if (default_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  text += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  send_all(fd, text);
  std::string raw;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly end and a negative value is a timeout or a reset; in both cases what has
    // arrived so far is parsed.
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  HttpResponse response;
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  // Keeps the line break after the last header, because header() looks for it to find where a
  // value ends.
  response.headers = raw.substr(0, end + 2);
  response.body = raw.substr(end + 4);
  // "HTTP/1.1 " is nine characters long, so the number starts at offset 9 and "HTTP/1.1 403
  // Forbidden" gives 403.
  response.status = std::atoi(raw.c_str() + 9);
  return response;
}

// Takes the place of the real windows and dialogs. Window actions are recorded in order, queries
// are answered from a fixed state, and a dialog finishes at once with the answer the test has set
// beforehand.
class FakePlatform : public ShellPlatform {
 public:
  bool window_command(const std::string& command, json::Value& result) override {
    if (command == "minimize" || command == "toggle_maximize" || command == "close" || command == "start_dragging") {
      operations.push_back(command);
      result = nullptr;
      return true;
    }
    // A fresh state for each query: the size is fixed so that the test knows the numbers, and the
    // other fields keep their defaults.
    WindowState state;
    state.width = 1440;
    state.height = 920;
    return window_query(command, state, result);
  }
  void file_dialog(const DialogOptions& options, DialogDone done) override {
    // Stored before done runs, so a test that has received its reply finds the options of that
    // very call.
    last_options = options;
    done(answer);
  }
  void message_dialog(const MessageOptions&, std::function<void()> done) override { done(); }

  std::vector<std::string> operations;
  // No value stands for a cancelled dialog; a list holds the picked paths.
  std::optional<std::vector<std::string>> answer;
  DialogOptions last_options;
};

// What the shell's application does with the media files commands hand the page.
class ScopeApp : public AppHandle {
 public:
  explicit ScopeApp(AssetScope& scope) : scope_(scope) {}
  bool open_devtools() override { return false; }
  void emit(const std::string&, const std::string&) override {}
  std::filesystem::path resource_dir() const override { return {}; }
  // Uses admit_file and not admit, so a folder named in a project does not open everything beneath
  // it.
  void admit_media_file(const std::string& path) override { scope_.admit_file(path); }

 private:
  AssetScope& scope_;
};

// The server on a thread of its own with its own main context, as the GTK
// main thread would run it; the program's own commands go to the real dispatcher.
class ChannelServerTest : public ::testing::Test {
 protected:
  // Starts the server thread and returns once the server has been started and its loop exists. The
  // order inside the thread matters: context first, then server, then loop, then the signal to the
  // waiting test.
  void SetUp() override {
    std::filesystem::create_directories(data.path() / "cache");
    std::promise<void> ready;
    thread = std::thread([this, &ready] {
      GMainContext* context = g_main_context_new();
      // GIO attaches its sources to the context that is the thread's default when they are made,
      // so this has to come before the server is created.
      g_main_context_push_thread_default(context);
      server = std::make_unique<ChannelServer>(runtime, scope, platform, [this](CommandRequest request, Responder respond) {
        if (request.name == "slow") {
          // Answers 200 ms later from a runtime thread, which leaves the server's loop free
          // meanwhile and exercises a reply that comes from another thread.
          runtime.spawn([respond] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            respond(Answer::null());
          });
          return true;
        }
        if (request.name == "echo_args") {
          // Sends back the parsed arguments written out again, so a test sees what the server
          // understood and not the bytes it was sent.
          respond(Answer::json(json::dump(request.args)));
          return true;
        }
        // Gives the dispatcher the app through which media files reach the shared scope; opening a
        // project depends on it.
        request.app = &app;
        return dispatch_command(runtime, std::move(request), std::move(respond));
      });
      std::string error;
      ChannelOptions options;
      options.page_origin = "korvane://app";
      configure(options);
      // An EXPECT, because an ASSERT would return from this lambda before ready is set, and SetUp
      // would then wait forever.
      EXPECT_TRUE(server->start(options, error)) << error;
      loop = g_main_loop_new(context, FALSE);
      ready.set_value();
      g_main_loop_run(loop);
      // Destroys the server on the thread it ran on, after the loop has ended and while its
      // context still exists.
      server.reset();
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    // The port and token are chosen during the start, so they can be read only after this wait.
    ready.get_future().wait();
    port = server->port();
    token = server->token();
  }
  // Ends the loop first, since the thread leaves g_main_loop_run only then and join would
  // otherwise block. The thread destroys the server and releases the loop itself, so neither is
  // touched here.
  void TearDown() override {
    g_main_loop_quit(loop);
    thread.join();
  }
  // Lets a derived fixture change the options after the defaults are set and before the server
  // starts.
  virtual void configure(ChannelOptions&) {}

  // Runs `act` while the server's thread is held, so that what a peer sends
  // in it is there when the server first looks at the connection: a busy
  // machine may otherwise run the server between a connect and its send.
  void while_server_is_held(const std::function<void()>& act) {
    struct Hold {
      std::promise<void> entered;
      std::promise<void> release;
    } hold;
    // The test thread does not own this context, so the call is queued and runs on the server's
    // thread, where waiting blocks the loop. A plain function pointer cannot capture, so the state
    // travels through the data argument.
    g_main_context_invoke(g_main_loop_get_context(loop), +[](gpointer data) -> gboolean {
      auto* hold = static_cast<Hold*>(data);
      std::future<void> go = hold->release.get_future();
      hold->entered.set_value();
      go.wait();
      return G_SOURCE_REMOVE;
    }, &hold);
    // Waits until the callback is really running; before that the server could still handle what
    // `act` sends.
    hold.entered.get_future().wait();
    act();
    hold.release.set_value();
  }

  // The name must arrive already percent-encoded, as in "plugin%3Awindow%7Cclose" for
  // "plugin:window|close". The default origin is the app's own page, so a test that cares about
  // the origin passes another one.
  HttpResponse ipc(const std::string& encoded_name, const std::string& body = "{}",
                   const std::string& origin = "korvane://app") {
    return request(port, "POST", "/" + token + "/ipc/" + encoded_name, {"Origin: " + origin}, body);
  }
  // Escapes the separators too, so the whole path is a single segment after "/asset/": "/a b"
  // becomes "%2Fa%20b".
  std::string asset_path(const std::string& path) {
    std::string encoded;
    // Room for a percent sign, two hex digits and the terminating zero.
    char buf[4];
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '.' || c == '-' || c == '_') encoded += static_cast<char>(c);
      else {
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        encoded += buf;
      }
    }
    return "/" + token + "/asset/" + encoded;
  }

  testkit::TempDir data;
  // Lies beyond the scope's initial folder, so a file here is refused until a dialog pick or an
  // opened project admits it.
  testkit::TempDir outside;
  TaskRuntime runtime{2};
  // Built from data's path and referred to by app, so it has to stand between the two in this
  // list.
  AssetScope scope{{data.path()}};
  ScopeApp app{scope};
  FakePlatform platform;
  std::unique_ptr<ChannelServer> server;
  std::thread thread;
  GMainLoop* loop = nullptr;
  uint16_t port = 0;
  std::string token;
};

TEST_F(ChannelServerTest, GuardsEveryRequestWithTokenHostAndOrigin) {
  EXPECT_EQ(ipc("echo_args").status, 200);
  // 32 hex characters carry 128 bits.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(request(port, "POST", "/ipc/echo_args", {"Origin: korvane://app"}, "{}").status, 403);
  EXPECT_EQ(request(port, "POST", "/0123456789abcdef0123456789abcdef/ipc/echo_args", {"Origin: korvane://app"}, "{}").status, 403);
  // The default Host line is switched off so that the foreign one is the only one the server sees.
  EXPECT_EQ(request(port, "POST", "/" + token + "/ipc/echo_args", {"Origin: korvane://app", "Host: evil.example:80"},
                    "{}", false).status,
            403);
  EXPECT_EQ(ipc("echo_args", "{}", "http://127.0.0.1:" + std::to_string(port)).status, 403);  // not the app's page
  EXPECT_EQ(ipc("echo_args", "{}", "null").status, 403);                                     // a sandboxed frame
  EXPECT_EQ(request(port, "POST", "/" + token + "/ipc/echo_args", {}, "{}").status, 403);      // no origin at all
  EXPECT_EQ(request(port, "GET", "/").status, 403);  // the app serves no page over HTTP
}

TEST_F(ChannelServerTest, CarriesArgumentsAndAnswers) {
  HttpResponse ok = ipc("echo_args", R"({"b":2,"a":[1,"x"]})");
  EXPECT_EQ(ok.status, 200);
  // The keys come back sorted, which shows that the arguments were parsed and written out again
  // rather than copied through.
  EXPECT_EQ(ok.body, R"({"a":[1,"x"],"b":2})");
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "korvane://app");

  HttpResponse unknown = ipc("get_setings");
  EXPECT_EQ(unknown.status, 400);
  // A failed command answers 400 with its message as a JSON string, hence the quotes inside the
  // expected body.
  EXPECT_EQ(unknown.body, R"("Command get_setings not found")");

  HttpResponse broken = ipc("echo_args", "{not json");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body.rfind("\"JSON failed: ", 0), 0u) << broken.body;
}

// The command takes 200 ms. The page leaves after about 50 ms, and the wait of 400 ms runs past
// the moment when the answer finds no connection. The two requests at the end show that the server
// still works, the same command included.
TEST_F(ChannelServerTest, SurvivesAPageThatLeavesBeforeItsAnswer) {
  const int fd = connect_to(port);
  send_all(fd, "POST /" + token + "/ipc/slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nOrigin: korvane://app\r\nContent-Length: 2\r\n\r\n{}");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ipc("echo_args").status, 200);
  EXPECT_EQ(ipc("slow").body, "null");
}

// Covers three outcomes: granted and carried out, refused by the table, and granted but with
// nothing behind it. The last two both answer 400 and differ only in the message.
TEST_F(ChannelServerTest, AppliesThePermissionTable) {
  for (const char* name : {"minimize", "toggle_maximize", "close", "start_dragging"}) {
    HttpResponse r = ipc(std::string("plugin%3Awindow%7C") + name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.body, "null");
  }
  EXPECT_EQ(platform.operations, (std::vector<std::string>{"minimize", "toggle_maximize", "close", "start_dragging"}));

  // The list holds near neighbours of granted names: maximize beside toggle_maximize, and Minimize
  // to show that case counts.
  for (const char* name : {"plugin:window|maximize", "plugin:window|set_size", "plugin:window|set_title",
                           "plugin:fs|read_file", "plugin:window|Minimize"}) {
    std::string encoded = name;
    // Only the bar needs escaping here; the colon is sent as it is, and the reply must still name
    // the decoded command.
    encoded.replace(encoded.find('|'), 1, "%7C");
    HttpResponse r = ipc(encoded);
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, "\"Command " + std::string(name) + " not allowed by ACL\"");
  }

  HttpResponse size = ipc("plugin%3Awindow%7Cinner_size");
  EXPECT_EQ(size.body, R"({"height":920,"width":1440})");
  EXPECT_EQ(ipc("plugin%3Awindow%7Cis_maximized").body, "false");
  // Granted, but no plug-in of that name here.
  HttpResponse menu = ipc("plugin%3Amenu%7Cnew");
  EXPECT_EQ(menu.status, 400);
  EXPECT_EQ(menu.body, R"("Command plugin:menu|new not found")");
  EXPECT_TRUE(platform.operations.size() == 4);
}

// Letters become a pair of both cases and digits stay as they are. A character with a meaning in
// patterns is put in brackets, so that "a*" matches a real star and not any text.
TEST(DialogFilters, MatchEveryLetterCase) {
  EXPECT_EQ(case_insensitive_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(case_insensitive_pattern("korvanepack"), "*.[kK][oO][rR][vV][aA][nN][eE][pP][aA][cC][kK]");
  EXPECT_EQ(case_insensitive_pattern("a*"), "*.[aA][*]");
}

TEST(PermissionTable, HoldsTheNinetyNineGrantedCommandsOnce) {
  // A set drops repeats, so equal counts for the table and the set prove that no command is listed
  // twice.
  std::set<std::string> names(kGrantedPluginCommands, kGrantedPluginCommands + kGrantedPluginCommandCount);
  EXPECT_EQ(kGrantedPluginCommandCount, 99u);
  EXPECT_EQ(names.size(), 99u);
  std::map<std::string, int> per_plugin;
  // "plugin:" is seven characters long. In "plugin:window|close" the bar is at 13, so six
  // characters from position 7 give "window".
  for (const auto& name : names) per_plugin[name.substr(7, name.find('|') - 7)]++;
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"dialog", 3}, {"event", 4}, {"image", 5},
                                                    {"menu", 22}, {"path", 8}, {"resources", 1}, {"tray", 12},
                                                    {"webview", 4}, {"window", 32}}));
  EXPECT_EQ(check_access("open_devtools").kind, Access::OwnCommand);
  EXPECT_EQ(check_access("plugin:dialog|message").kind, Access::Plugin);
}

// A video element cannot play a GIF: asked for as video, it gets the GIF's
// video copy, made on first use in the app's cache; a file that plays as it
// is is served as it is, and the scope is checked first.
TEST_F(ChannelServerTest, ServesAGifAskedForAsVideoAsItsVideoCopy) {
  // Points the app's data root at the temporary folder, so the copies made here do not land in the
  // user's own data.
  testkit::ScopedEnv data_root("LOCALAPPDATA", data.path().string());
  // The space and the "#" have to be escaped in the URL; a bare "#" would begin a fragment.
  const auto gif = data.path() / "cache" / "anim #1.gif";
  // Makes a real one-second animation, so this test needs ffmpeg at that path.
  auto made = run_process("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=1", gif.string()});
  ASSERT_TRUE(made.ok() && made->succeeded()) << (made.ok() ? made->stderr_bytes : error_text(made.error()));
  const std::string gif_bytes = testkit::read_file(gif);

  HttpResponse as_image = request(port, "GET", asset_path(gif.string()));
  EXPECT_EQ(as_image.status, 200);
  EXPECT_EQ(as_image.header("Content-Type"), "image/gif");
  EXPECT_EQ(as_image.body, gif_bytes);

  HttpResponse as_video = request(port, "GET", asset_path(gif.string()) + "?as=video");
  ASSERT_EQ(as_video.status, 200);
  EXPECT_EQ(as_video.header("Content-Type"), "video/webm");
  EXPECT_EQ(as_video.body.substr(0, 4), "\x1A\x45\xDF\xA3");  // an EBML (WebM) file
  // The range counts in the bytes of the video copy and not of the GIF: 0-99 is 100 bytes, and the
  // total after the slash is the copy's size.
  HttpResponse part = request(port, "GET", asset_path(gif.string()) + "?as=video", {"Range: bytes=0-99"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-99/" + std::to_string(as_video.body.size()));
  EXPECT_EQ(part.body, as_video.body.substr(0, 100));

  const auto mp4 = data.path() / "cache" / "clip.mp4";
  // The text is no video at all, so getting it back unchanged shows that no conversion was tried
  // for this type.
  testkit::write_file(mp4, "not really a video");
  HttpResponse other = request(port, "GET", asset_path(mp4.string()) + "?as=video");
  EXPECT_EQ(other.header("Content-Type"), "video/mp4");
  EXPECT_EQ(other.body, "not really a video");

  const auto broken = data.path() / "cache" / "broken.gif";
  // A correct signature followed by junk looks like a GIF at first and fails only when it is
  // converted.
  testkit::write_file(broken, "GIF89a" + std::string(400, '\x07'));
  // A copy that cannot be made says why, for the layer's notice.
  HttpResponse refused = request(port, "GET", asset_path(broken.string()) + "?as=video");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused.body.rfind("The preview copy could not be made: ", 0), 0u) << refused.body;
  const auto away = outside.path() / "away.gif";
  // The same bytes were converted above, so the refusal can come only from where the copy lies.
  std::filesystem::copy_file(gif, away);
  EXPECT_EQ(request(port, "GET", asset_path(away.string()) + "?as=video").status, 403);
}

TEST_F(ChannelServerTest, ServesAssetsWithRanges) {
  std::string bytes;
  // The pattern repeats after 251 bytes, so a slice that starts a few bytes off differs from the
  // expected one.
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
  const auto file = data.path() / "cache" / "clip one.mp4";
  testkit::write_file(file, bytes);

  HttpResponse whole = request(port, "GET", asset_path(file.string()));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(whole.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");

  // Both ends count, so 1000-1999 is 1000 bytes.
  HttpResponse part = request(port, "GET", asset_path(file.string()), {"Range: bytes=1000-1999"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1999/5000");
  EXPECT_EQ(part.body, bytes.substr(1000, 1000));

  // Without a last position the range runs to the end: 4990 to 4999, ten bytes.
  HttpResponse tail = request(port, "GET", asset_path(file.string()), {"Range: bytes=4990-"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, bytes.substr(4990));

  // A last position past the end, however large, means the end of the file.
  for (const char* last : {"5000", "99999", "9223372036854775808", "18446744073709551616", "99999999999999999999999"}) {
    HttpResponse beyond = request(port, "GET", asset_path(file.string()), {std::string("Range: bytes=4990-") + last});
    EXPECT_EQ(beyond.status, 206) << last;
    EXPECT_EQ(beyond.header("Content-Range"), "bytes 4990-4999/5000") << last;
    EXPECT_EQ(beyond.body, bytes.substr(4990)) << last;
  }
  EXPECT_EQ(request(port, "GET", asset_path(file.string()), {"Range: bytes=9000-9100"}).status, 416);
  EXPECT_EQ(request(port, "GET", asset_path((data.path() / "cache" / "gone.jpg").string())).status, 404);
  // Joining paths does not resolve "..", so the request really carries it, although the file it
  // leads to exists inside the scope.
  EXPECT_EQ(request(port, "GET", asset_path((data.path() / "cache" / ".." / "cache" / "clip one.mp4").string())).status, 403);
  EXPECT_EQ(request(port, "GET", "/" + token + "/asset/%2Fetc%2Fpasswd").status, 403);
  EXPECT_EQ(request(port, "GET", "/" + token + "/asset/%2Ftmp%00x").status, 403);
}

// The page's encoding of a path (encodeURIComponent over UTF-8 bytes).
std::string page_encoded(const std::string& path) {
  std::string encoded;
  char buf[4];
  for (unsigned char c : path) {
    // Leaves more characters unescaped than asset_path does, so the two helpers ask for the same
    // file in two spellings.
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      encoded += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  return encoded;
}

TEST_F(ChannelServerTest, OpensExactlyTheFileEveryNameEncodes) {
  // Each name beside the one a second decoding, a form decoding, or a
  // separator rewrite would serve instead; every file holds its own name.
  const auto folder = data.path() / "names";
  // The names "a/b.mp4" and "back/slash.mp4" need these folders; their partners are single names
  // that hold an escape or a backslash.
  std::filesystem::create_directories(folder / "a");
  std::filesystem::create_directories(folder / "back");
  const std::vector<std::string> names = {
      "x%41.mp4",     "xA.mp4",        "100%25.mp4",  "100%.mp4",      "a%2Fb.mp4",        "a/b.mp4",
      "back\\slash.mp4", "back/slash.mp4", "%.mp4",   "%zz%4.mp4",     "a+b.mp4",          "a b.mp4",
      "hash#1.mp4",   "what?x=1.mp4",  "this&that.mp4", "quote'\"s.mp4", "M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC.mp4",
      "line\nbreak.mp4", "%2e%2e.mp4", "-lead.mp4",
  };
  // The content is the name itself, so a reply tells which file was opened and not merely that one
  // was.
  for (const std::string& name : names) testkit::write_file(folder / name, name);
  for (const std::string& name : names) {
    const std::string path = (folder / name).string();
    HttpResponse served = request(port, "GET", "/" + token + "/asset/" + page_encoded(path));
    EXPECT_EQ(served.status, 200) << name;
    EXPECT_EQ(served.body, name);
    // Every byte escaped names the same file.
    EXPECT_EQ(request(port, "GET", asset_path(path)).body, name);
  }
  // A name that climbs only once decoded twice is a plain name; one that
  // climbs once decoded is refused.
  EXPECT_EQ(request(port, "GET", "/" + token + "/asset/" + page_encoded((folder / "a" / "%2e%2e" / "a%2Fb.mp4").string())).status, 404);
  EXPECT_EQ(request(port, "GET", "/" + token + "/asset/" + page_encoded((folder / "a" / ".." / "a%2Fb.mp4").string())).status, 403);

  // The scope admits exactly the picked file, not the one its name decodes to.
  testkit::write_file(outside.path() / "x%41.mp4", "picked");
  // This is the file that a second decoding of "x%41.mp4" would reach, since %41 is the letter A.
  testkit::write_file(outside.path() / "xA.mp4", "beside");
  platform.answer = std::vector<std::string>{(outside.path() / "x%41.mp4").string()};
  ASSERT_EQ(ipc("plugin%3Adialog%7Copen").status, 200);
  EXPECT_EQ(request(port, "GET", "/" + token + "/asset/" + page_encoded((outside.path() / "x%41.mp4").string())).body, "picked");
  EXPECT_EQ(request(port, "GET", "/" + token + "/asset/" + page_encoded((outside.path() / "xA.mp4").string())).status, 403);
}

TEST_F(ChannelServerTest, DialogPicksAnswerAndAdmitThePathForTheRun) {
  const auto picked = outside.path() / "picked.wav";
  testkit::write_file(picked, "RIFF");
  EXPECT_EQ(request(port, "GET", asset_path(picked.string())).status, 403);

  // A cancelled dialog answers null, and since no path comes with it there is nothing to admit.
  platform.answer = std::nullopt;  // cancelled
  EXPECT_EQ(ipc("plugin%3Adialog%7Copen", R"({"options":{"multiple":true}})").body, "null");

  platform.answer = std::vector<std::string>{picked.string()};
  HttpResponse many = ipc("plugin%3Adialog%7Copen",
                          R"({"options":{"multiple":true,"filters":[{"name":"Media","extensions":["wav","mp4"]}]}})");
  // With "multiple" the answer is a list even for a single pick; the save dialog below gives a
  // bare string for the same path.
  EXPECT_EQ(many.body, "[\"" + picked.string() + "\"]");
  EXPECT_TRUE(platform.last_options.multiple);
  ASSERT_EQ(platform.last_options.filters.size(), 1u);
  EXPECT_EQ(platform.last_options.filters[0].extensions, (std::vector<std::string>{"wav", "mp4"}));

  HttpResponse one = ipc("plugin%3Adialog%7Csave", R"({"options":{"defaultPath":"/x/out.mp4"}})");
  EXPECT_EQ(one.body, "\"" + picked.string() + "\"");
  EXPECT_EQ(platform.last_options.default_path, "/x/out.mp4");

  HttpResponse served = request(port, "GET", asset_path(picked.string()));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "RIFF");
}

TEST_F(ChannelServerTest, ServesTheMediaOfAnOpenedProjectWhereverItLies) {
  // Keeps whatever opening a project writes to the data root inside the temporary folder.
  testkit::ScopedEnv data_root("LOCALAPPDATA", data.path().string());
  // A project saved in an earlier run, its media on another disk.
  const auto disk = outside.path() / "disk";
  // A folder with a media name, to show that the extension alone does not admit it.
  std::filesystem::create_directories(disk / "folder.wav");
  testkit::write_file(disk / "song.wav", "RIFF song");
  testkit::write_file(disk / "beside.wav", "RIFF beside");
  testkit::write_file(disk / "notes.txt", "private");
  testkit::write_file(disk / "folder.wav" / "inner.wav", "RIFF inner");
  // Links named as media: to the song, and to a private key by an absolute and a relative path.
  std::filesystem::create_directories(outside.path() / "keys");
  testkit::write_file(outside.path() / "keys" / "id.pem", "PRIVATE KEY");
  std::filesystem::create_symlink(disk / "song.wav", disk / "tune.wav");
  std::filesystem::create_symlink(outside.path() / "keys" / "id.pem", disk / "link.mp4");
  std::filesystem::create_symlink("../keys/id.pem", disk / "relative.mp4");
  // The project is created and saved through the storage functions and not through the server, so
  // the scope learns nothing of its media before it is opened.
  const NewProjectRequest wanted = testkit::blank_project_request("Elsewhere", outside.path() / "projects");
  auto created = create_project_file(wanted);
  ASSERT_TRUE(created.ok()) << error_text(created.error());
  ProjectData project = *created;
  // The song, and what a hostile project file might name: a file that is
  // no media, a folder, and links named as media that lead to a key.
  for (const char* name : {"song.wav", "tune.wav", "notes.txt", "folder.wav", "link.mp4", "relative.mp4"}) {
    MediaItem item;
    item.id = std::string("m-") + name;
    item.name = name;
    item.source_path = (disk / name).string();
    // Each entry claims to be audio, the text file and the folder included, so what the project
    // says about an item cannot be what admits it.
    item.kind = MediaKind::Audio;
    item.duration_us = 1000000;
    item.created_at = "2026-01-01T00:00:00Z";
    project.media.push_back(item);
  }
  ASSERT_TRUE(save_project_file(project).ok());

  const std::string song = asset_path((disk / "song.wav").string());
  // The project is already on disk and the file is still refused: only the opening below changes
  // that.
  EXPECT_EQ(request(port, "GET", song).status, 403);
  HttpResponse opened = ipc("open_project", json::dump(json::Value{{"path", project.path}}));
  ASSERT_EQ(opened.status, 200) << opened.body;
  HttpResponse served = request(port, "GET", song);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "RIFF song");
  // A link to media plays by its own name.
  HttpResponse linked = request(port, "GET", asset_path((disk / "tune.wav").string()));
  EXPECT_EQ(linked.status, 200);
  EXPECT_EQ(linked.body, "RIFF song");
  // beside.wav is real media in the same folder but no project item names it, so naming one file
  // must not open its neighbours.
  for (const std::filesystem::path& path : {disk / "beside.wav", disk / "notes.txt", disk / "folder.wav" / "inner.wav",
                                            disk / "link.mp4", disk / "relative.mp4", outside.path() / "keys" / "id.pem"}) {
    EXPECT_EQ(request(port, "GET", asset_path(path.string())).status, 403) << path;
  }

  // The page's own origin and none (media elements) are served; another page's never, token or not.
  EXPECT_EQ(request(port, "GET", song, {"Origin: korvane://app"}).status, 200);
  // The server's own address is in the list too: that origin is not the app's page, so it gets the
  // same refusal.
  for (const std::string& origin : {std::string("http://evil.example"), std::string("null"), server->origin()}) {
    EXPECT_EQ(request(port, "GET", song, {"Origin: " + origin}).status, 403) << origin;
  }
}

TEST_F(ChannelServerTest, DeliversEventsFromAnyThreadToListeners) {
  const int fd = connect_to(port);
  send_all(fd, "GET /" + token + "/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nOrigin: korvane://app\r\n\r\n");
  std::string received;
  // Adds to the text received so far, so a needle that arrived along with an earlier one is found
  // without another read.
  auto read_until = [&](const std::string& needle) {
    char buffer[4096];
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    while (received.find(needle) == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received.append(buffer, static_cast<size_t>(n));
    }
    return true;
  };
  // The first comment shows that the stream is open; events sent before that could not be expected
  // on it.
  ASSERT_TRUE(read_until("connected"));
  EXPECT_NE(received.find("text/event-stream"), std::string::npos);

  server->emit("korvane://captions-progress", R"({"jobId":"early"})");  // nobody listens yet
  HttpResponse id = ipc("plugin%3Aevent%7Clisten", R"({"event":"korvane://captions-progress"})");
  EXPECT_EQ(id.status, 200);
  // Emits from a thread that is neither the server's nor the test's, and joins it so that the call
  // has returned before the stream is read.
  std::thread([this] { server->emit("korvane://captions-progress", R"({"jobId":"j1","percentage":50})"); }).join();
  ASSERT_TRUE(read_until("j1"));
  EXPECT_NE(received.find("event: korvane://captions-progress\ndata: {"), std::string::npos) << received;
  // Checked after "j1" has come, since an earlier event would have arrived before it.
  EXPECT_EQ(received.find("early"), std::string::npos);

  // An event name fills one line of the stream, so a line break in it would start a new field; the
  // server refuses it instead.
  EXPECT_EQ(ipc("plugin%3Aevent%7Cemit", R"({"event":"bad\nname","payload":1})").status, 400);
  close(fd);
}


// Reads until the server ends the connection; false when it is still open
// after `seconds`. `received` gets what came before the end.
bool ends_within(int fd, int seconds, std::string* received = nullptr) {
  // The timeout begins anew with each read, so it limits how long the server may stay silent and
  // not the total time.
  timeval timeout{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    // Closing a socket that still has unread bytes sends a reset, so that counts as an end too; a
    // timeout does not.
    if (n < 0) return errno == ECONNRESET;
    if (received) received->append(buffer, static_cast<size_t>(n));
  }
}

// The kernel gives this figure in KiB. "VmRSS:" is six characters, and atol skips the blanks that
// follow it.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The count includes the descriptor that the directory listing itself holds open. That is the same
// on each call, so comparing two counts still works.
size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Reads until `needle` has arrived; false when the connection ends or
// `seconds` pass first.
bool read_until(int fd, const std::string& needle, std::string& received, int seconds = 3) {
  timeval timeout{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[4096];
  // Looks at the text already held before reading, so pass the same string again to go on with a
  // stream.
  while (received.find(needle) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// An event stream of page `client`, open once its first comment came; -1 when it did not.
// The comment is read to the end of its chunk: the chunk's closing line break is
// sent on its own, and left unread it looks like an event.
int open_event_stream(uint16_t port, const std::string& token, const std::string& client) {
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  send_all(fd, "GET /" + token + "/events?client=" + client + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nOrigin: korvane://app\r\n\r\n");
  std::string received;
  // The blank line ends the comment and the last line break ends its chunk. On success the caller
  // owns the descriptor.
  if (read_until(fd, ": connected\n\n\r\n", received)) return fd;
  close(fd);
  return -1;
}

// Waits (bounded) until `done` holds; whether it did.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once whatever the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The wrong tokens are a one-character prefix, all but the last character, one character too many,
// nothing, and the upper-case form. A comparison that stops at the shorter length or ignores case
// would accept one of them.
TEST_F(ChannelServerTest, RefusesNearMissTokensOnEveryRoute) {
  const auto file = data.path() / "cache" / "a.jpg";
  testkit::write_file(file, "jpeg");
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, token);  // 128 random bits hold a letter
  const std::string near_misses[] = {token.substr(0, 1), token.substr(0, token.size() - 1), token + "0", "", upper};
  // The path starts with a slash, the token and another slash, so token.size() + 2 characters are
  // dropped.
  const std::string encoded_file = asset_path(file.string()).substr(token.size() + 2);  // "asset/..."
  for (const std::string& candidate : near_misses) {
    EXPECT_EQ(request(port, "POST", "/" + candidate + "/ipc/echo_args", {"Origin: korvane://app"}, "{}").status, 403)
        << "ipc with " << candidate;
    EXPECT_EQ(request(port, "GET", "/" + candidate + "/" + encoded_file).status, 403) << "asset with " << candidate;
    EXPECT_EQ(request(port, "GET", "/" + candidate + "/events", {"Origin: korvane://app"}).status, 403)
        << "events with " << candidate;
  }
  EXPECT_EQ(request(port, "GET", asset_path(file.string())).status, 200);  // the real token still works
}

TEST_F(ChannelServerTest, RefusesAtTheHeadersWithoutReadingTheBody) {
  // Sends only what it is given, waits for the server to end the connection and returns the status
  // line alone.
  auto answer_to_headers = [this](const std::string& head) {
    const int fd = connect_to(port);
    send_all(fd, head);
    std::string received;
    ends_within(fd, 5, &received);
    close(fd);
    return received.substr(0, received.find("\r\n"));
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Only the headers are sent: an answer proves nothing waited for the body.
  EXPECT_EQ(answer_to_headers("POST /" + std::string(32, '0') + "/ipc/echo_args HTTP/1.1\r\n" + host +
                              "Origin: korvane://app\r\nContent-Length: 1073741824\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(answer_to_headers("POST /" + token + "/ipc/echo_args HTTP/1.1\r\nHost: evil.example\r\n"
                              "Origin: korvane://app\r\nContent-Length: 1073741824\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(answer_to_headers("POST /" + token + "/ipc/echo_args HTTP/1.1\r\n" + host +
                              "Origin: http://evil.example\r\nContent-Length: 1073741824\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");
  // The token, host and origin are right here and the length is one byte past the limit, so the
  // size alone causes the refusal.
  EXPECT_EQ(answer_to_headers("POST /" + token + "/ipc/echo_args HTTP/1.1\r\n" + host +
                              "Origin: korvane://app\r\nContent-Length: " + std::to_string(kMaxCommandBody + 1) + "\r\n\r\n"),
            "HTTP/1.1 413 Request Entity Too Large");
  // An asset request has no use for a body, so a large announced one is refused before the path is
  // considered.
  EXPECT_EQ(answer_to_headers("GET " + asset_path("/x") + " HTTP/1.1\r\n" + host + "Content-Length: 5000000\r\n\r\n"),
            "HTTP/1.1 413 Request Entity Too Large");

  // 100 MiB without a token: the host's memory stays flat.
  const long before = resident_kib();
  const int fd = connect_to(port);
  send_all(fd, "POST /" + std::string(32, '0') + "/ipc/echo_args HTTP/1.1\r\n" + host +
                   "Origin: korvane://app\r\nContent-Length: 104857600\r\n\r\n");
  const std::string block(1 << 20, '{');
  // 100 blocks of 1 MiB match the announced 104857600 bytes. Once the server has closed, send_all
  // returns early on each remaining block.
  for (int i = 0; i < 100; ++i) send_all(fd, block);
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Server and test share this process, so a stored body would show here as about 100 MiB; the
  // bound is 16 MiB.
  EXPECT_LT(resident_kib() - before, 16 * 1024) << "KiB grown";
  EXPECT_EQ(ipc("echo_args", R"({"a":1})").body, R"({"a":1})");
}

// A cap of sixteen can be filled by hand and makes it plain which connection is the seventeenth.
class ChannelCapTest : public ChannelServerTest {
 protected:
  void configure(ChannelOptions& options) override { options.limits.max_connections = 16; }
};

// Short deadlines and a 64 KiB backlog, so that timeouts and a slow reader show within a test's
// patience.
class ChannelLimitsTest : public ChannelServerTest {
 protected:
  void configure(ChannelOptions& options) override {
    options.limits.header_timeout = std::chrono::milliseconds(300);
    options.limits.body_timeout = std::chrono::milliseconds(300);
    options.max_event_backlog = 64 * 1024;
  }
};

TEST_F(ChannelCapTest, MakesRoomByEndingTheOldestSilentConnection) {
  // Sixteen connections that never send their headers fill the cap: each
  // newcomer ends the oldest of them instead of being turned away.
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) held.push_back(connect_to(port));
  // Connecting succeeds before the server has accepted, so the count has to be awaited before the
  // cap can be called full.
  ASSERT_TRUE(eventually([&] { return server->open_connections() == 16; }));
  // One whose first bytes name another token is not ours: closed at once.
  int stranger = -1;
  while_server_is_held([&] {
    stranger = connect_to(port);
    send_all(stranger, "GET /" + std::string(32, '0') + "/asset/x HTTP/1.1\r\n");
  });
  EXPECT_TRUE(ends_within(stranger, 2));
  close(stranger);
  char byte = 0;
  // Peeks without waiting: a negative result means open with nothing to read, while 0 would mean
  // that the server had ended it.
  EXPECT_LT(::recv(held.front(), &byte, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "a silent connection was ended for a stranger";
  const int newcomer = connect_to(port);
  EXPECT_TRUE(ends_within(held.front(), 2)) << "the oldest silent connection is ended";
  EXPECT_EQ(ipc("echo_args").status, 200);
  for (int fd : held) close(fd);
  close(newcomer);
  ASSERT_TRUE(eventually([&] { return server->open_connections() == 0; }));

  // Requests that showed the token are never ended to make room: with the
  // cap full of them, a newcomer is refused at once.
  const std::string head = "POST /" + token + "/ipc/echo_args HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nOrigin: korvane://app\r\nContent-Length: 100\r\n\r\n{";
  std::vector<int> sending;
  for (int i = 0; i < 16; ++i) {
    sending.push_back(connect_to(port));
    send_all(sending.back(), head);
  }
  ASSERT_TRUE(eventually([&] { return server->open_connections() == 16; }));
  // The count rises on accept, before the headers are read, and a connection is spared only once
  // its token is known.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // their headers are read
  const int excess = connect_to(port);
  // One second is well short of the time a deadline would take, so the end must come from the cap.
  EXPECT_TRUE(ends_within(excess, 1)) << "the seventeenth connection is closed at once";
  close(excess);
  for (int fd : sending) {
    EXPECT_LT(::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "a request with the token was ended";
    close(fd);
  }
  ASSERT_TRUE(eventually([&] { return server->open_connections() == 0; }));
  EXPECT_EQ(ipc("echo_args").status, 200);
}

// Stalls at three stages: nothing sent, headers without their closing blank line, and five of the
// announced 100 body bytes. Each has to end by its own deadline.
TEST_F(ChannelLimitsTest, EndsIdleAndHalfSentRequests) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const int idle = connect_to(port);
  const int half_headers = connect_to(port);
  send_all(half_headers, "POST /" + token + "/ipc/echo_args HTTP/1.1\r\n" + host);
  const int half_body = connect_to(port);
  send_all(half_body, "POST /" + token + "/ipc/echo_args HTTP/1.1\r\n" + host +
                          "Origin: korvane://app\r\nContent-Length: 100\r\n\r\n{\"a\":");
  // The deadlines are 0.3 s here; the default ones are seconds.
  EXPECT_TRUE(ends_within(idle, 3));
  EXPECT_TRUE(ends_within(half_headers, 3));
  EXPECT_TRUE(ends_within(half_body, 3));
  for (int fd : {idle, half_headers, half_body}) close(fd);
  // A slow command is not a slow request: its answer is not cut.
  EXPECT_EQ(ipc("slow").body, "null");
}

TEST_F(ChannelServerTest, KeepsAnsweringAfterAThousandIdleConnections) {
  // A child process holds idle connections: first 60 while this process (the
  // host) is short of descriptors, so accepting fails for a while; then
  // 1,100 in all, far beyond the cap.
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit scarce = saved;
  // Leaves room for about twenty more descriptors, fewer than the 60 connections to come. The
  // limit is applied after the fork, so the child does not inherit it.
  scarce.rlim_cur = open_descriptors() + 20;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_NOFILE, &limit);
    char byte = 0;
    int opened = 0;
    // The kernel completes a connect while the server has yet to accept it, so all 60 can succeed
    // even when accepting fails.
    for (int i = 0; i < 60; ++i) opened += connect_to(port) >= 0 ? 1 : 0;
    ::write(to_parent[1], &opened, sizeof opened);
    ::read(to_child[0], &byte, 1);
    for (int i = 60; i < 1100; ++i) opened += connect_to(port) >= 0 ? 1 : 0;
    ::write(to_parent[1], &opened, sizeof opened);
    ::read(to_child[0], &byte, 1);
    // Leaves without running destructors or the test framework's exit code, which belong to the
    // parent.
    _exit(0);
  }
  setrlimit(RLIMIT_NOFILE, &scarce);
  int opened = 0;
  ::read(to_parent[0], &opened, sizeof opened);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // accepting fails meanwhile
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(opened, 60);
  ::write(to_child[1], "x", 1);
  ::read(to_parent[0], &opened, sizeof opened);
  // Counts the successful connects and not those still open, so it reaches 1100 although the
  // server keeps no more than its cap.
  EXPECT_EQ(opened, 1100);
  EXPECT_LE(server->open_connections(), ListenerLimits{}.max_connections);

  ::write(to_child[1], "x", 1);
  int status = 0;
  // The exit of the child closes its connections; the request after it then shows how soon the
  // server is of use again.
  waitpid(child, &status, 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);

  const auto start = std::chrono::steady_clock::now();
  HttpResponse answer = ipc("echo_args", R"({"after":"flood"})");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"after":"flood"})");
  EXPECT_LT(took, std::chrono::seconds(1));
}

TEST_F(ChannelLimitsTest, EventStreamsHearOnlyTheirPageAndALaggardIsClosed) {
  const int listening = open_event_stream(port, token, "page-a");
  const int other = open_event_stream(port, token, "page-b");
  ASSERT_GE(listening, 0);
  ASSERT_GE(other, 0);
  std::string heard, other_heard;
  EXPECT_EQ(ipc("plugin%3Aevent%7Clisten", R"({"event":"korvane://captions-progress","client":"page-a"})").status, 200);
  server->emit("korvane://captions-progress", R"({"jobId":"j1"})");
  ASSERT_TRUE(read_until(listening, "j1", heard));
  // The second event gives the other stream time: once "j2" has arrived here, a wrongly sent "j1"
  // would be on its way there too.
  server->emit("korvane://captions-progress", R"({"jobId":"j2"})");
  ASSERT_TRUE(read_until(listening, "j2", heard));
  EXPECT_FALSE(read_until(other, "j1", other_heard)) << "a page that does not listen hears nothing";
  close(other);

  // A reader that stops reading falls behind: its stream is closed, not fed forever.
  const std::string big(16 * 1024, 'x');
  // 300 events of 16 KiB are about 4.7 MiB, far more than the 64 KiB backlog allows for a stream
  // that nobody reads.
  for (int i = 0; i < 300; ++i) server->emit("korvane://captions-progress", "\"" + big + "\"");
  std::string rest;
  EXPECT_TRUE(ends_within(listening, 5, &rest));
  // What was already on its way can still be read before the end, but it must be less than the
  // total sent.
  EXPECT_LT(rest.size(), 300 * big.size());
  close(listening);
  EXPECT_EQ(ipc("plugin%3Aevent%7Clisten", R"({"event":"x","client":"bad id"})").status, 400);
}

TEST_F(ChannelServerTest, ReleasesEventStreamsWhosePageLeft) {
  // Every reload of the page leaves its old stream without a reader, and
  // nothing is written to a stream whose page listens to nothing.
  // The first stream makes what the library keeps for the rest of the run.
  EXPECT_EQ(ipc("echo_args").status, 200);
  // Opens and closes one stream before the baseline is taken, so that lasting descriptors made on
  // first use are not counted as a leak.
  close(open_event_stream(port, token, "page-first"));
  ASSERT_TRUE(eventually([&] { return server->open_connections() == 0; }));
  const size_t before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    const int fd = open_event_stream(port, token, "page-" + std::to_string(i));
    ASSERT_GE(fd, 0) << "stream " << i;
    close(fd);
  }
  // Both must hold: a closed connection could still leave a descriptor behind. The closing happens
  // on the server's thread, so it is awaited.
  EXPECT_TRUE(eventually([&] { return server->open_connections() == 0 && open_descriptors() <= before; }))
      << server->open_connections() << " connections, " << open_descriptors() << " descriptors, " << before
      << " before";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ipc("echo_args", R"({"after":"streams"})").body, R"({"after":"streams"})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(ChannelServerTest, EventStreamsKeepABudgetOfTheirOwnAndTheOldestGivesWay) {
  std::vector<int> streams;
  // The comparison includes the limit itself, so one stream more than allowed is opened and the
  // last has to push out the first.
  for (size_t i = 0; i <= ListenerLimits{}.max_streams; ++i) {
    streams.push_back(open_event_stream(port, token, "page-" + std::to_string(i)));
    ASSERT_GE(streams.back(), 0) << "stream " << i;
  }
  EXPECT_TRUE(ends_within(streams.front(), 3)) << "the oldest stream gives way";
  char byte = 0;
  EXPECT_LT(::recv(streams.back(), &byte, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "the newest stream was ended";
  EXPECT_EQ(ipc("echo_args").status, 200);
  for (int fd : streams) close(fd);
}

TEST_F(ChannelServerTest, StrangersHoldingConnectionsNeverStarveThePage) {
  // A process without the token holds 1,000 connections that never finish
  // their headers, and opens again each one the host ends; meanwhile the
  // page sends a command every 100 ms.
  constexpr int kHeld = 1000;
  // At one command every 100 ms this gives about 150 samples.
  constexpr auto kFlood = std::chrono::seconds(15);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_NOFILE, &limit);
    // Stops in the middle of the Host line, so the headers stay incomplete, and the 32 zeros stand
    // where the token belongs.
    const std::string half = "GET /" + std::string(32, '0') + "/ipc/echo_args HTTP/1.1\r\nHost: 127.0.0.1:";
    auto open_one = [&] {
      const int fd = connect_to(port);
      if (fd >= 0) send_all(fd, half);
      return fd;
    };
    std::vector<pollfd> held(kHeld);
    for (pollfd& p : held) p = pollfd{open_one(), POLLIN, 0};
    ::write(ready[1], "x", 1);
    // Runs one second longer than the measurement, so the pressure does not ease before the last
    // command is sent.
    const auto end = std::chrono::steady_clock::now() + kFlood + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      if (::poll(held.data(), held.size(), 50) <= 0) continue;
      for (pollfd& p : held) {
        // An open connection without an event is still held and is left alone. A negative
        // descriptor is a failed connect, which is tried again.
        if (p.fd >= 0 && p.revents == 0) continue;
        if (p.fd >= 0) close(p.fd);
        p.fd = open_one();
        p.revents = 0;
      }
    }
    _exit(0);
  }
  char byte = 0;
  // Waits until the child has been through all its connects, so the first sample is taken under
  // full load.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  int answered = 0, sent = 0;
  std::chrono::milliseconds slowest{0};
  const auto end = std::chrono::steady_clock::now() + kFlood;
  while (std::chrono::steady_clock::now() < end) {
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse answer = ipc("echo_args", R"({"n":1})");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ++sent;
    slowest = std::max(slowest, took);
    if (answer.body == R"({"n":1})" && took < std::chrono::seconds(1)) ++answered;
    // Counts from the start of the request, so a quick answer does not raise the rate, and a slow
    // one is followed at once by the next command.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
  }
  // The child is still in its extra second here, so it is ended and reaped instead of waited for.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // At least 99 percent, in whole numbers: with 150 sent, 149 answers pass (14900 against 14850)
  // and 148 do not (14800).
  EXPECT_GE(answered * 100, sent * 99) << answered << " of " << sent << " answered within 1 s; slowest " << slowest.count()
                                       << " ms";
  EXPECT_EQ(ipc("echo_args").status, 200);
}
}  // namespace
}  // namespace korvane::shell
