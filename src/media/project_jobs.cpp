#include "media/project_jobs.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "media/cache_paths.h"
#include "media/import.h"
#include "media/partial_file.h"
#include "media/probe.h"
#include "media/tool_run.h"
#include "media/tools.h"
#include "project/storage/project_store.h"
#include "support/process.h"
#include "support/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The source the export would read, when the plan got that far.
const MediaItem* export_source(const ProjectData& project, bool wav) {
  const Clip* clip = export_clip(project, wav);
  if (!clip || !clip->media_id) return nullptr;
  for (const MediaItem& item : project.media) {
    if (item.id == *clip->media_id) return &item;
  }
  return nullptr;
}

// ffmpeg ends with success also when nothing of the range lies in the source
// (an MP4 of a few hundred bytes without streams): the output (`written`,
// on its way to `output`) must hold the kind of stream asked for, with a length.
Status check_export_output(const fs::path& written, const std::string& output, bool wav) {
  const std::string empty = "The export produced no " + std::string(wav ? "sound" : "picture") + " in " + output +
                            "; the range may lie past the end of the source media";
  if (!is_nonempty_file(written)) return AppError::export_failed(empty);
  if (!find_tool("ffprobe")) return {};  // nothing more can be known without the prober
  auto probe = probe_media(written.native());
  if (!probe.ok()) return AppError::export_failed(empty);
  bool wanted_stream = false;
  int64_t longest = 0;
  if (probe->format && probe->format->duration) longest = seconds_text_to_us(*probe->format->duration).value_or(0);
  for (const ProbeStream& stream : probe->streams.value_or(std::vector<ProbeStream>{})) {
    if (stream.codec_type == (wav ? "audio" : "video")) wanted_stream = true;
    if (stream.duration) longest = std::max(longest, seconds_text_to_us(*stream.duration).value_or(0));
  }
  if (!wanted_stream || longest <= 0) return AppError::export_failed(empty);
  return {};
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Why a file could not be written, in the words ffmpeg passes on (its own
// messages are never translated); the first one on a line about writing
// `written` names the cause, in the host's words.
std::optional<std::string> write_failure(std::string_view stderr_text, const fs::path& written) {
  static constexpr std::pair<std::string_view, int> kCauses[] = {
      {"No space left on device", ENOSPC}, {"Disk quota exceeded", EDQUOT}, {"Read-only file system", EROFS},
      {"Permission denied", EACCES},       {"Operation not permitted", EPERM}, {"Input/output error", EIO},
      {"File too large", EFBIG},
  };
  const std::string name = written.filename().string();
  size_t start = 0;
  while (start < stderr_text.size()) {
    size_t end = stderr_text.find('\n', start);
    if (end == std::string_view::npos) end = stderr_text.size();
    const std::string_view line = stderr_text.substr(start, end - start);
    start = end + 1;
    // A source that cannot be read says so with its own path, never with "writ".
    const bool about_output = line.find(name) != std::string_view::npos || line.find("writ") != std::string_view::npos;
    if (!about_output) continue;
    for (const auto& [words, cause] : kCauses) {
      if (line.find(words) != std::string_view::npos) return os_error_text(cause);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ProjectData> run_import_media_job(const std::string& project_path, const std::vector<std::string>& paths) {
  // The job's loads and its import share what they met: a file that did
  // not answer one of them is not waited on again by the others.
  ToolAnswers answers;
  const DerivativesRefresher refresh = [&answers](ProjectData& project) {
    return refresh_missing_derivatives_sharing(project, answers);
  };
  auto project = load_project_file(project_path, refresh);
  if (!project.ok()) return std::move(project).error();
  auto items = import_media_files(project->metadata.id, paths, &answers);
  if (!items.ok()) return std::move(items).error();
  return merge_imported_media(project_path, std::move(items).value(), refresh);
}

Result<ExportResult> run_export_job(const std::string& project_path, const ExportRequest& request) {
  auto ffmpeg = require_tool("ffmpeg");
  if (!ffmpeg.ok()) return std::move(ffmpeg).error();
  KV_TRY(require_no_nul(request.output_path));
  auto project = load_project_file(project_path, refresh_missing_derivatives);
  if (!project.ok()) return std::move(project).error();

  const fs::path output(request.output_path);
  if (output.has_parent_path()) KV_TRY(create_folder_tree(output.parent_path()));

  auto args = plan_export(*project, request);
  if (!args.ok()) return std::move(args).error();
  // "-y" would overwrite the source while ffmpeg is still reading it.
  const bool wav = export_format_from_path(request.output_path) == ExportFormat::Wav;
  if (const MediaItem* source = export_source(*project, wav); source && same_file(source->source_path, request.output_path)) {
    return AppError::export_failed("The output file is the source media: " + request.output_path);
  }
  if (same_file(project_path, request.output_path)) {
    return AppError::export_failed("The output file is the project file: " + request.output_path);
  }
  // The source as checked by the plan is the one ffmpeg reads, opened once.
  const MediaItem* source_item = export_source(*project, wav);
  if (!source_item) return AppError::export_failed("The source media is missing from the project");
  auto source = OpenedSource::open(source_item->source_path);
  if (!source.ok()) return std::move(source).error();
  // How the picture carries transparency, where it starts, its transfer
  // and its animation are the file's own facts: read them now.
  auto read = read_export_source(*source);
  if (!read.ok()) return std::move(read).error();
  const ExportSourceFacts& facts = *read;
  args = plan_export(*project, request, facts);
  if (!args.ok()) return std::move(args).error();

  // Written beside the output and moved onto it only once it passed its
  // checks: a failure leaves whatever the output path held (last week's
  // export, say) as it was, and nothing else behind. Partial files of
  // exports that were killed midway go the next time an export writes here;
  // those that other exports still write, and the output itself, stay.
  remove_abandoned_partial_files(folder_of(output), output);
  auto created = PartialFile::create(output);
  if (!created.ok()) return AppError::export_failed(created.error().detail);
  PartialFile partial = std::move(created).value();
  ExportRequest writing = request;
  writing.output_path = partial.path().native();
  auto written_args = plan_export(*project, writing, facts);
  if (!written_args.ok()) return std::move(written_args).error();
  const std::string planned_input = tool_path_arg(source_item->source_path);
  for (size_t i = 0; i + 1 < written_args->size(); ++i) {
    if ((*written_args)[i] == "-i" && (*written_args)[i + 1] == planned_input) (*written_args)[i + 1] = source->tool_path();
  }

  ExportResult result;
  result.output_path = path_text(output);
  result.command_preview = command_preview(path_text(*ffmpeg), *args);
  ProcessOptions options;
  options.keep_stdout = false;
  auto run = run_media_tool("ffmpeg", *written_args, &*source, options);
  if (!run.ok()) {
    if (is_tool_stall(run.error())) return AppError::export_failed(run.error().detail);
    return std::move(run).error();
  }
  result.stderr_text = run->stderr_text();
  // ffmpeg may end with success after failing to write the file's end.
  if (auto failed = write_failure(result.stderr_text, partial.path())) {
    return AppError::export_failed("Cannot write into " + path_text(folder_of(output)) + ": " + *failed + "\n" +
                                   result.stderr_text);
  }
  if (!run->succeeded()) return AppError::export_failed(result.stderr_text);
  KV_TRY(check_export_output(partial.path(), request.output_path, wav));
  if (Status placed = partial.move_into_place(output); !placed.ok()) return AppError::export_failed(placed.error().detail);
  return result;
}

}  // namespace korvane
