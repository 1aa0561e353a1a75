// What cutting the pet window to its drawing costs on a desktop without a compositing
// manager: the CPU time of the program, of its web processes and of the X server for each
// frame the page renders, in turns of the same run with no compositor (the window is cut to
// the page's pixels, and the window manager's frame with it) and with xcompmgr running (the
// window is see-through and keeps no cut). Taking turns in one run keeps the page's own state
// and the machine's load alike for both. With --before PATH an older build runs at the same
// time on a display of its own, measured over the same turns; with --typing keys are struck
// on every display throughout, so that the pet moves and its cut changes with most frames.
// With --wm NAME both displays run that window manager instead of openbox (see startDisplay).
// Usage: node bench/drawn_shape.mjs [--turns 6] [--seconds 10] [--before PATH] [--program PATH] [--typing] [--wm NAME]
// Needs: the built program (scripts/build.sh), Xvfb, the window manager and xcompmgr.
import { startDisplay, startCompositor, waitFor, findWindow, windowAttributes, sleep, xdotool, PROGRAM } from '../tests/e2e/lib/desktop.mjs';
import {
  startOurs, emitted, cpuTicks, processName, PROBE_READY, PROBE_FRAMES, option, optionText, flag, table, fixed, machineLoad,
  programOption, beforeOption,
} from './lib/sides.mjs';

const turns = option('turns', 6);
const seconds = option('seconds', 10);
const typing = flag('typing');
const wm = optionText('wm') ?? 'openbox';
const WAYS = ['cut', 'see-through'];
const PARTS = ['program', 'web processes', 'X server'];

// Clock ticks a second in /proc/<pid>/stat.
const TICKS = 100;

async function startSide(name, program) {
  const display = await startDisplay({ wm });
  const app = startOurs(display, { probe: PROBE_READY + PROBE_FRAMES, program, name });
  const pet = await waitFor(() => findWindow(display, '禾伙'), { what: `the ${name} pet window` });
  await waitFor(async () => (await windowAttributes(display, pet.id)).mapped, { what: `the ${name} pet window mapped` });
  await emitted(app, 'bench-ready');
  let striking = typing;
  const typist = (async () => {
    for (let i = 0; striking; i++) await xdotool(display, 'key', 'fjdksl'[i % 6]);
  })();
  return {
    name,
    display,
    app,
    used: Object.fromEntries(WAYS.map((way) => [way, { ticks: Object.fromEntries(PARTS.map((p) => [p, 0])), renders: 0 }])),
    // Ticks so far of each part, and the page's renders so far.
    reading() {
      const parts = { program: 0, 'web processes': 0, 'X server': 0 };
      for (const [pid, t] of cpuTicks(app.pids())) {
        if (pid === app.pid) parts.program += t;
        else if (processName(pid) === 'WebKitWebProces') parts['web processes'] += t;
      }
      parts['X server'] = [...cpuTicks([display.server.pid]).values()][0] ?? 0;
      return { parts, renders: app.emits('bench-frames').at(-1)?.payload.renders ?? 0 };
    },
    async stop() {
      striking = false;
      await typist;
      await app.stop();
      await display.stop();
    },
  };
}

const sides = [];
try {
  if (beforeOption()) sides.push(await startSide('before', beforeOption()));
  sides.push(await startSide('ours', programOption() ?? PROGRAM));
  // Past the start-up work and into the pet's steady frames.
  await sleep(8000);
  console.log(`start: ${machineLoad()}; ${turns} turns of ${seconds} s each way under ${wm}${typing ? ', typing' : ''}`);
  for (let turn = 0; turn < turns; turn++) {
    for (const way of WAYS) {
      const compositors = way === 'see-through' ? await Promise.all(sides.map((s) => startCompositor(s.display.env))) : [];
      // The programs have followed the change.
      await sleep(2000);
      const first = sides.map((s) => s.reading());
      await sleep(seconds * 1000);
      sides.forEach((side, i) => {
        const last = side.reading();
        const used = side.used[way];
        for (const part of PARTS) used.ticks[part] += last.parts[part] - first[i].parts[part];
        used.renders += last.renders - first[i].renders;
      });
      await Promise.all(compositors.map((c) => {
        c.kill('SIGTERM');
        return new Promise((resolve) => c.once('exit', resolve));
      }));
    }
  }
} finally {
  for (const side of sides) await side.stop();
}

const rows = [['side', 'way', 'renders/s', ...PARTS.flatMap((p) => [`${p} % of a core`, `${p} ms/render`])]];
for (const side of sides) {
  for (const way of WAYS) {
    const { ticks, renders } = side.used[way];
    const wall = turns * seconds;
    rows.push([side.name, way, fixed(renders / wall), ...PARTS.flatMap((p) => [
      fixed((ticks[p] / TICKS / wall) * 100),
      fixed(((ticks[p] / TICKS) * 1000) / renders, 2),
    ])]);
  }
}
console.log(table(rows));
console.log(`end: ${machineLoad()}`);
