// How a page request path finds one of the embedded files, and the response
// it gets (content, type, and the policy header for HTML).
#pragma once

#include <string>
#include <string_view>

#include "embedded_files.h"

namespace korvane::shell {

// Percent-decodes `text`; invalid UTF-8 in the result becomes U+FFFD, and a
// "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The serving rule: strip one trailing "/", percent-decode, empty -> the
// entry document, table key from the components ("/" and "\" separate),
// then the fallbacks path + ".html", path + "/index.html", "/index.html".
const EmbeddedFile& resolve_page_file(std::string_view request_path);

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string policy;  // Content-Security-Policy header; HTML only
};

// Serves a request path with the policy naming `channel_origin`.
PageResponse serve_page(std::string_view request_path, const std::string& channel_origin);

}  // namespace korvane::shell
