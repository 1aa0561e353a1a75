// What the pet does under each kind of desktop session a user may run it in: GNOME's compositor
// (mutter), KDE Plasma's (kwin_wayland), sway and weston, each headless with Xwayland, and an X11
// session under openbox as the control. For each session and each build it tells whether the program
// starts and lives, takes its corner, is kept above a window that takes the focus, lets clicks on
// its empty parts through, moves with a drag, mirrors keys typed into an X application and into a
// Wayland application, reads a keyboard among the input devices once it may (a stand-in, as
// these machines have none: the program must be a test build), has its tray icon shown (or says
// how to do without), and wakes on a second launch with the settings console.
//
//   node bench/wayland_sessions.mjs [--sessions mutter,kwin,sway,weston,openbox] [--before PATH] [--user NAME]
//
// Input goes through each compositor as a user's would: mutter's remote-desktop interface
// (build/shell/remote_input), the virtual pointer of wlroots (bench/wl_virtual_pointer.c) and its
// virtual keyboard (wtype, for the Wayland application: its keys for X applications go through
// XTest) under sway; kwin_wayland and weston offer no way in for a pointer, and their keys come
// through XTest into Xwayland alone. sway will not run as root: run as root, its cells run as the
// user --user names (whose home is not touched; the program gets a private one).
import { spawn, execFileSync } from 'node:child_process';
import {
  chmodSync, closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync,
  writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  ROOT, PROGRAM, startDisplay, startTestClient, makeHome, startProgram, waitFor, findWindow, windowAttributes,
  xprop, broadcasts, sleep, xdotool, takesClicks, SOLID_LEFT_HALF, fixedHitRectsProbe, sentHitRects, run,
} from '../tests/e2e/lib/desktop.mjs';
import {
  startWaylandSession, startRemoteInput, startLineDriver, startCompositor, privateRuntime, readEnvFile, tellEnvironment, BTN_LEFT, KEY_A,
} from '../tests/e2e/lib/wayland.mjs';
import { AS_A_USER, KEY, fakeInputDevices, keyTap, openDevice } from '../tests/e2e/lib/input_devices.mjs';
import { optionText, machineLoad, table } from './lib/sides.mjs';

const PET = '禾伙';
const CONSOLE = '禾伙 · 桌面控制台';
const WIDTH = 1920;
const HEIGHT = 1080;
const CORNER = { x: WIDTH - 420 - 24, y: HEIGHT - 330 - 24 };
const KEYS = 10;
// Progress, on stderr: the table alone goes to stdout.
const step = (text) => process.stderr.write(`  ${text}\n`);

// ---- Helpers ---------------------------------------------------------------------------------

