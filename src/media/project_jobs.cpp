#include "media/project_jobs.h"

#include <sys/stat.h>

#include "media/cache_paths.h"
#include "media/import.h"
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

}  // namespace

Result<ProjectData> run_import_media_job(const std::string& project_path, const std::vector<std::string>& paths) {
  auto project = load_project_file(project_path, refresh_missing_derivatives);
  if (!project.ok()) return std::move(project).error();
  auto items = import_media_files(project->metadata.id, paths);
  if (!items.ok()) return std::move(items).error();
  return merge_imported_media(project_path, std::move(items).value(), refresh_missing_derivatives);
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

  ExportResult result;
  result.output_path = path_text(output);
  result.command_preview = command_preview(path_text(*ffmpeg), *args);
  ProcessOptions options;
  options.keep_stdout = false;
  auto run = run_process(*ffmpeg, *args, options);
  if (!run.ok()) return std::move(run).error();
  result.stderr_text = run->stderr_text();
  if (!run->succeeded()) return AppError::export_failed(result.stderr_text);
  return result;
}

}  // namespace korvane
