// One command request from the page, its answer, and the argument readers
// every command body uses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "support/error.h"
#include "support/json_decode.h"

namespace korvane {

// A command's one answer: a JSON result text, or a failure text that the
// channel sends to the page as one JSON string.
struct Answer {
  bool ok = true;
  std::string body;

  static Answer json(std::string text) { return {true, std::move(text)}; }
  static Answer null() { return {true, "null"}; }
  static Answer failure(std::string text) { return {false, std::move(text)}; }
  static Answer error(const AppError& error) { return {false, error_text(error)}; }
  bool operator==(const Answer&) const = default;
};

using Responder = std::function<void(Answer)>;
// Blocking work that a command body prepared after decoding its arguments.
using BlockingJob = std::function<Answer()>;

struct CommandRequest {
  std::string name;
  json::Value args;  // the argument object (null when the page sent none)
  AppHandle* app = nullptr;
};

// A failed argument; `text` is the whole answer ("invalid args `k` for command `c`: ...").
struct ArgumentError {
  std::string text;
};

// Looks `key` up in the argument object; throws ArgumentError when it is absent.
const json::Value& argument_value(const CommandRequest& request, const char* key);

// Decodes argument `key` with `decode`, turning a refusal into ArgumentError.
template <class F>
auto read_argument(const CommandRequest& request, const char* key, F&& decode) -> decltype(decode(json::Value())) {
  const json::Value& value = argument_value(request, key);
  try {
    return decode(value);
  } catch (const json::DecodeError& e) {
    throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + request.name + "`: " + e.message};
  }
}

std::string read_string_argument(const CommandRequest& request, const char* key);
int64_t read_integer_argument(const CommandRequest& request, const char* key);
std::vector<std::string> read_string_list_argument(const CommandRequest& request, const char* key);

// Answers a Result: its encoding on success, its error text on failure.
template <class T, class Encode>
Answer answer_from(const Result<T>& result, Encode&& encode) {
  if (!result.ok()) return Answer::error(result.error());
  return Answer::json(encode(result.value()));
}
inline Answer answer_from(const Status& status) {
  return status.ok() ? Answer::null() : Answer::error(status.error());
}

}  // namespace korvane
