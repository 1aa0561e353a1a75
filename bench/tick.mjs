// Measures the state machine's tick as a frame loop drives it, for the cat's machine and the
// frog's side by side: under steady key and pointer churn in a focus phase, and during the rest
// reminder (the frog's firefly loop) with only the pointer moving.
// Usage: node bench/tick.mjs [frames]
import { performance } from 'node:perf_hooks';
import { DEFAULT_CONFIG } from '../web/src/engine/liquidCatConfig.js';
import { PetStateMachine } from '../web/src/engine/stateMachine.js';
import { FrogStateMachine } from '../web/src/engine/frogStateMachine.js';

const FRAME_MS = 16;
const WARMUP_FRAMES = 20000;
const frames = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 300000;
const CODES = ['KeyA', 'KeyJ', 'Space', 'KeyF', 'Enter', 'KeyK', 'Digit3', 'Semicolon', 'ShiftLeft', 'KeyL'];

const SPECIES = [
  { name: 'cat', Machine: PetStateMachine, skin: 'liquid_black' },
  { name: 'frog', Machine: FrogStateMachine, skin: 'moss_mochi' },
];

const SCENARIOS = [
  {
    name: 'typing in focus',
    begin: (sm, now) => sm.startPomodoro(120, 60, now),
    typing: true,
  },
  {
    // The reminder is refreshed now and then so that it is never dismissed as unattended.
    name: 'rest reminder',
    begin: (sm, now) => sm.triggerBreakReminder(now),
    typing: false,
  },
];

function run(sm, scenario, count, startAt) {
  let now = startAt;
  let held = new Set();
  let buttons = new Set();
  let tickTime = 0;
  for (let i = 0; i < count; i++) {
    now += FRAME_MS;
    if (scenario.typing) {
      if (i % 3 === 0) {
        held = new Set([CODES[(i / 3) % CODES.length]]);
        if (i % 9 === 0) held.add(CODES[(i / 9 + 3) % CODES.length]);
      } else if (i % 3 === 2) {
        held = new Set();
      }
      if (i % 20 === 0) buttons = buttons.size ? new Set() : new Set(['left']);
      sm.setInput(held, buttons, null, now);
    } else if (i % 1000 === 0) {
      sm.refreshBreakActivity(now);
    }
    sm.onPointerMove(200 + 40 * Math.sin(i / 7), 150 + 30 * Math.cos(i / 11), now, { normX: 0.5, normY: 0.5 });

    const t0 = performance.now();
    sm.tick(FRAME_MS / 1000, now);
    tickTime += performance.now() - t0;

    sm.consumeLandEvents();
    sm.consumeChipReleases();
    sm.consumeParticles();
    if (typeof sm.consumeFireflyBurst === 'function') sm.consumeFireflyBurst();
  }
  return { now, tickTime };
}

console.log(`frames: ${frames}`);
for (const scenario of SCENARIOS) {
  for (const { name, Machine, skin } of SPECIES) {
    const sm = new Machine({ ...DEFAULT_CONFIG, skin, sleepTimeoutSec: 7200 }, {}, 0);
    scenario.begin(sm, 0);
    const warm = run(sm, scenario, WARMUP_FRAMES, 0);
    const started = performance.now();
    const measured = run(sm, scenario, frames, warm.now);
    const total = performance.now() - started;
    sm.dispose();

    const perTickUs = (measured.tickTime * 1000) / frames;
    const perFrameUs = (total * 1000) / frames;
    console.log(`${scenario.name}, ${name}: tick ${perTickUs.toFixed(2)} µs, frame with input and draining ${perFrameUs.toFixed(2)} µs`);
  }
}
