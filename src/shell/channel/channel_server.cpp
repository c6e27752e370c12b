#include "channel_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <future>
#include <thread>
#include <cstring>

#include "byte_range.h"
#include "file_stream.h"
#include "page_serving.h"
#include "playable_asset.h"
#include "permissions.h"
#include "host/dispatcher.h"
#include "support/json_write.h"

namespace korvane::shell {

namespace {

constexpr std::string_view kChannelRoutes[] = {"ipc", "asset", "events", "test"};

bool is_channel_route(std::string_view segment) {
  for (auto route : kChannelRoutes) {
    if (segment == route) return true;
  }
  return false;
}

// Compares without an early exit, so timing says nothing about the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void set_empty(SoupServerMessage* msg, int status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_body_truncate(soup_server_message_get_response_body(msg));
  soup_message_body_complete(soup_server_message_get_response_body(msg));
}

const char* request_header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

std::string string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

DialogOptions dialog_options(const json::Value& args, bool save) {
  DialogOptions options;
  options.save = save;
  const json::Value empty = json::Value::object();
  const json::Value& given = args.is_object() && args.contains("options") ? args["options"] : empty;
  options.multiple = !save && bool_member(given, "multiple");
  options.directory = !save && bool_member(given, "directory");
  options.default_path = string_member(given, "defaultPath");
  options.title = string_member(given, "title");
  if (given.is_object() && given.contains("filters") && given["filters"].is_array()) {
    for (const auto& filter : given["filters"]) {
      DialogFilter entry;
      entry.name = string_member(filter, "name");
      if (filter.is_object() && filter.contains("extensions") && filter["extensions"].is_array()) {
        for (const auto& ext : filter["extensions"]) {
          if (ext.is_string()) entry.extensions.push_back(ext.get<std::string>());
        }
      }
      options.filters.push_back(std::move(entry));
    }
  }
  return options;
}

// Event names travel in the event stream's own lines: keep them to a plain alphabet.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// A page's own name for itself, chosen by the page: a plain short word.
bool valid_client_id(std::string_view id) {
  if (id.size() > 64) return false;
  for (unsigned char c : id) {
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

std::string refusal_answer(int status) {
  const char* reason = soup_status_get_phrase(static_cast<guint>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + (reason ? reason : "Refused") +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

constexpr const char* kBodyKey = "korvane-body";
constexpr const char* kFinishedKey = "korvane-finished";

// Marks the message once libsoup is done with it, answered or not.
void watch_finished(SoupServerMessage* msg) {
  g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* message, gpointer) {
    g_object_set_data(G_OBJECT(message), kFinishedKey, GINT_TO_POINTER(1));
  }), nullptr);
}

struct MainCall {
  std::function<void()> run;
};

gboolean run_main_call(gpointer data) {
  static_cast<MainCall*>(data)->run();
  return G_SOURCE_REMOVE;
}

void free_main_call(gpointer data) { delete static_cast<MainCall*>(data); }

// Runs `fn` on `context`'s thread (at once when already there).
// Holds its own reference for the whole call: the context's owner may drop
// its reference meanwhile.
void invoke_on(ContextRef context, std::function<void()> fn) {
  g_main_context_invoke_full(context.get(), G_PRIORITY_DEFAULT, run_main_call, new MainCall{std::move(fn)},
                             free_main_call);
}

}  // namespace

ContextRef hold_context(GMainContext* owned) {
  return ContextRef(owned, [](GMainContext* context) { g_main_context_unref(context); });
}

std::string make_token() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

ChannelServer::ChannelServer(TaskRuntime& runtime, AssetScope& scope, ShellPlatform& platform, CommandSink sink)
    : runtime_(runtime), scope_(scope), platform_(platform), sink_(std::move(sink)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {}

ChannelServer::~ChannelServer() {
  alive_->store(false);
  for (EventStream& stream : streams_) g_object_unref(stream.msg);
  listener_.reset();
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

bool ChannelServer::start_in_thread(const ChannelOptions& options, std::string& error) {
  dispatch_context_ = hold_context(g_main_context_ref_thread_default());
  std::promise<bool> started;
  std::thread([this, options, &started, &error] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const bool ok = start(options, error);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    started.set_value(ok);
    // The server lives as long as the process.
    if (ok) g_main_loop_run(loop);
  }).detach();
  return started.get_future().get();
}

bool ChannelServer::start(const ChannelOptions& options, std::string& error) {
  context_ = hold_context(g_main_context_ref_thread_default());
  if (!dispatch_context_) dispatch_context_ = context_;
  token_ = make_token();
  serve_page_ = options.serve_page;
  max_event_backlog_ = options.max_event_backlog;
  // Paths reach the handlers as sent (percent-encoded): each route decodes its
  // own part exactly once, so "%2541" names a file "%41", never "A".
  server_ = soup_server_new("server-header", nullptr, "raw-paths", TRUE, nullptr);
  soup_server_add_handler(server_, nullptr, &ChannelServer::on_request, this, nullptr);
  g_signal_connect(server_, "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
    // The listener hands each connection to libsoup itself, and libsoup then
    // keeps none open after its request: say so in every answer.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    // After libsoup's own look at the headers (it answers 400 for a request
    // it cannot read).
    g_signal_connect_after(msg, "got-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer self) {
      static_cast<ChannelServer*>(self)->screen(message);
    }), self);
  }), this);
  listener_ = std::make_unique<ChannelListener>(server_, options.limits);
  listener_->set_recognizer([this](std::string_view first_bytes) { return could_be_ours(first_bytes); });
  if (!listener_->listen(options.port, error)) return false;
  port_ = listener_->port();
  host_ = "127.0.0.1:" + std::to_string(port_);
  page_origin_ = options.page_origin.empty() ? origin() : options.page_origin;
  return true;
}

