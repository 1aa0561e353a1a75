// What cutting the pet window to its drawing costs on a desktop without a compositing
// manager: the CPU time of the program and its web processes while the pet sits calm,
// once with no compositor (the window follows its page's pixels) and once with xcompmgr
// running (the window is see-through and no shape is kept).
// Usage: node bench/drawn_shape.mjs [seconds per run]
// Needs: the built program (scripts/build.sh), Xvfb, openbox and xcompmgr.
import { loadavg } from 'node:os';
import {
  startDisplay, startCompositor, makeHome, startProgram, waitFor, findWindow, windowAttributes, sleep, processTree,
} from '../tests/e2e/lib/desktop.mjs';

const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 20;

// CPU seconds used so far by the program and its helpers, by process name.
function cpuByName(pid) {
  const byName = {};
  for (const p of processTree(pid)) byName[p.name] = (byName[p.name] ?? 0) + p.cpuSeconds;
  return byName;
}

async function run(display, compositor) {
  const home = makeHome();
  const manager = compositor ? await startCompositor(display.env) : null;
  const app = startProgram(display, home);
  try {
    const pet = await waitFor(() => findWindow(display, '禾伙'), { timeout: 60000, what: 'pet window' });
    await waitFor(async () => (await windowAttributes(display, pet.id)).mapped, { timeout: 60000, what: 'pet window mapped' });
    // Past the start-up work and into the calm pet's half-rate frames.
    await sleep(8000);
    const before = cpuByName(app.pid);
    await sleep(seconds * 1000);
    const after = cpuByName(app.pid);
    const usage = Object.fromEntries(Object.keys(after).map((n) => [n, ((after[n] - (before[n] ?? 0)) / seconds) * 100]));
    return usage;
  } finally {
    await app.stop();
    manager?.kill('SIGTERM');
    home.remove();
  }
}

const display = await startDisplay({ wm: true });
try {
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${seconds} s per run`);
  for (const [label, compositor] of [['no compositor (shaped to the drawing)', false], ['xcompmgr (see-through)', true]]) {
    const usage = await run(display, compositor);
    const total = Object.values(usage).reduce((s, v) => s + v, 0);
    console.log(`${label}: ${total.toFixed(1)} % of a core in all`);
    for (const [name, percent] of Object.entries(usage)) console.log(`  ${name.padEnd(24)} ${percent.toFixed(1)} %`);
  }
} finally {
  await display.stop();
}
