// The pet window on a desktop without a compositing manager, where a see-through window
// would show black: it is cut to the drawn pet, and made see-through again once a
// compositor starts.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  startCompositor, waitFor, windowAttributes, screenshot, meanColour, readPixels,
} from './lib/desktop.mjs';
import {
  SPECIES_SKINS, WAYS, startPetScene, chooseSkin, watchWay, faults, describeWatch,
} from './lib/black_shots.mjs';

const WHITE = [255, 255, 255];
const NOTICE = /no compositing manager runs on this display, so the pet window cannot be see-through/g;

let scene;
let display;
let home;
let remote;
let app;
let pet;
// Where the pet is drawn in its window, with a margin for its motion.
let petBox;

before(async () => {
  scene = await startPetScene();
  ({ display, home, remote, app, pet } = scene);
});

after(async () => {
  await scene?.stop();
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

test('without a compositor the window below shows everywhere around the drawn pet', { timeout: 240_000 }, async () => {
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

test('a compositor that starts makes the window see-through again, and one that ends cuts it again', { timeout: 240_000 }, async () => {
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
test('every part of the cut is drawn, however far below the window\'s middle it lies', { timeout: 240_000 }, async () => {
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

// Where the cut lags the picture, the places the pet has just left show black inside it, and
// where the cut grows before the window's picture has reached them, so do the places it has
// just come to. The window manager's frame around the window is cut like it, a moment later:
// the places the window's cut has left and the frame's not yet show the frame's background,
// black. No species draws pure black (the darkest, the black cat and the spider, are #111111)
// and the window below is white, so a pure black pixel is one the window shows without its picture.
test('while the pet types, is dragged and changes its scale, its window shows no black, however late the window manager follows', {
  timeout: 900_000,
}, async (t) => {
  const seen = [];
  for (const skin of SPECIES_SKINS) {
    await chooseSkin(display, app, remote, pet.id, skin);
    for (const way of Object.keys(WAYS)) {
      const watch = await watchWay(scene, skin, way);
      t.diagnostic(describeWatch(`${skin} ${way}`, watch));
      seen.push([skin, way, ...faults(watch)]);
    }
  }
  assert.deepEqual(seen, seen.map(([skin, way]) => [skin, way, 0, 0, 0]));
});
