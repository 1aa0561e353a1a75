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
// (build/shell/remote_input), KWin's fake input (build/shell/kwin_fake_input), the virtual pointer
// of wlroots (bench/wl_virtual_pointer.c) and its virtual keyboard (wtype, for the Wayland
// application: its keys for X applications go through XTest) under sway; weston offers no way in
// for a pointer, and its keys come through XTest into Xwayland alone (bench/lib/sessions.mjs).
// sway will not run as root: run as root, its cells run as the user --user names (whose home is
// not touched; the program gets a private one).
import { spawn } from 'node:child_process';
import { closeSync, writeSync } from 'node:fs';
import {
  startTestClient, makeHome, startProgram, waitFor, findWindow, windowAttributes,
  xprop, broadcasts, sleep, takesClicks, SOLID_LEFT_HALF, fixedHitRectsProbe, sentHitRects, run,
} from '../tests/e2e/lib/desktop.mjs';
import { BTN_LEFT } from '../tests/e2e/lib/wayland.mjs';
import { AS_A_USER, KEY, fakeInputDevices, keyTap, openDevice } from '../tests/e2e/lib/input_devices.mjs';
import { SESSIONS, WIDTH, HEIGHT, dragFrom, runSessionCells } from './lib/sessions.mjs';

const PET = '禾伙';
const CONSOLE = '禾伙 · 桌面控制台';
const CORNER = { x: WIDTH - 420 - 24, y: HEIGHT - 330 - 24 };
const KEYS = 10;
// Progress, on stderr: the table alone goes to stdout.
const step = (text) => process.stderr.write(`  ${text}\n`);

// Keys typed into a Wayland application: a GTK entry on GDK's Wayland backend, the only window
// left to take the focus once the X window below has gone, clicked where the compositor centres it.
async function typedIntoWaylandApp(session, below, keysDown) {
  await below.stop();
  const entry = spawn('zenity', ['--entry', '--title', 'a Wayland window'], { env: { ...session.env, GDK_BACKEND: 'wayland' }, stdio: 'ignore' });
  try {
    await sleep(3000);
    if (entry.exitCode !== null) return 'no Wayland client started';
    if (session.pointer) {
      await session.pointer.moveTo(WIDTH / 2, HEIGHT / 2);
      await session.pointer.button(BTN_LEFT, true);
      await session.pointer.button(BTN_LEFT, false);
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
  const { pointer } = session;
  if (!pointer) {
    result.clickThrough = result.drag = 'no way in for a pointer';
    return result;
  }
  const presses = () => below.presses().length;
  const clickAt = async (x, y, takes) => {
    await pointer.moveTo(x, y);
    await waitFor(async () => (await takesClicks(display, pet.id)) === takes, { what: 'the pet window ready', timeout: 5000 }).catch(() => null);
    await pointer.button(BTN_LEFT, true);
    await pointer.button(BTN_LEFT, false);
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
  await pointer.moveTo(place.x + 200, place.y + 200);
  await waitFor(() => takesClicks(display, pet.id), { what: 'the pet taking clicks', timeout: 5000 }).catch(() => null);
  await dragFrom(pointer, [place.x + 200, place.y + 200]);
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
  const { pointer } = session;
  if (!pointer) return { placement: 'a Wayland window, unseen', clickThrough: 'no way in for a pointer', drag: '-' };
  const covered = async (x, y) => {
    await pointer.moveTo(x, y);
    await sleep(30);
    const [, seenX, seenY] = /x:(-?\d+) y:(-?\d+)/.exec(await display.run('xdotool', ['getmouselocation']));
    return Number(seenX) !== x || Number(seenY) !== y;
  };
  const over = [];
  for (let y = 250; y < 1060; y += 100) {
    for (let x = 650; x < 1900; x += 100) if (await covered(x, y)) over.push([x, y]);
  }
  // The window below takes the focus with a click (for the keys typed next); is the pet still over it?
  await pointer.moveTo(650, 250);
  await pointer.button(BTN_LEFT, true);
  await pointer.button(BTN_LEFT, false);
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

const errorText = (err) => ({ starts: `error: ${err.message.split('\n')[0]}` });
await runSessionCells({
  script: 'bench/wayland_sessions.mjs',
  header: COLUMNS.map(([, name]) => name),
  measure: (sessionName, program) => measureCell(sessionName, program).catch(errorText),
  notRun: (reason) => ({ starts: reason }),
  row: (result) => COLUMNS.map(([key]) => result[key] ?? '-'),
});
