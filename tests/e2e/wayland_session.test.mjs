// The program in a Wayland session as GNOME runs it: mutter as the compositor with Xwayland,
// and the program started as a user's session starts it (WAYLAND_DISPLAY, DISPLAY and
// XDG_SESSION_TYPE set, no GDK_BACKEND). Pointer and keys come through the compositor, which
// routes them by what it knows of each window, as a user's mouse and keyboard would be.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import {
  startTestClient, takesClicks, makeHome, startProgram, waitFor, findWindow, windowAttributes, xprop, broadcasts, sleep,
  SOLID_LEFT_HALF, fixedHitRectsProbe, sentHitRects, settledAt as windowSettledAt, shownWindow,
} from './lib/desktop.mjs';
import {
  startWaylandSession, startRemoteInput, BTN_LEFT, BTN_RIGHT, KEY_A, KEY_B, KEY_LEFTALT, KEY_F4,
} from './lib/wayland.mjs';

const PET = '禾伙';
const CONSOLE = '禾伙 · 桌面控制台';

let session;
let home;
let input;
let below;
let app;
let pet;

const geometry = () => windowAttributes(session, pet.id);
const corner = () => ({ x: session.width - 420 - 24, y: session.height - 330 - 24 });

const settledAt = (expected, what) => windowSettledAt(session, pet.id, expected, what);

// Clicks at a point of the screen once the poller has seen the pointer there and set the pet
// window to take the click or let it through, as the compositor then routes it.
async function clickAt(x, y, { through }) {
  await input.moveTo(x, y);
  await waitFor(async () => (await takesClicks(session, pet.id)) === !through,
    { what: `the pet window ${through ? 'letting clicks through' : 'taking clicks'} at ${x}, ${y}` });
  await input.click(BTN_LEFT);
  // Time for a click that reached the window below to be reported.
  await sleep(300);
}

const shown = (name) => shownWindow(session, name);

before(async () => {
  session = await startWaylandSession();
  // A window below the pet and around it that records the clicks it gets.
  below = await startTestClient(session, 'clicks', '1000', '200', '900', '860');
  input = await startRemoteInput(session);
  home = makeHome();
  app = startProgram(session, home, { probeScript: fixedHitRectsProbe(SOLID_LEFT_HALF) });
  pet = await waitFor(() => findWindow(session, PET), { what: 'the pet window on Xwayland' });
  await waitFor(async () => (await geometry()).mapped, { what: 'the pet window mapped' });
  await waitFor(() => sentHitRects(app.trace(), SOLID_LEFT_HALF), { what: "the page's hit rectangles" });
});

after(async () => {
  await app?.stop();
  await input?.stop();
  await below?.stop();
  await session?.stop();
  home?.remove();
});

