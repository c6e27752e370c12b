// Export commands.
#include <algorithm>
#include <string_view>

#include "commands/commands.h"
#include "media/export.h"
#include "media/project_jobs.h"
#include "media/tools.h"

namespace korvane::commands {

namespace {

// A line break, tab or other control character in an output name is a slip (a name pasted into
// the save dialog), and no field shows such a name as it is: the export is refused rather than
// written under a name the user never saw.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

BlockingJob export_project(const CommandRequest& request) {
  std::string project_path = read_string_argument(request, "projectPath");
  ExportRequest export_request = read_argument(request, "request", deserialize_export_request);
  if (has_control_character(export_request.output_path)) {
    return [] {
      return Answer::error(AppError::export_failed(
          "The output file name holds a line break or another control character; choose a name without one."));
    };
  }
  return [project_path = std::move(project_path), export_request = std::move(export_request)] {
    return answer_from(run_export_job(project_path, export_request), export_result_response_body);
  };
}

Answer probe_export_capabilities(const CommandRequest& request) {
  return Answer::json(export_capabilities_response_body(probe_ffmpeg_tools()));
}

}  // namespace korvane::commands
