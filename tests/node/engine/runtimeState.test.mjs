// The running state written for the page that follows this one when the page's process dies, and
// read back there: what a user would notice carries on, and a record the machine could not have
// written starts the page fresh.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  FrogStateMachine, readRuntimeState, restoreRuntimeState, saveRuntimeState,
} from '../../../web/src/engine/frogStateMachine.js';
import { PetStateMachine, todayDateKey } from '../../../web/src/engine/stateMachine.js';
import { makeMachine, runFrames } from './harness.mjs';

const keys = (...codes) => new Set(codes);
const NONE = new Set();
// The next page's clock starts again near 0.
const NEXT_PAGE_AT = 400;

// The state saved by `sm` at `now`, carried as the host carries it (JSON text), read back by a
// fresh machine of the next page and put into it.
function carryOver(sm, now, { overrides = {}, Machine = PetStateMachine } = {}) {
  const text = JSON.stringify(saveRuntimeState(sm, now));
  const state = readRuntimeState(JSON.parse(text), NEXT_PAGE_AT);
  assert.ok(state, 'the record reads back');
  const next = makeMachine({ ...sm.config, ...overrides }, NEXT_PAGE_AT, Machine);
  restoreRuntimeState(next.sm, state);
  return { ...next, state };
}

const POMODORO = ['mode', 'pomoPhase', 'pomoPaused', 'focusRunning', 'focusTotalSec', 'focusRemainingSec', 'pomoFocusSec', 'pomoBreakSec'];
const COUNTS = ['todayKeystrokes', 'todayClicks', 'todayPomodoros', '_pomoDate'];
const pick = (sm, names) => Object.fromEntries(names.map((n) => [n, sm[n]]));
const seconds = (named) => named('onTimerTick').map((c) => c.args[0]);

