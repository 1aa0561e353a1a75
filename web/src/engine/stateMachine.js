// The pet's behaviour model, shared by every species. It never draws, plays sounds or calls the
// native side: it reports through optional callbacks and three output queues, and the renderers
// read its public fields. Time is milliseconds of the page's monotonic clock, passed in as `now`.

import {
  CAT_INTERACTION_TUNING,
  LEFT_HAND_KEYS,
  ZAMBRI_TIMING,
  getSeriesForSkin,
  readConfigNumber,
} from './liquidCatConfig.js';

export const NEVER = -1e9;

const T = ZAMBRI_TIMING;
const C = CAT_INTERACTION_TUNING;

const POMO_STATS_KEY = 'zazozuzi_pomo_stats_v1';
const LEGACY_POMO_STATS_KEY = 'zorododo_pomo_stats_v1';

const HAPPY_FOREVER = 1e15;
const BREAK_AUTO_DISMISS_MS = 120000;
const WAKE_NEXT_BLINK_MS = 620;
const FIRST_BLINK_MS = 2500;
const FIRST_IDLE_ACT_MS = 6000;
const FIRST_TAIL_ACT_MS = 5200;
const DEEP_CALM_MS = 45000;
const BELLY_UP_REPEAT_MS = 90000;
const PAT_STREAK_WINDOW_MS = 4500;
const PAT_MIN_SPACING_MS = 120;
const PAT_STREAK_COUNT = 4;
const LONG_PET_FLOP_MS = 1600;
const BELLY_RUB_MS = 1150;
const BELLY_RUB_EXTEND_MS = 3200;
const MAX_RATE = 12;
const MAX_CLICK_RATE = 10;
const WIGGLE_X_MAX = 0.16;
const WIGGLE_Y_MAX = 0.12;
const WIGGLE_PER_PX = 0.004;
const PAW_BUSY_MS = 140;
const BOTH_PAWS_RECENT_MS = 320;
const ANGER_FAST_DECAY_AFTER_MS = 320;
const ANGRY_RENEW_RATE = 5.2;
const ANGER_SLOW_DECAY_BELOW_RATE = 5.0;
const HEAVY_SPACE_ANGER = 0.58;
const PETTING_PACIFIES_ABOVE = 0.1;
const SIGH_MAX_PAUSE_MS = 2000;

// Privacy mode hides the key, so each paw strikes a random spot of its half (design units 0..1000).
const PAW_PRIVACY_AREAS = Object.freeze({
  L: Object.freeze({ x0: 320, x1: 495, y0: 682, y1: 742 }),
  R: Object.freeze({ x0: 565, x1: 745, y0: 682, y1: 742 }),
});
// In privacy mode a press reports the user's hand, not the key: `R` is the user's left.
const PAW_PRIVACY_LABELS = Object.freeze({ L: '右爪', R: '左爪' });

export const IDLE_ACT_DURATION = Object.freeze({
  lookL: 1700,
  lookR: 1700,
  tilt: 1700,
  ear: 420,
  lick: 3200,
  belly_up: 7200,
  stretch: 2800,
});
const DEFAULT_IDLE_ACT_MS = 1700;

export const IDLE_ACT_POOL_BASE = Object.freeze(['lookL', 'lookR', 'tilt', 'ear', 'ear', 'lick', 'lick']);
export const IDLE_ACT_POOL_DEEP = Object.freeze(['lookL', 'lookR', 'tilt', 'ear', 'lick', 'belly_up', 'belly_up', 'stretch']);
export const IDLE_ACT_POOL_DEEP_NO_BELLY = Object.freeze(['lookL', 'lookR', 'tilt', 'ear', 'lick', 'stretch']);

export const TAIL_ACT_DURATION = Object.freeze({
  sweep: 2400,
  flick: 1100,
  tap_key: 280,
  slam_key: 440,
  poke_fluff: 780,
});
const SWEEP_PROBABILITY = 0.62;
const IDLE_TAIL_GAP = { min: 5000, max: 11000 };
const POKE_TAIL_GAP = { min: 4200, max: 9000 };

const HEART_RATE_PER_SEC = 3.0;
const ZZZ_RATE_PER_SEC = 1.15;

export function clockNow() {
  return globalThis.performance.now();
}

export function uniform(min, max) {
  return min + Math.random() * (max - min);
}

// A strike's aim when the key must stay hidden: a random spot of `area`, no key.
export function privateTarget(area) {
  return { code: null, spaceOffsetDir: 0, privX: uniform(area.x0, area.x1), privY: uniform(area.y0, area.y1) };
}

function clamp(value, min, max) {
  return value < min ? min : value > max ? max : value;
}

function pickFrom(pool) {
  return pool[Math.floor(Math.random() * pool.length)];
}

function otherSide(side) {
  return side === 'L' ? 'R' : 'L';
}

function asKeySet(keys) {
  if (keys instanceof Set) return keys;
  return new Set(keys || []);
}

function sizeOf(collection) {
  if (!collection) return 0;
  if (typeof collection.size === 'number') return collection.size;
  if (typeof collection.length === 'number') return collection.length;
  return 0;
}

function labelFrom(labelMap, code) {
  if (!labelMap) return '';
  const label = typeof labelMap.get === 'function' ? labelMap.get(code) : labelMap[code];
  return typeof label === 'string' && label ? label : '';
}

function readReducedMotionPreference() {
  try {
    const query = globalThis.matchMedia && globalThis.matchMedia('(prefers-reduced-motion: reduce)');
    return Boolean(query && query.matches);
  } catch {
    return false;
  }
}

function pageWindowSize() {
  const width = Number(globalThis.innerWidth);
  const height = Number(globalThis.innerHeight);
  return width > 0 && height > 0 ? { width, height } : null;
}

