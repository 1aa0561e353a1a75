// The settings record, the tables of choices the settings offer, and the shared input and
// timing tables. Constant tables and pure functions only: nothing here holds state.

export const ANIMAL_SERIES = Object.freeze([
  { id: 'cat', name: '猫咪', icon: '🐱', defaultSkin: 'liquid_black' },
  { id: 'spider', name: '蜘蛛', icon: '🕷️', defaultSkin: 'ink_spider' },
  { id: 'frog', name: '青蛙', icon: '🐸', defaultSkin: 'moss_mochi' },
  { id: 'capybara', name: '卡皮巴拉', icon: '🦫', defaultSkin: 'zen_capybara' },
]);

const CAT_HEAD_SCALE = Object.freeze({ x: 0.816, y: 0.867, z: 0.85 });
const CAT_BODY_SCALE = Object.freeze({ x: 0.86, y: 0.98, z: 1.0 });

export const CAT_SKINS = Object.freeze([
  {
    id: 'liquid_black',
    species: 'cat',
    name: '液态黑猫',
    swatch: '#111111',
    swatchRing: '#ffffff',
    fur: '#111111',
    paw: '#111111',
    line: '#6d6b65',
    halo: '#efe9dc',
    hitColor: '#ffd166',
    eyeStyle: 'hollow_ring',
    eyeColor: '#ffffff',
    pupilColor: '#111111',
    shutColor: '#ffffff',
    noseColor: '#ffffff',
    noseScale: { x: 0.036, y: 0.034 },
    earStyle: 'sleek',
    earInner: '#111111',
    headScale: CAT_HEAD_SCALE,
    bodyScale: CAT_BODY_SCALE,
    pattern: 'solid',
    hasMuzzle: false,
    hasWhiskers: false,
    stripe: null,
    patch: null,
    whiskerColor: null,
    whiskerOut: null,
    deskTheme: {
      base: '#1e1d1b', keyPlain: '#fffdf9', keyMod: '#f1ece0', keyAccent: '#f39c2b',
      mouseBody: '#fffdf9', mouseRim: '#1e1d1b', mouseLine: '#1e1d1b', mouseWheel: '#f39c2b',
    },
  },
  {
    id: 'silver_fold',
    species: 'cat',
    name: '银斑折耳',
    swatch: '#a8a59f',
    swatchRing: '#585652',
    fur: '#aaa7a0',
    paw: '#f7f5ef',
    line: '#52504c',
    halo: '#dcd7cc',
    hitColor: '#e6ca63',
    eyeStyle: 'solid_iris',
    eyeColor: '#d7c36a',
    pupilColor: '#151412',
    shutColor: '#3f3d3a',
    noseColor: '#3b322e',
    noseScale: { x: 0.056, y: 0.042 },
    earStyle: 'folded',
    earInner: '#8a857e',
    headScale: CAT_HEAD_SCALE,
    bodyScale: CAT_BODY_SCALE,
    pattern: 'silver_tabby_bi',
    hasMuzzle: true,
    hasWhiskers: true,
    stripe: '#585652',
    patch: '#f7f5ef',
    whiskerColor: '#f7f5ef',
    whiskerOut: '#7d7a74',
    deskTheme: {
      base: '#5c5a55', keyPlain: '#ece8df', keyMod: '#cfc9be', keyAccent: '#d7c36a',
      mouseBody: '#ece8df', mouseRim: '#5c5a55', mouseLine: '#5c5a55', mouseWheel: '#d7c36a',
    },
  },
  {
    id: 'british_blue',
    species: 'cat',
    name: '英短蓝猫',
    swatch: '#6d7178',
    swatchRing: '#363a40',
    fur: '#6d7178',
    paw: '#6d7178',
    line: '#34383e',
    halo: '#e5e0d4',
    hitColor: '#f0cf5b',
    eyeStyle: 'solid_iris',
    eyeColor: '#dfbe55',
    pupilColor: '#141517',
    shutColor: '#25282e',
    noseColor: '#24272c',
    noseScale: { x: 0.058, y: 0.043 },
    earStyle: 'british',
    earInner: '#9e959a',
    headScale: CAT_HEAD_SCALE,
    bodyScale: CAT_BODY_SCALE,
    pattern: 'british_plush',
    hasMuzzle: true,
    hasWhiskers: true,
    stripe: '#565a61',
    patch: '#757a82',
    whiskerColor: '#b4b8bf',
    whiskerOut: '#5c6068',
    deskTheme: {
      base: '#3a3e46', keyPlain: '#edf0f5', keyMod: '#b8c0cc', keyAccent: '#dfbe55',
      mouseBody: '#edf0f5', mouseRim: '#3a3e46', mouseLine: '#3a3e46', mouseWheel: '#dfbe55',
    },
  },
  {
    id: 'ink_spider',
    species: 'spider',
    name: '极简黑蜘蛛',
    swatch: '#141312',
    swatchRing: '#ffffff',
    fur: '#111111',
    paw: '#111111',
    line: '#6d6b65',
    halo: '#efe9dc',
    hitColor: '#ffd166',
    deskTheme: {
      base: '#1e1d1b', keyPlain: '#fffdf9', keyMod: '#f1ece0', keyAccent: '#f39c2b',
    },
  },
  {
    id: 'moss_mochi',
    species: 'frog',
    name: '嫩绿圆蛙',
    swatch: '#a3d66d',
    swatchRing: '#def0be',
    fur: '#a3d66d',
    paw: '#a3d66d',
    line: '#6f9e49',
    halo: '#d5decd',
    hitColor: '#d5f268',
    deskTheme: {
      base: '#384535', keyPlain: '#fffdf8', keyMod: '#e8efe0', keyAccent: '#7bc950',
      mouseBody: '#fffdf8', mouseRim: '#384535', mouseLine: '#384535', mouseWheel: '#7bc950',
    },
  },
  {
    id: 'zen_capybara',
    species: 'capybara',
    name: '佛系卡皮巴拉',
    swatch: '#dbb389',
    swatchRing: '#8f6a54',
    fur: '#dbb389',
    paw: '#805b45',
    line: '#684936',
    halo: '#efe6d8',
    hitColor: '#f5c758',
    deskTheme: {
      base: '#46382f', keyPlain: '#fffcf5', keyMod: '#efe6d8', keyAccent: '#f2b640',
      mouseBody: '#fffcf5', mouseRim: '#46382f', mouseLine: '#46382f', mouseWheel: '#f2b640',
    },
  },
].map(deepFreeze));

