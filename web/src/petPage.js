// What the two pages that run the pet share: the pet window's page and the web showcase. Both keep
// a settings record in local storage, run the state machine of the skin's series behind the
// renderer facade, feed the machine a set of held keys and buttons, and turn presses on the pet
// into holds and taps by the same hit tests. Each page adds its own input sources, its drag and
// its own outward effects.

import { DEFAULT_CONFIG, getSeriesForSkin } from './engine/liquidCatConfig.js';
import { PetStateMachine } from './engine/stateMachine.js';
import { FrogStateMachine, transferPetRuntimeState } from './engine/frogStateMachine.js';
import { PetRenderer } from './engine/petRenderer.js';

export { formatClock } from './engine/electronicClock.js';

export const STORAGE_KEY = 'zazozuzi_config_v1';
export const LEGACY_STORAGE_KEY = 'zorododo_black_cat_v4';

export const DRAG_THRESHOLD_PX = 5;
export const HOLD_INTERACT_MS = 135;
export const KEYCAP_TAP_MS = 105;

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

// Series → state machine class; a series not listed runs the shared machine.
export const MACHINE_CLASSES = Object.freeze({ frog: FrogStateMachine });

const hasOwn = (record, key) => Object.prototype.hasOwnProperty.call(record, key);

// The chip label of a key code, or null when no rule of the table or the code's form names one.
function labelByCode(text) {
  if (hasOwn(CODE_LABELS, text)) return CODE_LABELS[text];
  if (text.length === 4 && text.startsWith('Key')) return text[3];
  if (text.length === 6 && text.startsWith('Digit')) return text[5];
  if (text.length === 7 && text.startsWith('Numpad') && text[6] >= '0' && text[6] <= '9') return text[6];
  return null;
}

export function codeToLabel(code) {
  const text = typeof code === 'string' ? code : String(code ?? '');
  return labelByCode(text) ?? text.slice(0, 4);
}

// The label of a browser key event: the code's own label first, then the character the key typed
// (one character only, and not the input method's placeholder), then the start of the code.
export function formatKeyLabel(event) {
  const text = typeof event.code === 'string' ? event.code : String(event.code ?? '');
  const byCode = labelByCode(text);
  if (byCode !== null) return byCode;
  const typed = event.key;
  if (typeof typed === 'string' && typed.length === 1 && typed !== 'Process') return typed.toUpperCase();
  return text.slice(0, 4);
}

export function reachedDragThreshold(startX, startY, x, y) {
  return Math.hypot(x - startX, y - startY) >= DRAG_THRESHOLD_PX;
}

export function pageStorage() {
  try {
    const area = globalThis.localStorage;
    return area && typeof area.getItem === 'function' ? area : null;
  } catch {
    return null;
  }
}

// The stored record as parsed JSON, from the new key or, when that holds nothing, the older one;
// null when neither holds anything. Unreadable JSON throws.
export function readStoredConfig(area) {
  let text = area ? area.getItem(STORAGE_KEY) : null;
  if (text === null || text === undefined || text === '') text = area ? area.getItem(LEGACY_STORAGE_KEY) : null;
  return text ? JSON.parse(text) : null;
}

export function saveConfig(record, storage) {
  try {
    const area = storage === undefined ? pageStorage() : storage;
    if (area) area.setItem(STORAGE_KEY, JSON.stringify(record));
  } catch {
    // A full or refused storage keeps the record in memory only; the page runs on.
  }
}

function buildRenderer(host, stateMachine, config, handlers) {
  return new PetRenderer(host, stateMachine, config, handlers);
}

// One per page load. Subclasses give `machineCallbacks()` and their own input and drag.
export class PetPage {
  constructor({
    host = null,
    win = globalThis,
    storage,
    createRenderer = buildRenderer,
    machineClasses = MACHINE_CLASSES,
    transferRuntimeState = transferPetRuntimeState,
    sounds,
  } = {}) {
    this.host = host;
    this.win = win;
    this.storage = storage;
    this.createRenderer = createRenderer;
    this.machineClasses = machineClasses;
    this.transferRuntimeState = transferRuntimeState;
    this.sounds = sounds;

    this.config = { ...DEFAULT_CONFIG };
    this.stateMachine = null;
    this.renderer = null;
    this.held = new Set();
    this.buttons = new Set();
    this.labelMap = new Map();
    this.gesture = null;
    // During the rest reminder, whether a tap that hits no break prop does nothing more.
    this.breakTapsOnlyProps = false;
  }

  // ---- State machine ----

  machineClassFor(skin) {
    return this.machineClasses[getSeriesForSkin(skin)] || PetStateMachine;
  }

