// Everything the spider draws, its corner web on the canvas under the WebGL
// canvas included, must lie inside the hit rectangles it reports.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openCoverage, checkCoverage } from './lib/coverage.mjs';

let coverage;

before(async () => {
  coverage = await openCoverage();
});

after(async () => {
  await coverage.close();
});

const SPIDER = { skin: 'ink_spider' };
// rects: keyboard, body, legs and mini spider; the thread while it hangs from one; the web's corner while
// it shows; the clock while it runs.
const STATES = [
  { name: 'perched at the default desk', config: SPIDER, rects: 4 },
  { name: 'with the keypad and a left-hand mouse', config: { ...SPIDER, showNumpad: true, leftHandedMouse: true }, rects: 4 },
  { name: 'with the pomodoro clock running', config: { ...SPIDER, showNumpad: true }, pomodoro: true, rects: 5 },
];
for (const pose of ['awake', 'typing']) STATES.push({ name: pose, config: SPIDER, pose, rects: 4 });
for (const pose of ['asleep', 'dragged']) STATES.push({ name: `${pose} on its thread`, config: SPIDER, pose, rects: 5 });
for (const pose of ['weaving', 'web', 'plucked']) STATES.push({ name: `${pose} in a break`, config: SPIDER, pose, rects: 5 });
STATES.push({ name: 'the web with a left-hand mouse', config: { ...SPIDER, leftHandedMouse: true }, pose: 'web', rects: 5 });

for (const state of STATES) {
  test(`every drawn pixel of the spider lies inside the hit rectangles: ${state.name}`, async () => {
    const result = await checkCoverage(coverage, state);
    assert.equal(result.rects.length, state.rects);
    assert.ok(result.drawn > 3000, `the spider and its desk are drawn (${result.drawn} pixels)`);
    assert.equal(result.strayCount, 0, `pixels outside the rectangles, e.g. ${JSON.stringify(result.sample)}`);
  });
}

// The web is drawn on its own canvas under the WebGL canvas: the stage's picture holds it, and
// the web's own rectangle (the fifth) covers all of it, as it is woven, once it is done, and
// while a pluck's ripple spreads.
for (const pose of ['weaving', 'web', 'plucked']) {
  test(`the corner web's canvas alone lies inside the web's rectangle: ${pose}`, async () => {
    const result = await checkCoverage(coverage, { config: SPIDER, pose, layers: ['spider-web-canvas'], rectIndex: 4 });
    assert.ok(result.drawn > 1500, `the web is drawn (${result.drawn} pixels)`);
    assert.equal(result.strayCount, 0, `pixels outside the web's rectangle, e.g. ${JSON.stringify(result.sample)}`);
  });
}
