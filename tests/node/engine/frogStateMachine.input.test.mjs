// The frog's keys: which hand or the tongue takes each press, and the tongue's strike cycle.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FrogStateMachine } from '../../../web/src/engine/frogStateMachine.js';
import { makeMachine, runFrames, withRandom } from './harness.mjs';

const keys = (...codes) => new Set(codes);
const NONE = new Set();
const frog = (overrides = {}, now = 0) => makeMachine({ skin: 'moss_mochi', ...overrides }, now, FrogStateMachine);

test('each key goes to a hand or the tongue by mode, handedness and mouse use, with its reason', () => {
  const hand = (side) => ({ actuator: side, side, reason: null });
  const tongue = (side, reason) => ({ actuator: 'tongue', side, reason });
  // mouseAgo: ms since the last mouse movement at the press (null: no mouse use); petAgo: ms since
  // petting ended (0: still petting).
  const cases = [
    { code: 'Digit5', want: tongue('R', 'far_row') },
    { code: 'Escape', want: tongue('R', 'far_row') },
    { code: 'F12', want: tongue('L', 'far_row') },
    { code: 'NumpadSubtract', want: tongue('L', 'far_row') },
    { code: 'Enter', want: tongue('L', 'enter') },
    { code: 'NumpadEnter', want: tongue('L', 'enter') },
    { code: 'KeyJ', want: hand('L') },
    { code: 'KeyF', want: hand('R') },
    { code: 'Space', want: hand('L') },
    { code: 'ShiftLeft', want: hand('R') },
    { code: 'KeyJ', mouseAgo: 1000, want: tongue('L', 'mouse_busy') },
    { code: 'KeyF', mouseAgo: 1000, want: hand('R') },
    { code: 'Space', mouseAgo: 1000, want: hand('R') },
    { code: 'Digit9', mouseAgo: 1000, want: tongue('L', 'far_row') },
    { code: 'Enter', mouseAgo: 1000, want: tongue('L', 'enter') },
    { code: 'KeyJ', mouseAgo: 1599, want: tongue('L', 'mouse_busy') },
    { code: 'KeyJ', mouseAgo: 1600, want: hand('L') },
    { code: 'KeyJ', mouseAgo: 1000, petAgo: 0, want: hand('L') },
    { code: 'KeyJ', mouseAgo: 1000, petAgo: 500, want: hand('L') },
    { code: 'KeyJ', mouseAgo: 1000, petAgo: 1000, want: tongue('L', 'mouse_busy') },
    { leftHanded: true, code: 'KeyF', mouseAgo: 1000, want: tongue('R', 'mouse_busy') },
    { leftHanded: true, code: 'KeyJ', mouseAgo: 1000, want: hand('L') },
    { leftHanded: true, code: 'Space', mouseAgo: 1000, want: hand('L') },
    { leftHanded: true, code: 'KeyF', want: hand('R') },
    { mode: 'tongue_only', code: 'Space', want: tongue('L', 'tongue_only') },
    { mode: 'tongue_only', code: 'KeyA', want: tongue('R', 'tongue_only') },
    { mode: 'tongue_only', code: 'Digit5', want: tongue('R', 'tongue_only') },
    { mode: 'tongue_only', code: 'ShiftLeft', want: hand('R') },
    { mode: 'tongue_only', code: 'MetaRight', want: hand('L') },
    { mode: 'tongue_only', code: 'ControlRight', mouseAgo: 1000, want: hand('L') },
    { mode: 'bouncy', code: 'KeyA', want: hand('R') },
    { mode: 'bouncy', code: 'Enter', want: tongue('L', 'enter') },
    { mode: '', code: 'Minus', want: tongue('L', 'far_row') },
  ];
  for (const { mode = 'smart_hybrid', leftHanded = false, code, mouseAgo = null, petAgo = null, want } of cases) {
    const name = `${code} in ${mode || 'empty'}${leftHanded ? ', left-handed' : ''}, mouse ${mouseAgo}, pet ${petAgo}`;
    const { sm, named } = frog({ frogTongueMode: mode, leftHandedMouse: leftHanded });
    const at = 10000;
    if (mouseAgo !== null) sm.lastMouse = at - mouseAgo;
    if (petAgo !== null) {
      sm.setPetting(true, 1, at - 2000);
      if (petAgo > 0) sm.setPetting(false, 1, at - petAgo);
    }
    sm.keyDown(code, 'x', at);
    assert.deepEqual(named('onKeyActivity').map((c) => c.args[0]), [
      { code, label: 'x', side: want.side, actuator: want.actuator, reason: want.reason, todayKeystrokes: 1 },
    ], name);
    assert.equal(sm.down.get(code), want.actuator, name);
    const struck = want.actuator === 'tongue' ? sm.tongue : sm.paws[want.actuator];
    assert.equal(struck.strikeSeq, 1, name);
    assert.equal(struck.held, 1, name);
    const idle = want.actuator === 'tongue' ? [sm.paws.L, sm.paws.R] : [sm.tongue];
    assert.ok(idle.every((other) => other.strikeSeq === 0), name);
    sm.dispose();
  }
});

