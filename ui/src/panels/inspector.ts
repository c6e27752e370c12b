// The "Details" panel: the first selected clip's settings by tab, or the project's details.
import "./inspector.css";
import type { EditorStore } from "../store/editorStore";
import type { Clip, ProjectData } from "../model/types";
import { clipProperties, type PropertyPatch } from "../model/propertyMap";
import { shallowArrayEqual } from "../store/observable";
import { Disposer } from "../util/dispose";
import { escapeHtml } from "../kit/dom";
import { applyRunLayout } from "../kit/textRuns";
import { hydrateIcons } from "../kit/icons";
import { bindColorFields } from "../kit/colorPicker";
import { pickFontFile as pickFontFileFromHost } from "../bridge/pickers";
import {
  INSPECTOR_TABS,
  fontNameFromPath,
  hexColor,
  numberFieldEntry,
  inspectorTabsFor,
  nextActiveTab,
  resetPatch,
  shortClipName,
  sliderPercent,
  snapSliderValue,
  textAfterInput,
  type InspectorTab,
} from "./inspectorRules";
import {
  animationRows,
  audioRows,
  effectRows,
  emptyInspectorHtml,
  maskRows,
  speedRows,
  textRows,
  transitionRows,
  videoRows,
} from "./inspectorRows";
import { pickScreenColor } from "./eyedropper";
import { InspectorRowsView } from "./inspectorUpdate";

interface LiveEdit {
  clipId: string;
}

interface SliderGesture extends LiveEdit {
  slider: HTMLElement;
  pointerId: number;
  stop: () => void;
}

export interface InspectorOptions {
  /** The host's font dialog; replaceable for tests. */
  pickFontFile?: () => Promise<string | null>;
}

export function setSliderFill(slider: HTMLElement, min: number, max: number, value: number): void {
  const p = `${sliderPercent(value, min, max)}%`;
  const fill = slider.querySelector<HTMLElement>(".property-slider__fill");
  const thumb = slider.querySelector<HTMLElement>(".property-slider__thumb");
  if (fill) fill.style.width = p;
  if (thumb) thumb.style.left = p;
}

function sliderRange(slider: HTMLElement): { key: string; min: number; max: number; step: number } {
  const read = (name: string, fallback: number): number => {
    const n = Number(slider.dataset[name]);
    return slider.dataset[name] !== undefined && Number.isFinite(n) ? n : fallback;
  };
  return { key: slider.dataset.property ?? "", min: read("min", 0), max: read("max", 1), step: read("step", 1) };
}

export class Inspector {
  readonly element: HTMLElement;
  activeTab: InspectorTab = "video";
  private liveTextEdit: LiveEdit | null = null;
  private sliderGesture: SliderGesture | null = null;
  private shownClipId: string | null = null;
  private readonly context: HTMLElement;
  private readonly tabs: HTMLElement;
  private readonly body: HTMLElement;
  private readonly rows: InspectorRowsView;
  private readonly disposer = new Disposer();
  private readonly pickFontFile: () => Promise<string | null>;

  constructor(
    private readonly store: EditorStore,
    options: InspectorOptions = {},
  ) {
    this.pickFontFile = options.pickFontFile ?? (() => pickFontFileFromHost());
    this.element = document.createElement("aside");
    this.element.className = "inspector";
    this.element.innerHTML =
      `<header class="panel-header"><div><h2>Details</h2><span data-context>Project</span></div></header>` +
      `<nav class="inspector-tabs" aria-label="Inspector sections">` +
      INSPECTOR_TABS.map(
        (t) => `<button type="button" data-tab="${t.id}"${t.id === "video" ? ' class="is-active"' : ""}>${t.label}</button>`,
      ).join("") +
      `</nav><div class="inspector-body" data-body></div>`;
    this.context = this.element.querySelector("[data-context]") as HTMLElement;
    this.tabs = this.element.querySelector(".inspector-tabs") as HTMLElement;
    this.body = this.element.querySelector("[data-body]") as HTMLElement;
    this.rows = new InspectorRowsView(this.body, (body) => {
      hydrateIcons(body);
      bindColorFields(body);
    });
    this.bind();
    // Only what the panel shows wakes it: the shown clip's name, kind and properties (and a
    // transition's length, its fade time's default), or the project's details while no clip is
    // shown. A playhead move, an edit of another clip, or dragging the shown clip along the
    // timeline does not.
    this.disposer.add(
      store.select(
        (s) => {
          const id = s.selectedClipIds[0];
          const clip = id === undefined ? undefined : s.project.clips.find((c) => c.id === id);
          const slice: readonly unknown[] = clip
            ? [clip.id, clip.name, clip.kind, clip.properties, isTransition(clip) ? clip.durationUs : null]
            : [undefined, s.project.metadata, s.project.path];
          return slice;
        },
        () => {
          if (this.sliderGesture || this.isEditingTextLive()) return;
          this.render();
        },
        shallowArrayEqual,
      ),
    );
  }

