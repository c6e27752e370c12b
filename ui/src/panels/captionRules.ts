// Pure rules of the captions dialog: the names-and-terms prefill, the selected range, progress texts.
import type { CaptionProgress, ProjectData } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { formatDuration } from "../model/timeFormat";

export const MAX_VOCABULARY_TERMS = 18;
export const VOCABULARY_MAX_TYPED = 700;

const SEPARATORS = /[\s,;:()[\]{}"'\\/|]+/;

function looksLikeName(piece: string): boolean {
  return (
    /[A-Z][a-z]+[A-Z]/.test(piece) || // McKenzie, YouTube
    /[A-Z]{2}/.test(piece) || // NASA
    /[-_]/.test(piece) ||
    /[0-9]/.test(piece) ||
    piece.length >= 11
  );
}

/** The names and terms in a text: pieces that look like a proper name, a code or a long word. */
export function vocabularyTerms(text: string): string[] {
  const withoutExtension = text.replace(/\.[A-Za-z0-9]{2,5}$/, "");
  const terms: string[] = [];
  for (const raw of withoutExtension.split(SEPARATORS)) {
    const piece = raw.trim().replace(/^[-_.]+/, "").replace(/[-_.]+$/, "");
    if (piece.length < 4 || /^[0-9]+$/.test(piece)) continue;
    if (looksLikeName(piece)) terms.push(piece);
  }
  return terms;
}

function fileStem(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(0, dot) : name;
}

/** The prefill of "Names and terms": the first 18 distinct terms (any case) of the project's texts. */
export function captionVocabulary(project: ProjectData): string {
  const texts: unknown[] = [project.metadata?.name];
  for (const s of project.sequences ?? []) texts.push(s.name);
  for (const m of project.media ?? []) {
    texts.push(m.name);
    if (typeof m.sourcePath === "string") texts.push(fileStem(m.sourcePath));
  }
  for (const c of project.clips ?? []) {
    texts.push(c.name);
    const text = clipProperties(c).text;
    if (typeof text === "string") texts.push(text);
  }
  const seen = new Set<string>();
  const terms: string[] = [];
  for (const text of texts) {
    if (typeof text !== "string" || text === "") continue;
    for (const term of vocabularyTerms(text)) {
      const key = term.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      terms.push(term);
    }
  }
  return terms.slice(0, MAX_VOCABULARY_TERMS).join(". ");
}

export interface TimelineRange {
  startUs: number;
  durationUs: number;
}

/** The span from the earliest selected clip's start to the latest end, gaps included; null when empty. */
export function selectedTimelineRange(project: ProjectData, selectedClipIds: readonly string[]): TimelineRange | null {
  const wanted = new Set(selectedClipIds);
  let start = Infinity;
  let end = -Infinity;
  for (const c of project.clips) {
    if (!wanted.has(c.id)) continue;
    start = Math.min(start, c.startUs);
    end = Math.max(end, c.startUs + c.durationUs);
  }
  return end > start ? { startUs: start, durationUs: end - start } : null;
}

/** A report's percentage as shown: clamped to 0..100, whole, halves upward; no number shows 0. */
export function progressPercent(percentage: unknown): number {
  const n = typeof percentage === "number" ? percentage : Number(percentage);
  if (!Number.isFinite(n)) return 0;
  return Math.round(Math.min(100, Math.max(0, n)));
}

/** "1:05 / 1:02:05": processed and total time of a report. */
export function progressDurationText(report: Pick<CaptionProgress, "processedDurationUs" | "totalDurationUs">): string {
  return `${formatDuration(Number(report.processedDurationUs))} / ${formatDuration(Number(report.totalDurationUs))}`;
}

/** A failure that counts as a cancellation: the user pressed Cancel, or the text says "canceled". */
export function isCancellation(cancelled: boolean, failureText: string): boolean {
  return cancelled || failureText.toLowerCase().includes("canceled");
}

export const CAPTION_FAILURE_SENTENCE = "Korvane could not generate captions from the timeline audio.";

/**
 * The sentence of a failed caption job. A missing speech model is what every user without models
 * meets, so the host's own words about it are shown in the dialog, not folded away.
 */
export function captionFailureMessage(failureText: string): string {
  if (!/not bundled/i.test(failureText)) return CAPTION_FAILURE_SENTENCE;
  return `${CAPTION_FAILURE_SENTENCE} ${failureText.replace(/^Caption generation failed:\s*/, "")}`;
}

export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

export function captionsAddedText(n: number): string {
  return `${plural(n, "editable caption clip")} added`;
}

/** "caption-" and a UUID; where the web view has no UUID function, the time in milliseconds. */
export function captionJobId(source: { randomUUID?: () => string } | undefined = globalThis.crypto, now = Date.now()): string {
  if (source && typeof source.randomUUID === "function") return `caption-${source.randomUUID()}`;
  return `caption-${now}`;
}

export interface CaptionFormValues {
  source: string;
  language: string;
  quality: string;
  vocabularyPrompt: string;
  destination: string;
}

/** The form's values; an absent field takes its first option. */
export function captionFormValues(read: (name: string) => string | null): CaptionFormValues {
  return {
    source: read("source") ?? "entireTimeline",
    language: read("language") ?? "auto",
    quality: read("quality") ?? "fast",
    vocabularyPrompt: read("vocabularyPrompt") ?? "",
    destination: read("destination") ?? "newTrack",
  };
}
