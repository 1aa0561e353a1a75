// The program in a Wayland session as a user's session starts it: GNOME's compositor (mutter) and
// KDE Plasma's (KWin), each with Xwayland, the program seeing WAYLAND_DISPLAY, DISPLAY and
// XDG_SESSION_TYPE and no GDK_BACKEND. Pointer and keys come through the compositor, which routes
// them by what it knows of each window, as a user's mouse and keyboard would be; below the pet lies
// an X window, and then a window on GTK's Wayland backend, as GNOME's own applications, browsers,
// terminals and the desktop are, of which X learns nothing.
//
// There the pet window takes clicks only on its hit rectangles (its X input shape), and its X window
// covers only the part of its 420 x 330 layout that the pet draws on and takes clicks in (its
// footprint). mutter 48 and KWin 6 route each click by the input shape; mutter 43 and KWin 5.27
// send every click on the X window's rectangle to Xwayland, where a Wayland window below gets only
// the clicks beside the footprint.
import { test, before, after } from './lib/limits.mjs';
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  startTestClient, makeHome, startProgram, waitFor, findWindow, windowAttributes, xprop, broadcasts, sleep,
  SOLID_LEFT_HALF, fixedHitRectsProbe, sentHitRects, shownWindow, inputRegion,
} from './lib/desktop.mjs';
import {
  startWaylandSession, startKwinSession, startWaylandWindow, BTN_LEFT, BTN_RIGHT, KEY_A, KEY_B, KEY_LEFTALT, KEY_F4,
} from './lib/wayland.mjs';

const PET = '禾伙';
const CONSOLE = '禾伙 · 桌面控制台';
// The first major version of each compositor measured to route clicks by an X window's input shape.
const ROUTES_BY_INPUT_SHAPE = { mutter: 48, kwin: 6 };
// On the pet: inside the solid left half the tests give it. Empty: its right half.
const ON_PET = [60, 160];
const GRAB = [200, 200];
const EMPTY = [320, 160];

// A session with the pet over a window that records the clicks it gets.
function desk(startSession) {
  const s = {};
  s.start = async () => {
    s.session = await startSession();
    s.input = await s.session.startInput();
    s.routesByShape = s.session.version >= ROUTES_BY_INPUT_SHAPE[s.session.compositor];
  };
  s.startPet = async () => {
    s.home = makeHome();
    s.app = startProgram(s.session, s.home, { probeScript: fixedHitRectsProbe(SOLID_LEFT_HALF) });
    s.pet = await waitFor(() => findWindow(s.session, PET), { what: 'the pet window on Xwayland' });
    await waitFor(async () => (await windowAttributes(s.session, s.pet.id)).mapped, { what: 'the pet window mapped' });
    await waitFor(() => sentHitRects(s.app.trace(), SOLID_LEFT_HALF), { what: "the page's hit rectangles" });
  };
  s.stopPet = async () => {
    await s.app?.stop();
    s.home?.remove();
    s.app = s.home = null;
  };
  s.stop = async () => {
    await s.stopPet();
    await s.below?.stop();
    await s.input?.stop();
    await s.session?.stop();
  };
  return s;
}

