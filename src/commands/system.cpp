// System commands: reveal a path, diagnostics, developer tools.
#include "commands/commands.h"

namespace korvane::commands {

Answer reveal_in_explorer(const CommandRequest& request) {
  read_string_argument(request, "path");
  return not_available(request);
}

Answer get_diagnostics(const CommandRequest& request) { return not_available(request); }

Answer open_devtools(const CommandRequest& request) {
  if (!request.app || !request.app->open_devtools()) return Answer::failure("Main window was not found");
  return Answer::null();
}

}  // namespace korvane::commands
