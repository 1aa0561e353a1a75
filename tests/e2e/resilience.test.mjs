// The real program against what goes wrong around it: a page's web process that dies, a heap
// handed back to the system under software GL, values nested too deeply for the bridge, and texts
// with lone UTF-16 surrogates.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  alongside, waitFor, findWindow, windowAttributes, broadcasts, screenshot, colourSpread, webProcesses, startTestClient, xdotool,
  takesClicks, sleep, startedEnvironment, tunablesIn,
} from './lib/desktop.mjs';
import { startWithConsoleRemote } from './lib/page_remote.mjs';

const PET = '禾伙';

let started;
let display;
let home;
let remote;
let app;
let loads;

before(async () => {
  started = await startWithConsoleRemote();
  ({ display, home, remote, app, loads } = started);
});

after(async () => {
  await started?.stop();
});

const stateUpdates = () => broadcasts(app.trace(), 'pet-state-update').map((r) => r.payload);

// A page expression: value, levels arrays deep, handed to use, an expression of it and bridge.
const withNested = (levels, use) => `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  let value = [];
  for (let i = 1; i < ${levels}; i++) value = [value];
  return ${use};
})()`;

test('a value nested too deeply is refused on both sides of the bridge, and the next call is answered', async () => {
  const refusal = { error: 'bridge message nested deeper than 256 levels' };
  const invoke = (levels) => remote.evaluate(withNested(levels, "bridge.core.invoke('get_game_passthrough_state', value)"));
  assert.deepEqual(await invoke(256), { value: false });
  assert.deepEqual(await invoke(257), refusal);
  // Copied for the message, this one would overflow the page process's stack and end it.
  assert.deepEqual(await invoke(30000), refusal);
  const cycle = await remote.evaluate(`(() => {
    const value = {};
    value.self = value;
    return window.__NATIVE_BRIDGE__.event.emit('probe-cycle', value);
  })()`);
  assert.deepEqual(cycle, refusal);
  // Posted past the bridge's own checks, the native side refuses it in the same words.
  const direct = await remote.evaluate(withNested(300, `window.webkit.messageHandlers.zazozuzi
    .postMessage({ kind: 'emit', event: 'probe-deep', payload: value }).then((text) => JSON.parse(text))`));
  assert.deepEqual(direct, { value: { ok: false, error: refusal.error } });

  assert.deepEqual(await remote.call('get_game_passthrough_state'), { value: false });
  assert.equal(loads('/settings.html'), 1, 'the settings page kept its process');
  assert.deepEqual(broadcasts(app.trace(), 'probe-deep'), []);
});

test('a lone surrogate is carried as U+FFFD and the settings change around it is stored', async () => {
  const before = stateUpdates().length;
  const sent = await remote.emit('apply-config', { skin: 'british_blue', petScale: 1.25, note: 'a\uD800b', ['k\uDC00']: 1 });
  assert.deepEqual(sent, { value: null });
  const carried = broadcasts(app.trace(), 'apply-config').at(-1).payload;
  assert.deepEqual(carried, { skin: 'british_blue', petScale: 1.25, note: 'a\uFFFDb', ['k\uFFFD']: 1 });
  await waitFor(() => stateUpdates().slice(before).some((s) => s.config.skin === 'british_blue'), { what: 'the new skin' });
  const pet = await findWindow(display, PET);
  await waitFor(async () => (await windowAttributes(display, pet.id)).width === 525, { what: 'the new size' });

  // Posted past the bridge's own repair, the native side repairs it the same way.
  const direct = await remote.evaluate(`window.webkit.messageHandlers.zazozuzi
    .postMessage({ kind: 'invoke', cmd: 'update_tray_title', args: { title: 'x\\uDBFF' } }).then((text) => JSON.parse(text))`);
  assert.deepEqual(direct, { value: { ok: true, value: null } });
  const title = app.trace().filter((r) => r.type === 'call' && r.command === 'update_tray_title').at(-1);
  assert.deepEqual(title.args, { title: 'x\uFFFD' });
});

// The size of a process's heap (the main arena glibc grows and shrinks with brk), in bytes.
function heapSize(pid) {
  const heap = readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').find((line) => line.endsWith('[heap]'));
  const [from, to] = heap.split(' ')[0].split('-').map((address) => Number.parseInt(address, 16));
  return to - from;
}

