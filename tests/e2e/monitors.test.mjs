// The pet and the monitors of one screen, made with RandR (`xrandr --setmonitor`: GDK 3 does not
// see these, the program's own display list does): the pet starts on the primary monitor wherever
// that lies, and comes back to it, drawn, when the monitor it was dragged to goes and the screen
// shrinks (a laptop leaving its dock), with no window manager and under openbox.
import { test } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { colourSpread, screenshot, startDisplay, waitFor, windowAttributes } from './lib/desktop.mjs';
import { STAGE, dragPetBy, startPetUnder } from './lib/window_managers.mjs';

const MARGIN = 24;

// Sets a monitor of the screen: name (a leading * makes it the primary), size and place in pixels.
const setMonitor = (display, name, width, height, x, y) =>
  display.run('xrandr', ['--setmonitor', name, `${width}/${width}x${height}/${height}+${x}+${y}`, 'none']);

// The screen's new size: xrandr ends with an error on Xvfb, whose one output cannot follow, but
// the screen has changed by then.
const shrinkScreen = (display, width, height) => display.run('xrandr', ['--fb', `${width}x${height}`]).catch(() => {});

async function screenSize(display) {
  const m = /dimensions:\s+(\d+)x(\d+) pixels/.exec(await display.run('xdpyinfo', []));
  return [Number(m[1]), Number(m[2])];
}

for (const wm of [null, 'openbox']) {
  test(`${wm ? `under ${wm}` : 'with no window manager'}, a pet on a monitor that goes comes back to the one left, `
    + 'drawn', async (t) => {
    const display = await startDisplay({ wm: wm ?? false, width: 3840, height: 1080 });
    let scene;
    try {
      await setMonitor(display, 'left', 1920, 1080, 0, 0);
      await setMonitor(display, 'right', 1920, 1080, 1920, 0);
      scene = await startPetUnder(wm, { display });
      const { pet } = scene;
      // To about 2400, in whole steps of the pointer.
      const dx = Math.round((2400 - (await windowAttributes(display, pet.id)).x) / 10) * 10;
      assert.deepEqual(await dragPetBy(scene, dx, -100), { dx, dy: -100 }, 'dragged onto the right monitor');

      await display.run('xrandr', ['--delmonitor', 'right']);
      await shrinkScreen(display, 1920, 1080);
      const changed = Date.now();
      assert.deepEqual(await screenSize(display), [1920, 1080]);
      const corner = { x: 1920 - MARGIN - STAGE.width, y: 1080 - MARGIN - STAGE.height };
      const back = await waitFor(async () => {
        const w = await windowAttributes(display, pet.id);
        return w.x === corner.x && w.y === corner.y ? w : null;
      }, { what: 'the pet back in the left monitor\'s corner' });
      // How soon is the poller's to measure; here only that it comes.
      t.diagnostic(`back in the corner within ${Date.now() - changed} ms of the screen's change`);

      const file = join(scene.home.HOME, 'back.png');
      await waitFor(async () => {
        await screenshot(display, file);
        return (await colourSpread(display, file, back)) > 0.05;
      }, { what: 'the pet drawn where it came back' });
    } finally {
      await scene?.stop();
      await display.stop();
    }
  });
}

test('a primary monitor away from the screen\'s top-left corner gets the pet at the start', async () => {
  // A 1920 x 1200 monitor on the left and the primary one, 1920 x 1080, on its right.
  const display = await startDisplay({ wm: false, width: 3840, height: 1200 });
  let scene;
  try {
    await setMonitor(display, 'left', 1920, 1200, 0, 0);
    await setMonitor(display, '*right', 1920, 1080, 1920, 0);
    scene = await startPetUnder(null, { display });
    await waitFor(async () => {
      const w = await windowAttributes(display, scene.pet.id);
      return w.x === 3840 - MARGIN - STAGE.width && w.y === 1080 - MARGIN - STAGE.height;
    }, { what: 'the pet in the primary monitor\'s corner' });
  } finally {
    await scene?.stop();
    await display.stop();
  }
});
