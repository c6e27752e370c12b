// Which file a media item's pictures and stills were made from: its path,
// size and modification time. Kept beside the pictures in the item's cache
// folder, so a relinked or replaced file is noticed at the next load, and a
// file that cannot give pictures is not tried again until it changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

struct SourceIdentity {
  std::string path;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const SourceIdentity&) const = default;
};

// The identity of a regular file (links followed); none for anything else.
std::optional<SourceIdentity> source_identity(std::string_view path);
// A short fixed-length name for the identity, for cache folders of stills.
std::string identity_key(const SourceIdentity& identity);

struct SourceRecord {
  SourceIdentity source;
  // False when the tools answered and could not give the item everything
  // it can have, so the same file is not tried again with them. A run that
  // was cut short (stalled, or killed) leaves it true: the file is tried
  // again at the next load.
  bool complete = true;
  // The tools the attempt ran with (their identities); a failure with other
  // tools is no reason to skip the file.
  std::string tools;
  bool operator==(const SourceRecord&) const = default;
};

// The record in the cache folder; none when absent or unreadable.
std::optional<SourceRecord> read_source_record(const std::filesystem::path& media_folder);
// Replaces the record in one rename; a failure only means the next load
// decides afresh, so it is ignored.
void write_source_record(const std::filesystem::path& media_folder, const SourceRecord& record);

}  // namespace korvane
