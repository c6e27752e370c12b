// Reader of the JSON file that whisper-cli writes with "-ojf": the detected
// language, the segments and their tokens with their millisecond offsets.
// Everything else in the file is skipped. A broken file gives one detail text
// ending in "at line L column C", as the caption job reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::captions {

struct WhisperOffsets {
  int64_t from = 0;  // milliseconds from the start of the transcribed audio
  int64_t to = 0;
  bool operator==(const WhisperOffsets&) const = default;
};

struct WhisperTokenJson {
  std::string text;
  std::optional<WhisperOffsets> offsets;
  bool operator==(const WhisperTokenJson&) const = default;
};

struct WhisperSegmentJson {
  std::string text;
  std::optional<WhisperOffsets> offsets;
  std::vector<WhisperTokenJson> tokens;
  bool operator==(const WhisperSegmentJson&) const = default;
};

struct WhisperResult {
  std::optional<std::string> language;
  bool operator==(const WhisperResult&) const = default;
};

struct WhisperJson {
  std::optional<WhisperResult> result;
  std::vector<WhisperSegmentJson> transcription;
  bool operator==(const WhisperJson&) const = default;
};

// Reads the whole file text (valid UTF-8). On failure returns false and sets
// `detail`, e.g. "missing field `to` at line 3 column 18".
bool read_whisper_json(std::string_view text, WhisperJson& out, std::string& detail);

}  // namespace korvane::captions
