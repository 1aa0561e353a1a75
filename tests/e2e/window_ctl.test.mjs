// The pet window's control in the real program under openbox: its place, its scale, the
// clicks it lets through to the window below, the lock, the game pass-through over another
// process's full-screen window, the native drag and the system's own drag. A compositing
// manager runs, so the window is see-through and the hit rectangles alone decide where it
// takes the pointer (without one it is also cut to the drawn pet).
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import {
  startTestClient, takesClicks, startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, xprop, broadcasts, xdotool, sleep,
  SOLID_LEFT_HALF, fixedHitRectsProbe, sentHitRects, settledAt as windowSettledAt,
} from './lib/desktop.mjs';
import { startPageRemote } from './lib/page_remote.mjs';
import { stackedAbove } from './lib/window_managers.mjs';

const PET = '禾伙';
const SOLID = SOLID_LEFT_HALF;

let display;
let home;
let remote;
let app;
let pet;
const clients = [];

async function startClient(...args) {
  const client = await startTestClient(display, ...args);
  clients.push(client.proc);
  return client;
}

const geometry = () => windowAttributes(display, pet.id);

const settledAt = (expected, what) => windowSettledAt(display, pet.id, expected, what);

// Clicks at a point. With through given, first waits until the poller has seen the
// pointer there and the pet window lets the click through (true) or takes it (false).
async function clickAt(x, y, { through } = {}) {
  await xdotool(display, 'mousemove', x, y);
  if (through !== undefined) {
    await waitFor(async () => (await takesClicks(display, pet.id)) === !through,
      { what: `the pet window ${through ? 'letting clicks through' : 'taking clicks'} at ${x}, ${y}` });
  }
  await xdotool(display, 'click', 1);
  // Time for a click that reached the client below to be reported.
  await sleep(250);
}

async function call(command, args) {
  const answer = await remote.call(command, args);
  assert.ok(!('error' in answer), `${command}: ${answer.error}`);
  return answer.value;
}

before(async () => {
  display = await startDisplay({ wm: true, compositor: true });
  home = makeHome();
  remote = await startPageRemote();
  app = startProgram(display, home, { probeScript: remote.probeScript + fixedHitRectsProbe(SOLID) });
  pet = await waitFor(() => findWindow(display, PET), { what: 'pet window' });
  await waitFor(async () => (await geometry()).mapped, { what: 'pet window mapped' });
  assert.equal(await call('get_game_passthrough_state'), false);
  // The page's start-up calls and its first hit rectangles have gone through.
  await waitFor(() => sentHitRects(app.trace(), SOLID), { what: "the page's hit rectangles" });
  // The page registers its listeners after its start-up calls, then sends its first snapshot.
  await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot" });
});

after(async () => {
  for (const c of clients) if (c.exitCode === null) c.kill('SIGTERM');
  await app?.stop();
  await remote?.close();
  await display?.stop();
  home?.remove();
});

test('the pet window sits 24 points in from the bottom-right corner, on every desktop, off the pager', async () => {
  await settledAt({ x: 1920 - 420 - 24, y: 1080 - 330 - 24, width: 420, height: 330 }, 'the corner place');
  const props = await xprop(display, pet.id);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_PAGER/);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
  assert.match(props, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295|_NET_WM_STATE_STICKY/);
});

test('set_pet_scale keeps the right and bottom edges, from a command and from the page', async () => {
  const right = 1920 - 24;
  const bottom = 1080 - 24;
  assert.equal(await call('set_pet_scale', { scale: 1.5 }), null);
  await settledAt({ width: 630, height: 495, x: right - 630, y: bottom - 495 }, 'scaled to 1.5');
  await call('set_pet_scale', { scale: 0.55 });
  await settledAt({ width: 231, height: 182, x: right - 231, y: bottom - 182 }, 'scaled to 0.55');

  const rejected = await remote.call('set_pet_scale', { scale: '1' });
  assert.deepEqual(rejected, {
    error: 'invalid args `scale` for command `set_pet_scale`: invalid type: string "1", expected a number',
  });

  // A setting change reaches the page, which scales its own window.
  await remote.emit('apply-config', { petScale: 1.25 });
  await settledAt({ width: 525, height: 413, x: right - 525, y: bottom - 413 }, 'scaled to 1.25 by the page');
  const fromPage = app.trace().filter((r) => r.type === 'call' && r.command === 'set_pet_scale' && r.window === 'pet');
  assert.deepEqual(fromPage.at(-1).args, { scale: 1.25 });

  await remote.emit('apply-config', { petScale: 1 });
  await settledAt({ width: 420, height: 330, x: right - 420, y: bottom - 330 }, 'back to 1.0');
});

