#include "channel_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace korvane::shell {

namespace {

constexpr const char* kConnectionKey = "korvane-connection";
constexpr guint kAcceptRetryMs = 100;
// Deep enough that however many connections strangers keep opening, a
// connect of the page never finds the queue full: the kernel drops one that
// does, and the retry comes a second later. The kernel caps it (somaxconn).
constexpr int kListenBacklog = 4096;
// Accepted in one go at most, so that reading the requests already in goes
// on between batches.
constexpr int kAcceptBatch = 128;

// One accepted connection, from the accept until libsoup lets go of it.
struct Connection {
  enum Stage { Waiting, Vouched, Lasting };
  GSocket* socket = nullptr;  // our reference; null once the connection is gone
  GSource* deadline = nullptr;
  GSource* hangup = nullptr;  // a lasting stream's watch on its reader
  GMainContext* context = nullptr;
  Stage stage = Waiting;
  bool ending = false;         // shut down by us; libsoup has yet to let go
  std::function<void()> end;   // a lasting stream's own ending
  std::weak_ptr<ChannelListener::State> state;
};
using ConnectionRef = std::shared_ptr<Connection>;

}  // namespace

struct ChannelListener::State {
  ListenerLimits limits;
  std::atomic<size_t> open{0};      // held and not being ended
  std::vector<ConnectionRef> live;  // in the order they came, until libsoup lets go
  ConnectionRef accepting;  // the connection being handed to libsoup; its request starts at once
};

namespace {

void disarm(Connection& connection) {
  if (!connection.deadline) return;
  g_source_destroy(connection.deadline);
  g_source_unref(connection.deadline);
  connection.deadline = nullptr;
}

void stop_watching(Connection& connection) {
  if (!connection.hangup) return;
  g_source_destroy(connection.hangup);
  g_source_unref(connection.hangup);
  connection.hangup = nullptr;
}

void shut(Connection& connection) {
  if (!connection.socket || connection.ending) return;
  connection.ending = true;
  if (auto state = connection.state.lock()) --state->open;
  // The peer sees the end at once; libsoup's pending read or write fails
  // and it lets the connection go, which closes it.
  g_socket_shutdown(connection.socket, TRUE, TRUE, nullptr);
}

// Calls a lasting stream's ending once.
void end_stream(Connection& connection) {
  stop_watching(connection);
  std::function<void()> end = std::move(connection.end);
  connection.end = nullptr;
  if (end) end();
}

void arm(const ConnectionRef& connection, std::chrono::milliseconds after) {
  disarm(*connection);
  if (!connection->socket) return;
  GSource* source = g_timeout_source_new(static_cast<guint>(after.count()));
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        Connection& connection = **static_cast<ConnectionRef*>(data);
        if (GSource* self = connection.deadline) {
          connection.deadline = nullptr;
          g_source_unref(self);
        }
        shut(connection);
        return G_SOURCE_REMOVE;
      },
      new ConnectionRef(connection), +[](gpointer data) { delete static_cast<ConnectionRef*>(data); });
  g_source_attach(source, connection->context);
  connection->deadline = source;
}

ConnectionRef connection_of(SoupServerMessage* msg) {
  auto* held = static_cast<ConnectionRef*>(g_object_get_data(G_OBJECT(msg), kConnectionKey));
  return held ? *held : nullptr;
}

}  // namespace

ChannelListener::ChannelListener(SoupServer* server, ListenerLimits limits)
    : server_(server), state_(std::make_shared<State>()) {
  state_->limits = limits;
  // A request starts as soon as its connection is handed over: give it the
  // connection's deadlines, the headers' first.
  request_started_ = g_signal_connect(server_, "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!state->accepting) return;
    g_object_set_data_full(G_OBJECT(msg), kConnectionKey, new ConnectionRef(state->accepting),
                           +[](gpointer held) { delete static_cast<ConnectionRef*>(held); });
    g_signal_connect(msg, "got-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer data) {
      const ConnectionRef connection = connection_of(message);
      if (!connection) return;
      SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
      const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
      const bool has_body = encoding == SOUP_ENCODING_CHUNKED ||
                            (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0);
      if (has_body) {
        arm(connection, static_cast<State*>(data)->limits.body_timeout);
      } else {
        disarm(*connection);
      }
    }), data);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* message, GBytes*, gpointer data) {
      if (const ConnectionRef connection = connection_of(message); connection && connection->deadline) {
        arm(connection, static_cast<State*>(data)->limits.body_timeout);
      }
    }), data);
    g_signal_connect(msg, "got-body", G_CALLBACK(+[](SoupServerMessage* message, gpointer) {
      if (const ConnectionRef connection = connection_of(message)) disarm(*connection);
    }), nullptr);
  }), state_.get());
}

