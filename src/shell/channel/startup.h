// The one-time setup both the app and the harness run before serving the
// page, and the texts of start-up failures (the process then exits 101).
#pragma once

#include <string>

#include "support/error.h"

namespace korvane::shell {

inline constexpr int kStartupFailureStatus = 101;

// ensure_app_folders, then log_app_start; the first failure stops it.
Status setup_app();

// "Failed to setup app: error encountered during setup hook: <error text>"
std::string setup_failure_line(const AppError& error);

// Writes `line` and a newline to standard error and ends the process with 101.
[[noreturn]] void fail_startup(const std::string& line);

}  // namespace korvane::shell
