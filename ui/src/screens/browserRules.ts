// Pure rules of the project browser: sorting, filtering, summaries and the new-project request.
import type { NewProjectRequest, ProjectData, RecentProjectSummary } from "../model/types";

export type SortMode = "recent" | "name" | "duration";

/** A sorted copy; ties keep the listing order (the sort is stable). */
export function sortProjects(projects: readonly RecentProjectSummary[], mode: string): RecentProjectSummary[] {
  const copy = [...projects];
  if (mode === "name") copy.sort((a, b) => a.name.localeCompare(b.name));
  else if (mode === "duration") copy.sort((a, b) => b.durationUs - a.durationUs);
  else copy.sort((a, b) => b.modifiedAt.localeCompare(a.modifiedAt));
  return copy;
}

/** Projects whose name contains the search text, both lower-cased by the locale; the text is not trimmed. */
export function filterProjects(projects: readonly RecentProjectSummary[], search: string): RecentProjectSummary[] {
  if (search === "") return [...projects];
  const needle = search.toLocaleLowerCase();
  return projects.filter((p) => p.name.toLocaleLowerCase().includes(needle));
}

export function summaryFromProject(project: ProjectData): RecentProjectSummary {
  const m = project.metadata;
  return {
    id: m.id,
    name: m.name,
    path: project.path,
    modifiedAt: m.modifiedAt,
    durationUs: m.durationUs,
    width: m.width,
    height: m.height,
    frameRateNum: m.frameRateNum,
    frameRateDen: m.frameRateDen,
    thumbnailPath: m.thumbnailPath,
    missingMediaCount: project.media.filter((item) => item.missing).length,
  };
}

export function newProjectRequest(name: string, saveLocation: string): NewProjectRequest {
  return {
    name,
    saveLocation,
    aspectRatio: "16:9",
    width: 1920,
    height: 1080,
    frameRateNum: 30,
    frameRateDen: 1,
    backgroundColor: "#000000",
    startingPreset: "Default",
  };
}
