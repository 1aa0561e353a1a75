// What cutting the pet window to its drawing costs on a desktop without a compositing
// manager: the CPU time of the program and of its web processes while the pet sits calm,
// in turns of the same run with no compositor (the window is cut to the page's pixels)
// and with xcompmgr running (the window is see-through and keeps no cut). Taking turns in
// one run keeps the page's own state and the machine's load alike for both.
// Usage: node bench/drawn_shape.mjs [turns] [seconds per turn]
// Needs: the built program (scripts/build.sh), Xvfb, openbox and xcompmgr.
import { loadavg } from 'node:os';
import {
  startDisplay, startCompositor, makeHome, startProgram, waitFor, findWindow, windowAttributes, sleep, processTree,
} from '../tests/e2e/lib/desktop.mjs';

const turns = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 6;
const seconds = Number(process.argv[3]) > 0 ? Number(process.argv[3]) : 10;

const display = await startDisplay({ wm: true });
const home = makeHome();
const app = startProgram(display, home);
const cpu = (pick) => processTree(app.pid).filter(pick).reduce((sum, p) => sum + p.cpuSeconds, 0);
const web = () => cpu((p) => p.name.startsWith('WebKitWebProces'));
const own = () => cpu((p) => p.pid === app.pid);
const used = { cut: { web: 0, own: 0 }, 'see-through': { web: 0, own: 0 } };
try {
  const pet = await waitFor(() => findWindow(display, '禾伙'), { what: 'pet window' });
  await waitFor(async () => (await windowAttributes(display, pet.id)).mapped, { what: 'pet window mapped' });
  // Past the start-up work and into the calm pet's half-rate frames.
  await sleep(8000);
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${turns} turns of ${seconds} s each way`);
  for (let turn = 0; turn < turns; turn++) {
    for (const way of ['cut', 'see-through']) {
      const compositor = way === 'see-through' ? await startCompositor(display.env) : null;
      // The program has followed the change.
      await sleep(2000);
      const [web0, own0] = [web(), own()];
      await sleep(seconds * 1000);
      used[way].web += web() - web0;
      used[way].own += own() - own0;
      if (compositor) {
        compositor.kill('SIGTERM');
        await new Promise((resolve) => compositor.once('exit', resolve));
      }
    }
  }
} finally {
  await app.stop();
  home.remove();
  await display.stop();
}
const percent = (s) => `${((s / (turns * seconds)) * 100).toFixed(1)} %`;
for (const [way, { web: w, own: o }] of Object.entries(used)) {
  console.log(`${way.padEnd(12)} web processes ${percent(w)} of a core, the program ${percent(o)}`);
}
console.log(`load average at the end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
