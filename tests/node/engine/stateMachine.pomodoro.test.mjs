import test from 'node:test';
import assert from 'node:assert/strict';
import { todayDateKey } from '../../../web/src/engine/stateMachine.js';
import { installStorage, makeMachine, memoryStorage, runFrames } from './harness.mjs';

const PRIMARY = 'zazozuzi_pomo_stats_v1';
const LEGACY = 'zorododo_pomo_stats_v1';
const today = () => todayDateKey();
const record = (date, count) => JSON.stringify({ date, count });

function withStorage(storage, fn) {
  const restore = installStorage(() => storage);
  try {
    return fn();
  } finally {
    restore();
  }
}

// Completes one focus phase of one minute by a single large step.
function completeFocus(sm, at) {
  sm.startPomodoro(1, 1, at);
  sm.tick(60, at + 60000);
}

test('a 25-minute focus counts down by frames and starts the break in the frame it ends', () => {
  const storage = memoryStorage();
  withStorage(storage, () => {
    const { sm, calls, named } = makeMachine();
    sm.startPomodoro(25, 5, 0);
    assert.deepEqual(named('onTimerTick')[0].args, [1500, 1500, { phase: 'focus', paused: false, todayPomodoros: 0 }]);
    assert.equal(sm.mode, 'focus');

    const seconds = () => named('onTimerTick').map((c) => c.args[0]);
    let t = 0;
    const frame = () => {
      t += 250;
      sm.tick(0.25, t);
    };
    frame();
    assert.deepEqual(seconds(), [1500, 1500], 'the first frame reports its second again');
    frame();
    frame();
    assert.deepEqual(seconds(), [1500, 1500]);
    frame();
    assert.deepEqual(seconds(), [1500, 1500, 1499]);

    while (sm.pomoPhase === 'focus') frame();
    assert.equal(t, 1500 * 1000);
    const reported = seconds();
    assert.equal(reported.length, 1 + 1501 + 1, 'each whole second once, then the break start');
    assert.deepEqual(reported.slice(-2), [0, 300]);

    const lastFrame = calls.slice(calls.findIndex((c) => c.name === 'onTimerTick' && c.args[0] === 0));
    assert.deepEqual(lastFrame.map((c) => c.name),
      ['onTimerTick', 'onBreakStart', 'onPhaseComplete', 'onStateChange', 'onTimerTick']);
    assert.deepEqual(named('onPhaseComplete')[0].args, ['focus', 1]);
    assert.equal(sm.mode, 'break_reminder');
    assert.equal(sm.focusRemainingSec, 300);
    assert.equal(storage.data.get(PRIMARY), record(today(), 1));
    sm.dispose();
  });
});

test('a skipped focus starts the break without counting or storing it', () => {
  const storage = memoryStorage();
  withStorage(storage, () => {
    const { sm, named } = makeMachine();
    sm.startPomodoro(25, 5, 0);
    sm.skipPomodoroPhase(1000);
    assert.deepEqual(named('onPhaseComplete').map((c) => c.args), [['focus', 0]]);
    assert.equal(sm.pomoPhase, 'break');
    assert.equal(sm.mode, 'break_reminder');
    assert.equal(storage.data.size, 0);
    sm.dispose();
  });
});

test('the end of a break follows the auto-cycle setting', () => {
  const cases = [
    { autoCycle: true, how: 'runs out', phase: 'focus', mode: 'focus', completes: [['break', 0]] },
    { autoCycle: false, how: 'runs out', phase: 'idle', mode: 'awake', completes: [['break', 0]] },
    { autoCycle: true, how: 'skipped', phase: 'focus', mode: 'focus', completes: [] },
    { autoCycle: false, how: 'skipped', phase: 'idle', mode: 'awake', completes: [] },
  ];
  for (const { autoCycle, how, phase, mode, completes } of cases) {
    const { sm, named } = makeMachine({ pomoAutoCycle: autoCycle });
    sm.startPomodoro(10, 2, 0);
    sm.skipPomodoroPhase(10);
    const before = named('onPhaseComplete').length;
    if (how === 'runs out') sm.tick(120, 120010);
    else sm.skipPomodoroPhase(20);
    const label = `${how} with auto-cycle ${autoCycle}`;
    assert.deepEqual(named('onPhaseComplete').slice(before).map((c) => c.args), completes, label);
    assert.equal(sm.pomoPhase, phase, label);
    assert.equal(sm.mode, mode, label);
    assert.equal(sm.focusRemainingSec, 600, label);
    assert.equal(sm.pomoPaused, false, label);
    sm.dispose();
  }
});

