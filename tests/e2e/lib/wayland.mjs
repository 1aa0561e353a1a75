// A Wayland session for the end-to-end tests: GNOME's compositor, mutter, headless with one
// virtual monitor and Xwayland, on a session bus of its own; and virtual input sent through the
// compositor, which routes it to whatever window is under the pointer or has the focus, as a
// user's own mouse and keyboard would be.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, ended, run, waitFor } from './desktop.mjs';

// Holds the compositor's session (tests/helpers/remote_input.cpp).
export const REMOTE_INPUT = join(ROOT, 'build/shell/remote_input');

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
    display: seen.DISPLAY,
    env,
    width,
    height,
    log: compositor.log,
    run: (cmd, args) => run(env, cmd, args),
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

// Pointer and keyboard input through the compositor. moveTo places the pointer at a point of the
// screen: the compositor holds the pointer to its monitors and moves it unaccelerated, so a long
// move to the top-left corner and then one of (x, y) lands there.
export async function startRemoteInput(session) {
  const driver = await startLineDriver(REMOTE_INPUT, [], session.env);
  const { send } = driver;
  return {
    move: (dx, dy) => send(`move ${dx} ${dy}`),
    async moveTo(x, y) {
      await send('move -100000 -100000');
      await send(`move ${x} ${y}`);
    },
    button: (code, pressed) => send(`button ${code} ${pressed ? 1 : 0}`),
    key: (code, pressed) => send(`key ${code} ${pressed ? 1 : 0}`),
    async click(code = BTN_LEFT) {
      await send(`button ${code} 1`);
      await send(`button ${code} 0`);
    },
    stop: driver.stop,
  };
}
