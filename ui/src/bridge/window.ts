// The page's own title bar drives the frameless main window through these.
import { invoke } from "./transport";

export const minimizeWindow = (): Promise<unknown> => invoke("plugin:window|minimize");
export const toggleMaximizeWindow = (): Promise<unknown> => invoke("plugin:window|toggle_maximize");
export const closeWindow = (): Promise<unknown> => invoke("plugin:window|close");
export const startWindowDrag = (): Promise<unknown> => invoke("plugin:window|start_dragging");