test('pause, resume and reset of a focus phase', () => {
  const { sm, named } = makeMachine();
  sm.togglePausePomodoro(0);
  assert.equal(sm.pomoPhase, 'focus', 'toggling an idle pomodoro starts it with the config lengths');
  assert.equal(sm.focusTotalSec, 25 * 60);
  sm.tick(0.05, 50);
  sm.togglePausePomodoro(100);
  assert.equal(sm.mode, 'awake');
  assert.equal(sm.focusRunning, false);
  const remaining = sm.focusRemainingSec;
  runFrames(sm, 100, 2000, 50);
  assert.equal(sm.focusRemainingSec, remaining, 'a paused phase stands still');
  sm.toggleSleep(2100);
  sm.togglePausePomodoro(2200);
  assert.equal(sm.mode, 'focus', 'resuming enters focus even from sleep');
  assert.equal(sm.lastInput, 2200);
  const ticksBefore = named('onTimerTick').length;
  sm.resetPomodoro(2300);
  assert.equal(named('onTimerTick').length, ticksBefore + 1);
  assert.deepEqual(
    [sm.pomoPhase, sm.mode, sm.focusRunning, sm.focusRemainingSec, sm.focusTotalSec],
    ['idle', 'awake', false, 1500, 1500],
  );
  sm.dispose();
});

test('sleep toggled during focus pauses it, and waking leaves it paused', () => {
  const { sm } = makeMachine();
  sm.startPomodoro(25, 5, 0);
  sm.toggleSleep(1000);
  assert.equal(sm.mode, 'sleepy');
  assert.equal(sm.pomoPaused, true);
  sm.onPointerMove(0, 0, 1100);
  sm.setInput(new Set(['KeyA']), new Set(), null, 1200);
  assert.equal(sm.mode, 'awake');
  assert.equal(sm.pomoPaused, true);
  assert.equal(sm.focusRunning, false);
  sm.dispose();
});

test('a paused break keeps its reminder up, and resuming brings it back for a full 120 s', () => {
  const { sm } = makeMachine();
  sm.startPomodoro(25, 5, 0);
  sm.skipPomodoroPhase(1000);
  sm.togglePausePomodoro(2000);
  assert.equal(sm.mode, 'break_reminder');
  sm.tick(0.05, 120999);
  assert.equal(sm.mode, 'break_reminder');
  sm.tick(0.05, 121000);
  assert.equal(sm.mode, 'awake', 'dismissed 120 s after it was entered');
  sm.togglePausePomodoro(130000);
  assert.equal(sm.mode, 'break_reminder');
  sm.tick(0.05, 249999);
  assert.equal(sm.mode, 'break_reminder');
  sm.tick(0.05, 250000);
  assert.equal(sm.mode, 'awake');
  assert.equal(sm.pomoPhase, 'break', 'the break phase goes on without the reminder');
  sm.dispose();
});

test('the reminder dismisses itself after 120,000 ms, still showing in that frame\'s flags', () => {
  const { sm, named } = makeMachine({ sleepTimeoutSec: 7200 });
  sm.triggerBreakReminder(1000);
  assert.equal(named('onBreakStart').length, 1);
  sm.tick(0.05, 60000);
  sm.refreshBreakActivity(60000);
  assert.equal(sm.tick(0.05, 179999).isBreak, true);
  const states = named('onStateChange').length;
  const flags = sm.tick(0.05, 180000);
  assert.equal(flags.isBreak, true);
  assert.equal(sm.mode, 'awake');
  assert.equal(named('onStateChange').length, states + 1);
  assert.deepEqual(sm.consumeParticles().filter((p) => p.kind === 'heart'), []);
  assert.equal(sm.computeFlags(180000).isBreak, false);
  sm.dispose();
});