export const SCALE_PRESETS = Object.freeze([
  { id: 'sm', label: '小', scale: 0.75 },
  { id: 'md', label: '中', scale: 1.0 },
  { id: 'lg', label: '大', scale: 1.25 },
  { id: 'xl', label: '特大', scale: 1.5 },
].map(Object.freeze));

export const POMO_PRESETS = Object.freeze([
  { id: '25-5', label: '25 / 5', focusMin: 25, breakMin: 5 },
  { id: '45-10', label: '45 / 10', focusMin: 45, breakMin: 10 },
].map(Object.freeze));

export const HEADPHONE_STYLES = Object.freeze([
  { id: 'classic', label: '经典头戴' },
  { id: 'retro', label: '复古细梁' },
  { id: 'glasses', label: '极简圆框眼镜' },
].map(Object.freeze));

export const HEADPHONE_MODES = Object.freeze([
  { id: 'focus', label: '仅专注戴' },
  { id: 'always', label: '常驻佩戴' },
  { id: 'off', label: '关闭' },
].map(Object.freeze));

export const HEADPHONE_COLORS = Object.freeze([
  { id: 'sage', label: '鼠尾草绿', hex: '#6fa382' },
  { id: 'noir', label: '极夜黑', hex: '#232220' },
  { id: 'cream', label: '奶油白', hex: '#f3ede0' },
  { id: 'amber', label: '焦糖橘', hex: '#eb8c34' },
  { id: 'mist', label: '雾霾蓝', hex: '#6d8fb3' },
  { id: 'sakura', label: '樱花粉', hex: '#e89bb0' },
].map(Object.freeze));

