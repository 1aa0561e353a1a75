// A Wayland session for the end-to-end tests: GNOME's compositor, mutter, or KDE Plasma's, KWin,
// headless with one virtual monitor and Xwayland, on a session bus of its own; and virtual input
// sent through the compositor, which routes it to whatever window is under the pointer or has the
// focus, as a user's own mouse and keyboard would be.
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, ended, run, waitFor } from './desktop.mjs';

// Holds the compositor's session (tests/helpers/remote_input.cpp).
export const REMOTE_INPUT = join(ROOT, 'build/shell/remote_input');
// Input through KDE Plasma's compositor (tests/helpers/kwin_fake_input.c).
export const KWIN_FAKE_INPUT = join(ROOT, 'build/shell/kwin_fake_input');
// A window on GTK's Wayland backend that records the clicks it gets (tests/helpers/wayland_test_client.cpp).
export const WAYLAND_CLIENT = join(ROOT, 'build/shell/wayland_test_client');

// The kernel's codes for the buttons and keys the tests press.
export const BTN_LEFT = 272;
export const BTN_RIGHT = 273;
export const KEY_A = 30;
export const KEY_B = 48;
export const KEY_LEFTALT = 56;
export const KEY_F4 = 62;

// Xwayland makes its sockets in the shared X socket folder, and mutter refuses one that anybody
// else could have made for it: it must belong to root or this user and be open to all, with the
// sticky bit, as a desktop system makes it at boot. A machine with no X server yet has none.
function prepareXSocketFolder() {
  const folder = '/tmp/.X11-unix';
  if (!existsSync(folder)) mkdirSync(folder, { mode: 0o1777 });
  const { mode, uid } = lstatSync(folder);
  if ((mode & 0o1777) === 0o1777) return;
  if (uid !== process.getuid()) {
    throw new Error(`${folder} has mode ${(mode & 0o7777).toString(8)}, and only its owner can open it to all as Xwayland needs`);
  }
  chmodSync(folder, 0o1777);
}

// A runtime folder of a session's own, as a login gives one.
export function privateRuntime(name) {
  const runtime = mkdtempSync(join(tmpdir(), `zz-${name}-`));
  chmodSync(runtime, 0o700);
  return runtime;
}

// The variables of an `env` listing.
export const readEnvFile = (file) => Object.fromEntries(readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
  const at = line.indexOf('=');
  return [line.slice(0, at), line.slice(at + 1)];
}));

// A session's services may mount file systems in its runtime folder (KWin 6 starts the document
// portal, which mounts one at doc/) and leave them behind, dead, when the session ends: they are let
// go of, deepest first, before the folder is removed.
function releaseMounts(runtime) {
  const points = readFileSync('/proc/self/mounts', 'utf8').split('\n').map((l) => l.split(' ')[1])
    .filter((p) => p && p.startsWith(`${runtime}/`)).sort((a, b) => b.length - a.length);
  for (const point of points) {
    for (const [cmd, ...args] of [['fusermount3', '-uz'], ['fusermount', '-uz'], ['umount', '-l']]) {
      if (spawnSync(cmd, [...args, point], { stdio: 'ignore' }).status === 0) break;
    }
  }
}

