import test from 'node:test';
import assert from 'node:assert/strict';
import {
  IDLE_ACT_POOL_BASE,
  IDLE_ACT_POOL_DEEP,
  IDLE_ACT_POOL_DEEP_NO_BELLY,
} from '../../../web/src/engine/stateMachine.js';
import { makeMachine, runFrames, withRandom } from './harness.mjs';

const NONE = new Set();

// One key press and release, with frames in between so that strikes land.
function tap(sm, code, at, holdMs = 30) {
  sm.setInput(new Set([code]), NONE, null, at);
  sm.tick(0.001, at + 1);
  sm.setInput(NONE, NONE, null, at + holdMs);
}

function pat(sm, at) {
  sm.setPetting(true, 1, at);
  sm.setPetting(false, 1, at + 50);
}

test('dragging: a repeated start does nothing; the start ends petting, inputs and anger', () => {
  const { sm, named } = makeMachine();
  sm.setInput(new Set(['KeyJ']), NONE, null, 900);
  sm.setPetting(true, 1, 1000);
  sm.anger = 0.5;
  const before = named('onStateChange').length;
  sm.setDragging(true, 1100);
  sm.setDragging(true, 1200);
  assert.equal(named('onStateChange').length, before + 1);
  assert.deepEqual([sm.pet, sm.happyUntil, sm.anger, sm.down.size], [false, 0, 0, 0]);
  assert.deepEqual(sm.consumeChipReleases(), [{ code: 'KeyJ', at: 1100 }]);
  const flags = sm.tick(0.016, 1216);
  assert.deepEqual([flags.dragging, flags.typing, flags.calm, flags.hover], [true, false, false, false]);
  sm.setDragging(false, 1300);
  assert.equal(sm.calmSince, 1300);
  sm.dispose();
});

test('petting keeps the pet happy, with a 900 ms afterglow that holds off the mouse and calm', () => {
  const { sm, named } = makeMachine({ skin: 'zen_capybara' });
  const before = named('onStateChange').length;
  sm.setPetting(false, 1, 500);
  assert.equal(named('onStateChange').length, before, 'ending petting that never began emits nothing');
  assert.equal(sm.happyUntil, 0);

  sm.onPointerMove(0, 0, 900);
  sm.onPointerMove(50, 0, 1000);
  sm.setPetting(true, 1, 1000);
  assert.equal(sm.computeFlags(5000).happy, true);
  sm.setPetting(false, 1, 5000);
  const during = sm.computeFlags(5899);
  assert.deepEqual([during.happy, during.mouseOn, during.mousing, during.calm], [true, false, false, false]);
  sm.lastMouse = 5800;
  assert.equal(sm.computeFlags(5899).mouseOn, false);
  const after = sm.computeFlags(5900);
  assert.deepEqual([after.happy, after.mouseOn], [false, true]);
  sm.dispose();
});

test('a skin change clears the behaviour state only when it changes the series', () => {
  const cases = [
    { skin: 'silver_fold', cleared: false },
    { skin: 'zen_capybara', cleared: true },
  ];
  for (const { skin, cleared } of cases) {
    const { sm } = makeMachine();
    sm.triggerIdleAct('lookL', 1000);
    sm.triggerTailPoke(1000);
    sm.updateConfig({ skin }, 1100);
    assert.equal(sm.act, cleared ? null : 'lookL', skin);
    assert.equal(sm.tailAct, cleared ? null : 'poke_fluff', skin);
    if (cleared) assert.deepEqual([sm.nextAct, sm.nextTailAct, sm.lastMouse], [7100, 6300, -1e9]);
    sm.dispose();
  }
});

test('the pat streak flops the cat on the fourth counted pat within 4500 ms', () => {
  const cases = [
    { name: 'four pats 500 ms apart', times: [0, 500, 1000, 1500], flopAt: 3 },
    { name: 'four pats 5 s apart', times: [0, 5000, 10000, 15000], flopAt: null },
    { name: 'a pat 100 ms after the previous is not counted', times: [0, 500, 600, 1100, 1600], flopAt: 4 },
  ];
  for (const { name, times, flopAt } of cases) {
    const { sm } = makeMachine();
    times.forEach((t, i) => {
      sm.consumeParticles();
      pat(sm, 10000 + t);
      const flopped = sm.act === 'belly_up';
      assert.equal(flopped, i === flopAt, `${name}, pat ${i + 1}`);
      if (flopped) {
        assert.deepEqual([sm.pet, sm.happyUntil, sm.petStreakTimes.length], [false, 0, 0], name);
        assert.deepEqual(sm.consumeParticles(), [{ kind: 'heart' }], name);
      }
    });
    sm.dispose();
  }
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  [0, 300, 600, 900, 1200].forEach((t) => pat(sm, 10000 + t));
  assert.equal(sm.act, null, 'only a cat flops');
  sm.dispose();
});