export const DESK_THEME_PRESETS = Object.freeze([
  { id: 'auto', label: '跟随皮肤' },
  { id: 'cream_retro', label: '奶油复古', base: '#1e1d1b', keyPlain: '#fffdf9', keyAccent: '#f39c2b', mouseBody: '#fffdf9' },
  { id: 'noir_stealth', label: '极夜暗黑', base: '#141518', keyPlain: '#2b2d33', keyAccent: '#ff7a45', mouseBody: '#25272c' },
  { id: 'matcha_latte', label: '抹茶拿铁', base: '#384a3c', keyPlain: '#f5f7ef', keyAccent: '#7bc950', mouseBody: '#f5f7ef' },
  { id: 'sakura_milk', label: '樱花奶白', base: '#6b4e5a', keyPlain: '#fff7f9', keyAccent: '#f288a8', mouseBody: '#fff7f9' },
  { id: 'mist_nordic', label: '雾霾蓝灰', base: '#333e4d', keyPlain: '#edf2f8', keyAccent: '#5da9e9', mouseBody: '#edf2f8' },
].map(Object.freeze));

// ---- The settings record ---------------------------------------------------------------------

export const VALID_SKIN_IDS = Object.freeze(CAT_SKINS.map((skin) => skin.id));
export const VALID_HP_STYLES = Object.freeze(HEADPHONE_STYLES.map((style) => style.id));
export const VALID_HP_MODES = Object.freeze(HEADPHONE_MODES.map((mode) => mode.id));
export const VALID_DESK_PRESETS = Object.freeze([...DESK_THEME_PRESETS.map((preset) => preset.id), 'custom']);
export const HEX_COLOR_RE = /^#[0-9a-fA-F]{6}$/;

function field(key, kind, defaultValue, domain = {}) {
  return Object.freeze({
    key,
    kind,
    default: defaultValue,
    min: null,
    max: null,
    step: null,
    choices: null,
    patched: true,
    ...domain,
  });
}

// One row per setting, in the record's order. What a stored or patched value must be:
//   switch   a boolean;
//   number   a number, clamped to min ... max; a patch snaps it to `step` first;
//   integer  the same, and stored whole;
//   choice   one of `choices`;
//   colour   "#" and six hexadecimal digits;
//   text     any text (`choices` lists the ones the engine knows; others act as the first).
// Fields with `patched` false keep their stored value whatever a patch says.
export const CONFIG_FIELDS = Object.freeze([
  field('skin', 'choice', 'liquid_black', { choices: VALID_SKIN_IDS }),
  field('frogTongueMode', 'text', 'smart_hybrid', {
    choices: Object.freeze(['smart_hybrid', 'tongue_only']),
    patched: false,
  }),
  field('petScale', 'number', 1.0, { min: 0.5, max: 2.0, step: 0.05 }),
  field('leftHandedMouse', 'switch', false),
  field('privacyMode', 'switch', false),
  field('showKeyChips', 'switch', true),
  field('showNumpad', 'switch', false),
  field('keySoundEnabled', 'switch', true),
  field('mouseSoundEnabled', 'switch', true),
  field('soundEnabled', 'switch', true),
  field('keySoundVolume', 'number', 0.7, { min: 0, max: 1, step: 0.01 }),
  field('mouseSoundVolume', 'number', 0.7, { min: 0, max: 1, step: 0.01 }),
  field('soundVolume', 'number', 0.7, { min: 0, max: 1, step: 0.01 }),
  field('sleepTimeoutSec', 'number', 120, { min: 15, max: 7200, patched: false }),
  field('pomoFocusMin', 'integer', 25, { min: 1, max: 120, step: 1 }),
  field('pomoBreakMin', 'integer', 5, { min: 1, max: 60, step: 1 }),
  field('pomoAutoCycle', 'switch', true),
  field('waterIntervalMin', 'integer', 45, { min: 0, max: 240, step: 1 }),
  field('headphoneStyle', 'choice', 'classic', { choices: VALID_HP_STYLES }),
  field('headphoneColor', 'colour', '#6fa382'),
  field('headphoneMode', 'choice', 'focus', { choices: VALID_HP_MODES }),
  field('deskThemePreset', 'choice', 'auto', { choices: VALID_DESK_PRESETS }),
  field('deskBaseColor', 'colour', '#1e1d1b'),
  field('deskKeyColor', 'colour', '#fffdf9'),
  field('deskAccentColor', 'colour', '#f39c2b'),
  field('deskMouseColor', 'colour', '#fffdf9'),
  field('lockClickThrough', 'switch', false),
  field('gameSafeMode', 'switch', true),
]);

