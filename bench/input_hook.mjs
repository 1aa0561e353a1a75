// Key press (XTest) to the pet page's "global-input" handler, the program beside Chromium showing
// the same page. In the program the key travels through the global input hook; in Chromium a raw
// XInput2 listener hands it to the page as the same broadcast through the bridge's event path.
// Each run starts each side twice, with a new home or profile and then again with it, measures the
// first presses right after each start (as soon as the page listens) and, after the second start
// once settled, a steady series; the figures are medians over the runs.
// For the program alone it also shows what the X server takes, when the hook broadcast each key,
// and the CPU time of the hook's threads while keys come 1,000 a second.
//   node bench/input_hook.mjs [--runs 3] [--first 50] [--presses 400] [--interval 25] [--seconds 10]
//                             [--program PATH] [--before PATH]
import { execFile } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { pathToFileURL } from 'node:url';
import {
  sideBySide, keptState, startOurs, emitted, PROBE_READY, PROBE_KEYS, keyTimes, keyInjector, median, percentile,
  fixed, table, option, machineLoad, sleep, waitFor, startDisplay, sideNames,
} from './lib/sides.mjs';

const execFileP = promisify(execFile);
const KEYS_PER_SECOND = 1000;

// Presses `count` keys `interval` ms apart; gives each press's wall-clock time in ms.
async function press(display, count, interval) {
  const { stdout } = await execFileP(keyInjector(), ['latency', String(count), String(interval)], { env: display.env });
  return stdout.trim().split('\n').map((us) => Number(us) / 1000);
}

// The page's handler times of the presses from index `from` on, matched in order with the presses.
// A page that never hears some of the presses gives no latencies (they could not be matched
// with their presses): its cells stay empty and the shortfall is said.
async function latencies(side, from, pressed) {
  const times = await waitFor(() => {
    const all = keyTimes(side);
    return all.length >= from + pressed.length ? all.slice(from, from + pressed.length) : null;
  }, { timeout: 60000, what: `${pressed.length} key presses at ${side.name}'s page` }).catch(() => null);
  if (!times) {
    console.error(`${side.name}'s page heard ${keyTimes(side).length - from} of ${pressed.length} presses`);
    return [];
  }
  // A page clock in whole milliseconds stands for the middle of its millisecond.
  const half = times.every(Number.isInteger) ? 0.5 : 0;
  return times.map((t, i) => t + half - pressed[i]);
}

// One start: the first presses as soon as the page listens (its start-up calls are done: it then
// sends its first state), then, with `presses`, a settled series.
async function startAndPress(display, start, options, { first, presses, interval }) {
  const side = await start(display, { probe: PROBE_READY + PROBE_KEYS, keys: true, ...options });
  try {
    await emitted(side, 'bench-ready');
    await emitted(side, 'pet-state-update');
    if (side.native) await emitted(side, 'input-permission-changed');
    const early = await latencies(side, 0, await press(display, first, interval));
    if (!presses) return { early };
    await sleep(5000);
    return { early, steady: await latencies(side, first, await press(display, presses, interval)) };
  } finally {
    await side.stop();
  }
}

// A first start (new home or profile) and a later one that finds its caches, as a new user's
// first day and every day after.
async function measureSide(display, start, name, { first, presses, interval }) {
  const kept = keptState(name);
  try {
    const fresh = await startAndPress(display, start, kept.options, { first, interval });
    const later = await startAndPress(display, start, kept.options, { first, presses, interval });
    return { earlyFirstStart: fresh.early, early: later.early, steady: later.steady };
  } finally {
    kept.remove();
  }
}

// When the hook broadcast each steady key press, from the program's trace (native side).
function hookTimes(side, from, count) {
  return side.emits('global-input').filter((e) => e.payload.kind === 'key_down').slice(from, from + count).map((e) => e.at);
}

export async function measureInput({ runs = 3, first = 50, presses = 400, interval = 25 } = {}) {
  return sideBySide(runs, (display, start, name) => measureSide(display, start, name, { first, presses, interval }));
}

const stats = (xs) => ({ median: median(xs), p99: percentile(xs, 99), max: Math.max(...xs) });

