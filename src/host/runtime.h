// The asynchronous task runtime: a fixed set of worker threads for command
// tasks and a growing pool for blocking work (media, export, captions).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane {

class TaskRuntime {
 public:
  using Task = std::function<void()>;

  explicit TaskRuntime(unsigned workers = 0, unsigned max_blocking = 512);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(Task task);
  // Runs `job` on the blocking pool.
  void spawn_blocking(Task job);
  // Task numbers, as named in the message of a job that failed abnormally.
  uint64_t next_task_id() { return next_id_.fetch_add(1) + 1; }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> tasks;
  };
  void worker_loop();
  void blocking_loop();

  Queue workers_queue_;
  Queue blocking_queue_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_threads_;
  unsigned max_blocking_;
  unsigned idle_blocking_ = 0;  // guarded by blocking_queue_.mutex
  bool stopping_ = false;       // guarded by both queues' mutexes
  std::atomic<uint64_t> next_id_{0};
};

}  // namespace korvane
