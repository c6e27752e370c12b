// Export commands.
#include "commands/commands.h"

namespace korvane::commands {

BlockingJob export_project(const CommandRequest& request) {
  read_string_argument(request, "projectPath");
  argument_value(request, "request");
  return [request] { return not_available(request); };
}

Answer probe_export_capabilities(const CommandRequest& request) { return not_available(request); }

}  // namespace korvane::commands
