// The calm pet, the program beside Chromium showing the same page: the memory of all processes
// (RSS, PSS and the private dirty pages) once the pet has settled, then the CPU time of all
// processes while nobody types or moves the pointer, with what the page's main thread spends on
// rendering.
//   node bench/calm.mjs [--runs 3] [--settle 15] [--seconds 30] [--program PATH] [--before PATH]
import { pathToFileURL } from 'node:url';
import {
  sideBySide, emitted, PROBE_READY, PROBE_FRAMES, memoryOf, cpuShare, frameStats, median, mib, fixed,
  table, option, machineLoad, sleep, assertAlive, sideNames,
  MEMORY_LABELS,
} from './lib/sides.mjs';

async function measureSide(display, start, { settle, seconds }) {
  const side = await start(display, { probe: PROBE_READY + PROBE_FRAMES });
  try {
    await emitted(side, 'bench-ready');
    await sleep(settle * 1000);
    const memory = memoryOf(side.pids());
    const pageBefore = side.emits('bench-frames').at(-1).payload.at;
    const cpu = await cpuShare(side, seconds);
    assertAlive(side);
    const pageAfter = side.emits('bench-frames').at(-1).payload.at;
    return { memory, cpu, frames: frameStats(side, pageBefore, pageAfter) };
  } finally {
    await side.stop();
  }
}

export async function measureCalm({ runs = 3, settle = 15, seconds = 30 } = {}) {
  return sideBySide(runs, (display, start) => measureSide(display, start, { settle, seconds }));
}

const med = (results, side, pick) => median(results.map((r) => pick(r[side])));

// A row of one figure for every side, with each native side's share of Chromium's.
export function ratioRow(label, results, pick, digits = 1) {
  const names = sideNames();
  const values = Object.fromEntries(names.map((name) => [name, med(results, name, pick)]));
  const ratios = names.filter((name) => name !== 'Chromium').map((name) => fixed(values[name] / values.Chromium, 2));
  return [label, ...names.map((name) => fixed(values[name], digits)), ...ratios];
}

export const ratioHeading = () => {
  const names = sideNames();
  return ['', ...names, ...names.filter((name) => name !== 'Chromium').map((name) => `${name} / Chromium`)];
};

export function calmRows(results) {
  return [
    ...['rss', 'pss', 'dirty'].map((key) => ratioRow(`memory ${MEMORY_LABELS[key]} (MiB)`, results, (s) => mib(s.memory[key]))),
    ratioRow('CPU (% of one core)', results, (s) => s.cpu.percent),
    // A page starved on a busy machine renders less often and so costs less: per render is fairer.
    ratioRow('CPU per render, all processes (ms)', results, (s) => (s.cpu.percent * 10) / s.frames.rendersPerSecond, 2),
  ];
}

export function printCalm(results) {
  console.log(`the calm pet, all processes, medians of ${results.length} runs`);
  console.log(table([ratioHeading(), ...calmRows(results)]));
  const frameRow = (label, pick, digits = 1) => [label, ...sideNames().map((side) => fixed(med(results, side, (s) => pick(s.frames)), digits))];
  console.log('\nthe page\'s renders while calm (main thread of the page)');
  console.log(table([
    ['', ...sideNames()],
    frameRow('renders per second', (f) => f.rendersPerSecond),
    frameRow('ms per render', (f) => f.msPerRender, 2),
    frameRow('share of the main thread (%)', (f) => f.busyShare * 100),
    frameRow('draw calls', (f) => f.calls, 0),
    frameRow('triangles', (f) => f.triangles, 0),
    frameRow('shader programs', (f) => f.programs, 0),
  ]));
  console.log('\nby process, first run (MiB RSS / PSS / private dirty; CPU % of one core)');
  for (const side of sideNames()) {
    const { memory, cpu } = results[0][side];
    const parts = memory.parts.map((p) => `${p.name} ${fixed(mib(p.rss), 0)}/${fixed(mib(p.pss), 0)}/${fixed(mib(p.dirty), 0)}`);
    const cpuParts = Object.entries(cpu.byName).map(([name, pct]) => `${name} ${fixed(pct)}`);
    console.log(`  ${side}: ${parts.join(', ')}\n    CPU: ${cpuParts.join(', ')}`);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  console.log(machineLoad());
  printCalm(await measureCalm({ runs: option('runs', 3), settle: option('settle', 15), seconds: option('seconds', 30) }));
  console.log(machineLoad());
}
