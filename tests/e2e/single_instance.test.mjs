import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { lstatSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import {
  startDisplay, makeHome, startProgram, waitFor, findWindow, listWindows, windowAttributes, broadcasts, xdotool,
} from './lib/desktop.mjs';

const PET = '禾伙';
const SETTINGS = '禾伙 · 桌面控制台';
const SLOW = { timeout: 30000 };

let display;

before(async () => {
  display = await startDisplay({ wm: true });
});

after(async () => {
  await display?.stop();
});

function instanceFolder(home) {
  return join(home.XDG_RUNTIME_DIR, `nilo-${process.getuid()}`);
}

function isSocket(path) {
  try {
    return lstatSync(path).isSocket();
  } catch {
    return false;
  }
}

function threadNames(pid) {
  return readdirSync(`/proc/${pid}/task`).map((tid) => readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim());
}

async function mapped(id) {
  return (await windowAttributes(display, id)).mapped;
}

async function runningInstance(home, options = {}) {
  const app = startProgram(display, home, options);
  const pet = await waitFor(() => findWindow(display, PET), { ...SLOW, what: 'pet window' });
  await waitFor(() => mapped(pet.id), { ...SLOW, what: 'pet window mapped' });
  await waitFor(() => isSocket(join(instanceFolder(home), 'i.sock')), { what: 'i.sock bound' });
  return { app, pet };
}

// Holds "i.lock" from another process for the given time; resolves once the lock is taken.
async function holdLock(home, seconds) {
  mkdirSync(instanceFolder(home), { recursive: true, mode: 0o700 });
  const holder = spawn('flock', ['--exclusive', join(instanceFolder(home), 'i.lock'), 'sh', '-c', `echo locked; exec sleep ${seconds}`], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => holder.once('exit', resolve));
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (d) => String(d).includes('locked') && resolve());
    holder.once('exit', () => reject(new Error('flock ended before it held the lock')));
  });
  return { lockedAt: Date.now(), exited };
}

test('a second launch wakes the first and ends at once with status 0', async () => {
  const home = makeHome();
  const { app, pet } = await runningInstance(home);
  try {
    const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
    assert.equal(await mapped(settings.id), false);
    await xdotool(display, 'windowminimize', pet.id);
    await waitFor(async () => !(await mapped(pet.id)), { what: 'pet window minimized' });
    // The console asks for a snapshot once itself when it has loaded.
    await waitFor(() => broadcasts(app.trace(), 'pet-action').length === 1, { ...SLOW, what: 'the console loaded' });
    const before = app.trace().length;

    const startedAt = Date.now();
    const second = startProgram(display, home);
    const result = await second.exited;
    const took = Date.now() - startedAt;
    assert.deepEqual(result, { code: 0, signal: null }, second.output());
    assert.ok(took < 1000, `the second launch took ${took} ms`);

    await waitFor(() => mapped(pet.id), { what: 'pet window mapped again' });
    await waitFor(() => mapped(settings.id), { what: 'settings window shown' });
    const actions = broadcasts(app.trace().slice(before), 'pet-action').map((r) => r.payload);
    assert.deepEqual(actions, [{ action: 'request_state' }]);
    assert.deepEqual(second.trace(), []);
    assert.equal((await listWindows(display)).filter((w) => w.name === PET).length, 1);
    assert.equal(app.proc.exitCode, null);
    // Linux keeps 15 bytes of a thread's name; the start-up builder thread is gone by now.
    const threads = threadNames(app.pid);
    assert.ok(threads.includes('single-instance'), threads.join(', '));
    assert.ok(!threads.includes('app-context-bui'), threads.join(', '));
  } finally {
    await app.stop();
    home.remove();
  }
});

