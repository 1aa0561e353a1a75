// The display's scale changed while the pet runs, the way a desktop changes it (its XSETTINGS
// manager publishes a new Gdk/WindowScalingFactor, which GTK follows at once): the pet window keeps
// its size in points, so its size in pixels follows the scale, and it goes where a pet scale of its
// own would put it. In its corner it stays in the corner, 24 points in at the new scale; elsewhere
// the edges on the far side of the screen's centre stay where they were. Both ways, 2 → 1 and
// 1 → 2, with the pet in its corner, dragged into the top-left quarter and into the bottom-right
// quarter; with no window manager, under openbox and under mutter. Wherever it goes, the pointer
// over it reaches the page in points from its top-left corner: the input hook and the pet window's
// geometry record follow the scale too.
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

// Which quarter of the screen a window's centre lies in at either scale, its top-left corner kept
// ('top-left') or its bottom-right corner kept ('bottom-right').
const quarter = ({ x, y, width, height }) => `${y + height / 2 < SCREEN.height / 2 ? 'top' : 'bottom'}-`
  + `${x + width / 2 < SCREEN.width / 2 ? 'left' : 'right'}`;

for (const wm of [null, 'openbox', 'mutter']) {
  test(`${wm ? `under ${wm}` : 'with no window manager'}, a change of the display's scale keeps the pet in its corner `
    + 'or by the edges on the far side of the screen\'s centre', async () => {
    const display = await startDisplay({ wm: wm ?? false, ...SCREEN });
    let settings;
    let scene;
    try {
      settings = await startScaleSettings(display, 1);
      scene = await startPetUnder(wm, { display });
      const id = scene.pet.id;
      // The pointer put over the pet window and moved by the hand: the page hears it where it is in
      // the window, in points. Each try puts it on another pixel, as the hook takes a move to where
      // it last was for a move of its own virtual pointer.
      let tries = 0;
      const heardInPoints = (scale, what) => waitFor(async () => {
        const w = await windowAttributes(display, id);
        const [dx, dy] = [100 + 2 * (tries % 50), 50];
        tries += 1;
        await xdotool(display, 'mousemove', w.x + dx - 2, w.y + dy);
        const before = broadcasts(scene.app.trace(), 'global-input').length;
        await xdotool(display, 'mousemove_relative', '--', 2, 0);
        const move = await waitFor(() => broadcasts(scene.app.trace(), 'global-input').slice(before)
          .map((r) => r.payload).find((p) => p.kind === 'mouse_move'), { what: 'a mouse move', timeout: 10000 });
        return move.relX === dx / scale && move.relY === dy / scale && move.x === (w.x + dx) / scale;
      }, { what: `the pointer over ${what} heard in points at scale ${scale}` });
      const placed = async (expected, what, scale) => {
        await settledAt(display, id, expected, `${what} at scale ${scale}`);
        await heardInPoints(scale, what);
      };
      const scaleTo = async (scale, expected, what) => {
        await settings.setScale(scale);
        await placed(expected, what, scale);
      };

      await placed(cornerAt(1), 'the pet in its corner', 1);
      await scaleTo(2, cornerAt(2), 'the pet in its corner');
      await scaleTo(1, cornerAt(1), 'the pet in its corner');

      // The pet is dragged at scale 1. Under mutter a press on the pet mostly fails to reach its page
      // once the display has had a scale of 2 (so it did before these changes): there the pet is
      // moved the way another program moves a window.
      const moveBy = async (dx, dy) => {
        if (wm !== 'mutter') return dragPetBy(scene, dx, dy);
        const { x, y } = await windowAttributes(display, id);
        await xdotool(display, 'windowmove', id, x + dx, y + dy);
        return settledAt(display, id, { x: x + dx, y: y + dy }, 'the pet moved');
      };
      // Into the top-left quarter: its left and top edges stay.
      await moveBy(-1370, -620);
      const topLeft = await windowAttributes(display, id);
      const keptTopLeft = (scale) => ({ x: topLeft.x, y: topLeft.y, ...sizeAt(scale) });
      assert.equal(quarter(topLeft), 'top-left', 'dragged into the top-left quarter');
      assert.equal(quarter(keptTopLeft(2)), 'top-left', 'in the top-left quarter at scale 2 too');
      await scaleTo(2, keptTopLeft(2), 'the pet by its top-left edges');
      await scaleTo(1, keptTopLeft(1), 'the pet by its top-left edges');

      // Into the bottom-right quarter, out of the corner: its right and bottom edges stay.
      await moveBy(1190, 490);
      const bottomRight = await windowAttributes(display, id);
      const right = bottomRight.x + bottomRight.width;
      const bottom = bottomRight.y + bottomRight.height;
      const keptBottomRight = (scale) => ({ x: right - sizeAt(scale).width, y: bottom - sizeAt(scale).height, ...sizeAt(scale) });
      assert.equal(quarter(bottomRight), 'bottom-right', 'dragged into the bottom-right quarter');
      assert.equal(quarter(keptBottomRight(2)), 'bottom-right', 'in the bottom-right quarter at scale 2 too');
      assert.ok(right < cornerAt(1).x + STAGE.width - 10, 'out of the corner');
      await scaleTo(2, keptBottomRight(2), 'the pet by its bottom-right edges');
      await scaleTo(1, keptBottomRight(1), 'the pet by its bottom-right edges');
    } finally {
      await scene?.stop();
      await settings?.stop();
      await display.stop();
    }
  });
}
