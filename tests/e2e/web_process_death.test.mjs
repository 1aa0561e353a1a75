// The real program when the web process of its pages dies in the middle of a focus session: the
// pet's page comes back where it was, with the same phase, time left, pause and day's counts, and
// the tray clock moves on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, broadcasts, webProcesses, xdotool } from './lib/desktop.mjs';
import { startWithConsoleRemote } from './lib/page_remote.mjs';

const KEYS = ['a', 's', 'd', 'f', 'j', 'k', 'l', 'semicolon'];
const CLICKS = 3;

let started;
let display;
let remote;
let app;
let loads;

before(async () => {
  started = await startWithConsoleRemote();
  ({ display, remote, app, loads } = started);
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
  const at = Date.now();
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return at;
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
