// The table of settings fields: how a stored record loads (known keys only, each field checked by
// kind and domain, nothing valid lost), how a patch value is taken, and how the state machine
// reads its lengths.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  CONFIG_FIELDS,
  DEFAULT_CONFIG,
  acceptPatchValue,
  normalizeStoredConfig,
  readConfigNumber,
} from '../../../web/src/engine/liquidCatConfig.js';
import { makeMachine } from './harness.mjs';

// A valid record with no field at its default, so a field that falls back shows.
const STORED = Object.freeze({
  skin: 'moss_mochi',
  frogTongueMode: 'tongue_only',
  petScale: 1.25,
  leftHandedMouse: true,
  privacyMode: true,
  showKeyChips: false,
  showNumpad: true,
  keySoundEnabled: false,
  mouseSoundEnabled: false,
  soundEnabled: false,
  keySoundVolume: 0.35,
  mouseSoundVolume: 0.9,
  soundVolume: 0,
  sleepTimeoutSec: 300,
  pomoFocusMin: 50,
  pomoBreakMin: 10,
  pomoAutoCycle: false,
  waterIntervalMin: 0,
  headphoneStyle: 'glasses',
  headphoneColor: '#E89BB0',
  headphoneMode: 'always',
  deskThemePreset: 'custom',
  deskBaseColor: '#000000',
  deskKeyColor: '#ffffff',
  deskAccentColor: '#ff0000',
  deskMouseColor: '#00ff00',
  lockClickThrough: true,
  gameSafeMode: false,
});

// What storage gives back: the record as JSON text, parsed again.
const load = (record) => normalizeStoredConfig(JSON.parse(JSON.stringify(record)));

function nested(depth) {
  return JSON.parse(`${'{"a":'.repeat(depth)}1${'}'.repeat(depth)}`);
}

const SOUND_KEYS = ['keySoundEnabled', 'mouseSoundEnabled', 'soundEnabled', 'keySoundVolume', 'mouseSoundVolume', 'soundVolume'];

test('the table gives the record its keys, defaults and domains', () => {
  assert.deepEqual(Object.keys(DEFAULT_CONFIG), CONFIG_FIELDS.map((f) => f.key));
  assert.ok(Object.isFrozen(CONFIG_FIELDS) && CONFIG_FIELDS.every(Object.isFrozen));
  assert.deepEqual(Object.keys(STORED), Object.keys(DEFAULT_CONFIG));
  for (const f of CONFIG_FIELDS) {
    if (f.min !== null) assert.ok(f.min <= f.default && f.default <= f.max, f.key);
    if (f.choices) assert.ok(f.choices.includes(f.default), f.key);
    assert.notDeepEqual(STORED[f.key], f.default, `${f.key} in the sample record differs from its default`);
  }
  assert.deepEqual(
    CONFIG_FIELDS.filter((f) => f.min !== null).map((f) => [f.key, f.min, f.max, f.step]),
    [
      ['petScale', 0.5, 2, 0.05],
      ['keySoundVolume', 0, 1, 0.01],
      ['mouseSoundVolume', 0, 1, 0.01],
      ['soundVolume', 0, 1, 0.01],
      ['sleepTimeoutSec', 15, 7200, null],
      ['pomoFocusMin', 1, 120, 1],
      ['pomoBreakMin', 1, 60, 1],
      ['waterIntervalMin', 0, 240, 1],
    ],
  );
  assert.deepEqual(load(DEFAULT_CONFIG), { config: DEFAULT_CONFIG, repaired: false });
  assert.deepEqual(load(STORED), { config: STORED, repaired: false });
});

test('nothing stored loads the defaults and needs no repair', () => {
  for (const parsed of [null, undefined]) {
    assert.deepEqual(normalizeStoredConfig(parsed), { config: DEFAULT_CONFIG, repaired: false });
  }
  for (const parsed of ['abc', 42, true, [STORED]]) {
    assert.deepEqual(normalizeStoredConfig(parsed), { config: DEFAULT_CONFIG, repaired: true }, JSON.stringify(parsed));
  }
});

