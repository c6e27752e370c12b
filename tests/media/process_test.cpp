// The child-process runner: exit status, both pipes at once, line callbacks,
// process group, inherited descriptors and cancellation.
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testkit/testkit.h"

namespace korvane {
namespace {

Result<ProcessOutput> sh(const std::string& script, const ProcessOptions& options = {}) {
  return run_process("/bin/sh", {"-c", script}, options);
}

TEST(RunProcess, ReportsExitCodeAndBothOutputs) {
  auto out = sh("printf 'to out'; printf 'to err' >&2; exit 3");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->succeeded());
  EXPECT_EQ(out->stdout_bytes, "to out");
  EXPECT_EQ(out->stderr_bytes, "to err");
}

TEST(RunProcess, ReadsBothPipesAtOnceWithoutDeadlock) {
  // Far more than a pipe buffer on stderr before anything on stdout: a
  // reader that drains stdout first would hang here.
  auto out = sh("head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 700000 /dev/zero | tr '\\0' o");
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->stderr_bytes.size(), 1000000u);
  EXPECT_EQ(out->stdout_bytes.size(), 700000u);
}

TEST(RunProcess, StandardInputIsEmpty) {
  // Our own standard input holds data, so a child that inherited it would
  // read it: the child must see /dev/null instead.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(write(input[1], "inherited\n", 10), 10);
  close(input[1]);
  const int saved = dup(STDIN_FILENO);
  dup2(input[0], STDIN_FILENO);
  close(input[0]);
  auto out = sh("cat; readlink /proc/self/fd/0");
  dup2(saved, STDIN_FILENO);
  close(saved);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->stdout_bytes, "/dev/null\n");
}

TEST(RunProcess, ArgumentsArePassedVerbatimWithoutAShell) {
  auto out = run_process("/usr/bin/printf", {"%s|", "a b", "$HOME", "*", "'q'", ""});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes, "a b|$HOME|*|'q'||");
}

TEST(RunProcess, DeliversLinesAsLossyUtf8) {
  std::vector<std::string> out_lines, err_lines;
  ProcessOptions options;
  options.on_stdout_line = [&](std::string_view line) { out_lines.emplace_back(line); };
  options.on_stderr_line = [&](std::string_view line) { err_lines.emplace_back(line); };
  options.keep_stdout = false;
  auto out = sh("printf 'one\\ntwo\\r\\n\\nbad\\377x\\nlast'; printf 'e1\\ne2\\n' >&2", options);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out_lines, (std::vector<std::string>{"one", "two", "", "bad\xEF\xBF\xBDx", "last"}));
  EXPECT_EQ(err_lines, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(out->stdout_bytes, "");
  EXPECT_EQ(out->stderr_bytes, "e1\ne2\n");
}

TEST(RunProcess, ChildLeadsItsOwnProcessGroup) {
  auto out = sh("echo $$; cut -d' ' -f5 /proc/$$/stat");
  ASSERT_TRUE(out.ok());
  const std::string text = out->stdout_bytes;
  const size_t nl = text.find('\n');
  EXPECT_EQ(text.substr(0, nl), text.substr(nl + 1, text.size() - nl - 2));
  EXPECT_NE(text.substr(0, nl), std::to_string(getpgrp()));
}

TEST(RunProcess, ChildInheritsNoDescriptorOfTheRunner) {
  // Descriptors this test process itself got without close-on-exec (from
  // whatever started it) legitimately pass on; nothing else may.
  std::set<std::string> inheritable = {"0", "1", "2"};
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename();
    const int flags = fcntl(std::stoi(name), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) inheritable.insert(name);
  }
  auto out = run_process("/usr/bin/find", {"/proc/self/fd/", "-mindepth", "1", "-printf", "%f %l\\n"});
  ASSERT_TRUE(out.ok());
  std::istringstream lines(out->stdout_bytes);
  std::string fd, target;
  while (lines >> fd >> target) {
    // find opens folders of its own; a pipe can only have come from us.
    if (target.rfind("pipe:", 0) == 0) {
      EXPECT_TRUE(inheritable.count(fd)) << fd << " " << target;
    }
    if (fd == "0") {
      EXPECT_EQ(target, "/dev/null");
    }
  }
}

