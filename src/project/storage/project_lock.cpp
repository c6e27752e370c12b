/*
 * Serializes work on one project file among the threads of this process. lock_project_file turns
 * the path into a key, finds or creates that key's mutex in a shared registry, and hands it to a
 * ProjectFileLock, which blocks until it owns the mutex and unlocks it on destruction. The
 * registry keeps weak references only, so a mutex lives just as long as some lock holds it or
 * waits for it.
 */
#include <string>
#include <unordered_map>

#include "project/storage/project_store.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Two names of one file (relative, through a link) share one lock.
std::string lock_key(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute.lexically_normal();
  return canonical.native();
}

std::mutex g_registry_mutex;
std::unordered_map<std::string, std::weak_ptr<std::recursive_mutex>> g_registry;

}  // namespace

ProjectFileLock::ProjectFileLock(std::shared_ptr<std::recursive_mutex> mutex) : mutex_(std::move(mutex)) {
  if (mutex_) mutex_->lock();
}

ProjectFileLock::~ProjectFileLock() {
  if (mutex_) mutex_->unlock();
}

ProjectFileLock& ProjectFileLock::operator=(ProjectFileLock&& other) noexcept {
  if (this != &other) {
    if (mutex_) mutex_->unlock();
    mutex_ = std::move(other.mutex_);
  }
  return *this;
}

ProjectFileLock lock_project_file(const fs::path& path) {
  const std::string key = lock_key(path);
  std::shared_ptr<std::recursive_mutex> mutex;
  {
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    auto& slot = g_registry[key];
    mutex = slot.lock();
    if (!mutex) {
      mutex = std::make_shared<std::recursive_mutex>();
      slot = mutex;
    }
    // Drop entries of projects nobody holds any more.
    if (g_registry.size() > 64) {
      // The entry just looked up survives this sweep, because the local `mutex` still owns it.
      for (auto it = g_registry.begin(); it != g_registry.end();) {
        it = it->second.expired() ? g_registry.erase(it) : std::next(it);
      }
    }
  }
  // Blocks only after the registry guard is released, so waiting for one busy project does not
  // stall lookups of others.
  return ProjectFileLock(std::move(mutex));
}

}  // namespace korvane
