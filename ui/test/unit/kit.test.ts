/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import { clamp, escapeHtml, placePopup } from "../../src/kit/dom";
import { iconComponentName, iconHtml, hasIcon } from "../../src/kit/icons";
import { menuPosition, nextEnabledIndex, submenuPosition, tooltipPosition } from "../../src/kit/menuGeometry";
import { toastLifetimeMs } from "../../src/kit/toasts";
import { toHexColor6 } from "../../src/kit/colors";

describe("placePopup", () => {
  it.each([
    ["fits as asked", [100, 100, 220, 260, 1100, 700], { x: 100, y: 100 }],
    ["overflows right and bottom", [1000, 500, 220, 260, 1100, 700], { x: 872, y: 432 }],
    ["negative position is raised to the margin", [-5, -5, 220, 260, 1100, 700], { x: 8, y: 8 }],
    ["exactly at the margin stays", [872, 432, 220, 260, 1100, 700], { x: 872, y: 432 }],
    ["a box larger than the viewport sticks to the margin", [50, 50, 2000, 2000, 1100, 700], { x: 8, y: 8 }],
  ] as const)("%s", (_name, [x, y, w, h, vw, vh], expected) => {
    expect(placePopup(x, y, w, h, vw, vh)).toEqual({ ...expected, width: w, height: h });
  });

  it("a menu 100 px from the right edge keeps its right edge 8 px inside; a zero size counts as 220 × 260", () => {
    expect(menuPosition(1340, 100, { width: 0, height: 0 }, 1440, 900)).toMatchObject({ x: 1440 - 220 - 8, y: 100, width: 220, height: 260 });
    expect(menuPosition(10, 800, { width: 220, height: 120 }, 1440, 900)).toMatchObject({ y: 900 - 120 - 8 });
  });

  it("a menu grown to fit its labels is placed by its own width", () => {
    expect(menuPosition(1340, 100, { width: 300, height: 120 }, 1440, 900)).toMatchObject({ x: 1440 - 300 - 8, width: 300 });
  });
});

describe("submenu placement", () => {
  const item = (left: number, top: number) => ({ left, top, right: left + 220, bottom: top + 30 });
  it.each([
    ["to the right when 228 px fit", item(100, 100), 150, { x: 320, y: 100 }],
    ["to the left when 228 px do not fit right", item(1000, 100), 150, { x: 780, y: 100 }],
    ["raised to stay inside the bottom", item(100, 800), 150, { x: 320, y: 900 - 150 - 8 }],
    ["a zero height counts as 220", item(100, 800), 0, { x: 320, y: 900 - 220 - 8 }],
    ["never left of the margin", item(0, 0), 100, { x: 220, y: 8 }],
  ])("%s", (_name, rect, height, expected) => {
    expect(submenuPosition(rect, { width: 220, height }, 1440, 900)).toEqual(expected);
  });

  it("a wider submenu that does not fit on the right opens its own width to the left", () => {
    expect(submenuPosition(item(900, 100), { width: 320, height: 150 }, 1440, 900)).toEqual({ x: 900 - 320, y: 100 });
  });
});

describe("menu keyboard steps", () => {
  const enabled = [true, false, true, true, false];
  it.each([
    ["ArrowDown from nothing takes the first enabled", -1, 1, 0],
    ["ArrowUp from nothing takes the last enabled", -1, -1, 3],
    ["skips disabled items", 0, 1, 2],
    ["wraps from the last enabled to the first", 3, 1, 0],
    ["wraps upwards", 0, -1, 3],
  ] as const)("%s", (_name, current, dir, expected) => {
    expect(nextEnabledIndex(enabled, current, dir)).toBe(expected);
  });
  it("nothing enabled gives -1", () => expect(nextEnabledIndex([false, false], -1, 1)).toBe(-1));
});

describe("tooltip placement", () => {
  it.each([
    ["centred 8 px below", { left: 500, right: 540, top: 100, bottom: 130 }, { x: 520 - 50, y: 138 }],
    ["kept 8 px inside the left edge", { left: 0, right: 20, top: 100, bottom: 130 }, { x: 8, y: 138 }],
    ["kept 8 px inside the right edge", { left: 1420, right: 1440, top: 100, bottom: 130 }, { x: 1440 - 100 - 8, y: 138 }],
    ["kept inside the bottom edge", { left: 500, right: 540, top: 870, bottom: 900 }, { x: 470, y: 900 - 24 - 8 }],
  ])("%s", (_name, rect, expected) => {
    expect(tooltipPosition(rect, 100, 24, 1440, 900)).toEqual(expected);
  });
});

