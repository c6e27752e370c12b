// The media jobs that read (and, for import, change) a stored project file.
#pragma once

#include <string>
#include <vector>

#include "media/export.h"
#include "project/records.h"
#include "support/error.h"

namespace korvane {

// Imports the files and merges them into the stored project (under the
// project's lock), answering the project as stored afterwards.
Result<ProjectData> run_import_media_job(const std::string& project_path, const std::vector<std::string>& paths);

// Encodes the export's clip from the stored project with ffmpeg.
Result<ExportResult> run_export_job(const std::string& project_path, const ExportRequest& request);

}  // namespace korvane
