// The captions form, the job run with its progress dialog, and the insertion of the result.
import type { Backend } from "../bridge/backend";
import type { HostEvent } from "../bridge/transport";
import type { CaptionGenerateRequest, CaptionProgress } from "../model/types";
import type { EditorStore } from "../store/editorStore";
import type { Modals } from "../kit/modals";
import type { Toasts } from "../kit/toasts";
import { errorText } from "../kit/modals";
import { escapeHtml } from "../kit/dom";
import {
  VOCABULARY_MAX_TYPED,
  captionFailureMessage,
  captionFormValues,
  captionJobId,
  captionVocabulary,
  captionsAddedText,
  isCancellation,
  progressDurationText,
  progressPercent,
  selectedTimelineRange,
  type CaptionFormValues,
} from "./captionRules";

export const CAPTIONS_PROGRESS_EVENT = "korvane://captions-progress";

export type ListenEvent = <T>(event: string, handler: (event: HostEvent<T>) => void) => Promise<() => void>;

export interface CaptionsDeps {
  backend: Backend;
  store: EditorStore;
  modals: Modals;
  toasts: Toasts;
  listenEvent: ListenEvent;
}

export interface CaptionProgressHandle {
  readonly cancelled: boolean;
  update(report: CaptionProgress): void;
  close(): void;
}

type Options = readonly (readonly [value: string, text: string])[];

const FIELDS: readonly { label: string; name: string; options: Options }[] = [
  { label: "Audio source", name: "source", options: [["entireTimeline", "Entire timeline"], ["selectedRange", "Selected range"]] },
  {
    label: "Language",
    name: "language",
    options: [
      ["auto", "Detect automatically"], ["english", "English"], ["danish", "Danish"], ["german", "German"],
      ["swedish", "Swedish"], ["norwegian", "Norwegian"], ["dutch", "Dutch"], ["french", "French"],
      ["spanish", "Spanish"], ["other", "Other supported languages"],
    ],
  },
  { label: "Quality", name: "quality", options: [["fast", "Fast - Base"], ["accurate", "Accurate - Small"]] },
];

const DESTINATION: Options = [["newTrack", "Create new caption track"], ["replaceTrack", "Replace existing caption track"]];

function selectHtml(label: string, name: string, options: Options): string {
  const items = options.map(([value, text]) => `<option value="${value}">${escapeHtml(text)}</option>`).join("");
  return `<label><span>${escapeHtml(label)}</span><select name="${name}">${items}</select></label>`;
}

/** The form; the prefill goes in whole (the length limit only stops typing). */
export function captionFormHtml(prefill: string): string {
  return (
    `<form class="form-grid form-grid--single caption-form" data-caption-form>` +
    FIELDS.map((f) => selectHtml(f.label, f.name, f.options)).join("") +
    `<details class="caption-advanced"><summary>Advanced</summary>` +
    `<label><span>Names and terms</span><textarea name="vocabularyPrompt" rows="3" maxlength="${VOCABULARY_MAX_TYPED}">${escapeHtml(prefill)}</textarea></label>` +
    `</details>` +
    selectHtml("Destination", "destination", DESTINATION) +
    `</form>`
  );
}

function readForm(dialog: HTMLElement): CaptionFormValues {
  const form = dialog.querySelector<HTMLFormElement>("[data-caption-form]");
  return captionFormValues((name) => {
    const field = form?.elements.namedItem(name);
    return field instanceof HTMLSelectElement || field instanceof HTMLTextAreaElement ? field.value : null;
  });
}

const PROGRESS_BODY =
  `<div class="caption-progress">` +
  `<div class="caption-progress__header"><span data-caption-phase>Preparing</span><strong data-caption-percent>0%</strong></div>` +
  `<div class="progress-bar progress-bar--determinate" aria-hidden="true"><span data-caption-progress-bar style="width: 0%"></span></div>` +
  `<div class="caption-progress__meta"><span data-caption-message>Starting offline caption generation.</span>` +
  `<span data-caption-duration>00:00 / 00:00</span></div>` +
  `</div>`;

