import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, chownSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startDisplay, makeHome, startProgram, waitFor, findWindow, listWindows, windowAttributes, broadcasts, xdotool,
} from './lib/desktop.mjs';
import { startPageRemote } from './lib/page_remote.mjs';

const PET = '禾伙';
const SETTINGS = '禾伙 · 桌面控制台';

let display;

before(async () => {
  display = await startDisplay({ wm: true });
});

after(async () => {
  await display?.stop();
});

function instanceFolder(home, uid = process.getuid()) {
  return join(home.XDG_RUNTIME_DIR, `nilo-${uid}`);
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

const petWindows = async () => (await listWindows(display)).filter((w) => w.name === PET).length;

async function runningInstance(home, options = {}, uid = process.getuid()) {
  const app = startProgram(display, home, options);
  const pet = await waitFor(() => findWindow(display, PET), { what: 'pet window' });
  await waitFor(() => mapped(pet.id), { what: 'pet window mapped' });
  await waitFor(() => isSocket(join(instanceFolder(home, uid), 'i.sock')), { what: 'i.sock bound' });
  await petReady(app);
  return { app, pet };
}

// Launches the program again while app runs: that launch ends with status 0, no second pet
// window shows meanwhile, and app is woken.
async function launchAgainWakes(app, home, options = {}) {
  const second = startProgram(display, home, options);
  try {
    const outcome = await waitFor(async () => {
      if (second.proc.exitCode !== null || second.proc.signalCode !== null) return 'ended';
      return (await petWindows()) > 1 && 'a second pet window';
    }, { what: 'the second launch to end' });
    assert.equal(outcome, 'ended', second.output());
    assert.deepEqual(await second.exited, { code: 0, signal: null }, second.output());
    await waitFor(() => broadcasts(app.trace(), 'pet-action').length >= 2, { what: 'the running instance woken' });
    assert.equal(await petWindows(), 1);
    assert.equal(app.proc.exitCode, null, app.output());
  } finally {
    await second.stop();
  }
}

// The pet page sends its first snapshot once it listens. The console loads when its window is
// first shown, at the first wake-up: each wake-up asks for a snapshot, and the console asks once
// more itself as it loads.
const petReady = (app) => waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: 'the pet page ready' });

// Holds "i.lock" from another process of this user, as an ending instance does, for the
// given time; resolves once the lock is taken.
async function holdLock(home, seconds) {
  mkdirSync(instanceFolder(home), { recursive: true, mode: 0o700 });
  const lock = join(instanceFolder(home), 'i.lock');
  writeFileSync(lock, '', { mode: 0o600 });
  // In its own process group, so that ending it also ends the sleep under flock that holds the lock.
  const holder = spawn('flock', ['--exclusive', lock, 'sh', '-c', `echo locked; exec sleep ${seconds}`], {
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  const exited = new Promise((resolve) => holder.once('exit', resolve));
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (d) => String(d).includes('locked') && resolve());
    holder.once('exit', () => reject(new Error('flock ended before it held the lock')));
  });
  return { lockedAt: Date.now(), exited, holding: () => holder.exitCode === null && holder.signalCode === null, end: () => process.kill(-holder.pid, 'SIGTERM') };
}

test('a second launch wakes the first and ends with status 0', async () => {
  const home = makeHome();
  const { app, pet } = await runningInstance(home);
  try {
    const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
    assert.equal(await mapped(settings.id), false);
    await xdotool(display, 'windowminimize', pet.id);
    await waitFor(async () => !(await mapped(pet.id)), { what: 'pet window minimized' });
    const before = app.trace().length;

    // How fast is for bench/second_launch.mjs; here only that it ends, and how.
    const second = startProgram(display, home);
    const result = await second.exited;
    assert.deepEqual(result, { code: 0, signal: null }, second.output());

    await waitFor(() => mapped(pet.id), { what: 'pet window mapped again' });
    await waitFor(() => mapped(settings.id), { what: 'settings window shown' });
    await waitFor(() => broadcasts(app.trace().slice(before), 'pet-action').length >= 2, { what: 'the console loaded' });
    const actions = broadcasts(app.trace().slice(before), 'pet-action').map((r) => r.payload);
    assert.deepEqual(actions, [{ action: 'request_state' }, { action: 'request_state' }]);
    assert.deepEqual(second.trace(), []);
    assert.equal(await petWindows(), 1);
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
    await waitFor(() => broadcasts(app.trace(), 'probe-loaded').length === 1, { what: 'the pet page' });
    assert.equal(settingsLoads().length, 0, 'the settings page waits for its window to be shown');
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
    // The settings page asks once when it loads, and each launch asks again.
    await waitFor(() => broadcasts(app.trace(), 'pet-action').length >= 1 + 2, { what: 'the state requests' });
    assert.equal(broadcasts(app.trace(), 'pet-action').length, 1 + 2);
    assert.equal(settingsLoads().length, 1);
    assert.equal((await findWindow(display, SETTINGS))?.id, settings.id);
  } finally {
    await app.stop();
    home.remove();
  }
});

