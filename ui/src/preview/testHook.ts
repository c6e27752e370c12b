// Under automation (the browser tests and the real-window tests) the page lets test scripts
// build a preview on a project of their own. The app never uses it.
import { EditorStore } from "../store/editorStore";
import { Preview } from "./preview";

declare global {
  interface Window {
    korvanePreviewTest?: { EditorStore: typeof EditorStore; Preview: typeof Preview };
  }
}

export function exposePreviewToAutomation(): void {
  if (typeof navigator !== "undefined" && navigator.webdriver) window.korvanePreviewTest = { EditorStore, Preview };
}
