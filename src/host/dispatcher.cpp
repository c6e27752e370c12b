/*
 * Looks a command up by name in one constant table and runs its body in the mode its row gives,
 * handing the outcome to the responder. Inline bodies answer on the calling thread before dispatch
 * returns, and task bodies answer from a worker. A blocking command passes through two threads: a
 * worker calls the body to prepare a job, then run_blocking_job runs that job on the blocking pool
 * and answers from there. An ArgumentError or std::exception thrown by a body becomes a failure
 * answer.
 */
#include "host/dispatcher.h"

#include <exception>
#include <memory>
#include <string_view>

#include "commands/commands.h"
#include "support/json_text.h"

namespace korvane {

namespace {

using AnswerBody = Answer (*)(const CommandRequest&);
using BlockingBody = BlockingJob (*)(const CommandRequest&);

// The mode decides which pointer dispatch_command uses, and it is called without a null test, so a
// row must fill the column that belongs to its mode.
struct CommandEntry {
  std::string_view name;
  RunMode mode;
  AnswerBody answer_body;      // inline and task commands
  BlockingBody blocking_body;  // blocking commands
};

constexpr CommandEntry kCommands[] = {
    {"list_recent_projects", RunMode::Task, commands::list_recent_projects, nullptr},
    {"create_project", RunMode::Task, commands::create_project, nullptr},
    {"open_project", RunMode::Task, commands::open_project, nullptr},
    {"save_project", RunMode::Task, commands::save_project, nullptr},
    {"rename_project", RunMode::Task, commands::rename_project, nullptr},
    {"duplicate_project", RunMode::Task, commands::duplicate_project, nullptr},
    {"remove_recent_project", RunMode::Task, commands::remove_recent_project, nullptr},
    {"delete_project", RunMode::Task, commands::delete_project, nullptr},
    {"collect_project_files", RunMode::Task, commands::collect_project_files, nullptr},
    {"import_media", RunMode::Blocking, nullptr, commands::import_media},
    {"relink_media", RunMode::Task, commands::relink_media, nullptr},
    {"render_preview_frame", RunMode::Blocking, nullptr, commands::render_preview_frame},
    {"freeze_frame", RunMode::Blocking, nullptr, commands::freeze_frame},
    {"extract_audio_clip", RunMode::Blocking, nullptr, commands::extract_audio_clip},
    {"reverse_clip", RunMode::Blocking, nullptr, commands::reverse_clip},
    {"generate_captions", RunMode::Blocking, nullptr, commands::generate_captions},
    {"cancel_caption_job", RunMode::Inline, commands::cancel_caption_job, nullptr},
    {"export_project", RunMode::Blocking, nullptr, commands::export_project},
    {"probe_export_capabilities", RunMode::Task, commands::probe_export_capabilities, nullptr},
    {"get_settings", RunMode::Task, commands::get_settings, nullptr},
    {"save_settings", RunMode::Task, commands::save_settings, nullptr},
    {"reveal_in_explorer", RunMode::Task, commands::reveal_in_explorer, nullptr},
    {"get_diagnostics", RunMode::Task, commands::get_diagnostics, nullptr},
    {"open_devtools", RunMode::Inline, commands::open_devtools, nullptr},
};

// Scans the rows in order, so a repeated name would reach only its first row. The pointer leads
// into the constant table and stays valid for the whole run.
const CommandEntry* find_command(const std::string& name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Returns a copy of the message, since the exception may be gone once the handler ends. An empty
// result also stands for a thrown value that is no std::exception.
std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

// Runs a body, turning an argument failure into its answer and any other
// escaped exception into a plain failure rather than a crash.
Answer run_body(AnswerBody body, const CommandRequest& request) {
  try {
    return body(request);
  } catch (const ArgumentError& e) {
    return Answer::failure(e.text);
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  }
}

}  // namespace

void run_blocking_job(TaskRuntime& runtime, BlockingJob job, Responder respond) {
  const uint64_t task_id = runtime.next_task_id();
  runtime.spawn_blocking([task_id, job = std::move(job), respond = std::move(respond)] {
    Answer answer;
    try {
      answer = job();
    } catch (...) {
      // In task 7, a job that throws 42 answers "task 7 panicked"; one that throws
      // std::runtime_error("disk") gets the quoted text added.
      const std::string message = exception_text(std::current_exception());
      answer = Answer::failure(message.empty() ? "task " + std::to_string(task_id) + " panicked"
                                               : "task " + std::to_string(task_id) + " panicked with message " +
                                                     json::quote_debug(message));
    }
    // Outside the try, so an exception from the responder is not taken for a failed job and
    // answered a second time.
    respond(std::move(answer));
  });
}

Result<json::Value> parse_command_args(std::string_view args_text) {
  if (args_text.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::Value::object();
  return json::parse_text(args_text);
}

bool command_run_mode(const std::string& name, RunMode& mode) {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  // Written only for a known name; otherwise the caller's value stays.
  mode = entry->mode;
  return true;
}

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

bool dispatch_command(TaskRuntime& runtime, CommandRequest request, Responder respond) {
  const CommandEntry* entry = find_command(request.name);
  if (!entry) return false;

  switch (entry->mode) {
    case RunMode::Inline:
      respond(run_body(entry->answer_body, request));
      return true;

    case RunMode::Task:
      runtime.spawn([body = entry->answer_body, request = std::move(request), respond = std::move(respond)] {
        respond(run_body(body, request));
      });
      return true;

    case RunMode::Blocking:
      // The runtime's destructor joins its workers, so the reference holds while this runs.
      // Without mutable the responder would be const here, and std::move would copy it.
      runtime.spawn([&runtime, body = entry->blocking_body, request = std::move(request),
                     respond = std::move(respond)]() mutable {
        BlockingJob job;
        try {
          // The request goes away with this closure while the job runs later on another thread, so
          // the job must own whatever it uses from it.
          job = body(request);
        } catch (const ArgumentError& e) {
          respond(Answer::failure(e.text));
          return;
        } catch (const std::exception& e) {
          respond(Answer::failure(e.what()));
          return;
        }
        run_blocking_job(runtime, std::move(job), std::move(respond));
      });
      return true;
  }
  return false;
}

}  // namespace korvane