const CASES = [
  {
    name: 'focus running',
    build: () => {
      const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
      sm.startPomodoro(25, 5, 0);
      return { sm, now: runFrames(sm, 0, 10000, 20).t };
    },
    check: ({ sm, named }) => {
      assert.deepEqual([sm.mode, sm.pomoPhase, sm.focusRunning], ['focus', 'focus', true]);
      assert.ok(Math.abs(sm.focusRemainingSec - 1490) < 1e-6);
      sm.tick(0.02, NEXT_PAGE_AT + 20);
      assert.deepEqual(seconds(named), [1490], 'the first frame reports the second the countdown is in');
      runFrames(sm, NEXT_PAGE_AT + 20, NEXT_PAGE_AT + 1020, 20);
      assert.deepEqual(seconds(named), [1490, 1489], 'and it counts on');
    },
  },
  {
    name: 'focus paused',
    build: () => {
      const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
      sm.startPomodoro(25, 5, 0);
      runFrames(sm, 0, 4000, 20);
      sm.togglePausePomodoro(4000);
      return { sm, now: runFrames(sm, 4000, 9000, 20).t };
    },
    check: ({ sm, named }) => {
      assert.deepEqual([sm.mode, sm.pomoPhase, sm.pomoPaused, sm.focusRunning], ['awake', 'focus', true, false]);
      const left = sm.focusRemainingSec;
      runFrames(sm, NEXT_PAGE_AT, NEXT_PAGE_AT + 5000, 20);
      assert.equal(sm.focusRemainingSec, left, 'a paused countdown stays paused');
      assert.deepEqual(seconds(named), []);
      sm.togglePausePomodoro(NEXT_PAGE_AT + 5000);
      assert.deepEqual([sm.mode, sm.focusRunning], ['focus', true], 'and resumes where it was');
    },
  },
  {
    name: 'break',
    build: () => {
      const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
      sm.startPomodoro(25, 5, 0);
      sm.skipPomodoroPhase(1000);
      return { sm, now: runFrames(sm, 1000, 31000, 20).t };
    },
    check: ({ sm }) => {
      assert.deepEqual([sm.mode, sm.pomoPhase, sm.focusTotalSec], ['break_reminder', 'break', 300]);
      assert.ok(Math.abs(sm.focusRemainingSec - 270) < 1e-6);
      // The reminder had been up for 30 s: it is dismissed 90 s into the next page.
      const { t } = runFrames(sm, NEXT_PAGE_AT, NEXT_PAGE_AT + 89980, 20);
      assert.equal(sm.mode, 'break_reminder');
      sm.tick(0.02, t + 20);
      assert.equal(sm.mode, 'awake');
      assert.equal(sm.pomoPhase, 'break', 'the break goes on without its reminder');
    },
  },
  {
    name: 'rest reminder due',
    build: () => {
      const { sm } = makeMachine({ sleepTimeoutSec: 7200, waterIntervalMin: 45 });
      return { sm, now: runFrames(sm, 0, 2699000, 1000).t };
    },
    check: ({ sm, named }) => {
      assert.equal(sm.waterElapsedSec, 2699);
      sm.tick(0.5, NEXT_PAGE_AT + 500);
      assert.equal(named('onBreakStart').length, 0);
      sm.tick(0.5, NEXT_PAGE_AT + 1000);
      assert.equal(named('onBreakStart').length, 1, 'the reminder comes after the last second left');
      assert.equal(sm.mode, 'break_reminder');
    },
  },
  {
    name: 'asleep in a focus phase',
    build: () => {
      const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
      sm.startPomodoro(25, 5, 0);
      runFrames(sm, 0, 3000, 20);
      sm.toggleSleep(3000);
      return { sm, now: 3500 };
    },
    check: ({ sm }) => {
      assert.deepEqual([sm.mode, sm.pomoPaused, sm.focusRunning], ['sleepy', true, false]);
      sm.wake(NEXT_PAGE_AT + 100);
      assert.equal(sm.mode, 'awake', 'wakes to the paused phase, as it would have');
    },
  },
  {
    name: 'privacy on',
    build: () => {
      const { sm } = makeMachine({ privacyMode: true });
      return { sm, now: 100 };
    },
    privacyMode: true,
    check: ({ sm }) => {
      assert.equal(sm.pomoPhase, 'idle');
    },
  },
  {
    name: 'counts',
    build: () => {
      const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
      sm.startPomodoro(1, 1, 0);
      sm.tick(60, 60000);
      sm.acknowledgeBreak(60000);
      let t = 60000;
      for (const code of ['KeyA', 'KeyJ', 'Space', 'KeyF']) {
        sm.setInput(keys(code), NONE, null, (t += 200));
        sm.setInput(NONE, NONE, null, (t += 100));
      }
      for (let i = 0; i < 3; i += 1) {
        sm.setInput(NONE, keys('left'), null, (t += 200));
        sm.setInput(NONE, NONE, null, (t += 100));
      }
      return { sm, now: t };
    },
    check: ({ sm }) => {
      assert.deepEqual(pick(sm, COUNTS), {
        todayKeystrokes: 4, todayClicks: 3, todayPomodoros: 1, _pomoDate: todayDateKey(),
      });
      sm.setInput(keys('KeyK'), NONE, null, NEXT_PAGE_AT + 10);
      assert.equal(sm.todayKeystrokes, 5, 'and they count on');
    },
  },
];

for (const c of CASES) {
  test(`the running state carries over to the next page: ${c.name}`, () => {
    const { sm: before, now } = c.build();
    const next = carryOver(before, now);
    assert.deepEqual(pick(next.sm, POMODORO), pick(before, POMODORO));
    assert.deepEqual(pick(next.sm, COUNTS), pick(before, COUNTS));
    assert.equal(next.sm.waterElapsedSec, before.waterElapsedSec);
    assert.equal(next.state.privacyMode, Boolean(c.privacyMode));
    c.check(next);
    before.dispose();
    next.sm.dispose();
  });
}

test('a state saved by the cat is taken over by the frog of the next page', () => {
  const { sm: cat } = makeMachine({ sleepTimeoutSec: 7200 });
  cat.startPomodoro(25, 5, 0);
  cat.onPointerMove(140, 90, 500, { normX: 0.25, normY: 0.3 });
  runFrames(cat, 0, 2000, 20);
  const { sm: frog } = carryOver(cat, 2000, { overrides: { skin: 'moss_mochi' }, Machine: FrogStateMachine });
  assert.deepEqual(pick(frog, POMODORO), pick(cat, POMODORO));
  assert.deepEqual([frog.pointerClient, frog.pointerNorm], [{ x: 140, y: 90 }, { x: 0.25, y: 0.3 }]);
  assert.deepEqual([frog.down.size, frog.tongue.mode, frog.lastInput], [0, 'rest', NEXT_PAGE_AT]);
  cat.dispose();
  frog.dispose();
});

