// Caption commands.
#include "commands/commands.h"

namespace korvane::commands {

BlockingJob generate_captions(const CommandRequest& request) {
  argument_value(request, "request");
  return [request] { return not_available(request); };
}

Answer cancel_caption_job(const CommandRequest& request) {
  read_string_argument(request, "jobId");
  return Answer::null();
}

}  // namespace korvane::commands
