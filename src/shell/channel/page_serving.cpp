#include "page_serving.h"

#include <cstdlib>

#include "app_config.h"
#include "support/text.h"

namespace korvane::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string content_type_of(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return lossy_utf8(bytes);
}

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
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (end > start) key += "/" + path.substr(start, end - start);
    start = end + 1;
  }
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
  if (response.content_type == "text/html") response.policy = page_policy(channel_origin);
  return response;
}

}  // namespace korvane::shell
