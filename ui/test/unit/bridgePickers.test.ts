import { describe, expect, it } from "vitest";
import { Backend } from "../../src/bridge/backend";
import {
  mediaImportFilters,
  pickExportPath,
  pickFolder,
  pickFontFile,
  pickMediaFiles,
  pickProjectFile,
} from "../../src/bridge/pickers";
import type { Invoke } from "../../src/bridge/transport";

/** An invoke that records its calls and answers with the given value. */
function answering(value: unknown) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke: Invoke = async <T>(command: string, args?: Record<string, unknown>) => {
    calls.push([command, args]);
    return value as T;
  };
  return { invoke, calls };
}

describe("pickers", () => {
  it.each([
    ["pickProjectFile", pickProjectFile, "/p/a.korvane", "/p/a.korvane"],
    ["pickProjectFile", pickProjectFile, null, null],
    ["pickProjectFile", pickProjectFile, ["/a", "/b"], null],
    ["pickFontFile", pickFontFile, "/f/a.ttf", "/f/a.ttf"],
    ["pickFontFile", pickFontFile, null, null],
    ["pickFolder", pickFolder, "/out", "/out"],
    ["pickFolder", pickFolder, null, null],
    ["pickMediaFiles", pickMediaFiles, null, []],
    ["pickMediaFiles", pickMediaFiles, "/m/a.mp4", ["/m/a.mp4"]],
    ["pickMediaFiles", pickMediaFiles, ["/m/a.mp4", "/m/b.wav"], ["/m/a.mp4", "/m/b.wav"]],
  ] as const)("%s answers %j as %j", async (_name, picker, answer, expected) => {
    const { invoke } = answering(answer);
    expect(await picker(invoke)).toEqual(expected);
  });

  it("asks the open dialog with each picker's options", async () => {
    const seen: unknown[] = [];
    for (const picker of [pickProjectFile, pickMediaFiles, pickFontFile, pickFolder]) {
      const { invoke, calls } = answering(null);
      await picker(invoke);
      expect(calls[0]?.[0]).toBe("plugin:dialog|open");
      seen.push(calls[0]?.[1]);
    }
    expect(seen).toEqual([
      { options: { multiple: false, filters: [{ name: "Korvane project", extensions: ["korvane"] }] } },
      { options: { multiple: true, filters: mediaImportFilters } },
      { options: { multiple: false, filters: [{ name: "Fonts", extensions: ["ttf", "otf", "woff", "woff2"] }] } },
      { options: { directory: true, multiple: false } },
    ]);
    expect(mediaImportFilters[0]?.extensions).toHaveLength(26);
  });

  it("asks the save dialog for an export path with the four formats in order", async () => {
    const { invoke, calls } = answering("/x/out.webm");
    expect(await pickExportPath("/x/out.mp4", invoke)).toBe("/x/out.webm");
    expect(calls).toEqual([
      [
        "plugin:dialog|save",
        {
          options: {
            defaultPath: "/x/out.mp4",
            filters: [
              { name: "MP4 video", extensions: ["mp4"] },
              { name: "WebM video", extensions: ["webm"] },
              { name: "GIF animation", extensions: ["gif"] },
              { name: "WAV audio", extensions: ["wav"] },
            ],
          },
        },
      ],
    ]);
    const cancelled = answering(null);
    expect(await pickExportPath("/x/out.mp4", cancelled.invoke)).toBeNull();
  });
});

describe("Backend", () => {
  it("sends each command once with its arguments, rounding the integers it names", async () => {
    const { invoke, calls } = answering(null);
    const backend = new Backend(invoke);
    await backend.getSettings();
    await backend.renderPreviewFrame("p", "m", "/a.mp4", 1500.5);
    await backend.extractAudio("p", "/a.mp4", 0.4, 2e6 + 0.5);
    await backend.saveSettings({
      recentProjectPaths: [],
      defaultProjectLocation: "/d",
      defaultExportLocation: "/e",
      autosaveIntervalSeconds: 45,
      backupCount: 10,
      reopenLastProject: false,
      previewQuality: "auto",
      proxyMode: "automatic",
    });
    await backend.cancelCaptionJob("caption-1");
    expect(calls.map((c) => c[0])).toEqual([
      "get_settings",
      "render_preview_frame",
      "extract_audio_clip",
      "save_settings",
      "cancel_caption_job",
    ]);
    expect(calls[0]?.[1]).toBeUndefined();
    expect(calls[1]?.[1]).toEqual({ projectId: "p", mediaId: "m", sourcePath: "/a.mp4", timeUs: 1501 });
    expect(calls[2]?.[1]).toEqual({ projectId: "p", sourcePath: "/a.mp4", sourceInUs: 0, durationUs: 2000001 });
    expect(Object.keys(calls[3]?.[1] ?? {})).toEqual(["settingsValue"]);
  });

  it("has one method per host command", () => {
    const methods = Object.getOwnPropertyNames(Backend.prototype).filter((n) => n !== "constructor");
    expect(methods).toHaveLength(24);
  });

  it("passes a rejection through unchanged", async () => {
    const invoke: Invoke = async () => {
      throw "Path is not allowed: /x does not exist";
    };
    await expect(new Backend(invoke).revealInExplorer("/x")).rejects.toBe("Path is not allowed: /x does not exist");
  });
});
