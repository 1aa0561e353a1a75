// The desktop sessions the Wayland benchmarks run the pet in: GNOME's compositor (mutter), KDE
// Plasma's (kwin_wayland), sway and weston, each headless with Xwayland, and an X11 session under
// openbox as the control. Each gives the environment a program started in it sees, a pointer
// driven through the compositor as a user's mouse would be (or none where the compositor offers no
// way in), keys, and stop.
//
// Pointers: mutter's remote-desktop interface (build/shell/remote_input), KWin's fake input
// (build/shell/kwin_fake_input), the virtual pointer of wlroots under sway (bench/wl_virtual_pointer.c,
// built here), XTest under openbox; weston offers none. sway will not run as root: a benchmark run
// as root runs its sway cells as another user (runAs).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PROGRAM, ROOT, startDisplay, run, sleep, xdotool } from '../../tests/e2e/lib/desktop.mjs';
import {
  startWaylandSession, startKwinSession, startLineDriver, startCompositor, privateRuntime, readEnvFile, tellEnvironment, KEY_A,
  BTN_LEFT,
} from '../../tests/e2e/lib/wayland.mjs';
import { optionText, machineLoad, table } from './sides.mjs';

export const WIDTH = 1920;
export const HEIGHT = 1080;

// The wlroots virtual pointer, compiled into build/bench when missing or older than its sources.
export function virtualPointer() {
  const out = join(ROOT, 'build/bench');
  mkdirSync(out, { recursive: true });
  const binary = join(out, 'wl_virtual_pointer');
  const sources = ['bench/wl_virtual_pointer.c', 'bench/protocols/wlr-virtual-pointer-unstable-v1.xml'].map((f) => join(ROOT, f));
  if (existsSync(binary) && sources.every((f) => statSync(binary).mtimeMs > statSync(f).mtimeMs)) return binary;
  const header = join(out, 'wlr-virtual-pointer-unstable-v1.h');
  const code = join(out, 'wlr-virtual-pointer-unstable-v1.c');
  execFileSync('wayland-scanner', ['client-header', sources[1], header]);
  execFileSync('wayland-scanner', ['private-code', sources[1], code]);
  execFileSync('gcc', ['-O2', `-I${out}`, sources[0], code, '-o', binary, '-lwayland-client']);
  return binary;
}

const xtestKeys = (env) => (count) => run(env, 'xdotool', ['key', '--delay', '20', ...Array(count).fill('a')]);

// A pointer of the e2e helpers' kind (moveTo, move, button with a kernel code) as the benchmarks use it.
function fromTestInput(input) {
  return { moveTo: input.moveTo, move: input.move, button: input.button, stop: input.stop };
}

async function compositorSession(start) {
  const session = await start({ width: WIDTH, height: HEIGHT });
  const input = await session.startInput();
  return {
    env: session.env,
    wayland: true,
    compositor: `${session.compositor} ${session.version}`,
    stop: async () => {
      await input.stop();
      await session.stop();
    },
    pointer: fromTestInput(input),
    key: input.key,
    async type(count) {
      for (let i = 0; i < count; i++) {
        await input.key(KEY_A, true);
        await input.key(KEY_A, false);
      }
    },
    typeInWayland(count) {
      return this.type(count);
    },
  };
}

