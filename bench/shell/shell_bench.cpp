// The shell's channel: a 5 MB project document through the command channel
// (transport only: the command itself answers at once) with the longest
// stretch the main thread is busy, and the memory taken while serving ranges
// of a 1 GB file.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "shell/channel/channel_server.h"

namespace korvane::shell {
namespace {

using Clock = std::chrono::steady_clock;

// The (GTK) main context's longest busy stretch: the time between leaving
// poll() and entering it again.
std::atomic<int64_t> g_max_busy_us{0};
// Each polling thread keeps its own mark. A new ServerThread runs on a new thread, so g_polled
// starts false there and the first poll, which has no earlier return to measure from, records
// nothing.
thread_local Clock::time_point g_left_poll;
thread_local bool g_polled = false;

// Wraps g_poll so that the time spent waiting inside it is left out. If one poll returns at 100 us
// and the next is entered at 350 us, the stretch between them counts as 250 us busy.
gint timed_poll(GPollFD* fds, guint count, gint timeout) {
  const auto entered = Clock::now();
  if (g_polled) {
    const int64_t busy = std::chrono::duration_cast<std::chrono::microseconds>(entered - g_left_poll).count();
    int64_t seen = g_max_busy_us.load();
    // A failed exchange reloads seen with the current maximum, so the loop ends once busy is
    // stored or a value at least as large is already there. With 300 stored, a busy of 250 changes
    // nothing.
    while (busy > seen && !g_max_busy_us.compare_exchange_weak(seen, busy)) {
    }
  }
  const gint result = g_poll(fds, count, timeout);
  g_left_poll = Clock::now();
  g_polled = true;
  return result;
}

// Both dialogs call done before returning, the file dialog with no choice, so a caller that waits
// for the callback is not left hanging without a user interface.
class NoPlatform : public ShellPlatform {
 public:
  bool window_command(const std::string&, json::Value&) override { return false; }
  void file_dialog(const DialogOptions&, DialogDone done) override { done(std::nullopt); }
  void message_dialog(const MessageOptions&, std::function<void()> done) override { done(); }
};

// A channel server on its own "main" thread, answering save_project with
// null and open_project with the given document, without doing any work.
class ServerThread {
 public:
  // Returns only after the new thread has filled server_ and loop_, so port(), token() and the
  // destructor can use them from the constructing thread.
  ServerThread(std::filesystem::path scope_root, std::string document)
      : scope_({std::move(scope_root)}), document_(std::move(document)) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      // This thread stands for the GTK main thread: it dispatches commands,
      // and its poll() gaps are the busy stretches measured.
      GMainContext* context = g_main_context_new();
      // Code on this thread that asks GLib for the thread-default context now gets this one, whose
      // poll is timed, instead of the process-wide default. It must come before the server is
      // made.
      g_main_context_push_thread_default(context);
      // Without this the loop would use the plain poll and the busy counters would stay at 0.
      g_main_context_set_poll_func(context, timed_poll);
      // Like the dispatcher: the request goes to a worker task, which answers.
      server_ = std::make_unique<ChannelServer>(runtime_, scope_, platform_, [this](CommandRequest request, Responder respond) {
        if (request.name != "save_project" && request.name != "open_project") return false;
        // The request and the responder move into the task because it can run after this handler
        // has returned. The document is reached through this, so the object has to outlive the
        // task.
        runtime_.spawn([this, request = std::move(request), respond = std::move(respond)] {
          respond(request.name == "save_project" ? Answer::null() : Answer::json(document_));
        });
        // True means the command was taken, not that it has been answered.
        return true;
      });
      std::string error;
      ChannelOptions options;
      // The same origin is written into the Origin header by request(); change both together.
      options.page_origin = "korvane://app";
      server_->start_in_thread(options, error);
      loop_ = g_main_loop_new(context, FALSE);
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
    });
    ready.get_future().wait();
  }
  ~ServerThread() {
    g_main_loop_quit(loop_);
    // The thread's lambda uses this object's members, so it must have ended before they are
    // destroyed.
    thread_.join();
    // Its I/O thread runs until the process ends, as in the app.
    (void)server_.release();
  }
  uint16_t port() const { return server_->port(); }
  const std::string& token() const { return server_->token(); }

 private:
  TaskRuntime runtime_{2};
  AssetScope scope_;
  NoPlatform platform_;
  std::string document_;
  std::unique_ptr<ChannelServer> server_;  // its I/O thread lives on, as in the app
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
};

