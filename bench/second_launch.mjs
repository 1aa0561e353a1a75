// How fast a second launch hands over to the running instance: the time from starting it
// to its exit, and to the running instance's wake-up (its "pet-action" broadcast).
//   node bench/second_launch.mjs [launches]
import { loadavg } from 'node:os';
import {
  startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, broadcasts,
} from '../tests/e2e/lib/desktop.mjs';

const launches = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 10;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const display = await startDisplay({ wm: true });
const home = makeHome();
const app = startProgram(display, home);
const exits = [];
const wakes = [];
try {
  const pet = await waitFor(() => findWindow(display, '禾伙'), { what: 'pet window' });
  await waitFor(async () => (await windowAttributes(display, pet.id)).mapped, { what: 'pet window mapped' });
  // The console asks for a snapshot once itself when it has loaded; the wake-ups come after it.
  await waitFor(() => broadcasts(app.trace(), 'pet-action').length === 1, { what: 'the console loaded' });
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  for (let i = 0; i < launches; i++) {
    const woken = broadcasts(app.trace(), 'pet-action').length;
    const startedAt = Date.now();
    const second = startProgram(display, home);
    const { code } = await second.exited;
    if (code !== 0) throw new Error(`the second launch ended with ${code}: ${second.output()}`);
    exits.push(Date.now() - startedAt);
    const wake = await waitFor(() => broadcasts(app.trace(), 'pet-action')[woken], { what: 'the wake-up' });
    wakes.push(Math.round(wake.at - startedAt));
  }
} finally {
  await app.stop();
  await display.stop();
  home.remove();
}
console.log(`second launch to its exit over ${launches} launches: median ${median(exits)} ms (all: ${exits.join(', ')} ms)`);
console.log(`second launch to the wake-up: median ${median(wakes)} ms (all: ${wakes.join(', ')} ms)`);
