// Start-up to the first painted frame of the pet window, and the resident memory of
// the program with its web processes once settled.
//   node bench/startup.mjs [runs]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, screenshot, meanColour, sleep, processTree,
} from '../tests/e2e/lib/desktop.mjs';

const runs = Number(process.argv[2] ?? 5);

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const display = await startDisplay({ wm: true });
const startups = [];
const memories = [];
try {
  for (let i = 0; i < runs; i++) {
    const home = makeHome();
    const t0 = Date.now();
    const app = startProgram(display, home);
    try {
      const pet = await waitFor(() => findWindow(display, '禾伙'), { timeout: 30000, interval: 10, what: 'pet window' });
      const shot = join(home.HOME, 'shot.png');
      await waitFor(async () => {
        const a = await windowAttributes(display, pet.id);
        if (!a.mapped) return false;
        await screenshot(display, shot);
        const c = await meanColour(display, shot, { x: a.x, y: a.y, width: a.width, height: a.height });
        return c && c.some((v) => v > 0);
      }, { timeout: 30000, interval: 10, what: 'first painted frame' });
      startups.push(Date.now() - t0);
      await sleep(3000);
      const parts = processTree(app.pid).map((p) => ({ name: p.name, kib: rssKiB(p.pid) }));
      memories.push(parts);
    } finally {
      await app.stop();
      home.remove();
    }
  }
} finally {
  await display.stop();
}

console.log(`start-up to first painted frame over ${runs} runs: median ${median(startups)} ms (all: ${startups.join(', ')} ms)`);
const totals = memories.map((parts) => parts.reduce((s, p) => s + p.kib, 0));
console.log(`resident memory after 3 s: median ${(median(totals) / 1024).toFixed(1)} MiB in all`);
for (const p of memories[0]) console.log(`  ${p.name.padEnd(24)} ${(p.kib / 1024).toFixed(1)} MiB`);
