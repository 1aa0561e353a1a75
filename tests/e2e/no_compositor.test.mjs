// The pet window on a desktop without a compositing manager, where a see-through window
// would show black: it is cut to the drawn pet, and made see-through again once a
// compositor starts.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  startTestClient, startDisplay, startCompositor, makeHome, startProgram, waitFor, findWindow, windowAttributes, screenshot,
  meanColour, readPixels, broadcasts, takesClicks, xdotool, sleep, CLIENT,
} from './lib/desktop.mjs';
import { startPageRemote } from './lib/page_remote.mjs';

const PET = '禾伙';
const WHITE = [255, 255, 255];
const NOTICE = /no compositing manager runs on this display, so the pet window cannot be see-through/g;

let display;
let home;
let below;
let remote;
let app;
let pet;
// Where the pet is drawn in its window, with a margin for its motion.
let petBox;

before(async () => {
  display = await startDisplay({ wm: true });
  home = makeHome();
  // A white window under the pet window's corner place.
  below = await startTestClient(display, 'clicks', '1300', '600', '620', '480');
  remote = await startPageRemote({ page: 'settings.html' });
  app = startProgram(display, home, { probeScript: remote.probeScript });
  pet = await waitFor(() => findWindow(display, PET), { what: 'pet window' });
  await waitFor(async () => (await windowAttributes(display, pet.id)).mapped, { what: 'pet window mapped' });
  // The pet page registers its listeners after its start-up calls, then sends its first
  // snapshot: a setting sent before that would be lost.
  await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot" });
});

after(async () => {
  await app?.stop();
  await remote?.close();
  await below?.stop();
  await display?.stop();
  home?.remove();
});

// The bounding shape of the pet window, in its own coordinates; null when it has none.
async function shapeOf() {
  const text = await display.run('xwininfo', ['-shape', '-id', pet.id]);
  const m = /Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(text);
  return m ? { width: +m[1], height: +m[2], x: +m[3], y: +m[4] } : null;
}

// The window's strips above, below, left and right of a box inside it, and the box.
async function colours(box) {
  const w = await windowAttributes(display, pet.id);
  const file = join(home.HOME, `shot-${Date.now()}.png`);
  await screenshot(display, file);
  const area = (x, y, width, height) => meanColour(display, file, { x: w.x + x, y: w.y + y, width, height });
  return {
    outside: await Promise.all([
      area(0, 0, w.width, box.y),
      area(0, box.y + box.height, w.width, w.height - box.y - box.height),
      area(0, 0, box.x, w.height),
      area(box.x + box.width, 0, w.width - box.x - box.width, w.height),
    ]),
    pet: await area(box.x, box.y, box.width, box.height),
  };
}

const isPet = (colour) => colour.some((v) => v < 200);

const sameBox = (a, b) => a && b && a.width === b.width && a.height === b.height && a.x === b.x && a.y === b.y;

test('without a compositor the window below shows everywhere around the drawn pet', async () => {
  await waitFor(async () => {
    const s = await shapeOf();
    return s && s.width > 50 && s.height > 50 && s.width < 420 && s.height < 330;
  }, { what: 'the window cut to the pet' });
  // The cut follows the pet as it moves: a screenshot is compared with the cut it was taken under,
  // the same before and after it.
  const { shape, seen } = await waitFor(async () => {
    const before = await shapeOf();
    const c = await colours(before);
    return isPet(c.pet) && sameBox(before, await shapeOf()) ? { shape: before, seen: c } : null;
  }, { what: 'the pet drawn under a cut that held still' });
  assert.deepEqual(seen.outside, [WHITE, WHITE, WHITE, WHITE]);
  assert.equal(app.output().match(NOTICE)?.length, 1, app.output());
  const x = Math.max(shape.x - 8, 1);
  const y = Math.max(shape.y - 8, 1);
  petBox = { x, y, width: Math.min(shape.width + 16, 419 - x), height: Math.min(shape.height + 16, 329 - y) };
});

test('a compositor that starts makes the window see-through again, and one that ends cuts it again', async () => {
  const compositor = await startCompositor(display.env);
  try {
    await waitFor(async () => (await shapeOf()) === null, { what: 'the cut dropped' });
    // See-through: around the pet the window below shows, as it did through the cut.
    const seen = await waitFor(async () => {
      const c = await colours(petBox);
      return isPet(c.pet) && c.outside.every((o) => o.every((v) => v > 245)) ? c : null;
    }, { what: 'the window see-through' });
    assert.ok(isPet(seen.pet));
  } finally {
    compositor.kill('SIGTERM');
  }
  await waitFor(async () => (await shapeOf()) !== null, { what: 'the window cut again' });
  assert.equal(app.output().match(NOTICE)?.length, 1, 'the notice is given once');
});

// The spider sits low in the window, so its cut lies far below the window's middle: the
// keyboard at the bottom of the cut must be drawn like the rest, not left black.
test('every part of the cut is drawn, however far below the window\'s middle it lies', async () => {
  await remote.emit('apply-config', { skin: 'ink_spider' });
  const shape = await waitFor(async () => {
    const s = await shapeOf();
    return s && s.y > 110 ? s : null;
  }, { what: "the window cut to the spider" });
  const w = await windowAttributes(display, pet.id);
  // The rows of the cut that lie further below the middle than its top lies above it.
  const top = Math.max(w.height - shape.y, shape.y);
  const band = { x: w.x + shape.x, y: w.y + top, width: shape.width, height: shape.y + shape.height - top };
  let black = 1;
  await waitFor(async () => {
    const file = join(home.HOME, `band-${Date.now()}.png`);
    await screenshot(display, file);
    const px = await readPixels(file, band);
    let n = 0;
    for (let y = 0; y < px.height; y++) for (let x = 0; x < px.width; x++) if (px.at(x, y).every((v) => v < 12)) n++;
    black = n / (px.width * px.height);
    return black < 0.05;
  }, { what: `the bottom of the cut drawn (share of black ${black.toFixed(3)})` });
});

