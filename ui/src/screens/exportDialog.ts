// The export flow: capabilities, the form, save through the queue, export, report.
import { pickExportPath as shellPickExportPath, type Backend } from "../bridge";
import { bindColorFields, errorText, escapeHtml, hexColorOr, reportFormValidity, requireElement, type Modals, type Toasts } from "../kit";
import type { ExportCapabilities, ExportRequest, ProjectData } from "../model/types";
import {
  defaultExportName,
  defaultFrameRate,
  defaultResolution,
  exportBackground,
  exportFrameRatePresets,
  exportPathProblem,
  exportResolutionPresets,
  withFormatExtension,
} from "./exportRules";

export interface ExportContext {
  backend: Backend;
  modals: Modals;
  toasts: Toasts;
  store: { getState(): { project: ProjectData } };
  /** Saves the project through the editor's one save queue without changing its changed mark. */
  saveProject: () => Promise<void>;
  pickExportPath?: (defaultPath: string) => Promise<string | null>;
}

function capabilityNoteHtml(caps: ExportCapabilities): string {
  if (caps.missingMessage) {
    return `<div class="capability-note is-warning span-2"><strong>FFmpeg sidecars not found</strong><span>${escapeHtml(caps.missingMessage)}</span></div>`;
  }
  return `<div class="capability-note span-2"><strong>Local encoder ready</strong><span>${escapeHtml(caps.ffmpegPath ?? "")}</span></div>`;
}

export function exportFormHtml(project: ProjectData, caps: ExportCapabilities): string {
  const m = project.metadata;
  const resolution = defaultResolution(m.width, m.height);
  const rate = defaultFrameRate(m.frameRateNum, m.frameRateDen);
  const formats = Array.isArray(caps.supportedFormats) ? caps.supportedFormats : [];
  return (
    `<form class="form-grid" data-export-form>` +
    `<label class="span-2"><span>Output file</span><div class="path-picker"><input name="outputPath" readonly required value="" aria-describedby="export-output-message" /><button type="button" class="secondary-button" data-browse>Browse</button></div>` +
    `<span class="field-message" id="export-output-message" role="alert" data-output-message hidden></span></label>` +
    `<label><span>Format</span><select name="format">` +
    formats.map((f, i) => `<option value="${escapeHtml(f)}"${i === 0 ? " selected" : ""}>${escapeHtml(String(f).toUpperCase())}</option>`).join("") +
    `</select></label>` +
    `<label><span>Resolution</span><select name="resolution">` +
    exportResolutionPresets
      .map((p) => {
        const value = `${p.width}x${p.height}`;
        return `<option value="${value}"${value === resolution ? " selected" : ""}>${p.label} (${value})</option>`;
      })
      .join("") +
    `<option value="custom">Custom</option></select></label>` +
    `<label data-custom-size><span>Width</span><input type="number" name="width" min="320" max="7680" step="1" /></label>` +
    `<label data-custom-size><span>Height</span><input type="number" name="height" min="320" max="7680" step="1" /></label>` +
    `<label><span>Frame rate</span><select name="frameRate">` +
    exportFrameRatePresets
      .map((p) => {
        const value = `${p.num}/${p.den}`;
        return `<option value="${value}"${value === rate ? " selected" : ""}>${p.label}</option>`;
      })
      .join("") +
    `</select></label>` +
    `<label><span>Background</span><input name="backgroundColor" data-coloris value="${escapeHtml(exportBackground(m.backgroundColor))}" /></label>` +
    `<label class="checkbox-row span-2"><input type="checkbox" name="includeAudio" checked /><span>Include audio where supported</span></label>` +
    capabilityNoteHtml(caps) +
    `</form>`
  );
}

function field<T extends HTMLElement = HTMLInputElement>(dialog: HTMLElement, name: string): T {
  return requireElement<T>(dialog, `[name=${name}]`);
}

