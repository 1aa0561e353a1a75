// The settings window opened as the tray's settings item opens it, as a person sees it: from the
// request (the host taking the "open_settings_window" call) until the window is mapped and until
// it shows its page (`first_frame` reads the window's pixels every 5 ms; a window of one flat
// colour is not yet painted). Each run starts each side with a new home, waits for the pet page's
// first state and then `--settle` seconds, and opens the settings window once.
//   node bench/settings_open.mjs [--runs 3] [--settle 5] [--program PATH] [--before PATH]
import {
  startOurs, emitted, watchFirstFrame, median, fixed, table, option, machineLoad, sleep, startDisplay, waitFor,
  beforeOption,
} from './lib/sides.mjs';
import { startPageRemote } from '../tests/e2e/lib/page_remote.mjs';

const SETTINGS_TITLE = '桌面控制台';

async function openOnce(display, name, settle) {
  const remote = await startPageRemote();
  const side = startOurs(display, { probe: remote.probeScript, ...(name === 'before' ? { program: beforeOption(), name } : {}) });
  try {
    await emitted(side, 'pet-state-update');
    await sleep(settle * 1000);
    const frame = watchFirstFrame(display, 30000, SETTINGS_TITLE);
    // The watcher first finds the window, which exists hidden from the start.
    await sleep(500);
    await remote.call('open_settings_window');
    const marks = await frame;
    const asked = await waitFor(() => side.trace().find((r) => r.type === 'call' && r.command === 'open_settings_window'), {
      what: 'the request in the trace',
    });
    return { mapped: marks.mapped - asked.at, painted: marks.painted - asked.at };
  } finally {
    await side.stop();
    await remote.close();
  }
}

const runs = option('runs', 3);
const settle = option('settle', 5);
const names = beforeOption() ? ['before', 'ours'] : ['ours'];
console.log(machineLoad());
const display = await startDisplay({ wm: true });
const results = Object.fromEntries(names.map((n) => [n, []]));
try {
  for (let i = 0; i < runs; i++) {
    for (const name of i % 2 ? [...names].reverse() : names) results[name].push(await openOnce(display, name, settle));
  }
} finally {
  await display.stop();
}
console.log(`request -> settings window, ms, medians of ${runs} runs (each run: ${names.map((n) => `${n} ${results[n].map((r) => `${fixed(r.mapped, 0)}/${fixed(r.painted, 0)}`).join(', ')}`).join('; ')})`);
console.log(table([
  ['', ...names],
  ['request -> window mapped', ...names.map((n) => fixed(median(results[n].map((r) => r.mapped))))],
  ['request -> page painted', ...names.map((n) => fixed(median(results[n].map((r) => r.painted))))],
]));
console.log(machineLoad());
