// The web showcase's page script. The pet runs here in an ordinary browser with the same engine as
// in the pet window, but with no native side at all: the settings live in the browser's own
// storage and change straight from the controls of the dock's popovers, keys and clicks come from
// the page itself, a drag lifts the pet inside its stage, and an automatic demo types and works
// the mouse from load until the visitor's first key or click takes over.
//
// The pure helpers are exported so they run without a page; the page itself starts only where its
// stage host exists.

import {
  ANIMAL_SERIES,
  DEFAULT_CONFIG,
  DESK_THEME_PRESETS,
  HEADPHONE_COLORS,
  MINUTE_ZERO,
  POMO_PRESETS,
  SCALE_PRESETS,
  computeAmbientVolume,
  getSeriesForSkin,
  getSkinById,
  getSkinsForSeries,
  normalizeStoredConfig,
  parseMinutes,
  resolveDeskTheme,
} from './engine/liquidCatConfig.js';
import { createCustomSelectGroup } from './ui/customSelect.js';
import { fillLookSelects, lookBadges, makeButton, releaseCard, skinButton } from './ui/elements.js';
import { CHANGELOG_RELEASES } from './changelogData.js';
import {
  KEYCAP_TAP_MS,
  PetPage,
  formatClock,
  formatKeyLabel,
  pageStorage,
  reachedDragThreshold,
  readStoredConfig,
  saveConfig,
} from './petPage.js';
import { ProceduralSounds, SHOWCASE_PEAK_GAINS } from './sound.js';

export const MOUSE_TAP_MS = 95;
export const DRAG_SPEED_LIMIT = 8;
export const DRAG_OFFSET_SPAN = 0.42;
export const DEMO_PHRASE = 'hello nilo ';

// Stage widths at 100 %: on a wide browser window, and on a narrower one.
const STAGE_WIDTH_WIDE = 540;
const STAGE_WIDTH_NARROW = 460;
const WIDE_WINDOW_MIN = 1024;
// A size tick shows as chosen within 0.01 of its scale; the margin absorbs binary rounding.
const TICK_MATCH = 0.01 + 1e-9;
const DEFAULT_VOLUME = 0.7;
const HEX6 = /^#[0-9a-fA-F]{6}$/;
const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

const DEMO_MOUSE_STEPS = 30;
const DEMO_MOUSE_STEP_MS = 100;
const DEMO_MOUSE_HOLD_MS = 260;
const DEMO_CLICK_STEPS = [8, 20];
const DEMO_CLICK_MS = 160;
const DEMO_KEY_MS = 120;
// Keys of the hand that is not on the mouse, pressed at these mouse steps.
const DEMO_FREE_HAND_KEYS = Object.freeze({
  12: { right: ['KeyW', 'W'], left: ['KeyI', 'I'] },
  16: { right: ['KeyA', 'A'], left: ['KeyJ', 'J'] },
  24: { right: ['Space', 'space'], left: ['Space', 'space'] },
});
const DEMO_MOUSE_AFTER_TYPING_MS = 420;
const DEMO_TYPING_AFTER_MOUSE_MS = 900;

// The numbers the showcase clamps rather than replaces: a stored 0 is a value here.
const STORED_NUMBER_RANGES = Object.freeze({
  sleepTimeoutSec: { min: 15, max: 7200, whole: false },
  petScale: { min: 0.5, max: 2.0, whole: false },
  pomoFocusMin: { min: 1, max: 120, whole: true },
  pomoBreakMin: { min: 1, max: 60, whole: true },
});
const WATER_INTERVAL_MAX = 240;

const DESK_INPUTS = Object.freeze([
  { el: 'deskBasePicker', key: 'deskBaseColor', theme: 'base' },
  { el: 'deskKeyPicker', key: 'deskKeyColor', theme: 'keyPlain' },
  { el: 'deskAccentPicker', key: 'deskAccentColor', theme: 'keyAccent' },
  { el: 'deskMousePicker', key: 'deskMouseColor', theme: 'mouseBody' },
]);

// The six switches of the customising popover and the field each shows.
const TOGGLES = Object.freeze([
  { el: 'btnKeyChips', on: (c) => c.showKeyChips !== false },
  { el: 'btnNumpad', on: (c) => Boolean(c.showNumpad) },
  { el: 'btnKeySound', on: (c) => Boolean(c.keySoundEnabled) },
  { el: 'btnMouseSound', on: (c) => Boolean(c.mouseSoundEnabled) },
  { el: 'btnLefthand', on: (c) => Boolean(c.leftHandedMouse) },
  { el: 'btnPrivacy', on: (c) => Boolean(c.privacyMode) },
]);

const SOUND_CHANNELS = Object.freeze({
  key: { on: 'keySoundEnabled', volume: 'keySoundVolume', toggle: 'btnKeySound', row: 'keyVolRow', value: 'keyVolVal', range: 'keyVolRange' },
  mouse: { on: 'mouseSoundEnabled', volume: 'mouseSoundVolume', toggle: 'btnMouseSound', row: 'mouseVolRow', value: 'mouseVolVal', range: 'mouseVolRange' },
});

const DRAWERS = Object.freeze(['companion', 'focus', 'custom']);

// The changelog's release cards in the showcase's classes.
const RELEASE_CARD = Object.freeze({
  release: 'web-cl-release',
  head: 'web-cl-head',
  left: 'web-cl-left',
  version: 'web-cl-ver',
  latest: 'web-cl-latest',
  latestText: '最新版本',
  date: 'web-cl-date',
  title: 'web-cl-title',
  items: 'web-cl-items',
  tag: 'web-cl-tag',
});

