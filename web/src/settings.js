// The settings console's page script. The console never owns the settings: the pet window page
// stores the record and is the only page that acts on config patches and pet actions. The console
// broadcasts its changes, merges each of its own patches into its copy at once so the control
// under the user's hand answers immediately, and is corrected by the pet window's next state
// snapshot. Around that sit the system panels (input permission, login item, game pass-through),
// the update dialog, the changelog and the help tooltips.
//
// The pure helpers are exported so they run without a page; the console itself starts only where
// its page column exists.

import {
  ANIMAL_SERIES,
  DEFAULT_CONFIG,
  DESK_THEME_PRESETS,
  HEADPHONE_COLORS,
  HEADPHONE_STYLES,
  POMO_PRESETS,
  SCALE_PRESETS,
  getSeriesForSkin,
  getSkinById,
  getSkinsForSeries,
  parseMinutes,
  resolveDeskTheme,
} from './engine/liquidCatConfig.js?v=28';
import { createCustomSelectGroup } from './ui/customSelect.js?v=25';
import { fillLookSelects, lookBadges, makeButton, releaseCard, skinButton } from './ui/elements.js?v=1';
import { CHANGELOG_RELEASES } from './changelogData.js?v=1';
import { bridgeCalls } from './nativeBridge.js?v=1';
import { formatClock } from './engine/electronicClock.js?v=1';
import { COMMAND, EVENT } from './bridgeNames.js?v=1';

// The running version and the product's web page, as the native side has them built in.
export const APP_VERSION = '0.4.0';
export const PRODUCT_PAGE_URL = 'https://zazozuzi.com/';
export const SEEN_CHANGELOG_KEY = 'zazozuzi_seen_changelog_ver';
// Sent by the native side of a system with administrator panels; none is sent here, and the
// console still takes the status over should one arrive.
const INPUT_PRIVILEGE_CHANGED = 'input-privilege-changed';

const DEFAULT_NOTES = '包含体验优化与稳定性提升，推荐升级。';
const LATEST_SHOWN_MS = 2800;
const DEFAULT_VOLUME = 0.7;
const TIP_GAP = 8;
const TIP_EDGE = 10;
const FALLBACK_WINDOW_WIDTH = 368;
// A size tick shows as chosen within 0.01 of its scale; the margin absorbs binary rounding (1.26 − 1.25).
const TICK_MATCH = 0.01 + 1e-9;
const HEX6 = /^#[0-9a-fA-F]{6}$/;
const HEX6_LOWER = /^#[0-9a-f]{6}$/;

// ---- Pure helpers -------------------------------------------------------------------------------

const hasOwn = (record, key) => Object.prototype.hasOwnProperty.call(record, key);
const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isFiniteNumber = (value) => typeof value === 'number' && Number.isFinite(value);

export { formatClock, parseMinutes };

// Whether a sound channel ("key" or "mouse") plays: its own switch when it has one, else the
// shared one.
export function soundOn(config, channel) {
  const own = config[`${channel}SoundEnabled`];
  return typeof own === 'boolean' ? own : config.soundEnabled !== false;
}

export function soundVolume(config, channel) {
  const key = `${channel}SoundVolume`;
  const value = Number(hasOwn(config, key) && config[key] !== undefined ? config[key] : config.soundVolume);
  return Number.isFinite(value) ? clamp(value, 0, 1) : DEFAULT_VOLUME;
}

const otherChannel = (channel) => (channel === 'key' ? 'mouse' : 'key');

// The patch of a sound switch, and whether the new state is worth a preview sound.
export function soundSwitchPatch(config, channel) {
  const next = !soundOn(config, channel);
  const patch = { [`${channel}SoundEnabled`]: next, soundEnabled: next || soundOn(config, otherChannel(channel)) };
  if (next && soundVolume(config, channel) === 0) patch[`${channel}SoundVolume`] = DEFAULT_VOLUME;
  return { patch, preview: next };
}

// The patch of a volume slider at a raw slider value; raising the volume turns a silent channel on.
export function volumePatch(config, channel, raw) {
  const pct = clamp(Math.round(Number(raw)) || 0, 0, 100);
  const patch = { [`${channel}SoundVolume`]: pct / 100 };
  if (pct > 0 && !soundOn(config, channel)) {
    patch[`${channel}SoundEnabled`] = true;
    patch.soundEnabled = true;
  }
  return patch;
}

function audibleChannel(config, channel) {
  const pct = Math.round(soundVolume(config, channel) * 100);
  return { pct, audible: soundOn(config, channel) && pct > 0 };
}

export function dressupSummary(config) {
  const mode = config.headphoneMode || 'focus';
  const style = HEADPHONE_STYLES.find((row) => row.id === (config.headphoneStyle || 'classic'));
  const accessory = mode === 'off' ? '无配饰' : (style ? style.label : '经典头戴');
  const presetId = config.deskThemePreset || 'auto';
  const preset = DESK_THEME_PRESETS.find((row) => row.id === presetId);
  const desk = presetId === 'custom' ? '自定义键鼠' : (preset ? preset.label : '跟随皮肤');
  return `${accessory} · ${desk}`;
}

export function prefsSummary(config, autostartEnabled) {
  const tags = [];
  if (autostartEnabled) tags.push('自启');
  if (config.gameSafeMode !== false) tags.push('安全游戏');
  if (config.showNumpad) tags.push('数字键');
  if (config.showKeyChips === false) tags.push('无字母');
  if (config.privacyMode) tags.push('隐私');
  if (config.lockClickThrough) tags.push('穿透');
  if (config.leftHandedMouse) tags.push('左手');
  const key = audibleChannel(config, 'key');
  const mouse = audibleChannel(config, 'mouse');
  if (key.audible && mouse.audible) {
    tags.push(key.pct === mouse.pct ? `音效 ${key.pct}%` : `键${key.pct}%/鼠${mouse.pct}%`);
  } else if (key.audible) {
    tags.push(`仅键盘 ${key.pct}%`);
  } else if (mouse.audible) {
    tags.push(`仅鼠标 ${mouse.pct}%`);
  } else {
    tags.push('静音');
  }
  return tags.join(' · ');
}

