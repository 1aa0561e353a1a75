// The real program when the web process of its pages dies in the middle of a focus session: the
// pet's page comes back where it was, with the same phase, time left, pause and day's counts, and
// the tray clock moves on; and the pet window shows the pet all the while the next page loads.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  waitFor, broadcasts, webProcesses, xdotool, findWindow, windowAttributes, screenshot, colourSpread, meanColour,
} from './lib/desktop.mjs';
import { startWithConsoleRemote } from './lib/page_remote.mjs';

// Once the pet page has gone through two frames, that is once it has drawn.
const DRAWN_PROBE = `if (location.pathname === '/desktop.html') {
  requestAnimationFrame(() => requestAnimationFrame(() => window.__NATIVE_BRIDGE__?.event.emit('probe-drawn', {})));
}`;
const KEYS = ['a', 's', 'd', 'f', 'j', 'k', 'l', 'semicolon'];
const CLICKS = 3;

let started;
let display;
let home;
let remote;
let app;
let loads;
let lastKill = 0;

before(async () => {
  started = await startWithConsoleRemote({ probe: DRAWN_PROBE });
  ({ display, home, remote, app, loads } = started);
  await waitFor(() => broadcasts(app.trace(), 'input-permission-changed').length > 0, { what: 'the input hook' });
});

after(async () => {
  await started?.stop();
});

const snapshots = (since = 0) => broadcasts(app.trace(), 'pet-state-update').filter((r) => r.at > since).map((r) => r.payload);
const kept = () => app.trace().filter((r) => r.type === 'kept' && r.window === 'pet').map((r) => r.state);
const trayTitles = (since) => app.trace()
  .filter((r) => r.type === 'call' && r.command === 'update_tray_title' && r.at > since)
  .map((r) => r.args.title);
const seconds = (title) => {
  const [m, s] = title.split(':').map(Number);
  return m * 60 + s;
};

// Kills every live web process of the program (both windows' pages share one) and answers when.
function killWebProcesses() {
  const pids = webProcesses(app.pid);
  assert.ok(pids.length > 0, 'a web process to kill');
  lastKill = Date.now();
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return lastKill;
}

// Once the page has handed the host a state that shows `ready`, kills the web process; answers the
// last snapshot before the kill and the kill's time.
async function killOnce(ready, what) {
  await waitFor(() => ready(kept().at(-1) || {}), { what: `the host keeping ${what}` });
  const last = snapshots().at(-1);
  return { last, at: killWebProcesses() };
}

test('a focus session, its pause and the day\'s counts survive the death of the page\'s web process', { timeout: 300_000 }, async (t) => {
  assert.deepEqual(await remote.emit('pet-action', { action: 'pomo_toggle' }), { value: null });
  await waitFor(() => snapshots().some((s) => s.pomoPhase === 'focus'), { what: 'the focus session' });
  await xdotool(display, 'mousemove', 60, 60);
  await xdotool(display, 'key', '--delay', '60', ...KEYS);
  for (let i = 0; i < CLICKS; i += 1) await xdotool(display, 'click', 1);
  await waitFor(() => snapshots().at(-1)?.todayKeystrokes === KEYS.length && snapshots().at(-1)?.todayClicks === CLICKS,
    { what: 'the keys and clicks counted' });

  const running = await killOnce((s) => s.todayKeystrokes === KEYS.length && s.todayClicks === CLICKS, 'the counts');
  await waitFor(() => loads('/desktop.html') === 2, { what: 'the pet page loaded again' });
  const back = await waitFor(() => snapshots(running.at)[0], { what: 'a snapshot from the new page' });
  assert.deepEqual(
    [back.pomoPhase, back.pomoPaused, back.mode, back.todayKeystrokes, back.todayClicks, back.focusTotalSec],
    ['focus', false, 'focus', KEYS.length, CLICKS, 1500],
  );
  t.diagnostic(`time left: ${running.last.focusRemainingSec} s before the death, ${back.focusRemainingSec} s after`);
  assert.ok(Math.abs(back.focusRemainingSec - running.last.focusRemainingSec) <= 1,
    `${back.focusRemainingSec} s left after the death, ${running.last.focusRemainingSec} s before it`);
  // The tray clock goes on from where it stood.
  const titles = await waitFor(() => {
    const since = trayTitles(running.at);
    return new Set(since).size >= 3 ? since : null;
  }, { what: 'the tray clock moving on' });
  t.diagnostic(`tray titles after the death: ${titles.join(' ')}`);
  assert.ok(titles.every((title) => /^\d\d:\d\d$/.test(title)), titles.join(' '));
  assert.ok(Math.abs(seconds(titles[0]) - Math.ceil(running.last.focusRemainingSec)) <= 1, `${titles[0]} first`);
  assert.ok(seconds(titles.at(-1)) < seconds(titles[0]), titles.join(' '));

  // Paused, it comes back paused, with the time it stood at.
  await remote.emit('pet-action', { action: 'pomo_toggle' });
  const paused = await killOnce((s) => s.pomoPaused === true, 'the pause');
  const shownBefore = trayTitles(0).at(-1);
  assert.equal(paused.last.pomoPaused, true);
  await waitFor(() => loads('/desktop.html') === 3, { what: 'the pet page loaded after the second death' });
  const still = await waitFor(() => snapshots(paused.at)[0], { what: 'a snapshot from the page after the second death' });
  assert.deepEqual(
    [still.pomoPhase, still.pomoPaused, still.mode, still.todayKeystrokes, still.todayClicks, still.focusRemainingSec],
    ['focus', true, 'awake', KEYS.length, CLICKS, paused.last.focusRemainingSec],
  );
  await waitFor(() => trayTitles(paused.at).length > 0, { what: 'the tray title from the new page' });
  assert.deepEqual(trayTitles(paused.at), [shownBefore], 'the paused time, sent again by the new page');
});