async function swaySession() {
  const runtime = privateRuntime('sway');
  const told = join(runtime, 'session.env');
  const config = join(runtime, 'config');
  // The configuration a new user gets, and a command that says where Xwayland is.
  writeFileSync(config, `${readFileSync('/etc/sway/config', 'utf8')}
output * resolution ${WIDTH}x${HEIGHT}
exec sh -c '${tellEnvironment(told, { stay: false })}'
`);
  // On a session bus of its own, as a login gives one: its bar hosts the tray there.
  const compositor = await startCompositor({
    command: 'dbus-run-session',
    args: ['--', 'sway', '-c', config],
    env: { ...process.env, WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman', WAYLAND_DISPLAY: '', DISPLAY: '' },
    runtime,
    ready: () => existsSync(told),
  });
  const seen = readEnvFile(told);
  const env = {
    ...process.env, DISPLAY: seen.DISPLAY, WAYLAND_DISPLAY: join(runtime, seen.WAYLAND_DISPLAY), XDG_SESSION_TYPE: 'wayland',
    XDG_RUNTIME_DIR: runtime, SWAYSOCK: seen.SWAYSOCK, DBUS_SESSION_BUS_ADDRESS: seen.DBUS_SESSION_BUS_ADDRESS,
  };
  const driver = await startLineDriver(virtualPointer(), [String(WIDTH), String(HEIGHT)], env);
  const version = /sway version (\S+)/.exec(execFileSync('sway', ['--version'], { encoding: 'utf8' }))?.[1] ?? '?';
  return {
    env,
    wayland: true,
    compositor: `sway ${version}`,
    stop: async () => {
      await driver.stop();
      await compositor.stop();
    },
    pointer: {
      moveTo: (x, y) => driver.send(`to ${x} ${y}`),
      move: null,
      button: (code, pressed) => driver.send(`button ${code} ${pressed ? 1 : 0}`),
    },
    // wtype types through the compositor, but on keys of a keymap of its own that name no key of
    // a real keyboard: keys for X applications go through XTest instead.
    type: xtestKeys(env),
    keysThroughXTest: true,
    typeInWayland: (count) => run(env, 'wtype', ['-d', '20', 'a'.repeat(count)]),
  };
}

async function westonSession() {
  const runtime = privateRuntime('weston');
  const logFile = join(runtime, 'weston.log');
  const compositor = await startCompositor({
    command: 'weston',
    args: ['--backend=headless-backend.so', '--xwayland', `--width=${WIDTH}`, `--height=${HEIGHT}`, '--socket=wayland-zz', `--log=${logFile}`],
    env: { ...process.env, WAYLAND_DISPLAY: '', DISPLAY: '' },
    runtime,
    // weston runs no command of ours: its log names Xwayland's display.
    ready: () => existsSync(logFile) && /xserver listening on display (:\d+)/.exec(readFileSync(logFile, 'utf8'))?.[1],
  });
  const env = { ...process.env, DISPLAY: compositor.told, WAYLAND_DISPLAY: join(runtime, 'wayland-zz'), XDG_SESSION_TYPE: 'wayland' };
  delete env.XAUTHORITY;
  const version = /weston (\S+)/.exec(execFileSync('weston', ['--version'], { encoding: 'utf8' }))?.[1] ?? '?';
  return { env, wayland: true, compositor: `weston ${version}`, stop: compositor.stop, pointer: null, type: xtestKeys(env), keysThroughXTest: true };
}

async function openboxSession() {
  const display = await startDisplay({ wm: true, compositor: true });
  const xButton = { 272: 1, 273: 3 };
  return {
    env: display.env,
    wayland: false,
    compositor: 'openbox (X11)',
    stop: display.stop,
    pointer: {
      moveTo: (x, y) => xdotool(display, 'mousemove', x, y),
      move: (dx, dy) => xdotool(display, 'mousemove_relative', '--', dx, dy),
      button: (code, pressed) => xdotool(display, pressed ? 'mousedown' : 'mouseup', xButton[code]),
    },
    type: (count) => xdotool(display, 'key', '--delay', '20', ...Array(count).fill('a')),
  };
}

// A drag through a session's pointer: a press at `from`, 20 steps of (-15, -10) 30 ms apart,
// relative where the pointer takes relative motion, and the release half a second after.
export async function dragFrom(pointer, [x, y]) {
  await pointer.moveTo(x, y);
  await sleep(300);
  await pointer.button(BTN_LEFT, true);
  for (let i = 1; i <= 20; i++) {
    if (pointer.move) await pointer.move(-15, -10);
    else await pointer.moveTo(x - 15 * i, y - 10 * i);
    await sleep(30);
  }
  await sleep(500);
  await pointer.button(BTN_LEFT, false);
}

export const SESSIONS = {
  mutter: () => compositorSession(startWaylandSession),
  kwin: () => compositorSession(startKwinSession),
  sway: swaySession,
  weston: westonSession,
  openbox: openboxSession,
};

// Runs a benchmark's cell as another user, in a process of its own (`--cell NAME --program PATH`,
// printing the cell's result as JSON on its last line): sway refuses to run as root.
export function runAs(user, script, sessionName, program) {
  const copyDir = execFileSync('mktemp', ['-d', '/tmp/zz-program-XXXXXX'], { encoding: 'utf8' }).trim();
  const copy = join(copyDir, 'kovi-desk');
  execFileSync('cp', [program, copy]);
  execFileSync('chmod', ['755', copyDir, copy]);
  try {
    const out = execFileSync('runuser', ['-u', user, '--', process.execPath, join(ROOT, script), '--cell', sessionName, '--program', copy], { encoding: 'utf8', maxBuffer: 16 << 20 });
    return JSON.parse(out.trim().split('\n').at(-1));
  } finally {
    execFileSync('rm', ['-rf', copyDir]);
  }
}

// A benchmark's run over the sessions --sessions names (all by default), each with the build
// --program names and the one --before names: `measure(sessionName, program)` gives a cell's
// result, `notRun(reason)` stands for a cell that could not run, `row(result)` gives its columns
// after the session's and the build's, under `header`. With --cell the one cell is measured and
// printed as JSON, for a run as another user (runAs): sway's cells, when run as root.
export async function runSessionCells({ script, header, measure, notRun, row }) {
  const cell = optionText('cell');
  if (cell) {
    console.log(JSON.stringify(await measure(cell, optionText('program') ?? PROGRAM)));
    return;
  }
  const sessions = (optionText('sessions') ?? Object.keys(SESSIONS).join(',')).split(',');
  const builds = [['after', optionText('program') ?? PROGRAM]];
  if (optionText('before')) builds.unshift(['before', optionText('before')]);
  const user = optionText('user');
  // Built here: a cell run as another user could not write it.
  if (sessions.includes('sway')) virtualPointer();
  console.log(`load at start: ${machineLoad()}`);
  const rows = [['session', 'build', ...header]];
  for (const sessionName of sessions) {
    for (const [build, program] of builds) {
      let result;
      if (sessionName === 'sway' && process.getuid() === 0) {
        result = user ? runAs(user, script, sessionName, program) : notRun('not run: sway will not run as root; give --user NAME');
      } else {
        result = await measure(sessionName, program);
      }
      console.log(`${sessionName} ${build}: ${JSON.stringify(result)}`);
      rows.push([sessionName, build, ...row(result)]);
    }
  }
  console.log(table(rows));
  console.log(`load at end: ${machineLoad()}`);
}
