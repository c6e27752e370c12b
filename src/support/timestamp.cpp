/*
 * Turns a Unix time into a fixed 20-character UTC text through gmtime_r and snprintf; a failed
 * clock read, conversion or length check gives the epoch text.
 */
#include "support/timestamp.h"

#include <cstdio>

namespace korvane {

std::string utc_timestamp(std::time_t seconds) {
  std::tm parts{};
  // tm_year counts from 1900; years outside 0 to 9999 do not fit four digits.
  if (!::gmtime_r(&seconds, &parts) || parts.tm_year + 1900 < 0 || parts.tm_year + 1900 > 9999) {
    return "1970-01-01T00:00:00Z";
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                              parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  if (n != 20) return "1970-01-01T00:00:00Z";
  return std::string(text, 20);
}

std::string now_timestamp() {
  std::timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return "1970-01-01T00:00:00Z";
  return utc_timestamp(now.tv_sec);
}

}  // namespace korvane
