// Whole-file copies that never leave a half-written destination and never
// truncate their own source.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace korvane::storage {

// Copies a project file while a read transaction is held on it, so that no
// commit lands mid-copy. The bytes go to a unique temporary file beside
// `dest` (created exclusively, synced, given the source's modification
// time) that is then renamed over `dest`. Nothing is done when `dest` is
// the source itself.
Status copy_project_file(const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace korvane::storage

namespace korvane {

// Copies `source` to `dest` through a unique temporary file in dest's
// folder (created with its parents), renamed into place. Skips the copy
// when both name the same file.
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace korvane
