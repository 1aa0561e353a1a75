// The frog's life around the keys: croaks, the break-time firefly, petting's rebound, and the
// hand-over of the running state between the frog and the shared machine.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FrogStateMachine, transferPetRuntimeState } from '../../../web/src/engine/frogStateMachine.js';
import { PetStateMachine } from '../../../web/src/engine/stateMachine.js';
import { makeMachine, runFrames, withRandom } from './harness.mjs';

const keys = (...codes) => new Set(codes);
const NONE = new Set();
const frog = (overrides = {}, now = 0) => makeMachine({ skin: 'moss_mochi', ...overrides }, now, FrogStateMachine);
const particleKinds = (sm) => sm.consumeParticles().map((p) => p.kind);

test('the scheduler draws croaks half the time; a croak sings and calls the next act sooner', () => {
  // Every draw returns r: the act is pool[floor(6r)], a croak's gap 4800 + 4800r from its start,
  // any other act's gap 6000 + 8000r from its end.
  const cases = [
    { r: 0, act: 'croak', nextAfterStart: 4800 },
    { r: 0.25, act: 'croak', nextAfterStart: 6000 },
    { r: 0.49, act: 'croak', nextAfterStart: 4800 + 0.49 * 4800 },
    { r: 0.5, act: 'lookL', nextAfterStart: 1700 + 10000 },
    { r: 0.7, act: 'lookR', nextAfterStart: 1700 + 6000 + 0.7 * 8000 },
    { r: 0.9, act: 'tilt', nextAfterStart: 1700 + 6000 + 0.9 * 8000 },
  ];
  for (const { r, act, nextAfterStart } of cases) {
    withRandom([r], () => {
      const { sm } = frog();
      runFrames(sm, 0, 3792);
      assert.equal(sm.act, null, `r ${r}: the first act comes 3800 ms after construction`);
      sm.tick(0.016, 3808);
      const duration = act === 'croak' ? 1850 : 1700;
      assert.deepEqual([sm.act, sm.actStartAt, sm.actUntil], [act, 3808, 3808 + duration], `r ${r}`);
      assert.equal(sm.nextAct, 3808 + nextAfterStart, `r ${r}`);
      assert.equal(sm.croakStartAt, act === 'croak' ? 3808 : -1e9, `r ${r}`);
      assert.deepEqual(particleKinds(sm), act === 'croak' ? ['croak_note'] : [], `r ${r}`);
      runFrames(sm, 3808, 3808 + duration + 16);
      assert.equal(sm.act, null, `r ${r}: the act ends after its duration`);
      assert.deepEqual(particleKinds(sm), [], `r ${r}: one note per croak`);
      sm.dispose();
    });
  }
});

test('a croak asked for by name puffs, sings and spaces the next act like a scheduled one', () => {
  withRandom([0.25], () => {
    const { sm } = frog();
    runFrames(sm, 0, 1000);
    assert.equal(sm.triggerIdleAct('croak', 1010), true);
    assert.deepEqual(
      [sm.act, sm.actStartAt, sm.actUntil, sm.croakStartAt, sm.nextAct],
      ['croak', 1010, 1010 + 1850, 1010, 1010 + 6000],
    );
    assert.deepEqual(particleKinds(sm), ['croak_note']);
    sm.tick(0.016, 1026);
    assert.equal(sm.croakStartAt, 1010, 'the next frame does not restart it');
    assert.deepEqual(particleKinds(sm), []);
    sm.dispose();
  });
});

