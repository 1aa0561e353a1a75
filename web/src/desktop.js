// The pet window's page script. It keeps the application's one live settings record, feeds the
// pet's state machine from the input hook and from its own keyboard and pointer, turns presses on
// the pet into taps, holds and window drags, plays the procedural sounds, and tells the native side
// what it has to know (scale, click-through lock, privacy, game-safe mode, tray title, hit areas).
//
// Everything is exported so it can be exercised without the window; the page itself starts only
// where its stage host exists.

import { COMMAND, EVENT } from './bridgeNames.js';
import {
  DEFAULT_CONFIG,
  DESK_THEME_PRESETS,
  acceptPatchValue,
  computeAmbientVolume,
  getSeriesForSkin,
  normalizeStoredConfig,
  resolveAudioGainScale,
} from './engine/liquidCatConfig.js';
import { PetStateMachine } from './engine/stateMachine.js';
import { FrogStateMachine, transferPetRuntimeState } from './engine/frogStateMachine.js';
import { PetRenderer } from './engine/petRenderer.js';
import { bridgeCalls } from './nativeBridge.js';

export const STORAGE_KEY = 'zazozuzi_config_v1';
export const LEGACY_STORAGE_KEY = 'zorododo_black_cat_v4';

export const DRAG_THRESHOLD_PX = 5;
export const HOLD_INTERACT_MS = 135;
export const KEYCAP_TAP_MS = 105;

const HIT_RECTS_EVERY_MS = 250;
const HIT_RECTS_AFTER_START_MS = 250;
const HIT_RECTS_AFTER_RESIZE_MS = 60;
const HIT_RECTS_AFTER_PATCH_MS = 80;
const HIT_RECTS_AFTER_DRAG_MS = 120;

// While the pet window has focus a keystroke reaches the page twice: through its own key events
// and through the input hook. A hook toggle this soon after the page's own hotkey toggle is the
// same press, even when the hook's reports of the modifiers arrived in between.
export const HOOK_TWIN_MS = 500;

const FALLBACK_SCREEN_W = 1440;
const FALLBACK_SCREEN_H = 900;
const GRAB_MIN = 0.02;
const GRAB_MAX = 0.98;
const CHIME_FLOOR = 0.28;

export const CODE_LABELS = Object.freeze({
  Space: 'space',
  Backspace: '⌫',
  Enter: '⏎',
  Escape: 'Esc',
  Tab: '⇥',
  CapsLock: '⇪',
  ShiftLeft: '⇧',
  ShiftRight: '⇧',
  ControlLeft: '⌃',
  ControlRight: '⌃',
  AltLeft: '⌥',
  AltRight: '⌥',
  MetaLeft: '⌘',
  MetaRight: '⌘',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  NumLock: 'Num',
  NumpadDivide: '/',
  NumpadMultiply: '*',
  NumpadSubtract: '-',
  NumpadAdd: '+',
  NumpadEnter: '⏎',
  NumpadDecimal: '.',
});

// The shared sound fields, each with the two channel fields it stands for.
const SOUND_CHANNEL_FIELDS = Object.freeze([
  ['soundEnabled', 'keySoundEnabled', 'mouseSoundEnabled'],
  ['soundVolume', 'keySoundVolume', 'mouseSoundVolume'],
]);

// Series → state machine class; a series not listed runs the shared machine.
export const MACHINE_CLASSES = Object.freeze({ frog: FrogStateMachine });

// ---- Small pure helpers ----------------------------------------------------------------------

const hasOwn = (record, key) => Object.prototype.hasOwnProperty.call(record, key);
const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));
const isFiniteNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function pageStorage() {
  try {
    const area = globalThis.localStorage;
    return area && typeof area.getItem === 'function' ? area : null;
  } catch {
    return null;
  }
}

export function codeToLabel(code) {
  const text = typeof code === 'string' ? code : String(code ?? '');
  if (hasOwn(CODE_LABELS, text)) return CODE_LABELS[text];
  if (text.length === 4 && text.startsWith('Key')) return text[3];
  if (text.length === 6 && text.startsWith('Digit')) return text[5];
  if (text.length === 7 && text.startsWith('Numpad') && text[6] >= '0' && text[6] <= '9') return text[6];
  return text.slice(0, 4);
}

