#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "support/text.h"

extern char** environ;

namespace korvane {

namespace {

// Where a child finds ProcessOptions::inherited_fd.
constexpr int kInheritedFd = 3;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

int make_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec from the start, so a child spawned by another thread at the
  // same moment never inherits these ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return 0;
}

// Splits a stream into lines as it arrives and hands each to its callback.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& callback) : callback_(callback) {}
  void feed(std::string_view bytes) {
    if (!callback_) return;
    pending_.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      emit(std::string_view(pending_).substr(start, nl - start));
    }
    pending_.erase(0, start);
  }
  void finish() {
    if (callback_ && !pending_.empty()) emit(pending_);
    pending_.clear();
  }

 private:
  void emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    callback_(lossy_utf8(line));
  }
  const std::function<void(std::string_view)>& callback_;
  std::string pending_;
};

struct ChildSetup {
  pid_t parent;
  int out_fd;
  int err_fd;
  int status_fd;
  int inherited_fd;
  const char* working_dir;
  const char* program;
  char* const* argv;
};

// The forked child: end with the host, own process group, stdin from
// /dev/null, outputs to the pipes, default signals, then exec. A failure is
// written to the status pipe as errno before the child exits.
[[noreturn]] void child_start(const ChildSetup& s) {
  auto fail = [&](int err) {
    ssize_t ignored = ::write(s.status_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  };
  // Killed when the thread that started it ends; run_process waits on that
  // thread until the child is reaped, so this fires only when the host dies.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The host may have died before the line above took effect.
  if (::getppid() != s.parent) ::_exit(127);
  // Its own process group, so a cancel reaches whatever the tool starts too.
  if (::setpgid(0, 0) != 0) fail(errno);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) fail(errno);
  // dup2 onto itself would keep close-on-exec; clear the flag then.
  auto move_to = [&](int fd, int target) {
    if (fd == target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) fail(errno);
    } else if (::dup2(fd, target) < 0) {
      fail(errno);
    }
  };
  move_to(null_fd, STDIN_FILENO);
  move_to(s.out_fd, STDOUT_FILENO);
  move_to(s.err_fd, STDERR_FILENO);
  if (s.inherited_fd >= 0) move_to(s.inherited_fd, kInheritedFd);
  if (s.working_dir && ::chdir(s.working_dir) != 0) fail(errno);
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);  // fails harmlessly for some
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve(s.program, s.argv, environ);
  fail(errno);
  ::_exit(127);
}

// What a child and everything it started have done so far: any change
// means the run is getting on. Read from /proc; what cannot be read counts
// as unchanged.
struct Progress {
  uint64_t output_bytes = 0;
  uint64_t cpu_ticks = 0;
  uint64_t io_bytes = 0;
  bool operator==(const Progress&) const = default;
};

// One line of /proc/<pid>/stat: who started the process, its group, and the
// CPU time of it and of the children it has waited for.
struct ProcStat {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  uint64_t cpu_ticks = 0;
};

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (!file) return std::nullopt;
  char line[1024];
  const bool got = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!got) return std::nullopt;
  // Fields after the command name (which may hold spaces and parentheses):
  // state is field 3, parent 4, group 5, utime, stime, cutime and cstime 14 to 17.
  const char* rest = std::strrchr(line, ')');
  if (!rest) return std::nullopt;
  int parent = 0, group = 0;
  unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;
  if (std::sscanf(rest + 1, " %*c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu", &parent, &group, &utime,
                  &stime, &cutime, &cstime) != 6) {
    return std::nullopt;
  }
  return ProcStat{pid, parent, group, utime + stime + cutime + cstime};
}

uint64_t read_io_bytes(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (!file) return 0;
  uint64_t total = 0;
  char line[128];
  unsigned long long value = 0;
  while (std::fgets(line, sizeof line, file)) {
    if (std::sscanf(line, "rchar: %llu", &value) == 1 || std::sscanf(line, "wchar: %llu", &value) == 1) total += value;
  }
  std::fclose(file);
  return total;
}

