#include "file_stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>

namespace korvane::shell {

namespace {

struct FileStream {
  int fd = -1;
  goffset next = 0;
  goffset end = 0;  // one past the last byte
  bool reading = false;
  bool done = false;  // libsoup finished with the message (answered or not)
  TaskRuntime* runtime = nullptr;
  GMainContext* context = nullptr;  // one reference
  ~FileStream() {
    if (fd >= 0) ::close(fd);
    if (context) g_main_context_unref(context);
  }
};
using StreamRef = std::shared_ptr<FileStream>;

struct Chunk {
  StreamRef stream;
  SoupServerMessage* msg;  // one reference
  guchar* data = nullptr;
  gsize size = 0;
  bool failed = false;
};

void on_chunk_read(Chunk* chunk);

// Reads the next chunk on the blocking pool, then appends it on the server's
// thread. `writing`: called from libsoup's own writing, which goes on by itself.
void read_next(SoupServerMessage* msg, const StreamRef& stream, bool writing) {
  if (stream->reading || stream->done) return;
  if (stream->next >= stream->end) {
    soup_message_body_complete(soup_server_message_get_response_body(msg));
    if (!writing) soup_server_message_unpause(msg);
    return;
  }
  stream->reading = true;
  auto* chunk = new Chunk{stream, static_cast<SoupServerMessage*>(g_object_ref(msg))};
  const goffset offset = stream->next;
  const gsize want = static_cast<gsize>(std::min<goffset>(stream->end - stream->next, kFileChunkSize));
  stream->runtime->spawn_blocking([chunk, offset, want] {
    chunk->data = static_cast<guchar*>(g_malloc(want));
    while (chunk->size < want) {
      const ssize_t n = ::pread(chunk->stream->fd, chunk->data + chunk->size, want - chunk->size,
                                offset + static_cast<goffset>(chunk->size));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      chunk->size += static_cast<gsize>(n);
    }
    // The file shrank or failed under us: the promised length cannot be met.
    chunk->failed = chunk->size < want;
    g_main_context_invoke_full(chunk->stream->context, G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
      on_chunk_read(static_cast<Chunk*>(data));
      return G_SOURCE_REMOVE;
    }, chunk, nullptr);
  });
}

void on_chunk_read(Chunk* chunk) {
  std::unique_ptr<Chunk> owned(chunk);
  SoupServerMessage* msg = chunk->msg;
  FileStream& stream = *chunk->stream;
  stream.reading = false;
  if (stream.done) {
    g_free(chunk->data);
  } else if (chunk->failed) {
    g_free(chunk->data);
    stream.done = true;
    // Cut the connection: the client sees a short body, never wrong bytes.
    if (GIOStream* connection = soup_server_message_steal_connection(msg)) {
      g_io_stream_close(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  } else {
    stream.next += static_cast<goffset>(chunk->size);
    soup_message_body_append_take(soup_server_message_get_response_body(msg), chunk->data, chunk->size);
    soup_server_message_unpause(msg);
  }
  g_object_unref(msg);
}

}  // namespace

void stream_file_body(SoupServerMessage* msg, int fd, goffset start, goffset length, TaskRuntime& runtime,
                      GMainContext* context) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_length(headers, length);
  // Written chunks are dropped instead of being kept for the whole message.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto stream = std::make_shared<FileStream>();
  stream->fd = fd;
  stream->next = start;
  stream->end = start + length;
  stream->runtime = &runtime;
  stream->context = g_main_context_ref(context);
  g_signal_connect_data(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* message, gpointer data) {
    read_next(message, *static_cast<StreamRef*>(data), true);
  }), new StreamRef(stream), +[](gpointer data, GClosure*) { delete static_cast<StreamRef*>(data); },
                        static_cast<GConnectFlags>(0));
  g_signal_connect_data(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
    (*static_cast<StreamRef*>(data))->done = true;
  }), new StreamRef(stream), +[](gpointer data, GClosure*) { delete static_cast<StreamRef*>(data); },
                        static_cast<GConnectFlags>(0));
  // libsoup waits (paused) until the first chunk is there.
  soup_server_message_pause(msg);
  read_next(msg, stream, false);
}

}  // namespace korvane::shell
