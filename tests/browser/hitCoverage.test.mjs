// Everything the cat draws must lie inside the hit rectangles it reports.
import { testCoverage } from './lib/coverage.mjs';
import { getSkinsForSeries } from '../../web/src/engine/liquidCatConfig.js';

// rects: head, body, tail, keyboard base and mouse; the mat while the cat lies on it; the clock while shown.
const STATES = [
  { name: 'seated at the default desk', config: {}, pomodoro: false, rects: 5 },
  { name: 'with the keypad and a left-hand mouse', config: { showNumpad: true, leftHandedMouse: true }, pomodoro: false, rects: 5 },
  { name: 'with the pomodoro clock running', config: { skin: 'silver_fold', showNumpad: true }, pomodoro: true, rects: 6 },
];
for (const skin of getSkinsForSeries('cat').map((record) => record.id)) {
  for (const pose of ['awake', 'typing', 'asleep', 'belly_up', 'dragged']) {
    STATES.push({ name: `${skin} ${pose}`, config: { skin }, pomodoro: false, pose, rects: pose === 'belly_up' ? 6 : 5 });
  }
}
// The rest reminder: the yarn ball rolls in trailing its strand, then is batted
// from paw to paw; moments where the strand lies away from the ball.
for (const [leftHandedMouse, breakMs] of [[false, 400], [false, 800], [false, 2500], [false, 3500], [true, 800], [true, 2500]]) {
  STATES.push({
    name: `the yarn ball ${breakMs} ms into the rest reminder${leftHandedMouse ? ' with a left-hand mouse' : ''}`,
    config: { leftHandedMouse }, pomodoro: false, breakMs, rects: 6,
  });
}

testCoverage(STATES);