test('closing the shown settings window hides it, and the next launch shows the same page again', async () => {
  const home = makeHome();
  const probeScript = `window.__NATIVE_BRIDGE__?.event.emit('probe-loaded', { page: location.pathname });`;
  const { app } = await runningInstance(home, { probeScript });
  const settingsLoads = () => broadcasts(app.trace(), 'probe-loaded').filter((r) => r.payload.page === '/settings.html');
  try {
    const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
    await waitFor(() => settingsLoads().length === 1, SLOW);
    await waitFor(() => broadcasts(app.trace(), 'pet-action').length === 1, { ...SLOW, what: 'the console\'s own request' });
    for (let launch = 1; launch <= 2; launch++) {
      const again = startProgram(display, home);
      assert.equal((await again.exited).code, 0, again.output());
      await waitFor(() => mapped(settings.id), { what: `settings window shown by launch ${launch}` });
      // The window manager's close key asks the window to close; the request only hides it.
      await waitFor(async () => {
        await xdotool(display, 'windowactivate', '--sync', settings.id);
        await xdotool(display, 'key', 'alt+F4');
        return !(await mapped(settings.id));
      }, { what: 'settings window hidden' });
      assert.equal(app.proc.exitCode, null);
    }
    assert.equal(broadcasts(app.trace(), 'pet-action').length, 1 + 2);
    assert.equal(settingsLoads().length, 1);
    assert.equal((await findWindow(display, SETTINGS))?.id, settings.id);
  } finally {
    await app.stop();
    home.remove();
  }
});

test('after the running instance is killed, the next start removes the stale socket and takes over', async () => {
  const home = makeHome();
  const socket = join(instanceFolder(home), 'i.sock');
  const { app: killed } = await runningInstance(home);
  killed.proc.kill('SIGKILL');
  await killed.exited;
  assert.ok(isSocket(socket), 'the killed instance leaves its socket file behind');

  const { app } = await runningInstance(home);
  try {
    await waitFor(() => broadcasts(app.trace(), 'pet-action').length === 1, { ...SLOW, what: 'the console\'s own request' });
    const third = startProgram(display, home);
    assert.equal((await third.exited).code, 0, third.output());
    await waitFor(() => broadcasts(app.trace(), 'pet-action').length === 2, { what: 'the new instance woken' });
    assert.equal(app.proc.exitCode, null);
  } finally {
    await app.stop();
    home.remove();
  }
});

test('--relaunch-elevated waits for a lock held 2 s and then becomes the running instance', async () => {
  const home = makeHome();
  const socket = join(instanceFolder(home), 'i.sock');
  const holder = await holdLock(home, 2);
  let app;
  try {
    app = startProgram(display, home, { args: ['--relaunch-elevated'] });
    const boundAt = await waitFor(() => isSocket(socket) && Date.now(), { ...SLOW, interval: 20, what: 'i.sock bound' });
    const waited = boundAt - holder.lockedAt;
    assert.ok(waited >= 1800 && waited < 4500, `bound ${waited} ms after the lock was taken`);
    const pet = await waitFor(() => findWindow(display, PET), { ...SLOW, what: 'pet window' });
    await waitFor(() => mapped(pet.id), { ...SLOW, what: 'pet window mapped' });
    assert.equal(app.proc.exitCode, null, app.output());
  } finally {
    await holder.exited;
    await app?.stop();
    home.remove();
  }
});

test('--relaunch-elevated gives up after about 5 s against a lock held 6 s, sends ACTIVATE and exits 0', async () => {
  const home = makeHome();
  const holder = await holdLock(home, 6);
  const received = [];
  const server = createServer((connection) => {
    let data = '';
    connection.on('data', (d) => (data += d));
    connection.on('end', () => received.push(data));
  });
  await new Promise((resolve) => server.listen(join(instanceFolder(home), 'i.sock'), resolve));
  try {
    const startedAt = Date.now();
    const app = startProgram(display, home, { args: ['--relaunch-elevated'] });
    const result = await app.exited;
    const took = Date.now() - startedAt;
    assert.deepEqual(result, { code: 0, signal: null }, app.output());
    // Exiting at all shows it gave up while the lock was still held (6 s from before the start).
    assert.ok(took >= 4900 && took < 6000, `gave up after ${took} ms`);
    await waitFor(() => received.length === 1, { what: 'the activation message' });
    assert.deepEqual(received, ['ACTIVATE\n']);
    assert.deepEqual(app.trace(), []);
  } finally {
    await holder.exited;
    server.close();
    home.remove();
  }
});
