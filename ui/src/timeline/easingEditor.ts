// The "Custom easing" form: a cubic Bezier editor with a live curve. It always opens at the
// preset curve, whatever the keyframe holds, so "Apply easing" without changes stores the preset.
import type { EditorStore } from "../store/editorStore";
import type { Modals } from "../kit/modals";
import { BEZIER_DEFAULTS, bezierEditorPoint, bezierPathData, readBezierValues } from "./keyframeMarkup";

const FIELDS: readonly [string, string, number][] = [
  ["x1", "Point 1 X", BEZIER_DEFAULTS[0]],
  ["y1", "Point 1 Y", BEZIER_DEFAULTS[1]],
  ["x2", "Point 2 X", BEZIER_DEFAULTS[2]],
  ["y2", "Point 2 Y", BEZIER_DEFAULTS[3]],
];

export const BEZIER_EDITOR_HTML =
  `<form class="bezier-editor" data-bezier-editor>` +
  `<svg viewBox="0 0 200 120" aria-hidden="true">` +
  `<path class="bezier-editor__reference" d="M 12 108 L 188 12"></path>` +
  `<path class="bezier-editor__path" data-bezier-path d=""></path>` +
  `<circle r="5" data-bezier-p1></circle><circle r="5" data-bezier-p2></circle>` +
  `</svg>` +
  FIELDS.map(
    ([name, caption, value]) =>
      `<label><span>${caption}</span><input type="range" name="${name}" min="0" max="1" step="0.01" value="${value}"></label>`,
  ).join("") +
  `</form>`;

function formValues(form: HTMLFormElement): [number, number, number, number] {
  return readBezierValues((name) => {
    const field = form.elements.namedItem(name);
    return field instanceof HTMLInputElement ? field.value : null;
  });
}

/** Keeps the drawn curve and its two handles on the form's values, now and on every input. */
export function bindBezierEditor(dialog: HTMLElement): void {
  const form = dialog.querySelector<HTMLFormElement>("[data-bezier-editor]");
  if (!form) return;
  const path = form.querySelector("[data-bezier-path]");
  const c1 = form.querySelector("[data-bezier-p1]");
  const c2 = form.querySelector("[data-bezier-p2]");
  const update = (): void => {
    const [x1, y1, x2, y2] = formValues(form);
    const p1 = bezierEditorPoint(x1, y1);
    const p2 = bezierEditorPoint(x2, y2);
    c1?.setAttribute("cx", String(p1.x));
    c1?.setAttribute("cy", String(p1.y));
    c2?.setAttribute("cx", String(p2.x));
    c2?.setAttribute("cy", String(p2.y));
    path?.setAttribute("d", bezierPathData(p1, p2));
  };
  // The listener lives on the form and goes with the dialog.
  form.addEventListener("input", update);
  // Enter in the form must not navigate the page.
  form.addEventListener("submit", (event) => event.preventDefault());
  update();
}

/** Opens the form for one keyframe and, on "Apply easing", stores the curve as one history step. */
export async function editCustomBezier(
  modals: Modals,
  store: EditorStore,
  clipId: string,
  property: string,
  timeUs: number,
): Promise<void> {
  const result = await modals.form<[number, number, number, number]>({
    title: "Custom easing",
    body: BEZIER_EDITOR_HTML,
    submitLabel: "Apply easing",
    onMount: bindBezierEditor,
    collect: (dialog) => {
      const form = dialog.querySelector<HTMLFormElement>("[data-bezier-editor]");
      return form ? formValues(form) : [...BEZIER_DEFAULTS];
    },
  });
  if (result) store.setKeyframeEasing(clipId, property, timeUs, "custom", result);
}