std::string ChannelServer::origin() const { return "http://" + host_; }
std::string ChannelServer::base_url() const { return origin() + "/" + token_ + "/"; }

void ChannelServer::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                               gpointer self) {
  static_cast<ChannelServer*>(self)->handle(msg, path ? path : "/", query);
}

ChannelServer::Route ChannelServer::route_of(std::string_view path) const {
  // "/<first>/<second>/rest"
  std::string_view view(path);
  if (!view.empty() && view[0] == '/') view.remove_prefix(1);
  const size_t slash = view.find('/');
  const std::string_view first = view.substr(0, slash);
  const std::string_view after = slash == std::string_view::npos ? std::string_view() : view.substr(slash + 1);
  const std::string_view second = after.substr(0, after.find('/'));
  const bool channel_request = is_channel_route(first) || is_channel_route(second) ||
                               (slash != std::string_view::npos && first.size() == token_.size());
  if (!channel_request) return {serve_page_ ? Route::Page : Route::Refused, {}};
  if (slash == std::string_view::npos || !same_secret(first, token_)) return {Route::Refused, {}};
  const size_t route_end = after.find('/');
  const std::string_view rest = route_end == std::string_view::npos ? std::string_view() : after.substr(route_end + 1);
  if (second == "ipc" && route_end != std::string_view::npos) return {Route::Ipc, rest};
  if (second == "asset" && route_end != std::string_view::npos) return {Route::Asset, rest};
  if (second == "events" && route_end == std::string_view::npos) return {Route::Events, {}};
  if (extra_route_) return {Route::Extra, after};
  return {Route::Missing, {}};
}

bool ChannelServer::could_be_ours(std::string_view first_bytes) const {
  // The harness serves its page files at any path.
  if (serve_page_) return true;
  // "METHOD /<token>/...": every request of ours names the token first.
  const size_t space = first_bytes.find(' ');
  if (space == std::string_view::npos) return first_bytes.size() <= 16 && first_bytes.find('\n') == std::string_view::npos;
  const std::string expected = "/" + token_ + "/";
  const std::string_view path = first_bytes.substr(space + 1, expected.size());
  // The token is compared as everywhere, without an early exit.
  return same_secret(path, std::string_view(expected).substr(0, path.size()));
}

