// Sends part of an open file as a response body a chunk at a time: each chunk
// is read when the previous one has been written and dropped afterwards, so
// serving a range of a huge file holds only one chunk in memory.
#pragma once

#include <libsoup/soup.h>

namespace korvane::shell {

inline constexpr gsize kFileChunkSize = 256 * 1024;

// Takes ownership of `fd`; the message's status and headers are the caller's.
void stream_file_body(SoupServerMessage* msg, int fd, goffset start, goffset length);

}  // namespace korvane::shell
