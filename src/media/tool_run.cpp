/*
 * Runs an external media tool under a stall limit, optionally on a source file opened and checked
 * beforehand. OpenedSource holds the descriptor and a private link to it, so a tool given that
 * link reads the file that was checked, even if its path is replaced meanwhile. run_media_tool
 * hands over the descriptor, turns a stall into an error and puts the source's own path back into
 * the error output. A nonzero exit still comes back as output for the caller to judge, with
 * tool_failure to word the error. The OpenedSource must outlive the run, since its destructor
 * removes the link.
 */
#include "media/tool_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "media/cache_paths.h"
#include "media/probe.h"
#include "media/tools.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Stalls and kills are recognised later by these phrases in the error's detail, so the functions
// that build the errors and those that test them must share them.
constexpr std::string_view kStallWords = " did not answer within ";
constexpr std::string_view kKilledWords = " before it answered: ";
constexpr size_t kMaxLinkExtension = 16;

// The extension a link may carry: plain letters and digits only.
std::string link_extension(std::string_view path) {
  // For example, clip.MP4 gives .MP4, while an extension with a space in it or of 17 characters
  // gives none.
  const auto ext = path_extension(path);
  if (!ext || ext->empty() || ext->size() > kMaxLinkExtension) return {};
  for (const char c : *ext) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) return {};
  }
  return "." + std::string(*ext);
}

std::string display_name(std::string_view tool) {
  if (tool.substr(0, 2) == "ff") return "FF" + std::string(tool.substr(2));
  return std::string(tool);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, and the loop would never end.
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::chrono::seconds tool_stall_limit() {
  if (const char* text = std::getenv("KORVANE_TOOL_STALL_SECONDS")) {
    const std::string_view view(text);
    int seconds = 0;
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), seconds);
    // The whole text must be a positive number: 45 is taken, while 45s, 0, -5 or a value beyond
    // int fall back to 30.
    if (ec == std::errc() && end == view.data() + view.size() && seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(30);
}

AppError tool_stalled(std::string_view tool_name, std::string_view path) {
  return AppError::media_operation(display_name(tool_name) + std::string(kStallWords) +
                                   std::to_string(tool_stall_limit().count()) + " s: " + lossy_utf8(path));
}

bool is_tool_stall(const AppError& error) {
  return error.kind == ErrorKind::MediaOperation && error.detail.find(kStallWords) != std::string::npos;
}

AppError tool_killed(std::string_view tool_name, int signal, std::string_view path) {
  return AppError::media_operation(display_name(tool_name) + " was ended by signal " + std::to_string(signal) +
                                   std::string(kKilledWords) + lossy_utf8(path));
}

bool is_tool_cut_short(const AppError& error) {
  return is_tool_stall(error) ||
         (error.kind == ErrorKind::MediaOperation && error.detail.find(kKilledWords) != std::string::npos);
}

Result<OpenedSource> OpenedSource::open(std::string_view path_view) {
  KV_TRY(require_no_nul(path_view));
  const std::string path(path_view);
  auto refused = [&] { return AppError::path_not_allowed(path + " is not a readable file"); };
  // Without blocking: opening a FIFO or a device must not wait for a peer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refused();
  OpenedSource source;
  // Owned from here on, so each early return below closes the descriptor through the destructor.
  source.fd_ = fd;
  source.path_ = path;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refused();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return AppError::io(errno);
  source.make_link();
  return source;
}

Result<OpenedSource> OpenedSource::adopt(int fd, std::string_view path_view) {
  KV_TRY(require_no_nul(path_view));
  const std::string path(path_view);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return AppError::path_not_allowed(path + " is not a readable file");
  }
  // The caller keeps its own descriptor; this object closes only the copy.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return AppError::io(errno);
  OpenedSource source;
  source.fd_ = copy;
  source.path_ = path;
  source.make_link();
  return source;
}

void OpenedSource::make_link() {
  // The link resolves "self" in the process that opens it: the tool, whose
  // descriptor 3 is this file.
  const std::string target = "/proc/self/fd/3";
  std::error_code no_temp;
  const fs::path temp = fs::temp_directory_path(no_temp);
  // mkdtemp fills in the six X in place, so the pattern then holds the real folder name.
  std::string pattern = (temp / "korvane-source-XXXXXX").native();
  if (!no_temp && ::mkdtemp(pattern.data())) {
    // Set before the link is made, so the destructor removes the folder even when symlink fails.
    link_folder_ = pattern;
    const fs::path link = link_folder_ / ("source" + link_extension(path_));
    if (::symlink(target.c_str(), link.c_str()) == 0) {
      tool_path_ = link.native();
      return;
    }
  }
  // Without a private folder the tool still reads the opened file, by
  // its descriptor's own name (no extension to go by).
  tool_path_ = target;
}

OpenedSource::OpenedSource(OpenedSource&& other) noexcept
    : path_(std::move(other.path_)),
      tool_path_(std::move(other.tool_path_)),
      link_folder_(std::move(other.link_folder_)),
      fd_(other.fd_) {
  // The moved-from object must let go of both, or its destructor would close the descriptor and
  // delete the link the new owner uses.
  other.fd_ = -1;
  other.link_folder_.clear();
}

OpenedSource::~OpenedSource() {
  if (!link_folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(link_folder_, ignored);
  }
  if (fd_ >= 0) ::close(fd_);
}

std::string OpenedSource::in_source_words(std::string_view text) const {
  return replace_all(std::string(text), tool_path_, path_);
}

Result<ProcessOutput> run_media_tool(std::string_view tool, const ArgList& args, const OpenedSource* source,
                                     ProcessOptions options) {
  auto program = require_tool(tool);
  if (!program.ok()) return std::move(program).error();
  // Replaces any stall timeout in the caller's options; the default of 30 s becomes 30000.
  options.stall_timeout_ms = static_cast<int>(std::chrono::milliseconds(tool_stall_limit()).count());
  if (source) options.inherited_fd = source->fd();
  auto output = run_process(*program, args, options);
  if (!output.ok()) return output;
  if (output->stalled) return tool_stalled(tool, run_subject(args, source));
  if (source) output->stderr_bytes = source->in_source_words(output->stderr_bytes);
  return output;
}

std::string run_subject(const ArgList& args, const OpenedSource* source) {
  if (source) return source->path();
  // Without a source the first input names the run: -y -i a.mp4 b.png gives a.mp4. With no -i it
  // is the last argument.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") return args[i + 1];
  }
  return args.empty() ? std::string() : args.back();
}

AppError tool_failure(std::string_view tool, const ProcessOutput& output, const ArgList& args,
                      const OpenedSource* source) {
  // A canceled run is not reported as killed, even when a signal ended it; its error output is
  // used instead.
  if (output.term_signal != 0 && !output.canceled) return tool_killed(tool, output.term_signal, run_subject(args, source));
  return AppError::media_operation(output.stderr_trimmed());
}

}  // namespace korvane
