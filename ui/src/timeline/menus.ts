// The timeline's own context menus: what they offer and when an item is enabled.
import type { Clip, MediaItem, Track } from "../model/types";
import type { MenuItem } from "../kit/contextMenu";

/** Linked in either direction: the clip names a partner, or another clip names it. */
export function isLinkedClip(clip: Pick<Clip, "id" | "linkedClipId">, clips: readonly Pick<Clip, "linkedClipId">[]): boolean {
  return Boolean(clip.linkedClipId) || clips.some((c) => c.linkedClipId === clip.id);
}

export function canExtractAudio(clip: Pick<Clip, "kind">, media: Pick<MediaItem, "audioChannels"> | undefined): boolean {
  return clip.kind === "video" && media !== undefined && (media.audioChannels ?? 0) > 0;
}

export function clipMenuItems(
  clip: Pick<Clip, "id" | "kind" | "linkedClipId" | "mediaId">,
  clips: readonly Pick<Clip, "linkedClipId">[],
  media: readonly Pick<MediaItem, "id" | "audioChannels">[],
  expanded: boolean,
): MenuItem[] {
  const item = clip.mediaId ? media.find((m) => m.id === clip.mediaId) : undefined;
  return [
    { id: "split", label: "Split at playhead", icon: "scissors", shortcut: "Ctrl+B" },
    { id: "keyframes", label: expanded ? "Collapse Keyframes" : "Expand Keyframes", icon: "diamond" },
    { id: "extractAudio", label: "Extract audio", icon: "file-audio", disabled: !canExtractAudio(clip, item) },
    { id: "detachAudio", label: "Detach audio", icon: "unlink", disabled: !isLinkedClip(clip, clips) },
    { id: "duplicate", label: "Duplicate", icon: "copy" },
    { id: "copyProperties", label: "Copy clip properties", icon: "copy" },
    { id: "pasteProperties", label: "Paste clip properties", icon: "clipboard" },
    { id: "group", label: "Group clips", icon: "group" },
    { id: "ungroup", label: "Ungroup clips", icon: "ungroup" },
    {
      id: "keyframePresets",
      label: "Keyframe presets",
      icon: "diamond",
      children: [
        { id: "preset:fadeIn", label: "Fade in" },
        { id: "preset:fadeOut", label: "Fade out" },
        { id: "preset:scalePop", label: "Scale pop" },
        { id: "preset:slideIn", label: "Slide in" },
      ],
    },
    { id: "slipLeft", label: "Slip source left 1 frame", icon: "step-back" },
    { id: "slipRight", label: "Slip source right 1 frame", icon: "step-forward" },
    { id: "delete", label: "Delete", icon: "trash-2", shortcut: "Delete", danger: true },
    { id: "rippleDelete", label: "Ripple delete", icon: "delete", shortcut: "Shift+Delete" },
  ];
}

export function trackMenuItems(track: Pick<Track, "locked" | "muted" | "visible">): MenuItem[] {
  return [
    { id: "lock", label: track.locked ? "Unlock track" : "Lock track", icon: track.locked ? "unlock" : "lock" },
    { id: "mute", label: track.muted ? "Unmute track" : "Mute track", icon: track.muted ? "volume-2" : "volume-x" },
    { id: "visible", label: track.visible ? "Hide track" : "Show track", icon: track.visible ? "eye-off" : "eye" },
  ];
}

export const SEGMENT_MENU_ITEMS: readonly MenuItem[] = [
  {
    id: "easing",
    label: "Easing",
    icon: "spline",
    children: [
      { id: "easing:linear", label: "Linear" },
      { id: "easing:easeInOut", label: "Smooth" },
      { id: "easing:easeIn", label: "Ease in" },
      { id: "easing:easeOut", label: "Ease out" },
      { id: "easing:custom", label: "Custom..." },
    ],
  },
  { id: "copyKeyframe", label: "Copy keyframe", icon: "copy" },
  { id: "pasteKeyframe", label: "Paste keyframes", icon: "clipboard" },
];