test('acknowledging the reminder, by action or by a key press', () => {
  for (const how of ['action', 'key']) {
    const { sm } = makeMachine();
    sm.startPomodoro(25, 5, 0);
    sm.triggerBreakReminder(1000);
    assert.equal(sm.pomoPhase, 'focus', 'the pomodoro is not touched');
    if (how === 'action') sm.acknowledgeBreak(2000);
    else sm.setInput(new Set(['KeyA']), new Set(), null, 2000);
    assert.equal(sm.mode, 'focus', how);
    assert.equal(sm.waterElapsedSec, 0);
    assert.deepEqual(sm.consumeParticles(), [{ kind: 'heart' }, { kind: 'heart' }], how);
    sm.dispose();
  }
});

test('the rest reminder fires after the interval of awake, unpetted, idle steps', () => {
  const cases = [
    { name: 'plain', pause: null, firesAt: 60000 },
    { name: 'petted for 10 s', pause: 'pet', firesAt: 70000 },
    { name: 'asleep for 10 s', pause: 'sleep', firesAt: 70000 },
    { name: 'a paused pomodoro, whose start and reset restart the count', pause: 'pomodoro', firesAt: 90000 },
    { name: 'dragged for 10 s', pause: 'drag', firesAt: 60000 },
  ];
  for (const { name, pause, firesAt } of cases) {
    // A capybara, so that long petting does not turn into the cat's flop.
    const { sm, named } = makeMachine({ skin: 'zen_capybara', waterIntervalMin: 1, sleepTimeoutSec: 7200 });
    let t = 0;
    const until = (end) => {
      while (t < end && named('onBreakStart').length === 0) {
        t += 250;
        sm.tick(0.25, t);
      }
    };
    until(20000);
    if (pause === 'pet') sm.setPetting(true, 1, t);
    if (pause === 'sleep') sm.toggleSleep(t);
    if (pause === 'drag') sm.setDragging(true, t);
    if (pause === 'pomodoro') {
      sm.startPomodoro(25, 5, t);
      sm.togglePausePomodoro(t);
    }
    until(30000);
    if (pause === 'pet') sm.setPetting(false, 1, t);
    if (pause === 'sleep') sm.toggleSleep(t);
    if (pause === 'drag') sm.setDragging(false, t);
    if (pause === 'pomodoro') sm.resetPomodoro(t);
    until(200000);
    assert.equal(t, firesAt, name);
    assert.equal(sm.mode, 'break_reminder', name);
    sm.dispose();
  }
});

test('changing the rest interval restarts the count; the same value does not', () => {
  const { sm } = makeMachine({ waterIntervalMin: 45, sleepTimeoutSec: 7200 });
  sm.tick(30, 30000);
  sm.updateConfig({ waterIntervalMin: 45 }, 30000);
  assert.equal(sm.waterElapsedSec, 30);
  sm.updateConfig({ waterIntervalMin: 30 }, 30000);
  assert.equal(sm.waterElapsedSec, 0);
  sm.updateConfig({ waterIntervalMin: 0 }, 30000);
  sm.tick(7000, 7030000);
  assert.equal(sm.mode, 'awake', 'an interval of 0 is off');
  sm.dispose();
});

test('the pet falls asleep after sleepTimeoutSec without input', () => {
  const cases = [
    { timeout: 15, asleepAfter: 15001 },
    { timeout: 120, asleepAfter: 120001 },
    { timeout: 'soon', asleepAfter: null },
    { timeout: null, asleepAfter: null },
  ];
  for (const { timeout, asleepAfter } of cases) {
    const { sm } = makeMachine({ sleepTimeoutSec: timeout, waterIntervalMin: 0 });
    if (asleepAfter === null) {
      sm.tick(0.05, 1e7);
      assert.equal(sm.mode, 'awake', String(timeout));
    } else {
      sm.tick(0.05, asleepAfter - 1);
      assert.equal(sm.mode, 'awake', String(timeout));
      sm.tick(0.05, asleepAfter);
      assert.equal(sm.mode, 'sleepy', String(timeout));
    }
    sm.dispose();
  }
});

