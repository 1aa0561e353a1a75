// Everything the pet window draws must lie inside the rectangles it reports, or
// clicks on it would fall through to the desktop below. Shared by every
// species' coverage tests.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './session.mjs';

const HALO_TOLERANCE_PX = 2;
// The LED clock's soft glow (a 6 px blurred drop shadow) fades out up to about
// 15 px beyond its box and is not part of it; clicks on that faint glow may
// pass through.
const CLOCK_GLOW_PX = 16;
// The sleep marks beside a sleeping pet's head are letters of the overlay
// layer, which takes no pointer events; they are not a solid part of the pet.
// Each letter bobs up to 7 px out of the marks' box.
const MARKS_BOB_PX = 8;

// Opens the harness with a second page that decodes screenshots.
export async function openCoverage() {
  const session = await openHarness();
  const decoder = await session.browser.newPage();
  return { session, page: session.page, decoder, close: () => session.close() };
}

// Pixels with alpha above zero that lie outside every rectangle (grown by the tolerance).
async function strayPixels(decoder, png, rects, width, height, clockRect, marks) {
  return decoder.evaluate(async ({ b64, rects, width, height, tol, clockRect, glow, marks, bob }) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const { data } = ctx.getImageData(0, 0, width, height);
    const grow = (r, px) => [r.x * width - px, r.y * height - px, (r.x + r.w) * width + px, (r.y + r.h) * height + px];
    const boxes = rects.map((r) => grow(r, tol));
    if (clockRect) boxes.push(grow(clockRect, glow));
    if (marks) boxes.push(grow(marks, bob));
    let drawn = 0;
    const stray = [];
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        if (data[(y * width + x) * 4 + 3] === 0) continue;
        drawn += 1;
        const cx = x + 0.5;
        const cy = y + 0.5;
        if (!boxes.some(([x0, y0, x1, y1]) => cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1)) stray.push([x, y]);
      }
    }
    return { drawn, strayCount: stray.length, sample: stray.slice(0, 8) };
  }, { b64: png.toString('base64'), rects, width, height, tol: HALO_TOLERANCE_PX, clockRect, glow: CLOCK_GLOW_PX, marks, bob: MARKS_BOB_PX });
}

// Builds the pet for a state ({config, pomodoro, pose, breakMs}), screenshots the
// stage and counts the drawn pixels outside the reported rectangles. The clock's
// rectangle is the last one while the pomodoro runs. With `layers` (class names of
// the stage's layers) only those layers are shown, and with `rectIndex` only that
// rectangle counts: what one layer draws against the rectangle meant to cover it.
export async function checkCoverage({ page, decoder }, state) {
  const { rects: reported, box, marks } = await page.evaluate(async ({ config, machine, pomodoro, pose, breakMs, layers }) => {
    await harness.build({ machine: machine || 'series', config });
    const { clock, sm } = harness;
    if (pomodoro) sm.startPomodoro();
    if (pose) harness.reachPose(pose);
    else if (breakMs) {
      sm.triggerBreakReminder();
      clock.frames(breakMs / 20, 20);
    } else clock.frames(4, 20);
    if (layers) {
      for (const el of harness.stage.children) el.style.visibility = layers.some((c) => el.classList.contains(c)) ? '' : 'hidden';
    }
    const r = harness.stage.getBoundingClientRect();
    const zzz = harness.renderer.overlay.zzzEl;
    const z = zzz.style.display === 'none' ? null : zzz.getBoundingClientRect();
    const marks = z && { x: (z.left - r.left) / r.width, y: (z.top - r.top) / r.height, w: z.width / r.width, h: z.height / r.height };
    return { rects: harness.facade.getNormalizedHitRects(), box: { x: r.left, y: r.top, width: r.width, height: r.height }, marks };
  }, state);
  const png = await page.screenshot({ clip: box, omitBackground: true });
  const rects = state.rectIndex === undefined ? reported : [reported[state.rectIndex]];
  const result = await strayPixels(decoder, png, rects, box.width, box.height, state.pomodoro ? rects.at(-1) : null, marks);
  return { rects: reported, ...result };
}

// One test per state ({name, rects} and the state checkCoverage takes) on one coverage page of
// the test file: the reported rectangles are `rects` many, and every drawn pixel lies inside them.
export function testCoverage(states) {
  let coverage;
  before(async () => {
    coverage = await openCoverage();
  });
  after(async () => {
    await coverage.close();
  });
  for (const state of states) {
    test(`every drawn pixel lies inside the hit rectangles: ${state.name}`, async () => {
      const result = await checkCoverage(coverage, state);
      assert.equal(result.rects.length, state.rects);
      assert.ok(result.drawn > 5000, `the pet and desk are drawn (${result.drawn} pixels)`);
      assert.equal(result.strayCount, 0, `pixels outside the rectangles, e.g. ${JSON.stringify(result.sample)}`);
    });
  }
}
