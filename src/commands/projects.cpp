// Project commands: thin adapters over the project store.
#include "commands/commands.h"
#include "project/record_json.h"

namespace korvane::commands {

Answer list_recent_projects(const CommandRequest& request) { return not_available(request); }

Answer create_project(const CommandRequest& request) {
  read_argument(request, "request", deserialize_new_project_request);
  return not_available(request);
}

Answer open_project(const CommandRequest& request) {
  read_string_argument(request, "path");
  return not_available(request);
}

Answer save_project(const CommandRequest& request) {
  read_argument(request, "project", deserialize_project_data);
  return not_available(request);
}

Answer rename_project(const CommandRequest& request) {
  read_string_argument(request, "path");
  read_string_argument(request, "newName");
  return not_available(request);
}

Answer duplicate_project(const CommandRequest& request) {
  read_string_argument(request, "path");
  return not_available(request);
}

Answer remove_recent_project(const CommandRequest& request) {
  read_string_argument(request, "path");
  return not_available(request);
}

Answer delete_project(const CommandRequest& request) {
  read_string_argument(request, "path");
  return not_available(request);
}

Answer collect_project_files(const CommandRequest& request) {
  read_string_argument(request, "path");
  read_string_argument(request, "destination");
  return not_available(request);
}

Answer relink_media(const CommandRequest& request) {
  read_string_argument(request, "projectPath");
  read_string_argument(request, "mediaId");
  read_string_argument(request, "newPath");
  return not_available(request);
}

}  // namespace korvane::commands
