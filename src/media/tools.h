// Finding the external tools (ffmpeg, ffprobe, whisper-cli) and reporting
// whether export can work at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace korvane {

// "<tool>-x86_64-unknown-linux-gnu": the name a packaged tool may carry.
std::string suffixed_tool_name(std::string_view base_name);

// The first existing candidate for a tool: KORVANE_FFMPEG_DIR/<tool>, then
// beside the executable (and in its "binaries" and "resources" folders, the
// suffixed name before the plain one), then the absolute entries of PATH.
// Never searches folders relative to the current directory. Searches afresh
// on every call.
std::optional<std::filesystem::path> find_tool(std::string_view base_name);

// The sentence that tells the user where to put ffmpeg and ffprobe.
std::string missing_tools_message();
// FfmpegUnavailable carrying missing_tools_message().
AppError tools_unavailable();
// find_tool, or FfmpegUnavailable.
Result<std::filesystem::path> require_tool(std::string_view base_name);

struct ExportCapabilities {
  std::optional<std::string> ffmpeg_path;
  std::optional<std::string> ffprobe_path;
  std::vector<std::string> supported_formats;
  std::optional<std::string> missing_message;
  bool operator==(const ExportCapabilities&) const = default;
};

// Looks for both media tools; a missing tool is reported inside the result.
ExportCapabilities probe_ffmpeg_tools();
std::string export_capabilities_response_body(const ExportCapabilities& capabilities);

}  // namespace korvane
