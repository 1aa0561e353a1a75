// The web showcase's pure rules: how it loads a stored record, labels a browser key, measures a
// drag preview and words its pomodoro; and that nothing it loads reaches for the native side.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import {
  demoKeyFor,
  loadShowcaseConfig,
  pomodoroMeta,
  pomodoroView,
  snapScale,
  stageMaxWidth,
  webDragMotion,
} from '../../../web/src/app.js';
import { formatKeyLabel } from '../../../web/src/petPage.js';
import { DEFAULT_CONFIG, MINUTE_ZERO, parseMinutes } from '../../../web/src/engine/liquidCatConfig.js';
import { WEB_DIR } from './bridgeUse.mjs';

const store = (items) => ({ getItem: (key) => (key in items ? items[key] : null) });
const load = (record) => loadShowcaseConfig(store({ zazozuzi_config_v1: JSON.stringify(record) }));

test('a stored number is clamped into its range and replaced only when it is no number', () => {
  const cases = [
    [{ petScale: 0 }, 'petScale', 0.5],
    [{ petScale: 3 }, 'petScale', 2],
    [{ petScale: 1.23 }, 'petScale', 1.23],
    [{ petScale: 'big' }, 'petScale', 1],
    [{ petScale: '1.5' }, 'petScale', 1.5],
    [{ sleepTimeoutSec: 0 }, 'sleepTimeoutSec', 15],
    [{ sleepTimeoutSec: 9000 }, 'sleepTimeoutSec', 7200],
    [{ sleepTimeoutSec: null }, 'sleepTimeoutSec', 120],
    [{ pomoFocusMin: 0 }, 'pomoFocusMin', 1],
    [{ pomoFocusMin: 44.5 }, 'pomoFocusMin', 45],
    [{ pomoFocusMin: 500 }, 'pomoFocusMin', 120],
    [{ pomoBreakMin: 0 }, 'pomoBreakMin', 1],
    [{ pomoBreakMin: 61 }, 'pomoBreakMin', 60],
    [{ waterIntervalMin: -5 }, 'waterIntervalMin', 45],
    [{ waterIntervalMin: 'abc' }, 'waterIntervalMin', 45],
    [{ waterIntervalMin: 0 }, 'waterIntervalMin', 0],
    [{ waterIntervalMin: 300 }, 'waterIntervalMin', 240],
    [{ waterIntervalMin: 29.6 }, 'waterIntervalMin', 30],
  ];
  for (const [record, key, expected] of cases) assert.equal(load(record)[key], expected, JSON.stringify(record));
});

test('other fields load as on the pet window, and unreadable storage leaves the defaults', () => {
  const c = load({ skin: 'no_such_skin', headphoneColor: 'red', soundEnabled: false, keySoundVolume: 0.3 });
  assert.equal(c.skin, 'liquid_black');
  assert.equal(c.headphoneColor, '#6fa382');
  assert.deepEqual([c.keySoundEnabled, c.mouseSoundEnabled, c.soundEnabled, c.soundVolume], [false, false, false, 0]);
  assert.deepEqual(Object.keys(c), Object.keys(DEFAULT_CONFIG));
  const older = loadShowcaseConfig(store({ zazozuzi_config_v1: '', zorododo_black_cat_v4: '{"skin":"moss_mochi"}' }));
  assert.equal(older.skin, 'moss_mochi');
  for (const broken of [store({ zazozuzi_config_v1: '{"petScale":' }), { getItem() { throw new Error('refused'); } }]) {
    assert.deepEqual(loadShowcaseConfig(broken), { ...DEFAULT_CONFIG });
  }
  assert.deepEqual(loadShowcaseConfig(null), { ...DEFAULT_CONFIG });
});

test('a key\'s label: its code first, then the one character it typed, then the start of the code', () => {
  const cases = [
    [{ code: 'KeyQ', key: 'й' }, 'Q'],
    [{ code: 'Digit7', key: '&' }, '7'],
    [{ code: 'Numpad5', key: '5' }, '5'],
    [{ code: 'Space', key: ' ' }, 'space'],
    [{ code: 'Backquote', key: '²' }, '`'],
    [{ code: 'IntlBackslash', key: '<' }, '<'],
    [{ code: 'NumpadEqual', key: '=' }, '='],
    [{ code: 'IntlRo', key: 'ß' }, 'SS'],
    [{ code: 'ArrowLeft', key: 'ArrowLeft' }, 'Arro'],
    [{ code: 'KeyA', key: 'Process' }, 'A'],
    [{ code: 'Lang1', key: 'Process' }, 'Lang'],
    [{ code: 'F1', key: 'F1' }, 'F1'],
  ];
  for (const [event, label] of cases) assert.equal(formatKeyLabel(event), label, event.code);
});

