// Bringing source files into a project's media list with their pictures,
// and keeping those pictures (and probe data) when a project is loaded.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/records.h"
#include "project/storage/project_store.h"
#include "support/error.h"

namespace korvane {

// A frame at 0.25 s, 320 pixels wide, as JPEG.
Status generate_thumbnail(std::string_view source, const std::filesystem::path& output);
// A 640x120 PNG picture of the sound.
Status generate_waveform(std::string_view source, const std::filesystem::path& output);

// What the loads and imports of one command have met: once a source has
// not answered a tool (it stalled, or was killed), the command starts no
// further rebuild, so it waits out the stall bound once at most. The items
// left are rebuilt at a later load.
struct ToolAnswers {
  std::atomic<bool> unanswered{false};
};

// One file as a new media item, with its cache folder and pictures. A file
// of a played kind (video, audio, image) that the prober refuses, or that
// holds no picture or sound, is refused (UnsupportedMedia naming it) before
// anything is written.
Result<MediaItem> import_media_file(std::string_view project_id, std::string_view path);
// Each file in order; the first failure fails the whole call, and every
// file is read before any cache folder or picture is written. An entry
// that cannot be media (a folder, a FIFO, a missing file, an unknown
// extension) is refused before any tool runs.
Result<std::vector<MediaItem>> import_media_files(std::string_view project_id, const std::vector<std::string>& paths,
                                                  ToolAnswers* answers = nullptr);

// The item rebuilt from its source file (id, name and createdAt kept), or
// marked missing when the file is gone.
Result<MediaItem> refresh_media_item(std::string_view project_id, const MediaItem& item);
// Rebuilds the items of a loaded project whose source, probe data or
// pictures are missing, or whose file was relinked or replaced since its
// pictures were made, and lengthens their placeholder clips. A file that
// could not give what is missing is not tried again while it and the tools
// stay the same. A tool that does not answer or fails never costs what the
// project knows: the item keeps its stored facts and pictures (a file that
// did not answer is read again at a later load). Changes the project in
// place and reports whether it changed anything. Never fails.
bool refresh_missing_derivatives(ProjectData& project);
// The same, as one of the loads of a command that share `answers`.
bool refresh_missing_derivatives_sharing(ProjectData& project, ToolAnswers& answers);
// A refresher for the loads of one command, which share one ToolAnswers.
DerivativesRefresher derivatives_refresher();

}  // namespace korvane
