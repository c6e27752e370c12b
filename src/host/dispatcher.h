// Matches a command name to its body and runs it inline, as a task on the
// runtime's workers, or with its work on the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include "host/command.h"
#include "host/runtime.h"

namespace korvane {

enum class RunMode { Inline, Task, Blocking };

// The run mode of a known command, or nullptr-like false for an unknown name.
bool command_run_mode(const std::string& name, RunMode& mode);

// Takes the request when its name is one of the 24 commands (compared whole,
// case-sensitively) and answers it exactly once through `respond`, perhaps on
// another thread; returns false, answering nothing, for any other name.
bool dispatch_command(TaskRuntime& runtime, CommandRequest request, Responder respond);

// The argument object of a request as the channel receives it: JSON text,
// blank for a command called without arguments (an empty object). Text that
// does not parse, or nests too deeply, fails with the reader's message.
Result<json::Value> parse_command_args(std::string_view args_text);

// Runs prepared blocking work on the runtime's blocking pool and answers with
// its outcome; a job that ends abnormally answers "task N panicked ...".
void run_blocking_job(TaskRuntime& runtime, BlockingJob job, Responder respond);

// "Command {} not found", the shell's answer for a name nobody takes.
std::string command_not_found_text(const std::string& name);

}  // namespace korvane
