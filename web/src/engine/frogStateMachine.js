// The frog's behaviour: the shared machine, but typing with two short hands and an elastic tongue,
// croaking when idle, and hunting a firefly while the rest reminder shows. Also the hand-over of
// the running state when the pet changes between the frog and a machine of the other class.

import {
  FROG_DEFAULT_IDLE_ACT_MS,
  FROG_FAR_ROW_KEYS,
  FROG_IDLE_ACT_DURATION,
  FROG_IDLE_ACT_POOL,
  FROG_MODIFIER_KEYS,
  FROG_SIGNATURE_TONGUE_KEYS,
  FROG_TIMING,
} from './frogConfig.js';
import { CONFIG_FIELDS, ZAMBRI_TIMING } from './liquidCatConfig.js';
import { NEVER, PetStateMachine, RENDERER_FIELDS, clockNow, privateTarget, uniform } from './stateMachine.js';

const F = FROG_TIMING;

const FIRST_IDLE_ACT_MS = 3800;
const MAX_RATE = 12;
const TONGUE_THUMP_SIDE = 0.65;
const CATCH_THUMP = 0.45;

// The tongue aims at a random spot of the front rows in privacy mode (design units 0..1000).
const TONGUE_PRIVACY_AREA = Object.freeze({ x0: 300, x1: 760, y0: 720, y1: 765 });
const TONGUE_PRIVACY_LABEL = '弹舌敲键';
// The hands report the user's hand in privacy mode: `R` is the user's left.
const HAND_PRIVACY_LABELS = Object.freeze({ L: '右手', R: '左手' });

// Each phase of the break-time firefly loop: how long it lasts and what follows it.
const FIREFLY_LOOP = Object.freeze({
  orbit: { lastsMs: F.FIREFLY_ORBIT_MS, next: 'shoot' },
  shoot: { lastsMs: F.FIREFLY_SHOOT_MS, next: 'reel' },
  reel: { lastsMs: F.FIREFLY_REEL_MS, next: 'chew' },
  chew: { lastsMs: F.FIREFLY_CHEW_MS, next: 'respawn' },
  respawn: { lastsMs: F.FIREFLY_RESPAWN_MS, next: 'orbit' },
});

// What outlives the machine: a machine of the other class takes it over, and so does the machine
// of the page that follows this one when the page's process dies. Everything else starts fresh.
// Each field's kind says how it is copied to another machine, and how it is written for another
// page and read back there; a value read back that is not of its kind is refused.
const INVALID = Symbol('invalid');
const same = (value) => value;
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isAmount = (value) => typeof value === 'number' && Number.isFinite(value) && value >= 0;

const oneOf = (values) => ({ read: (value) => (values.includes(value) ? value : INVALID) });
const FLAG = { read: (value) => (typeof value === 'boolean' ? value : INVALID) };
const COUNT = { read: (value) => (Number.isSafeInteger(value) && value >= 0 ? value : INVALID) };
const SECONDS = { read: (value) => (isAmount(value) ? value : INVALID) };
const DATE_KEY = { read: (value) => (typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value) ? value : INVALID) };
// A pomodoro length, within the range its setting allows.
const lengthOf = (settingKey) => {
  const { min, max } = CONFIG_FIELDS.find((f) => f.key === settingKey);
  return { read: (value) => (isAmount(value) && value >= min * 60 && value <= max * 60 ? value : INVALID) };
};
// A moment of the page's clock, 0 for none. Another page's clock starts elsewhere, so it travels
// as its age; the time between the two pages does not count.
const MOMENT = {
  write: (value, now) => (value === 0 ? null : Math.max(0, now - value)),
  read: (value, now) => (value === null ? 0 : isAmount(value) ? now - value : INVALID),
};
const POINT = {
  copy: (point) => (point ? { ...point } : null),
  write: (point) => (point ? { x: point.x, y: point.y } : null),
  read: (point) => {
    if (point === null) return null;
    return isRecord(point) && Number.isFinite(point.x) && Number.isFinite(point.y) ? { x: point.x, y: point.y } : INVALID;
  },
};