test('the reminder shows on a sleeping pet without waking it', () => {
  const { sm } = makeMachine();
  sm.toggleSleep(100);
  sm.triggerBreakReminder(200);
  assert.equal(sm.mode, 'break_reminder');
  assert.equal(sm.wokeAt, -1e9);
  assert.equal(sm.bounceAt, -1e9);
  sm.dispose();
});

test('focus lengths are clamped, with defaults for empty values', () => {
  const cases = [
    [[200, 100], [7200, 3600]],
    [[0, 0], [1500, 300]],
    [['x', ''], [1500, 300]],
    [[0.5, -3], [60, 60]],
    [[Infinity, -Infinity], [7200, 60]],
    [[undefined, undefined], [45 * 60, 10 * 60]],
  ];
  for (const [[focus, brk], [focusSec, breakSec]] of cases) {
    const { sm } = makeMachine({ pomoFocusMin: 45, pomoBreakMin: 10 });
    sm.startPomodoro(focus, brk, 0);
    assert.deepEqual([sm.pomoFocusSec, sm.pomoBreakSec], [focusSec, breakSec], JSON.stringify([focus, brk]));
    sm.dispose();
  }
  const { sm } = makeMachine();
  sm.updateConfig({ pomoFocusMin: 50 }, 0);
  assert.equal(sm.focusRemainingSec, 3000, 'an idle pomodoro takes the new length');
  sm.startPomodoro(undefined, undefined, 0);
  sm.updateConfig({ pomoFocusMin: 10 }, 10);
  assert.equal(sm.focusTotalSec, 3000, 'a running phase keeps its length');
  sm.dispose();
});

test('today\'s pomodoro count loads from storage, reading bad storage as no record', () => {
  const yesterday = '1999-12-31';
  const throwing = () => {
    throw new Error('denied');
  };
  const cases = [
    { name: 'today', storage: () => memoryStorage({ [PRIMARY]: record(today(), 3) }), count: 3 },
    { name: 'yesterday', storage: () => memoryStorage({ [PRIMARY]: record(yesterday, 5) }), count: 0 },
    { name: 'older key only', storage: () => memoryStorage({ [LEGACY]: record(today(), 3) }), count: 3 },
    { name: 'empty primary', storage: () => memoryStorage({ [PRIMARY]: '', [LEGACY]: record(today(), 2) }), count: 2 },
    { name: 'malformed JSON', storage: () => memoryStorage({ [PRIMARY]: '{"date":', [LEGACY]: record(today(), 2) }), count: 0 },
    { name: 'count not a number', storage: () => memoryStorage({ [PRIMARY]: record(today(), 'many') }), count: 0 },
    { name: 'negative count', storage: () => memoryStorage({ [PRIMARY]: record(today(), -4) }), count: 0 },
    { name: 'JSON null', storage: () => memoryStorage({ [PRIMARY]: 'null' }), count: 0 },
    { name: 'no storage', storage: () => undefined, count: 0 },
    { name: 'storage getter throws', storage: throwing, count: 0, getter: true },
    { name: 'getItem throws', storage: () => ({ getItem: throwing, setItem: throwing }), count: 0 },
  ];
  for (const { name, storage, count, getter } of cases) {
    const restore = installStorage(getter ? storage : (() => {
      const area = storage();
      return () => area;
    })());
    try {
      const { sm } = makeMachine();
      assert.equal(sm.todayPomodoros, count, name);
      assert.equal(sm._pomoDate, today(), name);
      completeFocus(sm, 0);
      assert.equal(sm.todayPomodoros, count + 1, name);
      sm.dispose();
    } finally {
      restore();
    }
  }
});

