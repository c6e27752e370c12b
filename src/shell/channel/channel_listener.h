// Accepts the channel's connections on 127.0.0.1 for a SoupServer, within
// limits no local process can push it past, and so that connections which
// never showed the token cannot crowd out the page's:
// - at most `max_connections` requests at once; when they are all taken, a
//   newcomer whose first bytes show it is not one of ours is closed at once;
//   for any other, the oldest connection that has not yet sent complete,
//   valid headers is ended to make room, and the newcomer is refused only
//   when every request is one that got that far;
// - event streams are kept apart, in a budget of their own (the oldest gives
//   way), and each ends as soon as its reader hangs up;
// - deadlines for a request's headers and for each pause inside its body;
// - accepting goes on after a failed accept (out of descriptors, say)
//   instead of stopping for good.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::shell {

struct ListenerLimits {
  size_t max_connections = 64;  // requests at once, event streams aside
  size_t max_streams = 16;      // event streams at once
  std::chrono::milliseconds header_timeout{5000};  // from connecting to the end of the headers
  std::chrono::milliseconds body_timeout{10000};   // the longest pause inside a request body
};

class ChannelListener {
 public:
  ChannelListener(SoupServer* server, ListenerLimits limits);
  ~ChannelListener();
  ChannelListener(const ChannelListener&) = delete;
  ChannelListener& operator=(const ChannelListener&) = delete;

  // Whether a connection whose first bytes (possibly not even a whole
  // request line) are these could still be a request of ours.
  using Recognizer = std::function<bool(std::string_view first_bytes)>;
  void set_recognizer(Recognizer could_be_ours) { could_be_ours_ = std::move(could_be_ours); }

  // Binds 127.0.0.1:`port` (0: any free port) and accepts on the calling
  // thread's main context; the error text on failure.
  bool listen(uint16_t port, std::string& error);
  uint16_t port() const { return port_; }
  // Connections held right now, those being ended aside.
  size_t open_connections() const;

  // The request on `msg` passed every check of its headers: its connection
  // is no longer one to end to make room.
  static void vouch(SoupServerMessage* msg);
  // Turns the connection of `msg` into a lasting event stream, outside the
  // requests' budget: `end` is called once, when its reader hangs up (or
  // sends anything more) or when newer streams need its place.
  void keep_open(SoupServerMessage* msg, std::function<void()> end);

  // Ends the connection that carries `msg` at once (a refused or lagging
  // request); `answer`, when given, is written first as the whole response.
  static void cut(SoupServerMessage* msg, const std::string& answer = {});

  struct State;

 private:
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  void watch_incoming();
  // Takes `client` in, making room first when the requests' budget is full;
  // false (and `client` closed) when no room can be made.
  bool admit(GSocket* client);
  void adopt(GSocket* client);

  SoupServer* server_;
  Recognizer could_be_ours_;
  std::shared_ptr<State> state_;
  GSocket* socket_ = nullptr;
  GSource* incoming_ = nullptr;
  GSource* retry_ = nullptr;
  uint16_t port_ = 0;
  gulong request_started_ = 0;
};

}  // namespace korvane::shell