const RUNTIME_FIELDS = Object.freeze([
  ['mode', oneOf(['awake', 'focus', 'sleepy', 'break_reminder'])],
  ['todayKeystrokes', COUNT],
  ['todayClicks', COUNT],
  ['pomoPhase', oneOf(['idle', 'focus', 'break'])],
  ['pomoPaused', FLAG],
  ['pomoFocusSec', lengthOf('pomoFocusMin')],
  ['pomoBreakSec', lengthOf('pomoBreakMin')],
  ['focusRunning', FLAG],
  ['focusTotalSec', lengthOf('pomoFocusMin')],
  ['focusRemainingSec', SECONDS],
  ['todayPomodoros', COUNT],
  ['_pomoDate', DATE_KEY],
  ['waterElapsedSec', SECONDS],
  ['breakEnteredAt', MOMENT],
  ['reduceMotion', FLAG],
  ['pointerClient', POINT],
  ['pointerNorm', POINT],
  ['lastPointerClient', POINT],
].map(([key, kind]) => ({ key, copy: same, write: same, ...kind })));

function makeTongue() {
  return {
    mode: 'rest',
    tapAt: NEVER,
    retractStartAt: 0,
    strikeSeq: 0,
    landed: true,
    landedAt: NEVER,
    held: 0,
    sideHint: 'L',
    target: null,
    pending: null,
  };
}

function makeFirefly(now) {
  return {
    phase: 'idle',
    phaseStartAt: now,
    orbitSeed: 0,
    pendingBurst: false,
  };
}

// The frog renderer reads these of the frog's machine besides the shared ones.
export const FROG_RENDERER_FIELDS = Object.freeze([...RENDERER_FIELDS, 'croakStartAt', 'petReleaseAt', 'tongue', 'firefly']);

export class FrogStateMachine extends PetStateMachine {
  constructor(config = {}, callbacks = {}, now = clockNow()) {
    super(config, callbacks, now);
    this.nextAct = now + FIRST_IDLE_ACT_MS;
    this.croakStartAt = NEVER;
    this.petReleaseAt = NEVER;
    this.tongue = makeTongue();
    this.firefly = makeFirefly(now);
  }

  // ---- Routing ----

  // Where a press goes: { side, actuator, reason }. `side` is always the hand the key belongs to,
  // so a tongue key still pans its sound by hand; `actuator` is that hand or `tongue`.
  routeKey(code, now = clockNow()) {
    const side = this.sideFor(code, now);
    const toTongue = (reason) => ({ side, actuator: 'tongue', reason });
    if (this.config.frogTongueMode === 'tongue_only') {
      return FROG_MODIFIER_KEYS.has(code) ? { side, actuator: side, reason: null } : toTongue('tongue_only');
    }
    if (FROG_FAR_ROW_KEYS.has(code)) return toTongue('far_row');
    if (FROG_SIGNATURE_TONGUE_KEYS.has(code)) return toTongue('enter');
    if (code !== 'Space' && side === this.mousePaw && this._mouseHandBusy(now)) return toTongue('mouse_busy');
    return { side, actuator: side, reason: null };
  }

  _mouseHandBusy(now) {
    return !this.pet && now >= this.happyUntil && now - this.lastMouse < ZAMBRI_TIMING.MOUSE_ON_MS;
  }

  _press(code, displayLabel, now) {
    const { side, actuator, reason } = this.routeKey(code, now);
    const label = actuator === 'tongue'
      ? this._pressWithTongue(code, displayLabel, side, now)
      : this._pressWithPaw(code, displayLabel, side, HAND_PRIVACY_LABELS, now);
    this._call('onKeyActivity', { code, label, side, actuator, reason, todayKeystrokes: this.todayKeystrokes });
  }

  _pressWithTongue(code, displayLabel, side, now) {
    this._holdKey(code, 'tongue', now);
    if (this.config.privacyMode) {
      this.strikeTongue(privateTarget(TONGUE_PRIVACY_AREA), now, null, side);
      return TONGUE_PRIVACY_LABEL;
    }
    const label = displayLabel || code;
    const target = { code, spaceOffsetDir: 0, privX: null, privY: null };
    this.strikeTongue(target, now, { code, label, spaceOffsetDir: 0 }, side);
    return label;
  }