export function formatBytesMB(bytes) {
  const value = Number(bytes);
  if (!Number.isFinite(value) || value <= 0) return '0.0 MB';
  return `${(value / 1048576).toFixed(1)} MB`;
}

const givenText = (value) => (typeof value === 'string' && value !== '' ? value : null);

// What the update dialog shows for one progress record. Null fields leave the element as it is.
export function describeProgress(record) {
  const stage = typeof record.stage === 'string' ? record.stage : 'downloading';
  const message = givenText(record.message);
  switch (stage) {
    case 'downloading': {
      const downloaded = Number(record.downloaded) || 0;
      const total = Number(record.total) || 0;
      let label = message;
      if (label === null && total > 0) label = `正在下载 (${formatBytesMB(downloaded)} / ${formatBytesMB(total)})`;
      else if (label === null && downloaded > 0) label = `已下载 ${formatBytesMB(downloaded)}`;
      else if (label === null) label = '正在下载更新包…';
      if (!isFiniteNumber(record.percent)) return { stage, fill: null, pct: '…', label, button: '下载中…' };
      const percent = clamp(record.percent, 0, 100);
      return { stage, fill: percent, pct: `${percent}%`, label, button: `下载中 ${percent}%…` };
    }
    case 'installing':
      return { stage, fill: 100, pct: '100%', label: message || '下载完成，正在校验签名并安装…', button: '正在安装更新…' };
    case 'restarting':
      return { stage, fill: 100, pct: '100%', label: message || '安装完成，正在重启禾伙…', button: '正在重启…' };
    case 'error':
      return {
        stage,
        fill: null,
        pct: null,
        label: null,
        button: '重试下载并安装',
        error: message || '更新下载或安装失败，请重试或点击下方手动下载',
      };
    default:
      return { stage, fill: null, pct: null, label: null, button: null };
  }
}

// Where a tooltip goes: centred over its anchor and kept inside the window's width, above the
// anchor unless that leaves too little room, then below it. Whole CSS pixels.
export function placeTip(anchor, tip, windowWidth) {
  const width = windowWidth > 0 ? windowWidth : FALLBACK_WINDOW_WIDTH;
  const centred = anchor.left + anchor.width / 2 - tip.width / 2;
  const left = Math.max(TIP_EDGE, Math.min(centred, width - TIP_EDGE - tip.width));
  let top = anchor.top - TIP_GAP - tip.height;
  if (top < TIP_EDGE) top = anchor.top + anchor.height + TIP_GAP;
  return { left: Math.round(left), top: Math.round(top) };
}

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return error === undefined || error === null ? '' : String(error);
}

// An address the page may open by itself: http(s) only, resolved against the page.
export function webAddress(url, base) {
  try {
    const address = new URL(String(url).trim(), base);
    return address.protocol === 'http:' || address.protocol === 'https:' ? address.href : null;
  } catch {
    return null;
  }
}

// ---- The console page ---------------------------------------------------------------------------

export const ELEMENT_IDS = Object.freeze({
  permBanner: 'perm-banner',
  permMsgMacos: 'perm-msg-macos',
  permMsgLinux: 'perm-msg-linux',
  permHint: 'perm-hint-msg',
  btnOpenPerm: 'btn-open-perm',
  btnRecheckPerm: 'btn-recheck-perm',
  telemetry: 's-telemetry',
  scaleVal: 's-scale-val',
  seriesPills: 's-series-pills',
  skinPills: 's-skin-pills',
  scaleRange: 's-scale-range',
  scaleTicks: 's-scale-ticks',
  pomoBadge: 's-pomo-badge',
  pomoClock: 's-pomo-clock',
  pomoToday: 's-pomo-today',
  pomoToggle: 's-pomo-toggle',
  pomoSkip: 's-pomo-skip',
  pomoReset: 's-pomo-reset',
  btnRestNow: 's-btn-rest-now',
  pomoMeta: 's-pomo-meta',
  pomoFocus: 's-pomo-focus',
  pomoBreak: 's-pomo-break',
  pomoCycle: 's-pomo-cycle',
  waterInterval: 's-water-interval',
  dressupMeta: 's-dressup-meta',
  hpStyleSel: 's-hp-style-sel',
  hpModeSel: 's-hp-mode-sel',
  hpColorDot: 's-hp-color-dot',
  hpColorSel: 's-hp-color-sel',
  hpCustomDrawer: 's-hp-custom-drawer',
  hpPicker: 's-hp-picker',
  deskPresetSel: 's-desk-preset-sel',
  deskCustomDrawer: 's-desk-custom-drawer',
  deskBase: 's-desk-base',
  deskKey: 's-desk-key',
  deskAccent: 's-desk-accent',
  deskMouse: 's-desk-mouse',
  deskMouseWrap: 's-desk-mouse-wrap',
  prefsMeta: 's-prefs-meta',
  btnKeyChips: 's-btn-key-chips',
  btnNumpad: 's-btn-numpad',
  btnKeySound: 's-btn-key-sound',
  btnMouseSound: 's-btn-mouse-sound',
  btnPrivacy: 's-btn-privacy',
  btnLock: 's-btn-lock',
  btnLefthand: 's-btn-lefthand',
  btnAutostart: 's-btn-autostart',
  btnGameSafe: 's-btn-game-safe',
  autostartWhy: 's-autostart-why',
  autostartMsg: 's-autostart-msg',
  gameSafeStatus: 's-game-safe-status',
  passthroughPill: 's-game-passthrough-pill',
  keyVolRow: 's-key-vol-row',
  keyVolVal: 's-key-vol-val',
  keyVolRange: 's-key-vol-range',
  mouseVolRow: 's-mouse-vol-row',
  mouseVolVal: 's-mouse-vol-val',
  mouseVolRange: 's-mouse-vol-range',
  btnSleep: 's-btn-sleep',
  btnResetPos: 's-btn-reset-pos',
  btnChangelog: 's-btn-changelog',
  verText: 's-ver-text',
  verDot: 's-ver-dot',
  updateBadge: 's-update-badge',
  btnOpenGuide: 's-btn-open-guide',
  btnCheckUpdate: 's-btn-check-update',
  updateModal: 's-update-modal',
  updateModalClose: 's-update-modal-close',
  updCurVer: 's-upd-cur-ver',
  updNextVer: 's-upd-next-ver',
  updNotes: 's-upd-notes',
  updProgressWrap: 's-upd-progress-wrap',
  updProgressLabel: 's-upd-progress-label',
  updProgressPct: 's-upd-progress-pct',
  updProgressFill: 's-upd-progress-fill',
  updMsg: 's-upd-msg',
  btnInstallUpdate: 's-btn-install-update',
  btnManualDownload: 's-btn-manual-download',
  changelogModal: 's-changelog-modal',
  changelogClose: 's-changelog-close',
  changelogList: 's-changelog-list',
  btnChangelogGuide: 's-btn-changelog-guide',
  tipPopover: 's-tip-popover',
});

