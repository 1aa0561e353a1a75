import test from 'node:test';
import assert from 'node:assert/strict';
import { makeMachine, runFrames, stubRandom } from './harness.mjs';

const keys = (...codes) => new Set(codes);
const NONE = new Set();

// Raises paw L into its poised pose: a strike that has ended while the hover window still runs.
function raisePawL(sm, at) {
  sm.setInput(keys('KeyH'), NONE, null, at);
  sm.setInput(NONE, NONE, null, at + 20);
  runFrames(sm, at, at + 200, 4);
  sm.consumeLandEvents();
  sm.consumeChipReleases();
  assert.equal(sm.paws.L.mode, 'up');
  return at + 200;
}

test('a strike lands on the first frame at or after its fall ends', () => {
  const cases = [
    { name: 'from rest', raised: false, delay: 76 },
    { name: 'from the poised pose', raised: true, delay: 46 },
  ];
  for (const { name, raised, delay } of cases) {
    for (const frameMs of [4, 16, 33]) {
      const { sm } = makeMachine({ skin: 'zen_capybara' });
      const pressAt = raised ? raisePawL(sm, 1000) : 1000;
      sm.setInput(keys('KeyJ'), NONE, new Map([['KeyJ', 'J']]), pressAt);
      const landings = [];
      let t = pressAt;
      while (landings.length === 0 && t < pressAt + 400) {
        t += frameMs;
        sm.tick(frameMs / 1000, t);
        landings.push(...sm.consumeLandEvents());
      }
      const firstDue = pressAt + Math.ceil(delay / frameMs) * frameMs;
      assert.deepEqual(landings, [{ code: 'KeyJ', label: 'J', side: 'L', stillHeld: true, at: firstDue }],
        `${name}, ${frameMs} ms frames`);
      assert.equal(sm.paws.L.startedFromUp, raised);
      sm.dispose();
    }
  }
});

test('a second press on the same paw lands the first at once and strikes from the full rise', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  sm.setInput(keys('KeyH'), NONE, null, 1000);
  sm.tick(0.016, 1016);
  sm.setInput(keys('KeyH', 'KeyJ'), NONE, null, 1030);
  assert.deepEqual(sm.consumeLandEvents(), [{ code: 'KeyH', label: 'KeyH', side: 'L', stillHeld: true, at: 1030 }]);
  assert.equal(sm.paws.L.strikeSeq, 2);
  assert.equal(sm.paws.L.startedFromUp, false);
  runFrames(sm, 1030, 1105, 1);
  assert.deepEqual(sm.consumeLandEvents(), []);
  sm.tick(0.001, 1106);
  assert.deepEqual(sm.consumeLandEvents().map((e) => [e.code, e.at]), [['KeyJ', 1106]]);
  sm.dispose();
});

test('the same held set reported twice strikes and counts nothing', () => {
  const { sm, named } = makeMachine({ skin: 'zen_capybara' });
  sm.setInput(keys('KeyA'), NONE, null, 1000);
  sm.setInput(keys('KeyA'), NONE, null, 1040);
  sm.keyDown('KeyA', 'A', 1050);
  assert.equal(sm.todayKeystrokes, 1);
  assert.equal(sm.paws.R.strikeSeq, 1);
  assert.equal(named('onKeyActivity').length, 1);
  assert.deepEqual(named('onKeyActivity')[0].args[0], { code: 'KeyA', label: 'KeyA', side: 'R', todayKeystrokes: 1 });
  sm.dispose();
});

test('a key held past 1400 ms is swept and not struck again while still held', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  sm.setInput(keys('KeyA'), NONE, null, 1000);
  sm.sweepHeld(2400);
  assert.ok(sm.down.has('KeyA'), 'exactly 1400 ms is not yet too long');
  sm.tick(0.016, 2416);
  assert.deepEqual(sm.consumeChipReleases(), [{ code: 'KeyA', at: 2416 }]);
  assert.equal(sm.paws.R.held, 0);
  assert.ok(sm.shownKeys.has('KeyA'));
  sm.setInput(keys('KeyA'), NONE, null, 2500);
  assert.equal(sm.paws.R.strikeSeq, 1);
  assert.equal(sm.todayKeystrokes, 1);
  sm.setInput(NONE, NONE, null, 2600);
  assert.deepEqual(sm.consumeChipReleases(), []);
  sm.setInput(keys('KeyA'), NONE, null, 2700);
  assert.equal(sm.paws.R.strikeSeq, 2, 'a fresh press after the release strikes again');
  sm.dispose();
});

