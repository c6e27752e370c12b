/*
 * Parses JSON text into a Result, turning the library's exceptions into Json errors. A scan of the
 * raw text comes first and refuses input nested beyond kMaxNesting before the parser sees it. The
 * same scan serves callers that only need the depth.
 */
#include "support/json_text.h"

#include <string>

namespace korvane::json {

namespace {
// Line and column (1-based) of the byte at `offset`.
std::string position_of(std::string_view text, size_t offset) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column + 1);
}

}  // namespace

// Scans arrays and objects outside strings; returns the deepest level met,
// stopping at `stop_at`, and where that level was reached.
static int scan_nesting(std::string_view text, int stop_at, size_t* stop_offset) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest >= stop_at) {
          if (stop_offset) *stop_offset = i;
          return deepest;
        }
      }
    } else if (c == ']' || c == '}') {
      // Bracket kinds are not matched and depth may drop below zero; malformed text is left for
      // the parser to refuse.
      --depth;
    }
  }
  return deepest;
}

int nesting_depth(std::string_view text, int stop_at) { return scan_nesting(text, stop_at, nullptr); }

Result<nlohmann::json> parse_text(std::string_view text, const ParseCallback& callback) {
  size_t too_deep_at = 0;
  // Stopping one level past the limit is enough to tell, and too_deep_at then marks the first
  // bracket beyond it.
  if (scan_nesting(text, kMaxNesting + 1, &too_deep_at) > kMaxNesting) {
    return AppError::json("recursion limit exceeded" + position_of(text, too_deep_at));
  }
  try {
    if (callback) return nlohmann::json::parse(text.begin(), text.end(), callback);
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.N] " prefix.
    if (auto close = message.find("] "); message.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
      message.erase(0, close + 2);
    }
    return AppError::json(message);
  } catch (const std::exception& e) {
    return AppError::json(e.what());
  }
}

}  // namespace korvane::json