// Switches that flip one config key; those on by default count a missing value as on.
const FLAG_SWITCHES = [
  { el: 'btnKeyChips', key: 'showKeyChips', onByDefault: true },
  { el: 'btnNumpad', key: 'showNumpad', onByDefault: false },
  { el: 'btnPrivacy', key: 'privacyMode', onByDefault: false },
  { el: 'btnLock', key: 'lockClickThrough', onByDefault: false },
  { el: 'btnLefthand', key: 'leftHandedMouse', onByDefault: false },
  { el: 'btnGameSafe', key: 'gameSafeMode', onByDefault: true },
];

// The changelog's release cards in the console's classes.
const RELEASE_CARD = Object.freeze({
  release: 'cl-release',
  head: 'cl-rel-head',
  left: 'cl-rel-left',
  version: 'cl-ver-pill',
  latest: 'cl-latest-tag',
  latestText: '当前版本',
  date: 'cl-date',
  title: 'cl-rel-title',
  items: 'cl-items',
  tag: 'cl-tag',
});

const flagIsOn = (config, { key, onByDefault }) => (onByDefault ? config[key] !== false : Boolean(config[key]));

// Desk colour inputs and the theme colour each one shows.
const DESK_INPUTS = [
  { el: 'deskBase', key: 'deskBaseColor', theme: 'base' },
  { el: 'deskKey', key: 'deskKeyColor', theme: 'keyPlain' },
  { el: 'deskAccent', key: 'deskAccentColor', theme: 'keyAccent' },
  { el: 'deskMouse', key: 'deskMouseColor', theme: 'mouseBody' },
];

function deskColours(theme) {
  return Object.fromEntries(DESK_INPUTS.map((input) => [input.key, theme[input.theme]]));
}

export class SettingsConsole {
  constructor(doc, win) {
    this.doc = doc;
    this.win = win;
    this.nativeBridge = win.__NATIVE_BRIDGE__ || null;
    // invoke, listen and emit
    Object.assign(this, bridgeCalls(this.nativeBridge));
    this.el = Object.fromEntries(Object.entries(ELEMENT_IDS).map(([name, id]) => {
      const element = doc.getElementById(id);
      if (!element) throw new Error(`the console page has no #${id}`);
      return [name, element];
    }));
    this.latestState = {
      config: { ...DEFAULT_CONFIG },
      mode: 'awake',
      pomoPhase: 'idle',
      pomoPaused: false,
      focusRemainingSec: 1500,
      todayPomodoros: 0,
      todayKeystrokes: 0,
      todayClicks: 0,
    };
    this.activeSeriesId = getSeriesForSkin(DEFAULT_CONFIG.skin);
    this.hpCustomOpen = false;
    this.seriesButtons = new Map();
    this.skinButtons = new Map();
    this.tickButtons = new Map();
    this.autoGamePassthrough = false;
    this.autostart = { enabled: false, supported: false, mode: 'unsupported', detail: null };
    this.autostartSwitching = false;
    this.privilege = { platform: 'other', isElevated: false, detectedElevatedWindow: false, canRelaunchAsAdmin: false };
    this.latestUpdate = null;
    this.productPage = PRODUCT_PAGE_URL;
    this.installing = false;
    this.activeTipAnchor = null;
    this.changelogDrawn = false;
    this.checkRestoreTimer = null;
    this.selects = null;
  }

  // ---- The settings record and the broadcasts ---------------------------------------------------

  get config() {
    return this.latestState.config;
  }

  pushConfig(patch) {
    this.latestState.config = { ...this.latestState.config, ...patch };
    this.renderUI();
    this.emit(EVENT.APPLY_CONFIG, patch).catch(() => {});
  }

  pushAction(action) {
    this.emit(EVENT.PET_ACTION, { action }).catch(() => {});
  }

  // ---- Start ------------------------------------------------------------------------------------

  start() {
    this.buildControls();
    this.wirePanels();
    this.renderUI();
    this.checkPermission(false);
    this.queryPrivilege();
    this.queryAutostart();
    this.queryPassthrough();
    this.syncCachedUpdate();
    this.registerListeners();
    // A page that starts in a window that has the focus already (reloaded after its web process
    // died, or shown before it had run) hears no focus gain to ask again on.
    if (this.doc.hasFocus()) this.requery();
  }

  async registerListeners() {
    await this.listen(EVENT.PET_STATE_UPDATE, (event) => this.applySnapshot(event && event.payload)).catch(() => {});
    this.pushAction('request_state');
    const listeners = [
      [EVENT.APP_UPDATE_AVAILABLE, (payload) => this.applyUpdateAvailable(payload)],
      [EVENT.OPEN_UPDATE_SHEET, () => this.onOpenUpdateSheet()],
      [EVENT.APP_UPDATE_PROGRESS, (payload) => this.applyUpdateProgress(payload)],
      [EVENT.INPUT_PERMISSION_CHANGED, (payload) => payload === true && this.hidePermissionBanner()],
      [INPUT_PRIVILEGE_CHANGED, (payload) => this.takePrivilege(payload)],
      [EVENT.AUTOSTART_CHANGED, (payload) => this.takeAutostart(payload)],
      [EVENT.GAME_PASSTHROUGH_CHANGED, (payload) => this.setPassthrough(payload === true)],
    ];
    for (const [name, handler] of listeners) {
      await this.listen(name, (event) => handler(event ? event.payload : undefined)).catch(() => {});
    }
  }

