// Media as people have it, in Chromium against the harness, checked by pixel: a name with a
// percent escape plays its own file, a backslash is part of a name, anamorphic video fills the
// shape it is shown with, and photos turned by their EXIF orientation are upright and whole on
// the card, in the filmstrip and in the preview.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM, CHROMIUM_ARGS, channel, createProject, makeWorld, pollUntil, startHarness } from "../lib/setup.mjs";
import { openListedProject } from "../lib/editor.mjs";
import { MOUNT_SCRIPT, SEC, clip, pixelAt, project, track } from "../lib/previewScenes.mjs";
import { hue, makeAwkwardMedia, quarterProbes } from "../lib/awkwardMedia.mjs";

const PHOTOS = [6, 8, 3];

describe("media people have, in Chromium", () => {
  let world, harness, browser, page, media, doc, photoDoc;

  before(async () => {
    world = makeWorld();
    media = makeAwkwardMedia(join(world.dataRoot, "test-media"));
    harness = await startHarness(world.env);
    doc = await createProject(harness, "Awkward media", Object.values(media));
    // The photos alone in a project of their own, so that every card is in view.
    photoDoc = await createProject(harness, "Photos", PHOTOS.map((o) => media[`photo${o}`]));
    const video = photoDoc.tracks.find((t) => t.kind === "video");
    photoDoc.clips = PHOTOS.map((o, i) => ({
      ...clip(`photo-${o}`, video.id, photoItem(o).id, i * 3 * SEC, 2 * SEC, {}, { kind: "image" }),
      sequenceId: photoDoc.activeSequenceId,
    }));
    photoDoc.settings = { ...(photoDoc.settings ?? {}), timelineZoom: 0.0001 };
    const saved = await channel(harness, "save_project", { project: photoDoc });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(harness.url);
    await page.waitForFunction(() => !!window.korvanePreviewTest, null, { timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  function itemOf(path) {
    const item = doc.media.find((m) => m.sourcePath === path);
    assert.ok(item, `imported: ${path}`);
    return item;
  }
  const photoItem = (o) => photoDoc.media.find((m) => m.sourcePath === media[`photo${o}`]);

  /** The preview mounted on one clip of `path`, answering the composite's and the layer's boxes. */
  async function mountOne(path) {
    const item = itemOf(path);
    const one = project({
      tracks: [track("v0", "video", 0)],
      media: [item],
      clips: [clip("c", "v0", item.id, 0, 2 * SEC, {}, { kind: item.kind === "image" ? "image" : "video" })],
    });
    const result = await page.evaluate(
      ([script, args]) => new Promise((resolve) => new Function(script).call(null, ...args, resolve)),
      [MOUNT_SCRIPT, [one, SEC / 2, []]],
    );
    assert.ok(result.box, JSON.stringify(result));
    const layer = await page.evaluate(() => {
      const r = document.querySelector(".preview-test-host .preview-layer-item")?.getBoundingClientRect();
      return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
    });
    return { box: result.box, layer: layer ?? result.box };
  }

  /** Screenshots until every probe (page point, wanted hue) matches or the time is up; answers the misses. */
  async function pageShows(name, probes, timeoutMs = 8000) {
    const started = Date.now();
    for (;;) {
      const png = join(world.dir, `${name.replace(/\W+/g, "-")}.png`);
      writeFileSync(png, await page.screenshot());
      const misses = [];
      for (const probe of probes) {
        const seen = hue(pixelAt(png, probe.point[0], probe.point[1]));
        if (seen !== probe.hue) misses.push(`${name} at ${probe.point}: ${seen} vs ${probe.hue}`);
      }
      if (misses.length === 0 || Date.now() - started > timeoutMs) return misses;
      await new Promise((r) => setTimeout(r, 150));
    }
  }

  const inside = (box, fx, fy) => [Math.round(box.x + box.width * fx), Math.round(box.y + box.height * fy)];

  it("plays x%41.mp4, not the xA.mp4 beside it, and a name with a backslash", async () => {
    for (const [path, wanted] of [[media.percent, "red"], [media.plainA, "blue"], [media.backslash, "green"]]) {
      const { box } = await mountOne(path);
      const video = () => page.evaluate(() => {
        const v = document.querySelector(".preview-test-host video");
        return v ? { ready: v.readyState, error: v.error?.code ?? null } : null;
      });
      // A file the host refused would end in an error, never in a frame.
      await pollUntil(video, (v) => !v || v.error !== null || v.ready >= 2, { timeout: 20000, what: "the video to load or fail" }).catch(() => undefined);
      const shown = await video();
      assert.ok(shown && shown.ready >= 2 && shown.error === null, `${path}: ${JSON.stringify(shown)}`);
      assert.deepEqual(await pageShows(path, [{ point: inside(box, 0.5, 0.5), hue: wanted }]), []);
    }
  });

  it("shows anamorphic video in the shape it is recorded with, filling its layer", async () => {
    for (const [path, aspect, wanted] of [[media.hdv, 16 / 9, "red"], [media.dv, 4 / 3, "blue"]]) {
      const { layer } = await mountOne(path);
      assert.ok(Math.abs(layer.width / layer.height - aspect) < 0.02, `${path}: layer ${JSON.stringify(layer)}`);
      const corners = [[0.04, 0.04], [0.96, 0.04], [0.04, 0.96], [0.96, 0.96], [0.5, 0.5]];
      assert.deepEqual(await pageShows(path, corners.map(([fx, fy]) => ({ point: inside(layer, fx, fy), hue: wanted }))), []);
    }
  });

  it("shows photos turned by their EXIF orientation upright and whole in the preview", async () => {
    for (const o of PHOTOS) {
      const { layer } = await mountOne(media[`photo${o}`]);
      const aspect = o === 3 ? 4 / 3 : 3 / 4;
      assert.ok(Math.abs(layer.width / layer.height - aspect) < 0.02, `orientation ${o}: layer ${JSON.stringify(layer)}`);
      const probes = [...quarterProbes(layer), ...quarterProbes(layer, 0.04)];
      assert.deepEqual(await pageShows(`preview-photo-${o}`, probes), []);
    }
  });

  it("shows the same upright photos on their cards and in their filmstrips", async () => {
    await page.evaluate(() => {
      window.__preview?.destroy();
      window.__preview = null;
      document.querySelector(".preview-test-host")?.remove();
    });
    await openListedProject(page, photoDoc.path);
    await page.waitForSelector("#app .media-card .media-card__thumb img");
    const boxes = await page.evaluate((pairs) => {
      const rect = (el) => {
        const r = el?.getBoundingClientRect();
        return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
      };
      return pairs.map(([clipId, mediaId]) => ({
        card: rect(document.querySelector(`.media-card[data-id="${mediaId}"] .media-card__thumb`)),
        clip: rect(document.querySelector(`[data-clip-id="${clipId}"]`)),
      }));
    }, PHOTOS.map((o) => [`photo-${o}`, photoItem(o).id]));
    const probes = [];
    for (const { card, clip: strip } of boxes) {
      assert.ok(card && strip, JSON.stringify(boxes));
      probes.push(...quarterProbes(card));
      // The filmstrip's second tile (the first carries the clip's name): one picture in 78 px.
      probes.push(...quarterProbes({ x: strip.x + 78, y: strip.y, width: 78, height: strip.height }));
    }
    assert.deepEqual(await pageShows("cards-and-filmstrips", probes, 15000), []);
  });
});