test('long petting flops the cat, and a belly rub extends the act', () => {
  const { sm, named } = makeMachine();
  sm.setPetting(true, 1, 1000);
  sm.consumeParticles();
  withRandom([0.99], () => runFrames(sm, 1000, 2584, 16));
  assert.equal(sm.act, null);
  const states = named('onStateChange').length;
  withRandom([0.99], () => sm.tick(0.016, 2600));
  assert.equal(sm.act, 'belly_up');
  assert.equal(sm.pet, false);
  assert.deepEqual(sm.consumeParticles(), [{ kind: 'heart' }]);
  assert.equal(named('onStateChange').length, states + 1);

  assert.equal(sm.triggerBellyRub(9000), true);
  assert.equal(sm.actUntil, 12200);
  assert.deepEqual(sm.consumeParticles(), [{ kind: 'heart' }, { kind: 'heart' }]);
  assert.equal(sm.computeFlags(10149).bellyRub, true);
  assert.equal(sm.computeFlags(10150).bellyRub, false);
  sm.dispose();
});

test('typing ends the belly-up act in the frame typing turns on; the mouse does not', () => {
  const { sm, named } = makeMachine();
  sm.triggerIdleAct('belly_up', 1000);
  sm.onPointerMove(0, 0, 1100);
  sm.onPointerMove(40, 40, 1110);
  sm.setInput(NONE, new Set(['left']), null, 1120);
  sm.setInput(NONE, NONE, null, 1150);
  sm.tick(0.016, 1200);
  assert.equal(sm.act, 'belly_up');
  assert.equal(sm.lastMouse, -1e9, 'mouse input during the act is no mouse activity');
  assert.equal(named('onMouseClickActivity').length, 1, 'the click still counts');
  sm.setInput(new Set(['KeyJ']), NONE, null, 1300);
  assert.equal(sm.act, 'belly_up');
  sm.tick(0.016, 1316);
  assert.equal(sm.act, null);
  sm.dispose();
});

test('the idle act pool depends on the species, the calm time and the last belly-up', () => {
  const cases = [
    { skin: 'liquid_black', calm: 44000, pool: IDLE_ACT_POOL_BASE },
    { skin: 'liquid_black', calm: 45000, pool: IDLE_ACT_POOL_DEEP },
    { skin: 'liquid_black', calm: 45000, bellyAgo: 89999, pool: IDLE_ACT_POOL_DEEP_NO_BELLY },
    { skin: 'liquid_black', calm: 45000, bellyAgo: 90000, pool: IDLE_ACT_POOL_DEEP },
    { skin: 'ink_spider', calm: 100000, pool: IDLE_ACT_POOL_BASE },
    { skin: 'zen_capybara', calm: 100000, pool: IDLE_ACT_POOL_BASE },
  ];
  for (const { skin, calm, bellyAgo, pool } of cases) {
    const { sm } = makeMachine({ skin });
    if (bellyAgo !== undefined) sm.lastBellyUpAt = 200000 - bellyAgo;
    assert.deepEqual(sm.getIdleActPool(calm, 200000), pool, JSON.stringify({ skin, calm, bellyAgo }));
    sm.dispose();
  }
  const count = (pool, name) => pool.filter((a) => a === name).length;
  assert.deepEqual(['ear', 'lick', 'lookL', 'lookR', 'tilt'].map((a) => count(IDLE_ACT_POOL_BASE, a)), [2, 2, 1, 1, 1]);
  assert.equal(IDLE_ACT_POOL_BASE.includes('belly_up') || IDLE_ACT_POOL_BASE.includes('stretch'), false);
});

test('the scheduler draws from the base pool until the cat has been calm for 45 s', () => {
  const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
  const drawn = [];
  withRandom([0.7], () => {
    let t = 0;
    while (t < 70000) {
      t += 50;
      sm.tick(0.05, t);
      if (sm.act && sm.actStartAt === t) drawn.push([t, sm.act]);
    }
  });
  assert.ok(drawn.length >= 3);
  assert.equal(drawn[0][0], 6050, 'the first act waits 6000 ms');
  for (const [t, act] of drawn) assert.equal(act, t < 45000 ? 'ear' : 'belly_up', `act at ${t}`);
  sm.dispose();
});

