// Accepts the channel's connections on 127.0.0.1 for a SoupServer, within
// limits no local process can push it past: at most `max_connections` at once
// (the excess is closed at once), a deadline for a request's headers and for
// each pause inside its body, and accepting goes on after a failed accept
// (out of descriptors, say) instead of stopping for good.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvane::shell {

struct ListenerLimits {
  size_t max_connections = 64;
  std::chrono::milliseconds header_timeout{5000};  // from connecting to the end of the headers
  std::chrono::milliseconds body_timeout{10000};   // the longest pause inside a request body
};

class ChannelListener {
 public:
  ChannelListener(SoupServer* server, ListenerLimits limits);
  ~ChannelListener();
  ChannelListener(const ChannelListener&) = delete;
  ChannelListener& operator=(const ChannelListener&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and accepts on the calling
  // thread's main context; the error text on failure.
  bool listen(uint16_t port, std::string& error);
  uint16_t port() const { return port_; }
  size_t open_connections() const;

  // Ends the connection that carries `msg` at once (a refused or lagging
  // request); `answer`, when given, is written first as the whole response.
  static void cut(SoupServerMessage* msg, const std::string& answer = {});

  struct State;

 private:
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  void watch_incoming();
  void adopt(GSocket* client);

  SoupServer* server_;
  std::shared_ptr<State> state_;
  GSocket* socket_ = nullptr;
  GSource* incoming_ = nullptr;
  GSource* retry_ = nullptr;
  uint16_t port_ = 0;
  gulong request_started_ = 0;
};

}  // namespace korvane::shell