export const ELEMENT_IDS = Object.freeze({
  dockRegion: 'dock-region',
  seriesPills: 'series-pills',
  skinPills: 'skin-pills',
  dockCompanionDot: 'dock-companion-dot',
  dockFocusDot: 'dock-focus-dot',
  dockFocusLabel: 'dock-focus-label',
  pomoBadge: 'pomo-phase-badge',
  pomoClock: 'pomo-clock',
  pomoToday: 'pomo-today',
  btnPomoToggle: 'btn-pomo-toggle',
  btnPomoSkip: 'btn-pomo-skip',
  btnPomoReset: 'btn-pomo-reset',
  btnBreak: 'btn-break',
  btnSleep: 'btn-sleep',
  pomoMeta: 'pomo-meta',
  inputPomoFocus: 'input-pomo-focus',
  inputPomoBreak: 'input-pomo-break',
  chkPomoCycle: 'chk-pomo-cycle',
  selectWaterInterval: 'select-water-interval',
  scaleValue: 'scale-value',
  rangePetScale: 'range-pet-scale',
  scaleTicks: 'scale-ticks',
  hpStyleSel: 'hp-style-sel',
  hpModeSel: 'hp-mode-sel',
  hpColorSel: 'hp-color-sel',
  hpColorDot: 'hp-color-dot',
  deskPresetSel: 'desk-preset-sel',
  hpCustomDrawer: 'hp-custom-drawer',
  hpColorPicker: 'hp-color-picker',
  deskCustomDrawer: 'desk-custom-drawer',
  deskBasePicker: 'desk-base-picker',
  deskKeyPicker: 'desk-key-picker',
  deskAccentPicker: 'desk-accent-picker',
  deskMousePicker: 'desk-mouse-picker',
  deskMousePickerWrap: 'desk-mouse-picker-wrap',
  btnKeyChips: 'btn-key-chips',
  btnNumpad: 'btn-numpad',
  btnKeySound: 'btn-key-sound',
  btnMouseSound: 'btn-mouse-sound',
  btnLefthand: 'btn-lefthand',
  btnPrivacy: 'btn-privacy',
  keyVolRow: 'key-vol-row',
  keyVolVal: 'key-vol-val',
  keyVolRange: 'key-vol-range',
  mouseVolRow: 'mouse-vol-row',
  mouseVolVal: 'mouse-vol-val',
  mouseVolRange: 'mouse-vol-range',
  btnFooterChangelog: 'btn-footer-changelog',
  changelogModal: 'changelog-modal',
  changelogList: 'web-changelog-list',
  btnCloseChangelog: 'btn-close-changelog-modal',
});

// ---- Pure helpers -------------------------------------------------------------------------------

const hasOwn = (record, key) => Object.prototype.hasOwnProperty.call(record, key);
const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Numbers and numeric text are numbers; anything else is not.
function storedNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

// The record as the showcase loads it: validated field by field like the pet window's, but a
// number falls back to its default only when it is no number at all; any other stored number is
// clamped into its range. Unreadable storage gives the defaults.
export function loadShowcaseConfig(storage) {
  try {
    const area = storage === undefined ? pageStorage() : storage;
    const parsed = readStoredConfig(area);
    const { config } = normalizeStoredConfig(parsed);
    const own = isRecord(parsed) ? parsed : {};
    for (const [key, range] of Object.entries(STORED_NUMBER_RANGES)) {
      if (!hasOwn(own, key)) continue;
      const n = storedNumber(own[key]);
      if (!Number.isFinite(n)) config[key] = DEFAULT_CONFIG[key];
      else config[key] = clamp(range.whole ? Math.round(n) : n, range.min, range.max);
    }
    if (hasOwn(own, 'waterIntervalMin')) {
      const n = storedNumber(own.waterIntervalMin);
      config.waterIntervalMin = Number.isFinite(n) && n >= 0
        ? Math.min(WATER_INTERVAL_MAX, Math.round(n)) : DEFAULT_CONFIG.waterIntervalMin;
    }
    return config;
  } catch {
    return { ...DEFAULT_CONFIG };
  }
}

// A scale on the slider's steps of 5 % within its limits; no number (or 0) counts as 100 %.
export function snapScale(value, min, max) {
  const scale = Number(value) || 1;
  return Math.round(clamp(scale, min, max) * 20) / 20;
}

export function stageMaxWidth(scale, windowWidth) {
  return Math.round((windowWidth >= WIDE_WINDOW_MIN ? STAGE_WIDTH_WIDE : STAGE_WIDTH_NARROW) * scale);
}

// The motion a drag preview hands the renderer: velocities in stage widths per second and
// offsets from the press point in −1..1 of 0.42 stage sizes.
export function webDragMotion({ x, y, startX, startY, lastX, lastY, dtSec, width, height }) {
  const w = Math.max(200, width || 480);
  const h = Math.max(160, height || 340);
  const dt = Math.max(0.008, dtSec);
  return {
    vx: clamp((x - lastX) / (w * dt), -DRAG_SPEED_LIMIT, DRAG_SPEED_LIMIT),
    vy: clamp((y - lastY) / (w * dt), -DRAG_SPEED_LIMIT, DRAG_SPEED_LIMIT),
    ox: clamp((x - startX) / (DRAG_OFFSET_SPAN * w), -1, 1),
    oy: clamp((y - startY) / (DRAG_OFFSET_SPAN * h), -1, 1),
  };
}

// The demo's key for one character of its phrase.
export function demoKeyFor(character) {
  if (character === ' ') return { code: 'Space', label: 'space' };
  const letter = character.toUpperCase();
  return { code: `Key${letter}`, label: letter };
}

// What the dock, the focus popover and its badge show for the machine's pomodoro.
export function pomodoroView({ pomoPhase, pomoPaused, focusRemainingSec, todayPomodoros }) {
  const idle = pomoPhase !== 'focus' && pomoPhase !== 'break';
  const focus = pomoPhase === 'focus';
  const paused = !idle && pomoPaused === true;
  const clock = formatClock(focusRemainingSec);
  let dockLabel = '专注';
  if (!idle) dockLabel = `${paused ? '暂停' : focus ? '专注' : '休息'} ${clock}`;
  let badge = '待机';
  if (!idle) badge = focus ? (paused ? '专注已暂停' : '专注中') : (paused ? '休息已暂停' : '休息中');
  let toggle = '⏸ 暂停';
  if (idle) toggle = '▶ 开始专注';
  else if (paused) toggle = '▶ 继续';
  return {
    idle,
    phaseClass: idle ? null : focus ? 'focus' : 'break',
    dockLabel,
    clock,
    today: `今日 ${todayPomodoros ?? 0} 轮`,
    badge,
    toggle,
  };
}