const xWindow = (s) => windowAttributes(s.session, s.pet.id);
const inside = ([x, y], r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
const at = (layout, [dx, dy]) => [layout.x + dx, layout.y + dy];
const corner = (s) => ({ x: s.session.width - 420 - 24, y: s.session.height - 330 - 24 });

// The window's input shape holds the solid left half of the layout (211 pixels wide, the pixel its
// right edge passes through included), in the X window's own coordinates, cut to it.
async function shapeIsTheLeftHalf(s) {
  const footprint = await xWindow(s);
  const layout = await layoutPlace(s);
  const left = layout.x - footprint.x, top = layout.y - footprint.y;
  const expected = [Math.max(left, 0), Math.max(top, 0), Math.min(left + 211, footprint.width) - Math.max(left, 0),
    Math.min(top + 330, footprint.height) - Math.max(top, 0)];
  return JSON.stringify(await inputRegion(s.session, s.pet.id)) === JSON.stringify([expected]);
}

// Where the pet's 420 x 330 layout lies, as its geometry record holds it: the input hook reports a
// pointer moved over the pet's X window (where X sees it) with its place in the layout.
async function layoutPlace(s) {
  const footprint = await xWindow(s);
  const region = await inputRegion(s.session, s.pet.id);
  assert.ok(region.length > 0, 'the pet window takes clicks somewhere');
  const [rx, ry, rw, rh] = region[0];
  const target = [footprint.x + rx + Math.floor(rw / 2), footprint.y + ry + Math.floor(rh / 2)];
  const seen = broadcasts(s.app.trace(), 'global-input').length;
  const reported = () => broadcasts(s.app.trace(), 'global-input').slice(seen).map((r) => r.payload)
    .find((p) => p.kind === 'mouse_move' && p.x === target[0] && p.y === target[1] && Number.isFinite(p.relX));
  // The hook reports a motion at most every 16 ms: one close behind another may go unreported.
  const move = await waitFor(async () => {
    await s.input.moveTo(target[0] - 1, target[1]);
    await sleep(40);
    await s.input.moveTo(...target);
    return waitFor(reported, { what: 'the report', timeout: 1000 }).catch(() => null);
  }, { what: `the input hook reporting the pointer at ${target}` }).catch((err) => {
    const moves = broadcasts(s.app.trace(), 'global-input').slice(seen).map((r) => r.payload).filter((p) => p.kind === 'mouse_move');
    throw new Error(`${err.message}; it reported ${moves.length} moves since, the last ${JSON.stringify(moves.slice(-2))}`);
  });
  return { x: Math.round(move.x - move.relX), y: Math.round(move.y - move.relY) };
}

async function clickAt(s, [x, y], button = BTN_LEFT) {
  await s.input.moveTo(x, y);
  await s.input.click(button);
  // Time for a click that reached the window below to be reported.
  await sleep(400);
}

// A press on the pet and 20 equal steps of (-15, -10): the window follows the pointer (within a
// step: mutter 48 does not tell X of a motion that leaves the pointer where it was in the window
// under it, as each one does while the window follows), and after the release it lies exactly
// where the pointer left it.
async function dragsExactly(s) {
  const start = await layoutPlace(s);
  const startWindow = await xWindow(s);
  await s.input.moveTo(...at(start, GRAB));
  await s.input.button(BTN_LEFT, true);
  try {
    for (let i = 0; i < 20; i++) {
      await s.input.move(-15, -10);
      await sleep(30);
    }
    await waitFor(async () => {
      const w = await xWindow(s);
      return Math.abs(w.x - startWindow.x + 300) <= 15 && Math.abs(w.y - startWindow.y + 200) <= 10;
    }, { what: 'the window following the pointer' });
  } finally {
    await s.input.button(BTN_LEFT, false);
  }
  await waitFor(() => broadcasts(s.app.trace(), 'pet-drag-motion').some((r) => !r.payload.dragging), { what: 'the end of the drag' });
  const end = await layoutPlace(s);
  assert.deepEqual([end.x - start.x, end.y - start.y], [-300, -200], `the layout from ${JSON.stringify(start)} to ${JSON.stringify(end)}`);
}

async function rightClickShowsConsole(s) {
  const layout = await layoutPlace(s);
  await clickAt(s, at(layout, ON_PET), BTN_RIGHT);
  return shownWindow(s.session, CONSOLE);
}

// The tests of one compositor: over an X window, then over a Wayland window.
function clicksUnder(name, startSession, { everything = false } = {}) {
  describe(`${name}`, () => {
    const s = desk(startSession);

    before(async () => {
      await s.start();
      // A window below the pet and around it that records the clicks it gets.
      s.below = await startTestClient(s.session, 'clicks', '1000', '200', '900', '860');
      await s.startPet();
    });

    after(() => s.stop());

    test('the pet is an X window of Xwayland at its corner, kept above the window below', async () => {
      await waitFor(async () => JSON.stringify(await layoutPlace(s)) === JSON.stringify(corner(s)), { what: 'the corner place', timeout: 180000 });
      const footprint = await xWindow(s);
      const layout = { ...corner(s), width: 420, height: 330 };
      assert.ok(inside([footprint.x, footprint.y], layout) && inside([footprint.x + footprint.width - 1, footprint.y + footprint.height - 1], layout),
        `the X window ${JSON.stringify(footprint)} lies within the layout`);
      assert.match(await xprop(s.session, s.pet.id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
      // Back to front, as the compositor stacks them.
      const stacking = await s.session.run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
      const order = stacking.split('#')[1].split(',').map((id) => Number(id.trim()));
      const recorder = await findWindow(s.session, 'click recorder');
      assert.ok(order.indexOf(Number(s.pet.id)) > order.indexOf(Number(recorder.id)), stacking);
    });

    test('its input shape is its hit rectangles', async () => {
      await waitFor(() => shapeIsTheLeftHalf(s), { what: 'the input shape of the solid left half' });
    });

    test('over an X window, clicks on its empty parts reach the window below, clicks on the pet do not', async () => {
      const layout = await layoutPlace(s);
      const before = s.below.presses().length;
      await clickAt(s, at(layout, EMPTY));
      await waitFor(() => s.below.presses().length === before + 1, { what: 'the click through the pet' });
      assert.deepEqual(s.below.presses().at(-1), [1, ...at(layout, EMPTY)]);
      await clickAt(s, at(layout, ON_PET));
      assert.equal(s.below.presses().length, before + 1, 'the pet took the click on it');
    });

    test('over an X window, a drag on the pet moves it with the pointer, exactly', () => dragsExactly(s));

    if (everything) {
      test('a key typed into an X application is mirrored', async () => {
        // The window below takes the keyboard focus with a click outside the pet.
        await s.input.moveTo(1100, 300);
        await s.input.click(BTN_LEFT);
        const typed = () => broadcasts(s.app.trace(), 'global-input').map((r) => r.payload).filter((p) => p.code === 'KeyA');
        // Xwayland makes its keyboard device at the compositor's first key, and that key's press gets
        // lost on the way, before any client could see it: a key first to set the keyboard up.
        await s.input.key(KEY_B, true);
        await s.input.key(KEY_B, false);
        await waitFor(() => broadcasts(s.app.trace(), 'global-input').some((r) => r.payload.code === 'KeyB'), { what: 'the first key' });
        await s.input.key(KEY_A, true);
        await s.input.key(KEY_A, false);
        await waitFor(() => typed().length === 2, { what: 'the key in the global input' });
        assert.deepEqual(typed().map((p) => p.kind), ['key_down', 'key_up']);
      });

      test('a right click on the pet and a second launch both show the settings console', async () => {
        const settings = await rightClickShowsConsole(s);
        // The compositor's close key hides it; a second launch shows it again.
        await waitFor(async () => {
          await s.input.key(KEY_LEFTALT, true);
          await s.input.key(KEY_F4, true);
          await s.input.key(KEY_F4, false);
          await s.input.key(KEY_LEFTALT, false);
          return !(await windowAttributes(s.session, settings.id)).mapped;
        }, { what: 'the settings window hidden', interval: 500 });
        const second = startProgram(s.session, s.home);
        assert.equal((await second.exited).code, 0, second.output());
        await shownWindow(s.session, CONSOLE);
      });

      test('it says once that this desktop shows no tray, and nothing else on stderr', async () => {
        const notice = /this desktop shows no tray icons .* right-click the pet or start ZazoZuzi again/g;
        await waitFor(() => s.app.output().match(notice), { what: 'the notice on the missing tray' });
        assert.equal(s.app.output().match(notice).length, 1, s.app.output());
        assert.doesNotMatch(s.app.output(), /CRITICAL|WARNING|assertion/, s.app.output());
        assert.equal(s.app.proc.exitCode, null, s.app.output());
      });
    } else {
      test('over an X window, a right click on the pet shows the settings console', () => rightClickShowsConsole(s));
    }

    test('over a Wayland window, a click on an empty part beside what the pet draws reaches the window below, and one among it where the compositor routes clicks by the input shape', async () => {
      // The pet anew, over a Wayland window alone.
      await s.stopPet();
      await s.below.stop();
      s.below = await startWaylandWindow(s.session);
      await s.startPet();
      await waitFor(() => shapeIsTheLeftHalf(s), { what: 'the input shape of the solid left half' });
      // The footprint follows what the pet draws once its place has settled.
      const layout = await layoutPlace(s);
      const whole = { ...layout, width: 420, height: 330 };
      const footprint = await waitFor(async () => {
        const w = await xWindow(s);
        return (w.width < 420 || w.height < 330) && w;
      }, { what: 'the X window covering less than the layout' });
      const beside = [[415, 165], [210, 3], [4, 165], [210, 326]].map((p) => at(layout, p)).find((p) => !inside(p, footprint) && inside(p, whole));
      assert.ok(beside, `a point of the layout ${JSON.stringify(whole)} beside the X window ${JSON.stringify(footprint)}`);
      const among = at(layout, EMPTY);
      assert.ok(inside(among, footprint), `the empty point ${among} lies in the X window ${JSON.stringify(footprint)}`);
      const before = s.below.presses().length;
      await clickAt(s, beside);
      await waitFor(() => s.below.presses().length === before + 1, { what: `the click at ${beside}, beside the pet's X window, reaching the Wayland window` });
      await clickAt(s, among);
      if (s.routesByShape) {
        await waitFor(() => s.below.presses().length === before + 2, { what: `the click at ${among}, on the pet window's empty part, reaching the Wayland window` });
      } else {
        assert.equal(s.below.presses().length, before + 1, `${s.session.compositor} ${s.session.version} sends the click in the X window's rectangle to Xwayland`);
      }
    });

    test('over a Wayland window, a click on the pet stays with the pet', async () => {
      const layout = await layoutPlace(s);
      const before = s.below.presses().length;
      await clickAt(s, at(layout, ON_PET));
      assert.equal(s.below.presses().length, before);
    });

    test('over a Wayland window, a drag on the pet moves it with the pointer, exactly', () => dragsExactly(s));

    test('over a Wayland window, a right click on the pet shows the settings console', () => rightClickShowsConsole(s));

    if (everything) {
      test('without an X display it ends at once with status 1 and one line that says what to do', async () => {
        const cases = [
          { env: { DISPLAY: '', XAUTHORITY: '' }, says: /this Wayland session offers no X display .* install Xwayland/ },
          { env: { DISPLAY: '', WAYLAND_DISPLAY: '', XDG_SESSION_TYPE: 'x11' }, says: /DISPLAY is not set; start ZazoZuzi from a desktop session/ },
          { env: { DISPLAY: ':4242' }, says: /cannot open the X display ":4242"/ },
        ];
        for (const { env, says } of cases) {
          const own = makeHome();
          try {
            const launch = startProgram(s.session, own, { env });
            const result = await launch.exited;
            assert.equal(result.code, 1, launch.output());
            assert.match(launch.output(), says);
            assert.equal(launch.output().trim().split('\n').length, 1, launch.output());
          } finally {
            own.remove();
          }
        }
      });
    }
  });
}

clicksUnder('mutter', startWaylandSession, { everything: true });
clicksUnder('KWin', startKwinSession);
