// Playable copies: video copies of media files that the page's engines do
// not play as the export shows them (see playable_recipe.h for which and
// why). A copy is made with ffmpeg on first use and kept under
// cache/playable for every project that uses the file. It belongs to one
// version of one file: the opened file's device, inode, size, modification
// and change times name it, so a file replaced by another of the same size
// and time (in place, or by a rename) gets a copy of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/error.h"

namespace korvane {

class OpenedSource;

// The most the folder keeps; beyond it the copies used longest ago go.
constexpr uint64_t kPlayableFolderBytes = uint64_t{4} << 30;

// The copy the preview plays for `source` (made from that opened file, not
// from its name), or none when the file plays as it is. Copies of
// different files are made side by side, as many at once as the machine
// has cores; a request for a copy that is being made waits for it. A copy that would cost too much (memory, time,
// disk) is refused with MediaOperation "Too large to preview: ...", and a
// file ffmpeg cannot read with its message; both are remembered for that
// version of the file. A stalled tool is reported as such and tried again
// on the next request.
Result<std::optional<std::filesystem::path>> playable_copy(const OpenedSource& source);

struct PlayableSweep {
  int removed = 0;       // copies and records removed
  uint64_t kept_bytes = 0;
};

// Tidies cache/playable: removes what a run that was killed left half-made,
// copies whose source is gone or is no longer that version (when
// `check_sources`; looking costs a file-system call per copy), records
// without their copy, and the copies used longest ago while the folder
// holds more than `bound` bytes. A copy being made or read for a request
// is never touched.
PlayableSweep sweep_playable_copies(bool check_sources, uint64_t bound = kPlayableFolderBytes);

}  // namespace korvane