test('the firefly loops orbit, shoot, reel, chew and respawn while the reminder shows', () => {
  withRandom([0.25], () => {
    const { sm, named } = frog();
    sm.triggerBreakReminder(1000);
    assert.deepEqual(sm.firefly, { phase: 'orbit', phaseStartAt: 1000, orbitSeed: 0.5 * Math.PI, pendingBurst: false });
    const seen = [{ phase: 'orbit', at: 1000, shots: 0, burst: false, particles: [], thump: 0 }];
    let t = 1000;
    while (t < 5400) {
      t += 1;
      sm.tick(0.001, t);
      if (seen[seen.length - 1].phase !== sm.firefly.phase) {
        seen.push({
          phase: sm.firefly.phase,
          at: t,
          shots: named('onFireflyShoot').length,
          burst: sm.consumeFireflyBurst(),
          particles: particleKinds(sm),
          thump: Number(sm.thump.toFixed(3)),
        });
      }
      assert.equal(sm.firefly.phaseStartAt, seen[seen.length - 1].at);
    }
    const chewThump = Number((0.45 * Math.exp(-13 * 0.135)).toFixed(3));
    assert.deepEqual(seen, [
      { phase: 'orbit', at: 1000, shots: 0, burst: false, particles: [], thump: 0 },
      { phase: 'shoot', at: 3500, shots: 1, burst: false, particles: [], thump: 0 },
      { phase: 'reel', at: 3595, shots: 1, burst: true, particles: [], thump: 0.45 },
      { phase: 'chew', at: 3730, shots: 1, burst: false, particles: ['heart'], thump: chewThump },
      { phase: 'respawn', at: 4880, shots: 1, burst: false, particles: [], thump: 0 },
      { phase: 'orbit', at: 5330, shots: 1, burst: false, particles: [], thump: 0 },
    ]);
    assert.equal(sm.firefly.orbitSeed, 0.5 * Math.PI, 'each orbit draws its own seed');
    assert.equal(sm.consumeFireflyBurst(), false, 'each catch bursts once');
    sm.dispose();
  });
});

test('clicking the firefly hurries the catch only while it orbits', () => {
  const cases = [
    { name: 'orbiting', clickAt: 2000, wantAnswer: true, wantBurstAt: 2095 },
    { name: 'chewing', clickAt: 3800, wantAnswer: false, wantBurstAt: 3595 },
    { name: 'respawning', clickAt: 5000, wantAnswer: false, wantBurstAt: 3595 },
  ];
  for (const { name, clickAt, wantAnswer, wantBurstAt } of cases) {
    const { sm, named } = frog();
    sm.triggerBreakReminder(1000);
    let burstAt = null;
    let t = 1000;
    while (t < clickAt) {
      t += 1;
      sm.tick(0.001, t);
      if (sm.consumeFireflyBurst()) burstAt = t;
    }
    const phaseBefore = sm.firefly.phase;
    assert.equal(sm.snatchFireflyNow(clickAt), wantAnswer, name);
    if (wantAnswer) {
      assert.deepEqual(
        [sm.firefly.phase, sm.firefly.phaseStartAt, sm.breakEnteredAt, sm.lastInput],
        ['shoot', clickAt, clickAt, clickAt],
        name,
      );
      assert.equal(named('onFireflyShoot').length, 1, name);
      while (burstAt === null) {
        t += 1;
        sm.tick(0.001, t);
        if (sm.consumeFireflyBurst()) burstAt = t;
      }
    } else {
      assert.deepEqual([sm.firefly.phase, sm.breakEnteredAt], [phaseBefore, 1000], name);
    }
    assert.equal(burstAt, wantBurstAt, name);
    sm.dispose();
  }
  const { sm } = frog();
  assert.equal(sm.snatchFireflyNow(1000), false, 'no firefly outside the reminder');
  sm.dispose();
});