// One moment's cut of the pet window, read by the test client under a server grab: the pixels
// in it, those the window's picture leaves less than half covered, and those the screen shows
// pure black. With shots set, the screen under the window is kept there as PPM.
async function sampleCut(shots) {
  const out = await display.run(CLIENT, ['cut', pet.id, ...(shots ? [shots] : [])]);
  const m = /^cut (\d+) transparent (\d+) black (\d+)$/m.exec(out);
  assert.ok(m, out);
  return { cut: +m[1], transparent: +m[2], black: +m[3] };
}

// Samples the cut after each step and gives the sample with most black pixels (then most
// uncovered ones), the latest of equals. With the directory CUT_SHOTS set, the screen of that
// sample is kept there as PNG, to be looked at.
async function worstCut(name, steps) {
  const shots = process.env.CUT_SHOTS && join(home.HOME, 'cut.ppm');
  let worst = null;
  for (const step of steps) {
    await step();
    const sample = await sampleCut(shots);
    const worse = worst === null || sample.black > worst.black
      || (sample.black === worst.black && sample.transparent >= worst.transparent);
    if (worse) {
      worst = sample;
      if (shots) await display.run('convert', [shots, join(process.env.CUT_SHOTS, `${name}.png`)]);
    }
  }
  return worst;
}

// Where the page takes a press on the pet itself: the middle of its topmost hit rectangle (the
// head, or the spider's body; lower ones hold its keyboard and mouse), on the screen.
async function pressPoint() {
  const pushes = app.trace().filter((r) => r.type === 'call' && r.command === 'update_hit_rects' && r.args.rects.length > 0);
  const top = pushes.at(-1).args.rects.reduce((a, b) => (a.y <= b.y ? a : b));
  const w = await windowAttributes(display, pet.id);
  return [Math.round(w.x + (top.x + top.w / 2) * w.width), Math.round(w.y + (top.y + top.h / 2) * w.height)];
}

const repeat = (n, step) => Array.from({ length: n }, () => step);

// Runs during() while keys are struck one after another.
async function whileTyping(during) {
  const keys = ['f', 'j', 'd', 'k', 's', 'l'];
  let typing = true;
  const typist = (async () => {
    for (let i = 0; typing; i++) await xdotool(display, 'key', keys[i % keys.length]);
  })();
  try {
    return await during();
  } finally {
    typing = false;
    await typist;
  }
}

const snapshotSkins = () => broadcasts(app.trace(), 'pet-state-update').map((r) => r.payload?.config?.skin);

// Where the cut lags the picture, the places the pet has just left show black inside it, and
// where the cut grows before the window's picture has reached them, so do the places it has
// just come to. No species draws pure black (the darkest, the black cat and the spider, are
// #111111), so a pure black pixel in the cut is one the window shows without its picture.
test('while the pet types and while it is dragged, no pixel of its cut shows black where it draws nothing', async (t) => {
  const seen = [];
  for (const skin of ['liquid_black', 'ink_spider', 'moss_mochi', 'zen_capybara']) {
    const snapshots = snapshotSkins().length;
    await remote.emit('apply-config', { skin });
    await waitFor(() => snapshotSkins().slice(snapshots).includes(skin), { what: `the ${skin} skin` });
    await waitFor(async () => (await sampleCut()).cut > 1000, { what: `the window cut to ${skin}` });

    const typing = await whileTyping(() => worstCut(`${skin}-typing`, repeat(8, () => sleep(30))));

    const drags = broadcasts(app.trace(), 'pet-drag-motion').length;
    await xdotool(display, 'mousemove', ...(await pressPoint()));
    await waitFor(() => takesClicks(display, pet.id), { what: `${skin} taking the press` });
    await xdotool(display, 'mousedown', 1);
    let dragged;
    try {
      await xdotool(display, 'mousemove_relative', '--', 0, -8);
      await waitFor(() => broadcasts(app.trace(), 'pet-drag-motion').length > drags, { what: `${skin} dragged` });
      const move = (dy) => () => xdotool(display, 'mousemove_relative', '--', 0, dy);
      dragged = await worstCut(`${skin}-dragged`, [...repeat(4, move(-8)), ...repeat(5, move(8))]);
    } finally {
      await xdotool(display, 'mouseup', 1);
    }
    await waitFor(() => broadcasts(app.trace(), 'pet-drag-motion').slice(drags).some((r) => !r.payload.dragging),
      { what: `the end of the ${skin} drag` });
    seen.push({ skin, typing, dragged });
    t.diagnostic(`${skin}: at most ${typing.black} black and ${typing.transparent} uncovered pixels in a cut of ${typing.cut} typing, `
      + `${dragged.black} and ${dragged.transparent} in ${dragged.cut} dragged`);
  }
  const faults = (s) => [s.skin, s.typing.black, s.typing.transparent, s.dragged.black, s.dragged.transparent];
  assert.deepEqual(seen.map(faults), seen.map((s) => [s.skin, 0, 0, 0, 0]));
});