  applySnapshot(payload) {
    if (!isRecord(payload) || Object.keys(payload).length === 0) return;
    for (const [key, value] of Object.entries(payload)) {
      if (key !== 'config') this.latestState[key] = value;
      else if (isRecord(value)) this.latestState.config = { ...value };
    }
    this.renderUI();
  }

  // ---- Controls ---------------------------------------------------------------------------------

  buildControls() {
    const { el } = this;
    for (const series of ANIMAL_SERIES) {
      const button = makeButton(this.doc, 'series-btn', series.name);
      button.dataset.series = series.id;
      button.addEventListener('click', () => this.chooseSeries(series));
      this.seriesButtons.set(series.id, button);
      el.seriesPills.appendChild(button);
    }
    this.buildSkinButtons();
    this.buildScaleTicks();
    el.scaleRange.addEventListener('input', () => this.pushConfig({ petScale: Number(el.scaleRange.value) / 100 }));

    fillLookSelects(this.doc, { style: el.hpStyleSel, mode: el.hpModeSel, colour: el.hpColorSel, desk: el.deskPresetSel });
    el.hpStyleSel.addEventListener('change', () => this.pushConfig(this.withAccessoryOn({ headphoneStyle: el.hpStyleSel.value })));
    el.hpModeSel.addEventListener('change', () => this.pushConfig({ headphoneMode: el.hpModeSel.value }));
    el.hpColorSel.addEventListener('change', () => this.onAccessoryColourChosen(el.hpColorSel.value));
    el.hpPicker.addEventListener('input', () => {
      this.hpCustomOpen = true;
      this.pushConfig(this.withAccessoryOn({ headphoneColor: el.hpPicker.value }));
    });
    el.deskPresetSel.addEventListener('change', () => this.onDeskPresetChosen(el.deskPresetSel.value));
    for (const input of DESK_INPUTS) {
      el[input.el].addEventListener('input', () => this.onDeskColourMoved(input.key, el[input.el].value));
    }

    this.selects = createCustomSelectGroup({
      renderBadge: lookBadges(this.doc, { colour: el.hpColorSel, desk: el.deskPresetSel }, () => this.config),
    });
    this.selects.enhance(el.hpStyleSel, { size: 'sm' });
    this.selects.enhance(el.hpModeSel, { size: 'sm' });
    this.selects.enhance(el.hpColorSel, { size: 'sm', forceChangeValues: ['custom'] });
    this.selects.enhance(el.deskPresetSel, { size: 'sm' });
    this.selects.enhance(el.waterInterval, { compact: true, size: 'sm' });
    for (const section of this.doc.querySelectorAll('details')) {
      section.addEventListener('toggle', () => {
        if (!section.open) this.selects.closeAll(false);
      });
    }

    this.buildPomodoroControls();
    for (const flag of FLAG_SWITCHES) {
      el[flag.el].addEventListener('click', () => this.pushConfig({ [flag.key]: !flagIsOn(this.config, flag) }));
    }
    for (const channel of ['key', 'mouse']) {
      const button = channel === 'key' ? el.btnKeySound : el.btnMouseSound;
      const slider = channel === 'key' ? el.keyVolRange : el.mouseVolRange;
      button.addEventListener('click', () => {
        const { patch, preview } = soundSwitchPatch(this.config, channel);
        this.pushConfig(patch);
        if (preview) this.pushAction(`preview_${channel}_sound`);
      });
      slider.addEventListener('input', () => this.pushConfig(volumePatch(this.config, channel, slider.value)));
      slider.addEventListener('change', () => {
        if (soundOn(this.config, channel) && soundVolume(this.config, channel) > 0) this.pushAction(`preview_${channel}_sound`);
      });
    }
    el.btnSleep.addEventListener('click', () => this.pushAction('toggle_sleep'));
    el.btnResetPos.addEventListener('click', () => this.invoke(COMMAND.RESET_PET_POSITION).catch(() => {}));
  }

  chooseSeries(series) {
    if (series.id === this.activeSeriesId) return;
    this.activeSeriesId = series.id;
    this.buildSkinButtons();
    this.pushConfig({ skin: series.defaultSkin });
  }

  buildSkinButtons() {
    const skins = getSkinsForSeries(this.activeSeriesId);
    this.skinButtons.clear();
    this.el.skinPills.replaceChildren(...skins.map((skin) => {
      const button = skinButton(this.doc, skin);
      button.addEventListener('click', () => this.pushConfig({ skin: skin.id }));
      this.skinButtons.set(skin.id, button);
      return button;
    }));
    this.applySkinRowRule();
  }

  applySkinRowRule() {
    this.el.skinPills.classList.toggle('is-hidden', getSkinsForSeries(this.activeSeriesId).length <= 1);
  }

  buildScaleTicks() {
    for (const preset of SCALE_PRESETS) {
      const pct = Math.round(preset.scale * 100);
      const tick = makeButton(this.doc, 'tick-mark', `${pct}%`);
      tick.dataset.scale = String(preset.scale);
      tick.style.setProperty('--pos', ((pct - 50) / 150).toFixed(4));
      tick.title = `${preset.label}（${pct}%）`;
      tick.addEventListener('click', () => this.pushConfig({ petScale: preset.scale }));
      this.tickButtons.set(preset.scale, tick);
      this.el.scaleTicks.appendChild(tick);
    }
  }

  // Choosing a look or a colour while the accessory is off puts it on.
  withAccessoryOn(patch) {
    return this.config.headphoneMode === 'off' ? { ...patch, headphoneMode: 'always' } : patch;
  }

  onAccessoryColourChosen(value) {
    if (value === 'custom') {
      this.hpCustomOpen = true;
      this.renderUI();
      return;
    }
    this.hpCustomOpen = false;
    this.pushConfig(this.withAccessoryOn({ headphoneColor: value }));
  }

  // The desk colours in force now, so that a switch to custom colours starts from what shows.
  deskThemeInForce() {
    return resolveDeskTheme(getSkinById(this.config.skin), this.config);
  }

