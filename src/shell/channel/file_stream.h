// Sends part of an open file as a response body a chunk at a time: each chunk
// is read on the blocking pool (a slow disk holds no thread that answers
// requests) when the previous one has been written, and dropped afterwards,
// so serving a range of a huge file holds at most one chunk in memory.
#pragma once

#include <libsoup/soup.h>

#include "host/runtime.h"

namespace korvane::shell {

inline constexpr gsize kFileChunkSize = 256 * 1024;

// Takes ownership of `fd`; the message's status and headers are the caller's.
// `context` is the server's own (the thread `msg` belongs to); called there.
void stream_file_body(SoupServerMessage* msg, int fd, goffset start, goffset length, TaskRuntime& runtime,
                      GMainContext* context);

}  // namespace korvane::shell
