// Measures the click-through poller of the real program under Xvfb and openbox: the CPU
// time of its thread while the pointer rests far from the pet window (40 ms passes; target:
// at most 0.3 % of a core), just outside it (12 ms passes) and over the pet, with game-safe
// mode on as it starts, so the full-screen check every 500 ms is included.
// Beside each figure stands the floor: what a thread that only sleeps for the same period
// costs on this machine at that moment (on a busy machine every wake-up costs more).
// Usage: node bench/poller.mjs [seconds per position]
// Needs: the built program (scripts/build.sh), Xvfb, openbox, xdotool and g++.
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  ROOT, startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, xdotool, sleep,
} from '../tests/e2e/lib/desktop.mjs';

const execFileP = promisify(execFile);
const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 10;

function buildFloor() {
  const out = join(ROOT, 'build/bench');
  mkdirSync(out, { recursive: true });
  const binary = join(out, 'wake_floor');
  execFileSync('g++', ['-O2', '-std=c++20', join(ROOT, 'bench/wake_floor.cpp'), '-o', binary]);
  return binary;
}
const floorProgram = buildFloor();

const threads = (pid) => readdirSync(`/proc/${pid}/task`).map((tid) => ({
  tid,
  name: readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim(),
}));
// Nanoseconds the thread has run on a CPU.
const cpuNs = (pid, tid) => Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
const switches = (pid, tid) =>
  Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8'))[1]);

// The poller runs unnamed, so it carries the program's name; of those threads it is the
// one that wakes most often while nothing else happens.
async function findPoller(pid) {
  const candidates = threads(pid).filter((t) => t.name === 'kovi-desk' && t.tid !== String(pid));
  const before = candidates.map((t) => switches(pid, t.tid));
  await sleep(2000);
  const woke = candidates.map((t, i) => switches(pid, t.tid) - before[i]);
  return candidates[woke.indexOf(Math.max(...woke))].tid;
}

async function measure(pid, tid, label, periodMs) {
  await sleep(1000);
  const start = cpuNs(pid, tid);
  const t0 = process.hrtime.bigint();
  const floor = execFileP(floorProgram, [String(periodMs), String(seconds)]);
  await sleep(seconds * 1000);
  const ns = cpuNs(pid, tid) - start;
  const wall = Number(process.hrtime.bigint() - t0);
  const percent = (ns / wall) * 100;
  const floorPercent = Number((await floor).stdout);
  console.log(`  ${label.padEnd(44)} ${percent.toFixed(3)} % of a core (${(ns / 1e6).toFixed(1)} ms CPU in ` +
    `${(wall / 1e9).toFixed(1)} s); floor of ${periodMs} ms sleeps ${floorPercent.toFixed(3)} %`);
  return percent;
}

const display = await startDisplay({ wm: true });
const home = makeHome();
const app = startProgram(display, home);
try {
  const pet = await waitFor(() => findWindow(display, '禾伙'), { timeout: 30000, what: 'pet window' });
  await waitFor(() => threads(app.pid).some((t) => t.name === 'macos-event-tap'), { timeout: 30000, what: 'the setup step' });
  await waitFor(() => app.trace().some((r) => r.type === 'call' && r.command === 'update_hit_rects'),
    { timeout: 30000, what: "the page's hit rectangles" });
  const w = await windowAttributes(display, pet.id);
  await xdotool(display, 'mousemove', 20, 20);
  const tid = await findPoller(app.pid);
  console.log(`poller thread ${tid}; pet window ${w.width} x ${w.height} at (${w.x}, ${w.y}); ${seconds} s per position`);

  const far = await measure(app.pid, tid, 'pointer far from the window (40 ms passes)', 40);
  await xdotool(display, 'mousemove', w.x - 40, w.y + Math.round(w.height / 2));
  await measure(app.pid, tid, 'pointer 40 px left of it (12 ms passes)', 12);
  await xdotool(display, 'mousemove', w.x + Math.round(w.width / 2), w.y + Math.round(w.height / 2));
  await measure(app.pid, tid, 'pointer over the pet (12 ms passes)', 12);
  console.log(far <= 0.3 ? 'far from the window: within the 0.3 % target' : 'far from the window: OVER the 0.3 % target');
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} CPUs`);
} finally {
  await app.stop();
  await display.stop();
  home.remove();
}
