/*
 * Turns a request path into a finished response: the path is reduced to a table key, the matching
 * embedded file is decompressed, and the content type comes from the key that matched, not from
 * the path asked for. A path that matches nothing gets the entry document with status 200.
 */
#include "page_serving.h"

#include <cstdlib>

#include "app_config.h"
#include "asset_scope.h"
#include "support/text.h"

namespace korvane::shell {

namespace {

std::string content_type_of(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace

std::string percent_decode(std::string_view text) { return lossy_utf8(percent_decode_bytes(text)); }

const EmbeddedFile& resolve_page_file(std::string_view request_path) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // Components split on both separators; "." and ".." are kept, so a path
  // with them matches nothing.
  std::string key;
  // Empty components add nothing: "a//b\c" becomes "/a/b/c". Decoding came first, so "%2F"
  // separates as well.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (end > start) key += "/" + path.substr(start, end - start);
    start = end + 1;
  }
  // The exact key wins over the fallbacks. For "//" the key is empty, and the third candidate is
  // then "/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const EmbeddedFile* file = find_embedded_file(candidate)) return *file;
  }
  const EmbeddedFile* index = find_embedded_file("/index.html");
  if (!index) std::abort();  // the build step guarantees the entry document
  return *index;
}

PageResponse serve_page(std::string_view request_path, const std::string& channel_origin) {
  const EmbeddedFile& file = resolve_page_file(request_path);
  PageResponse response;
  auto body = decompress(file);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain";
    return response;
  }
  response.body = std::move(*body);
  response.content_type = content_type_of(file.path);
  // This compares the whole string, so adding a charset to the HTML type would drop the policy
  // header.
  if (response.content_type == "text/html") response.policy = page_policy(channel_origin);
  return response;
}

}  // namespace korvane::shell