ChannelListener::~ChannelListener() {
  g_signal_handler_disconnect(server_, request_started_);
  if (incoming_) {
    g_source_destroy(incoming_);
    g_source_unref(incoming_);
  }
  if (retry_) {
    g_source_destroy(retry_);
    g_source_unref(retry_);
  }
  if (socket_) {
    g_socket_close(socket_, nullptr);
    g_object_unref(socket_);
  }
}

bool ChannelListener::listen(uint16_t port, std::string& error) {
  GError* gerror = nullptr;
  socket_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &gerror);
  if (socket_) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    g_socket_set_listen_backlog(socket_, kListenBacklog);
    const bool ok = g_socket_bind(socket_, address, TRUE, &gerror) && g_socket_listen(socket_, &gerror);
    g_object_unref(address);
    if (ok) {
      g_socket_set_blocking(socket_, FALSE);
      if (GSocketAddress* local = g_socket_get_local_address(socket_, &gerror)) {
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
        watch_incoming();
        return true;
      }
    }
  }
  error = gerror ? gerror->message : "cannot listen";
  g_clear_error(&gerror);
  return false;
}

size_t ChannelListener::open_connections() const { return state_->open.load(); }

void ChannelListener::watch_incoming() {
  incoming_ = g_socket_create_source(socket_, G_IO_IN, nullptr);
  g_source_set_callback(incoming_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&ChannelListener::on_incoming)),
                        this, nullptr);
  g_source_attach(incoming_, g_main_context_get_thread_default());
}

gboolean ChannelListener::on_incoming(GSocket*, GIOCondition, gpointer self) {
  auto* listener = static_cast<ChannelListener*>(self);
  for (int accepted = 0; accepted < kAcceptBatch; ++accepted) {
    GError* error = nullptr;
    GSocket* client = g_socket_accept(listener->socket_, nullptr, &error);
    if (!client) {
      const bool drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (drained) return G_SOURCE_CONTINUE;
      // Out of descriptors or memory, or a peer gone before its accept: the
      // connection waits in the queue, so watching again at once would spin.
      // Try again shortly instead of giving up for good.
      g_source_unref(listener->incoming_);
      listener->incoming_ = nullptr;
      listener->retry_ = g_timeout_source_new(kAcceptRetryMs);
      g_source_set_callback(listener->retry_, +[](gpointer self) -> gboolean {
        auto* listener = static_cast<ChannelListener*>(self);
        g_source_unref(listener->retry_);
        listener->retry_ = nullptr;
        listener->watch_incoming();
        return G_SOURCE_REMOVE;
      }, listener, nullptr);
      g_source_attach(listener->retry_, g_main_context_get_thread_default());
      return G_SOURCE_REMOVE;
    }
    listener->admit(client);
  }
  return G_SOURCE_CONTINUE;
}