export function pomodoroMeta(config) {
  const interval = Number(config.waterIntervalMin) || 0;
  const rest = interval > 0 ? `每${interval}分` : '不定时';
  return `${config.pomoFocusMin}/${config.pomoBreakMin} · ${rest}`;
}

const volumePercent = (value) => (Number.isFinite(Number(value)) && value !== null ? Math.round(clamp(Number(value), 0, 1) * 100) : 70);

// Where a key event's target is a field that takes typing of its own.
function isTypingTarget(target) {
  if (!target || typeof target.closest !== 'function') return false;
  return Boolean(target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], .cselect'))
    || target.isContentEditable === true;
}

// The modifiers of the privacy chord Alt+Shift+P.
const CHORD_MODIFIERS = new Set(['AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight']);

// Presses on these are the page's own controls, not the pet's mouse.
const CONTROL_SELECTOR = 'button, a, input, select, summary, label, .dock-region, .cselect-menu';

// ---- The page -----------------------------------------------------------------------------------

export class ShowcasePage extends PetPage {
  constructor({ doc = globalThis.document, sounds = new ProceduralSounds({ peaks: SHOWCASE_PEAK_GAINS }), ...options } = {}) {
    super({ ...options, sounds });
    this.doc = doc;
    this.breakTapsOnlyProps = true;
    this.el = Object.fromEntries(Object.entries(ELEMENT_IDS).map(([name, id]) => [name, doc.getElementById(id)]));
    this.triggers = Object.fromEntries(DRAWERS.map((name) => [name, doc.getElementById(`btn-toggle-${name}`)]));
    this.popovers = Object.fromEntries(DRAWERS.map((name) => [name, doc.getElementById(`drawer-${name}`)]));

    this.demoRunning = false;
    this.demoRunId = 0;
    this.demoTimers = new Set();
    this.demoHeld = new Set();
    this.demoButtons = new Set();
    this.demoLabels = new Map();

    this.activeSeriesId = getSeriesForSkin(DEFAULT_CONFIG.skin);
    this.activeStageDrawer = null;
    this.hpCustomOpen = false;
    this.selects = null;
    this.seriesButtons = new Map();
    this.skinButtons = new Map();
    this.tickButtons = new Map();
    this.controlsReady = false;
    this.changelogDrawn = false;
    this.userScrolled = false;
  }

  // ---- Start-up ----

  start() {
    this.config = loadShowcaseConfig(this.storage);
    this.stateMachine = this.createStateMachineForSkin(this.config.skin);
    this.renderer = this.createRenderer(this.host, this.stateMachine, this.config, this.rendererHandlers());
    const motion = this.reducedMotionQuery();
    this.applyReducedMotion(Boolean(motion && motion.matches));
    if (motion && typeof motion.addEventListener === 'function') {
      motion.addEventListener('change', (event) => this.applyReducedMotion(event.matches));
    }
    this.installDebugHandles();
    this.buildControls();
    this.attachInput();
    this.syncControls();
    if (!(motion && motion.matches)) {
      this.startAutoDemo();
      this.watchBands();
    }
  }

  reducedMotionQuery() {
    try {
      return typeof this.win.matchMedia === 'function' ? this.win.matchMedia(REDUCED_MOTION_QUERY) : null;
    } catch {
      return null;
    }
  }

  applyReducedMotion(reduce) {
    this.stateMachine.setReduceMotion(reduce);
    this.renderer.setReduceMotion(reduce);
  }

  installDebugHandles() {
    const page = this;
    const handle = {
      get stateMachine() { return page.stateMachine; },
      get renderer() { return page.renderer; },
      get config() { return page.config; },
    };
    this.win.__zoroDodo = handle;
    this.win.__zazoZuzi = handle;
    this.win.__koviWeb = {
      get stateMachine() { return page.stateMachine; },
      get renderer() { return page.renderer; },
      get config() { return page.config; },
      triggerAngryDemo: () => page.callMachine('triggerAngryDemo'),
      triggerTailPoke: () => page.callMachine('triggerTailPoke'),
      // A skin no series has becomes the registry's first skin rather than an id nothing knows.
      setSkin: (skinId) => page.switchSkin(getSkinById(skinId).id),
    };
  }

  callMachine(name) {
    const sm = this.stateMachine;
    return sm && typeof sm[name] === 'function' ? sm[name]() : undefined;
  }

