#include "file_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvane::shell {

namespace {

struct FileStream {
  int fd;
  goffset next;
  goffset end;  // one past the last byte
};

// Appends the next chunk, or completes the body; false when reading failed.
bool append_next(SoupServerMessage* msg, FileStream* stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (stream->next >= stream->end) {
    soup_message_body_complete(body);
    return true;
  }
  const gsize want = static_cast<gsize>(std::min<goffset>(stream->end - stream->next, kFileChunkSize));
  auto* buffer = static_cast<char*>(g_malloc(want));
  gsize filled = 0;
  while (filled < want) {
    const ssize_t n = ::pread(stream->fd, buffer + filled, want - filled, stream->next + static_cast<goffset>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<gsize>(n);
  }
  if (filled < want) {
    // The file shrank or failed under us: the promised length cannot be met.
    g_free(buffer);
    return false;
  }
  stream->next += static_cast<goffset>(filled);
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buffer), filled);
  return true;
}

}  // namespace

void stream_file_body(SoupServerMessage* msg, int fd, goffset start, goffset length) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_length(headers, length);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // Written chunks are dropped instead of being kept for the whole message.
  soup_message_body_set_accumulate(body, FALSE);
  auto* stream = new FileStream{fd, start, start + length};
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* message, gpointer data) {
    auto* stream = static_cast<FileStream*>(data);
    if (!append_next(message, stream)) {
      GIOStream* connection = soup_server_message_steal_connection(message);
      if (connection) {
        g_io_stream_close(connection, nullptr, nullptr);
        g_object_unref(connection);
      }
    }
  }), stream);
  g_signal_connect_data(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer) {}), stream,
                        +[](gpointer data, GClosure*) {
                          auto* stream = static_cast<FileStream*>(data);
                          ::close(stream->fd);
                          delete stream;
                        },
                        static_cast<GConnectFlags>(0));
  if (!append_next(msg, stream)) soup_message_body_complete(body);
}

}  // namespace korvane::shell