// Starts a compositor in a process group of its own, with its runtime folder; resolves once
// `ready()` gives something (what a command it ran told, or its log), or fails with the end of
// its log when it ends first. stop ends the group and removes the runtime folder.
export async function startCompositor({ command, args, env, runtime, ready }) {
  prepareXSocketFolder();
  const proc = spawn(command, args, { env: { ...env, XDG_RUNTIME_DIR: runtime }, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let log = '';
  proc.stderr.on('data', (d) => (log += d));
  proc.once('error', (err) => (log += `could not start ${command}: ${err.message}\n`));
  const signal = (name) => {
    try {
      process.kill(-proc.pid, name);
    } catch {
      // Already gone.
    }
  };
  const stop = async () => {
    if (!ended(proc)) {
      const exited = new Promise((r) => proc.once('exit', r));
      signal('SIGTERM');
      const timer = setTimeout(() => signal('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
    releaseMounts(runtime);
    rmSync(runtime, { recursive: true, force: true });
  };
  try {
    const told = await waitFor(() => (ended(proc) ? 'ended' : ready()), { what: command });
    if (told === 'ended') throw new Error(`${command} ended with ${proc.exitCode}: ${log.slice(-2000)}`);
    return { told, stop, log: () => log };
  } catch (err) {
    await stop();
    throw err;
  }
}

// A command for a compositor to run once it is up: it writes the variables the compositor gave it.
// It stays, as mutter and weston end their session when the command they ran ends, unless told not
// to: sway starts it in a session of its own, out of reach of the signal that ends the compositor.
// It lets go of the compositor's output, which would otherwise be held open after the compositor.
export const tellEnvironment = (file, { stay = true } = {}) =>
  `env > "${file}.part" && mv "${file}.part" "${file}"${stay ? ' && exec sleep 1000000 >/dev/null 2>&1' : ''}`;

// Starts mutter as a headless Wayland compositor with a monitor of the given size and Xwayland.
// Resolves with the session: env holds what a program started in it sees (DISPLAY and XAUTHORITY
// of Xwayland, WAYLAND_DISPLAY as a full path, so that programs with a runtime folder of their own
// find it, XDG_SESSION_TYPE, the runtime folder and the session bus), run runs a command there,
// stop ends it all.
export async function startWaylandSession({ width = 1920, height = 1080 } = {}) {
  const runtime = privateRuntime('mutter');
  const told = join(runtime, 'session.env');
  const name = 'wayland-zz';
  // mutter runs the command once Xwayland is up, with the session's variables set.
  const compositor = await startCompositor({
    command: 'dbus-run-session',
    args: ['--', 'mutter', '--headless', '--wayland', `--virtual-monitor=${width}x${height}`, `--wayland-display=${name}`,
      '--', 'sh', '-c', tellEnvironment(told)],
    env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', XDG_SESSION_TYPE: 'wayland' },
    runtime,
    ready: () => existsSync(told),
  });
  const seen = readEnvFile(told);
  const env = {
    ...process.env,
    DISPLAY: seen.DISPLAY,
    XAUTHORITY: seen.XAUTHORITY,
    WAYLAND_DISPLAY: join(runtime, name),
    XDG_SESSION_TYPE: 'wayland',
    XDG_RUNTIME_DIR: runtime,
    DBUS_SESSION_BUS_ADDRESS: seen.DBUS_SESSION_BUS_ADDRESS,
  };
  delete env.GDK_BACKEND;
  return {
    compositor: 'mutter',
    version: compositorVersion('mutter', /mutter (\d+)/),
    display: seen.DISPLAY,
    env,
    width,
    height,
    log: compositor.log,
    run: (cmd, args) => run(env, cmd, args),
    startInput: () => startRemoteInput(env),
    stop: compositor.stop,
  };
}

// The major version a compositor's --version tells.
function compositorVersion(command, pattern) {
  const { stdout, stderr } = spawnSync(command, ['--version'], { encoding: 'utf8' });
  const found = pattern.exec(`${stdout}${stderr}`);
  if (!found) throw new Error(`${command} --version tells no version: ${stdout}${stderr}`);
  return Number(found[1]);
}

// Starts KDE Plasma's compositor, kwin_wayland, on a virtual monitor of the given size with
// Xwayland, as startWaylandSession starts mutter. Debian's kwin_wayland carries a file capability
// that a container may refuse to grant: a copy of it runs, without one. Its fake input is open to
// every client, its screen never locks, and KDE_FULL_SESSION is left out (KWin 6 will not start
// under a full session of its own).
export async function startKwinSession({ width = 1920, height = 1080 } = {}) {
  const runtime = privateRuntime('kwin');
  const told = join(runtime, 'session.env');
  const binary = join(runtime, 'kwin_wayland');
  copyFileSync('/usr/bin/kwin_wayland', binary);
  chmodSync(binary, 0o755);
  const config = join(runtime, 'config');
  mkdirSync(config);
  writeFileSync(join(config, 'kscreenlockerrc'), '[Daemon]\nAutolock=false\nLockOnResume=false\n');
  const name = 'wayland-zz';
  const env = {
    ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', XDG_SESSION_TYPE: 'wayland', XDG_CONFIG_HOME: config,
    KWIN_WAYLAND_NO_PERMISSION_CHECKS: '1',
  };
  delete env.KDE_FULL_SESSION;
  const compositor = await startCompositor({
    command: 'dbus-run-session',
    args: ['--', binary, '--virtual', '--xwayland', '--width', String(width), '--height', String(height), '--socket', name,
      '--exit-with-session', `sh -c '${tellEnvironment(told)}'`],
    env,
    runtime,
    ready: () => existsSync(told),
  });
  const seen = readEnvFile(told);
  const sessionEnv = {
    ...process.env,
    DISPLAY: seen.DISPLAY,
    WAYLAND_DISPLAY: join(runtime, name),
    XDG_SESSION_TYPE: 'wayland',
    XDG_RUNTIME_DIR: runtime,
    DBUS_SESSION_BUS_ADDRESS: seen.DBUS_SESSION_BUS_ADDRESS,
  };
  delete sessionEnv.GDK_BACKEND;
  if (seen.XAUTHORITY) sessionEnv.XAUTHORITY = seen.XAUTHORITY;
  else delete sessionEnv.XAUTHORITY;
  return {
    compositor: 'kwin',
    version: compositorVersion(binary, /kwin(?:_wayland)? (\d+)/),
    display: seen.DISPLAY,
    env: sessionEnv,
    width,
    height,
    log: compositor.log,
    run: (cmd, args) => run(sessionEnv, cmd, args),
    startInput: () => startKwinInput(sessionEnv),
    stop: compositor.stop,
  };
}

// A helper program that takes a command a line on standard input, and answers "ready" once and
// then "ok" (or what went wrong) for each command. send resolves once the command is answered.
export async function startLineDriver(command, args, env) {
  const proc = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err += d));
  proc.once('error', (error) => (err += `could not start ${command}: ${error.message}\n`));
  await waitFor(() => out.startsWith('ready\n') || (ended(proc) && 'ended'), { what: command });
  if (ended(proc)) throw new Error(`${command} ended: ${err}`);
  let answered = 1;
  return {
    async send(line) {
      proc.stdin.write(`${line}\n`);
      const answer = ++answered;
      const lines = await waitFor(() => {
        const all = out.split('\n').filter(Boolean);
        return all.length >= answer ? all : null;
      }, { what: `${command} taking "${line}"` });
      if (lines[answer - 1] !== 'ok') throw new Error(`"${line}": ${lines[answer - 1]}`);
    },
    // Ends it by ending its input.
    stop: () => new Promise((r) => (ended(proc) ? r() : (proc.once('exit', r), proc.stdin.end()))),
  };
}

// Pointer and keyboard input through mutter. moveTo places the pointer at a point of the screen:
// the compositor holds the pointer to its monitors and moves it unaccelerated, so a long move to
// the top-left corner and then one of (x, y) lands there. Takes the session or its environment.
export async function startRemoteInput(session) {
  const driver = await startLineDriver(REMOTE_INPUT, [], session.env ?? session);
  return lineInput(driver, async (x, y) => {
    await driver.send('move -100000 -100000');
    await driver.send(`move ${x} ${y}`);
  });
}

// The same through KWin's fake input, which places the pointer itself.
export async function startKwinInput(env) {
  const driver = await startLineDriver(KWIN_FAKE_INPUT, [], env);
  return lineInput(driver, (x, y) => driver.send(`to ${x} ${y}`));
}

function lineInput(driver, moveTo) {
  const { send } = driver;
  return {
    move: (dx, dy) => send(`move ${dx} ${dy}`),
    moveTo,
    button: (code, pressed) => send(`button ${code} ${pressed ? 1 : 0}`),
    key: (code, pressed) => send(`key ${code} ${pressed ? 1 : 0}`),
    async click(code = BTN_LEFT) {
      await send(`button ${code} 1`);
      await send(`button ${code} 0`);
    },
    stop: driver.stop,
  };
}

// A maximised window on GTK's Wayland backend that records the clicks it gets; resolves once it
// lies across the screen (within sway's border, below the title bar KWin and sway draw and sway's
// bar). presses() lists them as [button, x, y] of the window.
export async function startWaylandWindow(session) {
  const proc = spawn(WAYLAND_CLIENT, ['clicks'], { env: session.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err += d));
  await waitFor(() => /^ready /m.test(out) || (ended(proc) && 'ended'), { what: 'the Wayland window covering the screen' });
  if (ended(proc)) throw new Error(`the Wayland window ended: ${err}`);
  const [, width, height] = /^ready (\d+) (\d+)/m.exec(out).map(Number);
  if (width < session.width - 8 || height < session.height - 128) {
    proc.kill('SIGTERM');
    throw new Error(`the Wayland window covers ${width} x ${height}, not the screen's ${session.width} x ${session.height}`);
  }
  return {
    presses: () => out.split('\n').filter((l) => l.startsWith('press ')).map((l) => l.split(' ').slice(1).map(Number)),
    stop: () => new Promise((r) => (ended(proc) ? r() : (proc.once('exit', r), proc.kill('SIGTERM')))),
  };
}
