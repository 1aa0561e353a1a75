// The pet and the monitors of one screen, made with RandR (`xrandr --setmonitor`: GDK 3 does not
// see these, the program's own display list does): the pet starts on the primary monitor wherever
// that lies, and comes back to it, drawn, when the monitor it was dragged to goes and the screen
// shrinks (a laptop leaving its dock), whichever goes first, and the monitor coming back leaves it
// wholly on one monitor; a monitor added beside the pet never leaves it across the border of two.
// With no window manager and under openbox.
import { test } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  colourSpread, screenshot, settledAt, startDisplay, waitFor, windowAttributes, xdotool,
} from './lib/desktop.mjs';
import { STAGE, dragPetBy, startPetUnder } from './lib/window_managers.mjs';

const MARGIN = 24;

// Sets a monitor of the screen: name (a leading * makes it the primary), size and place in pixels.
const setMonitor = (display, name, width, height, x, y) =>
  display.run('xrandr', ['--setmonitor', name, `${width}/${width}x${height}/${height}+${x}+${y}`, 'none']);

// The screen's new size: xrandr ends with an error on Xvfb, whose one output cannot follow, but
// the screen has changed by then.
const resizeScreen = (display, width, height) => display.run('xrandr', ['--fb', `${width}x${height}`]).catch(() => {});

async function screenSize(display) {
  const m = /dimensions:\s+(\d+)x(\d+) pixels/.exec(await display.run('xdpyinfo', []));
  return [Number(m[1]), Number(m[2])];
}

// Whether a window lies wholly on one of the monitors `xrandr --listmonitors` lists.
async function whollyOnOneMonitor(display, { x, y, width, height }) {
  const monitors = [...(await display.run('xrandr', ['--listmonitors'])).matchAll(/(\d+)\/\d+x(\d+)\/\d+\+(\d+)\+(\d+)/g)]
    .map((m) => ({ width: +m[1], height: +m[2], x: +m[3], y: +m[4] }));
  return monitors.some((m) => m.x <= x && x + width <= m.x + m.width && m.y <= y && y + height <= m.y + m.height);
}

// The right monitor goes and comes back, its monitor and the screen's size each changed first.
const REMOVE_RIGHT = {
  'the monitor, then the screen': async (display) => {
    await display.run('xrandr', ['--delmonitor', 'right']);
    await resizeScreen(display, 1920, 1080);
  },
  'the screen, then the monitor': async (display) => {
    await resizeScreen(display, 1920, 1080);
    await display.run('xrandr', ['--delmonitor', 'right']);
  },
};
const ADD_RIGHT = {
  'the screen, then the monitor': async (display) => {
    await resizeScreen(display, 3840, 1080);
    await setMonitor(display, 'right', 1920, 1080, 1920, 0);
  },
  'the monitor, then the screen': async (display) => {
    await setMonitor(display, 'right', 1920, 1080, 1920, 0);
    await resizeScreen(display, 3840, 1080);
  },
};
const ORDERS = [
  ['the monitor, then the screen', 'the screen, then the monitor'],
  ['the screen, then the monitor', 'the monitor, then the screen'],
];

for (const wm of [null, 'openbox']) {
  for (const [removal, addition] of ORDERS) {
    test(`${wm ? `under ${wm}` : 'with no window manager'}, a pet on a monitor that goes comes back to the one left, `
      + `drawn, and stays wholly on one when the monitor comes back (going: ${removal}; coming back: ${addition})`,
    async (t) => {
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

        await REMOVE_RIGHT[removal](display);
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

        await ADD_RIGHT[addition](display);
        assert.deepEqual(await screenSize(display), [3840, 1080]);
        const placed = await windowAttributes(display, pet.id);
        assert.ok(await whollyOnOneMonitor(display, placed), `the pet wholly on one monitor: ${JSON.stringify(placed)}`);
      } finally {
        await scene?.stop();
        await display.stop();
      }
    });
  }
}

// A monitor coming back beside the pet, which was left lying partly off the screen (as openbox
// pulls a window only partly back onto a screen that shrank), puts it across the border of two
// monitors: it is pulled onto the one that holds most of it, no further than that takes, whichever
// comes back first, the screen's size or the monitor.
const PULLS = [
  { onLeft: 264, pulledTo: 1920 - STAGE.width, addition: 'the screen, then the monitor' },
  { onLeft: 84, pulledTo: 1920, addition: 'the monitor, then the screen' },
];
for (const wm of [null, 'openbox']) {
  for (const { onLeft, pulledTo, addition } of PULLS) {
    test(`${wm ? `under ${wm}` : 'with no window manager'}, a monitor coming back under ${STAGE.width - onLeft} of the `
      + `pet's ${STAGE.width} pixels pulls it onto the monitor holding most of it (${addition})`, async () => {
      const display = await startDisplay({ wm: wm ?? false, width: 3840, height: 1080 });
      let scene;
      try {
        // The right monitor has gone, with the right half of the screen.
        await setMonitor(display, 'left', 1920, 1080, 0, 0);
        await setMonitor(display, 'right', 1920, 1080, 1920, 0);
        await REMOVE_RIGHT['the monitor, then the screen'](display);
        scene = await startPetUnder(wm, { display });
        const { pet } = scene;
        const { y } = await windowAttributes(display, pet.id);
        await xdotool(display, 'windowmove', pet.id, 1920 - onLeft, y);
        await settledAt(display, pet.id, { x: 1920 - onLeft, y }, 'the pet partly off the screen');

        await ADD_RIGHT[addition](display);
        const pulled = await settledAt(display, pet.id, { x: pulledTo, y }, 'the pet pulled onto one monitor');
        assert.ok(await whollyOnOneMonitor(display, pulled));
      } finally {
        await scene?.stop();
        await display.stop();
      }
    });
  }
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
