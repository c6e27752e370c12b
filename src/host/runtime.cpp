#include "host/runtime.h"

namespace korvane {

TaskRuntime::TaskRuntime(unsigned workers, unsigned max_blocking) : max_blocking_(max_blocking) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() {
  {
    std::scoped_lock lock(workers_queue_.mutex, blocking_queue_.mutex);
    stopping_ = true;
  }
  workers_queue_.ready.notify_all();
  blocking_queue_.ready.notify_all();
  for (auto& t : workers_) t.join();
  // Blocking threads are only ever added under the queue's lock; none are
  // added after stopping_ is set, so the list is stable here.
  for (auto& t : blocking_threads_) t.join();
}

void TaskRuntime::spawn(Task task) {
  {
    std::lock_guard lock(workers_queue_.mutex);
    workers_queue_.tasks.push_back(std::move(task));
  }
  workers_queue_.ready.notify_one();
}

void TaskRuntime::spawn_blocking(Task job) {
  {
    std::lock_guard lock(blocking_queue_.mutex);
    blocking_queue_.tasks.push_back(std::move(job));
    // A blocking job may wait for a long time; give it a thread of its own
    // unless one is idle, up to the pool's limit.
    if (idle_blocking_ < blocking_queue_.tasks.size() && blocking_threads_.size() < max_blocking_ && !stopping_) {
      blocking_threads_.emplace_back([this] { blocking_loop(); });
      ++idle_blocking_;
    }
  }
  blocking_queue_.ready.notify_one();
}

void TaskRuntime::worker_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(workers_queue_.mutex);
      workers_queue_.ready.wait(lock, [&] { return stopping_ || !workers_queue_.tasks.empty(); });
      if (workers_queue_.tasks.empty()) return;
      task = std::move(workers_queue_.tasks.front());
      workers_queue_.tasks.pop_front();
    }
    task();
  }
}

void TaskRuntime::blocking_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(blocking_queue_.mutex);
      blocking_queue_.ready.wait(lock, [&] { return stopping_ || !blocking_queue_.tasks.empty(); });
      if (blocking_queue_.tasks.empty()) return;
      task = std::move(blocking_queue_.tasks.front());
      blocking_queue_.tasks.pop_front();
      --idle_blocking_;
    }
    task();
    std::lock_guard lock(blocking_queue_.mutex);
    ++idle_blocking_;
  }
}

}  // namespace korvane
