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
  normalizeStoredConfig,
} from './engine/liquidCatConfig.js';
import { readRuntimeState, restoreRuntimeState, saveRuntimeState } from './engine/frogStateMachine.js';
import { bridgeCalls } from './nativeBridge.js';
import {
  PetPage,
  codeToLabel,
  formatClock,
  pageStorage,
  reachedDragThreshold,
  readStoredConfig,
  saveConfig,
} from './petPage.js';
import { ProceduralSounds } from './sound.js';

export {
  CODE_LABELS,
  DRAG_THRESHOLD_PX,
  HOLD_INTERACT_MS,
  KEYCAP_TAP_MS,
  LEGACY_STORAGE_KEY,
  MACHINE_CLASSES,
  STORAGE_KEY,
  codeToLabel,
  formatClock,
  reachedDragThreshold,
  saveConfig,
} from './petPage.js';
export { computeAmbientVolume };

const HIT_RECTS_EVERY_MS = 250;
const HIT_RECTS_AFTER_START_MS = 250;
const HIT_RECTS_AFTER_RESIZE_MS = 60;
const HIT_RECTS_AFTER_PATCH_MS = 80;
const HIT_RECTS_AFTER_DRAG_MS = 120;
// The host keeps the page's running state for the page that follows if this one's process dies.
// Changes within this time go over together: a few hand-overs a second however fast the user types.
const KEEP_STATE_AFTER_MS = 250;

// While the pet window has focus a keystroke reaches the page twice: through its own key events
// and through the input hook. A hook toggle this soon after the page's own hotkey toggle is the
// same press, even when the hook's reports of the modifiers arrived in between.
export const HOOK_TWIN_MS = 500;

const FALLBACK_SCREEN_W = 1440;
const FALLBACK_SCREEN_H = 900;
const GRAB_MIN = 0.02;
const GRAB_MAX = 0.98;

// The shared sound fields, each with the two channel fields it stands for.
const SOUND_CHANNEL_FIELDS = Object.freeze([
  ['soundEnabled', 'keySoundEnabled', 'mouseSoundEnabled'],
  ['soundVolume', 'keySoundVolume', 'mouseSoundVolume'],
]);

// ---- Small pure helpers ----------------------------------------------------------------------

