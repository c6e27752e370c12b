// Media commands: import, preview frames and clip jobs on the blocking pool.
#include "commands/commands.h"
#include "commands/media_access.h"
#include "media/clip_jobs.h"
#include "media/preview.h"
#include "media/project_jobs.h"
#include "project/record_json.h"
#include "support/json_write.h"

namespace korvane::commands {

// The job runs after this call has returned, so it owns copies of the strings and holds no
// reference to `request`. Only the `app` pointer is shared, and it has to stay valid until the job
// has run.
BlockingJob import_media(const CommandRequest& request) {
  std::string project_path = read_string_argument(request, "projectPath");
  std::vector<std::string> paths = read_string_list_argument(request, "paths");
  // The moves leave the local strings unspecified, so nothing after this line may read them.
  return [app = request.app, project_path = std::move(project_path), paths = std::move(paths)] {
    return project_answer(app, run_import_media_job(project_path, paths));
  };
}

// This job does not capture `app`: its answer is a bare path, and no file is admitted to the asset
// scope here.
BlockingJob render_preview_frame(const CommandRequest& request) {
  std::string project_id = read_string_argument(request, "projectId");
  std::string media_id = read_string_argument(request, "mediaId");
  std::string source_path = read_string_argument(request, "sourcePath");
  const int64_t time_us = read_integer_argument(request, "timeUs");
  return [project_id = std::move(project_id), media_id = std::move(media_id), source_path = std::move(source_path),
          time_us] {
    // The path is encoded as a JSON string because `Answer::json` takes finished JSON text and
    // adds no quotes itself.
    return answer_from(run_preview_frame_job(project_id, media_id, source_path, time_us),
                       [](const std::string& path) { return json::to_json_string(path); });
  };
}

// The order of the reads decides which failure the page sees: with both `projectId` and `timeUs`
// missing, the answer names `projectId`.
BlockingJob freeze_frame(const CommandRequest& request) {
  std::string project_id = read_string_argument(request, "projectId");
  std::string source_path = read_string_argument(request, "sourcePath");
  const int64_t time_us = read_integer_argument(request, "timeUs");
  return [app = request.app, project_id = std::move(project_id), source_path = std::move(source_path), time_us] {
    // The file is admitted inside the job, so `AppHandle::admit_media_file` is called on the
    // thread that runs the job.
    return media_item_answer(app, run_freeze_frame_job(project_id, source_path, time_us));
  };
}

// `source_in_us` and `duration_us` have the same type, so the compiler will not notice if they are
// swapped on the way to the job.
BlockingJob extract_audio_clip(const CommandRequest& request) {
  std::string project_id = read_string_argument(request, "projectId");
  std::string source_path = read_string_argument(request, "sourcePath");
  const int64_t source_in_us = read_integer_argument(request, "sourceInUs");
  const int64_t duration_us = read_integer_argument(request, "durationUs");
  return [app = request.app, project_id = std::move(project_id), source_path = std::move(source_path), source_in_us,
          duration_us] {
    return media_item_answer(app, run_extract_audio_job(project_id, source_path, source_in_us, duration_us));
  };
}

// Takes the same four arguments in the same order as `extract_audio_clip`; just the job called
// differs.
BlockingJob reverse_clip(const CommandRequest& request) {
  std::string project_id = read_string_argument(request, "projectId");
  std::string source_path = read_string_argument(request, "sourcePath");
  const int64_t source_in_us = read_integer_argument(request, "sourceInUs");
  const int64_t duration_us = read_integer_argument(request, "durationUs");
  return [app = request.app, project_id = std::move(project_id), source_path = std::move(source_path), source_in_us,
          duration_us] {
    return media_item_answer(app, run_reverse_clip_job(project_id, source_path, source_in_us, duration_us));
  };
}

}  // namespace korvane::commands