test('stale records: a count of another day and a reminder long unattended carry on as they would have', () => {
  const { sm: before } = makeMachine({ sleepTimeoutSec: 7200 });
  before.triggerBreakReminder(1000);
  const saved = { ...saveRuntimeState(before, 131000), _pomoDate: '2001-02-03', todayPomodoros: 6 };
  const state = readRuntimeState(JSON.parse(JSON.stringify(saved)), NEXT_PAGE_AT);
  const { sm } = makeMachine({ sleepTimeoutSec: 7200 }, NEXT_PAGE_AT);
  restoreRuntimeState(sm, state);
  assert.deepEqual([sm.todayPomodoros, sm._pomoDate, sm.breakEnteredAt], [6, '2001-02-03', NEXT_PAGE_AT - 130000]);
  sm.tick(0.02, NEXT_PAGE_AT + 20);
  assert.equal(sm.mode, 'awake', 'the reminder, up for 130 s, is dismissed in the first frame');
  sm.startPomodoro(1, 1, NEXT_PAGE_AT + 40);
  sm.tick(60, NEXT_PAGE_AT + 60040);
  assert.deepEqual([sm.todayPomodoros, sm._pomoDate], [1, todayDateKey()], 'the next completion counts for today');
  before.dispose();
  sm.dispose();
});

test('a record the machine could not have written reads as nothing', () => {
  const { sm } = makeMachine({ sleepTimeoutSec: 7200 });
  sm.startPomodoro(25, 5, 0);
  runFrames(sm, 0, 1000, 20);
  const good = JSON.parse(JSON.stringify(saveRuntimeState(sm, 1000)));
  assert.ok(readRuntimeState(good, NEXT_PAGE_AT));
  const changed = (patch) => ({ ...good, ...patch });
  const without = (key) => Object.fromEntries(Object.entries(good).filter(([k]) => k !== key));
  const malformed = {
    'nothing': undefined,
    'null': null,
    'a list': [good],
    'a text': JSON.stringify(good),
    'an empty record': {},
    'no privacy mode': without('privacyMode'),
    'no mode': without('mode'),
    'an unknown mode': changed({ mode: 'dancing' }),
    'an unknown phase': changed({ pomoPhase: 'lunch' }),
    'a paused flag as text': changed({ pomoPaused: 'false' }),
    'a negative count': changed({ todayKeystrokes: -1 }),
    'a fractional count': changed({ todayClicks: 2.5 }),
    'a count as text': changed({ todayPomodoros: '3' }),
    'a count past safe integers': changed({ todayKeystrokes: 2 ** 53 }),
    'remaining time lost in JSON (NaN)': changed({ focusRemainingSec: null }),
    'negative remaining time': changed({ focusRemainingSec: -1 }),
    'more remaining than the phase is long': changed({ focusRemainingSec: 1501 }),
    'a focus length under a minute': changed({ pomoFocusSec: 30 }),
    'a break length over an hour': changed({ pomoBreakSec: 3601 }),
    'a phase length over two hours': changed({ focusTotalSec: 7201, focusRemainingSec: 10 }),
    'a date that is no date key': changed({ _pomoDate: 'today' }),
    'a reminder entered in the future': changed({ breakEnteredAt: -5 }),
    'a pointer without numbers': changed({ pointerClient: { x: 'a', y: 1 } }),
    'a running flag that disagrees with the phase': changed({ focusRunning: false }),
    'an idle pomodoro that is paused': changed({ pomoPhase: 'idle', pomoPaused: true, focusRunning: false }),
  };
  for (const [name, record] of Object.entries(malformed)) {
    assert.equal(readRuntimeState(record, NEXT_PAGE_AT), null, name);
  }
  assert.ok(readRuntimeState({ ...good, extra: { nested: [1] } }, NEXT_PAGE_AT), 'fields of no meaning are left aside');
  sm.dispose();
});
