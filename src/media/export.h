// Export: the request and answer records, and the choice of what to encode
// from a stored project (one clip's source media, cut, scaled and padded).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/command_lines.h"
#include "media/probe.h"
#include "project/records.h"
#include "support/error.h"
#include "support/json_decode.h"

namespace korvane {

struct ExportRequest {
  std::string output_path;
  bool include_audio = false;
  std::optional<int64_t> range_start_us;
  std::optional<int64_t> range_duration_us;
  int64_t width = 0;
  int64_t height = 0;
  int64_t frame_rate_num = 0;
  int64_t frame_rate_den = 0;
  std::string background_color;
  bool operator==(const ExportRequest&) const = default;
};

struct ExportResult {
  std::string output_path;
  std::vector<std::string> command_preview;
  std::string stderr_text;
  bool operator==(const ExportResult&) const = default;
};

// From a JSON object, or an array of the nine fields in order; throws
// json::DecodeError with the reader's message.
ExportRequest deserialize_export_request(const json::Value& value);
std::string export_result_response_body(const ExportResult& result);

// Tracks an export may draw from: audio ones for WAV, else video ones; unlocked and visible.
std::vector<std::string> export_track_ids(const std::vector<Track>& tracks, bool wav);
// The earliest enabled clip of a fitting kind on those tracks (the first
// listed wins a tie); none when there is no such clip.
const Clip* export_clip(const ProjectData& project, bool wav);

// What an export must know of its source file, from its report.
struct ExportSourceFacts {
  // How the picture carries transparency.
  PictureAlpha alpha;
  // first_picture_us of the report.
  int64_t first_picture_us = 0;
  // The picture's transfer (an HDR one is tone-mapped).
  std::string transfer;
  // An animated picture (PNG, or WebP read through its decoded copy), its
  // frame count and how many times it plays (0 for ever).
  bool animated = false;
  int64_t frames = 0;
  int64_t plays = 0;
  // The file ffmpeg reads in place of the source (an animated WebP's
  // decoded copy); empty for the source itself.
  std::string decoded_input;
};
// The facts a report gives (an animation's loop count is not among them).
ExportSourceFacts export_source_facts(const ProbeRoot& probe);
class OpenedSource;
// The facts of the opened source, from its report (the plain case when it
// cannot be read); an animated WebP is decoded here, and its failure is the
// export's.
Result<ExportSourceFacts> read_export_source(const OpenedSource& source);

// What an export of `project` runs: the tool's arguments, decided from the
// project, the request and the facts of its source file. Fails with the
// export's own refusals.
Result<ArgList> plan_export(const ProjectData& project, const ExportRequest& request,
                            const ExportSourceFacts& source = {});

// The tool's path text followed by its arguments.
std::vector<std::string> command_preview(const std::string& tool_path_text, const ArgList& args);

}  // namespace korvane