test('a state too large to keep is refused and the one kept before it is handed to the next page, once', { timeout: 240_000 }, async () => {
  const keep = (state) => remote.evaluate(`window.__NATIVE_BRIDGE__.window.getCurrentWindow().keepPageState(${JSON.stringify(state)})`);
  const take = () => remote.evaluate('window.__NATIVE_BRIDGE__.window.getCurrentWindow().takeKeptPageState()');
  assert.deepEqual(await keep({ console: 1 }), { value: null });
  assert.deepEqual(await keep({ console: 'x'.repeat(70_000) }), { error: 'page state larger than 65536 bytes' });
  const loaded = loads('/settings.html');
  killWebProcesses();
  await waitFor(() => loads('/settings.html') === loaded + 1, { what: 'the console loaded again' });
  // The job waits for the new page of the console to fetch it.
  const taken = await waitFor(take, { what: 'the console answering' });
  assert.deepEqual(taken, { value: { console: 1 } });
  assert.deepEqual(await take(), { value: null }, 'taken once');
});

test('the pet window goes on showing the pet from the death of its page until the next page has drawn', { timeout: 300_000 }, async (t) => {
  const pet = await findWindow(display, '禾伙');
  const area = await windowAttributes(display, pet.id);
  const drawn = () => broadcasts(app.trace(), 'probe-drawn').map((r) => r.at);
  const deathsTold = () => (app.output().match(/the web process of the pet window crashed/g) || []).length;
  const drawnSince = (at) => drawn().find((d) => d > at);
  // A death right after another waits a second or more before the page loads again: long
  // enough for screenshots while the next page has not drawn yet.
  await waitFor(() => drawnSince(lastKill), { what: 'the pet page drawn' });
  const first = killWebProcesses();
  await waitFor(() => drawnSince(first), { what: 'the pet page drawn after a first death' });
  const told = deathsTold();
  const killedAt = killWebProcesses();
  const shots = [];
  for (let i = 0; !drawnSince(killedAt); i += 1) {
    const wasTold = deathsTold() > told;
    const file = join(home.HOME, `held-${i}.png`);
    await screenshot(display, file);
    shots.push({ wasTold, end: Date.now(), spread: await colourSpread(display, file, area) });
  }
  const newDrawn = drawnSince(killedAt);
  const between = shots.filter((s) => s.wasTold && s.end < newDrawn);
  t.diagnostic(`${shots.length} screenshots, ${between.length} between the death and the next page's drawing: ${between.map((s) => s.spread).join(' ')}`);
  assert.ok(between.length > 0, 'a screenshot between the death and the next page drawing');
  for (const s of shots) assert.ok(s.spread > 0.05, `the pet shown (colour spread ${s.spread})`);

  // The next page draws in place of the held picture: another pet shows.
  const cat = await meanColour(display, join(home.HOME, `held-${shots.length - 1}.png`), area);
  await remote.emit('apply-config', { skin: 'zen_capybara' });
  await waitFor(async () => {
    const file = join(home.HOME, 'capybara.png');
    await screenshot(display, file);
    const now = await meanColour(display, file, area);
    return Math.abs(now[0] - cat[0]) + Math.abs(now[1] - cat[1]) + Math.abs(now[2] - cat[2]) > 20;
  }, { what: 'the capybara drawn by the new page' });
});