  onDeskPresetChosen(id) {
    if (id === 'custom') {
      this.pushConfig({ deskThemePreset: 'custom', ...deskColours(this.deskThemeInForce()) });
      return;
    }
    const preset = DESK_THEME_PRESETS.find((row) => row.id === id);
    if (!preset || id === 'auto') {
      this.pushConfig({ deskThemePreset: 'auto' });
      return;
    }
    this.pushConfig({ deskThemePreset: id, ...deskColours(preset) });
  }

  onDeskColourMoved(key, value) {
    const start = this.config.deskThemePreset === 'custom' ? {} : deskColours(this.deskThemeInForce());
    this.pushConfig({ deskThemePreset: 'custom', ...start, [key]: value });
  }

  buildPomodoroControls() {
    const { el } = this;
    for (const button of this.doc.querySelectorAll('[data-spomo]')) {
      const preset = POMO_PRESETS.find((row) => row.id === button.dataset.spomo);
      if (!preset) continue;
      button.addEventListener('click', () => this.pushConfig({ pomoFocusMin: preset.focusMin, pomoBreakMin: preset.breakMin }));
    }
    el.pomoFocus.addEventListener('change', () => this.pushConfig({ pomoFocusMin: parseMinutes(el.pomoFocus.value, 120, 25) }));
    el.pomoBreak.addEventListener('change', () => this.pushConfig({ pomoBreakMin: parseMinutes(el.pomoBreak.value, 60, 5) }));
    el.pomoCycle.addEventListener('change', () => this.pushConfig({ pomoAutoCycle: el.pomoCycle.checked }));
    el.waterInterval.addEventListener('change', () => this.pushConfig({ waterIntervalMin: Number(el.waterInterval.value) || 0 }));
    el.pomoToggle.addEventListener('click', () => this.pushAction('pomo_toggle'));
    el.pomoSkip.addEventListener('click', () => this.pushAction('pomo_skip'));
    el.pomoReset.addEventListener('click', () => this.pushAction('pomo_reset'));
    el.btnRestNow.addEventListener('click', () => this.pushAction('trigger_water'));
  }

  // ---- Rendering --------------------------------------------------------------------------------

  hasFocus(element) {
    return this.doc.activeElement === element;
  }

  renderUI() {
    const { el } = this;
    const state = this.latestState;
    const config = state.config;

    el.verText.textContent = `v${APP_VERSION}`;
    this.renderChangelogDot();
    if (!el.btnCheckUpdate.disabled) el.btnCheckUpdate.textContent = '检查更新';

    const series = getSeriesForSkin(config.skin);
    if (series !== this.activeSeriesId) {
      this.activeSeriesId = series;
      this.buildSkinButtons();
    } else {
      this.applySkinRowRule();
    }
    for (const [id, button] of this.seriesButtons) button.classList.toggle('active', id === this.activeSeriesId);
    for (const [id, button] of this.skinButtons) button.classList.toggle('active', id === config.skin);

    const resting = state.mode === 'break_reminder';
    el.btnRestNow.textContent = resting ? '结束休息' : '休息一下';
    el.btnRestNow.classList.toggle('active', resting);
    const sleepy = state.mode === 'sleepy';
    el.btnSleep.textContent = sleepy ? '唤醒伙伴' : '切换打盹';
    el.btnSleep.classList.toggle('active', sleepy);

    const scale = isFiniteNumber(config.petScale) ? config.petScale : 1;
    const scalePct = Math.round(scale * 100);
    el.scaleRange.value = String(scalePct);
    el.scaleVal.textContent = `${scalePct}%`;
    for (const [value, tick] of this.tickButtons) tick.classList.toggle('active', Math.abs(value - scale) <= TICK_MATCH);

    this.renderAccessory(config);
    this.renderDesk(config);
    el.dressupMeta.textContent = dressupSummary(config);
    el.telemetry.textContent = `敲键 ${state.todayKeystrokes ?? 0} · 点击 ${state.todayClicks ?? 0}`;
    el.waterInterval.value = String(config.waterIntervalMin ?? 45);
    this.renderPomodoro(state, config);
    this.renderSwitches(config);
    this.renderVolumes(config);
    el.prefsMeta.textContent = prefsSummary(config, this.autostart.enabled === true);
    this.selects.syncAll();
  }

  renderAccessory(config) {
    const { el } = this;
    const colour = String(config.headphoneColor || '#6fa382').toLowerCase();
    const preset = HEADPHONE_COLORS.some((row) => row.hex.toLowerCase() === colour);
    const listed = this.hpCustomOpen || !preset ? 'custom' : colour;
    el.hpStyleSel.value = config.headphoneStyle || 'classic';
    el.hpModeSel.value = config.headphoneMode || 'focus';
    el.hpColorSel.value = listed;
    el.hpColorDot.style.background = colour;
    el.hpCustomDrawer.classList.toggle('is-hidden', listed !== 'custom');
    if (!this.hasFocus(el.hpPicker) && HEX6_LOWER.test(colour)) el.hpPicker.value = colour;
  }

  renderDesk(config) {
    const { el } = this;
    const preset = config.deskThemePreset || 'auto';
    el.deskPresetSel.value = preset;
    el.deskCustomDrawer.classList.toggle('is-hidden', preset !== 'custom');
    const theme = this.deskThemeInForce();
    for (const input of DESK_INPUTS) {
      const element = el[input.el];
      const value = theme[input.theme];
      if (!this.hasFocus(element) && typeof value === 'string' && HEX6.test(value)) element.value = value.toLowerCase();
    }
    el.deskMouseWrap.classList.toggle('is-hidden', this.activeSeriesId === 'spider');
  }

