import { bench, describe } from "vitest";
import { EditorStore } from "../src/store/editorStore";
import { snapThresholdUs, snapTime } from "../src/model/snapping";
import { defaultClipProperties } from "../src/model/clipProperties";
import { insertCaptionsInProject } from "../src/model/captions";
import type { Caption, Clip, ProjectData, Track } from "../src/model/types";

const SEC = 1000000;
const CLIPS = 2000;
const TRACKS = 10;

/** A project of 2,000 clips over 10 tracks, each with its default properties and a few keyframes. */
function bigProject(): ProjectData {
  const tracks: Track[] = Array.from({ length: TRACKS }, (_, i) => ({
    id: `track-${i}`,
    sequenceId: "seq",
    name: i % 2 === 0 ? `Video ${i / 2 + 1}` : `Audio ${(i + 1) / 2}`,
    kind: i % 2 === 0 ? "video" : "audio",
    index: i,
    locked: false,
    muted: false,
    visible: true,
    height: 72,
  }));
  const clips: Clip[] = [];
  for (let i = 0; i < CLIPS; i++) {
    const t = tracks[i % TRACKS] as Track;
    const kind = t.kind === "audio" ? "audio" : "video";
    clips.push({
      id: `clip-${i}`,
      sequenceId: "seq",
      trackId: t.id,
      mediaId: "media-0",
      name: `Clip ${i}`,
      kind,
      startUs: Math.floor(i / TRACKS) * 3 * SEC,
      durationUs: 2 * SEC,
      sourceInUs: 0,
      sourceDurationUs: 2 * SEC,
      enabled: true,
      linkedClipId: null,
      properties: {
        ...defaultClipProperties(kind),
        keyframes: {
          opacity: [
            { timeUs: 0, value: 0, easing: "easeOut" },
            { timeUs: 500000, value: 1, easing: "linear" },
          ],
        },
      },
    });
  }
  return {
    path: "/bench/big.korvane",
    metadata: {
      id: "bench",
      name: "Bench",
      createdAt: "2026-01-01T00:00:00Z",
      modifiedAt: "2026-01-01T00:00:00Z",
      width: 1920,
      height: 1080,
      frameRateNum: 30,
      frameRateDen: 1,
      aspectRatio: "16:9",
      backgroundColor: "#000000",
      durationUs: 0,
      thumbnailPath: null,
      schemaVersion: 1,
    },
    activeSequenceId: "seq",
    sequences: [{ id: "seq", name: "Main", width: 1920, height: 1080, frameRateNum: 30, frameRateDen: 1, durationUs: 0, backgroundColor: "#000000" }],
    tracks,
    media: [
      {
        id: "media-0",
        name: "source",
        sourcePath: "/bench/source.mp4",
        kind: "video",
        durationUs: 600 * SEC,
        width: 1920,
        height: 1080,
        frameRate: "30/1",
        codec: "h264",
        audioChannels: 2,
        thumbnailPath: null,
        waveformPath: null,
        missing: false,
        createdAt: "2026-01-01T00:00:00Z",
      },
    ],
    clips,
    markers: Array.from({ length: 50 }, (_, i) => ({ id: `m-${i}`, sequenceId: "seq", timeUs: i * 7 * SEC, name: "M", color: "#b7f34a" })),
    settings: { timelineZoom: 0.00008 },
  };
}

function captions(n: number): Caption[] {
  return Array.from({ length: n }, (_, i) => ({
    startUs: i * 2 * SEC,
    durationUs: 1.8 * SEC,
    text: `caption number ${i}\nsecond line`,
    words: [
      { text: "caption", startUs: i * 2 * SEC, endUs: i * 2 * SEC + 400000, timingSource: "token" },
      { text: "number", startUs: i * 2 * SEC + 400000, endUs: i * 2 * SEC + 900000, timingSource: "token" },
    ],
  }));
}

describe("2,000-clip project", () => {
  const store = new EditorStore(bigProject());
  store.addMarker(); // normalise once, as after the first edit
  let step = 0;

  bench("live move during a drag (snapping, followers, normalise)", () => {
    step = (step + 1) % 200;
    store.moveClipLive("clip-1000", "track-0", 300 * SEC + step * 10000);
  });

  bench("committed step (three whole-project copies)", () => {
    store.toggleTrackMute("track-1");
  });

  bench("undo + redo", () => {
    store.undo();
    store.redo();
  });

  bench("gesture end: one live move and commitLive (copy and JSON compare)", () => {
    step = (step + 1) % 200;
    store.moveClipLive("clip-1000", "track-0", 300 * SEC + step * 10000);
    store.commitLive("Move clip");
  });

  bench("a step landing during a drag (made on the committed project, merged under the drag)", () => {
    step = (step + 1) % 200;
    store.moveClipLive("clip-1000", "track-0", 300 * SEC + step * 10000);
    store.toggleTrackMute("track-1");
    store.commitLive("Move clip");
  });

  const clips = store.state.get().project.clips;
  const markers = store.state.get().project.markers;
  bench("snapTime over every clip and marker", () => {
    snapTime(123456789, clips, markers, snapThresholdUs);
  });
});

describe("inserting generated captions (should grow linearly)", () => {
  const base = bigProject();
  for (const n of [500, 1000, 2000]) {
    const list = captions(n);
    const ids = list.map((_, i) => `caption-${i}`);
    bench(`${n} captions: the model operation alone`, () => {
      insertCaptionsInProject(base, list, "newTrack", "en", ids);
    });
    bench(`${n} captions: the whole store step (with its copies)`, () => {
      new EditorStore(base).insertGeneratedCaptions(list, "newTrack", "en");
    });
  }
});
