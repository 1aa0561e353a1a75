// The real program when another X client destroys its windows, as `xdotool windowclose` or a
// misbehaving window manager does: nothing is sent to the pages that went with them, the pet
// window comes back with its page where the pet was, and the console is made anew when it is
// next opened. No compositing manager runs, so the pet window is also cut to its drawing.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import {
  startDisplay, makeHome, startProgram, waitFor, findWindow, listWindows, windowAttributes, xprop, broadcasts, deliveries,
  xdotool, takesClicks, shownWindow,
} from './lib/desktop.mjs';
import { startSessionBus, findTrayItem, clickMenuItem } from './lib/dbus.mjs';
import { startPageRemote } from './lib/page_remote.mjs';

const PET = '禾伙';
const SETTINGS = '禾伙 · 桌面控制台';
const BUSY_MS = 60000;

// Every page reports its loads; the pet page echoes the keys it hears, and its left half is
// solid whatever it draws.
const PROBE = `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge) return;
  bridge.event.emit('probe-loaded', { page: location.pathname });
  if (location.pathname !== '/desktop.html') return;
  bridge.event.listen('global-input', (e) => {
    if (e.payload.kind === 'key_down') bridge.event.emit('probe-key', { code: e.payload.code });
  });
  const fix = () => {
    const handle = window.__zoroDodotop;
    if (!handle || !handle.renderer) return setTimeout(fix, 20);
    handle.renderer.getNormalizedHitRects = () => [{ x: 0, y: 0, w: 0.5, h: 1 }];
  };
  fix();
})();`;

let display;
let home;
let bus;
let remote;
let app;
let tray;

before(async () => {
  display = await startDisplay({ wm: true });
  home = makeHome();
  bus = await startSessionBus();
  remote = await startPageRemote({ page: 'settings.html', openSettings: false });
  app = startProgram(display, home, { probeScript: remote.probeScript + PROBE, env: bus.env });
  tray = await findTrayItem(bus, app.pid);
  await waitFor(() => loads('/desktop.html') === 1, { what: 'the pet page' });
  await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot" });
});

after(async () => {
  await app?.stop();
  await remote?.close();
  await bus?.stop();
  await display?.stop();
  home?.remove();
});

const loads = (page) => broadcasts(app.trace(), 'probe-loaded').filter((r) => r.payload.page === page).length;
const keysHeard = () => broadcasts(app.trace(), 'probe-key').map((r) => r.payload.code);
const petWindows = async () => (await listWindows(display)).filter((w) => w.name === PET);

const shown = (name, what) => shownWindow(display, name, what);

async function settledAt(id, expected, what) {
  return waitFor(async () => {
    const a = await windowAttributes(display, id);
    return Object.entries(expected).every(([k, v]) => a[k] === v) ? a : null;
  }, { what });
}

// Types and moves the pointer through XTest for ms, as a user at work does: the pet page
// hears every key and answers with its state.
async function keepThePetBusy(ms) {
  const until = Date.now() + ms;
  let typed = 0;
  while (Date.now() < until) {
    await xdotool(display, 'key', '--delay', '40', 'a', 's', 'd', 'f', 'j', 'k', 'l');
    await xdotool(display, 'mousemove_relative', '--', typed % 2 ? '-9' : '9', '4');
    typed += 7;
  }
  return typed;
}

test('windows destroyed from outside are dropped at once and made anew: the pet with its page, the console when opened', async (t) => {
  const pet = await shown(PET, 'the pet window');
  // Somewhere the pet would not start, at a size of its own: it must come back there.
  await clickMenuItem(bus, tray, '小（75%）');
  await settledAt(pet.id, { width: 315, height: 248 }, 'the pet at 75 %');
  await xdotool(display, 'windowmove', pet.id, 300, 200);
  const place = { x: 300, y: 200, width: 315, height: 248 };
  await settledAt(pet.id, place, 'the pet moved');

  await clickMenuItem(bus, tray, '打开设置…');
  const settings = await shown(SETTINGS, 'the console');
  await waitFor(() => loads('/settings.html') === 1, { what: 'the console page' });

  await xdotool(display, 'windowclose', settings.id);
  await waitFor(async () => !(await findWindow(display, SETTINGS)), { what: 'the console gone' });
  await xdotool(display, 'windowclose', pet.id);

  const again = await waitFor(async () => {
    const [only, ...more] = await petWindows();
    return only && more.length === 0 && only.id !== pet.id && only;
  }, { what: 'the pet window made anew' });
  await waitFor(() => loads('/desktop.html') === 2, { what: 'the pet page in the new window' });
  await settledAt(again.id, { mapped: true, ...place }, 'the pet back where it was');
  const props = await xprop(display, again.id);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
  assert.match(props, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295|_NET_WM_STATE_STICKY/);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_PAGER/);

  const heardBefore = keysHeard().length;
  const typed = await keepThePetBusy(BUSY_MS);
  t.diagnostic(`${typed} keys typed in ${BUSY_MS / 1000} s`);
  // Mirrored by the new page, to the last of them.
  await waitFor(() => keysHeard().slice(heardBefore).join(' ').endsWith('KeyA KeyS KeyD KeyF KeyJ KeyK KeyL'),
    { what: 'the typed keys heard by the new pet page' });
  assert.doesNotMatch(app.output(), /CRITICAL/);
  assert.equal(app.proc.exitCode, null, app.output());

  // The poller reads the new window: beside the pet it lets clicks through, on it it takes them.
  await xdotool(display, 'mousemove', place.x + 250, place.y + 120);
  await waitFor(async () => !(await takesClicks(display, again.id)), { what: 'clicks let through beside the pet' });
  await xdotool(display, 'mousemove', place.x + 60, place.y + 120);
  await waitFor(() => takesClicks(display, again.id), { what: 'clicks taken on the pet' });

  const from = app.trace().length;
  await clickMenuItem(bus, tray, '打开设置…');
  const reopened = await shown(SETTINGS, 'the console made anew');
  assert.notEqual(reopened.id, settings.id);
  await waitFor(() => loads('/settings.html') === 2, { what: 'the console page again' });
  assert.deepEqual(await remote.call('get_game_passthrough_state'), { value: false });
  // It listens again: the pet's answer to its state request reaches it and is shown.
  await waitFor(() => deliveries(app.trace().slice(from), 'pet-state-update').some((to) => to.includes('settings')),
    { what: 'a snapshot delivered to the new console' });
  const { todayKeystrokes } = broadcasts(app.trace(), 'pet-state-update').at(-1).payload;
  assert.ok(todayKeystrokes > 0);
  await waitFor(async () => (await remote.evaluate('document.getElementById("s-telemetry").textContent')).value
    ?.startsWith(`敲键 ${todayKeystrokes} `), { what: `the console showing ${todayKeystrokes} keys` });

  assert.equal((await petWindows()).length, 1);
  assert.doesNotMatch(app.output(), /CRITICAL/);
  assert.equal(app.proc.exitCode, null, app.output());
});