// On software GL the page's thread frees each drawn batch of its WebGL work while the compositor
// thread may still read the batch's texture list; that read kills the web process when glibc has
// just handed the freed top of the heap back to the system, which by default it does whenever the
// heap's layout lets it, up to every frame.
test('while the pet types, its web process hands no freed heap back to the system', { timeout: 240_000 }, async () => {
  const [web] = webProcesses(app.pid);
  assert.match(tunablesIn(startedEnvironment(`/proc/${web}/environ`)) ?? '', /(^|:)glibc\.malloc\.trim_threshold=4294967296(:|$)/);
  const keys = () => broadcasts(app.trace(), 'global-input').filter((r) => r.payload.kind === 'key_down').length;
  const before = keys();
  const strokes = Array.from({ length: 120 }, (_, i) => 'asdfjkl'[i % 7]);
  let shrinks = 0;
  let last = heapSize(web);
  await alongside(async () => {
    await sleep(5);
    const now = heapSize(web);
    if (now < last) shrinks += 1;
    last = now;
  }, () => xdotool(display, 'key', '--delay', '60', ...strokes));
  await waitFor(() => keys() >= before + strokes.length, { what: 'every key press at the pet page' });
  assert.equal(shrinks, 0, `the web process's heap shrank ${shrinks} times while the pet typed`);
});

test("the pet window's page comes back with its settings when its web process is killed", async (t) => {
  const pet = await findWindow(display, PET);
  const size = await windowAttributes(display, pet.id);
  const below = await startTestClient(display, 'clicks', String(size.x - 100), String(size.y - 100), '300', '300');
  // The page dies in the middle of a press on the pet.
  assert.deepEqual(await remote.call('set_pointer_pressed', { pressed: true }), { value: null });
  const before = stateUpdates().length;
  // Both windows' pages share one web process.
  const [petProcess] = webProcesses(app.pid);
  process.kill(petProcess, 'SIGKILL');

  await waitFor(() => loads('/desktop.html') === 2, { what: 'the pet page loaded again' });
  const state = await waitFor(() => stateUpdates().slice(before).find((s) => s.config.skin === 'british_blue'),
    { what: 'a state snapshot from the reloaded page' });
  assert.equal(state.config.petScale, 1.25);
  await waitFor(() => loads('/settings.html') === 2, { what: 'the settings page loaded again in the new process' });
  // The reloaded console listens again: the pet's snapshot, which it asks for, reaches it.
  await waitFor(async () => (await remote.evaluate('document.getElementById("s-scale-val").textContent')).value === '125%',
    { what: 'the reloaded console showing the pet state' });
  assert.ok(!webProcesses(app.pid).includes(petProcess));
  const now = await windowAttributes(display, pet.id);
  assert.deepEqual([now.width, now.height, now.x, now.y], [size.width, size.height, size.x, size.y]);

  // Drawn again: the window is no flat colour.
  const file = join(home.HOME, 'after-crash.png');
  await waitFor(async () => {
    await screenshot(display, file);
    return (await colourSpread(display, file, now)) > 0.05;
  }, { what: 'the pet drawn again' });
  assert.match(app.output(), /the web process of the pet window crashed \(death 1 in a row\); reloading its page in 0\.0 s/);

  // The press died with the page: away from the pet the window lets clicks through again.
  await xdotool(display, 'mousemove', size.x + 20, size.y + 20);
  await waitFor(async () => !(await takesClicks(display, pet.id)), { what: 'clicks let through beside the pet' });
  await xdotool(display, 'click', 1);
  await waitFor(() => below.presses().length === 1, { what: 'the click at the window below' });
  await below.stop();

  // Deaths in a row wait longer and longer before their reloads, and each is told.
  for (let death = 2; death <= 3; death++) {
    await waitFor(() => loads('/desktop.html') === death, { what: `load ${death}` });
    for (const pid of webProcesses(app.pid)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // It ended between the listing and now.
      }
    }
    await waitFor(() => loads('/desktop.html') === death + 1, { what: `the pet page loaded after death ${death}` });
  }
  const told = app.output().split('\n').filter((line) => line.includes('the web process of the pet window'));
  t.diagnostic(told.join('\n'));
  assert.deepEqual(told.map((line) => /reloading its page in ([\d.]+) s/.exec(line)[1]), ['0.0', '1.0', '2.0']);
  assert.equal(app.proc.exitCode, null);
});