void ChannelServer::screen(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const std::string path = uri && g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  const Route route = route_of(path);
  auto refuse = [msg](int status) {
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    ChannelListener::cut(msg, refusal_answer(status));
  };
  // libsoup refused the request already: an asset request like that is
  // forbidden, as every other bad asset path is.
  if (const guint status = soup_server_message_get_status(msg); status != 0) {
    return refuse(path.find("/asset/") != std::string::npos ? 403 : static_cast<int>(status));
  }
  // A request naming another host is a page elsewhere reaching us by a
  // rebound name: refuse it whatever it asks for.
  const char* host = request_header(msg, "Host");
  if (!host || host_ != host) return refuse(403);
  if (route.kind == Route::Refused) return refuse(403);
  // Only the app's own page may send commands (other origins and frames get 403).
  if (route.kind == Route::Ipc && !origin_allowed(msg, true)) return refuse(403);
  // Media elements send no Origin; a request that names another page is not ours.
  if ((route.kind == Route::Events || route.kind == Route::Asset) && !origin_allowed(msg, false)) return refuse(403);

  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const goffset limit = route.kind == Route::Ipc ? kMaxCommandBody : kMaxOtherBody;
  const bool sized = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH;
  const goffset declared = sized ? soup_message_headers_get_content_length(headers) : 0;
  if (declared > limit) return refuse(413);

  // A command's body is gathered once, into the text that is parsed; libsoup
  // keeps no copy of its own.
  std::string* body = nullptr;
  if (route.kind == Route::Ipc) {
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    body = new std::string();
    body->reserve(static_cast<size_t>(declared));
    g_object_set_data_full(G_OBJECT(msg), kBodyKey, body, +[](gpointer data) { delete static_cast<std::string*>(data); });
  }
  if (!sized) {
    // A body without a declared length is held to the same limit as it arrives.
    auto* received = new goffset(0);
    g_object_set_data_full(G_OBJECT(msg), "korvane-received", received, +[](gpointer data) { delete static_cast<goffset*>(data); });
  }
  if (body || !sized) {
    g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* message, GBytes* chunk, gpointer limit_ptr) {
      const goffset limit = *static_cast<const goffset*>(limit_ptr);
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
      if (auto* received = static_cast<goffset*>(g_object_get_data(G_OBJECT(message), "korvane-received"))) {
        *received += static_cast<goffset>(size);
        if (*received > limit) {
          soup_server_message_set_status(message, 413, nullptr);
          return ChannelListener::cut(message, refusal_answer(413));
        }
      }
      if (auto* text = static_cast<std::string*>(g_object_get_data(G_OBJECT(message), kBodyKey))) text->append(data, size);
    }), const_cast<goffset*>(route.kind == Route::Ipc ? &kMaxCommandBody : &kMaxOtherBody));
  }
  ChannelListener::vouch(msg);
}

void ChannelServer::handle(SoupServerMessage* msg, const std::string& path, GHashTable* query) {
  const std::string method = soup_server_message_get_method(msg);
  // Host, token, origin and length were checked with the headers.
  const Route route = route_of(path);
  switch (route.kind) {
    case Route::Page: return serve_page_file(msg, method, path);
    case Route::Ipc: return handle_ipc(msg, method, route.rest);
    case Route::Asset:
      return handle_asset(msg, method, route.rest,
                          asset_as(query ? static_cast<const char*>(g_hash_table_lookup(query, "as")) : nullptr));
    case Route::Events: return handle_events(msg, method, query);
    case Route::Extra:
      if (extra_route_(msg, method, route.rest)) return;
      return set_empty(msg, 404);
    case Route::Missing: return set_empty(msg, 404);
    case Route::Refused: return set_empty(msg, 403);
  }
}

void ChannelServer::serve_page_file(SoupServerMessage* msg, const std::string& method, const std::string& path) {
  if (method != "GET" && method != "HEAD") return set_empty(msg, 405);
  PageResponse page = serve_page(path, origin());
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  if (!page.policy.empty()) soup_message_headers_replace(headers, "Content-Security-Policy", page.policy.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, page.status, nullptr);
  soup_server_message_set_response(msg, page.content_type.c_str(), SOUP_MEMORY_COPY, page.body.data(),
                                   page.body.size());
}

bool ChannelServer::origin_allowed(SoupServerMessage* msg, bool required) const {
  const char* origin = request_header(msg, "Origin");
  if (!origin) return !required;
  return page_origin_ == origin;
}

void ChannelServer::add_cors(SoupServerMessage* msg) const {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", page_origin_.c_str());
  soup_message_headers_replace(headers, "Vary", "Origin");
}

void ChannelServer::handle_ipc(SoupServerMessage* msg, const std::string& method, std::string_view encoded_name) {
  if (method != "POST") return set_empty(msg, 405);
  std::string name = percent_decode(encoded_name);
  // The body as gathered with its chunks: taken over, never copied.
  auto body = std::make_shared<std::string>();
  if (auto* gathered = static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kBodyKey))) body->swap(*gathered);
  watch_finished(msg);
  soup_server_message_pause(msg);
  g_object_ref(msg);
  // Parsing a large document would hold the main thread: do it on a worker,
  // then come back to the main thread to dispatch, as the dispatcher expects.
  auto alive = alive_;
  ContextRef context = context_;
  runtime_.spawn([this, msg, body, name = std::move(name), alive, context]() mutable {
    Result<json::Value> parsed = parse_command_args(std::string_view(*body));
    body.reset();
    auto shared = std::make_shared<Result<json::Value>>(std::move(parsed));
    invoke_on(context, [this, msg, name = std::move(name), shared, alive]() mutable {
      if (!alive->load()) return g_object_unref(msg);
      if (!shared->ok()) {
        finish_json(msg, 400, json::to_json_string(error_text(shared->error())));
        return g_object_unref(msg);
      }
      run_command(msg, std::move(name), std::move(shared->value()));
      g_object_unref(msg);
    });
  });
}