/** The progress dialog of one job: Cancel and the close button ask the host to stop it; Escape does nothing. */
export function openCaptionProgress(deps: Pick<CaptionsDeps, "modals" | "backend">, jobId: string): CaptionProgressHandle {
  let cancelled = false;
  const dialog = deps.modals.open({
    title: "Generating captions",
    body: PROGRESS_BODY,
    buttons: [{ id: "cancel", label: "Cancel", kind: "secondary" }],
    closeOnEscape: false,
    onClose: (action) => {
      if (action !== "cancel" && action !== "close") return;
      cancelled = true;
      deps.backend.cancelCaptionJob(jobId).catch(() => undefined);
    },
  });
  const part = (name: string): HTMLElement | null => dialog.querySelector<HTMLElement>(`[data-caption-${name}]`);
  return {
    get cancelled() {
      return cancelled;
    },
    update(report) {
      const p = progressPercent(report.percentage);
      const phase = part("phase");
      const percent = part("percent");
      const bar = part("progress-bar");
      const message = part("message");
      const duration = part("duration");
      if (phase) phase.textContent = String(report.phase ?? "");
      if (percent) percent.textContent = `${p}%`;
      if (bar) bar.style.width = `${p}%`;
      if (message) message.textContent = String(report.message ?? "");
      if (duration) duration.textContent = progressDurationText(report);
    },
    close() {
      if (dialog.isConnected) deps.modals.close(dialog, "done");
    },
  };
}

/** One caption job from the form's values to the inserted clips or the reported failure. */
export async function generateCaptions(deps: CaptionsDeps, values: CaptionFormValues): Promise<void> {
  const { modals, toasts, store, backend } = deps;
  let range = null;
  if (values.source === "selectedRange") {
    const state = store.getState();
    range = selectedTimelineRange(state.project, state.selectedClipIds);
    if (!range) {
      modals.error("No selected range", "Select one or more timeline clips before generating captions for a selected range.");
      return;
    }
  }
  const project = store.getState().project;
  const jobId = captionJobId();
  const progress = openCaptionProgress(deps, jobId);
  let unlisten: (() => void) | null = null;
  try {
    unlisten = await deps.listenEvent<CaptionProgress>(CAPTIONS_PROGRESS_EVENT, (event) => {
      if (event.payload?.jobId === jobId) progress.update(event.payload);
    });
    const request: CaptionGenerateRequest = {
      jobId,
      project,
      source: values.source as CaptionGenerateRequest["source"],
      rangeStartUs: range ? range.startUs : null,
      rangeDurationUs: range ? range.durationUs : null,
      language: values.language,
      quality: values.quality as CaptionGenerateRequest["quality"],
      vocabularyPrompt: values.vocabularyPrompt,
      destination: values.destination as CaptionGenerateRequest["destination"],
    };
    const result = await backend.generateCaptions(request);
    progress.close();
    const captions = Array.isArray(result?.captions) ? result.captions : [];
    if (captions.length === 0) {
      modals.error(
        "No speech found",
        "Korvane finished listening to the selected timeline audio, but Whisper did not return any captions.",
      );
    } else {
      // Inserted even when Cancel was pressed meanwhile: the work is done and can be undone.
      store.insertGeneratedCaptions(captions, result.destination, result.language ?? null);
      toasts.show("success", "Captions generated", captionsAddedText(captions.length));
    }
  } catch (error) {
    progress.close();
    const text = errorText(error);
    if (isCancellation(progress.cancelled, text)) {
      toasts.show("info", "Caption generation canceled");
    } else {
      modals.error("Caption generation failed", captionFailureMessage(text), text);
    }
  } finally {
    unlisten?.();
  }
}

/** Shows the form; on "Generate captions" runs the job. Cancel ends everything. */
export async function openCaptionDialog(deps: CaptionsDeps): Promise<void> {
  const prefill = captionVocabulary(deps.store.getState().project);
  const values = await deps.modals.form<CaptionFormValues>({
    title: "Generate captions",
    body: captionFormHtml(prefill),
    submitLabel: "Generate captions",
    collect: readForm,
  });
  if (values) await generateCaptions(deps, values);
}