test('the firefly comes with every way into the reminder and leaves with every way out', () => {
  const remind = (sm, t) => sm.triggerBreakReminder(t);
  const finishFocus = (sm, t) => {
    sm.startPomodoro(1, 5, t - 60000);
    sm.focusRemainingSec = 0.001;
    sm.tick(0.05, t);
  };
  const skipFocus = (sm, t) => {
    sm.startPomodoro(25, 5, t);
    sm.skipPomodoroPhase(t);
  };
  // atOnce: the firefly leaves with the reminder, else at the next frame.
  const ways = [
    { name: 'a key press', in: remind, out: (sm, t) => sm.setInput(keys('KeyA'), NONE, null, t), atOnce: true },
    { name: 'acknowledged', in: remind, out: (sm, t) => sm.acknowledgeBreak(t), atOnce: true },
    { name: 'focus ends, then reset', in: finishFocus, out: (sm, t) => sm.resetPomodoro(t), atOnce: false },
    { name: 'focus skipped, then sleep', in: skipFocus, out: (sm, t) => sm.toggleSleep(t), atOnce: false },
    { name: 'unattended for 120 s', in: remind, out: (sm, t) => runFrames(sm, t, t + 120016), atOnce: true },
  ];
  for (const way of ways) {
    const { sm } = frog({ sleepTimeoutSec: 7200 });
    way.in(sm, 1000);
    assert.equal(sm.mode, 'break_reminder', way.name);
    assert.deepEqual([sm.firefly.phase, sm.firefly.phaseStartAt], ['orbit', 1000], way.name);
    runFrames(sm, 1000, 3600, 1);
    assert.equal(sm.firefly.phase, 'reel', way.name);
    way.out(sm, 3600);
    assert.notEqual(sm.mode, 'break_reminder', way.name);
    if (!way.atOnce) {
      assert.equal(sm.firefly.phase, 'reel', `${way.name}: still out until the next frame`);
      sm.tick(0.016, 3616);
    }
    assert.equal(sm.firefly.phase, 'idle', way.name);
    assert.equal(sm.consumeFireflyBurst(), false, `${way.name}: a pending burst is dropped`);
    sm.dispose();
  }
});

test('a resumed break brings the firefly back at the next frame', () => {
  const { sm } = frog();
  sm.startPomodoro(25, 5, 1000);
  sm.skipPomodoroPhase(1000);
  sm.togglePausePomodoro(1500);
  sm.acknowledgeBreak(1500);
  runFrames(sm, 1500, 2000);
  assert.equal(sm.firefly.phase, 'idle');
  sm.togglePausePomodoro(2000);
  assert.equal(sm.mode, 'break_reminder');
  sm.tick(0.016, 2016);
  assert.deepEqual([sm.firefly.phase, sm.firefly.phaseStartAt], ['orbit', 2016]);
  sm.dispose();
});

test('the end of petting marks the belly rebound; a release without petting does not', () => {
  const { sm } = frog();
  sm.setPetting(false, -1, 500);
  assert.equal(sm.petReleaseAt, -1e9);
  sm.setPetting(true, 1, 1000);
  sm.setPetting(true, 1, 1100);
  assert.equal(sm.petReleaseAt, -1e9);
  sm.setPetting(false, -1, 1600);
  assert.equal(sm.petReleaseAt, 1600);
  sm.setPetting(false, -1, 1700);
  assert.equal(sm.petReleaseAt, 1600);
  sm.dispose();
});

const CARRIED = [
  'mode', 'todayKeystrokes', 'todayClicks', 'pomoPhase', 'pomoPaused', 'pomoFocusSec', 'pomoBreakSec',
  'focusRunning', 'focusTotalSec', 'focusRemainingSec', 'todayPomodoros', '_pomoDate', 'waterElapsedSec',
  'breakEnteredAt', 'reduceMotion',
];
const pick = (sm, names) => Object.fromEntries(names.map((n) => [n, sm[n]]));

