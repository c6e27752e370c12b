// The one way the host runs another program: fork and exec without a shell,
// stdin from /dev/null, stdout and stderr read at the same time (no pipe
// deadlock), every pipe close-on-exec, the child in its own process group
// and killed when the host dies (so no tool outlives a crashed host). The
// run ends when the child exits: whatever it left running in its group is
// ended with it, and output pipes it handed on are not waited for.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace korvane {

struct ProcessOptions {
  // Called with each complete line (without "\n" and a trailing "\r"), as
  // lossy UTF-8, on the thread that called run_process, as soon as the line
  // arrives. A last line without "\n" is delivered when the stream ends.
  std::function<void(std::string_view line)> on_stdout_line;
  std::function<void(std::string_view line)> on_stderr_line;
  // Whether the raw bytes are also collected into the result.
  bool keep_stdout = true;
  bool keep_stderr = true;
  // Asked every `cancel_poll_ms` while the child runs; true kills the
  // child's whole process group and reaps it.
  std::function<bool()> should_cancel;
  int cancel_poll_ms = 120;
  // Working directory of the child; empty keeps the host's.
  std::filesystem::path working_dir;
  // When above 0, a child that shows no progress for this long (no output,
  // no CPU time, no byte read or written, by it or by any process it
  // started) is killed as stalled: a tool blocked on a file that never
  // answers would otherwise wait for ever.
  int stall_timeout_ms = 0;
  // An open descriptor of the host the child gets as its descriptor 3
  // (the host's own copy is left as it is); -1 for none.
  int inherited_fd = -1;
};

struct ProcessOutput {
  std::optional<int> exit_code;  // set when the child exited normally
  int term_signal = 0;           // the signal that ended it, otherwise 0
  bool canceled = false;         // ended by should_cancel
  bool stalled = false;          // ended after stall_timeout_ms without progress
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool succeeded() const { return exit_code && *exit_code == 0 && !canceled && !stalled; }
  // The error output as lossy UTF-8, whole, and trimmed of white space.
  std::string stderr_text() const;
  std::string stderr_trimmed() const;
};

// Runs `program` with `args` (the program itself is not among them) until it
// ends. Fails with Io only when the program cannot be started or waited for.
Result<ProcessOutput> run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

// Text with Unicode white space removed at both ends (the text is UTF-8).
std::string trim_unicode_space(std::string_view text);

}  // namespace korvane
