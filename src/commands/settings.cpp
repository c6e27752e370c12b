// Settings commands: read and write settings.json.
#include "commands/commands.h"
#include "project/record_json.h"
#include "project/storage/settings_store.h"

namespace korvane::commands {

// A failed load answers with its error text and `settings_to_json` is not called.
Answer get_settings(const CommandRequest&) { return answer_from(load_settings(), settings_to_json); }

Answer save_settings(const CommandRequest& request) {
  const AppSettings settings = read_argument(request, "settingsValue", deserialize_app_settings);
  // A successful save answers null, so the page does not get the settings back.
  return answer_from(save_settings_file(settings));
}

}  // namespace korvane::commands
