// Closing the program's windows from another X client, as `xdotool windowclose` does (it destroys
// the X window), at the moments that used to end the program: the moment the pet window first
// shows, and random moments while the program is busy (typing, a drag, scale changes, a page whose
// web process died, the settings console shown). After each close the program must live on and
// make the window anew. The end-to-end test runs a few closes of each kind; the benchmark
// bench/window_closes.mjs counts over many.
import { spawn } from 'node:child_process';
import {
  PROGRAM, alongside, makeHome, startProgram, waitFor, listWindows, windowAttributes, broadcasts, xdotool, sleep, webProcesses,
} from './desktop.mjs';
import { startPageRemote } from './page_remote.mjs';

export const PET = '禾伙';
export const CONSOLE = '禾伙 · 桌面控制台';
const LABELS = { [PET]: 'pet', [CONSOLE]: 'settings' };
// Pages say when they have loaded; an emit of the page's own, so that it needs nothing of the host.
const LOADS_PROBE = `window.__NATIVE_BRIDGE__?.event.emit('probe-loaded', { page: location.pathname });`;
// A loop of the closing shell that runs this long has not seen the window show at all.
const SHOW_LIMIT_MS = 120000;
// A window made anew waits up to 8 s after the fifth close in a row, and a busy machine can take
// half a minute and more to run its new page.
const REMADE_LIMIT_MS = 180000;
// The pointer's place while a drag is made, far from the pet window.
const DRAG_FROM = { x: 200, y: 200 };

const loads = (app, page) => broadcasts(app.trace(), 'probe-loaded').filter((r) => r.payload.page === page).length;
const reportedDestroyed = (app, name) =>
  app.output().split('\n').filter((l) => l.includes(`another program destroyed the ${LABELS[name]} window`)).length;
const ended = (app) => app.proc.exitCode !== null || app.proc.signalCode !== null;

// A small seeded generator, so that a run's moments can be given again.
export function randomMoments(seed) {
  let state = seed >>> 0 || 1;
  return (low, high) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return Math.round(low + (state / 2 ** 32) * (high - low));
  };
}

// The window of that name on the display (mapped or not), or undefined.
async function windowNamed(display, name) {
  return (await listWindows(display)).find((w) => w.name === name);
}

// How a close ended: the program alive and the window made anew; or, with the last lines the
// program wrote, its end, or what of the window made anew had not come (madeAnew.missing).
async function outcomeOf(app, madeAnew) {
  const last = () => app.output().split('\n').slice(-12).join('\n');
  try {
    await waitFor(async () => ended(app) || (await madeAnew()), {
      timeout: REMADE_LIMIT_MS, what: 'the window made anew or the program ended',
    });
  } catch {
    return { alive: !ended(app), remade: false, missing: madeAnew.missing, output: last() };
  }
  if (ended(app)) return { alive: false, remade: false, output: last() };
  return { alive: true, remade: true };
}

// A probe of the window made anew that names the first thing it still misses.
function probeOf(steps) {
  const probe = async () => {
    for (const [what, done] of steps) {
      if (!(await done())) {
        probe.missing = what;
        return false;
      }
    }
    return true;
  };
  return probe;
}

// The pet window reported destroyed, another one mapped in its place, and a new page in it.
function petMadeAnew(display, app, { closedId, destroyedBefore, loadsBefore }) {
  return probeOf([
    ['the report of the destroyed window', () => reportedDestroyed(app, PET) > destroyedBefore],
    ['a new pet page', () => loads(app, '/desktop.html') > loadsBefore],
    ['a new pet window mapped', async () => {
      const pet = await windowNamed(display, PET);
      return Boolean(pet && pet.id !== closedId && (await windowAttributes(display, pet.id)).mapped);
    }],
  ]);
}

// Starts the program and closes the pet window the moment it shows, as a user's shell loop does:
//   until xdotool search --onlyvisible --name '^禾伙$' windowclose; do :; done
// Answers {alive, remade} once the window is made anew or the program has ended.
export async function closeAtFirstShow(display, { program = PROGRAM } = {}) {
  const home = makeHome();
  const app = startProgram(display, home, { program, probeScript: LOADS_PROBE });
  try {
    const closing = spawn('bash', ['-c', `until xdotool search --onlyvisible --name '^${PET}$' windowclose; do :; done`], {
      env: display.env, stdio: 'ignore',
    });
    const closed = new Promise((resolve) => closing.once('exit', resolve));
    try {
      await waitFor(async () => closing.exitCode !== null || ended(app), { timeout: SHOW_LIMIT_MS, what: 'the pet window shown and closed' });
    } finally {
      if (closing.exitCode === null) closing.kill('SIGKILL');
      await closed;
    }
    return await outcomeOf(app, petMadeAnew(display, app, { closedId: null, destroyedBefore: 0, loadsBefore: 0 }));
  } finally {
    await app.stop();
    home.remove();
  }
}

