// Settings commands: read and write settings.json.
#include "commands/commands.h"
#include "project/record_json.h"

namespace korvane::commands {

Answer get_settings(const CommandRequest& request) { return not_available(request); }

Answer save_settings(const CommandRequest& request) {
  read_argument(request, "settingsValue", deserialize_app_settings);
  return not_available(request);
}

}  // namespace korvane::commands