  renderPomodoro(state, config) {
    const { el } = this;
    const remaining = isFiniteNumber(state.focusRemainingSec) ? state.focusRemainingSec : config.pomoFocusMin * 60;
    el.pomoClock.textContent = formatClock(remaining);
    el.pomoToday.textContent = `今日 ${state.todayPomodoros ?? 0} 次`;
    const phase = state.pomoPhase;
    const paused = state.pomoPaused === true;
    const running = phase === 'focus' || phase === 'break';
    el.pomoBadge.classList.toggle('focus', phase === 'focus');
    el.pomoBadge.classList.toggle('break', phase === 'break');
    if (phase === 'focus') el.pomoBadge.textContent = paused ? '专注已暂停' : '专注中';
    else if (phase === 'break') el.pomoBadge.textContent = paused ? '休息已暂停' : '休息中';
    else el.pomoBadge.textContent = '待机';
    if (!running) el.pomoToggle.textContent = '开始专注';
    else el.pomoToggle.textContent = paused ? '继续' : '暂停';
    el.pomoSkip.disabled = !running;
    el.pomoReset.disabled = !running;
    if (!this.hasFocus(el.pomoFocus)) el.pomoFocus.value = String(config.pomoFocusMin);
    if (!this.hasFocus(el.pomoBreak)) el.pomoBreak.value = String(config.pomoBreakMin);
    el.pomoCycle.checked = config.pomoAutoCycle === true;
    for (const button of this.doc.querySelectorAll('[data-spomo]')) {
      const preset = POMO_PRESETS.find((row) => row.id === button.dataset.spomo);
      button.classList.toggle('active', Boolean(preset)
        && preset.focusMin === config.pomoFocusMin && preset.breakMin === config.pomoBreakMin);
    }
    const interval = Number(config.waterIntervalMin ?? 45);
    const rest = interval > 0 ? `每${interval}分` : '不定时';
    el.pomoMeta.textContent = `${config.pomoFocusMin}/${config.pomoBreakMin} · ${rest}`;
  }

  renderSwitches(config) {
    const { el } = this;
    for (const flag of FLAG_SWITCHES) el[flag.el].classList.toggle('active', flagIsOn(config, flag));
    el.btnKeySound.classList.toggle('active', soundOn(config, 'key'));
    el.btnMouseSound.classList.toggle('active', soundOn(config, 'mouse'));
    const gameSafe = config.gameSafeMode !== false;
    el.gameSafeStatus.textContent = gameSafe ? '已开启 · 零进程探测 / 全屏自动穿透' : '已关闭 · 全屏不自动穿透';
    el.passthroughPill.classList.toggle('is-hidden', !(gameSafe && this.autoGamePassthrough));
    this.renderAutostartUI();
  }

  renderVolumes(config) {
    const rows = [
      ['key', this.el.keyVolRange, this.el.keyVolVal, this.el.keyVolRow],
      ['mouse', this.el.mouseVolRange, this.el.mouseVolVal, this.el.mouseVolRow],
    ];
    for (const [channel, slider, label, row] of rows) {
      const { pct, audible } = audibleChannel(config, channel);
      if (!this.hasFocus(slider)) slider.value = String(pct);
      label.textContent = audible ? `${pct}%` : '已静音';
      row.classList.toggle('is-muted', !audible);
    }
  }

  // ---- System panels ----------------------------------------------------------------------------

  wirePanels() {
    const { el } = this;
    el.btnRecheckPerm.addEventListener('click', () => this.checkPermission(true));
    el.btnOpenPerm.addEventListener('click', () => this.invoke(COMMAND.OPEN_INPUT_PERMISSION_SETTINGS).catch(() => {}));
    el.btnAutostart.addEventListener('click', () => this.toggleAutostart());

    el.btnCheckUpdate.addEventListener('click', () => this.checkForUpdate());
    el.updateBadge.addEventListener('click', () => {
      if (this.latestUpdate) this.openUpdateModal();
      else this.openExternal(this.productPage);
    });
    el.btnInstallUpdate.addEventListener('click', () => this.installUpdate());
    el.btnManualDownload.addEventListener('click', () => this.openExternal(this.updateFallbackUrl()));
    el.updateModalClose.addEventListener('click', () => this.closeUpdateModal());
    el.updateModal.addEventListener('click', (event) => {
      if (event.target === el.updateModal) this.closeUpdateModal();
    });

    el.btnOpenGuide.addEventListener('click', () => {
      if (this.nativeBridge) this.openExternal(this.guideUrl());
      else this.openInPage('./guide.html');
    });
    el.btnChangelogGuide.addEventListener('click', () => this.openExternal(this.guideUrl()));
    el.btnChangelog.addEventListener('click', () => this.openChangelog());
    el.changelogClose.addEventListener('click', () => this.closeChangelog());
    el.changelogModal.addEventListener('click', (event) => {
      if (event.target === el.changelogModal) this.closeChangelog();
    });

    this.wireTooltips();
    this.win.addEventListener('keydown', (event) => this.onKeyDown(event));
    this.win.addEventListener('focus', () => this.requery());
  }

  requery() {
    this.checkPermission(false);
    this.queryPrivilege();
    this.queryAutostart();
    this.queryPassthrough();
  }

  async checkPermission(asked) {
    const { el } = this;
    if (asked) {
      el.btnRecheckPerm.disabled = true;
      el.btnRecheckPerm.textContent = '检测中…';
    }
    const granted = await this.invoke(COMMAND.CHECK_INPUT_PERMISSION).catch(() => true);
    const denied = granted === false;
    el.permBanner.classList.toggle('show', denied);
    if (!denied) {
      el.permHint.classList.add('is-hidden');
    } else if (asked) {
      el.permHint.textContent = this.onLinux()
        ? '系统仍返回未授权：加入 input 组后需注销并重新登录才生效；已重新登录的话，请在终端运行 groups 确认其中有 input。'
        : '系统仍返回未授权：请在「辅助功能」选中旧条目点“−”删掉后，点“+”重新添加当前 ZazoZuzi.app 并重启。';
      el.permHint.classList.remove('is-hidden');
    }
    if (asked) {
      el.btnRecheckPerm.disabled = false;
      el.btnRecheckPerm.textContent = '重新检测';
    }
  }

  hidePermissionBanner() {
    this.el.permBanner.classList.remove('show');
    this.el.permHint.classList.add('is-hidden');
  }

  async queryPrivilege() {
    this.takePrivilege(await this.invoke(COMMAND.GET_INPUT_PRIVILEGE_STATUS).catch(() => null));
  }