test('the sweep timer releases stale keys until the machine is disposed', async () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' }, performance.now());
  sm.keyDown('KeyA', 'A', performance.now() - 5000);
  await new Promise((resolve) => setTimeout(resolve, 450));
  assert.ok(!sm.down.has('KeyA'));
  sm.dispose();
  sm.keyDown('KeyB', 'B', performance.now() - 5000);
  await new Promise((resolve) => setTimeout(resolve, 450));
  assert.ok(sm.down.has('KeyB'));
});

test('a held paw stays held until its last key is released', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  sm.setInput(keys('KeyA', 'KeyS'), NONE, null, 1000);
  sm.setInput(keys('KeyS'), NONE, null, 1100);
  assert.equal(sm.paws.R.held, 1);
  sm.setInput(NONE, NONE, null, 1200);
  assert.equal(sm.paws.R.held, 0);
  assert.deepEqual(sm.consumeChipReleases(), [{ code: 'KeyA', at: 1100 }, { code: 'KeyS', at: 1200 }]);
  sm.dispose();
});

test('the tick sweeps held keys before it lands strikes', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  sm.setInput(keys('KeyJ'), NONE, null, 1000);
  sm.tick(0.05, 2500);
  assert.deepEqual(sm.consumeChipReleases(), [{ code: 'KeyJ', at: 2500 }]);
  assert.deepEqual(sm.consumeLandEvents().map((e) => e.stillHeld), [false]);
  sm.dispose();
});

test('clicks count every change of the held-button count to a value above 0', () => {
  const cases = [
    { name: 'left, right, release right, release left', steps: [['l'], ['l', 'r'], ['l'], []], clicks: 3 },
    { name: 'press and release', steps: [['l'], []], clicks: 1 },
    { name: 'two buttons at once', steps: [['l', 'r'], []], clicks: 1 },
    { name: 'the same set twice', steps: [['l'], ['l'], []], clicks: 1 },
    { name: 'release right then left', steps: [['l', 'r'], ['r'], []], clicks: 2 },
  ];
  for (const { name, steps, clicks } of cases) {
    const { sm, named } = makeMachine({ skin: 'zen_capybara' });
    steps.forEach((buttons, i) => sm.setInput(NONE, new Set(buttons), null, 1000 + 100 * i));
    assert.equal(sm.todayClicks, clicks, name);
    assert.deepEqual(named('onMouseClickActivity').map((c) => c.args[0].todayClicks),
      Array.from({ length: clicks }, (_, i) => i + 1), name);
    assert.equal(sm.mouseDown, false, name);
    sm.dispose();
  }
});

test('a click wakes the pet, thumps the mouse side and no longer counts as held after 1400 ms', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara', leftHandedMouse: true });
  sm.toggleSleep(500);
  sm.setInput(NONE, ['left'], null, 1000);
  assert.equal(sm.mode, 'awake');
  assert.equal(sm.lastMouse, 1000);
  assert.equal(sm.thumpSide, 1);
  assert.ok(sm.thump >= 0.55);
  sm.sweepHeld(2401);
  assert.equal(sm.mouseDown, false);
  assert.equal(sm.buttonsDown, 1);
  sm.setInput(NONE, ['left'], null, 2500);
  assert.equal(sm.todayClicks, 1, 'an unchanged button set counts nothing after the sweep');
  sm.dispose();
});

test('the hand split, Space after mouse use and the left-handed mouse', () => {
  const cases = [
    { code: 'KeyF', side: 'R' },
    { code: 'KeyG', side: 'R' },
    { code: 'KeyH', side: 'L' },
    { code: 'F6', side: 'L' },
    { code: 'NumpadEnter', side: 'L' },
    { code: 'Space', side: 'L' },
    { code: 'Space', mouseAgo: 1000, side: 'R' },
    { code: 'Space', mouseAgo: 1600, side: 'L' },
    { code: 'Space', mouseAgo: 1000, leftHandedMouse: true, side: 'L' },
    { code: 'KeyF', mouseAgo: 1000, leftHandedMouse: true, side: 'R' },
    { code: 'Space', side: 'L', leftHandedMouse: true },
  ];
  for (const { code, side, mouseAgo, leftHandedMouse = false } of cases) {
    for (const skin of ['liquid_black', 'zen_capybara']) {
      const { sm, named } = makeMachine({ skin, leftHandedMouse });
      const pressAt = 10000;
      if (mouseAgo !== undefined) {
        sm.onPointerMove(100, 100, pressAt - mouseAgo - 10);
        sm.onPointerMove(110, 100, pressAt - mouseAgo);
      }
      sm.setInput(keys(code), NONE, null, pressAt);
      const label = `${code} ${JSON.stringify({ mouseAgo, leftHandedMouse })} ${skin}`;
      assert.equal(named('onKeyActivity')[0].args[0].side, side, label);
      assert.equal(sm.down.get(code), side, label);
      const target = sm.paws[side].target;
      assert.equal(target.spaceOffsetDir, code === 'Space' ? (side === 'L' ? -1 : 1) : 0, label);
      sm.dispose();
    }
  }
});