describe("kit texts", () => {
  it("escapeHtml changes exactly the five markup characters", () => {
    expect(escapeHtml(`<b class="x">Tom's & "Jerry"</b> é`)).toBe(
      "&lt;b class=&quot;x&quot;&gt;Tom&#039;s &amp; &quot;Jerry&quot;&lt;/b&gt; é",
    );
    expect(escapeHtml(null)).toBe("");
  });

  it("iconHtml escapes its name and label", () => {
    const html = iconHtml(`x" onload="y`, "<b>", 16);
    expect(html).not.toContain(`" onload="`);
    expect(html).toContain("&lt;b&gt;");
    expect(html).toContain("width:16px;height:16px");
  });

  it("iconHtml gives an icon beside a visible text (empty label) nothing for screen readers to say", () => {
    expect(iconHtml("plus", "", 16)).not.toContain("sr-only");
    expect(iconHtml("plus", "Add", 16)).toContain(`<span class="sr-only">Add</span>`);
  });

  it.each([
    ["check-circle-2", "CheckCircle2"],
    ["folder_open", "FolderOpen"],
    ["more horizontal", "MoreHorizontal"],
    ["x", "X"],
  ])("icon %s is looked up as %s", (name, component) => {
    expect(iconComponentName(name)).toBe(component);
    expect(hasIcon(name)).toBe(true);
  });

  it("unknown and empty icon names are not in the set", () => {
    expect(hasIcon("")).toBe(false);
    expect(hasIcon("no-such-icon-name")).toBe(false);
  });

  it("clamp keeps NaN and prefers max when min is above it", () => {
    expect(clamp(5, 0, 3)).toBe(3);
    expect(clamp(5, 10, 3)).toBe(3);
    expect(clamp(Number.NaN, 0, 3)).toBeNaN();
  });

  it("errors stay 9 s, other toasts 5 s", () => {
    expect([toastLifetimeMs("error"), toastLifetimeMs("success"), toastLifetimeMs("info")]).toEqual([9000, 5000, 5000]);
  });

  it.each([
    ["#B7F34A", "#b7f34a"],
    ["#b7f34a80", "#b7f34a"],
    ["b7f34a", "#b7f34a"],
    ["#abc", "#aabbcc"],
    [" #00d4ffff ", "#00d4ff"],
    ["#12345", null],
    ["red", null],
    ["#1234567", null],
  ])("colour %s gives %s", (input, expected) => {
    expect(toHexColor6(input)).toBe(expected);
  });
});

/**
 * Every icon name written in the page's sources, wherever an icon is named: the first argument of
 * iconHtml, an `icon:` field, what an `…Icon` helper returns, and the icon argument of the helpers
 * that build icon buttons. An unknown name draws nothing, so each must be in the bundled set.
 */
function iconNamesInSources(): Map<string, string> {
  const sources = import.meta.glob<string>("../../src/**/*.ts", { query: "?raw", import: "default", eager: true });
  const literals = (text: string): string[] => [...text.matchAll(/"([^"\\]*)"/g)].map((m) => m[1] as string);
  // In `cond ? "a" : "b"` only the branches name icons.
  const choices = (expr: string): string[] => literals(expr.includes("?") ? expr.slice(expr.indexOf("?") + 1) : expr);
  const helpers: Record<string, number> = { toolButton: 3, FLAG_BUTTON: 1 };
  const names = new Map<string, string>();
  for (const [path, code] of Object.entries(sources)) {
    const file = path.replace("../../src/", "");
    const found: string[] = [];
    for (const m of code.matchAll(/\biconHtml\(([^,)]+)/g)) found.push(...choices(m[1] as string));
    for (const m of code.matchAll(/\bicon:\s*([^,}\n]+)/g)) found.push(...choices(m[1] as string));
    for (const m of code.matchAll(/function \w*Icon\([^)]*\)[^{]*\{([\s\S]*?)\n\}/g)) {
      for (const r of (m[1] as string).matchAll(/return "([^"]+)"/g)) found.push(r[1] as string);
    }
    for (const [helper, index] of Object.entries(helpers)) {
      for (const m of code.matchAll(new RegExp(`\\b${helper}\\(([^)]*)\\)`, "g"))) {
        const name = literals(m[1] as string)[index];
        if (name !== undefined) found.push(name);
      }
    }
    for (const name of found) if (!names.has(name)) names.set(name, file);
  }
  return names;
}

describe("icons the page names", () => {
  it("are all in the bundled icon set", () => {
    const names = iconNamesInSources();
    // The scan itself must see the page's icons: the rail's, the menus', the toolbars' and the helpers'.
    for (const known of ["folder-open", "diamond", "scissors", "pause", "step-back", "circle-alert", "volume-2"]) expect(names.has(known), known).toBe(true);
    const missing = [...names].filter(([name]) => !hasIcon(name)).map(([name, file]) => `${name} (${file})`);
    expect(missing).toEqual([]);
  });
});
