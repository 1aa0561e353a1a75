// The display's scale changed while the pet runs, the way a desktop changes it (its XSETTINGS
// manager publishes a new Gdk/WindowScalingFactor, which GTK follows at once): the pet window keeps
// its size in points, so its size in pixels follows the scale, and it goes where a pet scale of its
// own would put it. In its corner it stays in the corner, 24 points in at the new scale; elsewhere
// the edges on the far side of the screen's centre stay where they were. Both ways, 1 → 2 and
// 2 → 1, with the pet in its corner, dragged into the top-left quarter and into the bottom-right
// quarter; with no window manager, under openbox and under mutter. Wherever it goes, the pointer
// over it reaches the page in points from the window's top-left corner: the input hook and the pet
// window's geometry record follow the scale too.
import { test } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import {
  broadcasts, settledAt, startDisplay, waitFor, windowAttributes, xdotool,
} from './lib/desktop.mjs';
import { STAGE, dragPetBy, startPetUnder } from './lib/window_managers.mjs';
import { startScaleSettings } from './lib/xsettings.mjs';

const SCREEN = { width: 1920, height: 1080 };
const MARGIN_POINTS = 24;

const sizeAt = (scale) => ({ width: STAGE.width * scale, height: STAGE.height * scale });
const cornerAt = (scale) => ({
  x: SCREEN.width - STAGE.width * scale - MARGIN_POINTS * scale,
  y: SCREEN.height - STAGE.height * scale - MARGIN_POINTS * scale,
  ...sizeAt(scale),
});

// Which quarter of the screen a window's centre lies in.
const quarter = ({ x, y, width, height }) => `${y + height / 2 < SCREEN.height / 2 ? 'top' : 'bottom'}-`
  + `${x + width / 2 < SCREEN.width / 2 ? 'left' : 'right'}`;

// Where the pet starts at scale 1, and where each scale puts it, from its place at scale 1.
const PLACES = [
  { name: 'in its corner', quarter: 'bottom-right', at: () => cornerAt },
  {
    name: 'dragged into the top-left quarter, by its top-left edges',
    drag: [-1370, -620],
    quarter: 'top-left',
    at: ({ x, y }) => (scale) => ({ x, y, ...sizeAt(scale) }),
  },
  {
    name: 'dragged into the bottom-right quarter out of its corner, by its bottom-right edges',
    drag: [-180, -130],
    quarter: 'bottom-right',
    at: ({ x, y, width, height }) => (scale) => ({
      x: x + width - sizeAt(scale).width, y: y + height - sizeAt(scale).height, ...sizeAt(scale),
    }),
  },
];

for (const wm of [null, 'openbox', 'mutter']) {
  for (const place of PLACES) {
    test(`${wm ? `under ${wm}` : 'with no window manager'}, a change of the display's scale, 1 → 2 → 1, keeps the pet `
      + `${place.name}`, async () => {
      const display = await startDisplay({ wm: wm ?? false, ...SCREEN });
      let settings;
      let scene;
      try {
        settings = await startScaleSettings(display, 1);
        scene = await startPetUnder(wm, { display });
        const id = scene.pet.id;
        // The pointer put over the pet window and moved by the hand: the page hears it where it is
        // in the window, in points. Each try puts it on another pixel, as the hook takes a move to
        // where it last was for a move of its own virtual pointer.
        let tries = 0;
        const heardInPoints = (scale) => waitFor(async () => {
          const w = await windowAttributes(display, id);
          const [dx, dy] = [100 + 2 * (tries % 50), 50];
          tries += 1;
          await xdotool(display, 'mousemove', w.x + dx - 2, w.y + dy);
          const before = broadcasts(scene.app.trace(), 'global-input').length;
          await xdotool(display, 'mousemove_relative', '--', 2, 0);
          const move = await waitFor(() => broadcasts(scene.app.trace(), 'global-input').slice(before)
            .map((r) => r.payload).find((p) => p.kind === 'mouse_move'), { what: 'a mouse move', timeout: 10000 });
          return move.relX === dx / scale && move.relY === dy / scale && move.x === (w.x + dx) / scale;
        }, { what: `the pointer over the pet heard in points at scale ${scale}` });

        await settledAt(display, id, cornerAt(1), 'the pet in its corner at scale 1');
        // Dragged before the scale changes: right after a change, a press often never reaches the
        // page (so it did before the pet followed the scale).
        if (place.drag) {
          const [dx, dy] = place.drag;
          const moved = await dragPetBy(scene, dx, dy);
          assert.ok(moved && Math.abs(moved.dx - dx) <= 4 && Math.abs(moved.dy - dy) <= 4, `dragged by ${JSON.stringify(moved)}`);
        }
        const start = await windowAttributes(display, id);
        const at = place.at(start);
        assert.equal(quarter(at(1)), place.quarter);
        assert.equal(quarter(at(2)), place.quarter);
        for (const scale of [1, 2, 1]) {
          await settings.setScale(scale);
          await settledAt(display, id, at(scale), `the pet ${place.name} at scale ${scale}`);
          await heardInPoints(scale);
        }
      } finally {
        await scene?.stop();
        await settings?.stop();
        await display.stop();
      }
    });
  }
}
