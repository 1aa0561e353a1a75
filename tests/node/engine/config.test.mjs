import test from 'node:test';
import assert from 'node:assert/strict';
import {
  CAT_SKINS,
  DEFAULT_CONFIG,
  DESK_THEME_PRESETS,
  LEFT_HAND_KEYS,
  NUMPAD_FALLBACK_MAP,
  NUMPAD_KEYS_3D,
  NUMPAD_TOTAL_U,
  getSeriesForSkin,
  getSkinById,
  getSkinsForSeries,
  MINUTE_ZERO,
  parseMinutes,
  resolveAudioGainScale,
  resolveDeskTheme,
} from '../../../web/src/engine/liquidCatConfig.js';

const skin = (id) => getSkinById(id);

test('the config record holds its 28 keys in order', () => {
  assert.deepEqual(Object.keys(DEFAULT_CONFIG), [
    'skin', 'frogTongueMode', 'petScale', 'leftHandedMouse', 'privacyMode', 'showKeyChips', 'showNumpad',
    'keySoundEnabled', 'mouseSoundEnabled', 'soundEnabled', 'keySoundVolume', 'mouseSoundVolume', 'soundVolume',
    'sleepTimeoutSec', 'pomoFocusMin', 'pomoBreakMin', 'pomoAutoCycle', 'waterIntervalMin', 'headphoneStyle',
    'headphoneColor', 'headphoneMode', 'deskThemePreset', 'deskBaseColor', 'deskKeyColor', 'deskAccentColor',
    'deskMouseColor', 'lockClickThrough', 'gameSafeMode',
  ]);
});

test('skin lookups fall back to the first skin and series', () => {
  for (const id of ['nope', '', undefined, null]) {
    assert.equal(getSkinById(id).id, 'liquid_black', `skin for ${String(id)}`);
    assert.equal(getSeriesForSkin(id), 'cat');
  }
  const cases = [
    ['cat', ['liquid_black', 'silver_fold', 'british_blue']],
    ['spider', ['ink_spider']],
    ['frog', ['moss_mochi']],
    ['capybara', ['zen_capybara']],
    ['dragon', []],
  ];
  for (const [series, ids] of cases) {
    assert.deepEqual(getSkinsForSeries(series).map((s) => s.id), ids, series);
  }
  assert.equal(getSeriesForSkin('zen_capybara'), 'capybara');
});

test('every desk preset resolves to its colours', () => {
  const expected = {
    cream_retro: { keyMod: '#e0deda', mouseRim: '#1e1d1b' },
    noir_stealth: { keyMod: '#4b4d52', mouseRim: '#d2d8e2' },
    matcha_latte: { keyMod: '#dbdfd6', mouseRim: '#384a3c' },
    sakura_milk: { keyMod: '#eadfe3', mouseRim: '#6b4e5a' },
    mist_nordic: { keyMod: '#d3d9e0', mouseRim: '#333e4d' },
  };
  const presets = DESK_THEME_PRESETS.filter((p) => p.id !== 'auto');
  assert.deepEqual(presets.map((p) => p.id), Object.keys(expected));
  for (const preset of presets) {
    for (const s of CAT_SKINS) {
      const theme = resolveDeskTheme(s, { deskThemePreset: preset.id });
      assert.deepEqual(theme, {
        base: preset.base,
        keyPlain: preset.keyPlain,
        keyMod: expected[preset.id].keyMod,
        keyAccent: preset.keyAccent,
        mouseBody: preset.mouseBody,
        mouseRim: expected[preset.id].mouseRim,
        mouseLine: expected[preset.id].mouseRim,
        mouseWheel: preset.keyAccent,
      }, `${preset.id} on ${s.id}`);
    }
  }
});

test('"auto" gives each skin its own desk theme, filling the spider mouse from its keys', () => {
  for (const s of CAT_SKINS) {
    const theme = resolveDeskTheme(s, { deskThemePreset: 'auto' });
    const own = s.deskTheme;
    assert.deepEqual(theme, {
      base: own.base,
      keyPlain: own.keyPlain,
      keyMod: own.keyMod,
      keyAccent: own.keyAccent,
      mouseBody: own.mouseBody || own.keyPlain,
      mouseRim: own.mouseRim || own.base,
      mouseLine: own.mouseLine || own.base,
      mouseWheel: own.mouseWheel || own.keyAccent,
    }, s.id);
  }
  const spider = resolveDeskTheme(skin('ink_spider'), {});
  assert.equal(spider.mouseBody, '#fffdf9');
  assert.equal(spider.mouseRim, '#1e1d1b');
  assert.equal(spider.mouseWheel, '#f39c2b');
  assert.deepEqual(resolveDeskTheme(null, null), resolveDeskTheme(skin('liquid_black'), { deskThemePreset: 'auto' }));
});

