// Where clicks around the pet go in each desktop session, with an X window below the pet and with
// a window on GTK's Wayland backend below it (as GNOME's own applications, browsers, terminals and
// the desktop are), input through each compositor as a user's mouse would come:
// - a click on an empty part of the pet window (its right half: the page's hit rectangles are
//   fixed to the left half): does the window below get it;
// - a click on the pet: does the pet keep it;
// - a drag on the pet: does the window follow the pointer exactly, by 20 equal steps;
// - a right click on the pet: does the settings console show;
// - the dead area: with the Wayland window below and the pet's own page, a grid of clicks over the
//   pet's 420 x 330 rectangle, and the share of them that the Wayland window does not get; beside
//   it the share the pet's hit rectangles cover, the least a click can meet.
//
//   node bench/wayland_clicks.mjs [--sessions mutter,kwin,sway,weston,openbox] [--before PATH]
//                                 [--program PATH] [--user NAME] [--grid 30]
//
// Sessions and their pointers: bench/lib/sessions.mjs (weston offers no way in for a pointer).
// sway will not run as root: run as root, its cells run as the user --user names.
import {
  startTestClient, makeHome, startProgram, waitFor, findWindow, windowAttributes, sleep, SOLID_LEFT_HALF,
  fixedHitRectsProbe, sentHitRects, readTrace, run,
} from '../tests/e2e/lib/desktop.mjs';
import { BTN_LEFT, BTN_RIGHT, startWaylandWindow } from '../tests/e2e/lib/wayland.mjs';
import { option } from './lib/sides.mjs';
import { SESSIONS, WIDTH, HEIGHT, dragFrom, runSessionCells } from './lib/sessions.mjs';

const PET = '禾伙';
const CONSOLE = '禾伙 · 桌面控制台';
// The pet's 420 x 330 rectangle at its corner, where it starts.
const LAYOUT = { x: WIDTH - 420 - 24, y: HEIGHT - 330 - 24, width: 420, height: 330 };
const step = (text) => process.stderr.write(`  ${text}\n`);

async function click(pointer, x, y, code = BTN_LEFT) {
  await pointer.moveTo(x, y);
  await sleep(150);
  await pointer.button(code, true);
  await pointer.button(code, false);
}

// The pet started afresh with the given probe, mapped and with its hit rectangles sent.
async function startPet(display, home, program, probeScript) {
  const app = startProgram(display, home, { program, probeScript });
  try {
    const pet = await waitFor(() => findWindow(display, PET), { what: 'the pet window', timeout: 90000 });
    await waitFor(async () => (await windowAttributes(display, pet.id)).mapped, { what: 'the pet shown', timeout: 60000 });
    await waitFor(() => readTrace(app.traceFile).some((r) => r.command === 'update_hit_rects'), { what: "the page's hit rectangles", timeout: 60000 });
    if (probeScript) await waitFor(() => sentHitRects(app.trace(), SOLID_LEFT_HALF), { what: 'the fixed hit rectangles' });
    // The poller sets the window's shape within 40 ms of the rectangles, and the footprint follows
    // within a second or two.
    await sleep(2500);
    return { app, pet };
  } catch (err) {
    const said = app.output().split('\n').filter((l) => l && !/^ALSA|^AL lib/.test(l)).slice(-3).join(' | ');
    await app.stop();
    throw new Error(`${err.message}; the program ${app.proc.exitCode === null ? 'runs' : `ended ${app.proc.exitCode ?? app.proc.signalCode}`}: ${said}`);
  }
}

