/*
 * Two helpers that touch no real window or dialog: one builds a file name pattern from an
 * extension, the other answers window queries from a state the caller filled in.
 */
#include "shell_platform.h"

#include <cctype>

namespace korvane::shell {

std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // The bytes are taken as unsigned because isalpha is undefined for negative values, which a
  // signed char would give for non-ASCII text.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Pattern characters in an extension stand for themselves.
      pattern += '[';
      // "a*" gives "*.[aA][*]"; "]" gives "[]]", where the first "]" inside the brackets is
      // literal.
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Inner and outer queries share one answer, and several others are constants. On false, `result`
// is left untouched.
bool window_query(const std::string& command, const WindowState& s, json::Value& result) {
  auto size = [](int w, int h) { return json::Value{{"width", w}, {"height", h}}; };
  auto position = [](int x, int y) { return json::Value{{"x", x}, {"y", y}}; };
  if (command == "inner_size" || command == "outer_size") result = size(s.width, s.height);
  else if (command == "inner_position" || command == "outer_position") result = position(s.x, s.y);
  else if (command == "is_maximized") result = s.maximized;
  else if (command == "is_minimized") result = s.minimized;
  else if (command == "is_focused") result = s.focused;
  else if (command == "is_visible") result = s.visible;
  else if (command == "is_decorated") result = s.decorated;
  else if (command == "is_fullscreen" || command == "is_always_on_top") result = false;
  else if (command == "is_resizable" || command == "is_maximizable" || command == "is_minimizable" ||
           command == "is_closable" || command == "is_enabled") result = true;
  else if (command == "scale_factor") result = s.scale;
  else if (command == "title") result = s.title;
  else if (command == "theme") result = "dark";
  else return false;
  return true;
}

}  // namespace korvane::shell
