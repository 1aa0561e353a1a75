// The pet window under window managers that tile (herbstluftwm, with and without the rule of its
// autostart that floats fixed-size windows, and xmonad) or put a title bar on every
// normal window (awesome), each run as a new user runs it, with its own configuration: the window
// floats at its own size in its corner without a title bar (herbstluftwm draws one round every
// window it manages, see the README's limits), and a drag moves it. Under xmonad, whose one window
// is tiled over the whole screen, that window is no full-screen game: the pet stays draggable with
// game-safe mode on; a window in the full-screen state still makes it let every click through.
import { test } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import {
  OPEN_SETTINGS_PROBE, broadcasts, findWindow, listWindows, startTestClient, takesClicks, waitFor, windowAttributes,
} from './lib/desktop.mjs';
import {
  CORNER, STAGE, startPetUnder, placeOf, dragPetBy, windowState, managedAndPlaced,
} from './lib/window_managers.mjs';

const CONSOLE = '禾伙 · 桌面控制台';
const DRAG = [-300, -200];

// Whether the outer frame's right and bottom edges lie where the corner place puts them, give or
// take the frame's own width on that axis: GTK's outer size leaves out the X border a window
// manager gives the window itself (xmonad); the pet's scale, which the page sets as it starts,
// keeps the outer right and bottom edges but takes the new size for the window inside them, which
// moves a framed window by its frame's width (awesome); and herbstluftwm takes a requested place
// as that of the window inside its frame. Awesome on a loaded machine tells the frame only after
// the window has taken its corner: the window then takes its corner again.
function nearCorner({ outer, frame }) {
  const right = outer.x + outer.width - (CORNER.x + STAGE.width);
  const bottom = outer.y + outer.height - (CORNER.y + STAGE.height);
  return Math.abs(right) <= frame.left + frame.right && Math.abs(bottom) <= frame.top + frame.bottom;
}

// Whether a drag moved the window as far as the pointer went: the drag places the window's frame,
// so the window inside it can end up as much as the frame's border away.
const draggedBy = (moved, frame) => moved !== null
  && Math.abs(moved.dx - DRAG[0]) <= frame.left && Math.abs(moved.dy - DRAG[1]) <= frame.top;

for (const { wm, titleBar } of [
  { wm: 'herbstluftwm', titleBar: true },
  { wm: 'herbstluftwm-by-type', titleBar: true },
  { wm: 'awesome', titleBar: false },
  { wm: 'xmonad', titleBar: false },
]) {
  test(`under ${wm} the pet window floats at its own size in its corner${titleBar ? '' : ' without a title bar'}, `
    + 'and a drag moves it', { timeout: 600_000 }, async (t) => {
    const scene = await startPetUnder(wm, { probeScript: wm === 'awesome' ? OPEN_SETTINGS_PROBE : undefined });
    try {
      const { display, pet } = scene;
      const place = await managedAndPlaced(display, pet.id, nearCorner, { wm, what: 'the pet window near its corner' });
      t.diagnostic(`${wm}: ${JSON.stringify(place)}; ${JSON.stringify(await windowState(display, pet.id))}`);
      assert.deepEqual([place.inside.width, place.inside.height], [STAGE.width, STAGE.height], 'its own size, not tiled');
      if (!titleBar) assert.equal(place.frame.top, place.frame.bottom, 'no title bar above it');

      assert.ok(draggedBy(await dragPetBy(scene, ...DRAG), place.frame), 'moved with the pointer');

      if (wm === 'awesome') {
        // The settings window is an ordinary window, and gets the title bar awesome gives one.
        const consoleWindow = await waitFor(async () => (await listWindows(display)).find((w) => w.name === CONSOLE),
          { what: 'the settings window' });
        await waitFor(async () => (await windowAttributes(display, consoleWindow.id)).mapped, { what: 'the settings window shown' });
        const settings = await waitFor(async () => {
          const p = await placeOf(display, consoleWindow.id);
          return p.frame.top > p.frame.bottom ? p : null;
        }, { what: 'a title bar on the settings window' });
        t.diagnostic(`settings window: ${JSON.stringify(settings)}`);
        assert.equal((await windowState(display, consoleWindow.id)).type, 'NORMAL');
      }
    } finally {
      await scene.stop();
    }
  });
}

test('under xmonad one window tiled over the whole screen is no game: the pet stays draggable; '
  + 'a window in the full-screen state makes it let every click through', async (t) => {
  let terminal;
  const scene = await startPetUnder('xmonad', {
    first: async (display) => {
      terminal = await startTestClient(display, 'clicks', '100', '100', '640', '480');
      return [terminal];
    },
  });
  try {
    const { display, app, pet } = scene;
    const passthrough = () => broadcasts(app.trace(), 'game-passthrough-changed').map((r) => r.payload);
    const tiled = await waitFor(() => findWindow(display, 'click recorder'), { what: 'the terminal' });
    const size = await windowAttributes(display, tiled.id);
    t.diagnostic(`the terminal: ${JSON.stringify(size)}`);
    assert.ok(size.width + 2 * size.border >= 1920 - 2 && size.height + 2 * size.border >= 1080 - 2, 'tiled over the screen');

    assert.ok(draggedBy(await dragPetBy(scene, ...DRAG), (await placeOf(display, pet.id)).frame), 'moved with the pointer');
    assert.deepEqual(passthrough(), []);

    // A game in full screen: xmonad's own configuration keeps no full-screen state, and tiles the
    // game over the screen as it does any lone window; the game has asked for the state itself.
    await terminal.stop();
    scene.opened = [];
    const game = await startTestClient(display, 'cover');
    scene.opened.push(game);
    await waitFor(() => passthrough().at(-1) === true, { what: 'the game pass-through' });
    await waitFor(async () => !(await takesClicks(display, pet.id)), { what: 'the pet letting every click through' });
    await game.stop();
    await waitFor(() => passthrough().at(-1) === false, { what: 'the end of the pass-through' });
  } finally {
    await scene.stop();
  }
});
