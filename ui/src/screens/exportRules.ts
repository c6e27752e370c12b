// Pure rules of the export dialog.

export const exportResolutionPresets = [
  { label: "720p", width: 1280, height: 720 },
  { label: "1080p", width: 1920, height: 1080 },
  { label: "1440p", width: 2560, height: 1440 },
  { label: "4K UHD", width: 3840, height: 2160 },
] as const;

export const exportFrameRatePresets = [
  { label: "23.976", num: 24000, den: 1001 },
  { label: "24", num: 24, den: 1 },
  { label: "25", num: 25, den: 1 },
  { label: "29.97", num: 30000, den: 1001 },
  { label: "30", num: 30, den: 1 },
  { label: "50", num: 50, den: 1 },
  { label: "60", num: 60, den: 1 },
] as const;

/** The path with its last extension replaced by the format's word (letters and digits, lower case; "mp4" when empty). */
export function withFormatExtension(path: string, format: string): string {
  const word = format.replace(/[^A-Za-z0-9]/g, "").toLowerCase() || "mp4";
  return `${path.replace(/\.[^./\\]+$/, "")}.${word}`;
}

/** The project name with the characters file names cannot hold replaced by "_". */
export const OUTPUT_HAS_CONTROL_CHARACTER =
  "The chosen file name holds a line break or another control character. Choose a name without one.";

/**
 * Why an answered save path cannot be used as it is, or null. A line break or another control
 * character cannot be shown in the output field (a text field drops line breaks) and is almost
 * always a slip; the host refuses such a name too.
 */
export function exportPathProblem(path: string): string | null {
  return /[\u0000-\u001f\u007f]/.test(path) ? OUTPUT_HAS_CONTROL_CHARACTER : null;
}

export function defaultExportName(projectName: string): string {
  return projectName.replace(/[<>:"/\\|?*]/g, "_");
}

/** The value of the resolution preset matching the size, else the first preset's. */
export function defaultResolution(width: number, height: number): string {
  const preset = exportResolutionPresets.find((p) => p.width === width && p.height === height) ?? exportResolutionPresets[0];
  return `${preset.width}x${preset.height}`;
}

/** The value of the frame-rate preset matching the rate exactly, else the first preset's. */
export function defaultFrameRate(num: number, den: number): string {
  const preset = exportFrameRatePresets.find((p) => p.num === num && p.den === den) ?? exportFrameRatePresets[0];
  return `${preset.num}/${preset.den}`;
}

export function exportBackground(color: string | null | undefined): string {
  return typeof color === "string" && /^#[0-9a-f]{6}$/i.test(color) ? color : "#000000";
}
