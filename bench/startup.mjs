// Start to the first painted pet frame, the program beside Chromium showing the same page: the
// time from starting the process until the pet shows on screen, for a first start (a new home or
// browser profile: no caches) and for the start after it (same home: the caches of the first),
// with where the time went on each side.
//   node bench/startup.mjs [--runs 3] [--program PATH] [--before PATH]
import {
  sideBySide, keptState, watchFirstFrame, emitted, PROBE_READY, PROBE_TIMELINE, median, fixed, table, option, machineLoad, sideNames,
} from './lib/sides.mjs';
import { pathToFileURL } from 'node:url';

// The steps of one start, each as ms after the process started.
const STEPS = [
  ['window', 'window named on screen'],
  ['mapped', 'window mapped'],
  ['navigation', 'page navigation began'],
  ['document', 'page document received'],
  ['three', 'three.js began to run'],
  ['parsed', 'document parsed, three.js ran'],
  ['scripts', 'last script received'],
  ['context', 'page modules ran, WebGL context asked for'],
  ['firstDraw', 'pet built, first draw call'],
  ['modulesRan', 'first render done, page script ended'],
  ['rendered', 'next animation frame'],
  ['painted', 'first frame on screen'],
];

async function startOnce(display, start, options) {
  const watcher = watchFirstFrame(display);
  const side = await start(display, { probe: PROBE_READY, early: PROBE_TIMELINE, ...options });
  try {
    const marks = await watcher;
    const ready = await emitted(side, 'bench-ready');
    const page = (ms) => (Number.isFinite(ms) ? ready.timeOrigin + ms - side.startedAt : NaN);
    const timeline = ready.timeline ?? {};
    return {
      window: marks.created - side.startedAt,
      mapped: marks.mapped - side.startedAt,
      navigation: ready.timeOrigin - side.startedAt,
      document: page(ready.responseEnd),
      three: page(timeline.three),
      parsed: page(timeline.parsed),
      scripts: page(Math.max(...ready.scripts.map((s) => s.end))),
      context: page(timeline.context),
      firstDraw: page(timeline.firstDraw),
      modulesRan: page(timeline.modulesRan),
      rendered: page(ready.readyAt),
      painted: marks.painted - side.startedAt,
      size: `${ready.width} x ${ready.height}`,
    };
  } finally {
    await side.stop();
  }
}

// One first start and one later start on each side, the later one finding the first one's caches.
export function measureStartup({ runs = 3 } = {}) {
  return sideBySide(runs, async (display, start, name) => {
    const kept = keptState(name);
    try {
      return { first: await startOnce(display, start, kept.options), later: await startOnce(display, start, kept.options) };
    } finally {
      kept.remove();
    }
  });
}

const step = (results, side, kind, key) => median(results.map((r) => r[side][kind][key]));

export function printStartup(results) {
  console.log(`start -> first painted pet frame, medians of ${results.length} runs (ms after the process started)`);
  const columns = sideNames().flatMap((side) => ['first', 'later'].map((kind) => [side, kind]));
  const rows = [['', ...columns.map(([side, kind]) => `${side} ${kind}`)]];
  for (const [key, label] of STEPS) rows.push([label, ...columns.map(([side, kind]) => fixed(step(results, side, kind, key), 0))]);
  console.log(table(rows));
  const all = columns.map(([side, kind]) => `${side} ${kind} ${results.map((r) => fixed(r[side][kind].painted, 0)).join(', ')}`);
  console.log(`all painted (ms): ${all.join('; ')}`);
  console.log(`page size: ${sideNames().map((side) => `${side} ${results[0][side].first.size}`).join(', ')}`);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  console.log(machineLoad());
  printStartup(await measureStartup({ runs: option('runs', 3) }));
  console.log(machineLoad());
}