// The four clicks over one window below; below.presses() counts what it got.
async function clicksOver(session, display, below, program) {
  const { pointer } = session;
  const home = makeHome();
  const { app, pet } = await startPet(display, home, program, fixedHitRectsProbe(SOLID_LEFT_HALF));
  const result = {};
  try {
    const place = await windowAttributes(display, pet.id);
    // The layout's place: the window's own may be a smaller part of it.
    const at = (dx, dy) => [LAYOUT.x + dx, LAYOUT.y + dy];
    const got = () => below.presses().length;
    let start = got();
    for (let i = 0; i < 2; i++) {
      await click(pointer, ...at(320, 160));
      await sleep(400);
    }
    result.empty = `${got() - start}/2 reach it`;
    start = got();
    await click(pointer, ...at(60, 160));
    await sleep(400);
    result.pet = got() === start ? 'the pet keeps it' : 'went below';
    await dragFrom(pointer, at(200, 200));
    await sleep(800);
    const dragged = await windowAttributes(display, pet.id);
    const moved = [dragged.x - place.x, dragged.y - place.y];
    result.drag = moved[0] === -300 && moved[1] === -200 ? 'exact' : `moved ${moved.join(',')} of -300,-200`;
    await click(pointer, dragged.x - place.x + LAYOUT.x + 60, dragged.y - place.y + LAYOUT.y + 160, BTN_RIGHT);
    const shown = await waitFor(async () => {
      const w = await findWindow(display, CONSOLE);
      return w && (await windowAttributes(display, w.id)).mapped;
    }, { what: 'the console', timeout: 10000 }).catch(() => false);
    result.right = shown ? 'console shown' : 'no console';
  } finally {
    await app.stop();
    home.remove();
  }
  return result;
}

// The share of the pet's rectangle where a click does not reach the Wayland window below, on a grid
// of points `grid` pixels apart; and the share of the grid's points the hit rectangles hold.
async function deadArea(session, display, wayland, program, grid) {
  const { pointer } = session;
  const home = makeHome();
  const { app } = await startPet(display, home, program);
  try {
    const rects = readTrace(app.traceFile).filter((r) => r.type === 'call' && r.command === 'update_hit_rects').at(-1).args.rects;
    const onPet = (x, y) => rects.some((r) => r.x * 420 <= x && x <= (r.x + r.w) * 420 && r.y * 330 <= y && y <= (r.y + r.h) * 330);
    let points = 0;
    let dead = 0;
    let held = 0;
    for (let y = grid / 2; y < LAYOUT.height; y += grid) {
      for (let x = grid / 2; x < LAYOUT.width; x += grid) {
        const before = wayland.presses().length;
        await click(pointer, LAYOUT.x + x, LAYOUT.y + y);
        await sleep(250);
        points += 1;
        if (wayland.presses().length === before) dead += 1;
        if (onPet(x, y)) held += 1;
      }
    }
    return { dead: `${Math.round((100 * dead) / points)} %`, hits: `${Math.round((100 * held) / points)} %`, points };
  } finally {
    await app.stop();
    home.remove();
  }
}

async function measureCell(sessionName, program, grid) {
  const session = await SESSIONS[sessionName]();
  const display = { env: session.env, run: (cmd, args) => run(session.env, cmd, args) };
  const result = { compositor: session.compositor };
  try {
    if (!session.pointer) return { ...result, x: 'no way in for a pointer', wayland: '-' };
    step(`${sessionName}: an X window below`);
    const xBelow = await startTestClient(display, 'clicks', '1000', '200', '900', '860');
    try {
      result.x = await clicksOver(session, display, xBelow, program);
    } finally {
      await xBelow.stop();
    }
    if (!session.wayland) return { ...result, wayland: 'no Wayland windows' };
    step(`${sessionName}: a Wayland window below`);
    const wlBelow = await startWaylandWindow({ env: session.env, width: WIDTH, height: HEIGHT });
    try {
      result.wayland = await clicksOver(session, display, wlBelow, program);
      step(`${sessionName}: the dead area`);
      Object.assign(result, await deadArea(session, display, wlBelow, program, grid));
    } finally {
      await wlBelow.stop();
    }
    return result;
  } catch (err) {
    return { ...result, error: err.message.split('\n')[0] };
  } finally {
    await session.stop();
  }
}

const cellText = (cell) => (typeof cell === 'string' ? cell : cell ? `${cell.empty}; ${cell.pet}; drag ${cell.drag}; ${cell.right}` : '-');

const grid = option('grid', 30);
await runSessionCells({
  script: 'bench/wayland_clicks.mjs',
  header: ['compositor', 'X window below: empty part; pet; drag; right click', 'Wayland window below: the same', 'dead area', 'hit rectangles'],
  measure: (sessionName, program) => measureCell(sessionName, program, grid),
  notRun: (reason) => ({ error: reason }),
  row: (result) => [result.compositor ?? '-', result.error ?? cellText(result.x), cellText(result.wayland), result.dead ?? '-', result.hits ?? '-'],
});
