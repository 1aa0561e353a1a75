// How often the pet page's web process dies, two builds side by side: K pets of each run at once,
// each on its own Xvfb with its own home, a typist and a little mouse use, for a set time. A death
// is a line the host writes on the pet window's web process; the figures are deaths per pet-hour
// with exact Poisson intervals, and the ratio of the two builds' rates with its interval and the
// p-value of equal rates. Both builds meet the same machine load, as deaths depend on it.
//   node bench/web-process-deaths.mjs --before PATH [--program PATH] [--pets 3] [--minutes 30]
//                                     [--keys-per-second 10] [--cores DIR]
// --program defaults to build/shell/kovi-desk. Both programs are copied first, so either tree may
// be rebuilt while the run goes on. With --cores each program runs in a folder of its own under
// DIR with core dumps on, and the core of each dead web process is kept there as core.N.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import {
  ROOT, startDisplay, startOurs, makeHome, emitted, PROBE_FRAMES, keyInjector, machineLoad, option, programOption, beforeOption,
  sleep, table, fixed, xdotool, FAR_CORNER,
} from './lib/sides.mjs';
import { rateInterval, rateRatio } from './lib/rare.mjs';

const DEATH = /the web process of the pet window (.+?) \(death/;
// How often the run looks at the pets' output and notes the machine's load.
const LOOK_EVERY_MS = 1000;
const LOAD_EVERY_MS = 60000;
// Mouse use: a short stroke of relative motion (raw motion events, as a hand makes) every few
// seconds, and now and then a click, all in the far corner, away from the pet window.
const STROKE_EVERY_MS = 3000;
const STROKE_STEPS = 6;
const STROKE_STEP_PX = 6;
const CLICK_EVERY_STROKES = 10;

const options = {
  pets: option('pets', 3),
  minutes: option('minutes', 30),
  keysPerSecond: option('keys-per-second', 10),
  cores: process.argv.includes('--cores') ? resolve(process.argv[process.argv.indexOf('--cores') + 1]) : null,
};

// A private copy of a build's program.
function copyProgram(path, into, name) {
  if (!path || !existsSync(path)) throw new Error(`no program at ${path} (the ${name} build)`);
  const copy = join(into, name);
  copyFileSync(path, copy);
  return copy;
}

// The wrapper that runs a program in its own folder with core dumps on.
function coreWrapper(folder) {
  mkdirSync(folder, { recursive: true });
  return ['prlimit', '--core=unlimited', '--', 'env', '-C', folder];
}

// One pet: its display, the program, and what has been seen of its web process's deaths.
async function startPet(side, program, index) {
  const display = await startDisplay({ wm: false });
  await xdotool(display, 'mousemove', FAR_CORNER.x, FAR_CORNER.y);
  const folder = options.cores ? join(options.cores, `${side}-${index}`) : null;
  const pet = {
    side, index, display, program, folder, home: makeHome(), deaths: [], programEnds: 0, seenLines: 0, frames: 0,
  };
  startProgramOf(pet);
  return pet;
}

// (Re)starts the pet's program in the pet's home.
function startProgramOf(pet) {
  pet.app = startOurs(pet.display, {
    program: pet.program, name: `${pet.side} ${pet.index}`, home: pet.home, probe: PROBE_FRAMES,
    wrapper: pet.folder ? coreWrapper(pet.folder) : [],
  });
  pet.seenLines = 0;
}

// Notes the deaths the pet's output reports since the last look, keeping each one's core.
function lookAt(pet, startedAt) {
  const lines = pet.app.output().split('\n');
  for (const line of lines.slice(pet.seenLines, -1)) {
    const death = DEATH.exec(line);
    if (!death) continue;
    pet.deaths.push({ at: (Date.now() - startedAt) / 60000, cause: death[1] });
    const core = pet.folder && join(pet.folder, 'core');
    if (core && existsSync(core)) renameSync(core, `${core}.${pet.deaths.length}`);
  }
  pet.seenLines = Math.max(pet.seenLines, lines.length - 1);
}

// Frames the pet's pages drew between two wall-clock times, from each page's own running count,
// which starts again from zero in every new page.
function framesDrawn(app, from, to) {
  let frames = 0;
  let previous = 0;
  for (const { payload, at } of app.emits('bench-frames')) {
    const drawn = payload.renders >= previous ? payload.renders - previous : payload.renders;
    if (at >= from && at <= to) frames += drawn;
    previous = payload.renders;
  }
  return frames;
}

// Typing for the whole run; strokes and clicks of the mouse until `until`.
function useInput(pet, seconds, until) {
  const typist = spawn(keyInjector(), ['rate', String(options.keysPerSecond), String(seconds)],
    { env: pet.display.env, stdio: 'ignore' });
  const typed = new Promise((r) => typist.once('exit', r));
  const mouse = (async () => {
    for (let stroke = 1; Date.now() < until; stroke++) {
      const dir = stroke % 2 ? 1 : -1;
      for (let i = 0; i < STROKE_STEPS; i++) {
        await xdotool(pet.display, 'mousemove_relative', '--', dir * STROKE_STEP_PX, -dir * STROKE_STEP_PX).catch(() => {});
        await sleep(40);
      }
      if (stroke % CLICK_EVERY_STROKES === 0) await xdotool(pet.display, 'click', 1).catch(() => {});
      await sleep(STROKE_EVERY_MS);
    }
  })();
  return Promise.all([typed, mouse]);
}

async function stopPet(pet) {
  await pet.app.stop();
  await pet.display.stop();
  pet.home.remove();
}

function printResults(pets, hoursEach, loads) {
  const sides = ['before', 'ours'];
  const summary = {};
  const rows = [['', 'pets', 'pet-hours', 'deaths', 'deaths per pet-hour', '95 % interval', 'frames/s per pet', 'program ends']];
  for (const side of sides) {
    const own = pets.filter((p) => p.side === side);
    const deaths = own.reduce((s, p) => s + p.deaths.length, 0);
    const hours = own.length * hoursEach;
    const { rate, lower, upper } = rateInterval(deaths, hours);
    summary[side] = { deaths, hours };
    const framesPerSecond = own.reduce((s, p) => s + p.frames, 0) / (hours * 3600);
    rows.push([side, own.length, fixed(hours, 2), deaths, fixed(rate, 2), `${fixed(lower, 2)} - ${fixed(upper, 2)}`,
      fixed(framesPerSecond), own.reduce((s, p) => s + p.programEnds, 0)]);
  }
  console.log(table(rows));
  const ratio = rateRatio(summary.before.deaths, summary.before.hours, summary.ours.deaths, summary.ours.hours);
  const bound = (v) => (v === Infinity ? 'unbounded' : fixed(v, 2));
  console.log(`\nrate before / rate ours: ${bound(ratio.ratio)} (95 % interval ${bound(ratio.lower)} - ${bound(ratio.upper)}); ` +
    `p-value of equal rates ${fixed(ratio.p, 4)}`);
  console.log('\ndeaths by pet (minutes into the run, and the cause the host gave):');
  for (const pet of pets) {
    const list = pet.deaths.map((d) => `${fixed(d.at, 1)} ${d.cause}`).join(', ') || 'none';
    console.log(`  ${pet.side} ${pet.index}: ${list}${pet.programEnds ? `; the program ended ${pet.programEnds} times` : ''}`);
  }
  const mean = (i) => loads.reduce((s, l) => s + l[i], 0) / loads.length;
  console.log(`\n1-minute load average over the run: mean ${fixed(mean(0))}, ` +
    `lowest ${fixed(Math.min(...loads.map((l) => l[0])))}, highest ${fixed(Math.max(...loads.map((l) => l[0])))}`);
}

if (!beforeOption()) throw new Error('give the other build to run beside this one with --before PATH');
const copies = mkdtempSync(join(tmpdir(), 'zz-deaths-'));
try {
  const programs = {
    before: copyProgram(beforeOption(), copies, 'before'),
    ours: copyProgram(programOption() ?? join(ROOT, 'build/shell/kovi-desk'), copies, 'ours'),
  };
  console.log(`${options.pets} + ${options.pets} pets, ${options.minutes} min, ${options.keysPerSecond} keys/s each; ${machineLoad()}`);
  const pets = [];
  try {
    for (let i = 1; i <= options.pets; i++) {
      for (const side of ['before', 'ours']) pets.push(await startPet(side, programs[side], i));
    }
    await Promise.all(pets.map((pet) => emitted(pet.app, 'pet-state-update', { timeout: 300000 })));
    const startedAt = Date.now();
    const until = startedAt + options.minutes * 60000;
    const inputs = pets.map((pet) => useInput(pet, options.minutes * 60, until));
    const loads = [loadavg()];
    let lastLoad = startedAt;
    while (Date.now() < until) {
      await sleep(LOOK_EVERY_MS);
      for (const pet of pets) {
        lookAt(pet, startedAt);
        if (pet.app.ended()) {
          // The program itself ended: count it, and start it again in the same home.
          pet.programEnds += 1;
          pet.frames += framesDrawn(pet.app, startedAt, until);
          startProgramOf(pet);
        }
      }
      if (Date.now() - lastLoad >= LOAD_EVERY_MS) {
        loads.push(loadavg());
        lastLoad = Date.now();
      }
    }
    await Promise.all(inputs);
    for (const pet of pets) {
      lookAt(pet, startedAt);
      pet.frames += framesDrawn(pet.app, startedAt, until);
    }
    printResults(pets, options.minutes / 60, loads);
  } finally {
    await Promise.all(pets.map(stopPet));
  }
  console.log(machineLoad());
} finally {
  rmSync(copies, { recursive: true, force: true });
}