test('a swap from the cat to the frog mid-focus carries the running state but no held input', () => {
  const cat = makeMachine({ skin: 'liquid_black', sleepTimeoutSec: 7200 }, 0).sm;
  cat.startPomodoro(30, 7, 0);
  cat.onPointerMove(100, 80, 500, { normX: 0.2, normY: 0.3 });
  cat.onPointerMove(140, 90, 600, { normX: 0.25, normY: 0.31 });
  cat.setInput(keys('KeyA'), keys('left'), null, 1000);
  cat.setInput(keys('KeyA', 'Enter'), NONE, null, 1100);
  runFrames(cat, 0, 61000);
  cat.setInput(keys('KeyA', 'Enter', 'KeyJ'), keys('left'), null, 61000);
  cat.reduceMotion = true;
  cat.setPetting(true, 1, 61010);

  const { sm: frogSm, named } = frog({ sleepTimeoutSec: 7200 }, 61050);
  transferPetRuntimeState(cat, frogSm);
  assert.deepEqual(pick(frogSm, CARRIED), pick(cat, CARRIED));
  assert.equal(frogSm.mode, 'focus');
  assert.equal(frogSm.pomoFocusSec, 1800);
  assert.ok(frogSm.focusRemainingSec < 1800 - 60);
  assert.deepEqual([frogSm.todayKeystrokes, frogSm.todayClicks, frogSm.reduceMotion], [3, 2, true]);
  for (const key of ['pointerClient', 'pointerNorm', 'lastPointerClient']) {
    assert.deepEqual(frogSm[key], cat[key], key);
    assert.notEqual(frogSm[key], cat[key], `${key} is a copy`);
  }
  cat.pointerClient.x = 999;
  assert.equal(frogSm.pointerClient.x, 140);

  assert.deepEqual([frogSm.down.size, frogSm.shownKeys.size, frogSm.buttonsDown, frogSm.mouseDown], [0, 0, 0, false]);
  assert.deepEqual([frogSm.paws.L.held, frogSm.paws.R.held, frogSm.tongue.held, frogSm.tongue.mode], [0, 0, 0, 'rest']);
  assert.deepEqual([frogSm.pet, frogSm.act, frogSm.lastInput], [false, null, 61050]);

  frogSm.setInput(keys('KeyA', 'Enter', 'KeyJ'), keys('left'), null, 61100);
  assert.deepEqual([...frogSm.down.entries()], [['KeyA', 'R'], ['Enter', 'tongue'], ['KeyJ', 'L']]);
  assert.equal(frogSm.todayKeystrokes, 6, 'the still-held keys strike again and count on');
  assert.equal(named('onKeyActivity').length, 3);
  cat.dispose();
  frogSm.dispose();
});

test('a swap while the reminder shows keeps it and its unattended time; the firefly comes next frame', () => {
  const cat = makeMachine({ skin: 'liquid_black' }, 0).sm;
  cat.triggerBreakReminder(5000);
  runFrames(cat, 5000, 65000);
  const { sm: frogSm } = frog({}, 65000);
  transferPetRuntimeState(cat, frogSm);
  assert.deepEqual([frogSm.mode, frogSm.breakEnteredAt, frogSm.firefly.phase], ['break_reminder', 5000, 'idle']);
  frogSm.tick(0.016, 65016);
  assert.deepEqual([frogSm.firefly.phase, frogSm.firefly.phaseStartAt], ['orbit', 65016]);
  runFrames(frogSm, 65016, 124984);
  assert.equal(frogSm.mode, 'break_reminder');
  frogSm.tick(0.016, 125000);
  assert.equal(frogSm.mode, 'awake', 'dismissed 120 s after the cat entered it');
  cat.dispose();
  frogSm.dispose();
});

test('a swap back to the shared machine leaves it without any of the frog\'s fields', () => {
  const { sm: frogSm } = frog();
  frogSm.triggerBreakReminder(1000);
  frogSm.setInput(keys('Enter'), NONE, null, 1010);
  frogSm.triggerIdleAct('croak', 1020);
  frogSm.onPointerLeaveWindow();
  const cat = new PetStateMachine({ skin: 'liquid_black' }, {}, 1030);
  cat.onPointerMove(5, 5, 1030, { normX: 0.1, normY: 0.1 });
  transferPetRuntimeState(frogSm, cat);
  assert.deepEqual(pick(cat, CARRIED), pick(frogSm, CARRIED));
  assert.deepEqual([cat.pointerClient, cat.pointerNorm, cat.lastPointerClient], [null, null, null]);
  for (const key of ['tongue', 'firefly', 'croakStartAt', 'petReleaseAt', 'consumeFireflyBurst', 'snatchFireflyNow']) {
    assert.equal(cat[key], undefined, key);
  }
  transferPetRuntimeState(null, cat);
  transferPetRuntimeState(cat, undefined);
  assert.equal(cat.mode, 'awake');
  cat.dispose();
  frogSm.dispose();
});