test('clicks outside the hit rectangles reach the client below, clicks on them do not; the lock lets all through', async () => {
  const below = await startClient('clicks', '1000', '500', '920', '580');
  const { x, y } = await geometry();
  const solid = [x + 60, y + 160];
  const clear = [x + 320, y + 160];
  const outside = [1200, 600];

  await clickAt(...outside);
  await clickAt(...clear, { through: true });
  await clickAt(...solid, { through: false });
  await waitFor(() => below.presses().length >= 2, { what: 'the clicks that pass' });
  await sleep(300);
  assert.deepEqual(below.presses(), [[1, ...outside], [1, ...clear]]);

  // An unreadable list is refused and the stored one kept.
  const bad = await remote.call('update_hit_rects', { rects: [SOLID[0], [0, 0, 1]] });
  assert.match(bad.error, /^invalid args `rects` for command `update_hit_rects`: element 1: invalid length 3/);
  await clickAt(...solid, { through: false });
  assert.equal(below.presses().length, 2);

  assert.equal(await call('set_lock_click_through', { locked: true }), null);
  await clickAt(...solid, { through: true });
  await waitFor(() => below.presses().length === 3, { what: 'a locked click on the pet' });
  assert.deepEqual(below.presses()[2], [1, ...solid]);
  await call('set_lock_click_through', { locked: false });
  await clickAt(...solid, { through: false });
  assert.equal(below.presses().length, 3);

  // With no rectangles every click passes.
  await call('update_hit_rects', { rects: [] });
  await clickAt(...solid, { through: true });
  await waitFor(() => below.presses().length === 4, { what: 'a click with no rectangles' });
  await call('update_hit_rects', { rects: SOLID });
  await below.stop();
});

test("the system's own drag starts only under a press still held on the pet", async () => {
  const { x, y } = await geometry();
  const solid = [x + 60, y + 160];
  const startDragging = () => remote.evaluate('window.__NATIVE_BRIDGE__.window.getCurrentWindow().startDragging()');

  await clickAt(...solid, { through: false });
  assert.deepEqual(await startDragging(), { error: 'no mouse button is pressed on the window' });
  // A drag begun after the release would carry the window with the pointer until the next click.
  for (let i = 0; i < 5; i++) await xdotool(display, 'mousemove_relative', '--', -20, -20);
  await sleep(500);
  const after = await geometry();
  assert.deepEqual([after.x, after.y], [x, y]);

  await xdotool(display, 'mousemove', ...solid);
  await waitFor(() => takesClicks(display, pet.id), { what: 'the pet taking the press' });
  await xdotool(display, 'mousedown', 1);
  try {
    // Answered once the host has seen the press.
    await waitFor(async () => 'value' in (await startDragging()), { what: 'a drag under the held press' });
  } finally {
    await xdotool(display, 'mouseup', 1);
  }
  await call('reset_pet_position');
  await settledAt({ x, y }, 'back in the corner');
});

