// Parsing JSON text into values, with a nesting limit so that hostile input
// never exhausts the stack: 127 levels parse, 128 fail.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace korvane::json {

constexpr int kMaxNesting = 127;

using ParseCallback = std::function<bool(int, nlohmann::json::parse_event_t, nlohmann::json&)>;

// Fails with AppError Json: the reader's message with its line and column.
Result<nlohmann::json> parse_text(std::string_view text, const ParseCallback& callback = nullptr);

// The deepest nesting of arrays and objects in `text` (strings skipped).
int nesting_depth(std::string_view text, int stop_at);

}  // namespace korvane::json
