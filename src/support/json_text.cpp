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

size_t offset_of_depth(std::string_view text, int depth_limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > depth_limit) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}
}  // namespace

int nesting_depth(std::string_view text, int stop_at) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest >= stop_at) return deepest;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

Result<nlohmann::json> parse_text(std::string_view text, const ParseCallback& callback) {
  if (nesting_depth(text, kMaxNesting + 1) > kMaxNesting) {
    return AppError::json("recursion limit exceeded" + position_of(text, offset_of_depth(text, kMaxNesting)));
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
