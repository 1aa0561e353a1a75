// What a user sees of the pet window without a compositing manager: screenshots of the screen
// under the window, one after another, while the pet types, while it is dragged and while its
// scale changes, for every species, counted for pixels that show pure black (no species draws
// one; a white window lies below the pet's). Each side is the program of a build, under each
// window manager asked for on a display of its own, the sides taking turns within every run so
// the machine's load is alike for both.
//   node bench/black_shots.mjs [--program PATH] [--before PATH] [--wm openbox,icewm,fluxbox,xfwm4]
//                              [--runs 1] [--shots 90] [--pause 20] [--busy N] [--late-wm] [--compositor]
//                              [--worst DIR]
// --wm lists the window managers (openbox alone by default); --busy N keeps N busy loops running
// for the whole run; --late-wm stops the window manager for 40 ms in every 50 while shots are
// taken; --compositor runs xcompmgr (the window is then see-through and keeps no cut); --worst
// keeps the shot with most black pixels of each watch there as PPM.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { PROGRAM } from '../tests/e2e/lib/desktop.mjs';
import {
  SPECIES_SKINS, WAYS, startPetScene, watchBlack, withLateWindowManager, chooseSkin,
} from '../tests/e2e/lib/black_shots.mjs';
import {
  option, optionText, programOption, beforeOption, flag, table, machineLoad,
} from './lib/sides.mjs';

const runs = option('runs', 1);
const shots = option('shots', 90);
const pause = option('pause', 20);
const busy = option('busy', 0);
const lateWm = flag('late-wm');
const compositor = flag('compositor');
const worstDir = optionText('worst');
const wms = (optionText('wm') ?? 'openbox').split(',');
const sides = [
  ...(beforeOption() ? [['before', beforeOption()]] : []),
  ['ours', programOption() ?? PROGRAM],
];

async function measureSide(program, name, wm, run) {
  const scene = await startPetScene({ wm, compositor, program });
  const { display, app, remote, pet } = scene;
  const results = {};
  try {
    for (const skin of SPECIES_SKINS) {
      await chooseSkin(display, app, remote, pet.id, skin);
      const seen = {};
      for (const [way, going] of Object.entries(WAYS)) {
        const worst = worstDir && join(worstDir, `${name}-${wm}-${run}-${skin}-${way}.ppm`);
        const taking = () => watchBlack(display, pet.id, { shots, pause, worst });
        seen[way] = await going(scene, () => (lateWm ? withLateWindowManager(display, taking) : taking()));
      }
      results[skin] = seen;
      console.log(`${name} ${wm} run ${run + 1} ${skin}: `
        + `${Object.keys(WAYS).map((way) => `${way} ${seen[way].black}/${seen[way].shots} shots with black, most ${seen[way].most} px`).join('; ')}; `
        + `${machineLoad()}`);
    }
  } finally {
    await scene.stop();
  }
  return results;
}

if (worstDir) mkdirSync(worstDir, { recursive: true });
const loops = Array.from({ length: busy }, () => spawn(process.execPath, ['-e', 'for (;;);'], { stdio: 'ignore' }));
const all = Object.fromEntries(wms.map((wm) => [wm, Object.fromEntries(sides.map(([name]) => [name, []]))]));
try {
  console.log(`start: ${machineLoad()}; ${busy} busy loops; ${shots} shots ${pause} ms apart${lateWm ? '; late window manager' : ''}`
    + `${compositor ? '; xcompmgr' : ''}; window managers ${wms.join(', ')}`);
  for (let run = 0; run < runs; run++) {
    for (const wm of wms) {
      const order = run % 2 ? [...sides].reverse() : sides;
      for (const [name, program] of order) all[wm][name].push(await measureSide(program, name, wm, run));
    }
  }
} finally {
  for (const loop of loops) loop.kill('SIGKILL');
}

const rows = [['window manager', 'species', 'way', ...sides.flatMap(([name]) => [`${name}: shots with black`, `${name}: most px`])]];
const sum = (wm, name, way, skins) => {
  const seen = all[wm][name].flatMap((r) => skins.map((skin) => r[skin][way]));
  return [`${seen.reduce((n, s) => n + s.black, 0)}/${seen.reduce((n, s) => n + s.shots, 0)}`, Math.max(...seen.map((s) => s.most))];
};
for (const wm of wms) {
  for (const skin of [...SPECIES_SKINS, 'all']) {
    for (const way of Object.keys(WAYS)) {
      rows.push([wm, skin, way, ...sides.flatMap(([name]) => sum(wm, name, way, skin === 'all' ? SPECIES_SKINS : [skin]))]);
    }
  }
}
console.log(table(rows));
console.log(`end: ${machineLoad()}`);