// One HTTP exchange on a fresh connection; returns the number of body bytes.
size_t exchange(uint16_t port, const std::string& request_text) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  size_t sent = 0;
  while (sent < request_text.size()) {
    // send may take only part of a 5 MB body, so the loop continues from what was sent.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = ::send(fd, request_text.data() + sent, request_text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string head;
  // Kept between calls and overwritten by each read, so the client holds 1 MB however long the
  // body is. This matters because client and server share the process whose memory is measured.
  static thread_local std::vector<char> buffer(1 << 20);
  size_t total = 0;
  while (true) {
    // The end of the answer is the server closing the connection, which request() asks for with
    // "Connection: close".
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    // Only the start is kept, to find the end of the headers; head stays below 8192 bytes.
    if (head.size() < 4096) head.append(buffer.data(), std::min<size_t>(static_cast<size_t>(n), 4096));
    total += static_cast<size_t>(n);
  }
  close(fd);
  const size_t end = head.find("\r\n\r\n");
  // The 4 is the blank line's own length: 1048776 bytes received with the headers ending at offset
  // 196 give a body of 1048576.
  return end == std::string::npos ? 0 : total - end - 4;
}

// extra goes in verbatim between two headers, so each line in it must end with \r\n.
std::string request(uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                    const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nOrigin: korvane://app\r\nConnection: close\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// A project document of about `bytes`: clips with keyframed properties.
std::string project_document(size_t bytes) {
  std::string clips;
  // The size is tested before each clip is added, so the list passes the target by at most about
  // one clip.
  for (int i = 0; clips.size() < bytes; ++i) {
    if (i) clips += ',';
    // snprintf cuts off longer text, which would leave broken JSON, so enlarge this when adding
    // fields.
    char clip[640];
    std::snprintf(clip, sizeof clip,
                  "{\"id\":\"clip-%08x\",\"sequenceId\":\"seq-1\",\"trackId\":\"track-%d\",\"mediaId\":\"media-%d\","
                  "\"name\":\"Clip %d\",\"kind\":\"video\",\"startUs\":%d,\"durationUs\":2000000,\"sourceInUs\":0,"
                  "\"sourceDurationUs\":2000000,\"enabled\":true,\"linkedClipId\":null,\"properties\":{\"opacity\":1,"
                  "\"x\":12.5,\"y\":-4,\"scale\":1.25,\"keyframes\":{\"opacity\":[{\"timeUs\":0,\"value\":0,\"easing\":"
                  "\"linear\"},{\"timeUs\":500000,\"value\":1,\"easing\":\"easeOut\"}]}}}",
                  i, i % 8, i % 50, i, i * 2000000);
    clips += clip;
  }
  return "{\"project\":{\"path\":\"/home/u/p.korvane\",\"metadata\":{\"id\":\"p\",\"name\":\"Bench\",\"createdAt\":"
         "\"2026-01-01T00:00:00Z\",\"modifiedAt\":\"2026-01-01T00:00:00Z\",\"width\":1920,\"height\":1080,"
         "\"frameRateNum\":30,\"frameRateDen\":1,\"aspectRatio\":\"16:9\",\"backgroundColor\":\"#000000\",\"durationUs\":0,"
         "\"thumbnailPath\":null,\"schemaVersion\":1},\"activeSequenceId\":\"seq-1\",\"sequences\":[],\"tracks\":[],"
         "\"media\":[],\"clips\":[" + clips + "],\"markers\":[],\"settings\":{}}}";
}

void BM_SaveProjectRoundTrip5MB(benchmark::State& state) {
  const std::string document = project_document(5 * 1024 * 1024);
  ServerThread server(std::filesystem::temp_directory_path(), document);
  const std::string text = request(server.port(), "POST", "/" + server.token() + "/ipc/save_project", document);
  exchange(server.port(), text);  // warm up
  // Reset after the warm-up, so start-up work and the first request do not count as the longest
  // stretch.
  g_max_busy_us = 0;
  for (auto _ : state) benchmark::DoNotOptimize(exchange(server.port(), text));
  state.counters["document_MB"] = document.size() / 1048576.0;
  state.counters["max_main_busy_ms"] = g_max_busy_us.load() / 1000.0;
}
// Real time is used because the serving happens on other threads, which the benchmark thread's CPU
// time would miss.
BENCHMARK(BM_SaveProjectRoundTrip5MB)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenProjectAnswer5MB(benchmark::State& state) {
  const std::string document = project_document(5 * 1024 * 1024);
  ServerThread server(std::filesystem::temp_directory_path(), document);
  // The handler ignores this body, so the path is never opened.
  const std::string text = request(server.port(), "POST", "/" + server.token() + "/ipc/open_project", "{\"path\":\"/p.korvane\"}");
  exchange(server.port(), text);
  g_max_busy_us = 0;
  size_t received = 0;
  // Holds the size of the last answer, not a sum.
  for (auto _ : state) received = exchange(server.port(), text);
  state.counters["answer_MB"] = received / 1048576.0;
  state.counters["max_main_busy_ms"] = g_max_busy_us.load() / 1000.0;
}
BENCHMARK(BM_OpenProjectAnswer5MB)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches the key at the line start only; atol then skips the blanks and stops at the unit, so
    // "VmRSS:   5120 kB" gives 5120. A missing key gives 0.
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

// 64 random 1 MB ranges and one open-ended range read to the end, of a
// sparse 1 GB file.
void BM_ServeRangesOf1GBFile(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "huge.bin";
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  // ftruncate extends the file without writing data, so it reads as zeros and takes almost no disk
  // space.
  const off_t size = off_t(1) << 30;
  if (fd < 0 || ftruncate(fd, size) != 0) state.SkipWithError("cannot create the 1 GB file");
  ::close(fd);
  ServerThread server(dir, "null");
  std::string encoded;
  // Slashes are escaped too, which makes the whole file path one URL segment: "/tmp" becomes
  // "%2Ftmp".
  for (unsigned char c : file.string()) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  const std::string path = "/" + server.token() + "/asset/" + encoded;
  // The fixed seed requests the same ranges on every run.
  std::mt19937_64 random(42);
  long growth_kb = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const long before = status_kb("VmRSS:");
    // The temporary stream closes at the end of the statement, so the reset reaches the kernel
    // before the first request.
    std::ofstream("/proc/self/clear_refs") << "5";  // reset the peak
    for (int i = 0; i < 64; ++i) {
      // Staying below size minus 1 MB keeps the whole range inside the file. Range ends are
      // inclusive, so a start of 0 asks for bytes 0-1048575.
      const off_t start = static_cast<off_t>(random() % static_cast<uint64_t>(size - (1 << 20)));
      bytes += exchange(server.port(), request(server.port(), "GET", path, "",
                                               "Range: bytes=" + std::to_string(start) + "-" +
                                                   std::to_string(start + (1 << 20) - 1) + "\r\n"));
    }
    bytes += exchange(server.port(), request(server.port(), "GET", path, "", "Range: bytes=0-\r\n"));
    // The peak is compared, not the final size, so buffers already freed again still count.
    growth_kb = std::max(growth_kb, status_kb("VmHWM:") - before);
  }
  std::filesystem::remove_all(dir);
  // Full answers add up to 64 + 1024 = 1088 MB per iteration.
  state.counters["served_MB"] = bytes / 1048576.0 / state.iterations();
  state.counters["rss_growth_MB"] = growth_kb / 1024.0;
}
BENCHMARK(BM_ServeRangesOf1GBFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvane::shell

BENCHMARK_MAIN();
