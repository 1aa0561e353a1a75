// The frog's tables: which keys its tongue takes, how long the tongue, the croak and the break-time
// firefly take, the frog's idle acts, and its palette.

// The keys farthest from the frog's short arms: the tongue takes them.
export const FROG_FAR_ROW_KEYS = Object.freeze(new Set([
  'Escape', 'Backquote',
  'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9', 'Digit0',
  'Minus', 'Equal', 'Backspace',
  'NumLock', 'NumpadDivide', 'NumpadMultiply', 'NumpadSubtract',
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
]));

// Enter is the frog's signature: always a slap of the tongue.
export const FROG_SIGNATURE_TONGUE_KEYS = Object.freeze(new Set(['Enter', 'NumpadEnter']));

// Modifiers stay on the hands even when the tongue takes every other key.
export const FROG_MODIFIER_KEYS = Object.freeze(new Set([
  'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight',
]));

export const FROG_TIMING = Object.freeze({
  TONGUE_SHOOT_MS: 64,
  TONGUE_DWELL_MS: 92,
  TONGUE_RETRACT_MS: 105,
  CROAK_MS: 1850,
  PET_REBOUND_MS: 360,
  FIREFLY_ORBIT_MS: 2500,
  FIREFLY_SHOOT_MS: 95,
  FIREFLY_REEL_MS: 135,
  FIREFLY_CHEW_MS: 1150,
  FIREFLY_RESPAWN_MS: 450,
  IDLE_ACT_MIN_GAP_MS: 4800,
  IDLE_ACT_MAX_GAP_MS: 9600,
});

// Half of all draws are croaks, whatever the calm time.
export const FROG_IDLE_ACT_POOL = Object.freeze(['croak', 'croak', 'croak', 'lookL', 'lookR', 'tilt']);

export const FROG_IDLE_ACT_DURATION = Object.freeze({
  lookL: 1700,
  lookR: 1700,
  tilt: 1700,
  croak: FROG_TIMING.CROAK_MS,
});

export const FROG_DEFAULT_IDLE_ACT_MS = 1700;

// The frog's palette: one record, always the first. The console and the showcase show the
// skin's name and swatch from the skin registry's `moss_mochi` entry.
export const FROG_SKINS = Object.freeze([
  Object.freeze({
    id: 'moss_mochi',
    body: '#a3d66d',
    bodyShade: '#90c75a',
    belly: '#dff1c2',
    vocalSac: '#e8f7cf',
    blush: '#f6a9bf',
    blushPet: '#f27f9f',
    line: '#6f9e49',
    halo: '#d5decd',
    eye: '#1d211b',
    eyeSpark: '#ffffff',
    lid: '#a3d66d',
    mouthLine: '#262b23',
    mouthRim: '#a8445c',
    mouthBean: '#d8627d',
    mouthGloss: '#f59eb3',
    tongue: '#ff8fab',
    tongueTip: '#ffa8bf',
    tongueSpark: '#ffffff',
    tongueRim: '#d96886',
    sleepBubble: '#e8f6ff',
    sleepBubbleRim: '#8cb6cc',
    fireflyBody: '#4b5744',
    fireflyGlow: '#ffe37a',
    fireflyAura: '#ffec99',
    fireflyWing: '#ffffff',
    headphones: '#66a979',
    hitColor: '#d5f268',
    deskTheme: Object.freeze({
      base: '#384535',
      keyPlain: '#fffdf8',
      keyMod: '#e8efe0',
      keyAccent: '#7bc950',
      mouseBody: '#fffdf8',
      mouseRim: '#384535',
      mouseLine: '#384535',
      mouseWheel: '#7bc950',
    }),
  }),
]);
