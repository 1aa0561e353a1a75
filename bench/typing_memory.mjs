// Memory growth while typing, the program beside Chromium showing the same page: 10 keys a second
// for a number of minutes, the skin changing every so often through every skin there is, memory
// of all processes sampled on the way. The step is what the first half minute of typing adds to
// the calm pet; the growth is what the rest adds. 30 minutes is the figure to aim at; the default
// is short. With --silent every sound is switched off first. With --together the sides type at
// the same time, each on a display of its own, and a side whose page's process dies goes on
// with the reloaded page (its samples from then on are marked).
//   node bench/typing_memory.mjs [--minutes 3] [--skin-every 30] [--runs 1] [--silent] [--together]
//                                [--program PATH] [--before PATH] [--earlier PATH] [--only SIDES]
import { spawn } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { CAT_SKINS } from '../web/src/engine/liquidCatConfig.js';
import {
  sideBySide, sidesAtOnce, emitted, PROBE_READY, memoryOf, keyInjector, median, mib, fixed, table, option, flag,
  machineLoad, sleep, assertAlive, sideNames,
  MEMORY_LABELS,
} from './lib/sides.mjs';

const KEYS_PER_SECOND = 10;
const SAMPLE_EVERY_S = 30;
// The step is what the first sample of typing adds, one sample period in.
const STEP_MINUTES = SAMPLE_EVERY_S / 60;
// When the RSS of each process is printed, in minutes of typing (0: just before the first key).
const RSS_MARKS_MINUTES = [0, 1, 5, 10, 20, 30];
const SILENT = { keySoundEnabled: false, mouseSoundEnabled: false, soundEnabled: false };

// Once the page listens (its first state is out), switches the sounds off when asked; from the
// first key on, changes the skin every `every` seconds, from the first skin in the table to the
// last and over.
const probe = ({ every, silent }) => `${PROBE_READY}
  const bridge = window.__NATIVE_BRIDGE__;
  const skins = ${JSON.stringify(CAT_SKINS.map((s) => s.id))};
  let started = false;
  bridge.event.listen('pet-state-update', () => {
    if (started) return;
    started = true;
    ${silent ? `bridge.event.emit('apply-config', ${JSON.stringify(SILENT)});` : ''}
    let cycling = false;
    bridge.event.listen('global-input', () => {
      if (cycling) return;
      cycling = true;
      let next = 1;
      setInterval(() => bridge.event.emit('apply-config', { skin: skins[next++ % skins.length] }), ${every * 1000});
    });
  });
`;

async function measureSide(display, start, { minutes, every, silent, together }) {
  const side = await start(display, { probe: probe({ every, silent }), keys: true });
  try {
    await emitted(side, 'bench-ready');
    await emitted(side, 'pet-state-update');
    await sleep(10000);
    assertAlive(side);
    const samples = [{ s: 0, ...memoryOf(side.pids()) }];
    const typing = spawn(keyInjector(), ['rate', String(KEYS_PER_SECOND), String(minutes * 60)],
      { env: display.env, stdio: 'ignore' });
    const typed = new Promise((r) => typing.once('exit', r));
    for (let s = SAMPLE_EVERY_S; s <= minutes * 60; s += SAMPLE_EVERY_S) {
      await sleep(SAMPLE_EVERY_S * 1000);
      if (!together) assertAlive(side);
      samples.push({ s, ...memoryOf(side.pids()) });
    }
    await typed;
    return samples;
  } finally {
    await side.stop();
  }
}

export async function measureTypingMemory({ runs = 1, minutes = 3, every = 30, silent = false, together = false } = {}) {
  const measure = (display, start) => measureSide(display, start, { minutes, every, silent, together });
  return together ? sidesAtOnce(runs, measure) : sideBySide(runs, measure);
}

// The step (first half minute of typing), the growth after it and the whole, in MiB.
function changes(samples, key) {
  const at = (i) => mib(samples[i][key]);
  return { step: at(1) - at(0), growth: at(samples.length - 1) - at(1), total: at(samples.length - 1) - at(0) };
}