bool ChannelListener::admit(GSocket* client) {
  size_t requests = 0;
  Connection* oldest_waiting = nullptr;
  for (const ConnectionRef& connection : state_->live) {
    if (connection->ending || connection->stage == Connection::Lasting) continue;
    ++requests;
    if (!oldest_waiting && connection->stage == Connection::Waiting) oldest_waiting = connection.get();
  }
  if (requests >= state_->limits.max_connections) {
    // A glance at what it sent so far (left for libsoup to read): closing one
    // that is not ours costs far less than taking it in, so a crowd of them
    // queued ahead of the page's next connection is got through quickly.
    char head[512];
    const ssize_t peeked = ::recv(g_socket_get_fd(client), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (could_be_ours_ && peeked > 0 && !could_be_ours_(std::string_view(head, static_cast<size_t>(peeked)))) {
      g_socket_close(client, nullptr);
      g_object_unref(client);
      return false;
    }
    if (!oldest_waiting) {
      // Every request showed the token: refused at once, the peer sees its connection closed.
      g_socket_close(client, nullptr);
      g_object_unref(client);
      return false;
    }
    shut(*oldest_waiting);
  }
  adopt(client);
  return true;
}

void ChannelListener::adopt(GSocket* client) {
  g_socket_set_option(client, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  auto connection = std::make_shared<Connection>();
  connection->socket = client;  // takes the accept's reference
  connection->context = g_main_context_get_thread_default();
  connection->state = state_;
  ++state_->open;
  state_->live.push_back(connection);

  GSocketConnection* stream = g_socket_connection_factory_create_connection(client);
  struct Gone {
    std::weak_ptr<State> state;
    ConnectionRef connection;
  };
  // libsoup drops the stream when it is done with the connection.
  g_object_weak_ref(G_OBJECT(stream), +[](gpointer data, GObject*) {
    auto* gone = static_cast<Gone*>(data);
    Connection& connection = *gone->connection;
    disarm(connection);
    stop_watching(connection);
    connection.end = nullptr;
    if (auto state = gone->state.lock()) {
      if (!connection.ending) --state->open;
      auto& live = state->live;
      live.erase(std::remove(live.begin(), live.end(), gone->connection), live.end());
    }
    if (connection.socket) g_object_unref(connection.socket);
    connection.socket = nullptr;
    delete gone;
  }, new Gone{state_, connection});
  arm(connection, state_->limits.header_timeout);

  GSocketAddress* local = g_socket_get_local_address(client, nullptr);
  GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
  state_->accepting = connection;
  GError* error = nullptr;
  if (!soup_server_accept_iostream(server_, G_IO_STREAM(stream), local, remote, &error)) g_clear_error(&error);
  state_->accepting.reset();
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  g_object_unref(stream);
}

void ChannelListener::vouch(SoupServerMessage* msg) {
  if (const ConnectionRef connection = connection_of(msg); connection && connection->stage == Connection::Waiting) {
    connection->stage = Connection::Vouched;
  }
}

void ChannelListener::keep_open(SoupServerMessage* msg, std::function<void()> end) {
  const ConnectionRef connection = connection_of(msg);
  if (!connection || !connection->socket || connection->ending) return end();
  disarm(*connection);
  connection->stage = Connection::Lasting;
  connection->end = std::move(end);
  // A reader that hangs up makes its socket readable (at its end); nothing
  // else is read from a stream, so anything arriving means the same.
  GSource* source = g_socket_create_source(connection->socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(
      source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
        Connection& connection = **static_cast<ConnectionRef*>(data);
        if (GSource* self = connection.hangup) {
          connection.hangup = nullptr;
          g_source_unref(self);
        }
        end_stream(connection);
        return G_SOURCE_REMOVE;
      })),
      new ConnectionRef(connection), +[](gpointer data) { delete static_cast<ConnectionRef*>(data); });
  g_source_attach(source, connection->context);
  connection->hangup = source;

  // The newest streams are the pages that are there: the oldest beyond the budget gives way.
  auto streaming = [](const ConnectionRef& other) {
    return other->stage == Connection::Lasting && !other->ending && other->end;
  };
  size_t streams = static_cast<size_t>(std::count_if(state_->live.begin(), state_->live.end(), streaming));
  for (; streams > state_->limits.max_streams; --streams) {
    const auto oldest = std::find_if(state_->live.begin(), state_->live.end(), streaming);
    if (oldest == state_->live.end()) break;
    const ConnectionRef other = *oldest;  // the ending may let go of it
    end_stream(*other);
  }
}

void ChannelListener::cut(SoupServerMessage* msg, const std::string& answer) {
  // Nothing more of the request is kept, whatever still arrives.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  const ConnectionRef connection = connection_of(msg);
  if (!connection || !connection->socket) return;
  disarm(*connection);
  if (!answer.empty()) {
    g_socket_send_with_blocking(connection->socket, answer.data(), answer.size(), FALSE, nullptr, nullptr);
  }
  shut(*connection);
}

}  // namespace korvane::shell
