/*
 * Builds a failure answer naming the command that was asked for.
 */
#include "commands/commands.h"

namespace korvane::commands {

Answer not_available(const CommandRequest& request) {
  return Answer::failure("Command " + request.name + " is not available in this build yet");
}

}  // namespace korvane::commands