  destroy(): void {
    this.sliderGesture?.stop();
    this.sliderGesture = null;
    this.disposer.dispose();
    this.element.remove();
  }

  /** True while a slider drag edits the shown clip live (recorded as one step on release). */
  isGestureActive(): boolean {
    return this.sliderGesture !== null;
  }

  /** Ends a slider drag, putting back the value it had at the press. */
  cancelGesture(): void {
    const gesture = this.sliderGesture;
    if (!gesture) return;
    gesture.stop();
    this.sliderGesture = null;
    this.store.revertLive();
    this.render();
  }

  /** The clip the panel shows: the project clip named by the first selected id. */
  private currentClip(): Clip | undefined {
    const s = this.store.getState();
    const id = s.selectedClipIds[0];
    return id === undefined ? undefined : s.project.clips.find((c) => c.id === id);
  }

  render(): void {
    const clip = this.currentClip();
    this.syncTabs(clip);
    this.shownClipId = clip?.id ?? null;
    if (!clip) {
      this.context.textContent = "Project";
      this.context.removeAttribute("title");
      this.rows.show("project", this.projectDetailsHtml(this.store.getState().project));
      return;
    }
    this.context.textContent = shortClipName(clip.name);
    this.context.title = clip.name;
    // Same clip and tab: values change in place (a drag, an undo); anything else rebuilds.
    this.rows.show(JSON.stringify([clip.id, this.activeTab]), this.rowsForTab(clip));
  }

  private projectDetailsHtml(project: ProjectData): string {
    const m = project.metadata;
    const rows: [string, string][] = [
      ["Name", String(m.name ?? "")],
      ["Saved", String(project.path ?? "")],
      ["Resolution", `${m.width}x${m.height}`],
      ["Frame rate", String(m.frameRateNum / m.frameRateDen)],
      ["Color", "Standard SDR"],
    ];
    return (
      `<dl class="project-details">` +
      rows.map(([term, value]) => `<dt>${escapeHtml(term)}</dt><dd title="${escapeHtml(value)}">${escapeHtml(value)}</dd>`).join("") +
      `</dl>`
    );
  }

  syncTabs(clip: Clip | undefined): void {
    if (!clip) {
      this.tabs.hidden = true;
      return;
    }
    this.tabs.hidden = false;
    const visible = inspectorTabsFor(clip);
    this.activeTab = nextActiveTab(this.activeTab, visible);
    for (const button of this.tabs.querySelectorAll<HTMLButtonElement>("[data-tab]")) {
      const id = button.dataset.tab as InspectorTab;
      button.hidden = !visible.includes(id);
      button.classList.toggle("is-active", id === this.activeTab);
    }
  }

  rowsForTab(clip: Clip): string {
    switch (this.activeTab) {
      case "effect":
        return effectRows(clip);
      case "transition":
        return transitionRows(clip);
      case "audio":
        return audioRows(clip);
      case "text":
        return textRows(clip);
      case "masks":
        return maskRows(clip);
      case "animation":
        return clip.kind === "video" || clip.kind === "image"
          ? animationRows(clip)
          : emptyInspectorHtml("No animation properties for this clip.");
      case "speed":
        return speedRows(clip);
      default:
        return videoRows(clip);
    }
  }

  isEditingTextLive(): boolean {
    const focused = document.activeElement;
    return (
      this.liveTextEdit !== null &&
      focused instanceof HTMLTextAreaElement &&
      focused.dataset.property === "text" &&
      this.element.contains(focused)
    );
  }

  private commit(clipId: string, patch: PropertyPatch): void {
    this.store.updateClipProperties(clipId, patch);
  }

  // ---- events (delegated: the body's rows are rebuilt, its listeners stay) ------------------

