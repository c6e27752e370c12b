// Working through a list on several threads at once.
#pragma once

#include <cstddef>
#include <functional>

namespace korvane {

// The machine's cores, at least 1.
size_t machine_cores();

// Calls job(i) for every i below `count`, at most `workers` at a time (the
// calling thread is one of them), and returns once every call has ended.
// An exception from a call is thrown again here after all calls ended.
void run_in_parallel(size_t count, size_t workers, const std::function<void(size_t)>& job);

}  // namespace korvane