export const DEFAULT_CONFIG = Object.freeze(Object.fromEntries(CONFIG_FIELDS.map((f) => [f.key, f.default])));

const FIELDS_BY_KEY = new Map(CONFIG_FIELDS.map((f) => [f.key, f]));

const hasOwn = (record, key) => Object.prototype.hasOwnProperty.call(record, key);
const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));
const isBoolean = (value) => typeof value === 'boolean';
const isFiniteNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isNumberKind = (f) => f.kind === 'number' || f.kind === 'integer';

// Numbers and numeric text are numbers; anything else (a switch, a record, a list, null) is not.
function numberOf(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return Number(value);
  return Number.NaN;
}

function fitsKind(f, value) {
  switch (f.kind) {
    case 'switch': return isBoolean(value);
    case 'number':
    case 'integer': return isFiniteNumber(value);
    case 'choice': return f.choices.includes(value);
    case 'colour': return typeof value === 'string' && HEX_COLOR_RE.test(value);
    case 'text': return typeof value === 'string';
    default: return false;
  }
}

// A numeric setting read from storage or handed to the state machine: what is not a number takes
// the default, and so does 0 where the range starts above it (an unset length, not a tiny one);
// then clamped, never rounded.
export function readConfigNumber(key, value) {
  const f = FIELDS_BY_KEY.get(key);
  const n = numberOf(value);
  if (Number.isNaN(n) || (n === 0 && f.min > 0)) return f.default;
  return clamp(n, f.min, f.max);
}

function snapToStep(value, step) {
  if (!step) return value;
  const perUnit = Math.round(1 / step);
  return Math.round(value * perUnit) / perUnit;
}

// How the pages read minutes typed into an input (the focus and break lengths): the nearest whole
// number within 1..max, or the fallback for an empty, non-numeric or zero entry. The pages differ
// in what counts as zero: the console takes an entry of 0 (0.4 gives 1), the showcase an entry
// that rounds to 0 (0.4 gives the fallback).
export const MINUTE_ZERO = Object.freeze({ console: 'typed', showcase: 'rounded' });

export function parseMinutes(text, max, fallback, zero = MINUTE_ZERO.console) {
  const trimmed = String(text ?? '').trim();
  const value = trimmed === '' ? Number.NaN : Number(trimmed);
  const whole = Math.round(value);
  if (!Number.isFinite(value) || (zero === MINUTE_ZERO.showcase ? whole : value) === 0) return fallback;
  return clamp(whole, 1, max);
}

// A patch's value for one field, snapped and clamped; undefined when the field is unknown or not
// patched, or the value is not of the field's kind.
export function acceptPatchValue(key, value) {
  const f = FIELDS_BY_KEY.get(key);
  if (!f || !f.patched || !fitsKind(f, value)) return undefined;
  return isNumberKind(f) ? clamp(snapToStep(value, f.step), f.min, f.max) : value;
}

function loadFieldValue(f, value) {
  if (!isNumberKind(f)) return fitsKind(f, value) ? value : f.default;
  const n = readConfigNumber(f.key, value);
  return f.kind === 'integer' ? Math.round(n) : n;
}

// The louder of the volumes whose sounds are on; 0 with both off.
export function computeAmbientVolume(record) {
  const r = record || {};
  const keyOn = isBoolean(r.keySoundEnabled) ? r.keySoundEnabled : r.soundEnabled !== false;
  const mouseOn = isBoolean(r.mouseSoundEnabled) ? r.mouseSoundEnabled : r.soundEnabled !== false;
  const volume = (value) => (isFiniteNumber(value) ? clamp(value, 0, 1) : 0.7);
  if (keyOn && mouseOn) return Math.max(volume(r.keySoundVolume), volume(r.mouseSoundVolume));
  if (keyOn) return volume(r.keySoundVolume);
  if (mouseOn) return volume(r.mouseSoundVolume);
  return 0;
}

