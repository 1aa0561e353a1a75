// Everything the capybara draws must lie inside the hit rectangles it reports.
import { testCoverage } from './lib/coverage.mjs';
import { CAPYBARA_POSES } from './harness/poses/capybara.js';

const capybara = { skin: 'zen_capybara' };
// rects: head, body, keyboard base and mouse; the duck while it is on the crown; the clock while shown.
const STATES = [
  { name: 'with the keypad and a left-hand mouse', config: { ...capybara, showNumpad: true, leftHandedMouse: true }, rects: 4 },
  // The mouse beyond the keypad: the farthest reach of the mouse paw.
  { name: 'mousing beyond the keypad', config: { ...capybara, showNumpad: true }, pose: 'mousing', rects: 4 },
  { name: 'mousing with a left-hand mouse beyond the keypad', config: { ...capybara, showNumpad: true, leftHandedMouse: true }, pose: 'mousing', rects: 4 },
  { name: 'with the pomodoro clock running', config: { ...capybara, showNumpad: true }, pomodoro: true, rects: 5 },
  { name: 'the duck dropping, 200 ms into the rest reminder', config: capybara, breakMs: 200, rects: 5 },
  { name: 'the duck on the crown with the clock over it', config: capybara, pomodoro: true, pose: 'duck', rects: 6 },
];
for (const pose of Object.keys(CAPYBARA_POSES)) {
  STATES.push({ name: pose, config: capybara, pose, rects: pose === 'duck' ? 5 : 4 });
}

testCoverage(STATES);
