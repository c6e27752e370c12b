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

// The same for a request as the channel receives it: the argument object as
// JSON text (empty for none). Text that does not parse, or nests too deeply,
// fails the command with the reader's message.
bool dispatch_command_text(TaskRuntime& runtime, const std::string& name, std::string_view args_text, AppHandle* app,
                           Responder respond);

// Runs prepared blocking work on the runtime's blocking pool and answers with
// its outcome; a job that ends abnormally answers "task N panicked ...".
void run_blocking_job(TaskRuntime& runtime, BlockingJob job, Responder respond);

// "Command {} not found", the shell's answer for a name nobody takes.
std::string command_not_found_text(const std::string& name);

}  // namespace korvane
