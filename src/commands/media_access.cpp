/*
 * Admits media files to the page before the answer naming them is built, so the page cannot ask
 * for a file ahead of its admission.
 */
#include "commands/media_access.h"

#include "media/probe.h"
#include "project/record_json.h"

namespace korvane::commands {

void admit_media_file(AppHandle* app, const MediaItem& item) {
  // Without an app, or with a path of no known media kind, the item is skipped silently and still
  // answered.
  if (app && media_kind_for_path(item.source_path)) app->admit_media_file(item.source_path);
}

void admit_project_media(AppHandle* app, const ProjectData& project) {
  for (const MediaItem& item : project.media) admit_media_file(app, item);
}

Answer project_answer(AppHandle* app, const Result<ProjectData>& project) {
  if (project.ok()) admit_project_media(app, project.value());
  return answer_from(project, project_response_body);
}

Answer media_item_answer(AppHandle* app, const Result<MediaItem>& item) {
  if (item.ok()) admit_media_file(app, item.value());
  return answer_from(item, media_item_response_body);
}

}  // namespace korvane::commands