// Older records kept one switch and one volume for all sounds: a channel that has none of its own
// takes the shared ones.
function loadSoundFields(c, own) {
  const d = DEFAULT_CONFIG;
  const channelOn = (key) => {
    if (isBoolean(own[key])) return own[key];
    return isBoolean(own.soundEnabled) ? own.soundEnabled : d[key];
  };
  c.keySoundEnabled = channelOn('keySoundEnabled');
  c.mouseSoundEnabled = channelOn('mouseSoundEnabled');
  c.soundEnabled = c.keySoundEnabled || c.mouseSoundEnabled;

  const fallbackVolume = isFiniteNumber(own.soundVolume) ? clamp(own.soundVolume, 0, 1) : d.soundVolume;
  const channelVolume = (key) => {
    if (!hasOwn(own, key)) return fallbackVolume;
    // A stored null is a silent channel.
    const n = own[key] === null ? 0 : numberOf(own[key]);
    return Number.isFinite(n) ? clamp(n, 0, 1) : fallbackVolume;
  };
  c.keySoundVolume = channelVolume('keySoundVolume');
  c.mouseSoundVolume = channelVolume('mouseSoundVolume');
  c.soundVolume = computeAmbientVolume(c);
}

const SOUND_KEYS = new Set(['keySoundEnabled', 'mouseSoundEnabled', 'soundEnabled', 'keySoundVolume', 'mouseSoundVolume', 'soundVolume']);

// The settings record from what storage held: the known fields only, each checked by its kind
// and domain. A field that fails takes its default and costs the others nothing. `repaired` tells
// whether something was stored and the result differs from it (unknown keys, wrong kinds, values
// out of range, broken sound aggregates, a stored value that is no record), so the caller can
// write the clean record back.
export function normalizeStoredConfig(parsed) {
  const own = isRecord(parsed) ? parsed : {};
  const c = {};
  for (const f of CONFIG_FIELDS) {
    if (!SOUND_KEYS.has(f.key)) c[f.key] = hasOwn(own, f.key) ? loadFieldValue(f, own[f.key]) : f.default;
  }
  loadSoundFields(c, own);
  const config = Object.fromEntries(CONFIG_FIELDS.map((f) => [f.key, c[f.key]]));
  const stored = parsed !== null && parsed !== undefined;
  const repaired = stored && (!isRecord(parsed)
    || Object.keys(own).some((key) => !FIELDS_BY_KEY.has(key) || !Object.is(config[key], own[key])));
  return { config, repaired };
}

