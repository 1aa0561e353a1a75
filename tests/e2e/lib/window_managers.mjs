// The pet window under a window manager as a new user runs it: where the window manager puts it
// and what it puts round it, whether it stays above a window that is raised and on screen when
// the workspace changes, and whether the pet can still be clicked through and dragged there.
// The end-to-end tests and bench/window_managers.mjs share these.
import {
  PROGRAM, START_LIMIT_MS, broadcasts, findWindow, framesOf, makeHome, startDisplay, startProgram, takesClicks, waitFor,
  windowAttributes, xdotool, xprop, sleep,
} from './desktop.mjs';
import { pressPoint } from './black_shots.mjs';

export const PET = '禾伙';

// The key each window manager's own configuration binds to go to another window (Alt+Tab and its
// kind); awesome's goes back to the window focused before. i3's and bspwm's bind none.
export const SWITCH_KEYS = Object.freeze({
  openbox: 'alt+Tab',
  icewm: 'alt+Tab',
  fluxbox: 'alt+Tab',
  xfwm4: 'alt+Tab',
  mutter: 'alt+Tab',
  metacity: 'alt+Tab',
  awesome: 'super+Tab',
  herbstluftwm: 'alt+Tab',
  'herbstluftwm-by-type': 'alt+Tab',
  xmonad: 'alt+Tab',
});
// The pet window at scale 1 and its place: 24 px in from the bottom-right corner of a 1920 x 1080 screen.
export const STAGE = Object.freeze({ width: 420, height: 330 });
export const CORNER = Object.freeze({ x: 1920 - 24 - STAGE.width, y: 1080 - 24 - STAGE.height });

// The pet page tells of every press it has handled: after its own handler, which has by then
// told the host whether the press fell on the pet.
const PRESS_PROBE = `(() => {
  if (location.pathname !== '/desktop.html') return;
  window.addEventListener('pointerdown', () => window.__NATIVE_BRIDGE__?.event.emit('probe-pointerdown', {}));
})();`;

