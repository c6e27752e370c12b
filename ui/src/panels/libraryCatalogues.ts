// What the library modes show: text presets, effect presets and transition types, in display order.

export interface LibraryEntry {
  id: string;
  icon: string;
  label: string;
}

export const TEXT_PRESET_CARDS: readonly LibraryEntry[] = [
  { id: "blank", icon: "type", label: "Blank" },
  { id: "title", icon: "heading-1", label: "Title" },
  { id: "caption", icon: "captions", label: "Caption" },
  { id: "lowerThird", icon: "panel-bottom", label: "Lower third" },
  { id: "neon", icon: "sparkles", label: "Neon title" },
  { id: "outlined", icon: "badge", label: "Outlined" },
];

export const EFFECT_CARDS: readonly LibraryEntry[] = [
  { id: "softContrast", icon: "sun-medium", label: "Soft contrast" },
  { id: "vignette", icon: "circle-dot", label: "Vignette" },
  { id: "warmLift", icon: "sunrise", label: "Warm lift" },
  { id: "coolShadows", icon: "snowflake", label: "Cool shadows" },
  { id: "gaussianBlur", icon: "cloud-fog", label: "Gaussian blur" },
  { id: "motionBlur", icon: "wind", label: "Motion blur" },
  { id: "directionalBlur", icon: "move-right", label: "Directional blur" },
  { id: "sharpen", icon: "focus", label: "Sharpen" },
  { id: "matte", icon: "layers", label: "Matte" },
  { id: "grain", icon: "circle-dot-dashed", label: "Film grain" },
  { id: "glow", icon: "sparkles", label: "Glow" },
  { id: "dropShadow", icon: "box-select", label: "Drop shadow" },
  { id: "blur", icon: "cloud-fog", label: "Blur" },
  { id: "scanlines", icon: "scan-line", label: "Scanlines" },
  { id: "chromaticAberration", icon: "aperture", label: "Chromatic aberration" },
  { id: "pixelate", icon: "grid-3x3", label: "Pixelate" },
  { id: "cameraShake", icon: "vibrate", label: "Camera shake" },
  { id: "fisheye", icon: "circle", label: "Fisheye" },
  { id: "lensDistortion", icon: "scan", label: "Lens distortion" },
];

export const TRANSITION_CARDS: readonly LibraryEntry[] = [
  { id: "fade", icon: "blend", label: "Fade" },
  { id: "crossDissolve", icon: "blend", label: "Cross dissolve" },
  { id: "dipBlack", icon: "moon", label: "Dip black" },
  { id: "slide", icon: "move-right", label: "Slide" },
  { id: "wipe", icon: "replace", label: "Wipe" },
  { id: "zoom", icon: "scan-search", label: "Zoom" },
  { id: "blur", icon: "aperture", label: "Blur" },
  { id: "push", icon: "arrow-left-right", label: "Push" },
  { id: "circleReveal", icon: "circle-dot", label: "Circle reveal" },
  { id: "barnDoors", icon: "columns-2", label: "Barn doors" },
  { id: "spin", icon: "rotate-cw", label: "Spin" },
  { id: "zoomBlur", icon: "scan-search", label: "Zoom blur" },
];

export type PanelMode = "media" | "text" | "effects" | "transitions";

export const PANEL_MODES: readonly PanelMode[] = ["media", "text", "effects", "transitions"];

/** Title, count text and grid class of each library mode. */
export const LIBRARY_HEADINGS: Readonly<Record<Exclude<PanelMode, "media">, { title: string; count: string; gridClass: string }>> = {
  text: { title: "Text", count: "Presets", gridClass: "library-grid library-grid--text" },
  effects: { title: "Effects", count: "Drag to timeline", gridClass: "library-grid" },
  transitions: { title: "Transitions", count: "Drag between clips", gridClass: "library-grid" },
};