test('a drag preview moves in stage widths per second and offsets in 0.42 stage sizes, both bounded', () => {
  const base = { startX: 100, startY: 100, lastX: 100, lastY: 100, width: 500, height: 400 };
  const cases = [
    // 50 px in 0.1 s on a 500 px stage: 1 width per second; offsets 50 / 210 and 0.
    [{ x: 150, y: 100, dtSec: 0.1 }, { vx: 1, vy: 0, ox: 50 / 210, oy: 0 }],
    // Vertical speed is also measured in stage widths; the offset in stage heights.
    [{ x: 100, y: 60, dtSec: 0.1 }, { vx: 0, vy: -0.8, ox: 0, oy: -40 / 168 }],
    // A step faster than 8 widths per second, or farther than 0.42 sizes, is held at the bound.
    [{ x: 400, y: 100, dtSec: 0.05 }, { vx: 8, vy: 0, ox: 1, oy: 0 }],
    [{ x: -400, y: 600, dtSec: 0.05 }, { vx: -8, vy: 8, ox: -1, oy: 1 }],
    // Two events in the same millisecond count 8 ms apart.
    [{ x: 102, y: 100, dtSec: 0 }, { vx: 0.5, vy: 0, ox: 2 / 210, oy: 0 }],
    // A stage without size counts as 480 × 340; a tiny one as at least 200 × 160.
    [{ x: 148, y: 100, dtSec: 0.1, width: 0, height: 0 }, { vx: 1, vy: 0, ox: 48 / (0.42 * 480), oy: 0 }],
    [{ x: 120, y: 132, dtSec: 0.1, width: 50, height: 50 }, { vx: 1, vy: 1.6, ox: 20 / 84, oy: 32 / (0.42 * 160) }],
  ];
  for (const [move, expected] of cases) {
    const got = webDragMotion({ ...base, ...move });
    for (const key of Object.keys(expected)) assert.ok(Math.abs(got[key] - expected[key]) < 1e-9, `${JSON.stringify(move)} ${key}: ${got[key]}`);
  }
});

test('pomodoro words for the dock, the badge and the toggle', () => {
  const view = (state) => pomodoroView({ focusRemainingSec: 1500, todayPomodoros: 2, ...state });
  const cases = [
    [{ pomoPhase: 'idle', pomoPaused: false }, ['专注', '待机', '▶ 开始专注', null, true]],
    [{ pomoPhase: 'focus', pomoPaused: false, focusRemainingSec: 1499.2 }, ['专注 25:00', '专注中', '⏸ 暂停', 'focus', false]],
    [{ pomoPhase: 'focus', pomoPaused: true, focusRemainingSec: 90.2 }, ['暂停 01:31', '专注已暂停', '▶ 继续', 'focus', false]],
    [{ pomoPhase: 'break', pomoPaused: false, focusRemainingSec: 300 }, ['休息 05:00', '休息中', '⏸ 暂停', 'break', false]],
    [{ pomoPhase: 'break', pomoPaused: true, focusRemainingSec: 6000 }, ['暂停 100:00', '休息已暂停', '▶ 继续', 'break', false]],
  ];
  for (const [state, [dockLabel, badge, toggle, phaseClass, idle]] of cases) {
    assert.deepEqual(view(state), { idle, phaseClass, dockLabel, clock: dockLabel.split(' ')[1] ?? '25:00', today: '今日 2 轮', badge, toggle }, JSON.stringify(state));
  }
  assert.equal(pomodoroMeta({ pomoFocusMin: 45, pomoBreakMin: 10, waterIntervalMin: 60 }), '45/10 · 每60分');
  assert.equal(pomodoroMeta({ pomoFocusMin: 25, pomoBreakMin: 5, waterIntervalMin: 0 }), '25/5 · 不定时');
});

test('sizes, typed minutes and the demo\'s keys', () => {
  assert.deepEqual([0.5, 0, Number.NaN, 1.02, 1.03, 1.23, 9].map((s) => snapScale(s, 0.75, 1.5)), [0.75, 1, 1, 1, 1.05, 1.25, 1.5]);
  assert.deepEqual([stageMaxWidth(1, 1024), stageMaxWidth(1.25, 1280), stageMaxWidth(1, 1023), stageMaxWidth(0.75, 390)], [540, 675, 460, 345]);
  assert.deepEqual(['', 'abc', '0', '0.4', '44.5', '500', '-3'].map((t) => parseMinutes(t, 120, 25, MINUTE_ZERO.showcase)), [25, 25, 25, 25, 45, 120, 1]);
  assert.deepEqual([...'hi '].map(demoKeyFor), [{ code: 'KeyH', label: 'H' }, { code: 'KeyI', label: 'I' }, { code: 'Space', label: 'space' }]);
});

// The showcase runs in an ordinary browser: no module it loads names the native bridge.
test('nothing the showcase page loads looks for the native bridge', () => {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const text = readFileSync(file, 'utf8');
    assert.doesNotMatch(text, /__NATIVE_BRIDGE__|nativeBridge\.js|bridgeNames\.js/, file);
    for (const [, target] of text.matchAll(/^import[^'"]*['"](\.[^'"?]+)/gm)) visit(resolve(dirname(file), target));
  };
  visit(join(WEB_DIR, 'src/app.js'));
  assert.ok(seen.size > 8, `the import graph was followed (${seen.size} modules)`);
});