test('a lock file left readable by all while the instance runs does not let a second one start', async () => {
  const home = makeHome();
  const { app } = await runningInstance(home);
  const lock = join(instanceFolder(home), 'i.lock');
  try {
    // As an older build, or a user, leaves it.
    chmodSync(lock, 0o644);
    const held = statSync(lock).ino;
    await launchAgainWakes(app, home);
    assert.equal(statSync(lock).ino, held, 'the held lock file stays');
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
    const third = startProgram(display, home);
    assert.equal((await third.exited).code, 0, third.output());
    await waitFor(() => broadcasts(app.trace(), 'pet-action').length === 2, { what: 'the new instance woken' });
    assert.equal(app.proc.exitCode, null);
  } finally {
    await app.stop();
    home.remove();
  }
});

// An overlay whose layers are two tmpfs mounts of their own, as containers stack them: /proc/locks
// names its files by the overlay's device, which is not the one stat reports for them.
function mountOverlay() {
  const base = mkdtempSync(join(tmpdir(), 'zz-overlay-'));
  const [lower, upper, merged] = ['lower', 'upper', 'merged'].map((name) => join(base, name));
  const mounted = [];
  const mount = (...args) => {
    execFileSync('mount', args);
    mounted.unshift(args[args.length - 1]);
  };
  for (const dir of [lower, upper, merged]) mkdirSync(dir);
  mount('-t', 'tmpfs', 'zz-lower', lower);
  mount('-t', 'tmpfs', 'zz-upper', upper);
  for (const dir of ['data', 'work']) mkdirSync(join(upper, dir));
  mount('-t', 'overlay', 'zz-overlay', '-o', `lowerdir=${lower},upperdir=${upper}/data,workdir=${upper}/work`, merged);
  return {
    merged,
    remove() {
      for (const point of mounted) execFileSync('umount', [point]);
      rmSync(base, { recursive: true, force: true });
    },
  };
}

test('with its folder on an overlay, a second launch wakes the first and the console shows', { skip: process.getuid() === 0 ? false : 'mounting needs root' }, async () => {
  const home = makeHome();
  const overlay = mountOverlay();
  const run = join(overlay.merged, 'run');
  mkdirSync(run, { mode: 0o700 });
  const onOverlay = { ...home, XDG_RUNTIME_DIR: run, env: { ...home.env, XDG_RUNTIME_DIR: run } };
  let app;
  try {
    ({ app } = await runningInstance(onOverlay));
    const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
    assert.equal(await mapped(settings.id), false);
    await launchAgainWakes(app, onOverlay);
    await waitFor(() => mapped(settings.id), { what: 'settings window shown' });
  } finally {
    await app?.stop();
    home.remove();
    overlay.remove();
  }
});

test('--relaunch-elevated waits for a lock held 2 s and then becomes the running instance', async () => {
  const home = makeHome();
  const socket = join(instanceFolder(home), 'i.sock');
  const holder = await holdLock(home, 2);
  let app;
  try {
    app = startProgram(display, home, { args: ['--relaunch-elevated'] });
    const boundAt = await waitFor(() => isSocket(socket) && Date.now(), { interval: 20, what: 'i.sock bound' });
    const waited = boundAt - holder.lockedAt;
    assert.ok(waited >= 1800, `bound ${waited} ms after the lock was taken`);
    const pet = await waitFor(() => findWindow(display, PET), { what: 'pet window' });
    await waitFor(() => mapped(pet.id), { what: 'pet window mapped' });
    assert.equal(app.proc.exitCode, null, app.output());
  } finally {
    await holder.exited;
    await app?.stop();
    home.remove();
  }
});