// The program under the window manager wm (null for none), with the windows first() opens
// before it starts; resolves once the pet window is mapped and its page has sent its first hit
// rectangles and state.
export async function startPetUnder(wm, { program = PROGRAM, probeScript, first, display: given } = {}) {
  const display = given ?? (await startDisplay({ wm: wm ?? false }));
  const home = makeHome();
  const scene = { display, home, wm };
  scene.stop = async () => {
    await scene.app?.stop();
    for (const window of scene.opened ?? []) await window.stop();
    if (!given) await display.stop();
    home.remove();
  };
  try {
    scene.opened = first ? await first(display) : [];
    scene.app = startProgram(display, home, { program, probeScript: PRESS_PROBE + (probeScript ?? '') });
    const limit = START_LIMIT_MS;
    scene.pet = await waitFor(() => findWindow(display, PET), { what: 'pet window', timeout: limit });
    await waitFor(async () => (await windowAttributes(display, scene.pet.id)).mapped, { what: 'pet window mapped', timeout: limit });
    await waitFor(() => hitRects(scene.app).length > 0, { what: "the page's hit rectangles", timeout: limit });
    await waitFor(() => broadcasts(scene.app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot", timeout: limit });
    return scene;
  } catch (err) {
    await scene.stop();
    throw err;
  }
}

// The hit rectangles the page sent last.
export function hitRects(app) {
  const pushes = app.trace().filter((r) => r.type === 'call' && r.command === 'update_hit_rects');
  return pushes.at(-1)?.args.rects ?? [];
}

// The pet window's inside and the outermost frame the window manager holds it in (the window's
// own border included), on the screen, and the frame's width on each side.
export async function placeOf(display, id) {
  const own = await windowAttributes(display, id);
  const inside = { x: own.x + own.border, y: own.y + own.border, width: own.width, height: own.height };
  const top = (await framesOf(display, id)).at(-1);
  const outer = top ? await windowAttributes(display, top) : own;
  const box = { x: outer.x, y: outer.y, width: outer.width + 2 * outer.border, height: outer.height + 2 * outer.border };
  return {
    inside,
    outer: box,
    frame: {
      left: inside.x - box.x,
      top: inside.y - box.y,
      right: box.x + box.width - inside.x - inside.width,
      bottom: box.y + box.height - inside.y - inside.height,
    },
  };
}

// On a loaded machine a window manager can take a minute and more to take a new window and place it.
const PLACE_LIMIT_MS = 180000;

// Waits for the window manager to take the window (it sets its WM_STATE), then for the window's
// place to be as wanted (a test of placeOf's answer); resolves with that place. When it never
// comes, the error tells the last place seen.
export async function managedAndPlaced(display, id, wanted, { wm, what }) {
  await waitFor(async () => /window state: Normal/.test(await xprop(display, id, 'WM_STATE')),
    { what: `${wm} managing the window`, timeout: PLACE_LIMIT_MS });
  let seen = null;
  return waitFor(async () => {
    seen = await placeOf(display, id);
    return wanted(seen) ? seen : null;
  }, { what, timeout: PLACE_LIMIT_MS }).catch((err) => {
    throw new Error(`${err.message}; last seen: ${JSON.stringify(seen)}`);
  });
}

// Whether the outer frame sits where the pet's corner place puts it.
export const inCorner = ({ outer }) => outer.x + outer.width === CORNER.x + STAGE.width && outer.y + outer.height === CORNER.y + STAGE.height;

// A point of the pet window that no hit rectangle covers, where the page lets clicks through,
// and that lies over the window below when one is given.
export async function emptyPoint(display, scene, below) {
  const rects = hitRects(scene.app);
  const w = await windowAttributes(display, scene.pet.id);
  const under = below ? await windowAttributes(display, below) : null;
  for (let fy = 0.05; fy < 1; fy += 0.05) {
    for (let fx = 0.05; fx < 1; fx += 0.05) {
      const [x, y] = [Math.round(w.x + fx * w.width), Math.round(w.y + fy * w.height)];
      const clear = !rects.some((r) => r.x <= fx && fx <= r.x + r.w && r.y <= fy && fy <= r.y + r.h);
      const over = !under || (under.x <= x && x < under.x + under.width && under.y <= y && y < under.y + under.height);
      if (clear && over) return [x, y];
    }
  }
  throw new Error('no part of the window is clear of the hit rectangles and over the window below');
}

// Holds the pet by its head and moves the pointer by (dx, dy) in steps, as a hand does; resolves
// with how far the window moved once the drag has ended, or null when the pet window never took
// the press. A press the page did not take for the pet (the pet was drawn elsewhere at that
// moment), or that never reached it (without a compositing manager the window is cut to the
// pixels the pet draws), lifts nothing: it is let go and made again, a few times, the last with
// the whole time limit.
export async function dragPetBy(scene, dx, dy, { timeout, tries = 4 } = {}) {
  const { display, app, pet } = scene;
  const steps = 10;
  for (let attempt = 0; attempt < tries; attempt++) {
    const start = await windowAttributes(display, pet.id);
    const before = app.trace().length;
    const since = (pick) => pick(app.trace().slice(before));
    await xdotool(display, 'mousemove', ...(await pressPoint(display, app, pet.id)));
    const taking = await waitFor(() => takesClicks(display, pet.id), { what: 'the pet taking the press', timeout }).catch(() => false);
    if (!taking) return null;
    await xdotool(display, 'mousedown', 1);
    let held = false;
    try {
      const last = attempt === tries - 1;
      const handled = await waitFor(() => since((t) => broadcasts(t, 'probe-pointerdown').length > 0),
        { what: 'the page handling the press', timeout: last ? timeout : 10000 }).then(() => true, (err) => {
        if (last) throw err;
        return false;
      });
      held = handled && since((t) => t.some((r) => r.type === 'call' && r.command === 'set_pointer_pressed' && r.args.pressed));
      if (!held) continue;
      for (let i = 0; i < steps; i++) {
        await xdotool(display, 'mousemove_relative', '--', dx / steps, dy / steps);
        await sleep(30);
      }
      // The drag places the window's frame, which a border of the window manager's can put a
      // pixel away from where the window inside it was taken.
      await waitFor(async () => {
        const now = await windowAttributes(display, pet.id);
        return Math.abs(now.x - start.x - dx) <= 2 && Math.abs(now.y - start.y - dy) <= 2;
      }, { what: 'the window under the pointer', timeout }).catch(() => {});
    } finally {
      await xdotool(display, 'mouseup', 1);
    }
    await waitFor(() => since((t) => broadcasts(t, 'pet-drag-motion').some((r) => !r.payload.dragging)),
      { what: 'the end of the drag', timeout }).catch(() => {});
    const end = await windowAttributes(display, pet.id);
    return { dx: end.x - start.x, dy: end.y - start.y };
  }
  return { dx: 0, dy: 0 };
}

// Clicks at a point of the screen once the pet window lets clicks through there (through true) or
// takes them (false); false when it never does.
export async function clickWhere(display, id, [x, y], { through, timeout }) {
  await xdotool(display, 'mousemove', x, y);
  const ready = await waitFor(async () => (await takesClicks(display, id)) === !through,
    { what: `the pet window ${through ? 'letting clicks through' : 'taking clicks'}`, timeout }).catch(() => false);
  if (!ready) return false;
  await xdotool(display, 'click', 1);
  // Time for a click that reached the window below to be reported.
  await sleep(300);
  return true;
}

// Whether window a is stacked above window b: their outermost frames in the root's stacking order
// (xwininfo lists the root's children top first).
export async function stackedAbove(display, a, b) {
  const topOf = async (id) => (await framesOf(display, id)).at(-1) ?? id;
  const order = [...(await display.run('xwininfo', ['-root', '-children'])).matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  const [ta, tb] = [await topOf(a), await topOf(b)];
  return order.indexOf(ta) < order.indexOf(tb);
}

// The pet window's state and type as the window manager and the program set them.
export async function windowState(display, id) {
  const text = await xprop(display, id, '_NET_WM_STATE', '_NET_WM_WINDOW_TYPE', '_NET_WM_DESKTOP');
  return {
    states: (/_NET_WM_STATE\(ATOM\) = (.*)/.exec(text)?.[1] ?? '').split(', ').filter(Boolean).map((s) => s.replace('_NET_WM_STATE_', '')),
    type: /_NET_WM_WINDOW_TYPE\(ATOM\) = (.*)/.exec(text)?.[1]?.replace(/_NET_WM_WINDOW_TYPE_/g, '') ?? '',
    desktop: /_NET_WM_DESKTOP\(CARDINAL\) = (\d+)/.exec(text)?.[1],
  };
}

// Goes to another workspace: i3 makes its workspaces as they are first shown, and xmonad's
// built-in configuration answers no request for it (its keys are Alt with the workspace's number).
export async function showWorkspace(display, wm, index) {
  if (wm === 'xmonad') await xdotool(display, 'key', `alt+${index + 1}`);
  else if (wm === 'i3') await display.run('i3-msg', ['workspace', 'number', String(index + 1)]);
  else await xdotool(display, 'set_desktop', index);
}

// Whether a window shows on the current workspace: some window managers unmap the windows of
// other workspaces, others (mutter) only mark them iconic and leave them mapped.
export async function shown(display, id) {
  return (await windowAttributes(display, id)).mapped && !/window state: Iconic/.test(await xprop(display, id, 'WM_STATE'));
}