// The CPU time and I/O of the child's whole tree: the child, whatever
// descends from it, and whatever else is in its process group. A tool run
// through a launcher (a wrapper script, a sandbox) does its work in a
// grandchild while the child itself only waits.
Progress tree_progress(pid_t child, uint64_t output_bytes) {
  std::vector<ProcStat> all;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      if (auto stat = read_proc_stat(static_cast<pid_t>(pid))) all.push_back(*stat);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree = {child};
  std::vector<bool> taken(all.size(), false);
  // Members are added until none is left whose parent is one: a few passes
  // over a few hundred processes.
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < all.size(); ++i) {
      if (taken[i]) continue;
      const bool member = all[i].pid == child || all[i].group == child ||
                          std::find(tree.begin(), tree.end(), all[i].parent) != tree.end();
      if (!member) continue;
      taken[i] = true;
      if (all[i].pid != child) tree.push_back(all[i].pid);
      grew = true;
    }
  }
  Progress progress{output_bytes, 0, 0};
  for (size_t i = 0; i < all.size(); ++i) {
    if (!taken[i]) continue;
    progress.cpu_ticks += all[i].cpu_ticks;
    progress.io_bytes += read_io_bytes(all[i].pid);
  }
  return progress;
}

// One output pipe of the child and where its bytes go.
struct Stream {
  Fd* fd;
  std::string* keep;
  LineSplitter* lines;
};

// Reads what one ready pipe holds; at its end the pipe is closed.
void read_chunk(Stream& stream, uint64_t& output_bytes) {
  char buffer[65536];
  const ssize_t n = ::read(stream.fd->get(), buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    stream.lines->finish();
    stream.fd->reset();
    return;
  }
  const std::string_view chunk(buffer, static_cast<size_t>(n));
  output_bytes += static_cast<uint64_t>(n);
  if (stream.keep) stream.keep->append(chunk);
  stream.lines->feed(chunk);
}