function deepFreeze(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

function seriesOf(skin) {
  return (skin && skin.species) || 'cat';
}

export function getSkinById(id) {
  return CAT_SKINS.find((skin) => skin.id === id) || CAT_SKINS[0];
}

export function getSeriesForSkin(id) {
  return seriesOf(getSkinById(id));
}

export function getSkinsForSeries(seriesId) {
  return CAT_SKINS.filter((skin) => seriesOf(skin) === seriesId);
}

function parseColour(value) {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (!HEX_COLOR_RE.test(text)) return null;
  return [1, 3, 5].map((at) => parseInt(text.slice(at, at + 2), 16));
}

function formatColour(channels) {
  return '#' + channels
    .map((c) => Math.min(255, Math.max(0, Math.round(c))).toString(16).padStart(2, '0'))
    .join('');
}

function mixColour(a, b, t) {
  const ca = parseColour(a);
  const cb = parseColour(b);
  if (!ca || !cb) return a;
  return formatColour(ca.map((c, i) => c + (cb[i] - c) * t));
}

function luminance(colour) {
  const c = parseColour(colour);
  if (!c) return 0.5;
  return (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255;
}

function autoDeskTheme(fallback) {
  return {
    base: fallback.base || '#1e1d1b',
    keyPlain: fallback.keyPlain || '#fffdf9',
    keyMod: fallback.keyMod || '#f1ece0',
    keyAccent: fallback.keyAccent || '#f39c2b',
    mouseBody: fallback.mouseBody || fallback.keyPlain || '#fffdf9',
    mouseRim: fallback.mouseRim || fallback.base || '#1e1d1b',
    mouseLine: fallback.mouseLine || fallback.base || '#1e1d1b',
    mouseWheel: fallback.mouseWheel || fallback.keyAccent || '#f39c2b',
  };
}

function pickColour(configValue, fallbackValue) {
  return parseColour(configValue) ? configValue : fallbackValue;
}

export function resolveDeskTheme(skin, config) {
  const cfg = config || {};
  const fallback = (skin && skin.deskTheme) || CAT_SKINS[0].deskTheme;
  const presetId = cfg.deskThemePreset || 'auto';
  if (presetId === 'auto') return autoDeskTheme(fallback);

  const preset = DESK_THEME_PRESETS.find((row) => row.id === presetId && row.id !== 'auto');
  let base;
  let keyPlain;
  let keyAccent;
  let mouseBody;
  if (preset) {
    ({ base, keyPlain, keyAccent, mouseBody } = preset);
  } else {
    base = pickColour(cfg.deskBaseColor, fallback.base);
    keyPlain = pickColour(cfg.deskKeyColor, fallback.keyPlain);
    keyAccent = pickColour(cfg.deskAccentColor, fallback.keyAccent);
    mouseBody = pickColour(cfg.deskMouseColor, fallback.mouseBody || keyPlain);
  }

  const keyMod = luminance(keyPlain) > 0.45
    ? mixColour(keyPlain, base, 0.14)
    : mixColour(keyPlain, '#ffffff', 0.15);

  let contrast;
  if (Math.abs(luminance(mouseBody) - luminance(base)) >= 0.22) {
    contrast = base;
  } else {
    contrast = luminance(mouseBody) > 0.5 ? '#242321' : '#d2d8e2';
  }

  return {
    base,
    keyPlain,
    keyMod,
    keyAccent,
    mouseBody,
    mouseRim: contrast,
    mouseLine: contrast,
    mouseWheel: keyAccent,
  };
}

export function resolveAudioGainScale(soundEnabled, soundVolume = 0.7, minFloor = 0) {
  if (!soundEnabled) return 0;
  const raw = Number(soundVolume);
  const volume = Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : 0.7;
  const scaled = volume === 0 ? 0 : Math.pow(volume, 1.45) * 1.75;
  return Math.max(minFloor, scaled);
}

// The pet faces the user, so these keys of the user's left hand go to the paw on the screen's right.
export const LEFT_HAND_KEYS = Object.freeze(new Set([
  'Escape', 'F1', 'F2', 'F3', 'F4', 'F5',
  'Backquote', 'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5',
  'Tab', 'KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyT',
  'CapsLock', 'KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG',
  'ShiftLeft', 'KeyZ', 'KeyX', 'KeyC', 'KeyV', 'KeyB',
  'ControlLeft', 'AltLeft', 'MetaLeft',
]));

export const NUMPAD_GAP_U = 0.30;
export const NUMPAD_WIDTH_U = 4.0;
export const NUMPAD_TOTAL_U = 19.30;

export const NUMPAD_KEYS_3D = Object.freeze([
  { code: 'NumLock', label: 'Num', col: 0, row: 0, w: 1, h: 1, role: 'mod' },
  { code: 'NumpadDivide', label: '/', col: 1, row: 0, w: 1, h: 1, role: 'mod' },
  { code: 'NumpadMultiply', label: '*', col: 2, row: 0, w: 1, h: 1, role: 'mod' },
  { code: 'NumpadSubtract', label: '-', col: 3, row: 0, w: 1, h: 1, role: 'mod' },
  { code: 'Numpad7', label: '7', col: 0, row: 1, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad8', label: '8', col: 1, row: 1, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad9', label: '9', col: 2, row: 1, w: 1, h: 1, role: 'plain' },
  { code: 'NumpadAdd', label: '+', col: 3, row: 1, w: 1, h: 2, role: 'mod' },
  { code: 'Numpad4', label: '4', col: 0, row: 2, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad5', label: '5', col: 1, row: 2, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad6', label: '6', col: 2, row: 2, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad1', label: '1', col: 0, row: 3, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad2', label: '2', col: 1, row: 3, w: 1, h: 1, role: 'plain' },
  { code: 'Numpad3', label: '3', col: 2, row: 3, w: 1, h: 1, role: 'plain' },
  { code: 'NumpadEnter', label: '⏎', col: 3, row: 3, w: 1, h: 2, role: 'accent' },
  { code: 'Numpad0', label: '0', col: 0, row: 4, w: 2, h: 1, role: 'plain' },
  { code: 'NumpadDecimal', label: '.', col: 2, row: 4, w: 1, h: 1, role: 'plain' },
].map(Object.freeze));

// Keypad code → main-block code, used while the 3D keyboard has no keypad.
export const NUMPAD_FALLBACK_MAP = Object.freeze({
  NumLock: 'Backspace',
  NumpadDivide: 'Slash',
  NumpadMultiply: 'Digit8',
  NumpadSubtract: 'Minus',
  NumpadAdd: 'Equal',
  NumpadEnter: 'Enter',
  NumpadDecimal: 'Period',
  Numpad0: 'Digit0',
  Numpad1: 'Digit1',
  Numpad2: 'Digit2',
  Numpad3: 'Digit3',
  Numpad4: 'Digit4',
  Numpad5: 'Digit5',
  Numpad6: 'Digit6',
  Numpad7: 'Digit7',
  Numpad8: 'Digit8',
  Numpad9: 'Digit9',
});

export const ZAMBRI_TIMING = Object.freeze({
  RISE_MS: 30,
  FALL_MS: 46,
  STRIKE_MS: 76,
  DWELL_MS: 110,
  HOVER_MS: 900,
  LOOKING_MS: 1000,
  TYPING_MS: 3000,
  MOUSE_ON_MS: 1600,
  MOUSING_MS: 2200,
  HOLD_MAX_MS: 1400,
  HOLD_SWEEP_MS: 200,
  HAPPY_AFTERGLOW_MS: 900,
  BLINK_DURATION_MS: 130,
  BLINK_MIN_GAP_MS: 2600,
  BLINK_MAX_GAP_MS: 5600,
  WAKE_BLINK_MS: 320,
  WAKE_SHAKE_MS: 750,
  WAKE_BOUNCE_DELAY_MS: 150,
  WAKE_BOUNCE_MS: 420,
  IDLE_ACT_MIN_GAP_MS: 6000,
  IDLE_ACT_MAX_GAP_MS: 14000,
  HALF_RATE_IDLE_MS: 2500,
  MOUSE_DEADZONE_PX: 2,
  CHIP_FADE_IN_MS: 80,
  CHIP_MIN_TAP_MS: 160,
  CHIP_FADE_OUT_MS: 240,
});

export const CAT_INTERACTION_TUNING = Object.freeze({
  SPACE_WINDOW_MS: 1400,
  SPACE_TAIL_RATE: 3.6,
  SPACE_TAIL_COUNT: 2,
  SPACE_GAMING_KEY_WINDOW_MS: 340,
  SPACE_TAIL_COOLDOWN_MS: 190,
  ANGRY_SPACE_COOLDOWN_MS: 150,
  GENERAL_TAIL_RATE: 4.8,
  GENERAL_TAIL_COOLDOWN_MS: 240,
  ANGRY_GENERAL_COOLDOWN_MS: 190,
  ANGER_RATE_THRESHOLD: 6.8,
  ANGER_SPACE_BURST_COUNT: 3,
  ANGER_ENTER_LEVEL: 0.72,
  ANGER_EXIT_LEVEL: 0.25,
  ANGER_HOLD_MS: 2600,
  ANGER_PARTICLE_COOLDOWN_MS: 900,
  MOUSE_FOCUS_CLICK_RATE: 3.2,
  ENTER_NOD_MS: 260,
  TAIL_POKE_LOOK_MS: 950,
  POST_BURST_PEAK_RATE: 5.5,
  POST_BURST_IDLE_MS: 480,
  POST_BURST_SIGH_MS: 1050,
});
