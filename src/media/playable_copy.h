// Video copies of media files that the page's engines cannot play in a video
// element as they are. An animated GIF is one: WebKitGTK's media player takes
// no image/gif at all (the element never leaves readyState 0 and reports no
// error), Chromium refuses it. The copy is made with ffmpeg on first use and
// kept under cache/playable, one per version of the source file (path, size,
// modification time), for every project that uses the file.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.h"

namespace korvane {

// Whether the open file's content is a GIF (its signature, not its name).
// Reads the first bytes at offset 0; the file position is not moved.
bool is_gif_content(int fd);

// The playable copy of a GIF, made when there is none yet for this version
// of the file. One copy is made at a time, by this process or another; a
// request for a copy that is being made waits for it. PathNotAllowed when the
// source is not a readable file; the errors of ffmpeg otherwise.
Result<std::filesystem::path> playable_copy(std::string_view gif_path);

}  // namespace korvane