function syncCustomSize(dialog: HTMLElement): void {
  const resolution = field<HTMLSelectElement>(dialog, "resolution").value;
  const custom = resolution === "custom";
  for (const label of dialog.querySelectorAll<HTMLElement>("[data-custom-size]")) label.hidden = !custom;
  if (!custom) {
    const [w, h] = resolution.split("x");
    field(dialog, "width").value = w ?? "";
    field(dialog, "height").value = h ?? "";
  }
}

export const OUTPUT_MISSING = "Choose where to save the export with Browse.";

/** The message under the output file field; an empty text hides it. */
function showOutputMessage(dialog: HTMLElement, text: string): void {
  const message = requireElement(dialog, "[data-output-message]");
  message.textContent = text;
  message.hidden = text === "";
  const output = field(dialog, "outputPath");
  if (text === "") output.removeAttribute("aria-invalid");
  else output.setAttribute("aria-invalid", "true");
}

/**
 * The form's request. The output path is the one the save dialog answered, kept as it came: the
 * read-only field only shows it, and a text field's value can differ from what it was given.
 */
function collectExportForm(dialog: HTMLElement, outputPath: string | null): ExportRequest | null {
  if (outputPath === null) {
    // A read-only field is left out of the browser's validation, so its own message never shows.
    showOutputMessage(dialog, OUTPUT_MISSING);
    requireElement<HTMLButtonElement>(dialog, "[data-browse]").focus();
    return null;
  }
  if (!reportFormValidity(requireElement(dialog, "[data-export-form]"))) return null;
  const format = field<HTMLSelectElement>(dialog, "format").value;
  const [num, den] = field<HTMLSelectElement>(dialog, "frameRate").value.split("/").map(Number);
  return {
    outputPath: withFormatExtension(outputPath, format),
    includeAudio: field(dialog, "includeAudio").checked,
    rangeStartUs: null,
    rangeDurationUs: null,
    width: Number(field(dialog, "width").value),
    height: Number(field(dialog, "height").value),
    frameRateNum: num ?? 0,
    frameRateDen: den ?? 0,
    backgroundColor: hexColorOr(field(dialog, "backgroundColor").value, "#000000"),
  };
}

export async function openExportDialog(context: ExportContext): Promise<void> {
  const { backend, modals, toasts } = context;
  const pickPath = context.pickExportPath ?? ((p: string) => shellPickExportPath(p));
  let caps: ExportCapabilities;
  try {
    caps = await backend.probeExportCapabilities();
  } catch (error) {
    modals.error("Export unavailable", "Korvane could not inspect the local FFmpeg setup.", errorText(error));
    return;
  }
  const project = context.store.getState().project;
  const baseName = defaultExportName(project.metadata.name);
  let outputPath: string | null = null;
  const request = await modals.form<ExportRequest>({
    title: "Export",
    submitLabel: "Export",
    body: exportFormHtml(project, caps),
    collect: (dialog) => collectExportForm(dialog, outputPath),
    onMount: (dialog) => {
      const resolution = field<HTMLSelectElement>(dialog, "resolution");
      resolution.addEventListener("change", () => syncCustomSize(dialog));
      syncCustomSize(dialog);
      bindColorFields(dialog);
      requireElement(dialog, "[data-browse]").addEventListener("click", async () => {
        const format = field<HTMLSelectElement>(dialog, "format").value;
        let chosen: string | null = null;
        try {
          chosen = await pickPath(`${baseName}.${format}`);
        } catch {
          chosen = null;
        }
        if (!chosen) return;
        const problem = exportPathProblem(chosen);
        outputPath = problem ? null : chosen;
        field(dialog, "outputPath").value = outputPath ?? "";
        showOutputMessage(dialog, problem ?? "");
      });
    },
  });
  if (!request) return;
  const done = modals.progress("Exporting", "Rendering with the local FFmpeg sidecar. This can take a while for large media.");
  try {
    await context.saveProject();
    const projectPath = context.store.getState().project.path;
    const result = await backend.exportProject(projectPath, request);
    toasts.show("success", "Export complete", result.outputPath);
  } catch (error) {
    modals.error("Export failed", "Korvane could not complete the export.", errorText(error));
  } finally {
    done();
  }
}
