// The dispatcher: names, argument decoding texts, run modes and answers.
#include "host/dispatcher.h"

#include "testkit/command_testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace korvane {
namespace {

class FakeApp : public AppHandle {
 public:
  bool has_window = true;
  int devtools_opened = 0;
  bool open_devtools() override {
    // Only a successful open is counted, so the count also shows that a refused call opened
    // nothing.
    if (has_window) ++devtools_opened;
    return has_window;
  }
  void emit(const std::string&, const std::string&) override {}
  std::filesystem::path resource_dir() const override { return {}; }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Arguments go in as raw JSON text, so a test can also send a body that is empty, cut short or
  // too deeply nested.
  Answer call(const std::string& name, const std::string& args_text) {
    return testkit::call_command_text(runtime, name, args_text, &app);
  }

  TaskRuntime runtime{2};
  FakeApp app;
};

// Each row pairs a command with the key reported when no key is given at all. For open_project the
// text ends in "command open_project missing required key path".
TEST_F(DispatcherTest, MissingKeyTextsForEveryCommand) {
  struct Case {
    const char* command;
    const char* first_key;
  } cases[] = {
      {"create_project", "request"},     {"open_project", "path"},
      {"save_project", "project"},       {"rename_project", "path"},
      {"duplicate_project", "path"},     {"remove_recent_project", "path"},
      {"delete_project", "path"},        {"collect_project_files", "path"},
      {"import_media", "projectPath"},   {"relink_media", "projectPath"},
      {"render_preview_frame", "projectId"}, {"freeze_frame", "projectId"},
      {"extract_audio_clip", "projectId"}, {"reverse_clip", "projectId"},
      {"generate_captions", "request"},  {"cancel_caption_job", "jobId"},
      {"export_project", "projectPath"}, {"save_settings", "settingsValue"},
      {"reveal_in_explorer", "path"},
  };
  for (const auto& c : cases) {
    const std::string expected = std::string("invalid args `") + c.first_key + "` for command `" + c.command +
                                 "`: command " + c.command + " missing required key " + c.first_key;
    EXPECT_EQ(call(c.command, "{}"), Answer::failure(expected)) << c.command;
    // An empty body counts as an object without keys, so it must give the same answer as {}.
    EXPECT_EQ(call(c.command, ""), Answer::failure(expected)) << c.command;
  }
}

TEST_F(DispatcherTest, ArgumentTypesAndOrder) {
  // A key that is present but null is a type error, not a missing key.
  EXPECT_EQ(call("open_project", R"({"path":null})"),
            Answer::failure("invalid args `path` for command `open_project`: invalid type: null, expected a string"));
  // Only the first missing key is reported.
  EXPECT_EQ(call("rename_project", R"({"newName":"x"})").body,
            "invalid args `path` for command `rename_project`: command rename_project missing required key path");
  // With path given the check moves on to newName; together with the case above this fixes the
  // order as path, then newName.
  EXPECT_EQ(call("rename_project", R"({"path":"/x.korvane"})").body,
            "invalid args `newName` for command `rename_project`: command rename_project missing required key newName");
  EXPECT_EQ(call("freeze_frame", R"({"projectId":"p","sourcePath":"/a","timeUs":1.5})").body,
            "invalid args `timeUs` for command `freeze_frame`: invalid type: floating point `1.5`, expected i64");
  // This is INT64_MAX plus one: still an integer, so the complaint is about its value, not its
  // type, and it must not wrap to a negative time.
  EXPECT_EQ(call("freeze_frame", R"({"projectId":"p","sourcePath":"/a","timeUs":9223372036854775808})").body,
            "invalid args `timeUs` for command `freeze_frame`: invalid value: integer `9223372036854775808`, "
            "expected i64");
  EXPECT_EQ(call("import_media", R"({"projectPath":"/p.korvane","paths":"/a.mp4"})").body,
            "invalid args `paths` for command `import_media`: invalid type: string \"/a.mp4\", expected a sequence");
  EXPECT_EQ(call("save_project", R"({"project":null})").body,
            "invalid args `project` for command `save_project`: invalid type: null, expected struct ProjectData");
  // A fault inside the struct names the inner field, while the prefix keeps the name of the outer
  // argument.
  EXPECT_EQ(call("create_project", R"({"request":{"name":"x"}})").body,
            "invalid args `request` for command `create_project`: missing field `saveLocation`");
  EXPECT_EQ(call("save_settings", R"({"settingsValue":{"backupCount":-1}})").body,
            "invalid args `settingsValue` for command `save_settings`: invalid value: integer `-1`, expected u64");
}

TEST_F(DispatcherTest, UnknownNamesAndInlineCommands) {
  // Names are matched exactly: a capital, a trailing space or a camel-case spelling is enough to
  // miss.
  for (const char* name : {"Open_project", "open_project ", "openProject", "", "plugin:window|minimize"}) {
    RunMode mode;
    EXPECT_FALSE(command_run_mode(name, mode)) << name;
    // The name is echoed unchanged, so the empty one gives two spaces in a row.
    EXPECT_EQ(call(name, "{}").body, std::string("Command ") + name + " not found");
  }
  // An unknown job id is no error, and keys the command does not know are ignored.
  EXPECT_EQ(call("cancel_caption_job", R"({"jobId":"caption-unknown","extra":1})"), Answer::null());
  EXPECT_EQ(call("open_devtools", ""), Answer::null());
  EXPECT_EQ(app.devtools_opened, 1);
  app.has_window = false;
  EXPECT_EQ(call("open_devtools", ""), Answer::failure("Main window was not found"));
}

TEST_F(DispatcherTest, HostileBodiesAreRefusedCleanly) {
  // The parser has to stop at a depth limit; one that recursed through 100000 arrays could run out
  // of stack.
  const std::string deep = R"({"path":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  Answer answer = call("open_project", deep);
  EXPECT_FALSE(answer.ok);
  // Comparing rfind from position 0 with 0 tests for a prefix, so whatever follows it in the text
  // is left open.
  EXPECT_EQ(answer.body.rfind("JSON failed: recursion limit exceeded", 0), 0u) << answer.body;
  EXPECT_FALSE(call("open_project", "{\"path\":").ok);
}

TEST_F(DispatcherTest, BlockingJobsThatThrowAndFinishOrder) {
  // Turns the callback into a return value. The lambda may hold the promise by reference because
  // get() blocks until the answer is set.
  auto run = [&](BlockingJob job) {
    std::promise<Answer> promise;
    run_blocking_job(runtime, std::move(job), [&](Answer a) { promise.set_value(std::move(a)); });
    return promise.get_future().get();
  };
  // The quotes in the message check that it is escaped inside the quoted part of the answer.
  const Answer thrown = run([]() -> Answer { throw std::runtime_error("boom \"x\""); });
  EXPECT_FALSE(thrown.ok);
  EXPECT_TRUE(thrown.body.starts_with("task ")) << thrown.body;
  EXPECT_TRUE(thrown.body.ends_with(" panicked with message \"boom \\\"x\\\"\"")) << thrown.body;
  // An int carries no what(), so the text ends without a message.
  EXPECT_TRUE(run([]() -> Answer { throw 42; }).body.ends_with(" panicked"));

  // Answers arrive in the order the work finishes, not the order of requests.
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> both;
  // The callbacks may run on different threads, hence the lock. Only the second answer fulfils the
  // promise, which may be set just once.
  auto record = [&](Answer a) {
    std::lock_guard lock(mutex);
    order.push_back(a.body);
    if (order.size() == 2) both.set_value();
  };
  // The slow job is handed over first, so "fast" can lead only if both run at once and answers are
  // not held back in request order.
  run_blocking_job(runtime, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Answer::json("\"slow\"");
  }, record);
  run_blocking_job(runtime, [] { return Answer::json("\"fast\""); }, record);
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"\"fast\"", "\"slow\""}));
}

}  // namespace
}  // namespace korvane
