// Calling commands through the real dispatcher, as the channel does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "host/dispatcher.h"
#include "host/runtime.h"

namespace korvane::testkit {

// Dispatches one command and waits for its one answer; an unknown name gets
// the shell's "Command {} not found".
inline Answer call_command(TaskRuntime& runtime, const std::string& name, json::Value args,
                           AppHandle* app = nullptr) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  if (!dispatch_command(runtime, CommandRequest{name, std::move(args), app},
                        [promise](Answer a) { promise->set_value(std::move(a)); })) {
    return Answer::failure(command_not_found_text(name));
  }
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return Answer::failure("no answer");
  }
  return future.get();
}

// The same from the argument text the page sends.
inline Answer call_command_text(TaskRuntime& runtime, const std::string& name, std::string_view args_text,
                                AppHandle* app = nullptr) {
  auto args = parse_command_args(args_text);
  if (!args.ok()) return Answer::error(args.error());
  return call_command(runtime, name, std::move(args).value(), app);
}

}  // namespace korvane::testkit
