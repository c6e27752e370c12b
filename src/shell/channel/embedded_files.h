// The page's built files, compiled in Brotli-compressed (generated at build
// time from ui/dist), and the script hashes the page policy admits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::shell {

struct EmbeddedFile {
  const char* path;  // request path key, e.g. "/index.html"
  const unsigned char* data;
  size_t size;           // compressed bytes
  size_t original_size;  // bytes after decompression
};

extern const EmbeddedFile kEmbeddedUiFiles[];
extern const size_t kEmbeddedUiFileCount;
// Hashes that apply to every HTML page ("'sha256-...'", quotes included);
// no page has hashes of its own.
extern const char* const kGlobalScriptHashes[];
extern const size_t kGlobalScriptHashCount;

// The entry for an exact (case-sensitive) key, or nullptr.
const EmbeddedFile* find_embedded_file(std::string_view key);
// The file's content, decompressed anew on every call; nullopt if the stored
// bytes are corrupt.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace korvane::shell