  watchBands() {
    const Observer = this.win.IntersectionObserver;
    if (typeof Observer !== 'function') return;
    this.win.addEventListener('scroll', () => {
      this.userScrolled = true;
    }, { passive: true, once: true });
    const observer = new Observer((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        if (this.userScrolled) entry.target.classList.add('did-settle');
        observer.unobserve(entry.target);
      }
    }, { threshold: 0.1 });
    for (const band of this.doc.querySelectorAll('.reveal-band')) observer.observe(band);
  }

  // ---- Engine ----

  machineCallbacks() {
    return {
      onKeyActivity: (activity) => {
        if (!this.demoRunning) this.playKeyActivity(activity || {});
      },
      onTailPoke: () => {
        if (!this.demoRunning) this.sounds.playTailPokeBoop(this.eitherSound, this.config.soundVolume);
      },
      onMouseClickActivity: () => {
        if (!this.demoRunning) this.sounds.playMouseTick(this.config.mouseSoundEnabled, this.config.mouseSoundVolume);
      },
      onTimerTick: () => this.renderPomodoro(),
      onPhaseComplete: (phase) => {
        this.sounds.playPomodoroChime(this.eitherSound, phase, this.config.soundVolume);
        this.renderPomodoro();
      },
      onBreakStart: () => this.playBreakStart(),
      onStateChange: () => this.syncControls(),
    };
  }

  switchSkin(skin) {
    this.config.skin = skin;
    this.ensureStateMachineForSkin(skin);
    this.renderer.applyConfig({ skin });
  }

  save() {
    saveConfig(this.config, this.storage);
  }

  startPetting(g) {
    super.startPetting(g);
    this.host.classList.add('petting');
  }

  stopPetting() {
    super.stopPetting();
    this.host.classList.remove('petting');
  }

  // ---- Input ----

  attachInput() {
    const { doc, win } = this;
    const spaceGuard = (e) => {
      if ((e.code === 'Space' || e.key === ' ') && !isTypingTarget(e.target)) e.preventDefault();
    };
    doc.addEventListener('keydown', spaceGuard, true);
    doc.addEventListener('keypress', spaceGuard, true);
    win.addEventListener('keydown', (e) => this.onKeyDown(e));
    win.addEventListener('keyup', (e) => this.onKeyUp(e));
    win.addEventListener('blur', () => {
      this.clearAllUserInputs();
      this.stopPetting();
    });
    win.addEventListener('pointermove', (e) => this.onPointerMove(e));
    win.addEventListener('pointerout', (e) => {
      if (!e.relatedTarget && this.stateMachine) this.stateMachine.onPointerLeaveWindow();
    });
    win.addEventListener('pointerdown', (e) => this.onPagePointerDown(e));
    this.host.addEventListener('pointerdown', (e) => this.onStagePointerDown(e));
    win.addEventListener('pointerup', () => this.endPointer(false));
    win.addEventListener('pointercancel', () => this.endPointer(true));
    win.addEventListener('contextmenu', () => this.endPointer(true));
  }

  pushDemoInput() {
    if (this.stateMachine) this.stateMachine.setInput(this.demoHeld, this.demoButtons, this.demoLabels);
  }

  clearAllUserInputs() {
    this.held.clear();
    this.buttons.clear();
    if (!this.demoRunning) this.pushInput();
  }

  // A left button that is still held lost its release (and the machine may have dropped it by
  // its hold limit): it is let go first, so this press counts.
  pressMouseLeft() {
    if (this.buttons.has('left')) {
      this.buttons.clear();
      this.pushInput();
    }
    this.buttons.add('left');
    this.pushInput();
  }

  onKeyDown(e) {
    if (e.metaKey || e.ctrlKey) return;
    if (e.key === 'Escape' && this.closeOpenLayer()) return;
    if (isTypingTarget(e.target)) return;
    // While the demo types, Alt and Shift alone do not take over: they may begin the privacy chord,
    // which leaves the demo running.
    if (this.demoRunning && CHORD_MODIFIERS.has(e.code)) return;
    if (e.code === 'KeyP' && e.altKey && e.shiftKey) {
      e.preventDefault();
      if (!e.repeat) this.el.btnPrivacy.click();
      return;
    }
    if (!e.code) return;
    if (e.code === 'Space') e.preventDefault();
    this.stopAutoDemo();
    // A held code pressed anew (not by the key's own repeat) lost its key-up: it strikes again.
    if (this.held.has(e.code) && !e.repeat) this.releaseKey(e.code);
    this.pressKey(e.code, formatKeyLabel(e));
  }

  onKeyUp(e) {
    if (this.demoRunning || !e.code) return;
    this.releaseKey(e.code);
  }

  // Escape closes an open drop-down first, else the open popover; true when it closed one.
  closeOpenLayer() {
    if (this.selects && this.selects.getOpen()) {
      this.selects.closeAll(true);
      return true;
    }
    if (this.activeStageDrawer !== null) {
      this.setStageDrawer(null);
      return true;
    }
    return false;
  }

  onPointerMove(e) {
    if (e.pointerType === 'touch' || !this.stateMachine) return;
    const g = this.gesture;
    if (g && !g.isDragging && reachedDragThreshold(g.startX, g.startY, e.clientX, e.clientY)) this.startWebDrag(g, e);
    if (g && g.isDragging) {
      this.moveWebDrag(g, e);
      return;
    }
    if (!this.demoRunning) this.stateMachine.onPointerMove(e.clientX, e.clientY);
  }

  // A mouse press on the page outside the stage and the controls is the pet's own mouse click.
  onPagePointerDown(e) {
    if (e.pointerType !== 'mouse' || e.button !== 0 || !this.stateMachine) return;
    const target = e.target;
    if (!target || typeof target.closest !== 'function') return;
    if (target.closest(CONTROL_SELECTOR) || this.host.contains(target)) return;
    this.stopAutoDemo();
    const sm = this.stateMachine;
    if (sm.mode === 'break_reminder' || sm.act === 'belly_up') return;
    if (sm.mode === 'sleepy') {
      sm.wake();
      return;
    }
    this.pressMouseLeft();
  }

  onStagePointerDown(e) {
    if (e.button !== 0 || !this.stateMachine || !this.renderer) return;
    this.stopAutoDemo();
    const g = this.probeGesture(e.pointerId, e.clientX, e.clientY);
    if (!PetPage.hitSomething(g)) return;
    e.preventDefault();
    if (this.gesture) this.cancelHold(this.gesture);
    this.armHold(g);
    this.gesture = g;
  }

  // ---- Drag preview: the pet lifts and swings inside its stage, which never moves ----

  startWebDrag(g, e) {
    this.liftPet(g);
    g.lastX = e.clientX;
    g.lastY = e.clientY;
    g.lastT = performance.now();
    this.host.classList.add('dragging');
  }

  moveWebDrag(g, e) {
    const now = performance.now();
    const rect = this.host.getBoundingClientRect();
    const motion = webDragMotion({
      x: e.clientX,
      y: e.clientY,
      startX: g.startX,
      startY: g.startY,
      lastX: g.lastX,
      lastY: g.lastY,
      dtSec: (now - g.lastT) / 1000,
      width: rect.width,
      height: rect.height,
    });
    g.lastX = e.clientX;
    g.lastY = e.clientY;
    g.lastT = now;
    this.renderer.updateDragMotion(motion.vx, motion.vy, motion.ox, motion.oy);
  }

  finishWebDrag(g) {
    const wasDrag = Boolean(g && g.isDragging) || Boolean(this.stateMachine && this.stateMachine.dragging);
    if (this.endDrag(g, wasDrag)) this.host.classList.remove('dragging');
  }

  endPointer(cancelled) {
    const g = this.gesture;
    this.gesture = null;
    if (g) this.cancelHold(g);
    if (g && g.isDragging) {
      this.finishWebDrag(g);
      return;
    }
    const heldKey = g ? g.keyPressedCode : null;
    if (heldKey) this.releaseKey(heldKey);
    this.stopPetting();
    if (!this.demoRunning && this.buttons.size > 0) {
      this.buttons.clear();
      this.pushInput();
    }
    if (g && !cancelled && !g.petActive && !heldKey) this.executeTapAction(g);
  }

  // A tap on the 3D mouse clicks it, once the shared tap rules found nothing to do.
  executeTapAction(g) {
    if (super.executeTapAction(g) || !g.hitMouse) return true;
    this.pressMouseLeft();
    setTimeout(() => {
      if (this.demoRunning) return;
      this.buttons.clear();
      this.pushInput();
    }, MOUSE_TAP_MS);
    return true;
  }

  // ---- Auto-demo ----

  startAutoDemo() {
    this.clearAllUserInputs();
    this.demoRunning = true;
    this.demoRunId += 1;
    this.demoType(0);
  }

  stopAutoDemo() {
    if (!this.demoRunning) return;
    this.demoRunning = false;
    this.demoRunId += 1;
    for (const timer of this.demoTimers) clearTimeout(timer);
    this.demoTimers.clear();
    this.demoHeld.clear();
    this.demoButtons.clear();
    const sm = this.stateMachine;
    if (sm) {
      sm.demoMouseUntil = 0;
      // The visitor's first pointer move after the demo is no jump from wherever it last was.
      sm.lastPointerClient = null;
    }
    this.pushDemoInput();
  }

  // A later demo step; it does nothing once the demo stopped or another run began.
  demoLater(ms, step) {
    const run = this.demoRunId;
    const timer = setTimeout(() => {
      this.demoTimers.delete(timer);
      if (this.demoRunning && run === this.demoRunId) step();
    }, ms);
    this.demoTimers.add(timer);
  }

  demoPressKey(code, label, holdMs) {
    this.demoLabels.set(code, label);
    this.demoHeld.add(code);
    this.pushDemoInput();
    this.demoLater(holdMs, () => {
      this.demoHeld.delete(code);
      this.pushDemoInput();
    });
  }

  demoType(index) {
    const { code, label } = demoKeyFor(DEMO_PHRASE[index]);
    const hold = 80 + 50 * Math.random();
    this.demoPressKey(code, label, hold);
    if (index + 1 >= DEMO_PHRASE.length) this.demoLater(DEMO_MOUSE_AFTER_TYPING_MS, () => this.demoMouse(0));
    else this.demoLater(hold + 70 + 90 * Math.random(), () => this.demoType(index + 1));
  }

  demoMouse(step) {
    const sm = this.stateMachine;
    const now = performance.now();
    sm.demoMouseUntil = now + DEMO_MOUSE_HOLD_MS;
    sm.lastMouse = now;
    sm.wake(now);
    sm.wigX = 0.12 * Math.sin(0.32 * step);
    sm.wigY = 0.08 * Math.cos(1.35 * 0.32 * step);
    if (DEMO_CLICK_STEPS.includes(step)) {
      this.demoButtons.add('left');
      this.pushDemoInput();
      this.demoLater(DEMO_CLICK_MS, () => {
        this.demoButtons.delete('left');
        this.pushDemoInput();
      });
    }
    const keys = DEMO_FREE_HAND_KEYS[step];
    if (keys) {
      const [code, label] = this.config.leftHandedMouse ? keys.left : keys.right;
      this.demoPressKey(code, label, DEMO_KEY_MS);
    }
    if (step + 1 < DEMO_MOUSE_STEPS) {
      this.demoLater(DEMO_MOUSE_STEP_MS, () => this.demoMouse(step + 1));
      return;
    }
    sm.demoMouseUntil = 0;
    this.demoLater(DEMO_TYPING_AFTER_MOUSE_MS, () => this.demoType(0));
  }

  // ---- Controls ----

  // Buttons give the focus back after a click, so the keyboard goes on reaching the pet.
  onClick(element, action) {
    element.addEventListener('click', (event) => {
      action(event);
      element.blur();
    });
  }

  buildControls() {
    const { el } = this;
    for (const name of DRAWERS) this.onClick(this.triggers[name], () => this.toggleStageDrawer(name));
    this.doc.addEventListener('pointerdown', (event) => this.onDocumentPointerDown(event));
    this.doc.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') this.closeChangelogModal();
    });

    for (const series of ANIMAL_SERIES) {
      const button = makeButton(this.doc, 'series-btn', series.name);
      button.dataset.series = series.id;
      this.onClick(button, () => this.chooseSeries(series));
      this.seriesButtons.set(series.id, button);
      el.seriesPills.appendChild(button);
    }
    this.activeSeriesId = this.series;
    this.buildSkinButtons();

    for (const preset of SCALE_PRESETS) {
      const pct = Math.round(preset.scale * 100);
      const tick = makeButton(this.doc, 'tick-mark', `${pct}%`);
      tick.style.setProperty('--pos', ((pct - 75) / 75).toFixed(4));
      tick.title = `${preset.label}（${pct}%）`;
      this.onClick(tick, () => this.applyPetScale(preset.scale));
      this.tickButtons.set(preset.scale, tick);
      el.scaleTicks.appendChild(tick);
    }
    el.rangePetScale.addEventListener('input', () => this.applyPetScale(Number(el.rangePetScale.value) / 100));

    this.buildAccessoryControls();
    this.buildPomodoroControls();
    this.buildSwitches();
    this.onClick(el.btnFooterChangelog, () => this.openChangelogModal());
    this.onClick(el.btnCloseChangelog, () => this.closeChangelogModal());
    el.changelogModal.addEventListener('click', (event) => {
      if (event.target === el.changelogModal) this.closeChangelogModal();
    });
    this.controlsReady = true;
    this.applyPetScale(this.config.petScale);
  }

  buildSkinButtons() {
    const skins = getSkinsForSeries(this.activeSeriesId);
    this.skinButtons.clear();
    this.el.skinPills.replaceChildren(...skins.map((skin) => {
      const button = skinButton(this.doc, skin);
      this.onClick(button, () => this.chooseSkin(skin.id));
      this.skinButtons.set(skin.id, button);
      return button;
    }));
    this.el.skinPills.classList.toggle('is-hidden', skins.length <= 1);
  }

  chooseSeries(series) {
    if (series.id === this.activeSeriesId) return;
    this.activeSeriesId = series.id;
    this.switchSkin(series.defaultSkin);
    this.save();
    this.buildSkinButtons();
    this.syncSkinButtons();
  }

  chooseSkin(skin) {
    if (skin === this.config.skin) return;
    this.switchSkin(skin);
    this.save();
    this.syncSkinButtons();
  }

  applyPetScale(scale) {
    const { el } = this;
    const slider = el.rangePetScale;
    const min = slider ? Number(slider.min) / 100 : 0.5;
    const max = slider ? Number(slider.max) / 100 : 2;
    const value = snapScale(scale, min, max);
    this.config.petScale = value;
    this.host.style.maxWidth = `${stageMaxWidth(value, this.win.innerWidth)}px`;
    const pct = Math.round(value * 100);
    if (slider) slider.value = String(pct);
    el.scaleValue.textContent = `${pct}%`;
    for (const [preset, tick] of this.tickButtons) tick.classList.toggle('active', Math.abs(preset - value) <= TICK_MATCH);
    this.save();
  }

  buildAccessoryControls() {
    const { el } = this;
    fillLookSelects(this.doc, { style: el.hpStyleSel, mode: el.hpModeSel, colour: el.hpColorSel, desk: el.deskPresetSel });

    el.hpStyleSel.addEventListener('change', () => this.setAccessory({ headphoneStyle: el.hpStyleSel.value }, true));
    el.hpModeSel.addEventListener('change', () => this.setAccessory({ headphoneMode: el.hpModeSel.value }, false));
    el.hpColorSel.addEventListener('change', () => {
      const value = el.hpColorSel.value;
      this.hpCustomOpen = value === 'custom';
      if (value === 'custom') this.syncAccessory();
      else this.setAccessory({ headphoneColor: value }, true);
    });
    el.hpColorPicker.addEventListener('input', () => {
      this.hpCustomOpen = true;
      this.setAccessory({ headphoneColor: el.hpColorPicker.value }, true);
    });
    el.deskPresetSel.addEventListener('change', () => this.chooseDeskPreset(el.deskPresetSel.value));
    for (const input of DESK_INPUTS) {
      el[input.el].addEventListener('input', () => this.setDeskColour(input.key, el[input.el].value));
    }

    this.selects = createCustomSelectGroup({
      renderBadge: lookBadges(this.doc, { colour: el.hpColorSel, desk: el.deskPresetSel }, () => this.config),
      containerSelector: '.dock-popover',
    });
    this.selects.enhance(el.hpStyleSel);
    this.selects.enhance(el.hpModeSel);
    this.selects.enhance(el.hpColorSel, { forceChangeValues: ['custom'] });
    this.selects.enhance(el.deskPresetSel);
    this.selects.enhance(el.selectWaterInterval, { compact: true });
  }

  // A look or colour chosen while the accessory is off puts it on, so the change shows.
  setAccessory(fields, wearIt) {
    const c = this.config;
    Object.assign(c, fields);
    if (wearIt && c.headphoneMode === 'off') c.headphoneMode = 'always';
    this.renderer.applyConfig({ ...fields, headphoneMode: c.headphoneMode });
    this.save();
    this.syncAccessory();
  }

  resolvedDesk() {
    return resolveDeskTheme(getSkinById(this.config.skin), this.config);
  }

  copyDeskColours(theme) {
    for (const input of DESK_INPUTS) this.config[input.key] = theme[input.theme];
  }

  applyDesk() {
    const c = this.config;
    this.renderer.applyConfig({
      deskThemePreset: c.deskThemePreset,
      deskBaseColor: c.deskBaseColor,
      deskKeyColor: c.deskKeyColor,
      deskAccentColor: c.deskAccentColor,
      deskMouseColor: c.deskMouseColor,
    });
    this.save();
    this.syncDesk();
  }

  chooseDeskPreset(id) {
    const preset = DESK_THEME_PRESETS.find((row) => row.id === id && row.id !== 'auto');
    if (id === 'custom') this.copyDeskColours(this.resolvedDesk());
    else if (preset) this.copyDeskColours(preset);
    this.config.deskThemePreset = id === 'custom' || preset ? id : 'auto';
    this.applyDesk();
  }

  setDeskColour(key, value) {
    if (!HEX6.test(value)) return;
    if (this.config.deskThemePreset !== 'custom') {
      this.copyDeskColours(this.resolvedDesk());
      this.config.deskThemePreset = 'custom';
    }
    this.config[key] = value;
    this.applyDesk();
  }

  buildPomodoroControls() {
    const { el } = this;
    for (const button of this.doc.querySelectorAll('[data-pomo]')) {
      const preset = POMO_PRESETS.find((row) => row.id === button.dataset.pomo);
      if (preset) this.onClick(button, () => this.setPomodoro({ pomoFocusMin: preset.focusMin, pomoBreakMin: preset.breakMin }));
    }
    el.inputPomoFocus.addEventListener('change', () => this.setPomodoro({ pomoFocusMin: parseMinutes(el.inputPomoFocus.value, 120, 25, MINUTE_ZERO.showcase) }));
    el.inputPomoBreak.addEventListener('change', () => this.setPomodoro({ pomoBreakMin: parseMinutes(el.inputPomoBreak.value, 60, 5, MINUTE_ZERO.showcase) }));
    el.chkPomoCycle.addEventListener('change', () => this.setPomodoro({ pomoAutoCycle: el.chkPomoCycle.checked }));
    el.selectWaterInterval.addEventListener('change', () => this.setPomodoro({ waterIntervalMin: Number(el.selectWaterInterval.value) || 0 }));

    const takeOver = (action) => () => {
      this.stopAutoDemo();
      action(this.stateMachine);
    };
    this.onClick(el.btnPomoToggle, takeOver((sm) => sm.togglePausePomodoro()));
    this.onClick(el.btnPomoSkip, takeOver((sm) => sm.skipPomodoroPhase()));
    this.onClick(el.btnPomoReset, takeOver((sm) => sm.resetPomodoro()));
    this.onClick(el.btnSleep, takeOver((sm) => {
      this.clearAllUserInputs();
      sm.toggleSleep();
    }));
    this.onClick(el.btnBreak, takeOver((sm) => {
      if (sm.mode === 'break_reminder') sm.acknowledgeBreak();
      else sm.triggerBreakReminder();
    }));
  }

  setPomodoro(fields) {
    Object.assign(this.config, fields);
    this.stateMachine.updateConfig(fields);
    this.save();
    this.syncPomodoroInputs(true);
    this.renderPomodoro();
  }

  buildSwitches() {
    const { el } = this;
    const flip = (key, toFacade, toMachine) => () => {
      const c = this.config;
      c[key] = !c[key];
      if (toFacade) this.renderer.applyConfig({ [key]: c[key] });
      if (toMachine) this.stateMachine.updateConfig({ [key]: c[key] });
      this.save();
      this.syncControls();
    };
    this.onClick(el.btnKeyChips, () => {
      this.config.showKeyChips = this.config.showKeyChips === false;
      this.renderer.applyConfig({ showKeyChips: this.config.showKeyChips });
      this.save();
      this.syncControls();
    });
    this.onClick(el.btnNumpad, flip('showNumpad', true, false));
    this.onClick(el.btnLefthand, flip('leftHandedMouse', true, true));
    this.onClick(el.btnPrivacy, () => {
      if (!this.config.privacyMode) this.dropAllHeldInput();
      flip('privacyMode', true, true)();
    });
    for (const channel of Object.keys(SOUND_CHANNELS)) {
      const names = SOUND_CHANNELS[channel];
      this.onClick(el[names.toggle], () => this.flipSound(channel));
      el[names.range].addEventListener('input', () => this.setVolume(channel, el[names.range].value));
      el[names.range].addEventListener('change', () => {
        if (this.config[names.on] && this.config[names.volume] > 0) this.previewSound(channel);
      });
    }
  }

  // Privacy hides which keys are held: whatever the page or the demo holds is let go.
  dropAllHeldInput() {
    this.held.clear();
    this.buttons.clear();
    this.demoHeld.clear();
    this.demoButtons.clear();
    if (this.demoRunning) this.pushDemoInput();
    else this.pushInput();
  }

  recomputeSoundAggregates() {
    const c = this.config;
    c.soundEnabled = Boolean(c.keySoundEnabled || c.mouseSoundEnabled);
    c.soundVolume = computeAmbientVolume(c);
  }

  flipSound(channel) {
    const names = SOUND_CHANNELS[channel];
    const c = this.config;
    c[names.on] = !c[names.on];
    if (c[names.on] && !(c[names.volume] > 0)) c[names.volume] = DEFAULT_VOLUME;
    this.recomputeSoundAggregates();
    this.save();
    if (c[names.on]) this.previewSound(channel);
    this.syncControls();
  }

  setVolume(channel, raw) {
    const names = SOUND_CHANNELS[channel];
    const c = this.config;
    const pct = clamp(Math.round(Number(raw)) || 0, 0, 100);
    c[names.volume] = pct / 100;
    if (pct > 0) c[names.on] = true;
    this.recomputeSoundAggregates();
    this.save();
    this.syncControls();
  }

  previewSound(channel) {
    const c = this.config;
    if (channel === 'key') this.sounds.playKeyThock(c.keySoundEnabled, 0, c.keySoundVolume);
    else this.sounds.playMouseTick(c.mouseSoundEnabled, c.mouseSoundVolume);
  }

  // ---- Popovers ----

  toggleStageDrawer(which) {
    this.setStageDrawer(this.activeStageDrawer === which ? null : which);
  }

  setStageDrawer(which) {
    if (this.selects) this.selects.closeAll(false);
    this.activeStageDrawer = which;
    for (const name of DRAWERS) {
      const open = name === which;
      this.popovers[name].classList.toggle('is-hidden', !open);
      this.triggers[name].classList.toggle('active', open);
      this.triggers[name].setAttribute('aria-expanded', open ? 'true' : 'false');
    }
    this.doc.body.classList.toggle('popover-open', which !== null);
  }

  onDocumentPointerDown(event) {
    const target = event.target;
    if (this.activeStageDrawer === null || !target || typeof target.closest !== 'function') return;
    if (target.closest('.cselect-menu') || this.el.dockRegion.contains(target)) return;
    this.setStageDrawer(null);
  }

  // ---- Keeping the controls in step ----

  hasFocus(element) {
    return this.doc.activeElement === element;
  }

  syncControls() {
    if (!this.controlsReady) return;
    const { el } = this;
    const sm = this.stateMachine;
    const c = this.config;
    el.btnSleep.classList.toggle('active', sm.mode === 'sleepy');
    el.btnBreak.classList.toggle('active', sm.mode === 'break_reminder');
    this.renderPomodoro();
    for (const toggle of TOGGLES) el[toggle.el].classList.toggle('active', toggle.on(c));
    for (const names of Object.values(SOUND_CHANNELS)) {
      const pct = volumePercent(c[names.volume]);
      const audible = Boolean(c[names.on]) && pct > 0;
      if (!this.hasFocus(el[names.range])) el[names.range].value = String(pct);
      el[names.value].textContent = audible ? `${pct}%` : '已静音';
      el[names.row].classList.toggle('is-muted', !audible);
    }
    this.syncSkinButtons();
    this.syncAccessory();
    this.syncPomodoroInputs();
  }

  syncSkinButtons() {
    const { el } = this;
    const c = this.config;
    const series = getSeriesForSkin(c.skin);
    if (series !== this.activeSeriesId) {
      this.activeSeriesId = series;
      this.buildSkinButtons();
    }
    for (const [id, button] of this.seriesButtons) {
      button.classList.toggle('active', id === series);
      button.setAttribute('aria-pressed', id === series ? 'true' : 'false');
    }
    for (const [id, button] of this.skinButtons) {
      button.classList.toggle('active', id === c.skin);
      button.setAttribute('aria-pressed', id === c.skin ? 'true' : 'false');
    }
    el.dockCompanionDot.style.background = getSkinById(c.skin).swatch || '#151412';
    el.btnSleep.textContent = this.stateMachine.mode === 'sleepy' ? '唤醒' : '打盹';
    this.syncDesk();
  }

  syncDesk() {
    const { el } = this;
    const preset = this.config.deskThemePreset || 'auto';
    el.deskPresetSel.value = preset;
    el.deskCustomDrawer.classList.toggle('is-hidden', preset !== 'custom');
    const theme = this.resolvedDesk();
    for (const input of DESK_INPUTS) {
      const colour = theme[input.theme];
      if (!this.hasFocus(el[input.el]) && HEX6.test(String(colour))) el[input.el].value = colour.toLowerCase();
    }
    el.deskMousePickerWrap.classList.toggle('is-hidden', this.activeSeriesId === 'spider');
    this.selects.syncAll();
  }

  syncAccessory() {
    const { el } = this;
    const c = this.config;
    const colour = String(c.headphoneColor).toLowerCase();
    const listed = this.hpCustomOpen || !HEADPHONE_COLORS.some((row) => row.hex.toLowerCase() === colour) ? 'custom' : colour;
    el.hpStyleSel.value = c.headphoneStyle;
    el.hpModeSel.value = c.headphoneMode;
    el.hpColorSel.value = listed;
    el.hpColorDot.style.background = colour;
    el.hpCustomDrawer.classList.toggle('is-hidden', listed !== 'custom');
    if (!this.hasFocus(el.hpColorPicker) && HEX6.test(colour)) el.hpColorPicker.value = colour;
    this.selects.syncAll();
  }

  // A field being typed into keeps its text, unless its own change is what is being shown.
  syncPomodoroInputs(afterChange = false) {
    const { el } = this;
    const c = this.config;
    if (afterChange || !this.hasFocus(el.inputPomoFocus)) el.inputPomoFocus.value = String(c.pomoFocusMin);
    if (afterChange || !this.hasFocus(el.inputPomoBreak)) el.inputPomoBreak.value = String(c.pomoBreakMin);
    el.chkPomoCycle.checked = c.pomoAutoCycle !== false;
    el.selectWaterInterval.value = String(c.waterIntervalMin);
    for (const button of this.doc.querySelectorAll('[data-pomo]')) {
      const preset = POMO_PRESETS.find((row) => row.id === button.dataset.pomo);
      button.classList.toggle('active', Boolean(preset) && preset.focusMin === c.pomoFocusMin && preset.breakMin === c.pomoBreakMin);
    }
    el.pomoMeta.textContent = pomodoroMeta(c);
    this.selects.syncAll();
  }

  renderPomodoro() {
    if (!this.controlsReady) return;
    const { el } = this;
    const view = pomodoroView(this.stateMachine);
    const trigger = this.triggers.focus;
    el.dockFocusLabel.textContent = view.dockLabel;
    trigger.classList.toggle('is-focus', view.phaseClass === 'focus');
    trigger.classList.toggle('is-break', view.phaseClass === 'break');
    el.dockFocusDot.classList.toggle('is-hidden', view.idle);
    el.pomoClock.textContent = view.clock;
    el.pomoToday.textContent = view.today;
    el.pomoBadge.textContent = view.badge;
    el.pomoBadge.classList.toggle('focus', view.phaseClass === 'focus');
    el.pomoBadge.classList.toggle('break', view.phaseClass === 'break');
    el.btnPomoToggle.textContent = view.toggle;
    el.btnPomoSkip.disabled = view.idle;
    el.btnPomoReset.disabled = view.idle;
  }

  // ---- Changelog ----

  openChangelogModal() {
    if (!this.changelogDrawn) {
      this.el.changelogList.replaceChildren(...CHANGELOG_RELEASES.map((release) => releaseCard(this.doc, release, RELEASE_CARD)));
      this.changelogDrawn = true;
    }
    this.el.changelogModal.classList.remove('is-hidden');
  }

  closeChangelogModal() {
    this.el.changelogModal.classList.add('is-hidden');
  }
}

function startPage() {
  const host = typeof document !== 'undefined' ? document.getElementById('svg-stage-wrap') : null;
  if (!host) return;
  new ShowcasePage({ host, win: window, doc: document }).start();
}

startPage();