test('in privacy mode hands and tongue strike random spots and report only the hand', () => {
  const cases = [
    { code: 'KeyA', actuator: 'R', label: '左手', spot: { privX: 565 + 0.25 * 180, privY: 682 + 0.25 * 60 } },
    { code: 'KeyJ', actuator: 'L', label: '右手', spot: { privX: 320 + 0.25 * 175, privY: 682 + 0.25 * 60 } },
    { code: 'Digit1', actuator: 'tongue', side: 'R', label: '弹舌敲键', spot: { privX: 300 + 0.25 * 460, privY: 720 + 0.25 * 45 } },
    { code: 'Enter', actuator: 'tongue', side: 'L', label: '弹舌敲键', spot: { privX: 300 + 0.25 * 460, privY: 720 + 0.25 * 45 } },
  ];
  for (const { code, actuator, side = actuator, label, spot } of cases) {
    withRandom([0.25], () => {
      const { sm, named } = frog({ privacyMode: true });
      sm.setInput(keys(code), NONE, new Map([[code, 'shown']]), 1000);
      const struck = actuator === 'tongue' ? sm.tongue : sm.paws[actuator];
      assert.deepEqual(struck.target, { code: null, spaceOffsetDir: 0, ...spot }, code);
      assert.equal(struck.pending, null, code);
      const activity = named('onKeyActivity')[0].args[0];
      assert.deepEqual([activity.label, activity.side, activity.actuator], [label, side, actuator], code);
      runFrames(sm, 1000, 1300);
      assert.deepEqual(sm.consumeLandEvents(), [], code);
      sm.setInput(NONE, NONE, null, 1400);
      assert.deepEqual(sm.consumeChipReleases(), [{ code, at: 1400 }], code);
      sm.dispose();
    });
  }
});

// Steps the machine in frames of `stepMs` from `from` to `to`, noting each change of the tongue's
// mode with its time and the land events on the way.
function traceTongue(sm, from, to, stepMs, releaseAt = null) {
  const modes = [];
  const landings = [];
  let t = from;
  while (t + stepMs <= to) {
    t += stepMs;
    sm.tick(stepMs / 1000, t);
    if (modes.length === 0 || modes[modes.length - 1][0] !== sm.tongue.mode) modes.push([sm.tongue.mode, t]);
    landings.push(...sm.consumeLandEvents());
    if (releaseAt !== null && t === releaseAt) sm.setInput(NONE, NONE, null, t);
  }
  return { modes, landings };
}

test('the tongue shoots, lands, dwells, retracts and rests on time, longer while its key is held', () => {
  const cases = [
    {
      name: 'a tap, 1 ms frames',
      stepMs: 1,
      releaseAt: 1010,
      modes: [['shoot', 1001], ['dwell', 1064], ['retract', 1157], ['rest', 1262]],
      landing: { at: 1064, stillHeld: false },
    },
    {
      name: 'a tap, 16 ms frames',
      stepMs: 16,
      releaseAt: 1016,
      modes: [['shoot', 1016], ['dwell', 1064], ['retract', 1160], ['rest', 1272]],
      landing: { at: 1064, stillHeld: false },
    },
    {
      name: 'held for 500 ms',
      stepMs: 1,
      releaseAt: 1500,
      modes: [['shoot', 1001], ['dwell', 1064], ['retract', 1501], ['rest', 1606]],
      landing: { at: 1064, stillHeld: true },
    },
  ];
  for (const { name, stepMs, releaseAt, modes, landing } of cases) {
    const { sm } = frog();
    sm.setInput(keys('Enter'), NONE, new Map([['Enter', '⏎']]), 1000);
    assert.equal(sm.tongue.mode, 'shoot', name);
    const trace = traceTongue(sm, 1000, 1800, stepMs, releaseAt);
    assert.deepEqual(trace.modes, modes, name);
    assert.deepEqual(trace.landings, [{ code: 'Enter', label: '⏎', side: 'tongue', ...landing }], name);
    assert.equal(sm.tongue.landedAt, landing.at, name);
    const retractAt = modes[2][1];
    assert.equal(sm.tongue.retractStartAt, retractAt, name);
    assert.deepEqual([sm.thumpSide, sm.joltAt, sm.lastSide], [-0.65, landing.at, 'L'], name);
    sm.dispose();
  }
});