test('custom desk colours take only valid colours, and unknown presets act as custom', () => {
  const custom = {
    deskBaseColor: '#102030',
    deskKeyColor: '#abcde',
    deskAccentColor: '  #AbCdEf ',
    deskMouseColor: 42,
  };
  for (const presetId of ['custom', 'no_such_preset']) {
    const theme = resolveDeskTheme(skin('silver_fold'), { deskThemePreset: presetId, ...custom });
    assert.equal(theme.base, '#102030');
    assert.equal(theme.keyPlain, '#ece8df', 'a five-digit colour falls back to the skin');
    assert.equal(theme.keyMod, '#cdccc7', 'keyMod mixes the fallback key towards the base');
    assert.equal(theme.keyAccent, '  #AbCdEf ', 'config colours are returned unchanged');
    assert.equal(theme.mouseWheel, theme.keyAccent);
    assert.equal(theme.mouseBody, '#ece8df', 'the mouse falls back to the skin mouse');
  }
  const spiderCustom = resolveDeskTheme(skin('ink_spider'), { deskThemePreset: 'custom', deskKeyColor: '#223344' });
  assert.equal(spiderCustom.mouseBody, '#223344', 'without a skin mouse the chosen key colour is used');
});

test('the audio gain rule at its edges', () => {
  const cases = [
    [[true, 0, 0.28], 0.28],
    [[false, 1, 0.28], 0],
    [[true, 'loud'], 1.75 * Math.pow(0.7, 1.45)],
    [[true, 3], 1.75],
    [[true, -1], 0],
    [[true, 1], 1.75],
    [[true], 1.75 * Math.pow(0.7, 1.45)],
    [[true, 0.5], 1.75 * Math.pow(0.5, 1.45)],
  ];
  for (const [args, want] of cases) {
    assert.ok(Math.abs(resolveAudioGainScale(...args) - want) < 1e-9, `${JSON.stringify(args)} → ${want}`);
  }
  assert.ok(Math.abs(resolveAudioGainScale(true, 0.7) - 1.043) < 0.001);
});

test('the hand split sends left-hand keys to paw R', () => {
  const right = ['KeyF', 'KeyG', 'MetaLeft', 'F5', 'Escape', 'ShiftLeft'];
  const left = ['KeyH', 'KeyJ', 'MetaRight', 'F6', 'Space', 'Enter', ...NUMPAD_KEYS_3D.map((k) => k.code)];
  for (const code of right) assert.ok(LEFT_HAND_KEYS.has(code), code);
  for (const code of left) assert.ok(!LEFT_HAND_KEYS.has(code), code);
  assert.equal(LEFT_HAND_KEYS.size, 33);
});

test('typed minutes: the nearest whole number within 1..max, the fallback for no entry; the pages differ only on what counts as zero', () => {
  const entries = ['', '  ', 'abc', 'Infinity', '0', '-0', '0.4', '-0.4', ' 44.5 ', '500', '-3', '7'];
  const byConsole = [25, 25, 25, 25, 25, 25, 1, 1, 45, 120, 1, 7];
  const byShowcase = [25, 25, 25, 25, 25, 25, 25, 25, 45, 120, 1, 7];
  assert.deepEqual(entries.map((t) => parseMinutes(t, 120, 25)), byConsole);
  assert.deepEqual(entries.map((t) => parseMinutes(t, 120, 25, MINUTE_ZERO.console)), byConsole);
  assert.deepEqual(entries.map((t) => parseMinutes(t, 120, 25, MINUTE_ZERO.showcase)), byShowcase);
  assert.deepEqual([null, undefined, 12].map((t) => parseMinutes(t, 60, 5)), [5, 5, 12]);
});

test('the keypad tables cover each cell once and map every key to the main block', () => {
  const cells = new Map();
  for (const key of NUMPAD_KEYS_3D) {
    for (let c = key.col; c < key.col + key.w; c++) {
      for (let r = key.row; r < key.row + key.h; r++) {
        assert.ok(!cells.has(`${c},${r}`), `${key.code} overlaps ${cells.get(`${c},${r}`)}`);
        cells.set(`${c},${r}`, key.code);
      }
    }
  }
  assert.equal(cells.size, 20);
  assert.equal(NUMPAD_FALLBACK_MAP.NumpadMultiply, 'Digit8');
  assert.equal(NUMPAD_FALLBACK_MAP.NumpadAdd, 'Equal');
  assert.deepEqual(Object.keys(NUMPAD_FALLBACK_MAP).sort(), NUMPAD_KEYS_3D.map((k) => k.code).sort());
  assert.equal(NUMPAD_TOTAL_U, 19.3);
});