test('privacy mode strikes random spots and queues no land events', () => {
  const restore = stubRandom([0, 1]);
  try {
    const { sm, named } = makeMachine({ skin: 'zen_capybara', privacyMode: true });
    sm.setInput(keys('KeyA', 'KeyJ'), NONE, null, 1000);
    assert.deepEqual(sm.paws.R.target, { code: null, spaceOffsetDir: 0, privX: 565, privY: 742 });
    assert.deepEqual(named('onKeyActivity').map((c) => c.args[0].label), ['左爪', '右爪']);
    runFrames(sm, 1000, 1300);
    sm.setInput(NONE, NONE, null, 1310);
    assert.deepEqual(sm.consumeLandEvents(), []);
    assert.deepEqual(sm.consumeChipReleases().map((r) => r.code), ['KeyA', 'KeyJ']);
    sm.dispose();
  } finally {
    restore();
  }
});

test('turning privacy on releases held keys and drops pending landings', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  sm.setInput(keys('KeyJ'), NONE, null, 1000);
  sm.updateConfig({ privacyMode: true }, 1010);
  assert.deepEqual(sm.consumeChipReleases(), [{ code: 'KeyJ', at: 1010 }]);
  runFrames(sm, 1010, 1200);
  assert.deepEqual(sm.consumeLandEvents(), []);
  assert.equal(sm.paws.L.held, 0);
  sm.setInput(keys('KeyJ'), NONE, null, 1300);
  assert.equal(sm.todayKeystrokes, 2, 'a key still held counts as a new press after the clear');
  sm.dispose();
});

test('pointer movement counts only beyond the 2-pixel dead zone', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  sm.toggleSleep(10);
  sm.onPointerMove(100, 100, 1000);
  const steps = [
    { x: 101, y: 100, moved: false },
    { x: 102, y: 100, moved: false },
    { x: 103, y: 100, moved: true, wigX: -0.012 },
    { x: 104, y: 101, moved: false },
    { x: 104, y: 102, moved: true, wigX: -0.016, wigY: -0.008 },
  ];
  let t = 1000;
  for (const { x, y, moved, wigX, wigY } of steps) {
    t += 10;
    const before = sm.lastMouse;
    sm.onPointerMove(x, y, t);
    assert.equal(sm.lastMouse, moved ? t : before, `${x},${y}`);
    if (moved) {
      assert.equal(sm.mode, 'awake');
      assert.ok(Math.abs(sm.wigX - wigX) < 1e-12, `wigX at ${x},${y}: ${sm.wigX}`);
      if (wigY !== undefined) assert.ok(Math.abs(sm.wigY - wigY) < 1e-12);
    } else if (t < 1030) {
      assert.equal(sm.mode, 'sleepy');
    }
  }
  sm.onPointerMove(1000, -1000, t + 10);
  assert.equal(sm.wigX, -0.16);
  assert.equal(sm.wigY, 0.12);
  sm.dispose();
});

test('pointer positions while petting move only the reference point', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  sm.onPointerMove(100, 100, 1000);
  sm.setPetting(true, 1, 1010);
  sm.onPointerMove(200, 100, 1020);
  sm.onPointerMove(300, 100, 1030);
  assert.equal(sm.lastMouse, -1e9);
  sm.setPetting(false, 1, 1040);
  sm.onPointerMove(302, 100, 1050);
  assert.equal(sm.lastMouse, -1e9, 'measured from the last point seen while petting');
  sm.onPointerMove(303, 100, 1060);
  assert.equal(sm.lastMouse, 1060);
  sm.dispose();
});

test('screen fractions come from the meta record, clamped, and leaving the window forgets the pointer', () => {
  const { sm } = makeMachine({ skin: 'zen_capybara' });
  sm.onPointerMove(10, 20, 1000, { normX: 1.5, normY: 0.25 });
  assert.deepEqual(sm.pointerNorm, { x: 1, y: 0.25 });
  sm.onPointerMove(12, 20, 1010, { normX: Number.NaN, normY: 0.5 });
  assert.deepEqual(sm.pointerNorm, { x: 1, y: 0.25 }, 'without fractions or a window size it stays');
  sm.onPointerLeaveWindow();
  assert.equal(sm.pointerClient, null);
  assert.equal(sm.pointerNorm, null);
  assert.equal(sm.lastPointerClient, null);
  sm.dispose();
});
