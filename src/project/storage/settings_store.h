// settings.json: the user's preferences and the recent-projects list.
// Nothing is cached; every use reads the file anew and writes it whole.
#pragma once

#include <functional>

#include "project/records.h"
#include "support/error.h"

namespace korvane {

AppSettings default_settings();
// The stored settings; the defaults (written) when there is no file, the
// defaults (not written) when the file does not decode.
Result<AppSettings> load_settings();
// Replaces settings.json through a uniquely named temporary file.
Status save_settings_file(const AppSettings& settings);
// One read-modify-write of settings.json under the process-wide settings
// lock, so that concurrent updates never lose each other's changes.
// `change` returns false when it changed nothing (the file is then not written).
Status update_settings(const std::function<bool(AppSettings&)>& change);

}  // namespace korvane
