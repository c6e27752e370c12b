// A project file and its SQLite journal travel together: a journal that
// outlives its file, or is left beside a name another file then takes, would
// be rolled back into that other file the next time SQLite opens it.
#pragma once

#include <filesystem>

#include "support/error.h"

namespace korvane::storage {

// Settles the journal of the project file at `path`; the caller holds the
// project's lock. An existing file is opened with SQLite and read, which
// rolls a hot journal back into it; a journal left for a file that does not
// exist is removed. Fails when a journal that could still be rolled back
// remains (another program is changing the file).
Status settle_project_journal(const std::filesystem::path& path);

// Removes the journals of `path` whatever they hold: for a file that is
// being replaced or removed whole, its journal no longer means anything.
void remove_project_journals(const std::filesystem::path& path);

// Whether a journal that SQLite could roll back lies beside `path`.
bool live_journal_present(const std::filesystem::path& path);

}  // namespace korvane::storage
