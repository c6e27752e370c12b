#include "startup.h"

#include <unistd.h>

#include <cstdio>

#include "support/data_dirs.h"

namespace korvane::shell {

Status setup_app() {
  KV_TRY(ensure_app_folders());
  KV_TRY(log_app_start());
  return {};
}

std::string setup_failure_line(const AppError& error) {
  return "Failed to setup app: error encountered during setup hook: " + error_text(error);
}

void fail_startup(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // No static destructor may run under live worker threads.
  _exit(kStartupFailureStatus);
}

}  // namespace korvane::shell