test('three Space presses 300 ms apart: a paw, then the tail twice, the third adding anger', () => {
  const { sm, named } = makeMachine();
  const sides = [];
  for (const [i, at] of [1000, 1300, 1600].entries()) {
    tap(sm, 'Space', at);
    sides.push(named('onKeyActivity')[i].args[0].side);
    if (i < 2) assert.equal(sm.anger, 0);
    runFrames(sm, at + 30, at + 290, 16);
  }
  assert.deepEqual(sides, ['L', 'T', 'T']);
  assert.ok(Math.abs(sm.anger - 0.25) < 0.02, `anger ${sm.anger}`);
  sm.dispose();
});

test('a tail strike lands at once as still held, and releases its chip on the key release', () => {
  const { sm } = makeMachine();
  tap(sm, 'Space', 1000);
  sm.consumeLandEvents();
  sm.consumeChipReleases();
  sm.setInput(new Set(['Space']), NONE, new Map([['Space', 'space']]), 1300);
  assert.deepEqual(sm.consumeLandEvents(),
    [{ code: 'Space', label: 'space', side: 'T', stillHeld: true, at: 1300, heavy: false, angry: false }]);
  assert.equal(sm.down.get('Space'), 'T');
  assert.equal(sm.tailAct, 'tap_key');
  sm.tick(0.016, 1316);
  assert.deepEqual(sm.consumeChipReleases(), []);
  sm.setInput(NONE, NONE, null, 1400);
  assert.deepEqual(sm.consumeChipReleases(), [{ code: 'Space', at: 1400 }]);
  sm.dispose();
});

test('anger rises on a Space burst and the angry state ends only after its hold', () => {
  const cases = [
    { name: 'natural decay', forceLowAnger: false },
    { name: 'anger low before the hold ends', forceLowAnger: true },
  ];
  for (const { name, forceLowAnger } of cases) {
    const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
    let last = 0;
    let becameAngryAt = null;
    for (let i = 0; i < 6; i++) {
      last = 1000 + 200 * i;
      sm.consumeParticles();
      tap(sm, 'Space', last, 20);
      if (sm.isAngry && becameAngryAt === null) {
        becameAngryAt = last;
        assert.deepEqual(sm.consumeParticles(), [{ kind: 'anger' }], `${name}: a forced anger particle`);
      }
      runFrames(sm, last + 20, last + 180, 16);
    }
    assert.equal(becameAngryAt, 1800, `${name}: angry on the fifth Space press`);
    assert.equal(sm.angryUntil, last + 2600);
    if (forceLowAnger) sm.anger = 0.1;
    let t = last + 180;
    while (sm.isAngry) {
      t += 16;
      sm.tick(0.016, t);
    }
    assert.ok(t > last + 2600, `${name}: the hold passed (${t})`);
    assert.ok(sm.anger <= 0.25, name);
    if (forceLowAnger) assert.ok(t <= last + 2600 + 16, `${name}: ends at the first frame after the hold`);
    sm.dispose();
  }
});

test('petting calms an angry or annoyed cat with an extra heart; a slight anger is left alone', () => {
  const cases = [
    { name: 'angry', anger: 0.9, angry: true, hearts: 2, angerAfter: 0 },
    { name: 'annoyed', anger: 0.2, angry: false, hearts: 2, angerAfter: 0 },
    { name: 'slight', anger: 0.05, angry: false, hearts: 1, angerAfter: 0.05 },
  ];
  for (const { name, anger, angry, hearts, angerAfter } of cases) {
    const { sm } = makeMachine();
    sm.anger = anger;
    sm.isAngry = angry;
    sm.angryUntil = angry ? 5000 : 0;
    sm.setPetting(true, 1, 1000);
    const kinds = sm.consumeParticles().map((p) => p.kind);
    assert.deepEqual(kinds, Array(hearts).fill('heart'), name);
    assert.deepEqual([sm.anger, sm.isAngry], [angerAfter, false], name);
    if (angry) assert.equal(sm.angryUntil, 0, `${name}: the hold is cleared`);
    sm.dispose();
  }
});

