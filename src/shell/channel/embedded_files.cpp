/*
 * Looks files up in the compiled-in table by a linear scan and unpacks their Brotli bytes in
 * memory.
 */
#include "embedded_files.h"

#include <brotli/decode.h>

namespace korvane::shell {

const EmbeddedFile* find_embedded_file(std::string_view key) {
  for (size_t i = 0; i < kEmbeddedUiFileCount; ++i) {
    if (key == kEmbeddedUiFiles[i].path) return &kEmbeddedUiFiles[i];
  }
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.original_size, '\0');
  size_t size = out.size();
  // `size` goes in as the buffer's capacity and comes back as the bytes produced, so short output
  // is refused too.
  if (BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.original_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace korvane::shell
