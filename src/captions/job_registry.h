// The process-wide registry of running caption jobs and their cancel flags.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "captions/records.h"

namespace korvane::captions {

class CaptionJobRegistry {
 public:
  // A later job under the same id replaces the entry; the earlier job keeps its own flag.
  void insert(const std::string& id, CancelFlag flag);
  // Sets the flag of the job under `id`; false when there is none.
  bool cancel(const std::string& id);
  void remove(const std::string& id);
  bool contains(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, CancelFlag> jobs_;
};

// The running caption jobs, by normalised job id.
extern CaptionJobRegistry CAPTION_JOBS;

// The id trimmed of white space; a fresh lower-case UUID when nothing is left.
std::string normalize_job_id(std::string_view job_id);

}  // namespace korvane::captions