  _letGo(actuator) {
    if (actuator === 'tongue') this.tongue.held = 0;
    else super._letGo(actuator);
  }

  clearInputs(now = clockNow()) {
    super.clearInputs(now);
    const tongue = this.tongue;
    tongue.pending = null;
    tongue.landed = true;
    tongue.held = 0;
    tongue.mode = 'rest';
    tongue.retractStartAt = 0;
  }

  // ---- Tongue ----

  // The tongue always flies the whole way: unlike a paw it has no poised start.
  strikeTongue(target, now = clockNow(), pendingKey = null, sideHint = 'L') {
    const tongue = this.tongue;
    if (!tongue.landed) this.landTongue(now);
    tongue.strikeSeq += 1;
    tongue.tapAt = now;
    tongue.retractStartAt = 0;
    tongue.landed = false;
    tongue.held = 1;
    tongue.sideHint = sideHint === 'R' ? 'R' : 'L';
    tongue.pending = pendingKey || null;
    tongue.target = target || null;
    tongue.mode = 'shoot';
    this.lastKey = now;
    this.lastSide = tongue.sideHint;
    this.rate = Math.min(MAX_RATE, this.rate + 1);
  }

  landTongue(now = clockNow()) {
    const tongue = this.tongue;
    tongue.landed = true;
    tongue.landedAt = now;
    this.thump = 1;
    this.thumpSide = tongue.sideHint === 'L' ? -TONGUE_THUMP_SIDE : TONGUE_THUMP_SIDE;
    this.joltAt = now;
    const pending = tongue.pending;
    if (pending) {
      tongue.pending = null;
      this._queueLanding(pending, 'tongue', now);
    }
  }

  _tickTongue(now) {
    const tongue = this.tongue;
    const since = now - tongue.tapAt;
    if (!tongue.landed && since >= F.TONGUE_SHOOT_MS) this.landTongue(now);
    if (since < F.TONGUE_SHOOT_MS) {
      tongue.mode = 'shoot';
      tongue.retractStartAt = 0;
    } else if (tongue.held || since <= F.TONGUE_SHOOT_MS + F.TONGUE_DWELL_MS) {
      tongue.mode = 'dwell';
      tongue.retractStartAt = 0;
    } else if (tongue.mode === 'shoot' || tongue.mode === 'dwell') {
      tongue.mode = 'retract';
      tongue.retractStartAt = now;
    } else if (tongue.mode === 'retract' && now - tongue.retractStartAt >= F.TONGUE_RETRACT_MS) {
      tongue.mode = 'rest';
    }
  }

  // ---- Frame step ----

  tick(dtSec, now = clockNow()) {
    const flags = super.tick(dtSec, now);
    this._tickTongue(now);
    this._tickFirefly(now);
    return flags;
  }

  // ---- Idle acts: mostly croaks ----

  getIdleActPool() {
    return FROG_IDLE_ACT_POOL;
  }

  getIdleActDuration(act) {
    return Object.prototype.hasOwnProperty.call(FROG_IDLE_ACT_DURATION, act)
      ? FROG_IDLE_ACT_DURATION[act]
      : FROG_DEFAULT_IDLE_ACT_MS;
  }

  // Every croak, drawn by the scheduler or asked for by name, puffs from its start and sings.
  _startAct(name, now) {
    super._startAct(name, now);
    if (name !== 'croak') return;
    this.croakStartAt = now;
    this._queueParticle('croak_note');
  }

  _nextActAfter(name, now) {
    if (name !== 'croak') return super._nextActAfter(name, now);
    return now + uniform(F.IDLE_ACT_MIN_GAP_MS, F.IDLE_ACT_MAX_GAP_MS);
  }

  setPetting(active, side = -1, now = clockNow()) {
    const wasPetting = this.pet;
    super.setPetting(active, side, now);
    if (!active && wasPetting) this.petReleaseAt = now;
  }

  // ---- Firefly ----

  triggerBreakReminder(now = clockNow()) {
    super.triggerBreakReminder(now);
    this._startOrbit(now);
  }