test("another process's full-screen window starts the game pass-through; game-safe off ends it", async (t) => {
  const passthrough = () => broadcasts(app.trace(), 'game-passthrough-changed').map((r) => r.payload);
  const { x, y } = await geometry();
  const solid = [x + 60, y + 160];
  assert.deepEqual(passthrough(), []);

  const cover = await startClient('cover');
  await waitFor(() => passthrough().length === 1, { what: 'the pass-through' });
  // How soon is the poller's to measure (bench/poller.mjs); here only that it comes.
  const delay = Math.round(broadcasts(app.trace(), 'game-passthrough-changed')[0].at - cover.readyAt);
  t.diagnostic(`pass-through ${delay} ms after the window was mapped`);
  assert.deepEqual(passthrough(), [true]);
  assert.equal(await call('get_game_passthrough_state'), true);

  await clickAt(...solid, { through: true });
  await waitFor(() => cover.presses().length === 1, { what: 'a click through the pet to the game' });

  // No drag starts while the pass-through is in force.
  const motions = broadcasts(app.trace(), 'pet-drag-motion').length;
  await call('begin_pet_drag', { grabNx: 0.5, grabNy: 0.5 });
  assert.equal(broadcasts(app.trace(), 'pet-drag-motion').length, motions);

  await call('set_game_safe_mode', { enabled: false });
  await call('set_game_safe_mode', { enabled: false });
  assert.deepEqual(passthrough(), [true, false]);
  assert.equal(await call('get_game_passthrough_state'), false);
  // The game in front is stacked above the pet (see the README's limits); a window given the
  // focus sends it back among the others, below the pet.
  const game = await findWindow(display, 'cover');
  const other = await startClient('clicks', '0', '0', '100', '100');
  await waitFor(() => stackedAbove(display, pet.id, game.id), { what: 'the game behind the pet' });
  await clickAt(...solid, { through: false });
  assert.equal(cover.presses().length, 1, 'the pet takes the click again');
  await other.stop();

  await call('set_game_safe_mode', { enabled: true });
  await waitFor(() => passthrough().length === 3, { what: 'the pass-through again' });
  await cover.stop();
  await waitFor(() => passthrough().length === 4, { what: 'the end of the pass-through' });
  assert.deepEqual(passthrough(), [true, false, true, false]);
});

test('a native drag moves the window with the pointer and sends first and last motion events', async () => {
  const before = broadcasts(app.trace(), 'pet-drag-motion').length;
  const motions = () => broadcasts(app.trace(), 'pet-drag-motion').slice(before).map((r) => r.payload);
  await xdotool(display, 'mousemove', 1200, 600);
  await xdotool(display, 'mousedown', 1);
  try {
    assert.equal(await call('begin_pet_drag', { grabNx: 0.5, grabNy: 0.5 }), null);
    await settledAt({ x: 1200 - 210, y: 600 - 165 }, 'the window under the pointer');
    for (let i = 0; i < 10; i++) {
      await xdotool(display, 'mousemove_relative', '--', -10, -10);
      await sleep(20);
    }
    await settledAt({ x: 1100 - 210, y: 500 - 165 }, 'the window following the pointer');
  } finally {
    await xdotool(display, 'mouseup', 1);
  }
  await waitFor(() => motions().some((p) => !p.dragging), { what: 'the last motion event' });
  const seen = motions();
  assert.deepEqual(seen[0], { dragging: true, vx: 0, vy: 0 });
  assert.deepEqual(seen.at(-1), { dragging: false, vx: 0, vy: 0 });
  assert.equal(seen.filter((p) => !p.dragging).length, 1);
  assert.ok(seen.some((p) => p.dragging && p.vx < 0 && p.vy < 0), 'a motion up and left');
  for (const p of seen) assert.deepEqual(Object.keys(p), ['dragging', 'vx', 'vy']);

  await call('reset_pet_position');
  await settledAt({ x: 1920 - 420 - 24, y: 1080 - 330 - 24 }, 'back in the corner');
});

test('the next start takes the stored scale in the corner', async () => {
  await remote.emit('apply-config', { petScale: 1.25 });
  await settledAt({ width: 525, height: 413 }, 'scaled to 1.25 by the page');
  const result = await app.stop();
  assert.equal(result.code, 0, app.output());
  app = startProgram(display, home);
  pet = await waitFor(() => findWindow(display, PET), { what: 'pet window again' });
  await settledAt({ mapped: true, width: 525, height: 413, x: 1920 - 24 - 525, y: 1080 - 24 - 413 }, 'the stored scale');
  const first = app.trace().find((r) => r.type === 'call' && r.command === 'set_pet_scale');
  assert.deepEqual(first.args, { scale: 1.25 });
});
