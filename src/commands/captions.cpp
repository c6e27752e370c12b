// Caption commands: generate_captions runs one caption job on the blocking
// pool while its cancel flag sits in CAPTION_JOBS; cancel_caption_job sets
// that flag at once.
#include "captions/caption_job.h"
#include "captions/job_registry.h"
#include "captions/records.h"
#include "commands/commands.h"
#include "support/data_dirs.h"

namespace korvane::commands {

BlockingJob generate_captions(const CommandRequest& request) {
  auto decoded = std::make_shared<captions::CaptionGenerateRequest>(
      read_argument(request, "request", captions::caption_request_argument));
  const std::string id = captions::normalize_job_id(decoded->job_id);
  if (!is_plain_id(id)) {
    return [id] { return Answer::error(AppError::path_not_allowed(id)); };
  }
  const captions::CancelFlag flag = captions::new_cancel_flag();
  captions::CAPTION_JOBS.insert(id, flag);
  AppHandle* app = request.app;
  return [id, flag, app, decoded] {
    // The entry goes whatever the job's outcome, an abnormal end included.
    struct Unregister {
      std::string id;
      ~Unregister() { captions::CAPTION_JOBS.remove(id); }
    } unregister{id};
    const captions::CaptionJob job{app, app_data_dir(), id, flag};
    return answer_from(captions::run_caption_job(job, *decoded), captions::caption_result_response_body);
  };
}

Answer cancel_caption_job(const CommandRequest& request) {
  const std::string id = captions::normalize_job_id(read_string_argument(request, "jobId"));
  captions::CAPTION_JOBS.cancel(id);
  return Answer::null();
}

}  // namespace korvane::commands