test('unknown keys are dropped, however deep, and the known fields keep their stored values', () => {
  const cases = [
    ['a plain unknown key', { extraKey: 7 }],
    ['an unknown key nested 5,000 levels deep', { extraKey: nested(5000) }],
    ['prototype-like keys', JSON.parse('{"__proto__":{"petScale":2},"constructor":1,"toString":"x"}')],
    ['a retired key beside the known ones', { soundTheme: 'old', zzz: [1, 2, 3] }],
  ];
  for (const [name, extra] of cases) {
    const { config, repaired } = normalizeStoredConfig({ ...JSON.parse(JSON.stringify(STORED)), ...extra });
    assert.deepEqual(Object.keys(config), Object.keys(DEFAULT_CONFIG), name);
    assert.deepEqual(config, STORED, name);
    assert.equal(Object.getPrototypeOf(config), Object.prototype, name);
    assert.equal(repaired, true, name);
    assert.doesNotThrow(() => JSON.stringify(config), name);
  }
});

test('a value of the wrong kind takes its field default and costs no other field', () => {
  const WRONG = {
    switch: ['false', 'true', 0, 1, null, {}, []],
    choice: [{}, [], { id: 'x' }, 1, true, null, 'no_such_id'],
    colour: [{}, 0x123456, '#12345', '#1234567', ' #123456', '123456', null],
    text: [{}, [], 1, true, null],
    number: [true, false, {}, [], [1.5], null, 'abc'],
    integer: [true, false, {}, [], [30], null, 'abc'],
  };
  for (const f of CONFIG_FIELDS.filter((row) => !SOUND_KEYS.includes(row.key))) {
    for (const wrong of [...WRONG[f.kind], nested(3000)]) {
      const { config, repaired } = load({ ...STORED, [f.key]: wrong });
      const label = `${f.key} = ${JSON.stringify(wrong).slice(0, 40)}`;
      assert.deepEqual(config, { ...STORED, [f.key]: f.default }, label);
      assert.equal(repaired, true, label);
    }
  }
});

test('sound switches and volumes fall back to the shared ones when a channel has none of its own', () => {
  const pick = (c) => SOUND_KEYS.map((k) => c[k]);
  const cases = [
    // stored → key on, mouse on, either, key volume, mouse volume, ambient; repaired
    [{ soundEnabled: false }, [false, false, false, 0.7, 0.7, 0], false],
    [{ soundVolume: 0.4 }, [true, true, true, 0.4, 0.4, 0.4], false],
    [{ keySoundEnabled: 'false', mouseSoundEnabled: {} }, [true, true, true, 0.7, 0.7, 0.7], true],
    [{ keySoundEnabled: 'false', soundEnabled: false }, [false, false, false, 0.7, 0.7, 0], true],
    [{ soundEnabled: 'no', mouseSoundEnabled: false }, [true, false, true, 0.7, 0.7, 0.7], true],
    [{ soundVolume: '0.4' }, [true, true, true, 0.7, 0.7, 0.7], true],
    [{ soundVolume: 3, keySoundVolume: true, mouseSoundVolume: [0.2] }, [true, true, true, 1, 1, 1], true],
    [{ soundVolume: 0.4, keySoundVolume: 'abc', mouseSoundVolume: '0.25' }, [true, true, true, 0.4, 0.25, 0.4], true],
    [{ keySoundVolume: null, mouseSoundVolume: -2 }, [true, true, true, 0, 0, 0], true],
    [{ keySoundVolume: 1.7, mouseSoundEnabled: false }, [true, false, true, 1, 0.7, 1], true],
    [{ soundEnabled: true, soundVolume: 0.9, keySoundEnabled: false, mouseSoundEnabled: false }, [false, false, false, 0.9, 0.9, 0], true],
  ];
  for (const [stored, expected, repairs] of cases) {
    const { config, repaired } = load(stored);
    assert.deepEqual(pick(config), expected, JSON.stringify(stored));
    assert.equal(repaired, repairs, JSON.stringify(stored));
  }
});

