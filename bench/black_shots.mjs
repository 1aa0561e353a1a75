// What a user sees of the pet window without a compositing manager: screenshots of the screen
// under the window, one after another, while the pet types and while it is dragged, for every
// species, counted for pixels that show pure black (no species draws one; a white window lies
// below the pet's). Each side is the program of a build, under openbox on its own display, the
// sides taking turns within every run so the machine's load is alike for both.
//   node bench/black_shots.mjs [--program PATH] [--before PATH] [--runs 1] [--shots 90] [--pause 20]
//                              [--busy N] [--late-wm] [--compositor]
// --busy N keeps N busy loops running for the whole run; --late-wm stops the window manager for
// 40 ms in every 50 while shots are taken; --compositor runs xcompmgr (the window is then
// see-through and keeps no cut).
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import {
  startDisplay, startCompositor, makeHome, startProgram, startTestClient, waitFor, findWindow, windowAttributes, broadcasts,
  PROGRAM,
} from '../tests/e2e/lib/desktop.mjs';
import { startPageRemote } from '../tests/e2e/lib/page_remote.mjs';
import {
  SPECIES_SKINS, watchBlack, whileTyping, whileDragged, withLateWindowManager, chooseSkin,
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
const sides = [
  ...(beforeOption() ? [['before', beforeOption()]] : []),
  ['ours', programOption() ?? PROGRAM],
];

async function measureSide(program, name, run) {
  const display = await startDisplay({ wm: true, compositor });
  const home = makeHome();
  const below = await startTestClient(display, 'clicks', '1300', '600', '620', '480');
  const remote = await startPageRemote({ page: 'settings.html' });
  const app = startProgram(display, home, { probeScript: remote.probeScript, program });
  const results = {};
  try {
    const pet = await waitFor(() => findWindow(display, '禾伙'), { what: 'pet window' });
    await waitFor(async () => (await windowAttributes(display, pet.id)).mapped, { what: 'pet window mapped' });
    await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot" });
    for (const skin of SPECIES_SKINS) {
      await chooseSkin(display, app, remote, pet.id, skin);
      const watch = (way) => {
        const worst = worstDir && join(worstDir, `${name}-${run}-${skin}-${way}.ppm`);
        const taking = () => watchBlack(display, pet.id, { shots, pause, worst });
        return lateWm ? withLateWindowManager(display, taking) : taking();
      };
      const typing = await whileTyping(display, () => watch('typing'));
      const dragged = await whileDragged(display, app, pet.id, () => watch('dragged'));
      results[skin] = { typing, dragged };
      console.log(`${name} run ${run + 1} ${skin}: typing ${typing.black}/${typing.shots} shots with black, most ${typing.most} px; `
        + `dragged ${dragged.black}/${dragged.shots}, most ${dragged.most} px; ${machineLoad()}`);
    }
  } finally {
    await app.stop();
    await remote.close();
    await below.stop();
    await display.stop();
    home.remove();
  }
  return results;
}

if (worstDir) mkdirSync(worstDir, { recursive: true });
const loops = Array.from({ length: busy }, () => spawn(process.execPath, ['-e', 'for (;;);'], { stdio: 'ignore' }));
const all = Object.fromEntries(sides.map(([name]) => [name, []]));
try {
  console.log(`start: ${machineLoad()}; ${busy} busy loops; ${shots} shots ${pause} ms apart${lateWm ? '; late window manager' : ''}`
    + `${compositor ? '; xcompmgr' : ''}`);
  for (let run = 0; run < runs; run++) {
    const order = run % 2 ? [...sides].reverse() : sides;
    for (const [name, program] of order) all[name].push(await measureSide(program, name, run));
  }
} finally {
  for (const loop of loops) loop.kill('SIGKILL');
}

const rows = [['species', 'way', ...sides.flatMap(([name]) => [`${name}: shots with black`, `${name}: most px`])]];
for (const skin of SPECIES_SKINS) {
  for (const way of ['typing', 'dragged']) {
    rows.push([skin, way, ...sides.flatMap(([name]) => {
      const seen = all[name].map((r) => r[skin][way]);
      const withBlack = seen.reduce((n, s) => n + s.black, 0);
      const total = seen.reduce((n, s) => n + s.shots, 0);
      return [`${withBlack}/${total}`, Math.max(...seen.map((s) => s.most))];
    })]);
  }
}
console.log(table(rows));
console.log(`end: ${machineLoad()}`);
