// Everything the frog draws must lie inside the hit rectangles it reports.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openCoverage, checkCoverage } from './lib/coverage.mjs';
import { FROG_POSES } from './harness/poses/frog.js';

let coverage;

before(async () => {
  coverage = await openCoverage();
});

after(async () => {
  await coverage.close();
});

const FROG = { skin: 'moss_mochi' };

// rects: head, body, keyboard base and mouse; the firefly while it flies; the clock while shown.
const STATES = [
  { name: 'at the default desk', config: FROG, rects: 4 },
  { name: 'with the keypad and a left-hand mouse', config: { ...FROG, showNumpad: true, leftHandedMouse: true }, rects: 4 },
  { name: 'with the pomodoro clock running', config: { ...FROG, showNumpad: true }, pomodoro: true, rects: 5 },
];
for (const pose of Object.keys(FROG_POSES)) {
  STATES.push({ name: pose, config: FROG, pose, rects: pose === 'firefly' ? 5 : 4 });
}
// The rest reminder's firefly loop: orbiting with its trail, shot, reeled in on the tongue, chewed.
for (const [leftHandedMouse, breakMs, rects] of [[false, 1600, 5], [false, 2560, 5], [false, 2660, 5], [false, 3000, 4], [true, 2200, 5]]) {
  STATES.push({
    name: `${breakMs} ms into the rest reminder${leftHandedMouse ? ' with a left-hand mouse' : ''}`,
    config: { ...FROG, leftHandedMouse }, breakMs, rects,
  });
}

for (const state of STATES) {
  test(`every pixel the frog draws lies inside its hit rectangles: ${state.name}`, async () => {
    const result = await checkCoverage(coverage, state);
    assert.equal(result.rects.length, state.rects);
    assert.ok(result.drawn > 5000, `the frog and desk are drawn (${result.drawn} pixels)`);
    assert.equal(result.strayCount, 0, `pixels outside the rectangles, e.g. ${JSON.stringify(result.sample)}`);
  });
}
