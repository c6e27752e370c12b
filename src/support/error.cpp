/*
 * Turns failures into text for the user: an errno becomes an Io error whose detail carries the
 * system's description and the number, and rendering puts a prefix chosen by kind before the
 * detail.
 */
#include "support/error.h"

#include <cstring>

namespace korvane {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

AppError AppError::io(int errnum) { return {ErrorKind::Io, os_error_text(errnum)}; }

std::string error_text(const AppError& error) {
  static constexpr const char* kPrefixes[] = {
      "I/O failed: ",
      "Project database failed: ",
      "JSON failed: ",
      "Path is not allowed: ",
      "Unsupported media file: ",
      "FFmpeg tool is unavailable: ",
      "Media operation failed: ",
      "Project error: ",
      "Export failed: ",
      "Caption generation failed: ",
  };
  // Must come before the table lookup: CaptionsCanceled has the value 10, while the last prefix
  // sits at index 9.
  if (error.kind == ErrorKind::CaptionsCanceled) return "Caption generation canceled.";
  return kPrefixes[static_cast<int>(error.kind)] + error.detail;
}

}  // namespace korvane