  // The administrator panels belong to another system; the platform says how input access is given.
  takePrivilege(status) {
    if (!isRecord(status) || typeof status.platform !== 'string') return;
    this.privilege = { ...this.privilege, ...status };
    this.renderPermissionHelp();
  }

  onLinux() {
    return this.privilege.platform === 'linux';
  }

  // On Linux access comes from the user's groups: there is no settings pane to open.
  renderPermissionHelp() {
    const { el } = this;
    const linux = this.onLinux();
    el.permMsgMacos.classList.toggle('is-hidden', linux);
    el.permMsgLinux.classList.toggle('is-hidden', !linux);
    el.btnOpenPerm.classList.toggle('is-hidden', linux);
  }

  async queryAutostart() {
    this.takeAutostart(await this.invoke(COMMAND.GET_AUTOSTART_STATUS).catch(() => null));
  }

  takeAutostart(status) {
    if (!isRecord(status) || typeof status.supported !== 'boolean') return;
    this.autostart = { ...this.autostart, ...status };
    this.renderUI();
  }

  renderAutostartUI() {
    const button = this.el.btnAutostart;
    const status = this.autostart;
    const settingsOnly = status.mode === 'msix_settings';
    button.classList.toggle('is-hidden', status.supported !== true);
    button.disabled = this.autostartSwitching;
    button.classList.toggle('active', !settingsOnly && status.enabled === true);
    let label = settingsOnly ? '开机自启…' : '开机自启';
    if (this.autostartSwitching) label = '设置中…';
    button.querySelector('.toggle-label').textContent = label;
    // In place of a switch that cannot work here, the reason the native side gave.
    const why = status.supported !== true && typeof status.detail === 'string' ? status.detail : '';
    this.el.autostartWhy.textContent = why;
    this.el.autostartWhy.classList.toggle('is-hidden', why === '');
  }

  async toggleAutostart() {
    if (this.autostartSwitching || this.autostart.supported !== true) return;
    const message = this.el.autostartMsg;
    this.autostartSwitching = true;
    message.classList.add('is-hidden');
    this.renderAutostartUI();
    try {
      if (this.autostart.mode === 'msix_settings') {
        await this.invoke(COMMAND.OPEN_AUTOSTART_SETTINGS);
        this.showAutostartMessage(this.autostart.detail || '已打开 Windows 系统「启动应用」设置');
      } else {
        const status = await this.invoke(COMMAND.SET_AUTOSTART_ENABLED, { enabled: this.autostart.enabled !== true });
        if (isRecord(status) && typeof status.enabled === 'boolean') this.autostart = { ...this.autostart, ...status };
      }
    } catch (error) {
      this.showAutostartMessage(errorText(error) || '切换开机自启动失败');
    } finally {
      this.autostartSwitching = false;
      this.renderAutostartUI();
    }
  }

  showAutostartMessage(text) {
    this.el.autostartMsg.textContent = text;
    this.el.autostartMsg.classList.remove('is-hidden');
  }

  async queryPassthrough() {
    const inForce = await this.invoke(COMMAND.GET_GAME_PASSTHROUGH_STATE).catch(() => false);
    this.setPassthrough(inForce === true);
  }

  setPassthrough(inForce) {
    this.autoGamePassthrough = inForce;
    this.renderUI();
  }

  // ---- Updates ----------------------------------------------------------------------------------

  // Every update record carries the product page; the latest one wins.
  noteUpdateInfo(info) {
    if (isRecord(info) && typeof info.fallbackUrl === 'string' && info.fallbackUrl.trim() !== '') {
      this.productPage = info.fallbackUrl.trim();
    }
  }

  updateFallbackUrl() {
    const url = this.latestUpdate && this.latestUpdate.fallbackUrl;
    return typeof url === 'string' && url.trim() !== '' ? url.trim() : this.productPage;
  }

  guideUrl() {
    return `${this.productPage.replace(/\/+$/, '')}/guide.html`;
  }

  applyUpdateAvailable(info) {
    this.noteUpdateInfo(info);
    const badge = this.el.updateBadge;
    if (!isRecord(info) || info.hasUpdate !== true) {
      this.latestUpdate = null;
      badge.classList.add('is-hidden');
      return;
    }
    this.latestUpdate = info;
    badge.textContent = `发现 v${info.latestVersion} · 立即更新`;
    badge.classList.remove('is-hidden');
  }

  async syncCachedUpdate() {
    const info = await this.invoke(COMMAND.GET_CACHED_UPDATE).catch(() => null);
    this.noteUpdateInfo(info);
    if (isRecord(info) && info.hasUpdate === true) this.applyUpdateAvailable(info);
  }

  async checkForUpdate() {
    if (this.installing) {
      this.openUpdateModal();
      return;
    }
    const button = this.el.btnCheckUpdate;
    this.win.clearTimeout(this.checkRestoreTimer);
    button.disabled = true;
    button.textContent = '检查中…';
    try {
      const info = await this.invoke(COMMAND.CHECK_APP_UPDATE);
      this.noteUpdateInfo(info);
      if (isRecord(info) && info.hasUpdate === true) {
        this.applyUpdateAvailable(info);
        button.textContent = '检查更新';
        this.openUpdateModal(info);
      } else if (isRecord(info) && info.hasUpdate === false) {
        this.applyUpdateAvailable(null);
        button.textContent = '已是最新';
        this.checkRestoreTimer = this.win.setTimeout(() => {
          if (!button.disabled) button.textContent = '检查更新';
        }, LATEST_SHOWN_MS);
      } else {
        this.invoke(COMMAND.OPEN_EXTERNAL_URL, { url: this.productPage }).catch(() => {});
        button.textContent = '检查更新';
      }
    } catch {
      this.el.updateBadge.textContent = '检查失败 · 官网下载';
      this.el.updateBadge.classList.remove('is-hidden');
      button.textContent = '检查更新';
    } finally {
      button.disabled = false;
    }
  }

  async onOpenUpdateSheet() {
    if (!this.latestUpdate) await this.syncCachedUpdate();
    if (this.latestUpdate) this.openUpdateModal();
    else this.checkForUpdate();
  }

