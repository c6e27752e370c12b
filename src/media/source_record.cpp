/*
 * Takes the identity of a source file and keeps it as JSON in a cache folder, for comparison with
 * a later one. Writing and reading must agree on the five keys and their types, or stored records
 * read as absent. Neither side reports an error: a failed read gives none, and a failed write
 * leaves the previous record standing.
 */
#include "media/source_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordName = "source.json";

}  // namespace

std::optional<SourceIdentity> source_identity(std::string_view path) {
  const std::string text(path);
  // stat takes a C string and would stop at the NUL, answering for a different, shorter path.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  struct stat st{};
  if (::stat(text.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  SourceIdentity identity;
  identity.path = text;
  identity.size = static_cast<int64_t>(st.st_size);
  // Whole seconds and the nanosecond rest become one number: 5 s and 20 ns give 5000000020.
  identity.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return identity;
}

std::string identity_key(const SourceIdentity& identity) {
  // FNV-1a: stable across runs and builds, which std::hash is not.
  uint64_t hash = 14695981039346656037ull;
  auto feed = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    hash ^= 0xff;  // separator, so "ab"+"c" and "a"+"bc" differ
    hash *= 1099511628211ull;
  };
  feed(identity.path);
  feed(std::to_string(identity.size));
  feed(std::to_string(identity.modified_ns));
  // Sixteen hex digits and the closing NUL; small values are padded with zeros, so 255 gives
  // 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::optional<SourceRecord> read_source_record(const fs::path& media_folder) {
  std::string bytes;
  if (FILE* file = std::fopen((media_folder / kRecordName).c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() < 65536) bytes.append(buffer, n);
    std::fclose(file);
  } else {
    return std::nullopt;
  }
  // With exceptions off, malformed or empty text yields a discarded value, which is no object and
  // so ends as none.
  const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto path = parsed.find("path");
  const auto size = parsed.find("size");
  const auto modified = parsed.find("modifiedNs");
  const auto complete = parsed.find("complete");
  const auto tools = parsed.find("tools");
  // The types are checked first because the get calls below would throw on a mismatch.
  if (path == parsed.end() || !path->is_string() || size == parsed.end() || !size->is_number_integer() ||
      modified == parsed.end() || !modified->is_number_integer() || complete == parsed.end() ||
      !complete->is_boolean() || tools == parsed.end() || !tools->is_string()) {
    return std::nullopt;
  }
  SourceRecord record;
  record.source.path = path->get<std::string>();
  record.source.size = size->get<int64_t>();
  record.source.modified_ns = modified->get<int64_t>();
  record.complete = complete->get<bool>();
  record.tools = tools->get<std::string>();
  return record;
}

void write_source_record(const fs::path& media_folder, const SourceRecord& record) {
  nlohmann::json object;
  // Paths that are not UTF-8 cannot be JSON text; such a record never
  // matches, which only means its file is looked at again.
  object["path"] = lossy_utf8(record.source.path);
  object["size"] = record.source.size;
  object["modifiedNs"] = record.source.modified_ns;
  object["complete"] = record.complete;
  object["tools"] = record.tools;
  const std::string text = object.dump();
  static std::atomic<unsigned> counter{0};
  // Process id and counter keep writers in other processes and threads off each other's temporary
  // file; staying in the same folder lets rename replace the record in one step.
  const fs::path temp = media_folder / (std::string(".") + kRecordName + "." + std::to_string(::getpid()) + "." +
                                        std::to_string(counter.fetch_add(1)) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A short write counts as a failure, so a record cut off midway is not renamed into place.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::rename(temp.c_str(), (media_folder / kRecordName).c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace korvane