  _enterPomodoroBreak(now = clockNow(), countCompleted = false) {
    super._enterPomodoroBreak(now, countCompleted);
    this._startOrbit(now);
  }

  acknowledgeBreak(now = clockNow()) {
    super.acknowledgeBreak(now);
    this._restFirefly();
  }

  snatchFireflyNow(now = clockNow()) {
    if (this.mode !== 'break_reminder' || this.firefly.phase !== 'orbit') return false;
    this.breakEnteredAt = now;
    this.lastInput = now;
    this._enterFireflyPhase('shoot', now);
    return true;
  }

  // True once per caught firefly: the renderer bursts it into sparks.
  consumeFireflyBurst() {
    if (!this.firefly.pendingBurst) return false;
    this.firefly.pendingBurst = false;
    return true;
  }

  _startOrbit(now) {
    this._enterFireflyPhase('orbit', now);
  }

  _restFirefly() {
    this.firefly.phase = 'idle';
    this.firefly.pendingBurst = false;
  }

  _enterFireflyPhase(phase, now) {
    const firefly = this.firefly;
    firefly.phase = phase;
    firefly.phaseStartAt = now;
    if (phase === 'orbit') {
      firefly.orbitSeed = uniform(0, 2 * Math.PI);
      firefly.pendingBurst = false;
    } else if (phase === 'shoot') {
      this._call('onFireflyShoot');
    } else if (phase === 'reel') {
      firefly.pendingBurst = true;
      this.thump = Math.max(this.thump, CATCH_THUMP);
    } else if (phase === 'chew') {
      this._queueParticle('heart');
    }
  }

  _tickFirefly(now) {
    const firefly = this.firefly;
    if (this.mode !== 'break_reminder') {
      if (firefly.phase !== 'idle') this._restFirefly();
      return;
    }
    if (firefly.phase === 'idle') {
      this._startOrbit(now);
      return;
    }
    const step = FIREFLY_LOOP[firefly.phase];
    if (now - firefly.phaseStartAt >= step.lastsMs) this._enterFireflyPhase(step.next, now);
  }
}

// Carries the running state from one machine to a fresh one of the other class: the day's counts,
// the pomodoro, the rest reminder and the pointer. Held keys, strikes, acts and petting are not
// carried: the new machine sees the keys still held as new presses at the page's next input.
export function transferPetRuntimeState(fromSm, toSm) {
  if (!fromSm || !toSm) return;
  for (const field of RUNTIME_FIELDS) toSm[field.key] = field.copy(fromSm[field.key]);
}

// The running state as a plain record for the page that follows this one, with privacy mode,
// which the page keeps in its settings. Moments are written as their age at `now`.
export function saveRuntimeState(sm, now = clockNow()) {
  const record = { privacyMode: Boolean(sm.config.privacyMode) };
  for (const field of RUNTIME_FIELDS) record[field.key] = field.write(sm[field.key], now);
  return record;
}

// A record that saveRuntimeState wrote, perhaps in another page, read back on this page's clock at
// `now`; null unless every field is there, of its kind and in its range, and the pomodoro's fields
// agree with one another, since a page must never start from a state the machine cannot be in.
export function readRuntimeState(record, now = clockNow()) {
  if (!isRecord(record) || typeof record.privacyMode !== 'boolean') return null;
  const state = { privacyMode: record.privacyMode };
  for (const field of RUNTIME_FIELDS) {
    const value = field.read(record[field.key], now);
    if (value === INVALID) return null;
    state[field.key] = value;
  }
  const runs = state.pomoPhase !== 'idle' && !state.pomoPaused;
  const agrees = state.focusRunning === runs
    && !(state.pomoPhase === 'idle' && state.pomoPaused)
    && state.focusRemainingSec <= state.focusTotalSec;
  return agrees ? state : null;
}

// A fresh machine takes over a state that readRuntimeState gave, as from a machine of the other class.
export function restoreRuntimeState(sm, state) {
  for (const field of RUNTIME_FIELDS) sm[field.key] = field.copy(state[field.key]);
}