TEST(RunProcess, ReportsTheSignalThatEndedTheChild) {
  auto out = sh("kill -9 $$");
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->exit_code.has_value());
  EXPECT_EQ(out->term_signal, SIGKILL);
  EXPECT_FALSE(out->succeeded());
}

TEST(RunProcess, RunsInTheGivenWorkingFolder) {
  testkit::TempDir dir;
  ProcessOptions options;
  options.working_dir = dir.path();
  auto out = run_process("/bin/pwd", {}, options);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes, dir.path().string() + "\n");
}

TEST(RunProcess, MissingProgramIsAnIoError) {
  auto out = run_process("/nonexistent/tool", {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(error_text(out.error()), "I/O failed: No such file or directory (os error 2)");
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  std::getline(stat, content);
  if (content.empty()) return true;
  const size_t paren = content.rfind(')');
  return paren != std::string::npos && content.size() > paren + 2 && content[paren + 2] == 'Z';
}

TEST(RunProcess, CancelKillsTheWholeGroupAndReaps) {
  testkit::TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  ProcessOptions options;
  const auto started = std::chrono::steady_clock::now();
  options.should_cancel = [&] {
    return std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(100);
  };
  options.cancel_poll_ms = 20;
  auto out = sh("sleep 30 & echo $! > '" + pid_file.string() + "'; wait", options);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->canceled);
  EXPECT_FALSE(out->succeeded());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const pid_t grandchild = std::stoi(testkit::read_file(pid_file));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = process_gone(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(RunProcess, ACallbackThatThrowsLeavesNoChildBehind) {
  std::string pid_text;
  ProcessOptions options;
  options.on_stdout_line = [&](std::string_view line) {
    pid_text = line;
    throw std::runtime_error("stop");
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(sh("echo $$; exec sleep 30", options), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(pid_text.empty());
  EXPECT_TRUE(process_gone(std::stoi(pid_text)));
}

TEST(RunProcess, CancelHookThatNeverFiresLetsTheChildFinish) {
  ProcessOptions options;
  options.should_cancel = [] { return false; };
  options.cancel_poll_ms = 5;
  auto out = sh("sleep 0.1; echo done", options);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->stdout_bytes, "done\n");
}

TEST(RunProcess, AChildThatMakesNoProgressIsEndedAsStalled) {
  ProcessOptions options;
  options.stall_timeout_ms = 400;
  const auto started = std::chrono::steady_clock::now();
  // Blocked for good: no output, no CPU time, nothing read.
  auto blocked = sh("echo begun; exec sleep 60", options);
  ASSERT_TRUE(blocked.ok());
  EXPECT_TRUE(blocked->stalled);
  EXPECT_FALSE(blocked->succeeded());
  EXPECT_EQ(blocked->stdout_bytes, "begun\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // Busy without a word for longer than the bound, or talking now and then:
  // both are progress.
  options.stall_timeout_ms = 1000;
  for (const char* script : {"end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do :; done; echo done",
                             "for i in 1 2 3 4 5 6; do sleep 0.2; echo $i >&2; done; echo done"}) {
    auto working = sh(script, options);
    ASSERT_TRUE(working.ok());
    EXPECT_FALSE(working->stalled) << script;
    EXPECT_TRUE(working->succeeded()) << script;
    EXPECT_EQ(working->stdout_bytes, "done\n") << script;
  }
}

TEST(RunProcess, ProgressCountsWhatTheChildsChildrenDo) {
  // A launcher that waits, silent, while the tool it started works: busy
  // without a word, or writing a file now and then with hardly any CPU time.
  testkit::TempDir dir;
  const std::string written = (dir / "written").string();
  ProcessOptions options;
  options.stall_timeout_ms = 1000;
  const std::string tools[] = {
      "end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do :; done",
      "for i in $(seq 15); do sleep 0.2; echo $i >> '" + written + "'; done",
  };
  for (const std::string& tool : tools) {
    testkit::write_file(dir / "tool.sh", tool + "\n");
    auto out = sh("/bin/sh '" + (dir / "tool.sh").string() + "' > /dev/null 2>&1; echo done", options);
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out->stalled) << tool;
    EXPECT_TRUE(out->succeeded()) << tool;
    EXPECT_EQ(out->stdout_bytes, "done\n") << tool;
  }
  // A tree in which nothing moves is still a stall.
  options.stall_timeout_ms = 400;
  auto blocked = sh("/bin/sh -c 'sleep 60'; echo done", options);
  ASSERT_TRUE(blocked.ok());
  EXPECT_TRUE(blocked->stalled);
}

TEST(RunProcess, TheChildsExitEndsTheRunThoughAHelperHoldsItsPipes) {
  testkit::TempDir dir;
  const auto pid_file = dir / "helper.pid";
  ProcessOptions options;
  // Waiting for the pipes to end would show as a stall long before the helper's end.
  options.stall_timeout_ms = 2000;
  std::vector<std::string> lines;
  options.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
  // All the tool wrote before its exit arrives, more than a pipe holds and a last line without "\n" too.
  auto out = sh("head -c 200000 /dev/zero | tr '\\0' x >&2; sleep 600 & echo $! > '" + pid_file.string() +
                    "'; printf 'done\\nlast'; exit 4",
                options);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->stalled);
  EXPECT_EQ(out->exit_code, 4);
  EXPECT_EQ(out->stderr_bytes, std::string(200000, 'x'));
  EXPECT_EQ(out->stdout_bytes, "done\nlast");
  EXPECT_EQ(lines, (std::vector<std::string>{"done", "last"}));
  // The helper ended with the run.
  const pid_t helper = std::stoi(testkit::read_file(pid_file));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = process_gone(helper);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(RunProcess, TheInheritedDescriptorIsTheChildsThird) {
  testkit::TempDir dir;
  testkit::write_file(dir / "held.txt", "held content");
  const int fd = ::open((dir / "held.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The name now leads elsewhere; the child still reads the opened file.
  testkit::write_file(dir / "other.txt", "other content");
  std::filesystem::rename(dir / "other.txt", dir / "held.txt");
  ProcessOptions options;
  options.inherited_fd = fd;
  auto out = sh("cat /proc/self/fd/3", options);
  ::close(fd);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes, "held content");
}

TEST(RunProcess, ToolsEndWhenTheHostIsKilled) {
  // Orphans come back to this test process, so their end can be awaited.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testkit::TempDir dir;
  const std::string pid_file = (dir / "pid").string();
  const pid_t host = ::fork();
  if (host == 0) {
    (void)sh("echo $$ > '" + pid_file + ".part'; mv '" + pid_file + ".part' '" + pid_file + "'; exec sleep 30");
    ::_exit(0);
  }
  ASSERT_GT(host, 0);
  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  const pid_t tool = std::stoi(testkit::read_file(pid_file));
  ::kill(host, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);

  pid_t reaped = 0;
  for (int i = 0; i < 500 && reaped == 0; ++i) {
    reaped = ::waitpid(tool, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reaped == 0) {
    ::kill(tool, SIGKILL);
    ::waitpid(tool, &status, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(reaped, tool) << "the tool outlived its host";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(TrimUnicodeSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  text \n", "text"},
      {"\xC2\xA0\xE3\x80\x80 a b \xE2\x80\xA8", "a b"},
      {"\t\r\n", ""},
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // zero-width space is not white space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim_unicode_space(in), want) << in;
}

}  // namespace
}  // namespace korvane
