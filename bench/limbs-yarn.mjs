// Per-frame cost of the cat's forelimbs (both legs posed and their tubes
// rewritten) and of the yarn ball's step (physics, bats, the rope and its
// tubes), called directly in headless Chromium on the renderer harness.
//
//   node bench/limbs-yarn.mjs [calls]
import { openHarness } from '../tests/browser/lib/session.mjs';

const CALLS = Number(process.argv[2]) || 3000;

const session = await openHarness();
try {
  const result = await session.page.evaluate(async (calls) => {
    await harness.build();
    const { clock, sm } = harness;
    const r = harness.renderer;
    const dt = 1 / 60;
    const time = (fn) => {
      for (let i = 0; i < 200; i += 1) fn(i);
      const t0 = clock.realNow();
      for (let i = 0; i < calls; i += 1) fn(i);
      return ((clock.realNow() - t0) / calls) * 1000;
    };
    const keys = ['KeyA', 'KeyS', 'KeyJ', 'KeyK'];
    const typing = sm.computeFlags(clock.now());
    const legsTyping = time((i) => {
      const now = clock.now() + i * 16;
      if (i % 6 === 0) {
        const paw = sm.paws[i % 12 === 0 ? 'L' : 'R'];
        Object.assign(paw, { tapAt: now, strikeSeq: paw.strikeSeq + 1, target: { code: keys[i % 4] }, held: 0 });
      }
      r._poseLegs(now, dt, typing);
    });

    sm.mode = 'break_reminder';
    for (let i = 0; i < 200; i += 1) {
      sm.wokeAt = clock.now();
      clock.frame(16);
    }
    const playing = sm.computeFlags(clock.now());
    const start = clock.now();
    const yarnStep = time((i) => r.yarnBall.update(start + i * 16, dt, playing));
    const legsPlaying = time((i) => r._poseLegs(start + i * 16, dt, playing));
    return { legsTyping, legsPlaying, yarnStep };
  }, CALLS);
  const us = (v) => `${v.toFixed(1)} µs`;
  console.log(`calls per measurement: ${CALLS}`);
  console.log(`_poseLegs while typing:    ${us(result.legsTyping)} per frame`);
  console.log(`_poseLegs while playing:   ${us(result.legsPlaying)} per frame`);
  console.log(`yarn ball update in a break: ${us(result.yarnStep)} per frame`);
} finally {
  await session.close();
}
