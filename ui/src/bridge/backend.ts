// `Backend`: one method per host command, each one `invoke` whose promise it
// returns unchanged (no caching, retry, queueing or error translation).
import type {
  AppSettings,
  CaptionGenerateRequest,
  CaptionGenerateResult,
  Diagnostics,
  ExportCapabilities,
  ExportRequest,
  ExportResult,
  MediaItem,
  NewProjectRequest,
  ProjectData,
  RecentProjectSummary,
} from "../model/types";
import {
  normalizeCaptionRequest,
  normalizeExportRequest,
  normalizeNewProjectRequest,
  normalizeProject,
  projectFromHost,
  roundInt,
} from "./normalize";
import { invoke as channelInvoke, type Invoke } from "./transport";

export class Backend {
  constructor(private readonly invoke: Invoke = channelInvoke) {}

  listRecentProjects(): Promise<RecentProjectSummary[]> {
    return this.invoke("list_recent_projects");
  }
  createProject(request: NewProjectRequest): Promise<ProjectData> {
    return this.invoke<ProjectData>("create_project", { request: normalizeNewProjectRequest(request) }).then(projectFromHost);
  }
  openProject(path: string): Promise<ProjectData> {
    return this.invoke<ProjectData>("open_project", { path }).then(projectFromHost);
  }
  saveProject(project: ProjectData): Promise<null> {
    return this.invoke("save_project", { project: normalizeProject(project) });
  }
  renameProject(path: string, newName: string): Promise<ProjectData> {
    return this.invoke<ProjectData>("rename_project", { path, newName }).then(projectFromHost);
  }
  duplicateProject(path: string): Promise<ProjectData> {
    return this.invoke<ProjectData>("duplicate_project", { path }).then(projectFromHost);
  }
  removeRecentProject(path: string): Promise<null> {
    return this.invoke("remove_recent_project", { path });
  }
  deleteProject(path: string): Promise<null> {
    return this.invoke("delete_project", { path });
  }
  collectProjectFiles(path: string, destination: string): Promise<string> {
    return this.invoke("collect_project_files", { path, destination });
  }
  importMedia(projectPath: string, paths: string[]): Promise<ProjectData> {
    return this.invoke<ProjectData>("import_media", { projectPath, paths }).then(projectFromHost);
  }
  relinkMedia(projectPath: string, mediaId: string, newPath: string): Promise<ProjectData> {
    return this.invoke<ProjectData>("relink_media", { projectPath, mediaId, newPath }).then(projectFromHost);
  }
  renderPreviewFrame(projectId: string, mediaId: string, sourcePath: string, timeUs: number): Promise<string> {
    return this.invoke("render_preview_frame", { projectId, mediaId, sourcePath, timeUs: roundInt(timeUs) });
  }
  freezeFrame(projectId: string, sourcePath: string, timeUs: number): Promise<MediaItem> {
    return this.invoke("freeze_frame", { projectId, sourcePath, timeUs: roundInt(timeUs) });
  }
  extractAudio(projectId: string, sourcePath: string, sourceInUs: number, durationUs: number): Promise<MediaItem> {
    return this.invoke("extract_audio_clip", {
      projectId,
      sourcePath,
      sourceInUs: roundInt(sourceInUs),
      durationUs: roundInt(durationUs),
    });
  }
  reverseClip(projectId: string, sourcePath: string, sourceInUs: number, durationUs: number): Promise<MediaItem> {
    return this.invoke("reverse_clip", {
      projectId,
      sourcePath,
      sourceInUs: roundInt(sourceInUs),
      durationUs: roundInt(durationUs),
    });
  }
  generateCaptions(request: CaptionGenerateRequest): Promise<CaptionGenerateResult> {
    return this.invoke("generate_captions", { request: normalizeCaptionRequest(request) });
  }
  cancelCaptionJob(jobId: string): Promise<null> {
    return this.invoke("cancel_caption_job", { jobId });
  }
  exportProject(projectPath: string, request: ExportRequest): Promise<ExportResult> {
    return this.invoke("export_project", { projectPath, request: normalizeExportRequest(request) });
  }
  probeExportCapabilities(): Promise<ExportCapabilities> {
    return this.invoke("probe_export_capabilities");
  }
  getSettings(): Promise<AppSettings> {
    return this.invoke("get_settings");
  }
  saveSettings(settings: AppSettings): Promise<null> {
    return this.invoke("save_settings", { settingsValue: settings });
  }
  revealInExplorer(path: string): Promise<null> {
    return this.invoke("reveal_in_explorer", { path });
  }
  getDiagnostics(): Promise<Diagnostics> {
    return this.invoke("get_diagnostics");
  }
  openDevtools(): Promise<null> {
    return this.invoke("open_devtools");
  }
}