  createStateMachineForSkin(skin) {
    const Machine = this.machineClassFor(skin);
    return new Machine(this.config, this.machineCallbacks());
  }

  // The machine of the skin's class: the current one told of the skin, or a new one that takes
  // over the running state (pomodoro, counts, mode) of the old, which is disposed.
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

  playKeyActivity(activity) {
    const { keySoundEnabled, keySoundVolume } = this.config;
    if (activity.side === 'T') {
      if (activity.heavy) this.sounds.playHeavyTailSlam(keySoundEnabled, Boolean(activity.isSpace), keySoundVolume);
      else this.sounds.playTailTapThock(keySoundEnabled, keySoundVolume);
      return;
    }
    this.sounds.playKeyThock(keySoundEnabled, activity.side === 'R' ? 1 : -1, keySoundVolume);
  }

  playBreakStart() {
    if (this.series === 'capybara') this.sounds.playDuckQuack(this.eitherSound, 'entry', this.config.soundVolume);
    else this.sounds.playYarnBounce(this.eitherSound, 'entry', this.config.soundVolume);
  }

  rendererHandlers() {
    return {
      externalKeyPointer: true,
      onYarnSound: (kind) => this.sounds.playYarnBounce(this.eitherSound, kind, this.config.soundVolume),
      onDuckQuack: (kind) => this.sounds.playDuckQuack(this.eitherSound, kind, this.config.soundVolume),
    };
  }

  // ---- Held keys and buttons ----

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

  // ---- Gestures on the pet ----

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

  static hitSomething(g) {
    return g.hitSolid || g.hitSleep || g.hitDuck || g.hitYarn || g.hitFirefly || g.hitWeb
      || g.hitBelly || g.hitHead !== 0 || g.hitTail || Boolean(g.hitKey);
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
        this.startPetting(g);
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

  startPetting(g) {
    this.stateMachine.setPetting(true, g.hitHead);
    this.renderer.triggerPetImpact(g.startX, g.startY, g.hitHead);
    this.playPetBoop();
  }

  stopPetting() {
    const sm = this.stateMachine;
    if (sm && sm.isPetting) sm.setPetting(false);
  }

  // The pet leaves the desk: what a hold started ends, and the machine and renderer show it lifted.
  liftPet(g) {
    this.cancelHold(g);
    if (g.petActive) {
      this.stopPetting();
      g.petActive = false;
    }
    if (g.keyPressedCode) {
      this.releaseKey(g.keyPressedCode);
      g.keyPressedCode = null;
    }
    g.isDragging = true;
    this.stateMachine.setDragging(true);
    this.renderer.setDragState(true);
    this.sounds.playLiftPop(this.config.soundEnabled, this.config.soundVolume);
  }

  // The gesture, if any, stops dragging; when a drag was under way the pet lands. Answers whether
  // it landed.
  endDrag(g, wasDrag) {
    if (g) {
      this.cancelHold(g);
      g.isDragging = false;
    }
    if (!wasDrag) return false;
    if (this.stateMachine) this.stateMachine.setDragging(false);
    if (this.renderer) this.renderer.setDragState(false);
    this.sounds.playLandPlop(this.config.soundEnabled, this.config.soundVolume);
    return true;
  }

  // The tap at the press point, by the mode at the release; true once a rule has taken the tap,
  // false when none of the shared rules applied.
  executeTapAction(g) {
    const sm = this.stateMachine;
    const r = this.renderer;
    if (!sm || !r) return true;
    const mode = sm.mode;
    if (mode === 'sleepy') {
      if (g.hitSleep || g.hitMouse) sm.wake();
      return true;
    }
    if (mode === 'break_reminder' && (this.tapBreakProp(g) || this.breakTapsOnlyProps)) return true;
    if (g.hitBelly && sm.triggerBellyRub()) {
      r.triggerPetImpact(g.startX, g.startY, 0);
      this.playPetBoop();
      return true;
    }
    if (g.hitHead !== 0) {
      this.patHead(g);
      return true;
    }
    if (g.hitTail && typeof sm.triggerTailPoke === 'function' && sm.triggerTailPoke()) return true;
    if (g.hitKey) {
      this.tapKeycap(g.hitKey);
      return true;
    }
    return false;
  }

  // The break's own props answer a tap first; false when the tap hit none of them.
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
    this.startPetting(g);
    this.stopPetting();
  }

  tapKeycap(key) {
    this.pressKey(key.code, key.label);
    setTimeout(() => this.releaseKey(key.code), KEYCAP_TAP_MS);
  }
}
