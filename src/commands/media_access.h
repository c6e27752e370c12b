// The page shows the media of the projects the host hands it, wherever those
// files lie (footage on another disk): each one is admitted to the asset
// scope for the rest of the run. Only the files themselves, and only those
// whose name makes them media the importer would take, so a project file
// cannot open anything else to the page.
#pragma once

#include "host/command.h"
#include "project/records.h"

namespace korvane::commands {

void admit_media_file(AppHandle* app, const MediaItem& item);
void admit_project_media(AppHandle* app, const ProjectData& project);

// Answers a project, its media admitted first.
Answer project_answer(AppHandle* app, const Result<ProjectData>& project);
// Answers a media item, its file admitted first.
Answer media_item_answer(AppHandle* app, const Result<MediaItem>& item);

}  // namespace korvane::commands