Responder ChannelServer::responder_for(SoupServerMessage* msg) {
  g_object_ref(msg);
  auto alive = alive_;
  ContextRef context = context_;
  // The page gets exactly one answer even if a body misbehaves and answers twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [this, msg, alive, context, answered](Answer answer) {
    if (answered->exchange(true)) return;
    invoke_on(context, [this, msg, alive, answer = std::move(answer)] {
      if (alive->load()) finish_json(msg, answer.ok ? 200 : 400, answer.ok ? answer.body : json::to_json_string(answer.body));
      g_object_unref(msg);
    });
  };
}

void ChannelServer::finish_json(SoupServerMessage* msg, int status, const std::string& body) {
  // The page may have gone (closed connection) while the command ran.
  if (g_object_get_data(G_OBJECT(msg), kFinishedKey)) return;
  add_cors(msg);
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  soup_server_message_unpause(msg);
}

void ChannelServer::run_command(SoupServerMessage* msg, std::string name, json::Value args) {
  const Access access = check_access(name);
  if (access.kind == Access::Refused) return finish_json(msg, 400, json::to_json_string(access.refusal));
  if (access.kind == Access::Plugin && access.plugin == "event") {
    return run_event_plugin(msg, access.command, args);
  }
  if (access.kind == Access::Plugin && access.plugin != "window" && access.plugin != "dialog") {
    return finish_json(msg, 400, json::to_json_string(not_found_text(name)));
  }
  // Commands, the window and the dialogs belong to the main thread.
  Responder respond = responder_for(msg);
  auto shared_args = std::make_shared<json::Value>(std::move(args));
  invoke_on(dispatch_context_, [this, access, name = std::move(name), shared_args, respond]() mutable {
    if (access.kind == Access::Plugin) return run_platform_plugin(name, access.plugin, access.command, *shared_args, respond);
    CommandRequest request{name, std::move(*shared_args), nullptr};
    if (!sink_(std::move(request), respond)) respond(Answer::failure(not_found_text(name)));
  });
}

void ChannelServer::run_event_plugin(SoupServerMessage* msg, const std::string& command, const json::Value& args) {
  const std::string event = string_member(args, "event");
  if (!valid_event_name(event)) {
    return finish_json(msg, 400, json::to_json_string("invalid event name `" + event + "`"));
  }
  if (command == "listen") {
    // The page names itself as it did when it opened its event stream; only
    // that page's streams hear the event.
    const std::string client = string_member(args, "client");
    if (!valid_client_id(client)) return finish_json(msg, 400, json::to_json_string("invalid client `" + client + "`"));
    const uint64_t id = next_listener_id_++;
    listener_ids_[id] = {client, event};
    ++listening_[client][event];
    return finish_json(msg, 200, std::to_string(id));
  }
  if (command == "unlisten") {
    const json::Value& id = args.is_object() && args.contains("eventId") ? args["eventId"] : json::Value();
    if (id.is_number_unsigned()) {
      auto it = listener_ids_.find(id.get<uint64_t>());
      if (it != listener_ids_.end()) {
        auto& events = listening_[it->second.first];
        if (--events[it->second.second] <= 0) events.erase(it->second.second);
        if (events.empty()) listening_.erase(it->second.first);
        listener_ids_.erase(it);
      }
    }
    return finish_json(msg, 200, "null");
  }
  // emit and emit_to: every listener hears it, whichever window it targets.
  const json::Value payload = args.is_object() && args.contains("payload") ? args["payload"] : json::Value();
  emit_here(event, json::dump(payload));
  finish_json(msg, 200, "null");
}

