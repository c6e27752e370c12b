/*
 * Runs whisper-cli once over a prepared audio file and turns its JSON into captions.
 * run_whisper_transcription finds the tool, builds the arguments and passes one line callback to
 * run_process for both output streams. That callback turns percentages into progress events and
 * stores early lines, which whisper_error_lines condenses if the tool fails. The JSON is read only
 * after exit code 0 and a last look at the cancel flag, since the transcript comes from the file
 * and not from the streams.
 */
#include "captions/whisper_run.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "captions/grouping.h"
#include "captions/progress.h"
#include "captions/unicode.h"
#include "captions/whisper_output.h"
#include "media/tools.h"
#include "support/process.h"
#include "support/text.h"

namespace korvane::captions {

namespace fs = std::filesystem;

namespace {

// Percentage lines also take up slots among these 80; whisper_error_lines drops the "progress ="
// ones afterwards and keeps at most 8 others.
constexpr size_t kRetainedLines = 80;
constexpr size_t kErrorLines = 8;

// Any stat failure counts as absent, so a symlink whose target is gone gives false.
bool exists_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// whisper-cli is built statically here; a build that ships its libraries
// beside it is started in that folder.
fs::path library_folder(const fs::path& tool) {
  // A bare tool name has no folder to search, so the result is an empty path.
  if (!tool.has_parent_path()) return {};
  const fs::path dir = tool.parent_path();
  for (const fs::path& folder : {dir, dir / "binaries", dir / "resources" / "binaries"}) {
    // Both libraries must sit in the same folder; the first folder holding the pair wins.
    if (exists_following_links(folder / "libwhisper.so") && exists_following_links(folder / "libggml.so")) {
      return folder;
    }
  }
  return {};
}

// Reads a whole file; returns 0 or the errno of the failure.
int read_whole_file(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, so the read error is saved first.
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

}  // namespace

int whisper_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  const int count = CPU_COUNT(&set);
  if (count < 1) return 4;
  return std::min(count, 6);
}

std::vector<std::string> whisper_arguments(const WhisperRun& run, int threads) {
  std::vector<std::string> args = {
      "-m",   path_text(run.model_path),
      "-f",   path_text(run.wav_path),
      "-ojf",
      "-of",  path_text(run.output_base),
      "-pp",
      "-l",   run.language_code ? *run.language_code : std::string("auto"),
      "-dtw", run.model_id,
      "-sow",
      "-t",   std::to_string(threads),
      "-ng",
      // Flash attention is on by default in whisper.cpp 1.9 and silently
      // turns off the DTW token timestamps the captions are timed by.
      "-nfa",
      "-sns",
  };
  // A prompt of only white space counts as none; otherwise the text is passed on untrimmed.
  if (run.prompt && !trim_space(*run.prompt).empty()) {
    args.push_back("--prompt");
    args.push_back(*run.prompt);
    args.push_back("--carry-initial-prompt");
  }
  return args;
}

std::optional<int64_t> parse_progress_percent(std::string_view line) {
  // Only the first sign is considered: if no digits stand before it, a later percentage in the
  // line is not tried.
  const size_t percent = line.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  size_t end = percent;
  // Skip white space (Unicode) standing right before the sign.
  while (end > 0) {
    // Walks back over UTF-8 continuation bytes to the start of the last character, so a multi-byte
    // blank such as C2 A0 is tested whole.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    size_t length;
    // The decoded character must end exactly at end; a broken sequence stops the skipping.
    if (!is_unicode_space(decode_at(line, start, length)) || start + length != end) break;
    end = start;
  }
  // For "progress =  42%" end is 14 and begin moves back to 12, which gives 42.
  size_t begin = end;
  while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9') --begin;
  if (begin == end) return std::nullopt;
  int64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    const int digit = line[i] - '0';
    // Tests before multiplying, because signed overflow is undefined. With value
    // 922337203685477580 a digit 7 still fits, giving INT64_MAX, while a digit 8 returns none.
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string whisper_error_lines(const std::vector<std::string>& lines) {
  std::string out;
  size_t taken = 0;
  for (const std::string& line : lines) {
    const std::string_view trimmed = trim_space(line);
    // Skipped lines do not count towards the limit of eight.
    if (trimmed.empty() || trimmed.find("progress =") != std::string_view::npos) continue;
    if (taken == kErrorLines) break;
    if (!out.empty()) out += ' ';
    out += trimmed;
    ++taken;
  }
  return out;
}

std::string whisper_missing_text() {
  return "whisper.cpp is not bundled. Expected " + suffixed_tool_name("whisper-cli") +
         " and the whisper/ggml libraries in binaries.";
}

Result<Transcription> run_whisper_transcription(const WhisperRun& run) {
  const auto tool = find_tool("whisper-cli");
  if (!tool) return AppError::captions_failed(whisper_missing_text());
  const std::vector<std::string> args = whisper_arguments(run, whisper_thread_count());

  emit_caption_progress(run.app, run.job_id, "Transcribing", 25, 0, run.range_length_us,
                        "Listening to timeline audio.");

  // Both output streams are read together; every line that carries a
  // percentage is a report, and the first 80 lines are kept for the
  // failure text.
  std::vector<std::string> retained;
  // Captures by reference, so the copies set for stdout and stderr fill the same list; retained
  // and run must outlive the process run.
  auto on_line = [&](std::string_view raw) {
    const std::string_view line = trim_space(raw);
    if (line.empty()) return;
    if (const auto p = parse_progress_percent(line)) {
      const TranscribingShare share = transcribing_share(*p, run.range_length_us);
      emit_caption_progress(run.app, run.job_id, "Transcribing", share.percentage, share.processed_us,
                            run.range_length_us, "Listening to timeline audio.");
    }
    if (retained.size() < kRetainedLines) retained.emplace_back(line);
  };
  ProcessOptions options;
  options.on_stdout_line = on_line;
  options.on_stderr_line = on_line;
  options.keep_stdout = false;
  options.keep_stderr = false;
  const CancelFlag cancel = run.cancel;
  options.should_cancel = [cancel] { return is_canceled(cancel); };
  options.working_dir = library_folder(*tool);

  auto started = run_process(*tool, args, options);
  if (!started.ok()) {
    const AppError& error = started.error();
    return AppError::captions_failed("Whisper could not start the offline transcription process. " + error.detail);
  }
  const ProcessOutput& out = started.value();
  // Checked before the exit code, so that a run stopped on request is reported as canceled and not
  // as a Whisper failure.
  if (out.canceled) return AppError::captions_canceled();
  // A missing exit code is treated as a failure too.
  if (!(out.exit_code && *out.exit_code == 0)) {
    std::string details = whisper_error_lines(retained);
    if (details.empty()) details = "No additional Whisper details were provided.";
    return AppError::captions_failed("Whisper could not transcribe the extracted audio. " + details);
  }
  // Catches a cancel that arrived too late to stop the process, before any result is read.
  if (is_canceled(run.cancel)) return AppError::captions_canceled();

  emit_caption_progress(run.app, run.job_id, "Formatting captions", 97, run.range_length_us, run.range_length_us,
                        "Grouping words into editable caption clips.");

  fs::path json_path = run.output_base;
  // replace_extension drops whatever follows the last dot of the file name, so output_base must
  // come without one: "clip" gives "clip.json", but "clip.a" would also give "clip.json".
  json_path.replace_extension("json");
  std::string text;
  if (const int err = read_whole_file(json_path, text)) {
    return AppError::captions_failed("Whisper finished but did not produce caption JSON at " + path_text(json_path) +
                                     ". " + os_error_text(err));
  }
  // read_whisper_json requires valid UTF-8, so this check has to come first.
  if (!is_valid_utf8(text)) {
    return AppError::captions_failed("Whisper finished but did not produce caption JSON at " + path_text(json_path) +
                                     ". stream did not contain valid UTF-8");
  }
  WhisperJson output;
  std::string detail;
  if (!read_whisper_json(text, output, detail)) {
    return AppError::captions_failed("Whisper returned malformed caption JSON. " + detail);
  }
  Transcription result;
  // Offsets in the JSON are milliseconds from the start of the audio, while the range is in
  // microseconds: 1500 there equals 1500000 here.
  result.captions = captions_from_whisper(output, run.range_start_us, run.range_length_us);
  result.language = whisper_language(output);
  return result;
}

}  // namespace korvane::captions