test('the pet is an X window of Xwayland at its corner, kept above the window below', async () => {
  await settledAt({ ...corner(), width: 420, height: 330 }, 'the corner place');
  assert.match(await xprop(session, pet.id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
  // Back to front, as the compositor stacks them.
  const stacking = await session.run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  const order = stacking.split('#')[1].split(',').map((id) => Number(id.trim()));
  const recorder = await findWindow(session, 'click recorder');
  assert.ok(order.indexOf(Number(pet.id)) > order.indexOf(Number(recorder.id)), stacking);
});

test('clicks on its empty parts reach the window below, clicks on the pet do not', async () => {
  const { x, y } = await geometry();
  const clear = [x + 320, y + 160];
  const solid = [x + 60, y + 160];
  const before = below.presses().length;
  await clickAt(...clear, { through: true });
  await waitFor(() => below.presses().length === before + 1, { what: 'the click through the pet' });
  assert.deepEqual(below.presses().at(-1), [1, ...clear]);
  await clickAt(...solid, { through: false });
  assert.equal(below.presses().length, before + 1, 'the pet took the click on it');
});

test('a drag on the pet moves it with the pointer, exactly', async () => {
  const start = await settledAt({ ...corner() }, 'the corner place');
  // On the drawn pet, where the page starts a drag, and inside the solid half.
  const grab = [start.x + 200, start.y + 200];
  await input.moveTo(...grab);
  await waitFor(() => takesClicks(session, pet.id), { what: 'the pet taking the press' });
  await input.button(BTN_LEFT, true);
  try {
    for (let i = 0; i < 20; i++) {
      await input.move(-15, -10);
      await sleep(30);
    }
    await settledAt({ x: start.x - 300, y: start.y - 200 }, 'the window following the pointer');
  } finally {
    await input.button(BTN_LEFT, false);
  }
  await waitFor(() => broadcasts(app.trace(), 'pet-drag-motion').some((r) => !r.payload.dragging), { what: 'the end of the drag' });
  const after = await geometry();
  assert.deepEqual([after.x, after.y], [start.x - 300, start.y - 200]);
});

test('a key typed into an X application is mirrored', async () => {
  // The window below takes the keyboard focus with a click outside the pet.
  await input.moveTo(1100, 300);
  await input.click(BTN_LEFT);
  const typed = () => broadcasts(app.trace(), 'global-input').map((r) => r.payload).filter((p) => p.code === 'KeyA');
  // Xwayland makes its keyboard device at the compositor's first key, and that key's press gets lost
  // on the way, before any client could see it: a key first to set the keyboard up.
  await input.key(KEY_B, true);
  await input.key(KEY_B, false);
  await waitFor(() => broadcasts(app.trace(), 'global-input').some((r) => r.payload.code === 'KeyB'), { what: 'the first key' });
  await input.key(KEY_A, true);
  await input.key(KEY_A, false);
  await waitFor(() => typed().length === 2, { what: 'the key in the global input' });
  assert.deepEqual(typed().map((p) => p.kind), ['key_down', 'key_up']);
});

test('a right click on the pet and a second launch both show the settings console', async () => {
  const { x, y } = await geometry();
  await input.moveTo(x + 60, y + 160);
  await waitFor(() => takesClicks(session, pet.id), { what: 'the pet taking the press' });
  await input.click(BTN_RIGHT);
  const settings = await shown(CONSOLE);

  // The compositor's close key hides it; a second launch shows it again.
  await waitFor(async () => {
    await input.key(KEY_LEFTALT, true);
    await input.key(KEY_F4, true);
    await input.key(KEY_F4, false);
    await input.key(KEY_LEFTALT, false);
    return !(await windowAttributes(session, settings.id)).mapped;
  }, { what: 'the settings window hidden', interval: 500 });
  const second = startProgram(session, home);
  assert.equal((await second.exited).code, 0, second.output());
  await shown(CONSOLE);
});

test('it says once that this desktop shows no tray, and nothing else on stderr', async () => {
  const notice = /this desktop shows no tray icons .* right-click the pet or start ZazoZuzi again/g;
  await waitFor(() => app.output().match(notice), { what: 'the notice on the missing tray' });
  assert.equal(app.output().match(notice).length, 1, app.output());
  assert.doesNotMatch(app.output(), /CRITICAL|WARNING|assertion/, app.output());
  assert.equal(app.proc.exitCode, null, app.output());
});

test('without an X display it ends at once with status 1 and one line that says what to do', async () => {
  const cases = [
    { env: { DISPLAY: '', XAUTHORITY: '' }, says: /this Wayland session offers no X display .* install Xwayland/ },
    { env: { DISPLAY: '', WAYLAND_DISPLAY: '', XDG_SESSION_TYPE: 'x11' }, says: /DISPLAY is not set; start ZazoZuzi from a desktop session/ },
    { env: { DISPLAY: ':4242' }, says: /cannot open the X display ":4242"/ },
  ];
  for (const { env, says } of cases) {
    const own = makeHome();
    try {
      const launch = startProgram(session, own, { env });
      const result = await launch.exited;
      assert.equal(result.code, 1, launch.output());
      assert.match(launch.output(), says);
      assert.equal(launch.output().trim().split('\n').length, 1, launch.output());
    } finally {
      own.remove();
    }
  }
});