  openUpdateModal(info = this.latestUpdate) {
    if (!isRecord(info) || info.hasUpdate !== true) return;
    const { el } = this;
    this.latestUpdate = info;
    el.updCurVer.textContent = `v${givenText(info.currentVersion) || APP_VERSION}`;
    el.updNextVer.textContent = `v${info.latestVersion}`;
    const notes = typeof info.notes === 'string' ? info.notes.trim() : '';
    el.updNotes.textContent = notes || DEFAULT_NOTES;
    if (!this.installing) {
      el.updMsg.classList.add('is-hidden');
      el.updProgressWrap.classList.add('is-hidden');
      el.updProgressFill.style.width = '0%';
      el.updProgressPct.textContent = '0%';
      el.updProgressLabel.textContent = '准备下载…';
      el.btnInstallUpdate.disabled = false;
      el.btnInstallUpdate.textContent = '一键下载并安装重启';
      el.updateModalClose.disabled = false;
    }
    el.updateModal.classList.remove('is-hidden');
  }

  closeUpdateModal() {
    if (this.installing) return;
    this.el.updateModal.classList.add('is-hidden');
  }

  async installUpdate() {
    if (this.installing) return;
    const { el } = this;
    this.installing = true;
    el.updMsg.classList.add('is-hidden');
    el.updateModalClose.disabled = true;
    el.btnInstallUpdate.disabled = true;
    el.btnInstallUpdate.textContent = '正在准备下载…';
    el.updProgressWrap.classList.remove('is-hidden');
    el.updProgressLabel.textContent = '正在连接更新服务器…';
    el.updProgressPct.textContent = '0%';
    el.updProgressFill.style.width = '0%';
    try {
      await this.invoke(COMMAND.INSTALL_APP_UPDATE);
    } catch (error) {
      this.applyUpdateProgress({ stage: 'error', message: errorText(error) || '更新安装失败，请重试或手动前往官网下载' });
    }
  }

  applyUpdateProgress(record) {
    if (!isRecord(record)) return;
    const { el } = this;
    const view = describeProgress(record);
    el.updProgressWrap.classList.remove('is-hidden');
    if (view.fill !== null) el.updProgressFill.style.width = `${view.fill}%`;
    if (view.pct !== null) el.updProgressPct.textContent = view.pct;
    if (view.label !== null) el.updProgressLabel.textContent = view.label;
    if (view.button !== null) el.btnInstallUpdate.textContent = view.button;
    if (view.stage === 'error') {
      this.installing = false;
      el.btnInstallUpdate.disabled = false;
      el.updateModalClose.disabled = false;
      el.updMsg.textContent = view.error;
      el.updMsg.classList.add('error');
      el.updMsg.classList.remove('is-hidden');
    }
  }

  openExternal(url) {
    this.invoke(COMMAND.OPEN_EXTERNAL_URL, { url }).catch(() => this.openInPage(url));
  }

  openInPage(url) {
    const address = webAddress(url, this.win.location.href);
    if (address) this.win.open(address, '_blank', 'noopener,noreferrer');
  }

  // ---- Changelog --------------------------------------------------------------------------------

  readSeenVersion() {
    try {
      return this.win.localStorage.getItem(SEEN_CHANGELOG_KEY);
    } catch {
      return null;
    }
  }

  renderChangelogDot() {
    this.el.verDot.classList.toggle('is-hidden', this.readSeenVersion() === APP_VERSION);
  }

  openChangelog() {
    this.hideTip();
    if (!this.changelogDrawn) {
      this.el.changelogList.replaceChildren(...CHANGELOG_RELEASES.map((release) => releaseCard(this.doc, release, RELEASE_CARD)));
      this.changelogDrawn = true;
    }
    try {
      this.win.localStorage.setItem(SEEN_CHANGELOG_KEY, APP_VERSION);
    } catch {
      // Without storage the dot keeps showing; nothing else depends on it.
    }
    this.renderChangelogDot();
    this.el.changelogModal.classList.remove('is-hidden');
  }

  closeChangelog() {
    this.el.changelogModal.classList.add('is-hidden');
  }

  // ---- Tooltips and keys ------------------------------------------------------------------------

  wireTooltips() {
    for (const icon of this.doc.querySelectorAll('.tip-icon[data-tip]')) {
      icon.addEventListener('pointerenter', () => this.showTip(icon));
      icon.addEventListener('focus', () => this.showTip(icon));
      icon.addEventListener('pointerleave', () => this.hideTipOf(icon));
      icon.addEventListener('blur', () => this.hideTipOf(icon));
      icon.addEventListener('click', (event) => {
        event.preventDefault();
        event.stopPropagation();
        this.toggleTip(icon);
      });
      icon.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        event.stopPropagation();
        this.toggleTip(icon);
      });
    }
    this.doc.addEventListener('scroll', () => this.hideTip(), true);
  }

  showTip(anchor) {
    const popover = this.el.tipPopover;
    this.activeTipAnchor = anchor;
    popover.textContent = anchor.dataset.tip;
    popover.classList.remove('is-hidden', 'show');
    const place = placeTip(anchor.getBoundingClientRect(), popover.getBoundingClientRect(), this.win.innerWidth);
    popover.style.left = `${place.left}px`;
    popover.style.top = `${place.top}px`;
    this.win.requestAnimationFrame(() => {
      if (this.activeTipAnchor === anchor) popover.classList.add('show');
    });
  }

  hideTip() {
    this.activeTipAnchor = null;
    this.el.tipPopover.classList.remove('show');
    this.el.tipPopover.classList.add('is-hidden');
  }

  hideTipOf(anchor) {
    if (this.activeTipAnchor === anchor) this.hideTip();
  }

  toggleTip(anchor) {
    if (this.activeTipAnchor === anchor) this.hideTip();
    else this.showTip(anchor);
  }

  onKeyDown(event) {
    if (event.key !== 'Escape') return;
    if (this.selects.getOpen()) {
      this.selects.closeAll(true);
      event.preventDefault();
      return;
    }
    this.hideTip();
    this.closeUpdateModal();
    this.closeChangelog();
  }
}

if (typeof document !== 'undefined' && document.querySelector('.settings-shell')) {
  new SettingsConsole(document, window).start();
}