const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));
const isFiniteNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// A stored record that needed repair is written back at once, so storage holds a valid record
// even before the first patch.
export function loadConfig(storage) {
  try {
    const area = storage === undefined ? pageStorage() : storage;
    const { config, repaired } = normalizeStoredConfig(readStoredConfig(area));
    if (repaired) saveConfig(config, area);
    return config;
  } catch {
    return { ...DEFAULT_CONFIG };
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

export function dragGrabPoint(x, y, width, height) {
  return {
    grabNx: clamp(x / Math.max(1, width), GRAB_MIN, GRAB_MAX),
    grabNy: clamp(y / Math.max(1, height), GRAB_MIN, GRAB_MAX),
  };
}

// ---- The page --------------------------------------------------------------------------------

// One per window load. `bridge` is the native bridge object or null (an ordinary browser): without
// it every command answers null, no listener fires, and the pet still runs on the page's own input.
export class DesktopPage extends PetPage {
  constructor({ bridge = null, sounds = new ProceduralSounds(), ...options } = {}) {
    super({ ...options, sounds });
    this.nativeBridge = bridge || null;
    this.calls = bridgeCalls(this.nativeBridge);
    this.currentWin = this._lookUpCurrentWindow();

    this.lastTrayTitle = '__init__';
    this.lastHitRectSig = '';
    this.hasGlobalMouseMove = false;
    this.hasGlobalKeys = false;
    this.ownPrivacyToggleAt = null;
    this.nativeDragActive = false;
    this.keepStateTimer = null;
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

  // A page that follows one whose process died carries on from the state that one kept, before
  // its first frame; the native side hears the restored settings with the others below.
  start() {
    this.config = loadConfig(this.storage);
    const kept = this.takeKeptState();
    if (kept && kept.privacyMode !== this.config.privacyMode) {
      this.config.privacyMode = kept.privacyMode;
      saveConfig(this.config, this.storage);
    }
    this.stateMachine = this.createStateMachineForSkin(this.config.skin);
    if (kept) restoreRuntimeState(this.stateMachine, kept);
    this.renderer = this.createRenderer(this.host, this.stateMachine, this.config, this.rendererHandlers());
    this.installDebugHandle();
    setInterval(() => this.pushHitRectsNow(), HIT_RECTS_EVERY_MS);
    this.attachDom();
    return this.initNativeBridge().then(() => this.prepareSoundsAfterFirstFrame());
  }

  // The running state the host kept from this window's previous page; null on a fresh start, and
  // for a state that does not read back whole, which would otherwise take this page down too.
  takeKeptState() {
    const win = this.currentWin;
    if (!win || typeof win.takeKeptPageState !== 'function') return null;
    try {
      return readRuntimeState(win.takeKeptPageState(), performance.now());
    } catch {
      return null;
    }
  }

  keepStateSoon() {
    const win = this.currentWin;
    if (this.keepStateTimer !== null || !win || typeof win.keepPageState !== 'function') return;
    this.keepStateTimer = setTimeout(() => {
      this.keepStateTimer = null;
      if (!this.stateMachine) return;
      const state = saveRuntimeState(this.stateMachine, performance.now());
      Promise.resolve().then(() => win.keepPageState(state)).catch(() => {});
    }, KEEP_STATE_AFTER_MS);
  }

  // Once the pet is on screen and the page listens: the audio set-up then delays no frame and
  // loses no event (what arrives meanwhile waits), and no key press of the user's typing later.
  prepareSoundsAfterFirstFrame() {
    this.win.requestAnimationFrame(() => setTimeout(() => this.prepareSounds(), 0));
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
    // The tray may still show what a previous page of the window sent before its process died.
    this.updatePomoPillAndTray();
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

  prepareSounds() {
    if (this.eitherSound) this.sounds.prepare();
  }

  machineCallbacks() {
    return {
      onKeyActivity: (activity) => {
        this.playKeyActivity(activity || {});
        this.keepStateSoon();
      },
      onTailPoke: () => this.sounds.playTailPokeBoop(this.eitherSound, this.config.soundVolume),
      onMouseClickActivity: () => {
        this.sounds.playMouseTick(this.config.mouseSoundEnabled, this.config.mouseSoundVolume);
        this.keepStateSoon();
      },
      onTimerTick: () => {
        this.updatePomoPillAndTray();
        this.broadcastState();
      },
      onPhaseComplete: (phase) => {
        this.sounds.playPomodoroChime(this.eitherSound, phase, this.config.soundVolume);
        this.updatePomoPillAndTray();
        this.broadcastState();
      },
      onBreakStart: () => this.playBreakStart(),
      onStateChange: () => {
        this.updatePomoPillAndTray();
        this.broadcastState();
        this.pushHitRectsNow();
      },
    };
  }

  rendererHandlers() {
    return {
      ...super.rendererHandlers(),
      onSvgKeyDown: (code, label) => this.pressKey(code, label),
      onSvgKeyUp: (code) => this.releaseKey(code),
    };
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
    this.prepareSounds();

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

  // Whatever the page tells the other pages of its state, it hands the host too (key presses and
  // clicks, which change only the counts, tell nobody and hand it all the same).
  broadcastState() {
    if (!this.stateMachine) return;
    this.emit(EVENT.PET_STATE_UPDATE, this.snapshot()).catch(() => {});
    this.keepStateSoon();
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
    if (!PetPage.hitSomething(g)) return;
    e.preventDefault();
    this.send(COMMAND.SET_POINTER_PRESSED, { pressed: true });
    if (this.gesture) this.cancelHold(this.gesture);
    this.armHold(g);
    this.gesture = g;
  }

  startDesktopDragFromGesture(g) {
    if (!g || g.isDragging) return;
    this.nativeDragActive = true;
    this.liftPet(g);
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
    if (this.endDrag(g, wasDrag)) setTimeout(() => this.pushHitRectsNow(), HIT_RECTS_AFTER_DRAG_MS);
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
    this.stopPetting();
    if (g && !cancelled && !g.petActive && !heldKey) this.executeTapAction(g);
  }
}

function startPage() {
  const host = typeof document !== 'undefined' ? document.getElementById('desktop-stage-wrap') : null;
  if (!host) return;
  const page = new DesktopPage({ bridge: globalThis.__NATIVE_BRIDGE__ || null, host, win: window });
  page.start();
}

startPage();
