// The command bridge: the page's one gateway to the host.
export { Backend } from "./backend";
export {
  normalizeCaptionRequest,
  normalizeClipProperties,
  normalizeExportRequest,
  normalizeNewProjectRequest,
  normalizeProject,
  projectFromHost,
  roundInt,
  roundNullableInt,
} from "./normalize";
export {
  mediaImportFilters,
  pickExportPath,
  pickFolder,
  pickFontFile,
  pickMediaFiles,
  pickProjectFile,
  type DialogFilter,
} from "./pickers";
export { channelBase, invoke, listen, type HostEvent, type Invoke } from "./transport";
export { closeWindow, minimizeWindow, startWindowDrag, toggleMaximizeWindow } from "./window";
export { assetUrl } from "./asset";
