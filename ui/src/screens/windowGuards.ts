// The window is the app: the page never navigates, reloads or shows the web view's own menu.
import { isTextInput } from "./shortcuts";

/** Keys that would reload the page or walk its history. */
export function isNavigationKey(e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean; shiftKey: boolean }): boolean {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === "F5" || key === "BrowserRefresh" || key === "BrowserBack" || key === "BrowserForward") return true;
  if ((e.ctrlKey || e.metaKey) && key === "r") return true;
  if (e.altKey && (key === "ArrowLeft" || key === "ArrowRight" || key === "Home")) return true;
  return false;
}

/** Installs the guards; returns their removal. */
export function guardWindow(win: Window): () => void {
  const doc = win.document;
  const onContextMenu = (e: Event): void => {
    // Text fields keep their own menu (cut, copy, paste); everywhere else only the app's menus show.
    if (!isTextInput(e.target)) e.preventDefault();
  };
  const onKey = (e: KeyboardEvent): void => {
    if (isNavigationKey(e)) e.preventDefault();
  };
  const onClick = (e: MouseEvent): void => {
    const link = (e.target as Element | null)?.closest?.("a[href]");
    if (link) e.preventDefault();
  };
  const onAuxButton = (e: MouseEvent): void => {
    // The mouse's back and forward buttons.
    if (e.button === 3 || e.button === 4) e.preventDefault();
  };
  const onSubmit = (e: Event): void => e.preventDefault();
  const onDrag = (e: DragEvent): void => {
    // Files dropped outside a drop target would open in the window.
    if (!e.defaultPrevented) e.preventDefault();
  };
  doc.addEventListener("contextmenu", onContextMenu);
  win.addEventListener("keydown", onKey);
  doc.addEventListener("click", onClick);
  doc.addEventListener("auxclick", onClick);
  win.addEventListener("mouseup", onAuxButton);
  doc.addEventListener("submit", onSubmit);
  doc.addEventListener("dragover", onDrag);
  doc.addEventListener("drop", onDrag);
  return () => {
    doc.removeEventListener("contextmenu", onContextMenu);
    win.removeEventListener("keydown", onKey);
    doc.removeEventListener("click", onClick);
    doc.removeEventListener("auxclick", onClick);
    win.removeEventListener("mouseup", onAuxButton);
    doc.removeEventListener("submit", onSubmit);
    doc.removeEventListener("dragover", onDrag);
    doc.removeEventListener("drop", onDrag);
  };
}
