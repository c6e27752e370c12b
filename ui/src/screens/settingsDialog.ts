// The settings dialog, shared by the browser and the editor. It edits seven fields; the recent
// list is the host's, so the record sent is the host's fresh record with the form laid over it.
import { pickFolder as shellPickFolder, type Backend } from "../bridge";
import { errorText, escapeHtml, reportFormValidity, requireElement, type Modals, type Toasts } from "../kit";
import type { AppSettings } from "../model/types";

export interface SettingsDialogContext {
  backend: Backend;
  modals: Modals;
  toasts: Toasts;
  settings: AppSettings;
  /** The editor's copy: shown as "Current project: …". */
  projectPath?: string;
  /** The editor's copy: the running autosave takes the new interval. */
  onIntervalChange?: (seconds: number) => void;
  pickFolder?: (() => Promise<string | null>) | undefined;
}

export type SettingsForm = Pick<
  AppSettings,
  | "defaultProjectLocation"
  | "defaultExportLocation"
  | "autosaveIntervalSeconds"
  | "backupCount"
  | "reopenLastProject"
  | "previewQuality"
  | "proxyMode"
>;

export function optionHtml(value: string, label: string, current: string): string {
  return `<option value="${escapeHtml(value)}"${value === current ? " selected" : ""}>${escapeHtml(label)}</option>`;
}

export function settingsFormHtml(settings: AppSettings): string {
  return (
    `<form class="form-grid" data-settings-form>` +
    `<label><span>Autosave interval</span><input type="number" name="autosaveIntervalSeconds" min="10" max="3600" step="5" required value="${escapeHtml(settings.autosaveIntervalSeconds)}" /></label>` +
    `<label><span>Backup count</span><input type="number" name="backupCount" min="1" max="50" step="1" required value="${escapeHtml(settings.backupCount)}" /></label>` +
    `<label class="span-2"><span>Default project location</span><div class="path-picker"><input name="defaultProjectLocation" required value="${escapeHtml(settings.defaultProjectLocation)}" /><button type="button" class="secondary-button" data-pick-project-location>Browse</button></div></label>` +
    `<label class="span-2"><span>Default export location</span><div class="path-picker"><input name="defaultExportLocation" required value="${escapeHtml(settings.defaultExportLocation)}" /><button type="button" class="secondary-button" data-pick-export-location>Browse</button></div></label>` +
    `<label><span>Preview quality</span><select name="previewQuality">` +
    [["auto", "Auto"], ["full", "Full"], ["half", "Half"], ["quarter", "Quarter"]].map(([v, l]) => optionHtml(v as string, l as string, settings.previewQuality)).join("") +
    `</select></label>` +
    `<label><span>Proxy mode</span><select name="proxyMode">` +
    [["automatic", "Automatic"], ["off", "Off"], ["always", "Always"]].map(([v, l]) => optionHtml(v as string, l as string, settings.proxyMode)).join("") +
    `</select></label>` +
    `<label class="checkbox-row span-2"><input type="checkbox" name="reopenLastProject"${settings.reopenLastProject ? " checked" : ""} /><span>Reopen last project on launch</span></label>` +
    `</form>`
  );
}

function collectSettingsForm(dialog: HTMLElement): SettingsForm | null {
  const form = requireElement<HTMLFormElement>(dialog, "[data-settings-form]");
  if (!reportFormValidity(form)) return null;
  const field = (name: string) => requireElement<HTMLInputElement & HTMLSelectElement>(form, `[name=${name}]`);
  return {
    defaultProjectLocation: field("defaultProjectLocation").value,
    defaultExportLocation: field("defaultExportLocation").value,
    autosaveIntervalSeconds: Number(field("autosaveIntervalSeconds").value),
    backupCount: Number(field("backupCount").value),
    reopenLastProject: field("reopenLastProject").checked,
    previewQuality: field("previewQuality").value,
    proxyMode: field("proxyMode").value,
  };
}

export async function openSettingsDialog(context: SettingsDialogContext): Promise<void> {
  const { backend, modals, toasts, settings } = context;
  const pick = context.pickFolder ?? (() => shellPickFolder());
  let body = settingsFormHtml(settings);
  if (context.projectPath !== undefined) body += `<p class="muted">Current project: ${escapeHtml(context.projectPath)}</p>`;
  const values = await modals.form<SettingsForm>({
    title: "Settings",
    submitLabel: "Save Settings",
    body,
    collect: collectSettingsForm,
    onMount: (dialog) => {
      for (const [button, name] of [
        ["[data-pick-project-location]", "defaultProjectLocation"],
        ["[data-pick-export-location]", "defaultExportLocation"],
      ] as const) {
        requireElement(dialog, button).addEventListener("click", async () => {
          let folder: string | null = null;
          try {
            folder = await pick();
          } catch {
            folder = null;
          }
          if (folder) requireElement<HTMLInputElement>(dialog, `[name=${name}]`).value = folder;
        });
      }
    },
  });
  if (!values) return;
  let saved: AppSettings;
  try {
    // The host owns the recent list: lay the form over its current record, never the start-up copy.
    const fresh = await backend.getSettings();
    saved = { ...fresh, ...values };
    await backend.saveSettings(saved);
  } catch (error) {
    modals.error("Settings failed to save", "Korvane could not save settings.", errorText(error));
    return;
  }
  Object.assign(settings, saved);
  context.onIntervalChange?.(saved.autosaveIntervalSeconds);
  toasts.show("success", "Settings saved");
}
