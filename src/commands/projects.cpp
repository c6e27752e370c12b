// Project commands: thin adapters over the project store.
#include "commands/commands.h"
#include "commands/media_access.h"
#include "media/import.h"
#include "project/record_json.h"
#include "project/storage/project_files.h"
#include "project/storage/project_store.h"
#include "project/storage/recent_projects.h"
#include "support/json_write.h"
#include "support/text.h"

namespace korvane::commands {

// Every load made by these commands regenerates missing thumbnails and
// waveforms (the storage layer cannot call the media layer itself) through
// a refresher of the command's own: its loads share what they met, so a
// source that does not answer is waited on once per command at most (a
// listing of the recent projects loads each of them).

Answer list_recent_projects(const CommandRequest&) {
  return answer_from(load_recent_projects(derivatives_refresher()), recent_projects_response_body);
}

Answer create_project(const CommandRequest& request) {
  NewProjectRequest project_request = read_argument(request, "request", deserialize_new_project_request);
  return project_answer(request.app, create_project_file(std::move(project_request)));
}

Answer open_project(const CommandRequest& request) {
  const std::string path = read_string_argument(request, "path");
  return project_answer(request.app, load_project_file(path, derivatives_refresher()));
}

Answer save_project(const CommandRequest& request) {
  const ProjectData project = read_argument(request, "project", deserialize_project_data);
  return answer_from(save_project_file(project));
}

Answer rename_project(const CommandRequest& request) {
  const std::string path = read_string_argument(request, "path");
  const std::string new_name = read_string_argument(request, "newName");
  return project_answer(request.app, rename_project_file(path, new_name, derivatives_refresher()));
}

Answer duplicate_project(const CommandRequest& request) {
  const std::string path = read_string_argument(request, "path");
  return project_answer(request.app, duplicate_project_file(path, derivatives_refresher()));
}

Answer remove_recent_project(const CommandRequest& request) {
  const std::string path = read_string_argument(request, "path");
  return answer_from(remove_recent_project_path(path));
}

Answer delete_project(const CommandRequest& request) {
  const std::string path = read_string_argument(request, "path");
  return answer_from(delete_project_file(path));
}

Answer collect_project_files(const CommandRequest& request) {
  const std::string path = read_string_argument(request, "path");
  const std::string destination = read_string_argument(request, "destination");
  return answer_from(collect_project_to_folder(path, destination, derivatives_refresher()),
                     [](const std::filesystem::path& folder) { return json::to_json_string(path_text(folder)); });
}

Answer relink_media(const CommandRequest& request) {
  const std::string project_path = read_string_argument(request, "projectPath");
  const std::string media_id = read_string_argument(request, "mediaId");
  const std::string new_path = read_string_argument(request, "newPath");
  return project_answer(request.app, relink_media_record(project_path, media_id, new_path, derivatives_refresher()));
}

}  // namespace korvane::commands