// The program driven through a remote of its pet page, which follows the page into every new pet
// window; resolves once the page has sent its first state.
export async function startBusyProgram(display, { program = PROGRAM } = {}) {
  const home = makeHome();
  const remote = await startPageRemote();
  const app = startProgram(display, home, { program, probeScript: remote.probeScript + LOADS_PROBE });
  const stop = async () => {
    await app.stop();
    await remote.close();
    home.remove();
  };
  try {
    await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot" });
    await waitFor(async () => (await windowNamed(display, PET)) !== undefined, { what: 'the pet window' });
  } catch (error) {
    await stop();
    throw error;
  }
  return { display, app, remote, home, stop };
}

// Runs act over and over while during() runs, as long as the program runs.
const whileActing = (busy, act, during) => alongside(act, during, { until: () => ended(busy.app) });

// A call from the pet page that may be cut short by the close: its window, and the page with it,
// can go at any moment, and a program that ended answers nothing.
const callRegardless = (busy, command, args) =>
  Promise.race([busy.remote.call(command, args).catch(() => null), busy.app.exited]);

// What the program is busy with when a window is closed, which window is closed, and the latest
// moment to close it at, in ms: long enough for the moment to fall anywhere in what the kind does.
// Each act runs close() at its moment while the program does what it names.
export const BUSY = {
  // Typing through XTest, and the pointer moving as a hand moves it.
  typing: {
    latest: 3000,
    closes: PET,
    act: (busy, close) => whileActing(busy, async () => {
      await xdotool(busy.display, 'key', '--delay', '30', 'a', 's', 'd', 'f', 'j', 'k', 'l');
      await xdotool(busy.display, 'mousemove_relative', '--', '7', '3');
    }, close),
  },
  // The pet carried with the pointer while the button is held.
  drag: {
    latest: 1500,
    closes: PET,
    act: async (busy, close) => {
      await xdotool(busy.display, 'mousemove', DRAG_FROM.x, DRAG_FROM.y);
      await xdotool(busy.display, 'mousedown', 1);
      try {
        await callRegardless(busy, 'begin_pet_drag', { grabNx: 0.5, grabNy: 0.5 });
        let step = 0;
        await whileActing(busy, async () => {
          step += 1;
          await xdotool(busy.display, 'mousemove_relative', '--', step % 8 < 4 ? '12' : '-12', '6');
          await sleep(15);
        }, close);
      } finally {
        await xdotool(busy.display, 'mouseup', 1);
      }
    },
  },
  // The pet's scale changed again and again, each change a resize that keeps the window's corner.
  scale: {
    latest: 1500,
    closes: PET,
    act: (busy, close) => {
      const scales = [0.75, 1.25, 1, 1.5];
      let next = 0;
      return whileActing(busy, () => callRegardless(busy, 'set_pet_scale', { scale: scales[next++ % scales.length] }), close);
    },
  },
  // The pages' web process killed: the see-through pet window holds its last picture meanwhile.
  pageDeath: {
    latest: 800,
    closes: PET,
    act: async (busy, close) => {
      for (const pid of webProcesses(busy.app.pid)) process.kill(pid, 'SIGKILL');
      await close();
    },
  },
  // The settings console opened; it is closed while it shows, or before it has.
  console: {
    latest: 2500,
    closes: CONSOLE,
    act: async (busy, close) => {
      const opened = callRegardless(busy, 'open_settings_window', {});
      await close();
      await opened;
    },
  },
};

// The console reported destroyed, then opened again: a new window, mapped, with its page.
function consoleMadeAnew(busy, { closedId, destroyedBefore }) {
  const { display, app } = busy;
  let loadsBefore = null;
  return probeOf([
    ['the report of the destroyed console', () => reportedDestroyed(app, CONSOLE) > destroyedBefore],
    ['a new console page', () => {
      if (loadsBefore === null) {
        loadsBefore = loads(app, '/settings.html');
        callRegardless(busy, 'open_settings_window', {});
      }
      return loads(app, '/settings.html') > loadsBefore;
    }],
    ['a new console mapped', async () => {
      const console = await windowNamed(display, CONSOLE);
      return Boolean(console && console.id !== closedId && (await windowAttributes(display, console.id)).mapped);
    }],
  ]);
}

// One close while the program is busy as `kind` names, `delay` ms into it; answers {alive, remade}.
export async function closeWhileBusy(busy, kind, delay) {
  const { display, app } = busy;
  const { closes, act } = BUSY[kind];
  const target = await waitFor(() => windowNamed(display, closes), { what: `the ${LABELS[closes]} window` });
  const before = { closedId: target.id, destroyedBefore: reportedDestroyed(app, closes) };
  await act(busy, async () => {
    await sleep(delay);
    // Counted at the close: a page whose process died may load again in the window before it goes.
    before.loadsBefore = loads(app, '/desktop.html');
    // A program that ended took the window with it.
    await xdotool(display, 'windowclose', target.id).catch(() => null);
    // The program goes on being busy for a moment after the window has gone.
    await sleep(300);
  });
  return outcomeOf(app, closes === PET ? petMadeAnew(display, app, before) : consoleMadeAnew(busy, before));
}