export function typingRows(results, minutes) {
  const rows = [];
  for (const key of ['rss', 'pss', 'dirty']) {
    for (const [part, label] of [['step', 'first 30 s of typing'], ['growth', `30 s to ${minutes} min`], ['total', 'in all']]) {
      const cell = (side) => fixed(median(results.map((r) => changes(r[side], key)[part])));
      rows.push([`${MEMORY_LABELS[key]} change, ${label} (MiB)`, ...sideNames().map(cell)]);
    }
    // The goal is stated over 30 minutes; a shorter run's growth after the step, scaled linearly.
    // A heap that levels off grows less than this, so the figure errs on the high side.
    if (minutes < 30) {
      const scaled = (side) => fixed(median(results.map((r) => changes(r[side], key).growth)) * (30 - STEP_MINUTES) / (minutes - STEP_MINUTES));
      rows.push([`${MEMORY_LABELS[key]} growth after the step, extrapolated to 30 min (MiB)`, ...sideNames().map(scaled)]);
    }
  }
  return rows;
}

const WEB_PROCESS = 'WebKitWebProces';
const webProcessesOf = (sample) => sample.parts.filter((p) => p.name === WEB_PROCESS).map((p) => p.pid).join(',');

// RSS of each process of a side (the program first) and their total at the given minutes of the
// first run; a sample whose web process is not the one of the start is marked with *.
function printRssByProcess(results, minutes) {
  const marks = RSS_MARKS_MINUTES.filter((m) => m <= minutes);
  console.log(`\nRSS MiB by process in the first run, at ${marks.join(', ')} min of typing (* a new web process)`);
  for (const side of sideNames()) {
    const samples = results[0][side];
    const names = [...new Set(samples.flatMap((sample) => sample.parts.map((p) => p.name)))];
    const rows = [['min', ...names, 'total']];
    for (const mark of marks) {
      const sample = samples.find((m) => m.s === mark * 60);
      if (!sample) continue;
      const rss = (name) => fixed(mib(sample.parts.filter((p) => p.name === name).reduce((sum, p) => sum + p.rss, 0)), 0);
      const reloaded = webProcessesOf(sample) !== webProcessesOf(samples[0]) ? '*' : '';
      rows.push([`${mark}${reloaded}`, ...names.map(rss), fixed(mib(sample.rss), 0)]);
    }
    console.log(`  ${side}:`);
    console.log(table(rows).replace(/^/gm, '    '));
  }
}

export function printTypingMemory(results, { minutes, every, silent, together }) {
  console.log(`memory while typing ${KEYS_PER_SECOND} keys/s for ${minutes} min, a new skin every ${every} s` +
    `${silent ? ', sounds off' : ''}${together ? ', the sides at the same time' : ''}; medians of ${results.length} runs`);
  console.log(table([['', ...sideNames()], ...typingRows(results, minutes)]));
  console.log('\nsamples of the first run (s: RSS / PSS / private dirty MiB)');
  for (const side of sideNames()) {
    const line = results[0][side].map((m) => `${m.s}: ${fixed(mib(m.rss), 0)}/${fixed(mib(m.pss), 0)}/${fixed(mib(m.dirty), 0)}`);
    console.log(`  ${side}: ${line.join(', ')}`);
  }
  console.log('\nprivate dirty MiB by process in the first run, at 0 s / 30 s / the end');
  for (const side of sideNames()) {
    const samples = results[0][side];
    const byName = (sample) => {
      const sums = new Map();
      for (const part of sample.parts) sums.set(part.name, (sums.get(part.name) ?? 0) + part.dirty);
      return sums;
    };
    const [first, step, last] = [samples[0], samples[1], samples[samples.length - 1]].map(byName);
    const line = [...last.keys()].map((name) => `${name} ${[first, step, last].map((m) => fixed(mib(m.get(name) ?? 0), 0)).join('/')}`);
    console.log(`  ${side}: ${line.join(', ')}`);
  }
  printRssByProcess(results, minutes);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const options = {
    runs: option('runs', 1), minutes: option('minutes', 3), every: option('skin-every', 30), silent: flag('silent'),
    together: flag('together'),
  };
  console.log(machineLoad());
  printTypingMemory(await measureTypingMemory(options), options);
  console.log(machineLoad());
}
