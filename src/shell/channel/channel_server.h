// The shell's one loopback HTTP server: the asset protocol, the command
// channel and the host events, all under a per-run token. The server's own
// I/O runs on the thread whose main context started it (its own thread in
// the app, so no transfer holds the GTK main thread); commands, window
// operations and dialogs run on the main context of the thread that called
// start_in_thread (the GTK main thread).
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asset_scope.h"
#include "playable_asset.h"
#include "channel_listener.h"
#include "host/command.h"
#include "host/runtime.h"
#include "shell_platform.h"

namespace korvane::shell {

// A main context kept alive by whoever holds a copy.
using ContextRef = std::shared_ptr<GMainContext>;
// Takes over one reference of `owned`.
ContextRef hold_context(GMainContext* owned);

// Runs one of the program's own commands; false (answering nothing) for a
// name it does not know. Called on the main thread.
using CommandSink = std::function<bool(CommandRequest request, Responder respond)>;

// Handles a request under the token that none of the channel's routes takes
// (the harness's test endpoints); false for 404.
using ExtraRoute = std::function<bool(SoupServerMessage* msg, const std::string& method, std::string_view rest)>;

// The largest command body: far above any real project document.
inline constexpr goffset kMaxCommandBody = goffset{512} << 20;
// Every other route takes at most a small body (the harness's test routes).
inline constexpr goffset kMaxOtherBody = goffset{1} << 20;
// An event stream whose reader falls further behind than this is closed;
// the page opens it again.
inline constexpr size_t kMaxEventBacklog = size_t{4} << 20;

struct ChannelOptions {
  uint16_t port = 0;        // 0: any free port
  std::string page_origin;  // the only origin that may send commands; empty: the server's own origin
  bool serve_page = false;  // also serve the embedded page files (harness)
  ListenerLimits limits;
  size_t max_event_backlog = kMaxEventBacklog;
};

class ChannelServer {
 public:
  ChannelServer(TaskRuntime& runtime, AssetScope& scope, ShellPlatform& platform, CommandSink sink);
  ~ChannelServer();
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // Binds 127.0.0.1 and starts answering on the calling thread's main
  // context, which also runs the commands; the error text on failure.
  bool start(const ChannelOptions& options, std::string& error);
  // Starts the server on a thread of its own; commands still run on the
  // calling thread's main context.
  bool start_in_thread(const ChannelOptions& options, std::string& error);

  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // "http://127.0.0.1:PORT/TOKEN/": what the page needs to reach the channel.
  std::string base_url() const;
  const std::string& page_origin() const { return page_origin_; }

  // Sends a host event to the event streams whose page listens to it;
  // callable from any thread.
  void emit(const std::string& event, const std::string& payload_json);
  // Connections held open right now (for tests and diagnostics).
  size_t open_connections() const { return listener_ ? listener_->open_connections() : 0; }

  void set_extra_route(ExtraRoute route) { extra_route_ = std::move(route); }
  AssetScope& scope() { return scope_; }

  // Answers a paused message on the server's thread: status, JSON body, CORS.
  void finish_json(SoupServerMessage* msg, int status, const std::string& body);

 private:
  // What a request path asks for, and the part after the route.
  struct Route {
    enum Kind { Page, Refused, Ipc, Asset, Events, Extra, Missing } kind = Refused;
    std::string_view rest;  // Ipc, Asset: after "<token>/<route>/"; Extra: after "<token>/"
  };
  Route route_of(std::string_view path) const;
  // Whether a connection that sent these first bytes could still be a request of ours.
  bool could_be_ours(std::string_view first_bytes) const;
  // Checks a request as soon as its headers are in, before any body is read.
  void screen(SoupServerMessage* msg);
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self);
  void handle(SoupServerMessage* msg, const std::string& path, GHashTable* query);
  void handle_ipc(SoupServerMessage* msg, const std::string& method, std::string_view encoded_name);
  void handle_asset(SoupServerMessage* msg, const std::string& method, std::string_view encoded_path, AssetAs as);
  void handle_events(SoupServerMessage* msg, const std::string& method, GHashTable* query);
  void serve_page_file(SoupServerMessage* msg, const std::string& method, const std::string& path);
  void run_command(SoupServerMessage* msg, std::string name, json::Value args);
  void run_event_plugin(SoupServerMessage* msg, const std::string& command, const json::Value& args);
  void run_platform_plugin(const std::string& full_name, const std::string& plugin, const std::string& command,
                           const json::Value& args, Responder respond);
  void emit_here(const std::string& event, const std::string& payload_json);
  // A responder that completes `msg` on the server's thread, whichever thread calls it.
  Responder responder_for(SoupServerMessage* msg);
  bool origin_allowed(SoupServerMessage* msg, bool required) const;
  void add_cors(SoupServerMessage* msg) const;

  struct EventStream {
    SoupServerMessage* msg;  // one reference
    uint64_t id;             // this stream's own number, never reused
    std::string client;      // the page it belongs to
    size_t backlog = 0;      // bytes queued and not yet written
  };
  // Closes an open stream and forgets it.
  void end_stream(SoupServerMessage* msg);
  // Forgets a stream that libsoup is done with.
  void drop_stream(SoupServerMessage* msg);

  TaskRuntime& runtime_;
  AssetScope& scope_;
  ShellPlatform& platform_;
  CommandSink sink_;
  ExtraRoute extra_route_;
  SoupServer* server_ = nullptr;
  std::unique_ptr<ChannelListener> listener_;
  ContextRef context_;           // the server's I/O
  ContextRef dispatch_context_;  // commands, window, dialogs
  uint16_t port_ = 0;
  std::string token_;
  std::string host_;  // "127.0.0.1:PORT"
  std::string page_origin_;
  bool serve_page_ = false;
  size_t max_event_backlog_ = kMaxEventBacklog;
  std::vector<EventStream> streams_;  // open event streams
  uint64_t next_stream_id_ = 1;
  // page (client id) -> event name -> listener count
  std::map<std::string, std::map<std::string, int>> listening_;
  std::map<uint64_t, std::pair<std::string, std::string>> listener_ids_;  // id -> (page, event)
  uint64_t next_listener_id_ = 1;
  std::shared_ptr<std::atomic<bool>> alive_;
};

// 128 random bits as 32 lower-case hexadecimal digits.
std::string make_token();

}  // namespace korvane::shell