test('a completion writes today\'s count under the primary key only', () => {
  const cases = [
    { name: 'yesterday stays until the next completion', initial: { [PRIMARY]: record('1999-12-31', 5) }, written: 1 },
    { name: 'the older key continues', initial: { [LEGACY]: record(today(), 3) }, written: 4 },
    { name: 'malformed is replaced', initial: { [PRIMARY]: 'garbage' }, written: 1 },
  ];
  for (const { name, initial, written } of cases) {
    const storage = memoryStorage(initial);
    withStorage(storage, () => {
      const { sm } = makeMachine();
      sm.tick(1, 1000);
      assert.deepEqual(Object.fromEntries(storage.data), initial, `${name}: nothing written before a completion`);
      completeFocus(sm, 2000);
      assert.equal(storage.data.get(PRIMARY), record(today(), written), name);
      if (initial[LEGACY]) assert.equal(storage.data.get(LEGACY), initial[LEGACY], `${name}: older key untouched`);
      sm.dispose();
    });
  }
});

// Sets the wall clock's calendar day seen by `new Date()` until restored.
function fakeToday(isoDay) {
  const RealDate = globalThis.Date;
  globalThis.Date = class extends RealDate {
    constructor(...args) {
      super(...(args.length ? args : [`${isoDay}T12:00:00`]));
    }
  };
  return () => {
    globalThis.Date = RealDate;
  };
}

test('the first completion of a new day restarts the count at 1, with the old day shown until then', () => {
  const storage = memoryStorage();
  withStorage(storage, () => {
    let restoreDate = fakeToday('2026-03-09');
    let sm;
    try {
      ({ sm } = makeMachine());
      completeFocus(sm, 0);
      completeFocus(sm, 200000);
    } finally {
      restoreDate();
    }
    assert.equal(storage.data.get(PRIMARY), record('2026-03-09', 2));
    restoreDate = fakeToday('2026-03-10');
    try {
      sm.startPomodoro(1, 1, 400000);
      assert.equal(sm.todayPomodoros, 2, 'the ended day still shows before a completion');
      sm.tick(60, 460000);
      assert.deepEqual([sm.todayPomodoros, sm._pomoDate], [1, '2026-03-10']);
      assert.equal(storage.data.get(PRIMARY), record('2026-03-10', 1));
    } finally {
      restoreDate();
      sm.dispose();
    }
  });
});

test('starting a pomodoro wakes a sleeping pet straight into focus', () => {
  const { sm, named } = makeMachine();
  sm.toggleSleep(100);
  const before = named('onStateChange').length;
  sm.startPomodoro(25, 5, 1000);
  assert.deepEqual([sm.mode, sm.wokeAt, sm.bounceAt, sm.lastInput], ['focus', 1000, 1150, 1000]);
  const emitted = named('onStateChange').slice(before).map((c) => c.args[0].mode);
  assert.deepEqual(emitted, ['focus'], 'the wake emits the one state record');
  assert.equal(named('onTimerTick').at(-1).args[0], 1500);
  sm.dispose();
});

test('a valid record is never overwritten after a failed read', () => {
  const storage = memoryStorage({ [PRIMARY]: record(today(), 5) });
  let readable = false;
  const flaky = {
    getItem: (key) => {
      if (!readable) throw new Error('busy');
      return storage.getItem(key);
    },
    setItem: (key, value) => storage.setItem(key, value),
  };
  withStorage(flaky, () => {
    const { sm } = makeMachine();
    assert.equal(sm.todayPomodoros, 0);
    completeFocus(sm, 0);
    assert.equal(sm.todayPomodoros, 1);
    assert.equal(storage.data.get(PRIMARY), record(today(), 5), 'still unreadable: the record is left alone');
    readable = true;
    completeFocus(sm, 100000);
    assert.equal(sm.todayPomodoros, 6);
    assert.equal(storage.data.get(PRIMARY), record(today(), 6));
    sm.dispose();
  });
});