test('--relaunch-elevated gives up after about 5 s against a lock still held, sends ACTIVATE and exits 0', async () => {
  const home = makeHome();
  // Held until the launch has given up, however long a busy machine makes its 100 tries take.
  const holder = await holdLock(home, 600);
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
    assert.ok(holder.holding(), 'the lock is still held');
    // 100 tries 50 ms apart.
    assert.ok(took >= 4900, `gave up after ${took} ms`);
    await waitFor(() => received.length === 1, { what: 'the activation message' });
    assert.deepEqual(received, ['ACTIVATE\n']);
    assert.deepEqual(app.trace(), []);
  } finally {
    holder.end();
    await holder.exited;
    server.close();
    home.remove();
  }
});

// A launch that could not hand over to the instance holding the lock did not start the pet
// either: that is a failure, said on stderr, and its exit status is not 0.
test('a launch that finds the lock held and nobody answering says why and exits with a failure status', async () => {
  const home = makeHome();
  const holder = await holdLock(home, 600);
  try {
    const app = startProgram(display, home);
    const result = await app.exited;
    assert.deepEqual(result, { code: 1, signal: null }, app.output());
    assert.match(app.output(), /not started: .*single-instance lock .*(does not answer|no instance answers) on /);
    assert.ok(holder.holding(), 'the lock is still held');
    assert.deepEqual(app.trace(), []);
  } finally {
    holder.end();
    await holder.exited;
    home.remove();
  }
});

// Opens count connections to the socket that send nothing; each one the instance drops is
// opened again, so they keep their places until close() is called.
async function silentClients(path, count) {
  let closing = false;
  const open = new Set();
  const start = () => {
    const socket = connect(path);
    socket.on('connect', () => open.add(socket));
    socket.on('error', () => {});
    socket.on('close', () => {
      open.delete(socket);
      if (!closing) start();
    });
  };
  for (let i = 0; i < count; i++) start();
  await waitFor(() => open.size === count, { what: `${count} silent clients connected` });
  return {
    close() {
      closing = true;
      for (const socket of open) socket.destroy();
    },
  };
}

test('40 silent clients do not hold up a second launch\'s wake-up', async (t) => {
  const home = makeHome();
  const { app } = await runningInstance(home);
  const silent = await silentClients(join(instanceFolder(home), 'i.sock'), 40);
  try {
    const delays = [];
    for (let launch = 1; launch <= 3; launch++) {
      const from = app.trace().length;
      const second = startProgram(display, home);
      assert.equal((await second.exited).code, 0, second.output());
      const endedAt = Date.now();
      const woken = await waitFor(() => broadcasts(app.trace().slice(from), 'pet-action')[0], { what: `wake-up ${launch}` });
      delays.push(Math.round(woken.at - endedAt));
      // The first wake-up loads the console, which asks for a snapshot of its own.
      await waitFor(() => broadcasts(app.trace(), 'pet-action').length === launch + 1, { what: `the snapshots of wake-up ${launch}` });
    }
    t.diagnostic(`wake-ups ${delays.join(', ')} ms after the second launches ended`);
    // Served one after the other, the silent clients, dropped and back at once, would cost
    // 250 ms each before every wake-up: 10 s for 40. The quickest of three launches leaves
    // out a moment when the busy machine held up the program for another reason.
    assert.ok(Math.min(...delays) < 1000, `wake-ups ${delays.join(', ')} ms after the second launches ended`);
  } finally {
    silent.close();
    await app.stop();
    home.remove();
  }
});

// The tests run as root here, and then act as the user nobody for the other user, and as an
// ordinary user (for whom permissions count, as they do not for root) for the program's own.
const OTHER_UID = 65534;
const USER_UID = 1000;
const asOtherUser = process.getuid() === 0 ? false : 'acting as another user needs root';