test('numbers out of range are clamped, unset ones take the default, and only whole fields are rounded', () => {
  const cases = [
    ['petScale', 0, 1],
    ['petScale', 0.1, 0.5],
    ['petScale', 3, 2],
    ['petScale', -1, 0.5],
    ['petScale', '1.5', 1.5],
    ['petScale', 1.23, 1.23],
    ['pomoFocusMin', 0, 25],
    ['pomoFocusMin', -3, 1],
    ['pomoFocusMin', 44.5, 45],
    ['pomoFocusMin', 500, 120],
    ['pomoFocusMin', '30', 30],
    ['pomoFocusMin', '', 25],
    ['pomoBreakMin', 99.6, 60],
    ['pomoBreakMin', 0.4, 1],
    ['waterIntervalMin', -5, 0],
    ['waterIntervalMin', 300, 240],
    ['waterIntervalMin', 0, 0],
    ['waterIntervalMin', 12.5, 13],
    ['waterIntervalMin', 'abc', 45],
    ['waterIntervalMin', null, 45],
    ['sleepTimeoutSec', 5, 15],
    ['sleepTimeoutSec', 0, 120],
    ['sleepTimeoutSec', 9000, 7200],
    ['sleepTimeoutSec', 30.5, 30.5],
  ];
  for (const [key, stored, expected] of cases) {
    const { config, repaired } = load({ ...STORED, [key]: stored });
    assert.deepEqual(config, { ...STORED, [key]: expected }, `${key} = ${JSON.stringify(stored)}`);
    assert.equal(repaired, !Object.is(stored, expected), `${key} = ${JSON.stringify(stored)}`);
  }
});

test('a patch value is taken only when it is of its field kind, then snapped to the step and clamped', () => {
  const cases = [
    ['petScale', 1.02, 1],
    ['petScale', 1.03, 1.05],
    ['petScale', 7, 2],
    ['petScale', 0.1, 0.5],
    ['petScale', '1.5', undefined],
    ['petScale', Number.NaN, undefined],
    ['petScale', Number.POSITIVE_INFINITY, undefined],
    ['keySoundVolume', 0.456, 0.46],
    ['soundVolume', -0.2, 0],
    ['pomoFocusMin', 44.5, 45],
    ['pomoFocusMin', 0, 1],
    ['pomoFocusMin', '30', undefined],
    ['waterIntervalMin', -5, 0],
    ['leftHandedMouse', false, false],
    ['leftHandedMouse', 'false', undefined],
    ['showNumpad', 1, undefined],
    ['skin', 'zen_capybara', 'zen_capybara'],
    ['skin', '', undefined],
    ['skin', { id: 'zen_capybara' }, undefined],
    ['deskThemePreset', 'custom', 'custom'],
    ['deskThemePreset', 'neon', undefined],
    ['headphoneColor', '#ABCDEF', '#ABCDEF'],
    ['headphoneColor', '#GGGGGG', undefined],
    ['sleepTimeoutSec', 30, undefined],
    ['frogTongueMode', 'tongue_only', undefined],
    ['extraKey', 1, undefined],
    ['__proto__', {}, undefined],
  ];
  for (const [key, value, expected] of cases) {
    assert.equal(acceptPatchValue(key, value), expected, `${key} = ${String(value)}`);
  }
});

test('the state machine reads its lengths by the field rules, unrounded', () => {
  const cases = [
    // value → focus minutes, break minutes
    [undefined, 25, 5],
    ['', 25, 5],
    [0, 25, 5],
    [true, 25, 5],
    [{}, 25, 5],
    [0.5, 1, 1],
    [1.5, 1.5, 1.5],
    ['30', 30, 30],
    [200, 120, 60],
  ];
  for (const [value, focus, rest] of cases) {
    const label = JSON.stringify(value);
    assert.equal(readConfigNumber('pomoFocusMin', value), focus, label);
    const { sm } = makeMachine({ pomoFocusMin: value, pomoBreakMin: value });
    assert.deepEqual([sm.pomoFocusSec, sm.pomoBreakSec], [focus * 60, rest * 60], label);
    if (value === undefined) continue;
    sm.updateConfig({ pomoFocusMin: 40, pomoBreakMin: 10 }, 0);
    sm.startPomodoro(value, value, 0);
    assert.deepEqual([sm.pomoFocusSec, sm.pomoBreakSec], [focus * 60, rest * 60], `start ${label}`);
  }
});