void ChannelServer::run_platform_plugin(const std::string& full_name, const std::string& plugin,
                                        const std::string& command, const json::Value& args, Responder respond) {
  if (plugin == "window") {
    json::Value result;
    if (!platform_.window_command(command, result)) return respond(Answer::failure(not_found_text(full_name)));
    return respond(Answer::json(json::dump(result)));
  }
  if (command == "open" || command == "save") {
    const DialogOptions options = dialog_options(args, command == "save");
    platform_.file_dialog(options, [this, respond, options](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) return respond(Answer::null());
      // A pick admits the path to the asset scope for the rest of the run.
      for (const auto& path : *paths) scope_.admit(path);
      if (options.multiple) {
        json::Value list = json::Value::array();
        for (const auto& path : *paths) list.push_back(path);
        return respond(Answer::json(json::dump(list)));
      }
      respond(Answer::json(json::to_json_string(paths->front())));
    });
    return;
  }
  if (command == "message") {
    const json::Value empty = json::Value::object();
    const json::Value& given = args.is_object() && args.contains("options") ? args["options"] : empty;
    MessageOptions options{string_member(args, "message"), string_member(given, "title"), string_member(given, "kind")};
    platform_.message_dialog(options, [respond] { respond(Answer::json("true")); });
    return;
  }
  respond(Answer::failure(not_found_text(full_name)));
}

namespace {

void refuse_range(SoupServerMessage* msg, uint64_t total) {
  const std::string range = "bytes */" + std::to_string(total);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Range", range.c_str());
  set_empty(msg, 416);
}

// What a worker found for an asset request.
struct AssetOpened {
  AssetFile file;
  ByteRange range;
  std::string failure;  // why it is not served, for the page
  std::string facts;    // JSON served in place of the file
};

}  // namespace

void ChannelServer::handle_asset(SoupServerMessage* msg, const std::string& method, std::string_view encoded_path,
                                 AssetAs as) {
  if (method != "GET" && method != "HEAD") return set_empty(msg, 405);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // An asset is data, never a document of ours: no sniffing, and sandboxed if
  // something opens it as a page.
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Content-Security-Policy", "sandbox");
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", page_origin_.c_str());
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
  soup_message_headers_replace(headers, "Vary", "Origin");

  const char* range_header = request_header(msg, "Range");
  // Opening and reading a file may wait on a slow disk: that happens on the
  // blocking pool, never on the thread that answers commands.
  watch_finished(msg);
  soup_server_message_pause(msg);
  g_object_ref(msg);
  auto alive = alive_;
  ContextRef context = context_;
  runtime_.spawn_blocking([this, msg, alive, context, path = std::string(encoded_path), head = method == "HEAD",
                           range_text = range_header ? std::optional<std::string>(range_header) : std::nullopt,
                           as] {
    auto opened = std::make_shared<AssetOpened>();
    opened->file = open_asset(scope_, path);
    if (as == AssetAs::Video) opened->failure = serve_as_video(opened->file);
    if (as == AssetAs::Animation) opened->facts = animation_answer(opened->file);
    if (opened->file.status == 200 && range_text) opened->range = parse_byte_range(*range_text, opened->file.size);
    invoke_on(context, [this, msg, alive, opened, head] {
      if (!alive->load() || g_object_get_data(G_OBJECT(msg), kFinishedKey)) return g_object_unref(msg);
      AssetFile& file = opened->file;
      soup_server_message_unpause(msg);
      if (!opened->facts.empty()) {
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, opened->facts.data(),
                                         opened->facts.size());
        return g_object_unref(msg);
      }
      if (file.status != 200) {
        if (opened->failure.empty()) {
          set_empty(msg, file.status);
        } else {
          // The page's notice says why the preview has no picture.
          soup_server_message_set_status(msg, file.status, nullptr);
          soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, opened->failure.data(),
                                           opened->failure.size());
        }
        return g_object_unref(msg);
      }
      SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
      soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
      soup_message_headers_set_content_type(headers, asset_content_type(file.path).c_str(), nullptr);
      uint64_t start = 0;
      uint64_t length = file.size;
      if (opened->range.kind == ByteRange::Unsatisfiable) {
        refuse_range(msg, file.size);
        return g_object_unref(msg);
      }
      if (opened->range.kind == ByteRange::Part) {
        start = opened->range.start;
        length = opened->range.end - start + 1;
        soup_message_headers_set_content_range(headers, static_cast<goffset>(start), static_cast<goffset>(opened->range.end),
                                               static_cast<goffset>(file.size));
        soup_server_message_set_status(msg, 206, nullptr);
      } else {
        soup_server_message_set_status(msg, 200, nullptr);
      }
      if (head) {
        soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
        return g_object_unref(msg);
      }
      // Read as it is sent, never whole: a range of a huge file costs one chunk.
      const int fd = file.fd;
      file.fd = -1;
      stream_file_body(msg, fd, static_cast<goffset>(start), static_cast<goffset>(length), runtime_, context_.get());
      g_object_unref(msg);
    });
  });
}

