// UTC timestamp texts: "YYYY-MM-DDTHH:MM:SSZ", whole seconds.
#pragma once

#include <ctime>
#include <string>

namespace korvane {

// The given time, fraction of the second dropped; "1970-01-01T00:00:00Z"
// when it cannot be formatted.
std::string utc_timestamp(std::time_t seconds);
// The system clock's current time.
std::string now_timestamp();

}  // namespace korvane