export function formatClock(seconds) {
  const raw = Math.ceil(Number(seconds));
  const whole = Number.isFinite(raw) ? Math.max(0, raw) : 0;
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

export { computeAmbientVolume };

// A stored record that needed repair is written back at once, so storage holds a valid record
// even before the first patch.
export function loadConfig(storage) {
  try {
    const area = storage === undefined ? pageStorage() : storage;
    let text = area ? area.getItem(STORAGE_KEY) : null;
    if (text === null || text === undefined || text === '') text = area ? area.getItem(LEGACY_STORAGE_KEY) : null;
    const parsed = text ? JSON.parse(text) : null;
    const { config, repaired } = normalizeStoredConfig(parsed);
    if (repaired) saveConfig(config, area);
    return config;
  } catch {
    return { ...DEFAULT_CONFIG };
  }
}

export function saveConfig(record, storage) {
  try {
    const area = storage === undefined ? pageStorage() : storage;
    if (area) area.setItem(STORAGE_KEY, JSON.stringify(record));
  } catch {
    // A full or refused storage keeps the record in memory only; the page runs on.
  }
}

// The key a hook event names; in privacy mode the hook reports only the hand, and the page
// strikes one stand-in key of the other half of the keyboard for it.
export function keyCodeOf(payload) {
  if (typeof payload.code === 'string' && payload.code) return payload.code;
  return payload.side === 'R' ? 'KeyF' : 'KeyJ';
}

// Where a hook mouse move puts the pointer in the page, and where it is on its display.
export function globalPointerPosition(payload, innerWidth, innerHeight) {
  const screenW = Math.max(1, Number(payload.screenW) || FALLBACK_SCREEN_W);
  const screenH = Math.max(1, Number(payload.screenH) || FALLBACK_SCREEN_H);
  const x = isFiniteNumber(payload.x) ? payload.x : screenW / 2;
  const y = isFiniteNumber(payload.y) ? payload.y : screenH / 2;
  const normX = clamp(x / screenW, 0, 1);
  const normY = clamp(y / screenH, 0, 1);
  return {
    x: isFiniteNumber(payload.relX) ? payload.relX : normX * innerWidth,
    y: isFiniteNumber(payload.relY) ? payload.relY : normY * innerHeight,
    normX,
    normY,
  };
}

export function reachedDragThreshold(startX, startY, x, y) {
  return Math.hypot(x - startX, y - startY) >= DRAG_THRESHOLD_PX;
}

export function dragGrabPoint(x, y, width, height) {
  return {
    grabNx: clamp(x / Math.max(1, width), GRAB_MIN, GRAB_MAX),
    grabNy: clamp(y / Math.max(1, height), GRAB_MIN, GRAB_MAX),
  };
}

// ---- Procedural sounds -----------------------------------------------------------------------

function createPageAudioContext() {
  const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
  return Context ? new Context() : null;
}

const SINGLE_NOTES = Object.freeze({
  keyThock: { wave: 'triangle', f1: 78, sweep: 0.042, peak: 0.055, floor: 0.002, attack: 0.006, decay: 0.048, stop: 0.055 },
  tailTap: { wave: 'triangle', f1: 68, sweep: 0.046, peak: 0.032, floor: 0.0015, attack: 0.008, decay: 0.052, stop: 0.058 },
  tailPokeBoop: { wave: 'sine', f0: 320, f1: 540, sweep: 0.065, peak: 0.036, floor: 0.0015, attack: 0.009, decay: 0.085, stop: 0.095 },
  liftPop: { wave: 'sine', f0: 270, f1: 490, sweep: 0.07, peak: 0.034, floor: 0.0015, attack: 0.01, decay: 0.085, stop: 0.095 },
  landPlop: { wave: 'sine', f0: 240, f1: 115, sweep: 0.065, peak: 0.038, floor: 0.0015, attack: 0.008, decay: 0.075, stop: 0.085 },
  mouseTick: { wave: 'sine', f0: 660, f1: 220, sweep: 0.025, peak: 0.04, floor: 0.0015, attack: 0.004, decay: 0.03, stop: 0.035 },
  webPluck: { wave: 'triangle', sweep: 0.09, peak: 0.042, floor: 0.0015, attack: 0.008, decay: 0.11, stop: 0.12 },
});

const melody = (notes) => Object.freeze(notes.map((n) => Object.freeze({
  ...n, floor: 0.0015, attack: 0.012, decay: n.duration, stop: n.duration + 0.015,
})));

const YARN_NOTES = Object.freeze({
  poke: melody([
    { delay: 0, wave: 'sine', f0: 360, f1: 580, sweep: 0.08, peak: 0.06, duration: 0.12 },
    { delay: 0.065, wave: 'triangle', f0: 540, f1: 720, sweep: 0.06, peak: 0.035, duration: 0.095 },
  ]),
  bat: melody([
    { delay: 0, wave: 'triangle', f0: 250, f1: 155, sweep: 0.055, peak: 0.042, duration: 0.075 },
  ]),
  entry: melody([
    { delay: 0, wave: 'sine', f0: 392, f1: 523.25, sweep: 0.09, peak: 0.055, duration: 0.13 },
    { delay: 0.09, wave: 'sine', f0: 523.25, f1: 659.25, sweep: 0.085, peak: 0.045, duration: 0.14 },
  ]),
});

const PET_BOOP_NOTES = Object.freeze({
  spider: melody([
    { delay: 0, wave: 'triangle', f0: 350, f1: 520, sweep: 0.075, peak: 0.044, duration: 0.11 },
    { delay: 0.055, wave: 'sine', f0: 540, f1: 680, sweep: 0.06, peak: 0.026, duration: 0.095 },
  ]),
  other: melody([
    { delay: 0, wave: 'sine', f0: 295, f1: 435, sweep: 0.085, peak: 0.045, duration: 0.125 },
    { delay: 0.065, wave: 'sine', f0: 440, f1: 550, sweep: 0.07, peak: 0.028, duration: 0.105 },
  ]),
});

const CHIME_NOTES = Object.freeze({
  focus: Object.freeze([523.25, 659.25, 783.99]),
  break: Object.freeze([659.25, 523.25]),
});

const DUCK_BURSTS = Object.freeze({
  entry: Object.freeze([{ delay: 0.06, f0: 410, f1: 310, duration: 0.11, peak: 0.065 }]),
  poke: Object.freeze([
    { delay: 0, f0: 405, f1: 290, duration: 0.125, peak: 0.095 },
    { delay: 0.145, f0: 445, f1: 325, duration: 0.115, peak: 0.082 },
  ]),
});

function scheduleNote(ctx, t, note, f0, f1, scale) {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = note.wave;
  osc.frequency.setValueAtTime(f0, t);
  osc.frequency.exponentialRampToValueAtTime(f1, t + note.sweep);
  gain.gain.setValueAtTime(0.001, t);
  gain.gain.exponentialRampToValueAtTime(Math.max(note.floor, note.peak * scale), t + note.attack);
  gain.gain.exponentialRampToValueAtTime(0.0008, t + note.decay);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(t);
  osc.stop(t + note.stop);
}

// Every sound is built at the moment it plays from fresh nodes of one lazily made audio context.
// Each takes its switch first and its volume last; a switched-off or silent sound builds nothing.
export class ProceduralSounds {
  constructor({ createContext = createPageAudioContext, random = () => Math.random() } = {}) {
    this.createContext = createContext;
    this.random = random;
    this.ctx = null;
  }

  _context() {
    if (!this.ctx) this.ctx = this.createContext() || null;
    return this.ctx;
  }

  // Jitter of ± range from one fresh uniform draw.
  _jitter(range) {
    return (this.random() - 0.5) * 2 * range;
  }

  _play(scale, build) {
    if (!(scale > 0)) return;
    try {
      const ctx = this._context();
      if (!ctx) return;
      if (ctx.state === 'suspended') Promise.resolve(ctx.resume()).catch(() => {});
      build(ctx, ctx.currentTime);
    } catch {
      // Audio the web view refuses is skipped; the pet goes on silently.
    }
  }

  _single(name, on, volume, f0, f1) {
    const note = SINGLE_NOTES[name];
    const scale = resolveAudioGainScale(on, volume, 0);
    this._play(scale, (ctx, t) => scheduleNote(ctx, t, note, f0 ?? note.f0, f1 ?? note.f1, scale));
  }

  _melody(notes, on, volume) {
    const scale = resolveAudioGainScale(on, volume, 0);
    this._play(scale, (ctx, t) => {
      for (const note of notes) scheduleNote(ctx, t + note.delay, note, note.f0, note.f1, scale);
    });
  }

  playKeyThock(on, pitchOffset, volume) {
    const f0 = 215 + 18 * (Number(pitchOffset) || 0) + this._jitter(12);
    this._single('keyThock', on, volume, f0);
  }

  playTailTapThock(on, volume) {
    this._single('tailTap', on, volume, 175 + this._jitter(9));
  }

  playTailPokeBoop(on, volume) {
    this._single('tailPokeBoop', on, volume);
  }

  playLiftPop(on, volume) {
    this._single('liftPop', on, volume);
  }

  playLandPlop(on, volume) {
    this._single('landPlop', on, volume);
  }

  playMouseTick(on, volume) {
    this._single('mouseTick', on, volume);
  }

  playWebPluck(on, volume) {
    const base = 620 + this._jitter(45);
    this._single('webPluck', on, volume, base, base * 0.72);
  }

  playYarnBounce(on, kind, volume) {
    this._melody(YARN_NOTES[kind === 'poke' || kind === 'bat' ? kind : 'entry'], on, volume);
  }

  playPetBoop(on, series, volume) {
    this._melody(PET_BOOP_NOTES[series === 'spider' ? 'spider' : 'other'], on, volume);
  }

  playHeavyTailSlam(on, isSpace, volume) {
    const scale = resolveAudioGainScale(on, volume, 0);
    const jitter = this._jitter(6);
    this._play(scale, (ctx, t) => {
      const filter = ctx.createBiquadFilter();
      filter.type = 'lowpass';
      filter.frequency.setValueAtTime(isSpace ? 420 : 520, t);
      filter.frequency.exponentialRampToValueAtTime(120, t + 0.095);
      const gain = ctx.createGain();
      gain.gain.setValueAtTime(0.001, t);
      gain.gain.exponentialRampToValueAtTime(Math.max(0.0025, (isSpace ? 0.105 : 0.086) * scale), t + 0.007);
      gain.gain.exponentialRampToValueAtTime(0.0008, t + 0.105);
      const body = ctx.createOscillator();
      body.type = 'triangle';
      body.frequency.setValueAtTime((isSpace ? 132 : 148) + jitter, t);
      body.frequency.exponentialRampToValueAtTime(42, t + 0.088);
      const sub = ctx.createOscillator();
      sub.type = 'sine';
      sub.frequency.setValueAtTime(isSpace ? 86 : 96, t);
      sub.frequency.exponentialRampToValueAtTime(34, t + 0.092);
      body.connect(filter);
      sub.connect(filter);
      filter.connect(gain);
      gain.connect(ctx.destination);
      for (const osc of [body, sub]) {
        osc.start(t);
        osc.stop(t + 0.115);
      }
    });
  }

  playPomodoroChime(on, finishedPhase, volume) {
    const scale = resolveAudioGainScale(on, volume, CHIME_FLOOR);
    const notes = finishedPhase === 'focus' ? CHIME_NOTES.focus : CHIME_NOTES.break;
    this._play(scale, (ctx, t) => {
      notes.forEach((frequency, i) => {
        const start = t + 0.13 * i;
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = 'sine';
        osc.frequency.setValueAtTime(frequency, start);
        gain.gain.setValueAtTime(0.001, start);
        gain.gain.exponentialRampToValueAtTime(Math.max(0.002, 0.075 * scale), start + 0.018);
        gain.gain.exponentialRampToValueAtTime(0.0008, start + 0.38);
        osc.connect(gain);
        gain.connect(ctx.destination);
        osc.start(start);
        osc.stop(start + 0.4);
      });
    });
  }

  playDuckQuack(on, kind, volume) {
    const scale = resolveAudioGainScale(on, volume, 0);
    const j = this._jitter(23);
    const bursts = DUCK_BURSTS[kind === 'entry' ? 'entry' : 'poke'];
    this._play(scale, (ctx, t) => {
      for (const burst of bursts) scheduleQuackBurst(ctx, t + burst.delay, burst, j, scale);
    });
  }
}

function scheduleQuackBurst(ctx, t, burst, j, scale) {
  const d = burst.duration;
  const f0 = burst.f0 + j;
  const f1 = burst.f1 + 0.6 * j;
  const saw = ctx.createOscillator();
  saw.type = 'sawtooth';
  saw.frequency.setValueAtTime(f0, t);
  saw.frequency.exponentialRampToValueAtTime(Math.max(120, f1), t + d);
  const tri = ctx.createOscillator();
  tri.type = 'triangle';
  tri.frequency.setValueAtTime(2.02 * f0, t);
  tri.frequency.exponentialRampToValueAtTime(Math.max(240, 1.92 * f1), t + d);
  const triGain = ctx.createGain();
  triGain.gain.setValueAtTime(0.32, t);
  const bandA = ctx.createBiquadFilter();
  bandA.type = 'bandpass';
  bandA.Q.setValueAtTime(4.8, t);
  bandA.frequency.setValueAtTime(1180 + 1.4 * j, t);
  bandA.frequency.exponentialRampToValueAtTime(640, t + d);
  const bandB = ctx.createBiquadFilter();
  bandB.type = 'bandpass';
  bandB.Q.setValueAtTime(5.4, t);
  bandB.frequency.setValueAtTime(2420 + 2.0 * j, t);
  bandB.frequency.exponentialRampToValueAtTime(1380, t + d);
  const out = ctx.createGain();
  const peak = burst.peak * scale;
  out.gain.setValueAtTime(0.0008, t);
  out.gain.exponentialRampToValueAtTime(Math.max(0.0015, peak), t + 0.014);
  out.gain.exponentialRampToValueAtTime(Math.max(0.001, 0.55 * peak), t + 0.65 * d);
  out.gain.exponentialRampToValueAtTime(0.0008, t + d + 0.02);
  saw.connect(bandA);
  saw.connect(bandB);
  tri.connect(triGain);
  triGain.connect(bandB);
  bandA.connect(out);
  bandB.connect(out);
  out.connect(ctx.destination);
  for (const osc of [saw, tri]) {
    osc.start(t);
    osc.stop(t + d + 0.03);
  }
}

// ---- The page --------------------------------------------------------------------------------

function buildRenderer(host, stateMachine, config, handlers) {
  return new PetRenderer(host, stateMachine, config, handlers);
}

// One per window load. `bridge` is the native bridge object or null (an ordinary browser): without
// it every command answers null, no listener fires, and the pet still runs on the page's own input.
export class DesktopPage {
  constructor({
    bridge = null,
    host = null,
    win = globalThis,
    storage,
    createRenderer = buildRenderer,
    machineClasses = MACHINE_CLASSES,
    transferRuntimeState = transferPetRuntimeState,
    sounds = new ProceduralSounds(),
  } = {}) {
    this.nativeBridge = bridge || null;
    this.calls = bridgeCalls(this.nativeBridge);
    this.host = host;
    this.win = win;
    this.storage = storage;
    this.createRenderer = createRenderer;
    this.machineClasses = machineClasses;
    this.transferRuntimeState = transferRuntimeState;
    this.sounds = sounds;
    this.currentWin = this._lookUpCurrentWindow();

    this.config = { ...DEFAULT_CONFIG };
    this.lastTrayTitle = '__init__';
    this.lastHitRectSig = '';
    this.stateMachine = null;
    this.renderer = null;
    this.held = new Set();
    this.buttons = new Set();
    this.labelMap = new Map();
    this.hasGlobalMouseMove = false;
    this.hasGlobalKeys = false;
    this.ownPrivacyToggleAt = null;
    this.nativeDragActive = false;
    this.gesture = null;
  }

  // ---- Bridge shims ----

  _lookUpCurrentWindow() {
    try {
      const windows = this.nativeBridge && this.nativeBridge.window;
      return windows && typeof windows.getCurrentWindow === 'function' ? windows.getCurrentWindow() || null : null;
    } catch {
      return null;
    }
  }

  invoke(command, args) {
    return this.calls.invoke(command, args);
  }

  listen(event, handler) {
    return this.calls.listen(event, handler);
  }

  emit(event, payload) {
    return this.calls.emit(event, payload);
  }

  // Fire and forget: the page never waits for these answers and ignores their failures.
  send(command, args) {
    this.invoke(command, args).catch(() => {});
  }

  // ---- Start-up ----

  start() {
    this.config = loadConfig(this.storage);
    this.stateMachine = this.createStateMachineForSkin(this.config.skin);
    this.renderer = this.createRenderer(this.host, this.stateMachine, this.config, this.rendererHandlers());
    this.installDebugHandle();
    setInterval(() => this.pushHitRectsNow(), HIT_RECTS_EVERY_MS);
    this.attachDom();
    return this.initNativeBridge();
  }

  installDebugHandle() {
    const page = this;
    this.win.__zoroDodotop = {
      get stateMachine() { return page.stateMachine; },
      get renderer() { return page.renderer; },
      get config() { return page.config; },
    };
  }

  async initNativeBridge() {
    if (!this.nativeBridge) return;
    const c = this.config;
    const startValues = [
      [COMMAND.SET_PET_SCALE, { scale: c.petScale }],
      [COMMAND.SET_LOCK_CLICK_THROUGH, { locked: c.lockClickThrough }],
      [COMMAND.SET_PRIVACY_MODE, { enabled: c.privacyMode }],
      [COMMAND.SET_GAME_SAFE_MODE, { enabled: c.gameSafeMode !== false }],
    ];
    for (const [command, args] of startValues) {
      await this.invoke(command, args).catch(() => {});
    }
    setTimeout(() => this.pushHitRectsNow(), HIT_RECTS_AFTER_START_MS);
    const listeners = [
      [EVENT.GLOBAL_INPUT, (event) => this.onGlobalInput(event && event.payload)],
      [EVENT.PET_DRAG_MOTION, (event) => this.onDragMotion(event && event.payload)],
      [EVENT.APPLY_CONFIG, (event) => this.onApplyConfigEvent(event && event.payload)],
      [EVENT.PET_ACTION, (event) => this.onPetAction(event && event.payload)],
    ];
    for (const [name, handler] of listeners) {
      await this.listen(name, handler).catch(() => {});
    }
    this.broadcastState();
  }

  attachDom() {
    const win = this.win;
    if (this.host) this.host.addEventListener('pointerdown', (e) => this.onPointerDown(e));
    win.addEventListener('pointermove', (e) => this.onWindowPointerMove(e));
    win.addEventListener('pointerup', () => this.endDesktopGesture(false));
    win.addEventListener('pointercancel', () => this.endDesktopGesture(true));
    win.addEventListener('blur', () => {
      if (!this.nativeDragActive) this.endDesktopGesture(true);
    });
    win.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      this.send(COMMAND.OPEN_SETTINGS_WINDOW);
    });
    win.addEventListener('keydown', (e) => this.onOwnKeyDown(e));
    win.addEventListener('keyup', (e) => this.onOwnKeyUp(e));
    win.addEventListener('resize', () => setTimeout(() => this.pushHitRectsNow(), HIT_RECTS_AFTER_RESIZE_MS));
  }

  // ---- State machine ----

  machineClassFor(skin) {
    return this.machineClasses[getSeriesForSkin(skin)] || PetStateMachine;
  }

  createStateMachineForSkin(skin) {
    const Machine = this.machineClassFor(skin);
    return new Machine(this.config, this.machineCallbacks());
  }

  ensureStateMachineForSkin(skin) {
    const current = this.stateMachine;
    if (current && current.constructor === this.machineClassFor(skin)) {
      current.updateConfig({ skin });
      return;
    }
    const next = this.createStateMachineForSkin(skin);
    if (current) {
      if (this.transferRuntimeState) this.transferRuntimeState(current, next);
      current.dispose();
    }
    this.stateMachine = next;
    if (this.renderer) this.renderer.setStateMachine(next);
  }

  get eitherSound() {
    return Boolean(this.config.keySoundEnabled || this.config.mouseSoundEnabled);
  }

  get series() {
    return getSeriesForSkin(this.config.skin);
  }

  machineCallbacks() {
    return {
      onKeyActivity: (activity) => this.onKeyActivity(activity || {}),
      onTailPoke: () => this.sounds.playTailPokeBoop(this.eitherSound, this.config.soundVolume),
      onMouseClickActivity: () => this.sounds.playMouseTick(this.config.mouseSoundEnabled, this.config.mouseSoundVolume),
      onTimerTick: () => {
        this.updatePomoPillAndTray();
        this.broadcastState();
      },
      onPhaseComplete: (phase) => {
        this.sounds.playPomodoroChime(this.eitherSound, phase, this.config.soundVolume);
        this.updatePomoPillAndTray();
        this.broadcastState();
      },
      onBreakStart: () => {
        if (this.series === 'capybara') this.sounds.playDuckQuack(this.eitherSound, 'entry', this.config.soundVolume);
        else this.sounds.playYarnBounce(this.eitherSound, 'entry', this.config.soundVolume);
      },
      onStateChange: () => {
        this.updatePomoPillAndTray();
        this.broadcastState();
        this.pushHitRectsNow();
      },
    };
  }

  onKeyActivity(activity) {
    const { keySoundEnabled, keySoundVolume } = this.config;
    if (activity.side === 'T') {
      if (activity.heavy) this.sounds.playHeavyTailSlam(keySoundEnabled, Boolean(activity.isSpace), keySoundVolume);
      else this.sounds.playTailTapThock(keySoundEnabled, keySoundVolume);
      return;
    }
    this.sounds.playKeyThock(keySoundEnabled, activity.side === 'R' ? 1 : -1, keySoundVolume);
  }

  rendererHandlers() {
    return {
      externalKeyPointer: true,
      onSvgKeyDown: (code, label) => this.pressKey(code, label),
      onSvgKeyUp: (code) => this.releaseKey(code),
      onYarnSound: (kind) => this.sounds.playYarnBounce(this.eitherSound, kind, this.config.soundVolume),
      onDuckQuack: (kind) => this.sounds.playDuckQuack(this.eitherSound, kind, this.config.soundVolume),
    };
  }

  pushInput() {
    if (this.stateMachine) this.stateMachine.setInput(this.held, this.buttons, this.labelMap);
  }

  pressKey(code, label) {
    this.labelMap.set(code, label);
    this.held.add(code);
    this.pushInput();
  }

  releaseKey(code) {
    this.held.delete(code);
    this.pushInput();
  }

  // ---- Config patch and outbound sync ----

  // Takes the known fields of a patch in a fixed order; a field of the wrong kind or value is
  // skipped and the rest still applies. The machine is read afresh after the skin, which may
  // replace it.
  applyConfigPatch(patch) {
    const facade = this.renderer;
    if (!this.stateMachine || !facade) return;
    const p = isRecord(patch) ? patch : {};
    const take = (key) => acceptPatchValue(key, p[key]);
    const c = this.config;
    let scaleChanged = false;
    let privacyChanged = false;
    let lockChanged = false;
    let gameSafeChanged = false;

    const skin = take('skin');
    if (skin !== undefined && skin !== c.skin) {
      c.skin = skin;
      this.ensureStateMachineForSkin(skin);
      facade.applyConfig({ skin });
      this.pushHitRectsNow();
    }
    const scale = take('petScale');
    if (scale !== undefined && Math.abs(scale - c.petScale) > 0.001) {
      c.petScale = scale;
      scaleChanged = true;
    }
    const leftHanded = take('leftHandedMouse');
    if (leftHanded !== undefined) {
      c.leftHandedMouse = leftHanded;
      facade.applyConfig({ leftHandedMouse: leftHanded });
      this.stateMachine.updateConfig({ leftHandedMouse: leftHanded });
    }
    for (const key of ['showKeyChips', 'showNumpad']) {
      const value = take(key);
      if (value !== undefined) {
        c[key] = value;
        facade.applyConfig({ [key]: value });
      }
    }
    const privacy = take('privacyMode');
    if (privacy !== undefined) {
      privacyChanged = privacy !== c.privacyMode;
      c.privacyMode = privacy;
      if (privacy) {
        this.held.clear();
        this.buttons.clear();
        this.pushInput();
      }
      facade.applyConfig({ privacyMode: privacy });
      this.stateMachine.updateConfig({ privacyMode: privacy });
    }

    this.applySoundPatch(take);

    for (const key of ['pomoFocusMin', 'pomoBreakMin', 'pomoAutoCycle', 'waterIntervalMin']) {
      const value = take(key);
      if (value !== undefined) {
        c[key] = value;
        this.stateMachine.updateConfig({ [key]: value });
      }
    }
    for (const key of ['headphoneStyle', 'headphoneColor', 'headphoneMode']) {
      const value = take(key);
      if (value !== undefined) {
        c[key] = value;
        facade.applyConfig({ [key]: value });
      }
    }

    const desk = {};
    const preset = take('deskThemePreset');
    if (preset !== undefined) {
      desk.deskThemePreset = preset;
      const row = DESK_THEME_PRESETS.find((entry) => entry.id === preset && entry.id !== 'auto');
      if (row) {
        Object.assign(desk, {
          deskBaseColor: row.base,
          deskKeyColor: row.keyPlain,
          deskAccentColor: row.keyAccent,
          deskMouseColor: row.mouseBody,
        });
      }
    }
    for (const key of ['deskBaseColor', 'deskKeyColor', 'deskAccentColor', 'deskMouseColor']) {
      const value = take(key);
      if (value !== undefined) desk[key] = value;
    }
    if (Object.keys(desk).length > 0) {
      Object.assign(c, desk);
      facade.applyConfig(desk);
    }

    const lock = take('lockClickThrough');
    if (lock !== undefined) {
      lockChanged = lock !== c.lockClickThrough;
      c.lockClickThrough = lock;
    }
    const gameSafe = take('gameSafeMode');
    if (gameSafe !== undefined) {
      gameSafeChanged = gameSafe !== c.gameSafeMode;
      c.gameSafeMode = gameSafe;
    }

    saveConfig(c, this.storage);
    if (scaleChanged) this.send(COMMAND.SET_PET_SCALE, { scale: c.petScale });
    if (lockChanged) this.send(COMMAND.SET_LOCK_CLICK_THROUGH, { locked: c.lockClickThrough });
    if (privacyChanged) this.send(COMMAND.SET_PRIVACY_MODE, { enabled: c.privacyMode });
    if (gameSafeChanged) this.send(COMMAND.SET_GAME_SAFE_MODE, { enabled: c.gameSafeMode });
    this.updatePomoPillAndTray();
    this.broadcastState();
    setTimeout(() => this.pushHitRectsNow(), HIT_RECTS_AFTER_PATCH_MS);
  }

  // A shared field reaches both channels only when the patch names neither channel's own; the
  // aggregates then follow the channels.
  applySoundPatch(take) {
    const c = this.config;
    for (const [shared, ...channels] of SOUND_CHANNEL_FIELDS) {
      const own = channels.map(take);
      own.forEach((value, i) => {
        if (value !== undefined) c[channels[i]] = value;
      });
      const both = take(shared);
      if (both !== undefined && own.every((value) => value === undefined)) {
        for (const key of channels) c[key] = both;
      }
    }
    c.soundEnabled = Boolean(c.keySoundEnabled || c.mouseSoundEnabled);
    c.soundVolume = computeAmbientVolume(c);
  }

  snapshot() {
    const sm = this.stateMachine;
    return {
      config: { ...this.config },
      mode: sm.mode,
      pomoPhase: sm.pomoPhase,
      pomoPaused: sm.pomoPaused,
      focusRemainingSec: sm.focusRemainingSec,
      focusTotalSec: sm.focusTotalSec,
      todayPomodoros: sm.todayPomodoros,
      todayKeystrokes: sm.todayKeystrokes,
      todayClicks: sm.todayClicks,
    };
  }

  broadcastState() {
    if (!this.stateMachine) return;
    this.emit(EVENT.PET_STATE_UPDATE, this.snapshot()).catch(() => {});
  }

  updatePomoPillAndTray() {
    const sm = this.stateMachine;
    if (!sm) return;
    const title = sm.pomoPhase !== 'idle' ? formatClock(sm.focusRemainingSec) : '';
    if (title === this.lastTrayTitle) return;
    this.lastTrayTitle = title;
    this.send(COMMAND.UPDATE_TRAY_TITLE, { title });
  }

  pushHitRectsNow() {
    if (!this.nativeBridge || !this.renderer) return;
    const rects = this.renderer.getNormalizedHitRects();
    const sig = JSON.stringify(rects);
    if (sig === this.lastHitRectSig) return;
    this.lastHitRectSig = sig;
    this.send(COMMAND.UPDATE_HIT_RECTS, { rects });
  }

  // ---- Events from the native side and the other pages ----

  onApplyConfigEvent(payload) {
    if (payload !== undefined && payload !== null) this.applyConfigPatch(payload);
  }

  onGlobalInput(payload) {
    if (!isRecord(payload)) return;
    switch (payload.kind) {
      case 'privacy_toggle':
        this.onHookPrivacyToggle();
        break;
      case 'key_down':
        this.hasGlobalKeys = true;
        this.onHookKeyDown(keyCodeOf(payload));
        break;
      case 'key_up':
        this.hasGlobalKeys = true;
        this.releaseKey(keyCodeOf(payload));
        break;
      case 'mouse_move':
        this.onHookMouseMove(payload);
        break;
      case 'mouse_down':
        this.onHookMouseDown(payload);
        break;
      case 'mouse_up':
        this.onHookMouseUp(payload);
        break;
      default:
        break;
    }
  }

  onHookPrivacyToggle(now = performance.now()) {
    const twin = this.ownPrivacyToggleAt !== null && now - this.ownPrivacyToggleAt <= HOOK_TWIN_MS;
    this.hasGlobalKeys = true;
    this.ownPrivacyToggleAt = null;
    if (!twin) this.applyConfigPatch({ privacyMode: !this.config.privacyMode });
  }

  onHookKeyDown(code) {
    const sm = this.stateMachine;
    if (this.held.has(code)) {
      if (sm && sm.down.has(code)) return;
      this.releaseKey(code);
    }
    this.pressKey(code, codeToLabel(code));
  }

  onHookMouseMove(payload) {
    this.hasGlobalMouseMove = true;
    const sm = this.stateMachine;
    if (!sm) return;
    const at = globalPointerPosition(payload, this.win.innerWidth, this.win.innerHeight);
    sm.onPointerMove(at.x, at.y, performance.now(), { normX: at.normX, normY: at.normY });
  }

  onHookMouseDown(payload) {
    const button = payload.button || 'left';
    if (this.buttons.has(button)) {
      this.buttons.delete(button);
      this.pushInput();
    }
    this.buttons.add(button);
    this.pushInput();
  }

  onHookMouseUp(payload) {
    if (!payload.button) {
      if (this.buttons.size === 0) return;
      this.buttons.clear();
      this.pushInput();
      return;
    }
    if (!this.buttons.has(payload.button)) return;
    this.buttons.delete(payload.button);
    this.pushInput();
  }

  onDragMotion(payload) {
    if (!isRecord(payload)) return;
    if (payload.dragging) {
      this.nativeDragActive = true;
      const sm = this.stateMachine;
      if (sm && !sm.dragging) sm.setDragging(true);
      if (this.renderer) {
        this.renderer.setDragState(true);
        this.renderer.updateDragMotion(isFiniteNumber(payload.vx) ? payload.vx : 0, isFiniteNumber(payload.vy) ? payload.vy : 0, 0, 0);
      }
      return;
    }
    this.finishDragSession();
    this.gesture = null;
  }

  onPetAction(payload) {
    if (!isRecord(payload)) return;
    const sm = this.stateMachine;
    const c = this.config;
    if (!sm) return;
    switch (payload.action) {
      case 'pomo_toggle': sm.togglePausePomodoro(); break;
      case 'pomo_skip': sm.skipPomodoroPhase(); break;
      case 'pomo_reset': sm.resetPomodoro(); break;
      case 'trigger_water':
        if (sm.mode === 'break_reminder') sm.acknowledgeBreak();
        else sm.triggerBreakReminder();
        break;
      case 'toggle_sleep': sm.toggleSleep(); break;
      case 'toggle_privacy': this.applyConfigPatch({ privacyMode: !c.privacyMode }); break;
      case 'toggle_lefthand': this.applyConfigPatch({ leftHandedMouse: !c.leftHandedMouse }); break;
      case 'toggle_key_sound': this.applyConfigPatch({ keySoundEnabled: !c.keySoundEnabled }); break;
      case 'toggle_mouse_sound': this.applyConfigPatch({ mouseSoundEnabled: !c.mouseSoundEnabled }); break;
      case 'toggle_sound': {
        const on = !(c.keySoundEnabled || c.mouseSoundEnabled);
        this.applyConfigPatch({ keySoundEnabled: on, mouseSoundEnabled: on, soundEnabled: on });
        break;
      }
      case 'preview_key_sound':
      case 'preview_sound':
        this.sounds.playKeyThock(c.keySoundEnabled, 0, c.keySoundVolume);
        break;
      case 'preview_mouse_sound': this.sounds.playMouseTick(c.mouseSoundEnabled, c.mouseSoundVolume); break;
      case 'toggle_lock': this.applyConfigPatch({ lockClickThrough: !c.lockClickThrough }); break;
      case 'toggle_game_safe': this.applyConfigPatch({ gameSafeMode: c.gameSafeMode === false }); break;
      case 'request_state': this.broadcastState(); break;
      default: break;
    }
  }

  // ---- The page's own keyboard: it stands in for the input hook until the hook reports keys ----

  onOwnKeyDown(e) {
    if (e.metaKey || e.ctrlKey) return;
    if (e.code === 'KeyP' && e.altKey && e.shiftKey) {
      e.preventDefault();
      if (!e.repeat && !this.hasGlobalKeys) {
        this.ownPrivacyToggleAt = performance.now();
        this.applyConfigPatch({ privacyMode: !this.config.privacyMode });
      }
      return;
    }
    if (this.hasGlobalKeys || !e.code) return;
    if (!e.repeat && this.held.has(e.code)) this.releaseKey(e.code);
    this.pressKey(e.code, codeToLabel(e.code));
  }

  onOwnKeyUp(e) {
    if (this.hasGlobalKeys || !e.code) return;
    this.releaseKey(e.code);
  }

  // ---- Gestures and the window drag ----

  onWindowPointerMove(e) {
    if (e.pointerType === 'touch' || !this.stateMachine) return;
    const g = this.gesture;
    if (g && !g.isDragging && reachedDragThreshold(g.startX, g.startY, e.clientX, e.clientY)) {
      this.startDesktopDragFromGesture(g);
      return;
    }
    if (!this.nativeDragActive && !this.hasGlobalMouseMove) this.stateMachine.onPointerMove(e.clientX, e.clientY);
  }

  onPointerDown(e) {
    if (e.button === 2) {
      e.preventDefault();
      this.send(COMMAND.OPEN_SETTINGS_WINDOW);
      return;
    }
    if (e.button !== 0 || !this.stateMachine || !this.renderer) return;
    const g = this.probeGesture(e.pointerId, e.clientX, e.clientY);
    const hitSomething = g.hitSolid || g.hitSleep || g.hitDuck || g.hitYarn || g.hitFirefly || g.hitWeb
      || g.hitBelly || g.hitHead !== 0 || g.hitTail || g.hitKey;
    if (!hitSomething) return;
    e.preventDefault();
    this.send(COMMAND.SET_POINTER_PRESSED, { pressed: true });
    if (this.gesture) this.cancelHold(this.gesture);
    this.armHold(g);
    this.gesture = g;
  }

  // The hit tests run in a fixed order, the catch-all solid test last.
  probeGesture(pointerId, x, y) {
    const r = this.renderer;
    const mode = this.stateMachine.mode;
    const asleep = mode === 'sleepy';
    const onBreak = mode === 'break_reminder';
    const g = { pointerId, startX: x, startY: y };
    g.hitSleep = asleep && Boolean(r.hitTestSleepBody(x, y));
    g.hitMouse = Boolean(r.hitTestMouse(x, y));
    g.hitDuck = onBreak && Boolean(r.hitTestRubberDuck(x, y));
    g.hitYarn = onBreak && Boolean(r.hitTestYarnBall(x, y));
    g.hitFirefly = onBreak && Boolean(r.hitTestFirefly(x, y));
    g.hitWeb = onBreak && Boolean(r.hitTestCornerWeb(x, y));
    g.hitBelly = Boolean(r.hitTestBelly(x, y));
    g.hitHead = Math.sign(Number(r.hitTestHead(x, y)) || 0);
    g.hitTail = !g.hitBelly && g.hitHead === 0 && Boolean(r.hitTestTail(x, y));
    g.hitKey = asleep ? null : r.hitTestKey(x, y) || null;
    g.hitSpiderDeskBreak = onBreak && r.species === 'spider' && Boolean(r.hitTestKeyboard(x, y) || r.hitTestMouse(x, y));
    g.hitSolid = Boolean(r.hitTestAnySolid(x, y));
    g.isDragging = false;
    g.petActive = false;
    g.keyPressedCode = null;
    g.holdTimer = null;
    return g;
  }

  armHold(g) {
    const mode = this.stateMachine.mode;
    let hold = null;
    if (g.hitBelly) {
      hold = () => {
        if (!this.stateMachine.triggerBellyRub()) return;
        this.renderer.triggerPetImpact(g.startX, g.startY, 0);
        this.playPetBoop();
        g.petActive = true;
      };
    } else if (g.hitHead !== 0 && mode !== 'sleepy') {
      hold = () => {
        this.stateMachine.setPetting(true, g.hitHead);
        this.renderer.triggerPetImpact(g.startX, g.startY, g.hitHead);
        this.playPetBoop();
        g.petActive = true;
      };
    } else if (g.hitKey && mode !== 'break_reminder') {
      hold = () => {
        this.pressKey(g.hitKey.code, g.hitKey.label);
        g.keyPressedCode = g.hitKey.code;
      };
    }
    if (!hold) return;
    // Every path that ends the gesture or turns it into a drag cancels this timer.
    g.holdTimer = setTimeout(() => {
      g.holdTimer = null;
      hold();
    }, HOLD_INTERACT_MS);
  }

  cancelHold(g) {
    if (g.holdTimer !== null) clearTimeout(g.holdTimer);
    g.holdTimer = null;
  }

  playPetBoop() {
    this.sounds.playPetBoop(this.eitherSound, this.renderer.species, this.config.soundVolume);
  }

  startDesktopDragFromGesture(g) {
    if (!g || g.isDragging) return;
    this.cancelHold(g);
    const sm = this.stateMachine;
    if (g.petActive) {
      sm.setPetting(false);
      g.petActive = false;
    }
    if (g.keyPressedCode) {
      this.releaseKey(g.keyPressedCode);
      g.keyPressedCode = null;
    }
    g.isDragging = true;
    this.nativeDragActive = true;
    sm.setDragging(true);
    this.renderer.setDragState(true);
    this.sounds.playLiftPop(this.config.soundEnabled, this.config.soundVolume);
    if (!this.nativeBridge) return;
    const grab = dragGrabPoint(g.startX, g.startY, this.win.innerWidth, this.win.innerHeight);
    this.invoke(COMMAND.BEGIN_PET_DRAG, grab).catch(() => this.startSystemDrag());
  }

  startSystemDrag() {
    const win = this.currentWin;
    if (!win || typeof win.startDragging !== 'function') return;
    try {
      Promise.resolve(win.startDragging()).catch(() => {});
    } catch {
      // Without the system drag the pet stays lifted in place until the release.
    }
  }

  finishDragSession() {
    const g = this.gesture;
    const wasDrag = this.nativeDragActive || Boolean(g && g.isDragging);
    this.nativeDragActive = false;
    if (g) {
      this.cancelHold(g);
      g.isDragging = false;
    }
    if (!wasDrag) return;
    if (this.stateMachine) this.stateMachine.setDragging(false);
    if (this.renderer) this.renderer.setDragState(false);
    this.sounds.playLandPlop(this.config.soundEnabled, this.config.soundVolume);
    setTimeout(() => this.pushHitRectsNow(), HIT_RECTS_AFTER_DRAG_MS);
  }

  endDesktopGesture(cancelled) {
    const g = this.gesture;
    this.gesture = null;
    if (g) this.cancelHold(g);
    if (g && g.isDragging) {
      this.send(COMMAND.END_PET_DRAG);
      this.finishDragSession();
      return;
    }
    this.send(COMMAND.SET_POINTER_PRESSED, { pressed: false });
    const heldKey = g ? g.keyPressedCode : null;
    if (heldKey) this.releaseKey(heldKey);
    const sm = this.stateMachine;
    if (sm && sm.isPetting) sm.setPetting(false);
    if (g && !cancelled && !g.petActive && !heldKey) this.executeTapAction(g);
  }

  executeTapAction(g) {
    const sm = this.stateMachine;
    const r = this.renderer;
    if (!sm || !r) return;
    const mode = sm.mode;
    if (mode === 'sleepy') {
      if (g.hitSleep || g.hitMouse) sm.wake();
      return;
    }
    if (mode === 'break_reminder' && this.tapBreakProp(g)) return;
    if (g.hitBelly && sm.triggerBellyRub()) {
      r.triggerPetImpact(g.startX, g.startY, 0);
      this.playPetBoop();
      return;
    }
    if (g.hitHead !== 0) {
      this.patHead(g);
      return;
    }
    if (g.hitTail && typeof sm.triggerTailPoke === 'function' && sm.triggerTailPoke()) return;
    if (g.hitKey) this.tapKeycap(g.hitKey);
  }

  // The break's own props answer a tap first; false when the tap is for the rules that follow.
  tapBreakProp(g) {
    const sm = this.stateMachine;
    const r = this.renderer;
    const { startX: x, startY: y } = g;
    if (g.hitYarn) {
      r.pokeYarnBall(x, y);
      sm.refreshBreakActivity();
      return true;
    }
    if (g.hitDuck) {
      r.pokeRubberDuck(x, y);
      sm.refreshBreakActivity();
      return true;
    }
    if (g.hitFirefly && typeof sm.snatchFireflyNow === 'function') {
      sm.snatchFireflyNow();
      return true;
    }
    if (g.hitHead !== 0) {
      this.patHead(g);
      return true;
    }
    if (g.hitWeb) {
      if (r.pokeCornerWeb(x, y)) {
        this.sounds.playWebPluck(this.config.soundEnabled, this.config.soundVolume);
        sm.refreshBreakActivity();
      }
      return true;
    }
    if (g.hitSpiderDeskBreak) {
      sm.acknowledgeBreak();
      return true;
    }
    return false;
  }

  patHead(g) {
    const sm = this.stateMachine;
    sm.setPetting(true, g.hitHead);
    this.renderer.triggerPetImpact(g.startX, g.startY, g.hitHead);
    this.playPetBoop();
    sm.setPetting(false);
  }

  tapKeycap(key) {
    this.pressKey(key.code, key.label);
    setTimeout(() => this.releaseKey(key.code), KEYCAP_TAP_MS);
  }
}

function startPage() {
  const host = typeof document !== 'undefined' ? document.getElementById('desktop-stage-wrap') : null;
  if (!host) return;
  const page = new DesktopPage({ bridge: globalThis.__NATIVE_BRIDGE__ || null, host, win: window });
  page.start();
}

startPage();
