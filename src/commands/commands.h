// The 24 command bodies. Each decodes its own arguments in order (a failed
// argument throws ArgumentError) and answers; blocking bodies return the work
// to run on the blocking pool instead of doing it.
#pragma once

#include "host/command.h"

namespace korvane::commands {

// Projects (task).
Answer list_recent_projects(const CommandRequest& request);
Answer create_project(const CommandRequest& request);
Answer open_project(const CommandRequest& request);
Answer save_project(const CommandRequest& request);
Answer rename_project(const CommandRequest& request);
Answer duplicate_project(const CommandRequest& request);
Answer remove_recent_project(const CommandRequest& request);
Answer delete_project(const CommandRequest& request);
Answer collect_project_files(const CommandRequest& request);
Answer relink_media(const CommandRequest& request);

// Settings (task).
Answer get_settings(const CommandRequest& request);
Answer save_settings(const CommandRequest& request);

// Media (blocking).
BlockingJob import_media(const CommandRequest& request);
BlockingJob render_preview_frame(const CommandRequest& request);
BlockingJob freeze_frame(const CommandRequest& request);
BlockingJob extract_audio_clip(const CommandRequest& request);
BlockingJob reverse_clip(const CommandRequest& request);

// Export.
BlockingJob export_project(const CommandRequest& request);
Answer probe_export_capabilities(const CommandRequest& request);

// Captions.
BlockingJob generate_captions(const CommandRequest& request);
Answer cancel_caption_job(const CommandRequest& request);  // inline

// System.
Answer reveal_in_explorer(const CommandRequest& request);
Answer get_diagnostics(const CommandRequest& request);
Answer open_devtools(const CommandRequest& request);  // inline

}  // namespace korvane::commands
