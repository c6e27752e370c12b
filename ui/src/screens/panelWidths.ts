// The two panel separators: stored widths and the width during a drag.

export type PanelSide = "left" | "right";

export interface PanelSideConfig {
  side: PanelSide;
  storageKey: string;
  defaultWidth: number;
  min: number;
  max: number;
}

export const PANEL_SIDES: readonly PanelSideConfig[] = [
  { side: "left", storageKey: "korvane.leftPanelWidth", defaultWidth: 292, min: 240, max: 420 },
  { side: "right", storageKey: "korvane.rightPanelWidth", defaultWidth: 310, min: 260, max: 440 },
];

/** A stored width that is a finite number above 0 is used as it is (no limits); else the default. */
export function loadPanelWidth(config: PanelSideConfig, read: (key: string) => string | null): number {
  let stored: string | null = null;
  try {
    stored = read(config.storageKey);
  } catch {
    stored = null;
  }
  const width = stored === null || stored.trim() === "" ? Number.NaN : Number(stored);
  return Number.isFinite(width) && width > 0 ? width : config.defaultWidth;
}

/** Left panel widens moving right, right panel widens moving left; held within the limits. */
export function resizedWidth(config: PanelSideConfig, startWidth: number, startX: number, x: number): number {
  const delta = config.side === "left" ? x - startX : startX - x;
  return Math.min(config.max, Math.max(config.min, startWidth + delta));
}