  private bind(): void {
    const d = this.disposer;
    d.listen(this.tabs, "click", (e) => {
      const button = (e.target as Element).closest<HTMLElement>("[data-tab]");
      if (!button) return;
      this.activeTab = button.dataset.tab as InspectorTab;
      this.render();
    });
    d.listen(this.body, "focusin", (e) => {
      if (isTextBox(e.target) && this.shownClipId && !this.liveTextEdit) this.openTextEdit(this.shownClipId);
    });
    // An edit lays the box out once before its input event: a paste that makes a long run takes
    // that run's class now, or that one layout takes seconds.
    d.listen(this.body, "beforeinput", (e) => {
      const box = e.target;
      if (!isTextBox(box)) return;
      const inserted = e.data ?? e.dataTransfer?.getData("text/plain") ?? null;
      applyRunLayout(box, textAfterInput(box.value, box.selectionStart, box.selectionEnd, e.inputType, inserted));
    });
    d.listen(this.body, "input", (e) => {
      const target = e.target;
      if (!isTextBox(target) || !this.shownClipId) return;
      // First, before anything can ask for a layout: the box lays out a long run by its class.
      applyRunLayout(target, target.value);
      if (!this.liveTextEdit) this.openTextEdit(this.shownClipId);
      this.store.updateClipPropertiesLive(this.shownClipId, { text: target.value });
    });
    d.listen(this.body, "focusout", (e) => {
      if (isTextBox(e.target)) this.closeTextEdit(e.relatedTarget);
    });
    d.listen(this.body, "change", (e) => this.onChange(e));
    d.listen(this.body, "click", (e) => this.onClick(e));
    d.listen(this.body, "pointerdown", (e) => {
      const slider = (e.target as Element).closest<HTMLElement>("[data-slider]");
      if (slider) this.startSliderDrag(slider, e);
    });
    d.listen(this.body, "keydown", (e) => {
      const slider = (e.target as Element).closest<HTMLElement>("[data-slider]");
      if (slider) this.sliderKey(slider, e);
    });
  }

  private openTextEdit(clipId: string): void {
    this.liveTextEdit = { clipId };
  }

  private closeTextEdit(focusGoesTo: EventTarget | null = null): void {
    const edit = this.liveTextEdit;
    if (!edit || edit.clipId !== this.shownClipId) return;
    this.liveTextEdit = null;
    this.store.commitLive("Change text");
    // Rebuilding now would replace the control the focus moves to, losing its click; the rows
    // on screen already show the typed text.
    if (!(focusGoesTo instanceof Node && this.element.contains(focusGoesTo))) this.render();
  }

  private onChange(e: Event): void {
    const clipId = this.shownClipId;
    const control = e.target;
    if (!clipId || !(control instanceof HTMLElement)) return;
    if (isTextBox(control)) {
      this.closeTextEdit(control);
      return;
    }
    const key = control.dataset.property;
    if (!key || control.closest("[data-slider]")) return;
    if (control instanceof HTMLSelectElement && key === "fontFamily") {
      if (control.value === "__upload") void this.uploadFont(clipId);
      else if (control.value !== "__custom") {
        // A chosen family replaces an uploaded font: otherwise the file would keep drawing the text.
        this.commit(clipId, { fontFamily: control.value, fontFilePath: undefined, fontDisplayName: undefined });
      }
      return;
    }
    if (control instanceof HTMLInputElement && control.type === "checkbox") {
      this.commit(clipId, { [key]: control.checked });
    } else if (control instanceof HTMLInputElement && control.type === "number") {
      const value = numberFieldEntry(control.value, control.validity.badInput);
      if (value !== null) this.commit(clipId, { [key]: value });
      else this.render(); // not a number: show the stored one again
    } else if (control instanceof HTMLInputElement && control.classList.contains("color-field")) {
      const hex = hexColor(control.value);
      if (hex) this.commit(clipId, { [key]: hex });
      else this.render(); // not a colour: show the stored one again
    } else if (control instanceof HTMLInputElement || control instanceof HTMLSelectElement) {
      this.commit(clipId, { [key]: control.value });
    }
  }

  private onClick(e: MouseEvent): void {
    const clipId = this.shownClipId;
    const target = e.target as Element;
    if (!clipId) return;
    if (target.closest("[data-slider]")) {
      e.preventDefault(); // the row's label would move the focus to the number field
      return;
    }
    const choice = target.closest<HTMLElement>("[data-choice-property]");
    if (choice) {
      const property = choice.dataset.choiceProperty;
      const value = choice.dataset.choiceValue;
      if (property && value !== undefined) this.commit(clipId, { [property]: value });
      return;
    }
    const reset = target.closest<HTMLElement>("[data-reset]");
    if (reset) {
      e.preventDefault();
      this.commit(clipId, resetPatch(reset.dataset.reset ?? ""));
      return;
    }
    const keyframe = target.closest<HTMLElement>("[data-keyframe]");
    if (keyframe) {
      e.preventDefault();
      this.store.addKeyframe(clipId, keyframe.dataset.keyframe ?? "");
      return;
    }
    const dropper = target.closest<HTMLElement>("[data-eyedropper]");
    if (dropper) {
      e.preventDefault();
      void this.pickColor(clipId, dropper);
    }
  }

