// The click-through poller of the real program under Xvfb and openbox: the CPU time and the
// wake-ups of its thread while the pointer rests far from the pet window (40 ms passes), just
// outside it (12 ms passes) and over the pet, with game-safe mode on as it starts, so the
// full-screen check every 500 ms is included. Beside each figure stands the floor: a thread that
// only sleeps for the same period, run at the same moment (on a busy machine every wake-up costs
// more). The poller's wake-ups beyond its passes are its waits for the X server.
// Chromium has no counterpart: this figure is the program's alone.
//   node bench/poller.mjs [--seconds 10] [--runs 3] [--program PATH]
import { execFile } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { pathToFileURL } from 'node:url';
import {
  startDisplay, startOurs, buildHelper, emitted, waitFor, xdotool, sleep, median, fixed, table, option,
  machineLoad, programOption, PLACE, STAGE,
} from './lib/sides.mjs';

const execFileP = promisify(execFile);

export const threads = (pid) => readdirSync(`/proc/${pid}/task`).map((tid) => ({
  tid,
  name: readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim(),
}));
// Nanoseconds the thread has run on a CPU.
export const cpuNs = (pid, tid) => Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
export const switches = (pid, tid) =>
  Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8'))[1]);

// The poller runs unnamed, so it carries the name of the program's file (another build's may differ);
// of those threads it is the one that wakes most often while nothing else happens.
async function findPoller(pid) {
  const own = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  const candidates = threads(pid).filter((t) => t.name === own && t.tid !== String(pid));
  const before = candidates.map((t) => switches(pid, t.tid));
  await sleep(2000);
  const woke = candidates.map((t, i) => switches(pid, t.tid) - before[i]);
  return candidates[woke.indexOf(Math.max(...woke))].tid;
}

async function measure(pid, tid, periodMs, seconds) {
  await sleep(1000);
  const cpu0 = cpuNs(pid, tid);
  const woke0 = switches(pid, tid);
  const t0 = process.hrtime.bigint();
  const floor = execFileP(buildHelper('wake_floor', []), [String(periodMs), String(seconds)]);
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0);
  return {
    percent: ((cpuNs(pid, tid) - cpu0) / wall) * 100,
    wakeups: (switches(pid, tid) - woke0) / (wall / 1e9),
    floor: Number((await floor).stdout),
  };
}

const POSITIONS = [
  ['far', 'pointer far from the window (40 ms passes)', 40, () => [20, 20]],
  ['near', 'pointer 40 px left of it (12 ms passes)', 12, () => [PLACE.x - 40, PLACE.y + STAGE.height / 2]],
  ['over', 'pointer over the pet (12 ms passes)', 12, () => [PLACE.x + STAGE.width / 2, PLACE.y + STAGE.height / 2]],
];

async function measureRun(seconds, program) {
  const display = await startDisplay({ wm: true });
  const side = startOurs(display, { program });
  try {
    await waitFor(() => threads(side.pid).some((t) => t.name === 'macos-event-tap'), { timeout: 30000, what: 'the setup step' });
    await waitFor(() => side.trace().some((r) => r.type === 'call' && r.command === 'update_hit_rects'),
      { timeout: 30000, what: "the page's hit rectangles" });
    await emitted(side, 'pet-state-update');
    await xdotool(display, 'mousemove', 20, 20);
    const tid = await findPoller(side.pid);
    const result = {};
    for (const [key, , period, at] of POSITIONS) {
      await xdotool(display, 'mousemove', ...at().map(Math.round));
      result[key] = await measure(side.pid, tid, period, seconds);
    }
    return result;
  } finally {
    await side.stop();
    await display.stop();
  }
}

export async function measurePoller({ runs = 3, seconds = 10, program = programOption() } = {}) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await measureRun(seconds, program));
  return results;
}

export function pollerRows(results) {
  const med = (key, pick) => median(results.map((r) => pick(r[key])));
  return POSITIONS.map(([key, label, period]) => [
    label,
    fixed(med(key, (m) => m.percent), 3),
    fixed(med(key, (m) => m.floor), 3),
    fixed(med(key, (m) => m.percent / m.floor), 2),
    fixed(med(key, (m) => m.wakeups), 1),
    fixed(1000 / period, 1),
  ]);
}

export const POLLER_HEADING = Object.freeze(['', 'CPU % of a core', 'bare sleep loop %', 'ratio', 'wake-ups/s', 'passes/s']);

export function printPoller(results, { seconds }) {
  console.log(`the click-through poller, ${seconds} s per position, medians of ${results.length} runs`);
  console.log(table([POLLER_HEADING, ...pollerRows(results)]));
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const options = { runs: option('runs', 3), seconds: option('seconds', 10) };
  console.log(machineLoad());
  printPoller(await measurePoller(options), options);
  console.log(machineLoad());
}
