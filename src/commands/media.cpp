// Media commands: import, preview frames and clip jobs on the blocking pool.
#include "commands/commands.h"

namespace korvane::commands {

BlockingJob import_media(const CommandRequest& request) {
  read_string_argument(request, "projectPath");
  read_string_list_argument(request, "paths");
  return [request] { return not_available(request); };
}

BlockingJob render_preview_frame(const CommandRequest& request) {
  read_string_argument(request, "projectId");
  read_string_argument(request, "mediaId");
  read_string_argument(request, "sourcePath");
  read_integer_argument(request, "timeUs");
  return [request] { return not_available(request); };
}

BlockingJob freeze_frame(const CommandRequest& request) {
  read_string_argument(request, "projectId");
  read_string_argument(request, "sourcePath");
  read_integer_argument(request, "timeUs");
  return [request] { return not_available(request); };
}

BlockingJob extract_audio_clip(const CommandRequest& request) {
  read_string_argument(request, "projectId");
  read_string_argument(request, "sourcePath");
  read_integer_argument(request, "sourceInUs");
  read_integer_argument(request, "durationUs");
  return [request] { return not_available(request); };
}

BlockingJob reverse_clip(const CommandRequest& request) {
  read_string_argument(request, "projectId");
  read_string_argument(request, "sourcePath");
  read_integer_argument(request, "sourceInUs");
  read_integer_argument(request, "durationUs");
  return [request] { return not_available(request); };
}

}  // namespace korvane::commands