export function todayDateKey(date = new Date()) {
  const y = String(date.getFullYear()).padStart(4, '0');
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

// The storage area may be missing, and merely touching it may throw (storage disabled).
function storageArea() {
  try {
    const area = globalThis.localStorage;
    return area && typeof area.getItem === 'function' ? area : null;
  } catch {
    return null;
  }
}

// { readable, count }: readable is false when storage refused the read, so the caller knows it
// cannot tell whether a valid record is stored.
function readStoredPomodoros(today) {
  let raw;
  try {
    const area = storageArea();
    if (!area) return { readable: true, count: 0 };
    raw = area.getItem(POMO_STATS_KEY);
    if (raw === null || raw === undefined || raw === '') raw = area.getItem(LEGACY_POMO_STATS_KEY);
  } catch {
    return { readable: false, count: 0 };
  }
  if (raw === null || raw === undefined || raw === '') return { readable: true, count: 0 };
  try {
    const record = JSON.parse(raw);
    if (!record || typeof record !== 'object' || record.date !== today) return { readable: true, count: 0 };
    const count = Number(record.count);
    return { readable: true, count: Number.isFinite(count) ? Math.max(0, Math.floor(count)) : 0 };
  } catch {
    return { readable: true, count: 0 };
  }
}

function writeStoredPomodoros(date, count) {
  try {
    const area = storageArea();
    if (area && typeof area.setItem === 'function') {
      area.setItem(POMO_STATS_KEY, JSON.stringify({ date, count }));
    }
  } catch {
    // A full or refused storage loses the completion; the count in memory stays right.
  }
}

function makePaw(side) {
  return {
    side,
    mode: 'rest',
    tapAt: NEVER,
    strikeSeq: 0,
    startedFromUp: false,
    landed: true,
    landedAt: NEVER,
    pending: null,
    target: null,
    held: 0,
  };
}

// The machine's public fields that the species renderers read (three of them
// getters), and `petSide`, the one field they write. Besides these, renderers
// use only the flags record that `tick` returns, the output queues and
// `togglePausePomodoro`; the browser tests' double of the machine is built
// from this list.
export const RENDERER_FIELDS = Object.freeze([
  'mode',
  'lastInput',
  'lastKey',
  'lastMouse',
  'wokeAt',
  'joltAt',
  'bounceAt',
  'act',
  'actStartAt',
  'actUntil',
  'tailAct',
  'tailActStartAt',
  'tailActUntil',
  'tailTapKey',
  'keyboardShock',
  'enterNodAt',
  'postBurstSighAt',
  'pet',
  'isPetting',
  'petSide',
  'happyUntil',
  'blinkUntil',
  'rate',
  'lastSide',
  'thump',
  'thumpSide',
  'down',
  'paws',
  'mousePaw',
  'deskDir',
  'mouseDown',
  'mouseClickTime',
  'wigX',
  'wigY',
  'pointerClient',
  'pointerNorm',
  'pomoPhase',
  'pomoPaused',
  'focusRemainingSec',
]);

export class PetStateMachine {
  constructor(config = {}, callbacks = {}, now = clockNow()) {
    this.config = { ...(config || {}) };
    this.callbacks = callbacks || {};
    this._seriesSkin = undefined;
    this._catSeries = true;

    this.mode = 'awake';
    this.lastInput = now;
    this.lastKey = NEVER;
    this.lastMouse = NEVER;
    this.joltAt = NEVER;
    this.wokeAt = NEVER;
    this.bounceAt = NEVER;
    this.pet = false;
    this.petSide = -1;
    this.happyUntil = 0;
    this.dragging = false;
    this.thump = 0;
    this.thumpSide = 0;
    this.rate = 0;
    this.lastSide = 'L';
    this.reduceMotion = readReducedMotionPreference();
    this.pendingLandEvents = [];
    this.pendingChipReleases = [];
    this.pendingParticles = [];

    this.down = new Map();
    this.downAt = new Map();
    this.shownKeys = new Set();
    this.buttonsDown = 0;
    this.buttonsAt = 0;
    this.mouseDown = false;
    this.mouseClickTime = NEVER;
    this.clickRate = 0;
    this.pointerClient = null;
    this.pointerNorm = null;
    this.lastPointerClient = null;
    this.wigX = 0;
    this.wigY = 0;
    this.demoMouseUntil = 0;
    this.paws = { L: makePaw('L'), R: makePaw('R') };

    this.pomoPhase = 'idle';
    this.pomoPaused = false;
    this.pomoFocusSec = readConfigNumber('pomoFocusMin', this.config.pomoFocusMin) * 60;
    this.pomoBreakSec = readConfigNumber('pomoBreakMin', this.config.pomoBreakMin) * 60;
    this.focusRunning = false;
    this.focusTotalSec = this.pomoFocusSec;
    this.focusRemainingSec = this.pomoFocusSec;
    this._pomoDate = todayDateKey();
    const stored = readStoredPomodoros(this._pomoDate);
    this.todayPomodoros = stored.count;
    this._pomoStoreUnread = !stored.readable;
    this.waterElapsedSec = 0;
    this.breakEnteredAt = 0;
    this._lastTickEmitSec = -1;
    this.todayKeystrokes = 0;
    this.todayClicks = 0;

    this.act = null;
    this.actStartAt = 0;
    this.actUntil = 0;
    this.nextAct = now + FIRST_IDLE_ACT_MS;
    this.calmSince = now;
    this.lastBellyUpAt = NEVER;
    this.petStartAt = 0;
    this.petStreakTimes = [];
    this.bellyRubUntil = 0;
    this.blinkAt = now + FIRST_BLINK_MS;
    this.blinkUntil = 0;
    this.tailAct = null;
    this.tailActStartAt = 0;
    this.tailActUntil = 0;
    this.nextTailAct = now + FIRST_TAIL_ACT_MS;
    this.tailTapKey = null;
    this.lastTailAssistAt = NEVER;
    this.tailPokeUntil = 0;
    this.spaceTapTimes = [];
    this.anger = 0;
    this.isAngry = false;
    this.angryUntil = 0;
    this.keyboardShock = 0;
    this.lastAngerParticleAt = NEVER;
    this.enterNodAt = NEVER;
    this.burstPeakRate = 0;
    this.postBurstSighAt = NEVER;

    this._sweepTimer = setInterval(() => this.sweepHeld(clockNow()), T.HOLD_SWEEP_MS);
    if (this._sweepTimer && typeof this._sweepTimer.unref === 'function') this._sweepTimer.unref();
  }

  // ---- Read-only views ----

  get deskDir() {
    return this.config.leftHandedMouse ? -1 : 1;
  }

  get mousePaw() {
    return this.config.leftHandedMouse ? 'R' : 'L';
  }

  get isPetting() {
    return this.pet;
  }

  // Asked several times every frame: the registry lookup runs only when the skin changed.
  _isCatSeries() {
    const skin = this.config.skin;
    if (skin !== this._seriesSkin) {
      this._seriesSkin = skin;
      this._catSeries = getSeriesForSkin(skin) === 'cat';
    }
    return this._catSeries;
  }

  _focusRunsUnpaused() {
    return this.pomoPhase === 'focus' && !this.pomoPaused;
  }

  // ---- Outputs ----

  _call(name, ...args) {
    const fn = this.callbacks && this.callbacks[name];
    if (typeof fn === 'function') fn(...args);
  }

  _emitState() {
    this._call('onStateChange', {
      mode: this.mode,
      isPetting: this.pet,
      focusRunning: this.focusRunning,
      focusRemainingSec: this.focusRemainingSec,
      pomoPhase: this.pomoPhase,
      pomoPaused: this.pomoPaused,
      pomoTotalSec: this.focusTotalSec,
      todayPomodoros: this.todayPomodoros,
      todayKeystrokes: this.todayKeystrokes,
      todayClicks: this.todayClicks,
    });
  }

  _emitTimerTick() {
    this._call('onTimerTick', Math.ceil(this.focusRemainingSec), this.focusTotalSec, {
      phase: this.pomoPhase,
      paused: this.pomoPaused,
      todayPomodoros: this.todayPomodoros,
    });
  }

  _queueParticle(kind) {
    this.pendingParticles.push({ kind });
  }

  consumeLandEvents() {
    if (this.pendingLandEvents.length === 0) return [];
    const items = this.pendingLandEvents;
    this.pendingLandEvents = [];
    return items;
  }

  consumeChipReleases() {
    if (this.pendingChipReleases.length === 0) return [];
    const items = this.pendingChipReleases;
    this.pendingChipReleases = [];
    return items;
  }

  consumeParticles() {
    if (this.pendingParticles.length === 0) return [];
    const items = this.pendingParticles;
    this.pendingParticles = [];
    return items;
  }

  dispose() {
    if (this._sweepTimer !== null) {
      clearInterval(this._sweepTimer);
      this._sweepTimer = null;
    }
  }

  // ---- Flags ----

  computeFlags(now = clockNow()) {
    const cat = this._isCatSeries();
    const dragging = this.dragging;
    const asleep = this.mode === 'sleepy';
    const isBreak = this.mode === 'break_reminder';
    const sinceKey = now - this.lastKey;
    const sinceMouse = now - this.lastMouse;
    const bellyUp = this.act === 'belly_up';
    const happy = !dragging && now < this.happyUntil;
    const typing = !dragging && sinceKey < T.TYPING_MS;
    const mouseFree = !dragging && !bellyUp && !asleep && !isBreak && !this.pet && !happy;
    const mousing = mouseFree && sinceMouse < T.MOUSING_MS && this.lastMouse > this.lastKey;
    const demoMouseActive = this.demoMouseUntil > now;
    const catFree = cat && !dragging && !asleep && !isBreak;
    const angry = catFree && !happy && this.isAngry;
    return {
      asleep,
      isBreak,
      isFocus: this.mode === 'focus',
      dragging,
      happy,
      bellyRub: !dragging && bellyUp && now < this.bellyRubUntil,
      typing,
      hover: !dragging && sinceKey < T.HOVER_MS,
      looking: typing && sinceKey < T.LOOKING_MS,
      mouseOn: mouseFree && sinceMouse < T.MOUSE_ON_MS,
      mousing,
      calm: !dragging && !typing && !asleep && !isBreak && !happy && !mousing,
      demoMouseActive,
      follow: mousing && this.pointerClient !== null && !demoMouseActive,
      angry,
      anger: this.anger,
      mouseFocus: cat && mousing && !angry && this.clickRate >= C.MOUSE_FOCUS_CLICK_RATE,
      tailPoked: catFree && now < this.tailPokeUntil,
      enterNod: catFree && now - this.enterNodAt < C.ENTER_NOD_MS,
      postBurstSigh: catFree && !angry && now - this.postBurstSighAt < C.POST_BURST_SIGH_MS,
    };
  }

  // ---- Frame step ----

  tick(dtSec, now = clockNow()) {
    this.sweepHeld(now);
    this._decay(dtSec);
    if (this._isCatSeries()) this._tickCatLayer(dtSec, now);
    else this._clearAnger();
    const flags = this.computeFlags(now);
    this._tickPaws(flags, now);
    this._tickBlink(now);
    const calmDuration = this._tickCalm(flags, now);
    this._tickLongPettingFlop(flags, now);
    this._tickIdleActs(flags, calmDuration, now);
    this._tickTailActs(flags, now);
    this._tickAmbientParticles(dtSec, now);
    this._tickBreakAutoDismiss(now);
    this._tickTimers(dtSec, now);
    return flags;
  }

  _decay(dtSec) {
    const wiggle = Math.exp(-5 * dtSec);
    this.wigX *= wiggle;
    this.wigY *= wiggle;
    this.rate *= Math.exp(-1.2 * dtSec);
    this.thump *= Math.exp(-13 * dtSec);
    this.keyboardShock *= Math.exp(-14 * dtSec);
    this.clickRate *= Math.exp(-1.6 * dtSec);
  }

  _tickPaws(flags, now) {
    this._tickPaw(this.paws.L, flags, now);
    this._tickPaw(this.paws.R, flags, now);
  }

  _tickPaw(paw, flags, now) {
    const since = now - paw.tapAt;
    if (!paw.landed && since >= T.STRIKE_MS) this.land(paw, now);
    if (since <= T.STRIKE_MS + T.DWELL_MS || paw.held) paw.mode = 'key';
    else if (paw.side === this.mousePaw && flags.mouseOn) paw.mode = 'mouse';
    else if (paw.side === 'R' && this.act === 'lick') paw.mode = 'lick';
    else if (flags.hover) paw.mode = 'up';
    else paw.mode = 'rest';
  }

  _tickBlink(now) {
    if (now > this.blinkAt) {
      this.blinkUntil = now + T.BLINK_DURATION_MS;
      this.blinkAt = now + uniform(T.BLINK_MIN_GAP_MS, T.BLINK_MAX_GAP_MS);
    }
  }

  _tickCalm(flags, now) {
    if (!flags.calm) {
      this.calmSince = now;
      return 0;
    }
    return now - this.calmSince;
  }

  _tickAmbientParticles(dtSec, now) {
    const bellyRubbed = this.act === 'belly_up' && now < this.bellyRubUntil;
    if (this.pet || bellyRubbed) {
      if (Math.random() < HEART_RATE_PER_SEC * dtSec) this._queueParticle('heart');
    }
    if (this.mode === 'sleepy') {
      if (Math.random() < ZZZ_RATE_PER_SEC * dtSec) this._queueParticle('zzz');
    }
  }

  // ---- Dragging, configuration, sleep, petting ----

  setReduceMotion(val) {
    const on = Boolean(val);
    const turnedOn = on && !this.reduceMotion;
    this.reduceMotion = on;
    if (turnedOn) {
      this._endAct();
      this._endTailAct();
    }
  }

  setDragging(active, now = clockNow()) {
    const on = Boolean(active);
    if (on === this.dragging) return;
    this.dragging = on;
    this.lastInput = now;
    if (on) {
      this.wake(now);
      this._endPettingWithoutAfterglow();
      this._endAct();
      this._endTailAct();
      this._clearAnger();
      this.keyboardShock = 0;
      this.tailPokeUntil = 0;
      this.burstPeakRate = 0;
      this.spaceTapTimes = [];
      this.calmSince = now;
      this.clearInputs(now);
    } else {
      this.calmSince = now;
    }
    this._emitState();
  }

  updateConfig(patch, now = clockNow()) {
    const changes = patch || {};
    const has = (key) => Object.prototype.hasOwnProperty.call(changes, key);
    const wasPrivate = Boolean(this.config.privacyMode);
    const previousInterval = this.config.waterIntervalMin;
    const previousSeries = getSeriesForSkin(this.config.skin);
    this.config = { ...this.config, ...changes };

    if (has('skin') && getSeriesForSkin(this.config.skin) !== previousSeries) {
      this.resetTransientOnSpeciesSwitch(now);
    }
    if (has('pomoFocusMin')) {
      this.pomoFocusSec = readConfigNumber('pomoFocusMin', changes.pomoFocusMin) * 60;
      if (this.pomoPhase === 'idle') {
        this.focusTotalSec = this.pomoFocusSec;
        this.focusRemainingSec = this.pomoFocusSec;
      }
    }
    if (has('pomoBreakMin')) {
      this.pomoBreakSec = readConfigNumber('pomoBreakMin', changes.pomoBreakMin) * 60;
    }
    if (has('waterIntervalMin') && Number(changes.waterIntervalMin) !== Number(previousInterval)) {
      this.waterElapsedSec = 0;
    }
    if (!wasPrivate && this.config.privacyMode) this.clearInputs(now);
    this._emitState();
  }

  resetTransientOnSpeciesSwitch(now = clockNow()) {
    this.act = null;
    this.actStartAt = 0;
    this.actUntil = 0;
    this.tailAct = null;
    this.tailActStartAt = 0;
    this.tailActUntil = 0;
    this.tailTapKey = null;
    this.tailPokeUntil = 0;
    this.lastTailAssistAt = NEVER;
    this.spaceTapTimes = [];
    this._clearAnger();
    this.keyboardShock = 0;
    this.enterNodAt = NEVER;
    this.clickRate = 0;
    this.burstPeakRate = 0;
    this.postBurstSighAt = NEVER;
    this.bellyRubUntil = 0;
    this._endPettingWithoutAfterglow();
    this.dragging = false;
    this.calmSince = now;
    this.nextAct = now + FIRST_IDLE_ACT_MS;
    this.nextTailAct = now + FIRST_TAIL_ACT_MS;
    this.lastMouse = NEVER;
    this.wigX = 0;
    this.wigY = 0;
  }

  wake(now = clockNow()) {
    if (this.mode === 'sleepy') {
      this.mode = this._focusRunsUnpaused() ? 'focus' : 'awake';
      this.blinkUntil = now + T.WAKE_BLINK_MS;
      this.blinkAt = now + WAKE_NEXT_BLINK_MS;
      this.wokeAt = now;
      this.bounceAt = now + T.WAKE_BOUNCE_DELAY_MS;
      this._emitState();
    }
    this.lastInput = now;
  }

  toggleSleep(now = clockNow()) {
    if (this.mode === 'sleepy') {
      this.wake(now);
      return;
    }
    if (this.pomoPhase !== 'idle') {
      this.pomoPaused = true;
      this.focusRunning = false;
    }
    this._endPettingWithoutAfterglow();
    this._endAct();
    this._clearAnger();
    this.keyboardShock = 0;
    this.burstPeakRate = 0;
    this.mode = 'sleepy';
    this.lastKey = NEVER;
    this.lastMouse = NEVER;
    this.clearInputs(now);
    this._emitState();
  }

  setPetting(active, side = -1, now = clockNow()) {
    if (active) {
      this.wake(now);
      this.refreshBreakActivity(now);
      if (this.isAngry || this.anger > PETTING_PACIFIES_ABOVE) {
        this._clearAnger();
        this._queueParticle('heart');
      }
      if (!this.pet) {
        this._queueParticle('heart');
        this.petStartAt = now;
        if (this._isCatSeries() && this._countPat(now)) return;
      }
      this.pet = true;
      this.petSide = side;
      this.happyUntil = HAPPY_FOREVER;
      this._emitState();
      return;
    }
    if (!this.pet) return;
    this.pet = false;
    this.petStartAt = 0;
    this.happyUntil = now + T.HAPPY_AFTERGLOW_MS;
    this._emitState();
  }

  _endPettingWithoutAfterglow() {
    this.pet = false;
    this.petStartAt = 0;
    this.petStreakTimes = [];
    this.happyUntil = 0;
  }

  _clearAnger() {
    this.anger = 0;
    this.isAngry = false;
    this.angryUntil = 0;
  }

  // ---- Input bridge ----

  pawFor(code) {
    return LEFT_HAND_KEYS.has(code) ? 'R' : 'L';
  }

  setInput(keySet, buttonSet, labelMap, now = clockNow()) {
    const keys = asKeySet(keySet);
    for (const code of this.shownKeys) {
      if (!keys.has(code)) this.keyUp(code, now);
    }
    for (const code of keys) {
      if (this.shownKeys.has(code)) continue;
      this.keyDown(code, labelFrom(labelMap, code), now);
      this.downAt.set(code, now);
    }
    this.shownKeys = new Set(keys);

    const buttons = sizeOf(buttonSet);
    if (buttons === this.buttonsDown) return;
    const bellyUp = this.act === 'belly_up';
    this.mouseDown = buttons > 0;
    this.buttonsDown = buttons;
    this.buttonsAt = buttons > 0 ? now : 0;
    if (!bellyUp) {
      this.wake(now);
      this.lastMouse = now;
    }
    if (buttons > 0) {
      this.mouseClickTime = now;
      this.todayClicks += 1;
      this.clickRate = Math.min(MAX_CLICK_RATE, this.clickRate + 1);
      if (!bellyUp) {
        this.thump = Math.max(this.thump, 0.55);
        this.thumpSide = this.mousePaw === 'L' ? -1 : 1;
      }
      this._call('onMouseClickActivity', { todayClicks: this.todayClicks, clickRate: this.clickRate });
    }
  }

  keyDown(code, displayLabel = '', now = clockNow()) {
    if (this.down.has(code)) return;
    if (this.mode === 'break_reminder') this.acknowledgeBreak(now);
    this.wake(now);
    this._press(code, displayLabel, now);
  }

  // A new press of an awake pet: the cat's tail may take it, else its paw strikes it.
  _press(code, displayLabel, now) {
    const side = this.sideFor(code, now);
    if (this._catKeyLayer(code, displayLabel, side, now)) return;
    const label = this._pressWithPaw(code, displayLabel, side, PAW_PRIVACY_LABELS, now);
    this._call('onKeyActivity', { code, label, side, todayKeystrokes: this.todayKeystrokes });
  }

  // The paw a press goes to: Space right after mouse use to the paw off the mouse, else by hand.
  sideFor(code, now = clockNow()) {
    if (code === 'Space' && now - this.lastMouse < T.MOUSE_ON_MS) return otherSide(this.mousePaw);
    return this.pawFor(code);
  }

  _holdKey(code, actuator, now) {
    this.down.set(code, actuator);
    this.downAt.set(code, now);
    this.todayKeystrokes += 1;
  }

  // Holds the key on the paw of `side` and strikes it, or in privacy mode a random spot of that
  // paw's half; answers the label the press reports.
  _pressWithPaw(code, displayLabel, side, privacyLabels, now) {
    this._holdKey(code, side, now);
    let label;
    if (this.config.privacyMode) {
      this.strike(side, privateTarget(PAW_PRIVACY_AREAS[side]), now, null);
      label = privacyLabels[side];
    } else {
      label = displayLabel || code;
      const spaceOffsetDir = code === 'Space' ? (side === 'L' ? -1 : 1) : 0;
      this.strike(side, { code, spaceOffsetDir, privX: null, privY: null }, now, { code, label, spaceOffsetDir });
    }
    this.paws[side].held = 1;
    return label;
  }

  keyUp(code, now = clockNow()) {
    if (!this.down.has(code)) return;
    const actuator = this.down.get(code);
    this.down.delete(code);
    this.downAt.delete(code);
    if (!this._holdsAny(actuator)) this._letGo(actuator);
    this.pendingChipReleases.push({ code, at: now });
  }

  _holdsAny(actuator) {
    for (const other of this.down.values()) {
      if (other === actuator) return true;
    }
    return false;
  }

  // The last held key of `actuator` was released.
  _letGo(actuator) {
    if (actuator === 'L' || actuator === 'R') this.paws[actuator].held = 0;
  }

  strike(side, target, now = clockNow(), pendingKey = null) {
    const paw = this.paws[side];
    if (!paw.landed) this.land(paw, now);
    if (paw.mode === 'up') {
      paw.startedFromUp = true;
      paw.tapAt = now - T.RISE_MS;
    } else {
      paw.startedFromUp = false;
      paw.tapAt = now;
    }
    paw.strikeSeq += 1;
    paw.landed = false;
    paw.pending = pendingKey || null;
    paw.target = target || null;
    paw.mode = 'key';
    this.lastKey = now;
    this.lastSide = side;
    this.rate = Math.min(MAX_RATE, this.rate + 1);
  }

  land(paw, now = clockNow()) {
    paw.landed = true;
    paw.landedAt = now;
    this.thump = 1;
    this.thumpSide = paw.side === 'L' ? -1 : 1;
    this.joltAt = now;
    const pending = paw.pending;
    if (pending) {
      paw.pending = null;
      this._queueLanding(pending, paw.side, now);
    }
  }

  _queueLanding(pending, side, now) {
    this.pendingLandEvents.push({
      code: pending.code,
      label: pending.label,
      side,
      stillHeld: this.down.has(pending.code),
      at: now,
    });
  }

  sweepHeld(now = clockNow()) {
    for (const [code, pressedAt] of this.downAt) {
      if (now - pressedAt > T.HOLD_MAX_MS) this.keyUp(code, now);
    }
    if (this.mouseDown && this.buttonsAt !== 0 && now - this.buttonsAt > T.HOLD_MAX_MS) {
      this.mouseDown = false;
    }
  }

  clearInputs(now = clockNow()) {
    for (const code of [...this.down.keys()]) this.keyUp(code, now);
    for (const paw of [this.paws.L, this.paws.R]) {
      paw.pending = null;
      paw.landed = true;
      paw.held = 0;
    }
    this.shownKeys.clear();
    this.downAt.clear();
    this.buttonsDown = 0;
    this.buttonsAt = 0;
    this.mouseDown = false;
  }

  onPointerMove(clientX, clientY, now = clockNow(), meta = null) {
    const x = Number(clientX);
    const y = Number(clientY);
    this.pointerClient = { x, y };

    const normX = meta ? meta.normX : undefined;
    const normY = meta ? meta.normY : undefined;
    if (Number.isFinite(normX) && Number.isFinite(normY)) {
      this.pointerNorm = { x: clamp(normX, 0, 1), y: clamp(normY, 0, 1) };
    } else {
      const size = pageWindowSize();
      if (size) this.pointerNorm = { x: clamp(x / size.width, 0, 1), y: clamp(y / size.height, 0, 1) };
    }

    const ignoresMovement = this.pet || this.dragging || this.mode === 'break_reminder'
      || this.pomoPhase === 'break' || this.act === 'belly_up';
    if (ignoresMovement || !this.lastPointerClient) {
      this.lastPointerClient = { x, y };
      return;
    }
    const dx = x - this.lastPointerClient.x;
    const dy = y - this.lastPointerClient.y;
    if (Math.abs(dx) + Math.abs(dy) <= T.MOUSE_DEADZONE_PX) return;
    this.wake(now);
    this.lastMouse = now;
    this.wigX = clamp(this.wigX - WIGGLE_PER_PX * dx, -WIGGLE_X_MAX, WIGGLE_X_MAX);
    this.wigY = clamp(this.wigY - WIGGLE_PER_PX * dy, -WIGGLE_Y_MAX, WIGGLE_Y_MAX);
    this.lastPointerClient = { x, y };
  }

  onPointerLeaveWindow() {
    this.pointerClient = null;
    this.pointerNorm = null;
    this.lastPointerClient = null;
  }

  // ---- Pomodoro and rest reminder ----

  startPomodoro(focusMin, breakMin, now = clockNow()) {
    this.pomoFocusSec = readConfigNumber('pomoFocusMin', focusMin ?? this.config.pomoFocusMin) * 60;
    this.pomoBreakSec = readConfigNumber('pomoBreakMin', breakMin ?? this.config.pomoBreakMin) * 60;
    this.pomoPhase = 'focus';
    this.pomoPaused = false;
    this.focusRunning = true;
    this.focusTotalSec = this.pomoFocusSec;
    this.focusRemainingSec = this.pomoFocusSec;
    this.waterElapsedSec = 0;
    this._lastTickEmitSec = -1;
    if (this.mode === 'sleepy') {
      this.wake(now);
    } else {
      this.mode = 'focus';
      this.lastInput = now;
      this._emitState();
    }
    this._emitTimerTick();
  }

  togglePausePomodoro(now = clockNow()) {
    if (this.pomoPhase === 'idle') {
      this.startPomodoro(undefined, undefined, now);
      return;
    }
    this.pomoPaused = !this.pomoPaused;
    this.focusRunning = !this.pomoPaused;
    if (this.pomoPaused) {
      if (this.mode === 'focus') this.mode = 'awake';
    } else {
      this.lastInput = now;
      if (this.pomoPhase === 'focus') {
        this.mode = 'focus';
      } else {
        this.mode = 'break_reminder';
        this.breakEnteredAt = now;
      }
    }
    this._emitState();
    this._emitTimerTick();
  }

  skipPomodoroPhase(now = clockNow()) {
    if (this.pomoPhase === 'focus') this._enterPomodoroBreak(now, false);
    else if (this.pomoPhase === 'break') this._finishBreakPhase(now);
  }

  resetPomodoro(now = clockNow()) {
    this.pomoPhase = 'idle';
    this.pomoPaused = false;
    this.focusRunning = false;
    this.focusTotalSec = this.pomoFocusSec;
    this.focusRemainingSec = this.pomoFocusSec;
    this.waterElapsedSec = 0;
    this._lastTickEmitSec = -1;
    if (this.mode === 'focus' || this.mode === 'break_reminder') this.mode = 'awake';
    this._emitState();
    this._emitTimerTick();
  }

  _finishBreakPhase(now) {
    if (this.config.pomoAutoCycle) this.startPomodoro(this.pomoFocusSec / 60, this.pomoBreakSec / 60, now);
    else this.resetPomodoro(now);
  }

  _enterPomodoroBreak(now = clockNow(), countCompleted = false) {
    if (countCompleted) this._countCompletedFocus();
    this.pomoPhase = 'break';
    this.pomoPaused = false;
    this.focusRunning = true;
    this.focusTotalSec = this.pomoBreakSec;
    this.focusRemainingSec = this.pomoBreakSec;
    this.waterElapsedSec = 0;
    this._lastTickEmitSec = -1;
    this.mode = 'break_reminder';
    this.breakEnteredAt = now;
    this.lastInput = now;
    this._call('onBreakStart');
    this._call('onPhaseComplete', 'focus', this.todayPomodoros);
    this._emitState();
    this._emitTimerTick();
  }

  _countCompletedFocus() {
    const today = todayDateKey();
    if (today !== this._pomoDate) {
      this._pomoDate = today;
      this.todayPomodoros = 0;
    }
    if (this._pomoStoreUnread) {
      // The load could not read storage: a valid record may be stored, so never write over it
      // blindly; build on it once it can be read.
      const stored = readStoredPomodoros(today);
      if (!stored.readable) {
        this.todayPomodoros += 1;
        return;
      }
      this._pomoStoreUnread = false;
      this.todayPomodoros = Math.max(this.todayPomodoros, stored.count);
    }
    this.todayPomodoros += 1;
    writeStoredPomodoros(today, this.todayPomodoros);
  }

  triggerBreakReminder(now = clockNow()) {
    this.waterElapsedSec = 0;
    this.mode = 'break_reminder';
    this.breakEnteredAt = now;
    this.lastInput = now;
    this._call('onBreakStart');
    this._emitState();
  }

  refreshBreakActivity(now = clockNow()) {
    if (this.mode !== 'break_reminder') return;
    this.breakEnteredAt = now;
    this.lastInput = now;
  }

  acknowledgeBreak(now = clockNow()) {
    if (this.mode !== 'break_reminder') return;
    this.waterElapsedSec = 0;
    this.mode = this._focusRunsUnpaused() ? 'focus' : 'awake';
    this.lastInput = now;
    this._queueParticle('heart');
    this._queueParticle('heart');
    this._emitState();
  }

  _tickBreakAutoDismiss(now) {
    if (this.mode !== 'break_reminder' || this.breakEnteredAt === 0) return;
    if (now - this.breakEnteredAt < BREAK_AUTO_DISMISS_MS) return;
    this.waterElapsedSec = 0;
    this.mode = this._focusRunsUnpaused() ? 'focus' : 'awake';
    this._emitState();
  }

  _tickTimers(dtSec, now) {
    if (this.pomoPhase !== 'idle' && !this.pomoPaused) {
      this._tickPomodoro(dtSec, now);
      return;
    }
    const interval = Number(this.config.waterIntervalMin);
    if (interval > 0 && this.mode === 'awake' && this.pomoPhase === 'idle' && !this.pet) {
      this.waterElapsedSec += dtSec;
      if (this.waterElapsedSec >= interval * 60) this.triggerBreakReminder(now);
    }
    const timeoutSec = this.config.sleepTimeoutSec;
    if (typeof timeoutSec === 'number' && this.mode === 'awake' && !this.pet && !this.dragging
      && now - this.lastInput > timeoutSec * 1000) {
      this.mode = 'sleepy';
      this._emitState();
    }
  }

  _tickPomodoro(dtSec, now) {
    this.focusRemainingSec = Math.max(0, this.focusRemainingSec - dtSec);
    const second = Math.ceil(this.focusRemainingSec);
    if (second !== this._lastTickEmitSec) {
      this._lastTickEmitSec = second;
      this._emitTimerTick();
    }
    if (this.focusRemainingSec > 0) return;
    if (this.pomoPhase === 'focus') {
      this._enterPomodoroBreak(now, true);
    } else {
      this._call('onPhaseComplete', 'break', this.todayPomodoros);
      this._finishBreakPhase(now);
    }
  }

  // ---- Idle acts ----

  getIdleActPool(calmDurationMs, now = clockNow()) {
    if (!this._isCatSeries() || calmDurationMs < DEEP_CALM_MS) return IDLE_ACT_POOL_BASE;
    return now - this.lastBellyUpAt < BELLY_UP_REPEAT_MS ? IDLE_ACT_POOL_DEEP_NO_BELLY : IDLE_ACT_POOL_DEEP;
  }

  getIdleActDuration(act) {
    return Object.prototype.hasOwnProperty.call(IDLE_ACT_DURATION, act) ? IDLE_ACT_DURATION[act] : DEFAULT_IDLE_ACT_MS;
  }

  triggerIdleAct(actName, now = clockNow()) {
    const duration = typeof actName === 'string' && actName ? this.getIdleActDuration(actName) : 0;
    if (!(duration > 0)) return false;
    if (this.mode === 'sleepy') this.wake(now);
    if (this.mode === 'break_reminder') this.acknowledgeBreak(now);
    this.lastKey = NEVER;
    this.lastMouse = NEVER;
    this._startAct(actName, now);
    return true;
  }

  _startAct(name, now) {
    this.act = name;
    this.actStartAt = now;
    this.actUntil = now + this.getIdleActDuration(name);
    this.nextAct = this._nextActAfter(name, now);
    if (name === 'belly_up') this.lastBellyUpAt = now;
  }

  // When the next idle act may come, for an act `name` that starts now.
  _nextActAfter(name, now) {
    return this.actUntil + uniform(T.IDLE_ACT_MIN_GAP_MS, T.IDLE_ACT_MAX_GAP_MS);
  }

  _endAct() {
    this.act = null;
    this.bellyRubUntil = 0;
  }

  _tickIdleActs(flags, calmDuration, now) {
    if (flags.calm && !this.reduceMotion && now > this.nextAct) {
      this._startAct(pickFrom(this.getIdleActPool(calmDuration, now)), now);
    }
    if (this.act === null) return;
    let ends = now > this.actUntil || this.reduceMotion;
    if (this.act === 'belly_up') {
      ends = ends || flags.typing || flags.dragging || flags.asleep || flags.isBreak || this.pet;
    } else {
      ends = ends || !flags.calm;
    }
    if (ends) this._endAct();
  }

  _tickLongPettingFlop(flags, now) {
    if (!this._isCatSeries() || !this.pet || this.petStartAt === 0) return;
    if (now - this.petStartAt < LONG_PET_FLOP_MS) return;
    if (flags.asleep || flags.isBreak || flags.dragging || this.reduceMotion) return;
    this._endPettingWithoutAfterglow();
    this.triggerIdleAct('belly_up', now);
    this._queueParticle('heart');
    this._emitState();
  }

  // True when this pat completes a streak and flops the cat instead of starting petting.
  _countPat(now) {
    if (this.mode === 'break_reminder' || this.dragging || this.reduceMotion || this.act === 'belly_up') {
      return false;
    }
    const streak = this.petStreakTimes.filter((t) => now - t <= PAT_STREAK_WINDOW_MS);
    const latest = streak.length ? streak[streak.length - 1] : null;
    if (latest === null || now - latest >= PAT_MIN_SPACING_MS) streak.push(now);
    this.petStreakTimes = streak;
    if (streak.length < PAT_STREAK_COUNT) return false;
    this.pet = false;
    this.petStartAt = 0;
    this.happyUntil = 0;
    this.petStreakTimes = [];
    this.triggerIdleAct('belly_up', now);
    this._emitState();
    return true;
  }

  triggerBellyRub(now = clockNow()) {
    if (this.act !== 'belly_up') return false;
    this.lastInput = now;
    this.actUntil = Math.max(this.actUntil, now + BELLY_RUB_EXTEND_MS);
    this.bellyRubUntil = now + BELLY_RUB_MS;
    this._queueParticle('heart');
    this._queueParticle('heart');
    this._emitState();
    return true;
  }

  // ---- Cat tail and mood ----

  triggerTailAct(actName, now = clockNow()) {
    if (actName !== 'sweep' && actName !== 'flick') return false;
    this._startTailAct(actName, now);
    this.nextTailAct = this.tailActUntil + uniform(IDLE_TAIL_GAP.min, IDLE_TAIL_GAP.max);
    this.tailTapKey = null;
    return true;
  }

  _startTailAct(name, now) {
    this.tailAct = name;
    this.tailActStartAt = now;
    this.tailActUntil = now + TAIL_ACT_DURATION[name];
  }

  _endTailAct() {
    this.tailAct = null;
    this.tailTapKey = null;
  }

  _tickTailActs(flags, now) {
    const free = this._isCatSeries() && !flags.asleep && !flags.isBreak && !flags.dragging
      && !this.reduceMotion && this.act !== 'belly_up' && this.act !== 'stretch';
    if (!free) {
      if (this.tailAct !== null) this._endTailAct();
      return;
    }
    if (this.tailAct === null && flags.calm && now > this.nextTailAct) {
      this.triggerTailAct(Math.random() < SWEEP_PROBABILITY ? 'sweep' : 'flick', now);
    }
    if (this.tailAct !== null && now > this.tailActUntil) this._endTailAct();
  }

  triggerTailPoke(now = clockNow()) {
    if (!this._isCatSeries() || this.dragging || this.mode === 'sleepy' || this.mode === 'break_reminder'
      || this.act === 'belly_up') {
      return false;
    }
    this.lastInput = now;
    this._startTailAct('poke_fluff', now);
    this.nextTailAct = this.tailActUntil + uniform(POKE_TAIL_GAP.min, POKE_TAIL_GAP.max);
    this.tailTapKey = null;
    this.tailPokeUntil = now + C.TAIL_POKE_LOOK_MS;
    this._call('onTailPoke');
    return true;
  }

  _queueAngerParticle(now, forced) {
    if (this.reduceMotion) return;
    if (!forced && now - this.lastAngerParticleAt < C.ANGER_PARTICLE_COOLDOWN_MS) return;
    this.lastAngerParticleAt = now;
    this._queueParticle('anger');
  }

  _tickCatLayer(dtSec, now) {
    const sinceKey = now - this.lastKey;
    if (sinceKey > ANGER_FAST_DECAY_AFTER_MS) this.anger -= 0.28 * dtSec;
    else if (this.rate < ANGER_SLOW_DECAY_BELOW_RATE) this.anger -= 0.06 * dtSec;
    if (this.anger < 0) this.anger = 0;

    if (this.isAngry && now > this.angryUntil && this.anger <= C.ANGER_EXIT_LEVEL) this.isAngry = false;
    if (this.isAngry && sinceKey < C.ANGER_PARTICLE_COOLDOWN_MS) this._queueAngerParticle(now, false);

    if (!this.reduceMotion && !this.dragging && this.burstPeakRate >= C.POST_BURST_PEAK_RATE
      && sinceKey >= C.POST_BURST_IDLE_MS) {
      if (sinceKey < SIGH_MAX_PAUSE_MS) this.postBurstSighAt = now;
      this.burstPeakRate = 0;
    }
  }

  // Keeps the counts of a key press and may hand the key to the tail; true when the tail took it.
  _catKeyLayer(code, displayLabel, side, now) {
    const cat = this._isCatSeries();
    const isSpace = code === 'Space';
    if (cat && (code === 'Enter' || code === 'NumpadEnter')) this.enterNodAt = now;

    let spaceCount = 0;
    if (isSpace) {
      this.spaceTapTimes = this.spaceTapTimes.filter((t) => now - t <= C.SPACE_WINDOW_MS);
      this.spaceTapTimes.push(now);
      spaceCount = this.spaceTapTimes.length;
    }
    const expectedRate = Math.min(MAX_RATE, this.rate + 1);
    this.burstPeakRate = Math.max(this.burstPeakRate, expectedRate);

    if (cat && !this.dragging) this._addAnger(isSpace, spaceCount, expectedRate, now);
    if (!cat || this.reduceMotion || this.dragging) return false;
    if (!this._tailTakes(isSpace, spaceCount, side, now)) return false;
    this._tailStrike(code, displayLabel, isSpace, expectedRate, now);
    return true;
  }

  _addAnger(isSpace, spaceCount, expectedRate, now) {
    let increase = 0;
    if (isSpace && spaceCount >= C.ANGER_SPACE_BURST_COUNT) {
      increase += 0.25 + (spaceCount - C.ANGER_SPACE_BURST_COUNT) * 0.08;
    }
    if (expectedRate >= C.ANGER_RATE_THRESHOLD) {
      increase += 0.14 + (expectedRate - C.ANGER_RATE_THRESHOLD) * 0.045;
    }
    if (this.isAngry && (expectedRate >= ANGRY_RENEW_RATE || (isSpace && spaceCount >= C.SPACE_TAIL_COUNT))) {
      increase = Math.max(increase, 0.12);
      this.angryUntil = Math.max(this.angryUntil, now + C.ANGER_HOLD_MS);
    }
    if (increase <= 0) return;
    this.anger = clamp(this.anger + increase, 0, 1);
    if (!this.isAngry && this.anger >= C.ANGER_ENTER_LEVEL) {
      this.isAngry = true;
      this.angryUntil = now + C.ANGER_HOLD_MS;
      this._queueAngerParticle(now, true);
    }
  }

  _tailTakes(isSpace, spaceCount, side, now) {
    const sinceAssist = now - this.lastTailAssistAt;
    if (isSpace) {
      const mouseInPlay = now - this.lastMouse < T.MOUSE_ON_MS && now - this.lastKey < C.SPACE_GAMING_KEY_WINDOW_MS;
      const wanted = this.isAngry || this.rate >= C.SPACE_TAIL_RATE || spaceCount >= C.SPACE_TAIL_COUNT || mouseInPlay;
      const cooldown = this.isAngry ? C.ANGRY_SPACE_COOLDOWN_MS : C.SPACE_TAIL_COOLDOWN_MS;
      return wanted && sinceAssist >= cooldown;
    }
    const paw = this.paws[side];
    const pawBusy = !paw.landed || now - paw.tapAt < PAW_BUSY_MS;
    const bothRecent = now - this.paws.L.tapAt < BOTH_PAWS_RECENT_MS && now - this.paws.R.tapAt < BOTH_PAWS_RECENT_MS;
    const cooldown = this.isAngry ? C.ANGRY_GENERAL_COOLDOWN_MS : C.GENERAL_TAIL_COOLDOWN_MS;
    return this.rate >= C.GENERAL_TAIL_RATE && pawBusy && bothRecent && sinceAssist >= cooldown;
  }

  _tailStrike(code, displayLabel, isSpace, expectedRate, now) {
    const label = displayLabel || code;
    const heavy = this.isAngry || (isSpace && this.anger >= HEAVY_SPACE_ANGER);
    const angry = this.isAngry;
    const privacy = Boolean(this.config.privacyMode);
    this.down.set(code, 'T');
    this.downAt.set(code, now);
    this.todayKeystrokes += 1;
    this.lastKey = now;
    this.rate = expectedRate;
    this.thump = heavy ? (isSpace ? 1.55 : 1.32) : 1.0;
    this.thumpSide = this.deskDir;
    if (heavy) {
      this.keyboardShock = Math.max(this.keyboardShock, isSpace ? 1.0 : 0.78);
      this._queueAngerParticle(now, false);
    }
    this.joltAt = now;
    this.lastTailAssistAt = now;
    this._startTailAct(heavy ? 'slam_key' : 'tap_key', now);
    this.tailTapKey = privacy ? { code: null, label: '尾巴' } : { code, label };
    if (!privacy) {
      this.pendingLandEvents.push({ code, label, side: 'T', stillHeld: true, at: now, heavy, angry });
    }
    this._call('onKeyActivity', {
      code,
      label: privacy ? '尾巴' : label,
      side: 'T',
      heavy,
      angry,
      isSpace,
      todayKeystrokes: this.todayKeystrokes,
    });
  }

  triggerAngryDemo(now = clockNow()) {
    if (!this._isCatSeries()) return false;
    if (this.mode === 'sleepy') this.wake(now);
    if (this.mode === 'break_reminder') this.acknowledgeBreak(now);
    this._endAct();
    const wasPetting = this.pet;
    this._endPettingWithoutAfterglow();
    if (wasPetting) this._emitState();
    this.rate = 9.6;
    this.burstPeakRate = 9.6;
    this.anger = 1;
    this.isAngry = true;
    this.angryUntil = now + C.ANGER_HOLD_MS;
    this.spaceTapTimes = [now - 360, now - 240, now - 120, now];
    this.lastKey = now;
    this.lastInput = now;
    this.lastTailAssistAt = now;
    this.thump = 1.55;
    this.thumpSide = this.deskDir;
    this.keyboardShock = 1;
    this.joltAt = now;
    this._startTailAct('slam_key', now);
    const privacy = Boolean(this.config.privacyMode);
    this.tailTapKey = privacy ? { code: null, label: '尾巴' } : { code: 'Space', label: 'space' };
    this._queueAngerParticle(now, true);
    if (!privacy) {
      this.pendingLandEvents.push({
        code: 'Space', label: 'space', side: 'T', stillHeld: false, at: now, heavy: true, angry: true,
      });
    }
    this._call('onKeyActivity', {
      code: 'Space',
      label: privacy ? '尾巴' : 'space',
      side: 'T',
      heavy: true,
      angry: true,
      isSpace: true,
      todayKeystrokes: this.todayKeystrokes,
    });
    return true;
  }
}