  private async pickColor(clipId: string, button: HTMLElement): Promise<void> {
    const key = button.dataset.eyedropper ?? "";
    const hex = await pickScreenColor(button);
    if (!hex || !key) return;
    const field = [...this.body.querySelectorAll<HTMLInputElement>("input.color-field")].find((f) => f.dataset.property === key);
    if (field) field.value = hex;
    this.commit(clipId, { [key]: hex });
  }

  async uploadFont(clipId: string): Promise<void> {
    let path: string | null = null;
    try {
      path = await this.pickFontFile();
    } catch {
      path = null;
    }
    if (!path) {
      this.render();
      return;
    }
    this.commit(clipId, { fontFamily: "__custom", fontDisplayName: fontNameFromPath(path), fontFilePath: path });
  }

  // ---- sliders -----------------------------------------------------------------------------

  /** Shows v (snapped) on the slider and its number field; returns the snapped value. */
  private showSliderValue(slider: HTMLElement, value: number): number {
    const { key, min, max, step } = sliderRange(slider);
    const v = snapSliderValue(value, min, max, step);
    slider.dataset.value = String(v);
    slider.setAttribute("aria-valuenow", String(v));
    setSliderFill(slider, min, max, v);
    const row = slider.closest(".property-row");
    const field = row?.querySelector<HTMLInputElement>(`input[type="number"]`);
    if (field && field.dataset.property === key) field.value = String(v);
    return v;
  }

  private valueUnderPointer(slider: HTMLElement, x: number): number {
    const { min, max } = sliderRange(slider);
    const box = slider.getBoundingClientRect();
    return min + ((x - box.left) / Math.max(1, box.width)) * (max - min);
  }

  /**
   * A drag shows each step live (the store's live change, so the preview follows) and leaves one
   * undo step at the release.
   */
  private startSliderDrag(slider: HTMLElement, e: PointerEvent): void {
    const clipId = this.shownClipId;
    if (e.button !== 0 || !clipId || this.sliderGesture) return;
    e.preventDefault();
    slider.focus({ preventScroll: true });
    try {
      slider.setPointerCapture(e.pointerId);
    } catch {
      // The drag still works while the pointer stays over the slider.
    }
    const key = slider.dataset.property ?? "";
    const step = (x: number): void => {
      const v = this.showSliderValue(slider, this.valueUnderPointer(slider, x));
      this.store.updateClipPropertiesLive(clipId, { [key]: v });
    };
    const moves = new Disposer();
    const gesture: SliderGesture = {
      clipId,
      slider,
      pointerId: e.pointerId,
      // Ends the window listeners, also when the panel is destroyed mid-drag.
      stop: this.disposer.add(() => moves.dispose()),
    };
    const finish = (end: PointerEvent): void => {
      if (end.pointerId !== gesture.pointerId || this.sliderGesture !== gesture) return;
      step(end.clientX);
      gesture.stop();
      this.sliderGesture = null;
      this.store.commitLive("Change properties");
      this.render();
    };
    moves.listen(window, "pointermove", (move) => {
      if (move.pointerId === gesture.pointerId) step(move.clientX);
    });
    moves.listen(window, "pointerup", finish);
    moves.listen(window, "pointercancel", finish);
    this.sliderGesture = gesture;
    step(e.clientX);
  }

  private sliderKey(slider: HTMLElement, e: KeyboardEvent): void {
    const clipId = this.shownClipId;
    if (!clipId || (e.key !== "ArrowRight" && e.key !== "ArrowLeft")) return;
    e.preventDefault();
    const { key, step } = sliderRange(slider);
    const current = Number(slider.dataset.value);
    const base = Number.isFinite(current) ? current : 0;
    const v = this.showSliderValue(slider, base + (e.key === "ArrowRight" ? step : -step));
    this.commit(clipId, { [key]: v });
    // The slider keeps (or, after a rebuild, takes back) the focus so that held arrows keep stepping.
    this.body.querySelector<HTMLElement>(`[data-slider][data-property="${CSS.escape(key)}"]`)?.focus();
  }
}

function isTransition(clip: Clip): boolean {
  return clipProperties(clip).role === "transition";
}

function isTextBox(target: EventTarget | null): target is HTMLTextAreaElement {
  return target instanceof HTMLTextAreaElement && target.dataset.property === "text";
}