test('fast typing hands other keys to the tail at most once per cooldown', () => {
  const { sm, named } = makeMachine({ sleepTimeoutSec: 7200 });
  const codes = ['KeyJ', 'KeyF'];
  for (let i = 0; i < 24; i++) {
    const at = 1000 + 40 * i;
    sm.setInput(new Set([codes[i % 2]]), NONE, null, at);
    sm.tick(0.016, at + 16);
    sm.setInput(NONE, NONE, null, at + 30);
  }
  const tail = named('onKeyActivity').map((c, i) => ({ ...c.args[0], at: 1000 + 40 * i })).filter((a) => a.side === 'T');
  assert.ok(tail.length >= 2, `tail strikes: ${tail.length}`);
  for (let i = 1; i < tail.length; i++) {
    const gap = tail[i].at - tail[i - 1].at;
    assert.ok(gap >= (tail[i].angry ? 190 : 240), `gap ${gap} (angry ${tail[i].angry})`);
  }
  sm.dispose();
});

test('other species never grow angry, use a tail or sigh', () => {
  for (const skin of ['ink_spider', 'moss_mochi', 'zen_capybara']) {
    const { sm, named } = makeMachine({ skin, sleepTimeoutSec: 7200 });
    let t = 1000;
    for (let i = 0; i < 20; i++) {
      t += 60;
      tap(sm, i % 3 === 0 ? 'Space' : ['KeyJ', 'KeyF'][i % 2], t, 20);
      sm.tick(0.016, t + 40);
    }
    sm.anger = 0.9;
    sm.isAngry = true;
    let sighed = false;
    for (let k = 0; k < 200; k++) {
      t += 16;
      const flags = sm.tick(0.016, t);
      sighed = sighed || flags.postBurstSigh || flags.angry;
    }
    assert.equal(named('onKeyActivity').some((c) => c.args[0].side === 'T'), false, skin);
    assert.deepEqual([sm.anger, sm.isAngry, sighed, sm.postBurstSighAt], [0, false, false, -1e9], skin);
    assert.equal(sm.triggerTailPoke(t), false, skin);
    assert.equal(sm.triggerAngryDemo(t), false, skin);
    sm.dispose();
  }
});

test('a typing burst is followed by one sigh after a 480 ms pause', () => {
  const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
  for (let i = 0; i < 8; i++) tap(sm, ['KeyJ', 'KeyF'][i % 2], 1000 + 70 * i, 20);
  const lastKey = sm.lastKey;
  assert.ok(sm.burstPeakRate >= 5.5, `peak ${sm.burstPeakRate}`);
  let t = lastKey;
  let sighAt = null;
  while (t < lastKey + 3000) {
    t += 16;
    const flags = sm.tick(0.016, t);
    if (flags.postBurstSigh && sighAt === null) sighAt = t;
  }
  assert.ok(sm.postBurstSighAt >= lastKey + 480 && sm.postBurstSighAt < lastKey + 480 + 16);
  assert.equal(sighAt, sm.postBurstSighAt, 'the cat layer runs before the flags of its frame');
  assert.equal(sm.burstPeakRate, 0);
  sm.dispose();
});

test('Enter nods a cat for 260 ms', () => {
  for (const [skin, nods] of [['british_blue', true], ['zen_capybara', false]]) {
    const { sm } = makeMachine({ skin });
    tap(sm, 'NumpadEnter', 1000);
    assert.equal(sm.computeFlags(1259).enterNod, nods, skin);
    assert.equal(sm.computeFlags(1260).enterNod, false, skin);
    sm.dispose();
  }
});

test('the tail poke works only on an awake cat, and reduced motion cuts its act short', () => {
  const refusals = [
    ['asleep', (sm) => sm.toggleSleep(900)],
    ['in the reminder', (sm) => sm.triggerBreakReminder(900)],
    ['dragged', (sm) => sm.setDragging(true, 900)],
    ['belly-up', (sm) => sm.triggerIdleAct('belly_up', 900)],
  ];
  for (const [name, setup] of refusals) {
    const { sm, named } = makeMachine();
    setup(sm);
    assert.equal(sm.triggerTailPoke(1000), false, name);
    assert.equal(named('onTailPoke').length, 0, name);
    sm.dispose();
  }
  const { sm, named } = makeMachine();
  sm.setReduceMotion(true);
  assert.equal(sm.triggerTailPoke(1000), true);
  assert.equal(named('onTailPoke').length, 1);
  assert.equal(sm.tailAct, 'poke_fluff');
  sm.tick(0.016, 1016);
  assert.equal(sm.tailAct, null);
  assert.equal(sm.computeFlags(1949).tailPoked, true);
  assert.equal(sm.computeFlags(1950).tailPoked, false);
  sm.dispose();
});

