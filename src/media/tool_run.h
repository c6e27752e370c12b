// Running ffmpeg or ffprobe on a source file: the file is opened once, after
// its check, and the tool reads that very file; a run that stops making
// progress is ended rather than waited on for ever.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "media/command_lines.h"
#include "support/error.h"
#include "support/process.h"

namespace korvane {

// How long a media tool may show no progress at all (no output, no CPU time,
// no byte read or written) before it is ended: 30 s, twice what a sleeping
// disk or a busy network share takes to answer again. A long file never
// needs more, as reading and encoding it is progress all along.
// KORVANE_TOOL_STALL_SECONDS (a whole number above 0) sets another bound.
std::chrono::seconds tool_stall_limit();

// MediaOperation "<Tool> did not answer within N s: <path>".
AppError tool_stalled(std::string_view tool_name, std::string_view path);
// Whether `error` is one made by tool_stalled.
bool is_tool_stall(const AppError& error);
// MediaOperation "<Tool> was ended by signal N before it answered: <path>"
// (killed by the user or by the system, say for want of memory).
AppError tool_killed(std::string_view tool_name, int signal, std::string_view path);
// Whether a tool ended without an answer about its file (it stalled, or a
// signal ended it): what it would have told is unknown, not refused, and
// another run may give it.
bool is_tool_cut_short(const AppError& error);

// A regular file held open for a tool. The tool is told to read tool_path(),
// a link in a private folder, named with the source's extension (which
// ffmpeg goes by for some formats), that leads to the descriptor the tool
// inherits: what the tool reads is the file that was checked, even when the
// name is given to another file (a FIFO, say) meanwhile.
class OpenedSource {
 public:
  // PathNotAllowed "<path> is not a readable file" unless `path` is a
  // regular file that can be opened for reading.
  static Result<OpenedSource> open(std::string_view path);
  // The same for a file the caller has already opened and checked: the
  // tool reads that very file (a copy of `fd` is held; `path` names it in
  // messages).
  static Result<OpenedSource> adopt(int fd, std::string_view path);
  OpenedSource(OpenedSource&& other) noexcept;
  OpenedSource& operator=(OpenedSource&&) = delete;
  OpenedSource(const OpenedSource&) = delete;
  OpenedSource& operator=(const OpenedSource&) = delete;
  ~OpenedSource();

  const std::string& path() const { return path_; }
  const std::string& tool_path() const { return tool_path_; }
  int fd() const { return fd_; }
  // The tool's text with tool_path() named as the source's own path.
  std::string in_source_words(std::string_view text) const;

 private:
  OpenedSource() = default;
  // Points tool_path() at descriptor 3 of the tool.
  void make_link();
  std::string path_;
  std::string tool_path_;
  std::filesystem::path link_folder_;
  int fd_ = -1;
};

// Runs `tool` (found by name) with the stall bound, handing it `source`
// when given. Fails with FfmpegUnavailable, Io when it cannot start, or
// tool_stalled naming run_subject. The error output is in the source's words.
Result<ProcessOutput> run_media_tool(std::string_view tool, const ArgList& args, const OpenedSource* source = nullptr,
                                     ProcessOptions options = {});
// The file a run is about: the source when given, else the path after
// "-i", else the last argument.
std::string run_subject(const ArgList& args, const OpenedSource* source);
// After a run that did not succeed: tool_killed when a signal ended it
// (and no cancel did), else MediaOperation with its trimmed error output.
AppError tool_failure(std::string_view tool, const ProcessOutput& output, const ArgList& args,
                      const OpenedSource* source);

}  // namespace korvane
