// The frog's tables: which keys its tongue takes, how long the tongue, the croak and the break-time
// firefly take, and the frog's idle acts.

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