test('a second tongue key lands the first strike at once and starts a new one', () => {
  const { sm, named } = frog();
  sm.setInput(keys('Enter'), NONE, null, 1000);
  sm.tick(0.016, 1016);
  sm.setInput(keys('Enter', 'Digit2'), NONE, null, 1030);
  assert.deepEqual(sm.consumeLandEvents(), [{ code: 'Enter', label: 'Enter', side: 'tongue', stillHeld: true, at: 1030 }]);
  assert.deepEqual([sm.thump, sm.thumpSide], [1, -0.65]);
  assert.deepEqual(
    [sm.tongue.strikeSeq, sm.tongue.tapAt, sm.tongue.landed, sm.tongue.sideHint, sm.tongue.mode, sm.lastSide],
    [2, 1030, false, 'R', 'shoot', 'R'],
  );
  assert.deepEqual(sm.tongue.target, { code: 'Digit2', spaceOffsetDir: 0, privX: null, privY: null });
  assert.deepEqual(named('onKeyActivity').map((c) => c.args[0].side), ['L', 'R'], 'sounds pan by hand, never "tongue"');
  runFrames(sm, 1030, 1093, 1);
  assert.deepEqual(sm.consumeLandEvents(), []);
  sm.tick(0.001, 1094);
  assert.deepEqual(sm.consumeLandEvents(), [{ code: 'Digit2', label: 'Digit2', side: 'tongue', stillHeld: true, at: 1094 }]);
  assert.equal(sm.thumpSide, 0.65);

  sm.setInput(keys('Digit2'), NONE, null, 1200);
  assert.equal(sm.tongue.held, 1, 'another tongue key is still down');
  sm.setInput(NONE, NONE, null, 1300);
  assert.equal(sm.tongue.held, 0);
  assert.deepEqual(sm.consumeChipReleases(), [{ code: 'Enter', at: 1200 }, { code: 'Digit2', at: 1300 }]);
  assert.equal(sm.todayKeystrokes, 2);
  sm.dispose();
});

test('hands and tongue strike side by side and a hand key never holds the tongue', () => {
  const { sm } = frog();
  sm.setInput(keys('KeyA', 'Enter'), NONE, null, 1000);
  assert.deepEqual([...sm.down.entries()], [['KeyA', 'R'], ['Enter', 'tongue']]);
  sm.setInput(keys('KeyA'), NONE, null, 1030);
  assert.deepEqual([sm.paws.R.held, sm.tongue.held], [1, 0]);
  runFrames(sm, 1030, 1200, 1);
  assert.deepEqual(sm.consumeLandEvents().map((e) => [e.code, e.side, e.at]), [['Enter', 'tongue', 1064], ['KeyA', 'R', 1076]]);
  assert.equal(sm.tongue.mode, 'retract');
  sm.dispose();
});

test('releasing every input puts the tongue to rest without a landing', () => {
  const cases = [
    ['a drag starts', (sm, t) => sm.setDragging(true, t)],
    ['the pet is sent to sleep', (sm, t) => sm.toggleSleep(t)],
    ['privacy mode turns on', (sm, t) => sm.updateConfig({ privacyMode: true }, t)],
  ];
  for (const [name, act] of cases) {
    const { sm } = frog();
    sm.setInput(keys('Enter'), NONE, null, 1000);
    sm.tick(0.016, 1016);
    act(sm, 1030);
    assert.deepEqual(
      [sm.tongue.mode, sm.tongue.landed, sm.tongue.held, sm.tongue.pending, sm.tongue.retractStartAt],
      ['rest', true, 0, null, 0],
      name,
    );
    runFrames(sm, 1030, 1300);
    assert.deepEqual(sm.consumeLandEvents(), [], name);
    assert.deepEqual(sm.consumeChipReleases(), [{ code: 'Enter', at: 1030 }], name);
    assert.equal(sm.tongue.mode, 'rest', name);
    sm.dispose();
  }
});