// Kills the child's process group and reaps the child.
void kill_and_reap(pid_t pid, int& status) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<ProcessOutput> run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  Pipe out_pipe;
  Pipe err_pipe;
  if (int err = make_pipe(out_pipe)) return AppError::io(err);
  if (int err = make_pipe(err_pipe)) return AppError::io(err);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string program_text = program.native();
  argv.push_back(program_text.data());
  std::vector<std::string> arg_copies = args;
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string working_dir = options.working_dir.native();

  // The child reports a failed start through this pipe; a successful exec
  // closes it (close-on-exec), so an empty read means the tool runs.
  Pipe status_pipe;
  if (int err = make_pipe(status_pipe)) return AppError::io(err);

  // Signals stay blocked across fork so no handler of the host runs in the child.
  sigset_t all_signals;
  sigset_t previous_signals;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_SETMASK, &all_signals, &previous_signals);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    child_start(ChildSetup{parent, out_pipe.write.get(), err_pipe.write.get(), status_pipe.write.get(),
                           options.inherited_fd, working_dir.empty() ? nullptr : working_dir.c_str(), program_text.c_str(), argv.data()});
  }
  const int fork_error = pid < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &previous_signals, nullptr);
  if (pid < 0) return AppError::io(fork_error);

  status_pipe.write.reset();
  int child_errno = 0;
  ssize_t got;
  while ((got = ::read(status_pipe.read.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return AppError::io(child_errno);
  }

  // Our copies of the write ends must go, or the reads never see the end.
  out_pipe.write.reset();
  err_pipe.write.reset();

  ProcessOutput output;
  LineSplitter out_lines(options.on_stdout_line);
  LineSplitter err_lines(options.on_stderr_line);
  Stream streams[2] = {
      {&out_pipe.read, options.keep_stdout ? &output.stdout_bytes : nullptr, &out_lines},
      {&err_pipe.read, options.keep_stderr ? &output.stderr_bytes : nullptr, &err_lines},
  };
  uint64_t output_bytes = 0;

  // Readable when the child has exited. The run ends with the child: a
  // helper it started that still holds the pipes must not keep the host
  // waiting. Without it (an old kernel) the exit is looked for now and then.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  constexpr int kExitPollMs = 50;

  const bool watch_stall = options.stall_timeout_ms > 0;
  // Progress is looked at often enough to notice a stall within a tenth of its bound.
  const int stall_poll_ms = watch_stall ? std::clamp(options.stall_timeout_ms / 10, 10, 1000) : -1;
  int timeout = options.should_cancel ? std::max(1, options.cancel_poll_ms) : -1;
  if (watch_stall) timeout = timeout < 0 ? stall_poll_ms : std::min(timeout, stall_poll_ms);
  if (exit_fd.get() < 0) timeout = timeout < 0 ? kExitPollMs : std::min(timeout, kExitPollMs);
  using Clock = std::chrono::steady_clock;
  Progress progress;
  Clock::time_point progressed = Clock::now();
  Clock::time_point sampled = progressed;
  // True once the child's tree has shown no progress for the whole bound.
  auto stalled_now = [&] {
    if (!watch_stall) return false;
    const Clock::time_point at = Clock::now();
    if (at - sampled < std::chrono::milliseconds(stall_poll_ms)) return false;
    sampled = at;
    const Progress now = tree_progress(pid, output_bytes);
    if (!(now == progress)) {
      progress = now;
      progressed = at;
      return false;
    }
    return at - progressed >= std::chrono::milliseconds(options.stall_timeout_ms);
  };
  // Whether the child has exited; it stays unreaped, so its process group
  // (named after it) cannot be taken by another process meanwhile.
  auto child_exited = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  int status = 0;
  // Should a callback throw, the child must not outlive the call unreaped.
  struct ReapGuard {
    pid_t pid;
    int& status;
    bool done = false;
    ~ReapGuard() {
      if (!done) kill_and_reap(pid, status);
    }
  } guard{pid, status};
  bool exited = false;
  for (;;) {
    if (options.should_cancel && options.should_cancel()) {
      kill_and_reap(pid, status);
      guard.done = true;
      output.canceled = true;
      break;
    }
    if (stalled_now()) {
      kill_and_reap(pid, status);
      guard.done = true;
      output.stalled = true;
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    Stream* polled[2];
    for (auto& stream : streams) {
      if (stream.fd->get() < 0) continue;
      fds[count] = {stream.fd->get(), POLLIN, 0};
      polled[count++] = &stream;
    }
    const nfds_t stream_count = count;
    if (exit_fd.get() >= 0) fds[count++] = {exit_fd.get(), POLLIN, 0};
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return AppError::io(errno);  // the guard kills and reaps
    }
    for (nfds_t i = 0; i < stream_count; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_chunk(*polled[i], output_bytes);
    }
    const bool exit_signalled = exit_fd.get() < 0 || (fds[count - 1].revents & (POLLIN | POLLHUP | POLLERR));
    if (exit_signalled && child_exited()) {
      exited = true;
      break;
    }
  }

  if (exited) {
    // What the tool wrote before it exited is in the pipes now; whatever
    // it left running in its group ends with it, and nothing more is
    // waited for.
    ::kill(-pid, SIGKILL);
    for (auto& stream : streams) {
      while (stream.fd->get() >= 0) {
        pollfd fd{stream.fd->get(), POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) break;
        read_chunk(stream, output_bytes);
      }
      stream.lines->finish();
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    guard.done = true;
  }
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) output.term_signal = WTERMSIG(status);
  return output;
}

std::string ProcessOutput::stderr_text() const { return lossy_utf8(stderr_bytes); }

std::string ProcessOutput::stderr_trimmed() const { return trim_unicode_space(lossy_utf8(stderr_bytes)); }

namespace {

// Length of the white-space character ending at `end` (exclusive), or 0.
size_t space_before(std::string_view s, size_t end) {
  if (end == 0) return 0;
  const unsigned char c = static_cast<unsigned char>(s[end - 1]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  const size_t len = end - start;
  const std::string_view seq = s.substr(start, len);
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (auto w : kWide) {
    if (seq == w) return len;
  }
  return 0;
}

size_t space_at(std::string_view s, size_t start) {
  if (start >= s.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[start]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  for (size_t len = 2; len <= 3 && start + len <= s.size(); ++len) {
    if (space_before(s.substr(0, start + len), start + len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (size_t n = space_at(text, begin)) begin += n;
  size_t end = text.size();
  while (end > begin) {
    const size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace korvane