test('reduced motion starts no idle or tail act and ends running ones at once', () => {
  const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
  sm.triggerIdleAct('lookL', 100);
  sm.triggerTailAct('sweep', 100);
  sm.setReduceMotion(true);
  assert.deepEqual([sm.act, sm.tailAct], [null, null]);
  runFrames(sm, 100, 30000, 50);
  assert.deepEqual([sm.act, sm.tailAct], [null, null]);
  sm.setPetting(true, 1, 30000);
  runFrames(sm, 30000, 33000, 50);
  assert.equal(sm.act, null, 'no long-petting flop');
  sm.dispose();
});

test('the idle tail scheduler sweeps or flicks a calm cat after 5200 ms', () => {
  for (const [draw, act] of [[0.61, 'sweep'], [0.62, 'flick']]) {
    const { sm } = makeMachine();
    withRandom([draw], () => runFrames(sm, 0, 5250, 50));
    assert.equal(sm.tailAct, act);
    assert.equal(sm.tailActStartAt, 5250);
    sm.dispose();
  }
});

test('idle acts by name, and the belly rub outside the belly-up act', () => {
  const { sm } = makeMachine();
  assert.equal(sm.triggerBellyRub(100), false);
  for (const bad of ['', null, undefined, 42]) assert.equal(sm.triggerIdleAct(bad, 100), false, String(bad));
  sm.toggleSleep(150);
  assert.equal(sm.triggerIdleAct('tilt', 200), true);
  assert.deepEqual([sm.mode, sm.act, sm.actUntil, sm.lastKey, sm.lastMouse], ['awake', 'tilt', 1900, -1e9, -1e9]);
  sm.dispose();
});

test('the angry preview slams Space with the tail without holding a key', () => {
  const { sm, named } = makeMachine();
  assert.equal(sm.triggerAngryDemo(1000), true);
  assert.deepEqual(sm.consumeLandEvents(),
    [{ code: 'Space', label: 'space', side: 'T', stillHeld: false, at: 1000, heavy: true, angry: true }]);
  assert.deepEqual(named('onKeyActivity')[0].args[0],
    { code: 'Space', label: 'space', side: 'T', heavy: true, angry: true, isSpace: true, todayKeystrokes: 0 });
  assert.deepEqual(sm.consumeParticles(), [{ kind: 'anger' }]);
  assert.deepEqual([sm.down.size, sm.tailAct, sm.anger, sm.computeFlags(1000).angry], [0, 'slam_key', 1, true]);
  sm.dispose();
});

test('blinks: the first after 2500 ms, then gaps of 2600 to 5600 ms; waking shuts the eyes', () => {
  const { sm } = makeMachine();
  withRandom([0.5], () => {
    runFrames(sm, 0, 2500, 50);
    assert.equal(sm.blinkUntil, 0);
    sm.tick(0.05, 2550);
  });
  assert.deepEqual([sm.blinkUntil, sm.blinkAt], [2680, 2550 + 4100]);
  sm.toggleSleep(3000);
  sm.wake(4000);
  assert.deepEqual([sm.blinkUntil, sm.blinkAt, sm.wokeAt, sm.bounceAt], [4320, 4620, 4000, 4150]);
  sm.dispose();
});

test('hearts come while petted and sleep marks while asleep, each by a draw per frame', () => {
  const cases = [
    { setup: (sm) => sm.setPetting(true, 1, 100), draw: 0.04, kind: 'heart', count: 10 },
    { setup: (sm) => sm.setPetting(true, 1, 100), draw: 0.06, kind: 'heart', count: 0 },
    { setup: (sm) => sm.toggleSleep(100), draw: 0.01, kind: 'zzz', count: 10 },
    { setup: (sm) => sm.toggleSleep(100), draw: 0.02, kind: 'zzz', count: 0 },
  ];
  for (const { setup, draw, kind, count } of cases) {
    const { sm } = makeMachine({ skin: 'zen_capybara' });
    setup(sm);
    sm.consumeParticles();
    withRandom([draw], () => runFrames(sm, 100, 260, 16));
    const got = sm.consumeParticles().filter((p) => p.kind === kind).length;
    assert.equal(got, count, `${kind} with draw ${draw}`);
    sm.dispose();
  }
});