export function inputRows(results) {
  const rows = [];
  const phases = [['steady', 'settled'], ['early', 'first presses after a later start'],
    ['earlyFirstStart', 'first presses after a first start']];
  for (const [phase, label] of phases) {
    for (const stat of ['median', 'p99', 'max']) {
      const cell = (side) => median(results.map((r) => stats(r[side][phase])[stat]));
      rows.push([`key -> handler, ${label}, ${stat} (ms)`, ...sideNames().map((side) => fixed(cell(side), 2))]);
    }
  }
  return rows;
}

export function printInput(results, { first, presses, interval }) {
  console.log(`key press (XTest) -> the page's "global-input" handler, ${first} presses right after start (a first ` +
    `start with a new home or profile, and a later one) and ${presses} once settled, ${interval} ms apart; ` +
    `medians of ${results.length} runs`);
  console.log(table([['', ...sideNames()], ...inputRows(results)]));
  const slowEarly = (side) => results.map((r) => r[side].early.filter((ms) => ms > 10).length).join(', ');
  console.log(`first presses after a later start taking over 10 ms, by run: ${sideNames().map((side) => `${side} ${slowEarly(side)}`).join('; ')}`);
}

// ---- The program's own path, beside what the X server alone takes ----------------------------------

function threadIds(pid) {
  const ids = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) ids[readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim()] = tid;
  return ids;
}

const threadCpuNs = (pid, tid) => Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);

async function measureHook({ presses, interval, seconds }) {
  const display = await startDisplay({ wm: false });
  // The X server alone, before the program starts: its hook would hear these presses too.
  const { stdout } = await execFileP(keyInjector(), ['baseline', String(presses), String(interval)], { env: display.env });
  const server = stdout.trim().split('\n').map((us) => Number(us) / 1000);
  const side = startOurs(display, { probe: PROBE_READY + PROBE_KEYS });
  try {
    await emitted(side, 'pet-state-update');
    await emitted(side, 'input-permission-changed');
    await sleep(3000);
    const pressed = await press(display, presses, interval);
    await latencies(side, 0, pressed);
    const hook = hookTimes(side, 0, presses).map((at, i) => at - pressed[i]);

    const threads = threadIds(side.pid);
    const names = { tap: 'macos-event-tap', emitter: 'global-input-em', main: 'kovi-desk' };
    const ids = { tap: threads[names.tap], emitter: threads[names.emitter], main: String(side.pid) };
    const before = Object.fromEntries(Object.entries(ids).map(([k, tid]) => [k, threadCpuNs(side.pid, tid)]));
    const t0 = process.hrtime.bigint();
    await execFileP(keyInjector(), ['rate', String(KEYS_PER_SECOND), String(seconds)], { env: display.env });
    const wall = Number(process.hrtime.bigint() - t0);
    const cpu = Object.fromEntries(Object.entries(ids).map(([k, tid]) => [k, (100 * (threadCpuNs(side.pid, tid) - before[k])) / wall]));
    return { server, hook, cpu };
  } finally {
    await side.stop();
    await display.stop();
  }
}

function printHook({ server, hook, cpu }, { seconds }) {
  const line = (xs) => {
    const s = stats(xs);
    return `median ${fixed(s.median, 2)} ms, p99 ${fixed(s.p99, 2)} ms, max ${fixed(s.max, 2)} ms`;
  };
  console.log('\nthe program\'s own path (settled)');
  console.log(`  key press -> raw event at a plain X client (the X server alone): ${line(server)}`);
  console.log(`  key press -> the hook's "global-input" broadcast (native side):   ${line(hook)}`);
  console.log(`  CPU at ${KEYS_PER_SECOND} keys/s for ${seconds} s, % of one core: tap thread ${fixed(cpu.tap, 2)}, ` +
    `emitter thread ${fixed(cpu.emitter, 2)}, main thread ${fixed(cpu.main, 2)}`);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const options = {
    runs: option('runs', 3), first: option('first', 50), presses: option('presses', 400),
    interval: option('interval', 25), seconds: option('seconds', 10),
  };
  console.log(machineLoad());
  printInput(await measureInput(options), options);
  printHook(await measureHook(options), options);
  console.log(machineLoad());
}