function virtualPointer() {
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

// ---- Sessions: each gives env, the screen, a pointer (or none), keys through the compositor --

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
  const pointer = await startLineDriver(virtualPointer(), [String(WIDTH), String(HEIGHT)], env);
  return {
    env,
    wayland: true,
    stop: async () => {
      await pointer.stop();
      await compositor.stop();
    },
    moveTo: (x, y) => pointer.send(`to ${x} ${y}`),
    button: (pressed) => pointer.send(`button ${BTN_LEFT} ${pressed ? 1 : 0}`),
    // wtype types through the compositor, but on keys of a keymap of its own that name no key of
    // a real keyboard: keys for X applications go through XTest instead.
    type: (count) => run(env, 'xdotool', ['key', '--delay', '20', ...Array(count).fill('a')]),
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
  return { env, wayland: true, stop: compositor.stop, moveTo: null, button: null, type: (count) => run(env, 'xdotool', ['key', '--delay', '20', ...Array(count).fill('a')]), keysThroughXTest: true };
}

// KDE Plasma's compositor. Debian's kwin_wayland carries a file capability that a container may
// not grant, so a copy of it runs, without one.
async function kwinSession() {
  const runtime = privateRuntime('kwin');
  const told = join(runtime, 'session.env');
  const binary = join(runtime, 'kwin_wayland');
  copyFileSync('/usr/bin/kwin_wayland', binary);
  chmodSync(binary, 0o755);
  const compositor = await startCompositor({
    command: 'dbus-run-session',
    args: ['--', binary, '--virtual', '--xwayland', '--width', String(WIDTH), '--height', String(HEIGHT), '--socket', 'wayland-zz',
      '--exit-with-session', `sh -c '${tellEnvironment(told)}'`],
    env: { ...process.env, WAYLAND_DISPLAY: '', DISPLAY: '' },
    runtime,
    ready: () => existsSync(told),
  });
  const seen = readEnvFile(told);
  const env = {
    ...process.env, DISPLAY: seen.DISPLAY, WAYLAND_DISPLAY: join(runtime, 'wayland-zz'), XDG_SESSION_TYPE: 'wayland',
    XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: seen.DBUS_SESSION_BUS_ADDRESS,
  };
  if (seen.XAUTHORITY) env.XAUTHORITY = seen.XAUTHORITY;
  else delete env.XAUTHORITY;
  return {
    env,
    wayland: true,
    stop: compositor.stop,
    moveTo: null,
    button: null,
    type: (count) => run(env, 'xdotool', ['key', '--delay', '20', ...Array(count).fill('a')]),
    keysThroughXTest: true,
  };
}

async function mutterSession() {
  const session = await startWaylandSession({ width: WIDTH, height: HEIGHT });
  const input = await startRemoteInput(session);
  return {
    env: session.env,
    wayland: true,
    stop: async () => {
      await input.stop();
      await session.stop();
    },
    moveTo: (x, y) => input.moveTo(x, y),
    button: (pressed) => input.button(BTN_LEFT, pressed),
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

async function openboxSession() {
  const display = await startDisplay({ wm: true, compositor: true });
  return {
    env: display.env,
    stop: display.stop,
    moveTo: (x, y) => xdotool(display, 'mousemove', x, y),
    button: (pressed) => xdotool(display, pressed ? 'mousedown' : 'mouseup', 1),
    type: (count) => xdotool(display, 'key', '--delay', '20', ...Array(count).fill('a')),
  };
}

const SESSIONS = {
  mutter: mutterSession, kwin: kwinSession, sway: swaySession, weston: westonSession, openbox: openboxSession,
};

// Keys typed into a Wayland application: a GTK entry on GDK's Wayland backend, the only window
// left to take the focus once the X window below has gone, clicked where the compositor centres it.
async function typedIntoWaylandApp(session, below, keysDown) {
  await below.stop();
  const entry = spawn('zenity', ['--entry', '--title', 'a Wayland window'], { env: { ...session.env, GDK_BACKEND: 'wayland' }, stdio: 'ignore' });
  try {
    await sleep(3000);
    if (entry.exitCode !== null) return 'no Wayland client started';
    if (session.moveTo) {
      await session.moveTo(WIDTH / 2, HEIGHT / 2);
      await session.button(true);
      await session.button(false);
    }
    const start = keysDown();
    await session.typeInWayland(KEYS);
    await sleep(1000);
    return `${keysDown() - start}/${KEYS}`;
  } finally {
    entry.kill();
  }
}

// The keyboard among the input devices becomes readable, as when the user has been given access:
// its keys reach the pet, whatever window has the focus.
async function typedOnInputDevice(app, devices) {
  devices.chmod('event0', 0o600);
  const announced = await waitFor(() => broadcasts(app.trace(), 'input-permission-changed').length > 0,
    { what: 'the permission', timeout: 15000 }).catch(() => false);
  // A program that reads no devices never opens the stand-in's other end.
  const writer = await openDevice(devices.node('event0')).catch(() => null);
  if (writer === null) return `not read${announced ? ' (the permission announced all the same)' : ''}`;
  const seen = () => broadcasts(app.trace(), 'global-input').filter((r) => r.payload.kind === 'key_down' && r.payload.code === 'KeyJ').length;
  const start = seen();
  try {
    for (let i = 0; i < KEYS; i++) writeSync(writer, keyTap(KEY.J));
    await sleep(1500);
  } finally {
    closeSync(writer);
  }
  return `${seen() - start}/${KEYS}`;
}

// The pet as an X window: where it lands, whether it stays above the window below once that one
// takes the focus, whether a click on its empty half passes through, and how a drag moves it.
async function xWindowPlace(session, display, below, app, pet) {
  const result = {};
  await waitFor(async () => (await windowAttributes(display, pet.id)).mapped, { what: 'the pet shown' });
  await waitFor(() => sentHitRects(app.trace(), SOLID_LEFT_HALF), { what: "the page's hit rectangles" }).catch(() => null);
  const place = await windowAttributes(display, pet.id);
  result.placement = place.x === CORNER.x && place.y === CORNER.y ? 'corner' : `${place.x},${place.y}`;
  result.above = /_NET_WM_STATE_ABOVE/.test(await xprop(display, pet.id, '_NET_WM_STATE')) ? 'state set' : 'state not set';
  if (!session.moveTo) {
    result.clickThrough = result.drag = 'no way in for a pointer';
    return result;
  }
  const presses = () => below.presses().length;
  const clickAt = async (x, y, takes) => {
    await session.moveTo(x, y);
    await waitFor(async () => (await takesClicks(display, pet.id)) === takes, { what: 'the pet window ready', timeout: 5000 }).catch(() => null);
    await session.button(true);
    await session.button(false);
    await sleep(500);
  };
  // The window below takes the focus with a click, then a click on the pet's solid half.
  await clickAt(place.x - 100, place.y + 100, false);
  const before = presses();
  await clickAt(place.x + 60, place.y + 160, true);
  result.above += presses() === before ? ', on top' : ', under the focused window';
  const clear = presses();
  await clickAt(place.x + 320, place.y + 160, false);
  result.clickThrough = presses() > clear ? 'yes' : 'no: the pet took it';
  // A drag on the drawn pet.
  await session.moveTo(place.x + 200, place.y + 200);
  await waitFor(() => takesClicks(display, pet.id), { what: 'the pet taking clicks', timeout: 5000 }).catch(() => null);
  await session.button(true);
  for (let i = 1; i <= 20; i++) {
    await session.moveTo(place.x + 200 - 15 * i, place.y + 200 - 10 * i);
    await sleep(30);
  }
  await sleep(500);
  await session.button(false);
  await sleep(500);
  const dragged = await windowAttributes(display, pet.id);
  const moved = [dragged.x - place.x, dragged.y - place.y];
  result.drag = moved[0] === -300 && moved[1] === -200 ? 'exact' : `moved ${moved.join(',')} of -300,-200`;
  return result;
}

// A pet that made no X window is a Wayland window, which X cannot see. Where it lies shows in
// the pointer: Xwayland hears of the pointer only over X windows, so where the pointer goes over
// the X window below and X does not follow it, another window covers that one, taking every click
// there. A grid 100 pixels apart, no click on it, so that the window below is not raised.
async function waylandWindowPlace(session, display, below) {
  if (!session.moveTo) return { placement: 'a Wayland window, unseen', clickThrough: 'no way in for a pointer', drag: '-' };
  const covered = async (x, y) => {
    await session.moveTo(x, y);
    await sleep(30);
    const [, seenX, seenY] = /x:(-?\d+) y:(-?\d+)/.exec(await display.run('xdotool', ['getmouselocation']));
    return Number(seenX) !== x || Number(seenY) !== y;
  };
  const over = [];
  for (let y = 250; y < 1060; y += 100) {
    for (let x = 650; x < 1900; x += 100) if (await covered(x, y)) over.push([x, y]);
  }
  // The window below takes the focus with a click (for the keys typed next); is the pet still over it?
  await session.moveTo(650, 250);
  await session.button(true);
  await session.button(false);
  await sleep(300);
  if (over.length === 0) {
    return { placement: 'a Wayland window, not over the X window below', above: '-', clickThrough: '-', drag: '-' };
  }
  const xs = over.map(([x]) => x);
  const ys = over.map(([, y]) => y);
  return {
    placement: `a Wayland window over ${Math.min(...xs)}..${Math.max(...xs)}, ${Math.min(...ys)}..${Math.max(...ys)}`,
    above: (await covered(...over[0])) ? 'on top' : 'under the focused window',
    clickThrough: `no: covers ${over.length} points of the grid, empty parts too`,
    drag: 'not tried',
  };
}

// ---- One cell: one session, one build --------------------------------------------------------

async function measureCell(sessionName, program) {
  const session = await SESSIONS[sessionName]();
  const display = { env: session.env, run: (cmd, args) => run(session.env, cmd, args) };
  const home = makeHome();
  const result = {};
  const clients = [];
  let app;
  let devices;
  try {
    // A window below the pet that records the clicks it gets and takes the keyboard focus.
    const below = await startTestClient(display, 'clicks', '600', '200', '1300', '860');
    clients.push(below);
    const startedAt = Date.now();
    // In a Wayland session, a stand-in for the kernel's keyboard, unreadable until the end.
    devices = session.wayland ? fakeInputDevices({ event0: { kind: 'keyboard', mode: 0o000 } }) : null;
    app = startProgram(display, home, {
      program,
      probeScript: fixedHitRectsProbe(SOLID_LEFT_HALF),
      wrapper: devices ? AS_A_USER : [],
      env: devices ? { ZAZOZUZI_TEST_INPUT_ROOT: devices.root } : {},
    });
    const pet = await waitFor(() => findWindow(display, PET), { what: 'the pet window', timeout: 60000 }).catch(() => null);
    await sleep(3000);
    step('placement, keep-above, click-through, drag');
    Object.assign(result, pet ? await xWindowPlace(session, display, below, app, pet) : await waylandWindowPlace(session, display, below));

    step('typing');
    // Keys into the X window below (it has the focus), then into a Wayland window.
    // Any key counts: wtype sends its letters on keys of a keymap of its own.
    const keysDown = () => broadcasts(app.trace(), 'global-input').filter((r) => r.payload.kind === 'key_down').length;
    // The compositor's first key sets up Xwayland's keyboard, and its press is lost on the way.
    await session.type(1);
    await sleep(500);
    const xStart = keysDown();
    await session.type(KEYS);
    await sleep(1000);
    result.xTyping = `${keysDown() - xStart}/${KEYS}${session.keysThroughXTest ? ' (XTest)' : ''}`;
    if (!session.wayland) {
      result.waylandTyping = 'no Wayland apps';
    } else if (!session.typeInWayland) {
      result.waylandTyping = 'no way in for keys';
    } else {
      result.waylandTyping = await typedIntoWaylandApp(session, below, keysDown);
    }

    step('tray, second launch');
    await sleep(Math.max(0, startedAt + 15000 - Date.now()));
    result.tray = /shows no tray icons/.test(app.output()) ? 'none: notice on stderr' : 'host seen, or nothing said';
    const second = startProgram(display, home, { program });
    const secondResult = await Promise.race([second.exited, sleep(30000).then(() => null)]);
    const console = await waitFor(async () => {
      const w = await findWindow(display, CONSOLE);
      return w && (await windowAttributes(display, w.id)).mapped && w;
    }, { what: 'the console', timeout: 20000 }).catch(() => null);
    result.secondLaunch = `${secondResult ? `exit ${secondResult.code}` : 'still running'}, console ${console ? 'shown' : 'not shown'}`;
    result.deviceTyping = devices ? await typedOnInputDevice(app, devices) : 'no Wayland session';
    const criticals = app.output().match(/CRITICAL/g)?.length ?? 0;
    result.starts = `${app.proc.exitCode === null ? 'lives' : `ended ${app.proc.exitCode}`}${criticals ? `, ${criticals} CRITICAL on stderr` : ''}${pet ? '' : ', no X window'}`;
    return result;
  } finally {
    await app?.stop();
    for (const c of clients) await c.stop();
    home.remove();
    devices?.remove();
    await session.stop();
  }
}

// ---- The table -------------------------------------------------------------------------------

const COLUMNS = [
  ['starts', 'starts and lives'], ['placement', 'placement'], ['above', 'keep-above'], ['clickThrough', 'click-through'],
  ['drag', 'drag'], ['xTyping', 'typing, X app'], ['waylandTyping', 'typing, Wayland app'],
  ['deviceTyping', 'keyboard read (stand-in)'], ['tray', 'tray'],
  ['secondLaunch', 'second launch'],
];

// sway refuses to run as root: as root its cells run as another user, in a process of their own.
async function cellAs(user, sessionName, program) {
  const copy = join(mkdtempSync(join(tmpdir(), 'zz-program-')), 'kovi-desk');
  copyFileSync(program, copy);
  chmodSync(join(copy, '..'), 0o755);
  try {
    const out = execFileSync('runuser', ['-u', user, '--', process.execPath, join(ROOT, 'bench/wayland_sessions.mjs'), '--cell', sessionName, '--program', copy], { encoding: 'utf8', maxBuffer: 16 << 20 });
    return JSON.parse(out.trim().split('\n').at(-1));
  } finally {
    rmSync(join(copy, '..'), { recursive: true, force: true });
  }
}

async function main() {
  const cell = optionText('cell');
  if (cell) {
    const result = await measureCell(cell, optionText('program') ?? PROGRAM).catch((err) => ({ starts: `error: ${err.message.split('\n')[0]}` }));
    console.log(JSON.stringify(result));
    return;
  }
  const sessions = (optionText('sessions') ?? 'mutter,kwin,sway,weston,openbox').split(',');
  const builds = [['after', optionText('program') ?? PROGRAM]];
  if (optionText('before')) builds.unshift(['before', optionText('before')]);
  const user = optionText('user');
  // Built here: a cell run as another user could not write it.
  if (sessions.includes('sway')) virtualPointer();
  console.log(`load at start: ${machineLoad()}`);
  const rows = [['session', 'build', ...COLUMNS.map(([, name]) => name)]];
  for (const sessionName of sessions) {
    for (const [build, program] of builds) {
      let result;
      if (sessionName === 'sway' && process.getuid() === 0) {
        result = user ? await cellAs(user, sessionName, program) : { starts: 'not run: sway will not run as root; give --user NAME' };
      } else {
        result = await measureCell(sessionName, program).catch((err) => ({ starts: `error: ${err.message.split('\n')[0]}` }));
      }
      rows.push([sessionName, build, ...COLUMNS.map(([key]) => result[key] ?? '-')]);
      console.log(`${sessionName} ${build}: ${JSON.stringify(result)}`);
    }
  }
  console.log(table(rows));
  console.log(`load at end: ${machineLoad()}`);
}

await main();
