/*
 * Threads draw indexes from one shared counter until it reaches the count, so a slow job does not
 * hold up the rest.
 */
#include "support/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane {

size_t machine_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

void run_in_parallel(size_t count, size_t workers, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        // Keeps the first exception caught; the remaining indexes still run.
        if (!failure) failure = std::current_exception();
      }
    }
  };
  // The calling thread works too: count 3 with workers 8 starts 2 helpers, and count 0 starts
  // none.
  const size_t helpers = std::min(count, std::max<size_t>(workers, 1)) - (count > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korvane
