// Measures PetStateMachine.tick under steady key and pointer churn, as a frame loop drives it.
// Usage: node bench/tick.mjs [frames]
import { performance } from 'node:perf_hooks';
import { DEFAULT_CONFIG } from '../web/src/engine/liquidCatConfig.js';
import { PetStateMachine } from '../web/src/engine/stateMachine.js';

const FRAME_MS = 16;
const WARMUP_FRAMES = 20000;
const frames = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 300000;
const CODES = ['KeyA', 'KeyJ', 'Space', 'KeyF', 'Enter', 'KeyK', 'Digit3', 'Semicolon', 'ShiftLeft', 'KeyL'];

function run(sm, count, startAt) {
  let now = startAt;
  let held = new Set();
  let buttons = new Set();
  let tickTime = 0;
  for (let i = 0; i < count; i++) {
    now += FRAME_MS;
    if (i % 3 === 0) {
      held = new Set([CODES[(i / 3) % CODES.length]]);
      if (i % 9 === 0) held.add(CODES[(i / 9 + 3) % CODES.length]);
    } else if (i % 3 === 2) {
      held = new Set();
    }
    if (i % 20 === 0) buttons = buttons.size ? new Set() : new Set(['left']);
    sm.setInput(held, buttons, null, now);
    sm.onPointerMove(200 + 40 * Math.sin(i / 7), 150 + 30 * Math.cos(i / 11), now, { normX: 0.5, normY: 0.5 });

    const t0 = performance.now();
    sm.tick(FRAME_MS / 1000, now);
    tickTime += performance.now() - t0;

    sm.consumeLandEvents();
    sm.consumeChipReleases();
    sm.consumeParticles();
  }
  return { now, tickTime };
}

const sm = new PetStateMachine({ ...DEFAULT_CONFIG, sleepTimeoutSec: 7200 }, {}, 0);
sm.startPomodoro(120, 60, 0);
const warm = run(sm, WARMUP_FRAMES, 0);
const started = performance.now();
const measured = run(sm, frames, warm.now);
const total = performance.now() - started;
sm.dispose();

const perTickUs = (measured.tickTime * 1000) / frames;
const perFrameUs = (total * 1000) / frames;
console.log(`frames: ${frames}`);
console.log(`tick: ${perTickUs.toFixed(2)} µs per tick`);
console.log(`frame with input churn and draining: ${perFrameUs.toFixed(2)} µs`);