void ChannelServer::handle_events(SoupServerMessage* msg, const std::string& method, GHashTable* query) {
  if (method != "GET") return set_empty(msg, 405);
  const char* client = query ? static_cast<const char*>(g_hash_table_lookup(query, "client")) : nullptr;
  if (!valid_client_id(client ? client : "")) return set_empty(msg, 400);
  add_cors(msg);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, 200, nullptr);
  // Written events are dropped, never kept for the life of the stream.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  // A first comment sends the headers at once, so the page knows it is connected.
  static const char kHello[] = ": connected\n\n";
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, kHello, sizeof kHello - 1);
  g_object_ref(msg);
  const uint64_t id = next_stream_id_++;
  streams_.push_back(EventStream{msg, id, client ? client : "", 0});
  using Owner = std::pair<ChannelServer*, std::shared_ptr<std::atomic<bool>>>;
  auto free_owner = +[](gpointer data, GClosure*) { delete static_cast<Owner*>(data); };
  g_signal_connect_data(
      msg, "wrote-body-data",
      G_CALLBACK(+[](SoupServerMessage* message, guint written, gpointer data) {
        auto* owner = static_cast<Owner*>(data);
        if (!owner->second->load()) return;
        for (EventStream& stream : owner->first->streams_) {
          if (stream.msg == message) stream.backlog -= std::min<size_t>(stream.backlog, written);
        }
      }),
      new Owner(this, alive_), free_owner, static_cast<GConnectFlags>(0));
  g_signal_connect_data(
      msg, "finished",
      G_CALLBACK(+[](SoupServerMessage* message, gpointer data) {
        auto* owner = static_cast<Owner*>(data);
        if (owner->second->load()) owner->first->drop_stream(message);
      }),
      new Owner(this, alive_), free_owner, static_cast<GConnectFlags>(0));
  // Nothing is written to a stream whose page listens to nothing: without
  // this, a reader that left would never be noticed.
  listener_->keep_open(msg, [this, alive = alive_, id] {
    if (!alive->load()) return;
    for (const EventStream& stream : streams_) {
      if (stream.id == id) return end_stream(stream.msg);
    }
  });
}

void ChannelServer::end_stream(SoupServerMessage* msg) {
  ChannelListener::cut(msg);
  soup_message_body_complete(soup_server_message_get_response_body(msg));
  soup_server_message_unpause(msg);
  drop_stream(msg);
}

void ChannelServer::drop_stream(SoupServerMessage* msg) {
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (it->msg == msg) {
      streams_.erase(it);
      g_object_unref(msg);
      return;
    }
  }
}

void ChannelServer::emit(const std::string& event, const std::string& payload_json) {
  auto alive = alive_;
  invoke_on(context_, [this, alive, event, payload_json] {
    if (alive->load()) emit_here(event, payload_json);
  });
}

void ChannelServer::emit_here(const std::string& event, const std::string& payload_json) {
  std::string frame;
  std::vector<SoupServerMessage*> lagging;
  for (EventStream& stream : streams_) {
    auto page = listening_.find(stream.client);
    if (page == listening_.end() || page->second.find(event) == page->second.end()) continue;
    if (frame.empty()) {
      frame = "event: " + event + "\n";
      size_t start = 0;
      // Every line of the payload becomes one data line.
      while (start <= payload_json.size()) {
        size_t end = payload_json.find('\n', start);
        if (end == std::string::npos) end = payload_json.size();
        frame += "data: " + payload_json.substr(start, end - start) + "\n";
        start = end + 1;
      }
      frame += "\n";
    }
    if (stream.backlog + frame.size() > max_event_backlog_) {
      lagging.push_back(stream.msg);
      continue;
    }
    stream.backlog += frame.size();
    soup_message_body_append(soup_server_message_get_response_body(stream.msg), SOUP_MEMORY_COPY, frame.data(), frame.size());
    soup_server_message_unpause(stream.msg);
  }
  // A reader this far behind is not reading: close its stream (the page
  // opens a new one) rather than hold ever more for it.
  for (SoupServerMessage* msg : lagging) end_stream(msg);
}

}  // namespace korvane::shell
