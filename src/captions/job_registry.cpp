#include "captions/job_registry.h"

#include "captions/unicode.h"
#include "support/uuid.h"

namespace korvane::captions {

CaptionJobRegistry CAPTION_JOBS;

void CaptionJobRegistry::insert(const std::string& id, CancelFlag flag) {
  std::lock_guard lock(mutex_);
  jobs_[id] = std::move(flag);
}

bool CaptionJobRegistry::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return false;
  it->second->store(true);
  return true;
}

void CaptionJobRegistry::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(id);
}

bool CaptionJobRegistry::contains(const std::string& id) {
  std::lock_guard lock(mutex_);
  return jobs_.count(id) != 0;
}

std::string normalize_job_id(std::string_view job_id) {
  const std::string_view trimmed = trim_space(job_id);
  if (trimmed.empty()) return new_uuid_v4();
  return std::string(trimmed);
}

}  // namespace korvane::captions
