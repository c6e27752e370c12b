// Export commands.
#include "commands/commands.h"
#include "media/export.h"
#include "media/project_jobs.h"
#include "media/tools.h"

namespace korvane::commands {

BlockingJob export_project(const CommandRequest& request) {
  std::string project_path = read_string_argument(request, "projectPath");
  ExportRequest export_request = read_argument(request, "request", deserialize_export_request);
  return [project_path = std::move(project_path), export_request = std::move(export_request)] {
    return answer_from(run_export_job(project_path, export_request), export_result_response_body);
  };
}

Answer probe_export_capabilities(const CommandRequest& request) {
  return Answer::json(export_capabilities_response_body(probe_ffmpeg_tools()));
}

}  // namespace korvane::commands
