// Windows closed by another X client, counted over many closes: how often the program lives
// through the close and makes the window anew, with xcompmgr running and without a compositor,
// for this build and, with --before, an older one beside it.
//   node bench/window_closes.mjs [--program PATH] [--before PATH] [--first-show 60] [--busy 100]
//                                [--seed N] [--only first-show|busy]
// First show: the program started anew for each close, and its pet window closed the moment it
// shows (`until xdotool search --onlyvisible --name '^禾伙$' windowclose; do :; done`). Busy: closes
// at random moments while the program types, drags the pet, changes its scale, loses its pages'
// web process (only with a compositor, where the window holds its last picture) or shows the
// settings console, the kinds taken in turn. One program takes at most CLOSES_PER_PROGRAM closes of
// the pet window, as each close in a row makes it wait longer before the window is made anew; one
// that ended is counted and started again. Under openbox, on a private Xvfb each.
import { copyFileSync, existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay } from '../tests/e2e/lib/desktop.mjs';
import {
  BUSY, PET, closeAtFirstShow, closeWhileBusy, randomMoments, startBusyProgram,
} from '../tests/e2e/lib/window_closes.mjs';
import { ROOT, machineLoad, option, optionText, table } from './lib/sides.mjs';

const CLOSES_PER_PROGRAM = 5;

const options = {
  firstShow: option('first-show', 60),
  busy: option('busy', 100),
  seed: option('seed', Date.now() % 100000),
  only: optionText('only'),
};

// A private copy of a build's program, so that the tree may be rebuilt while the run goes on.
function copyProgram(path, name) {
  if (!path || !existsSync(path)) throw new Error(`no program at ${path} (the ${name} build)`);
  const copy = join(mkdtempSync(join(tmpdir(), 'zz-closes-')), name);
  copyFileSync(path, copy);
  return copy;
}

// What went wrong with a close, and the program's last lines.
const told = (outcome) => `${outcome.alive ? `alive, but no ${outcome.missing}` : 'the program ended'}:\n${outcome.output}`;

async function firstShowRun(program, compositor) {
  const display = await startDisplay({ wm: true, compositor });
  const counts = { closes: 0, alive: 0, remade: 0 };
  try {
    for (let i = 0; i < options.firstShow; i++) {
      const outcome = await closeAtFirstShow(display, { program });
      counts.closes += 1;
      counts.alive += outcome.alive ? 1 : 0;
      counts.remade += outcome.remade ? 1 : 0;
      if (!outcome.remade) console.log(`  start ${i + 1}: ${told(outcome)}`);
    }
  } finally {
    await display.stop();
  }
  return counts;
}

async function busyRun(program, compositor, moment) {
  const display = await startDisplay({ wm: true, compositor });
  const kinds = Object.keys(BUSY).filter((k) => compositor || k !== 'pageDeath');
  const counts = Object.fromEntries(kinds.map((k) => [k, { closes: 0, alive: 0, remade: 0 }]));
  let busy = null;
  let petCloses = 0;
  try {
    for (let i = 0; i < options.busy; i++) {
      const kind = kinds[i % kinds.length];
      if (busy && BUSY[kind].closes === PET && petCloses === CLOSES_PER_PROGRAM) {
        await busy.stop();
        busy = null;
      }
      if (!busy) {
        busy = await startBusyProgram(display, { program });
        petCloses = 0;
      }
      const delay = moment(0, BUSY[kind].latest);
      const outcome = await closeWhileBusy(busy, kind, delay);
      petCloses += BUSY[kind].closes === PET ? 1 : 0;
      const c = counts[kind];
      c.closes += 1;
      c.alive += outcome.alive ? 1 : 0;
      c.remade += outcome.remade ? 1 : 0;
      if (!outcome.remade) {
        console.log(`  a close ${delay} ms into ${kind}: ${told(outcome)}`);
        await busy.stop();
        busy = null;
      }
    }
  } finally {
    await busy?.stop();
    await display.stop();
  }
  return counts;
}

const sides = [['ours', copyProgram(optionText('program') ?? join(ROOT, 'build/shell/kovi-desk'), 'ours')]];
if (optionText('before')) sides.push(['before', copyProgram(optionText('before'), 'before')]);

console.log(`window closes, seed ${options.seed}; ${machineLoad()}`);
const rows = [['build', 'compositor', 'closed while', 'closes', 'program alive after', 'window made anew']];
const row = (side, compositor, what, c) => [side, compositor ? 'xcompmgr' : 'none', what, c.closes, c.alive, c.remade];
for (const compositor of [true, false]) {
  for (const [side, program] of sides) {
    if (options.only !== 'busy') {
      const c = await firstShowRun(program, compositor);
      rows.push(row(side, compositor, 'first shown', c));
      console.log(table([rows[0], rows.at(-1)]));
    }
    if (options.only !== 'first-show') {
      const counts = await busyRun(program, compositor, randomMoments(options.seed));
      const all = { closes: 0, alive: 0, remade: 0 };
      for (const [kind, c] of Object.entries(counts)) {
        rows.push(row(side, compositor, kind, c));
        for (const k of Object.keys(all)) all[k] += c[k];
      }
      rows.push(row(side, compositor, 'busy, all', all));
      console.log(table([rows[0], ...rows.slice(-Object.keys(counts).length - 1)]));
    }
  }
}
console.log(`\n${table(rows)}\n${machineLoad()}`);