// The command line that runs a command as the user uid (with the group of the same number).
const asUser = (uid) => ['setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups'];

// Runs a command as the other user in its own process group.
function runAsOther(command, args) {
  const [setpriv, ...options] = asUser(OTHER_UID);
  return spawn(setpriv, [...options, command, ...args], { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
}

// Runs a Node.js script as the other user in its own process group. This Node.js is started as
// that user: one built on the system's libuv, as Debian 13's is, refuses to change its own user
// (process.setuid and its kin throw, for io_uring's sake, CVE-2024-22017).
function runScriptAsOther(script) {
  return runAsOther(process.execPath, ['-e', script]);
}

// The other user must be able to run this Node.js (Debian's /usr/bin/node; not one in root's home).
function assertOtherUserRunsNode() {
  const [setpriv, ...options] = asUser(OTHER_UID);
  try {
    execFileSync(setpriv, [...options, process.execPath, '-e', ''], { stdio: 'pipe' });
  } catch (error) {
    assert.fail(`the other user (${OTHER_UID}) cannot run ${process.execPath}: ${error.stderr || error.message}`);
  }
}

const outputOf = (proc) => new Promise((resolve) => {
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (out += d));
  proc.once('exit', () => resolve(out));
});

test('another user can neither block nor take over the instance in a folder left open to all', { skip: asOtherUser }, async () => {
  assertOtherUserRunsNode();
  const home = makeHome();
  // A temporary folder shared by all users, as /tmp is, holding the folder of this user
  // as an older build under a lax umask left it: open to all, its lock file readable by all.
  const shared = mkdtempSync(join(tmpdir(), 'zz-shared-'));
  chmodSync(shared, 0o1777);
  const folder = join(shared, `nilo-${process.getuid()}`);
  mkdirSync(folder);
  chmodSync(folder, 0o777);
  const lock = join(folder, 'i.lock');
  writeFileSync(lock, '');
  chmodSync(lock, 0o644);
  const socket = join(folder, 'i.sock');
  const env = { XDG_RUNTIME_DIR: shared };

  const blocker = runAsOther('flock', ['--shared', lock, 'sh', '-c', 'echo held; exec sleep 600']);
  // It also answers on a socket put where the instance's goes, as a running instance would:
  // a lock file is kept for its holder only when that is an instance of this user.
  const posing = `require('net').createServer((c) => c.on('data', (d) => console.log('swallowed', String(d).trim())))
    .listen(${JSON.stringify(socket)}, () => console.log('listening'));`;
  const poser = runScriptAsOther(posing);
  let poserSaid = '';
  poser.stdout.on('data', (d) => (poserSaid += d));
  let app;
  try {
    await waitFor(() => blocker.stdout.read()?.toString().includes('held'), { what: 'the shared lock of the other user' });
    await waitFor(() => poserSaid.includes('listening'), { what: 'the socket of the other user' });

    app = startProgram(display, home, { env });
    const pet = await waitFor(() => findWindow(display, PET), { what: 'pet window' });
    await waitFor(() => mapped(pet.id), { what: 'pet window mapped' });
    await waitFor(() => isSocket(socket), { what: 'i.sock bound' });
    await petReady(app);
    assert.equal(app.proc.exitCode, null, app.output());
    assert.equal(statSync(folder).mode & 0o7777, 0o700);
    assert.equal(statSync(lock).mode & 0o7777, 0o600);

    // The other user tries to put a socket of its own in the place of the instance's.
    const takeOver = `const fs = require('fs'); const net = require('net');
      try { fs.unlinkSync(${JSON.stringify(socket)}); } catch (e) { console.log('unlink', e.code); }
      net.createServer((c) => c.on('data', (d) => console.log('swallowed', String(d).trim())))
        .on('error', (e) => { console.log('listen', e.code); process.exit(0); })
        .listen(${JSON.stringify(socket)}, () => console.log('listening'));
      setTimeout(() => process.exit(0), 5000);`;
    const told = outputOf(runScriptAsOther(takeOver));
    const second = startProgram(display, home, { env });
    assert.equal((await second.exited).code, 0, second.output());
    await waitFor(() => broadcasts(app.trace(), 'pet-action').length === 2, { what: 'the instance woken' });
    const heard = await told;
    assert.match(heard, /unlink EACCES/);
    assert.match(heard, /listen EACCES/);
    assert.doesNotMatch(heard, /swallowed/);
    assert.doesNotMatch(poserSaid, /swallowed/);
    assert.ok(isSocket(socket));
  } finally {
    for (const other of [blocker, poser]) try { process.kill(-other.pid, 'SIGKILL'); } catch {}
    await app?.stop();
    home.remove();
    rmSync(shared, { recursive: true, force: true });
  }
});

// A private home that belongs to the user uid, everything in it too.
function homeOf(uid) {
  const home = makeHome();
  const give = (path) => {
    chownSync(path, uid, uid);
    if (lstatSync(path).isDirectory()) for (const name of readdirSync(path)) give(join(path, name));
  };
  give(home.HOME);
  return home;
}

const modeOf = (path) => statSync(path).mode & 0o7777;

test('a lock file its own user cannot open (0400) lets one instance run: the second launch wakes it and exits 0', { skip: asOtherUser, timeout: 240_000 }, async () => {
  const home = homeOf(USER_UID);
  const folder = instanceFolder(home, USER_UID);
  const lock = join(folder, 'i.lock');
  mkdirSync(folder, { mode: 0o700 });
  writeFileSync(lock, '');
  chmodSync(lock, 0o400);
  for (const path of [folder, lock]) chownSync(path, USER_UID, USER_UID);
  const wrapper = asUser(USER_UID);
  let app;
  try {
    ({ app } = await runningInstance(home, { wrapper }, USER_UID));
    await launchAgainWakes(app, home, { wrapper });
    assert.equal(modeOf(lock), 0o600);
    assert.equal(statSync(lock).uid, USER_UID);
  } finally {
    await app?.stop();
    home.remove();
  }
});

test('under umask 0277 the program makes what it needs usable by its user and a setting survives a restart', { skip: asOtherUser, timeout: 240_000 }, async () => {
  const home = homeOf(USER_UID);
  const remote = await startPageRemote();
  const wrapper = [...asUser(USER_UID), 'sh', '-c', 'umask 0277 && exec "$0" "$@"'];
  const snapshotSkins = (app) => broadcasts(app.trace(), 'pet-state-update').map((r) => r.payload?.config?.skin);
  let app;
  try {
    app = startProgram(display, home, { wrapper, probeScript: remote.probeScript });
    await petReady(app);
    assert.ok(!snapshotSkins(app).includes('ink_spider'));
    await remote.emit('apply-config', { skin: 'ink_spider' });
    await waitFor(() => snapshotSkins(app).includes('ink_spider'), { what: 'the ink_spider skin' });
    assert.ok(!('error' in await remote.call('set_autostart_enabled', { enabled: true })));

    // Whatever the program makes from here on is its user's to open again, the updater's files too.
    assert.match(readFileSync(`/proc/${app.pid}/status`, 'utf8'), /^Umask:\t0077$/m);
    const tray = join(home.XDG_RUNTIME_DIR, 'zazozuzi');
    const made = {
      [instanceFolder(home, USER_UID)]: 0o700,
      [join(instanceFolder(home, USER_UID), 'i.lock')]: 0o600,
      [join(home.XDG_DATA_HOME, 'zazozuzi')]: 0o700,
      [tray]: 0o700,
      [join(tray, 'icons/hicolor/scalable/status')]: 0o700,
      [join(home.XDG_CONFIG_HOME, 'autostart/com.zazozuzi.desktop.desktop')]: 0o600,
    };
    for (const [path, mode] of Object.entries(made)) {
      assert.equal(modeOf(path).toString(8), mode.toString(8), path);
      assert.equal(statSync(path).uid, USER_UID, path);
    }
    assert.equal((await app.stop()).code, 0, app.output());

    app = startProgram(display, home, { wrapper, probeScript: remote.probeScript });
    await petReady(app);
    assert.equal(snapshotSkins(app)[0], 'ink_spider');
  } finally {
    await app?.stop();
    await remote.close();
    home.remove();
  }
});
