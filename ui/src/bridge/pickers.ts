// The five file pickers over the host's native open and save dialogs. A
// cancelled dialog gives null (or an empty list), never a failure.
import { invoke as channelInvoke, type Invoke } from "./transport";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export const mediaImportFilters: DialogFilter[] = [
  {
    name: "Media",
    extensions: [
      "mp4", "mov", "mkv", "avi", "webm", "m4v", "mpeg", "gif", "png", "jpg", "jpeg", "webp", "bmp",
      "tif", "tiff", "wav", "mp3", "aac", "m4a", "flac", "ogg", "opus", "srt", "vtt", "cube", "korvanepack",
    ],
  },
];

type DialogAnswer = string | string[] | null;

function openDialog(invoke: Invoke, options: Record<string, unknown>): Promise<DialogAnswer> {
  return invoke<DialogAnswer>("plugin:dialog|open", { options });
}

export async function pickProjectFile(invoke: Invoke = channelInvoke): Promise<string | null> {
  const answer = await openDialog(invoke, {
    multiple: false,
    filters: [{ name: "Korvane project", extensions: ["korvane"] }],
  });
  return typeof answer === "string" ? answer : null;
}

export async function pickMediaFiles(invoke: Invoke = channelInvoke): Promise<string[]> {
  const answer = await openDialog(invoke, { multiple: true, filters: mediaImportFilters });
  if (Array.isArray(answer)) return answer;
  return typeof answer === "string" ? [answer] : [];
}

export async function pickFontFile(invoke: Invoke = channelInvoke): Promise<string | null> {
  const answer = await openDialog(invoke, {
    multiple: false,
    filters: [{ name: "Fonts", extensions: ["ttf", "otf", "woff", "woff2"] }],
  });
  return typeof answer === "string" ? answer : null;
}

export async function pickFolder(invoke: Invoke = channelInvoke): Promise<string | null> {
  const answer = await openDialog(invoke, { directory: true, multiple: false });
  return typeof answer === "string" ? answer : null;
}

export async function pickExportPath(defaultPath: string, invoke: Invoke = channelInvoke): Promise<string | null> {
  const answer = await invoke<DialogAnswer>("plugin:dialog|save", {
    options: {
      defaultPath,
      filters: [
        { name: "MP4 video", extensions: ["mp4"] },
        { name: "WebM video", extensions: ["webm"] },
        { name: "GIF animation", extensions: ["gif"] },
        { name: "WAV audio", extensions: ["wav"] },
      ],
    },
  });
  return typeof answer === "string" ? answer : null;
}
