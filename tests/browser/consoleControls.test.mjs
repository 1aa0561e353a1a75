// The settings console's controls on the fake bridge: the page as it stands without its script,
// the start order, what every control broadcasts, the pomodoro entries' clamps, the sound rules
// and the redraw from the pet window's state snapshots.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startConsoleSuite } from './lib/consoleFixtures.mjs';
import { ELEMENT_IDS } from '../../web/src/settings.js';

let suite;

before(async () => {
  suite = await startConsoleSuite();
});

after(async () => {
  await suite.close();
});

// Tall enough that no control needs the page scrolled: a scroll closes an open drop-down.
const TALL = { width: 368, height: 1400 };

const withConsole = (options, body) => suite.withConsole({ viewport: TALL, ...options }, body);

test('without its script the page already shows its static defaults, every id once', () => withConsole({ block: ['/src/settings.js'], bridge: false }, async (c) => {
  const seen = await c.page.evaluate((ids) => {
    const text = (id) => document.getElementById(id).textContent;
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    const all = Array.from(document.querySelectorAll('[id]'), (e) => e.id);
    return {
      missing: ids.filter((id) => document.querySelectorAll(`[id="${id}"]`).length !== 1),
      duplicated: all.filter((id, at) => all.indexOf(id) !== at),
      title: document.title,
      header: document.querySelector('.settings-title').textContent.replace(/\s+/g, ' ').trim(),
      slider: document.getElementById('s-scale-range').value,
      scale: text('s-scale-val'),
      badge: text('s-pomo-badge'),
      clock: text('s-pomo-clock'),
      disabled: ['s-pomo-skip', 's-pomo-reset'].map((id) => document.getElementById(id).disabled),
      sectionsOpen: Array.from(document.querySelectorAll('details'), (d) => d.open),
      version: text('s-ver-text'),
      on: Array.from(document.querySelectorAll('.toggle-btn.active'), (b) => b.id),
      visible: ['perm-banner', 's-update-badge', 's-ver-dot', 's-update-modal', 's-changelog-modal', 's-tip-popover', 's-game-passthrough-pill'].filter(shown),
    };
  }, Object.values(ELEMENT_IDS));
  assert.deepEqual(seen, {
    missing: [],
    duplicated: [],
    title: '禾伙 · 桌面控制台',
    header: '禾伙 ZazoZuzi',
    slider: '100',
    scale: '100%',
    badge: '待机',
    clock: '25:00',
    disabled: [true, true],
    sectionsOpen: [false, false, false],
    version: 'v0.4.0',
    on: ['s-btn-key-chips', 's-btn-key-sound', 's-btn-mouse-sound', 's-btn-game-safe'],
    visible: [],
  });
}));

test('at start it asks the native side, listens for snapshots, asks for one, then listens to the rest', () => withConsole({}, async (c) => {
  assert.deepEqual(await c.log(), [
    'invoke:check_input_permission',
    'invoke:get_input_privilege_status',
    'invoke:get_autostart_status',
    'invoke:get_game_passthrough_state',
    'invoke:get_cached_update',
    'listen:pet-state-update',
    'emit:pet-action',
    'listen:app-update-available',
    'listen:open-update-sheet',
    'listen:app-update-progress',
    'listen:input-permission-changed',
    'listen:input-privilege-changed',
    'listen:autostart-changed',
    'listen:game-passthrough-changed',
  ]);
  assert.deepEqual(await c.actions(), ['request_state']);
}));

test('"request_state" waits until the snapshot listener is registered', () => withConsole({ deferListen: true }, async (c) => {
  assert.deepEqual(await c.emits(), []);
  await c.settle('listen:pet-state-update');
  await c.page.waitForFunction(() => window.__fake.emits.length === 1);
  assert.deepEqual(await c.actions(), ['request_state']);
}));

// Each row drives one control from the default record (or from `state` first) and lists what it
// broadcast: config patches and pet actions.
const CONTROLS = [
  {
    name: 'a series sends its default skin and shows only its own skins',
    act: (c) => c.page.click('.series-btn[data-series="spider"]'),
    patches: [{ skin: 'ink_spider' }],
    check: async (c) => assert.equal(await c.hidden('#s-skin-pills'), true),
  },
  { name: 'the series already shown sends nothing', act: (c) => c.page.click('.series-btn[data-series="cat"]'), patches: [] },
  { name: 'a skin', act: (c) => c.page.click('.skin-btn[data-skin="silver_fold"]'), patches: [{ skin: 'silver_fold' }] },
  { name: 'a size tick', act: (c) => c.page.click('.tick-mark[data-scale="1.25"]'), patches: [{ petScale: 1.25 }] },
  { name: 'the size slider', act: (c) => c.page.locator('#s-scale-range').fill('135'), patches: [{ petScale: 1.35 }] },
  {
    name: 'a look while the accessory is off also puts it on',
    state: { headphoneMode: 'off' },
    section: 's-disc-dressup',
    act: (c) => c.choose('s-hp-style-sel', '复古细梁'),
    patches: [{ headphoneStyle: 'retro', headphoneMode: 'always' }],
  },
  {
    name: 'the accessory timing',
    section: 's-disc-dressup',
    act: (c) => c.choose('s-hp-mode-sel', '关闭'),
    patches: [{ headphoneMode: 'off' }],
  },
  {
    name: 'an accessory colour',
    section: 's-disc-dressup',
    act: (c) => c.choose('s-hp-color-sel', '樱花粉'),
    patches: [{ headphoneColor: '#e89bb0' }],
  },
  {
    name: '"自定义颜色…" sends nothing and opens the drawer; the picker sends, the list stays on custom',
    section: 's-disc-dressup',
    act: async (c) => {
      await c.choose('s-hp-color-sel', '自定义颜色…');
      assert.equal(await c.hidden('#s-hp-custom-drawer'), false);
      await c.choose('s-hp-color-sel', '自定义颜色…');
      assert.deepEqual(await c.patches(), []);
      await c.page.locator('#s-hp-picker').fill('#e89bb0');
    },
    patches: [{ headphoneColor: '#e89bb0' }],
    check: async (c) => {
      assert.equal(await c.page.inputValue('#s-hp-color-sel'), 'custom');
      assert.equal(await c.hidden('#s-hp-custom-drawer'), false);
    },
  },
  {
    name: '"自定义配色…" on "auto" sends the colours the keyboard shows now',
    state: { skin: 'british_blue' },
    section: 's-disc-dressup',
    act: (c) => c.choose('s-desk-preset-sel', '自定义配色…'),
    patches: [{
      deskThemePreset: 'custom', deskBaseColor: '#3a3e46', deskKeyColor: '#edf0f5', deskAccentColor: '#dfbe55', deskMouseColor: '#edf0f5',
    }],
    check: async (c) => assert.equal(await c.hidden('#s-desk-custom-drawer'), false),
  },
  {
    name: 'a desk preset sends its four colours',
    section: 's-disc-dressup',
    act: (c) => c.choose('s-desk-preset-sel', '极夜暗黑'),
    patches: [{
      deskThemePreset: 'noir_stealth', deskBaseColor: '#141518', deskKeyColor: '#2b2d33', deskAccentColor: '#ff7a45', deskMouseColor: '#25272c',
    }],
  },
  {
    name: '"跟随皮肤" sends only the preset',
    state: { deskThemePreset: 'noir_stealth' },
    section: 's-disc-dressup',
    act: (c) => c.choose('s-desk-preset-sel', '跟随皮肤'),
    patches: [{ deskThemePreset: 'auto' }],
  },
  {
    name: 'a desk colour moved off a preset carries the theme in force, once',
    state: { deskThemePreset: 'matcha_latte' },
    section: 's-disc-dressup',
    act: async (c) => {
      await c.choose('s-desk-preset-sel', '自定义配色…');
      await c.clearRecords();
      await c.sendState({ deskThemePreset: 'matcha_latte' });
      await c.page.evaluate(() => {
        const input = document.getElementById('s-desk-accent');
        input.value = '#112233';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.value = '#445566';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    },
    patches: [
      { deskThemePreset: 'custom', deskBaseColor: '#384a3c', deskKeyColor: '#f5f7ef', deskAccentColor: '#112233', deskMouseColor: '#f5f7ef' },
      { deskThemePreset: 'custom', deskAccentColor: '#445566' },
    ],
  },
  {
    name: 'a pomodoro preset sends both lengths',
    section: 's-pomo-card details',
    act: (c) => c.page.click('[data-spomo="45-10"]'),
    patches: [{ pomoFocusMin: 45, pomoBreakMin: 10 }],
  },
  {
    name: 'the auto cycle box',
    section: 's-pomo-card details',
    act: (c) => c.page.uncheck('#s-pomo-cycle'),
    patches: [{ pomoAutoCycle: false }],
  },
  {
    name: 'the rest interval list',
    section: 's-pomo-card details',
    act: (c) => c.choose('s-water-interval', '关闭'),
    patches: [{ waterIntervalMin: 0 }],
  },
  {
    name: 'the pomodoro and rest buttons are actions',
    state: {},
    pomo: { pomoPhase: 'focus' },
    act: async (c) => {
      for (const id of ['s-pomo-toggle', 's-pomo-skip', 's-pomo-reset', 's-btn-rest-now']) await c.page.click(`#${id}`);
    },
    actions: ['pomo_toggle', 'pomo_skip', 'pomo_reset', 'trigger_water'],
  },
  {
    name: 'the switches flip their keys; a missing key counts as its default',
    section: 's-disc-prefs',
    state: { showKeyChips: undefined, gameSafeMode: undefined },
    act: async (c) => {
      for (const id of ['key-chips', 'numpad', 'privacy', 'lock', 'lefthand', 'game-safe']) await c.page.click(`#s-btn-${id} .toggle-label`);
    },
    patches: [
      { showKeyChips: false }, { showNumpad: true }, { privacyMode: true },
      { lockClickThrough: true }, { leftHandedMouse: true }, { gameSafeMode: false },
    ],
  },
  {
    name: 'nap and position',
    section: 's-disc-prefs',
    act: async (c) => {
      await c.page.click('#s-btn-sleep');
      await c.page.click('#s-btn-reset-pos');
      assert.deepEqual((await c.calls('reset_pet_position')).length, 1);
    },
    actions: ['toggle_sleep'],
  },
];

test('every control broadcasts its patch or its action', async (t) => {
  for (const row of CONTROLS) {
    await t.test(row.name, () => withConsole({}, async (c) => {
      if (row.state || row.pomo) await c.sendState(row.state || {}, row.pomo || {});
      if (row.section) await c.page.click(`#${row.section} > summary`);
      await c.clearRecords();
      await row.act(c);
      assert.deepEqual(await c.patches(), row.patches || []);
      assert.deepEqual(await c.actions(), row.actions || []);
      if (row.check) await row.check(c);
    }));
  }
});

test('the minute entries clamp what is typed', () => withConsole({}, async (c) => {
  await c.page.click('#s-pomo-card details > summary');
  const cases = [
    ['#s-pomo-focus', '0', { pomoFocusMin: 25 }],
    ['#s-pomo-focus', '', { pomoFocusMin: 25 }],
    ['#s-pomo-focus', '200', { pomoFocusMin: 120 }],
    ['#s-pomo-focus', '7.6', { pomoFocusMin: 8 }],
    ['#s-pomo-focus', '-3', { pomoFocusMin: 1 }],
    ['#s-pomo-break', '0', { pomoBreakMin: 5 }],
    ['#s-pomo-break', '', { pomoBreakMin: 5 }],
    ['#s-pomo-break', '75', { pomoBreakMin: 60 }],
    ['#s-pomo-break', '2.4', { pomoBreakMin: 2 }],
  ];
  for (const [selector, typed, patch] of cases) {
    await c.clearRecords();
    await c.page.locator(selector).fill(typed);
    await c.page.locator(selector).blur();
    assert.deepEqual(await c.patches(), [patch], `${selector} ${JSON.stringify(typed)}`);
  }
}));

test('sound switches and sliders follow the sound rules', async (t) => {
  const rows = [
    {
      name: 'switching the key sound off keeps the shared flag for the mouse',
      act: (c) => c.page.click('#s-btn-key-sound'),
      patches: [{ keySoundEnabled: false, soundEnabled: true }],
      actions: [],
    },
    {
      name: 'switching a silent channel on at volume 0 restores 70 % and plays a preview',
      state: { keySoundEnabled: false, keySoundVolume: 0 },
      act: (c) => c.page.click('#s-btn-key-sound'),
      patches: [{ keySoundEnabled: true, soundEnabled: true, keySoundVolume: 0.7 }],
      actions: ['preview_key_sound'],
    },
    {
      name: 'switching the last channel off clears the shared flag',
      state: { keySoundEnabled: false },
      act: (c) => c.page.click('#s-btn-mouse-sound'),
      patches: [{ mouseSoundEnabled: false, soundEnabled: false }],
      actions: [],
    },
    {
      name: 'an old record with only the shared flag off counts both channels off',
      state: { keySoundEnabled: undefined, mouseSoundEnabled: undefined, soundEnabled: false },
      act: (c) => c.page.click('#s-btn-mouse-sound'),
      patches: [{ mouseSoundEnabled: true, soundEnabled: true }],
      actions: ['preview_mouse_sound'],
    },
    {
      name: 'raising a silent channel\'s volume switches it on; the release plays one preview',
      state: { keySoundEnabled: false, keySoundVolume: 0 },
      act: (c) => c.page.locator('#s-key-vol-range').fill('5'),
      patches: [{ keySoundVolume: 0.05, keySoundEnabled: true, soundEnabled: true }],
      actions: ['preview_key_sound'],
    },
    {
      name: 'the slider at 0 only mutes the row, the switch stays on',
      act: (c) => c.page.locator('#s-mouse-vol-range').fill('0'),
      patches: [{ mouseSoundVolume: 0 }],
      actions: [],
      check: async (c) => {
        assert.equal(await c.text('#s-mouse-vol-val'), '已静音');
        assert.equal(await c.has('#s-mouse-vol-row', 'is-muted'), true);
        assert.equal(await c.has('#s-btn-mouse-sound', 'active'), true);
        assert.match(await c.text('#s-prefs-meta'), / · 仅键盘 70%$/);
      },
    },
  ];
  for (const row of rows) {
    await t.test(row.name, () => withConsole({}, async (c) => {
      if (row.state) await c.sendState(row.state);
      await c.openSection('s-disc-prefs');
      await c.clearRecords();
      await row.act(c);
      assert.deepEqual(await c.patches(), row.patches);
      assert.deepEqual(await c.actions(), row.actions);
      if (row.check) await row.check(c);
    }));
  }
});

test('the interaction summary lists the switches that are on and one sound tag', () => withConsole({
  answers: { get_autostart_status: { enabled: true, supported: true, mode: 'xdg_autostart', detail: null } },
}, async (c) => {
  const summaries = [
    [{}, '自启 · 安全游戏 · 音效 70%'],
    [{ keySoundVolume: 0.5 }, '自启 · 安全游戏 · 键50%/鼠70%'],
    [{ keySoundEnabled: false, mouseSoundEnabled: false, soundEnabled: false }, '自启 · 安全游戏 · 静音'],
    [{ mouseSoundEnabled: false, keySoundVolume: 0.35 }, '自启 · 安全游戏 · 仅键盘 35%'],
    [
      { gameSafeMode: false, showNumpad: true, showKeyChips: false, privacyMode: true, lockClickThrough: true, leftHandedMouse: true, keySoundVolume: 0 },
      '自启 · 数字键 · 无字母 · 隐私 · 穿透 · 左手 · 仅鼠标 70%',
    ],
  ];
  for (const [config, text] of summaries) {
    await c.sendState(config);
    assert.equal(await c.text('#s-prefs-meta'), text);
  }
}));

test('a snapshot redraws the pomodoro card, the counters and the rest and nap buttons', async (t) => {
  const rows = [
    {
      name: 'a running focus',
      state: { pomoPhase: 'focus', focusRemainingSec: 1499.2, todayPomodoros: 3, todayKeystrokes: 1234, todayClicks: 56 },
      want: { badge: '专注中', badgeClass: 'focus', clock: '25:00', toggle: '暂停', skip: false, today: '今日 3 次', telemetry: '敲键 1234 · 点击 56' },
    },
    {
      name: 'a paused focus with 90.2 s left',
      state: { pomoPhase: 'focus', pomoPaused: true, focusRemainingSec: 90.2 },
      want: { badge: '专注已暂停', badgeClass: 'focus', clock: '01:31', toggle: '继续', skip: false },
    },
    {
      name: 'a running break',
      state: { pomoPhase: 'break', focusRemainingSec: 299 },
      want: { badge: '休息中', badgeClass: 'break', clock: '04:59', toggle: '暂停', skip: false },
    },
    {
      name: 'a paused break',
      state: { pomoPhase: 'break', pomoPaused: true, focusRemainingSec: 6000 },
      want: { badge: '休息已暂停', badgeClass: 'break', clock: '100:00', toggle: '继续', skip: false },
    },
    {
      name: 'idle without a remaining time shows the focus length',
      state: { focusRemainingSec: undefined },
      config: { pomoFocusMin: 45 },
      want: { badge: '待机', badgeClass: null, clock: '45:00', toggle: '开始专注', skip: true },
    },
    {
      name: 'the rest reminder',
      state: { mode: 'break_reminder' },
      want: { rest: ['结束休息', true], sleep: ['切换打盹', false] },
    },
    {
      name: 'asleep',
      state: { mode: 'sleepy' },
      want: { rest: ['休息一下', false], sleep: ['唤醒伙伴', true] },
    },
  ];
  for (const row of rows) {
    await t.test(row.name, () => withConsole({}, async (c) => {
      await c.sendState(row.config || {}, row.state);
      const got = await c.page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        const badge = el('s-pomo-badge');
        return {
          badge: badge.textContent,
          badgeClass: ['focus', 'break'].find((k) => badge.classList.contains(k)) || null,
          clock: el('s-pomo-clock').textContent,
          toggle: el('s-pomo-toggle').textContent,
          skip: el('s-pomo-skip').disabled && el('s-pomo-reset').disabled,
          today: el('s-pomo-today').textContent,
          telemetry: el('s-telemetry').textContent,
          rest: [el('s-btn-rest-now').textContent, el('s-btn-rest-now').classList.contains('active')],
          sleep: [el('s-btn-sleep').textContent, el('s-btn-sleep').classList.contains('active')],
        };
      });
      for (const [key, value] of Object.entries(row.want)) assert.deepEqual(got[key], value, key);
    }));
  }
});

test('a snapshot replaces the whole record: size, skins, lists, drawers and summaries follow it', () => withConsole({}, async (c) => {
  await c.page.click('.tick-mark[data-scale="1.5"]');
  assert.equal(await c.text('#s-scale-val'), '150%', 'the console answers at once');
  await c.sendState({
    skin: 'ink_spider', petScale: 1.26, headphoneStyle: 'glasses', headphoneMode: 'always', headphoneColor: '#ABCDEF',
    deskThemePreset: 'custom', waterIntervalMin: 120, pomoFocusMin: 50, pomoBreakMin: 10,
  });
  const got = await c.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const trigger = (id) => document.querySelector(`.cselect-trigger[data-for-select="${id}"]`).textContent;
    return {
      scale: [el('s-scale-val').textContent, el('s-scale-range').value],
      ticks: Array.from(document.querySelectorAll('.tick-mark.active'), (t) => t.dataset.scale),
      series: Array.from(document.querySelectorAll('.series-btn.active'), (b) => b.dataset.series),
      skinRowHidden: el('s-skin-pills').classList.contains('is-hidden'),
      mouseColourHidden: el('s-desk-mouse-wrap').classList.contains('is-hidden'),
      colour: [el('s-hp-color-sel').value, trigger('s-hp-color-sel'), el('s-hp-custom-drawer').classList.contains('is-hidden')],
      style: trigger('s-hp-style-sel'),
      water: [el('s-water-interval').selectedIndex, trigger('s-water-interval')],
      dressup: el('s-dressup-meta').textContent,
      pomoMeta: el('s-pomo-meta').textContent,
      minutes: [el('s-pomo-focus').value, el('s-pomo-break').value],
      presetsActive: document.querySelectorAll('[data-spomo].active').length,
      deskDrawerHidden: el('s-desk-custom-drawer').classList.contains('is-hidden'),
    };
  });
  assert.deepEqual(got, {
    scale: ['126%', '125'],
    ticks: ['1.25'],
    series: ['spider'],
    skinRowHidden: true,
    mouseColourHidden: true,
    colour: ['custom', '自定义颜色…', false],
    style: '极简圆框眼镜',
    water: [-1, '关闭'],
    dressup: '极简圆框眼镜 · 自定义键鼠',
    pomoMeta: '50/10 · 每120分',
    minutes: ['50', '10'],
    presetsActive: 0,
    deskDrawerHidden: false,
  });
  await c.sendState({ headphoneMode: 'off', waterIntervalMin: 0, pomoFocusMin: 45, pomoBreakMin: 10 });
  assert.equal(await c.text('#s-dressup-meta'), '无配饰 · 跟随皮肤');
  assert.equal(await c.text('#s-pomo-meta'), '45/10 · 不定时');
  assert.equal(await c.page.$eval('[data-spomo="45-10"]', (b) => b.classList.contains('active')), true);
}));

test('inputs that hold the focus keep what the user is typing through a snapshot', () => withConsole({}, async (c) => {
  await c.page.click('#s-pomo-card details > summary');
  await c.page.locator('#s-pomo-focus').fill('33');
  await c.sendState({ pomoFocusMin: 25, pomoBreakMin: 7 });
  assert.equal(await c.page.inputValue('#s-pomo-focus'), '33');
  assert.equal(await c.page.inputValue('#s-pomo-break'), '7');
}));

test('the drop-downs show their badges: colour swatches and desk palettes', () => withConsole({}, async (c) => {
  await c.sendState({ skin: 'silver_fold', headphoneColor: '#123456' });
  await c.openSection('s-disc-dressup');
  const badges = await c.page.evaluate(() => {
    const badge = (id) => document.querySelector(`.cselect-trigger[data-for-select="${id}"] .cselect-main`).firstElementChild;
    const colour = badge('s-hp-color-sel');
    const palette = badge('s-desk-preset-sel');
    return {
      colour: [colour.className, colour.style.backgroundColor],
      palette: [palette.className, ...Array.from(palette.children, (dot) => dot.style.backgroundColor)],
      style: badge('s-hp-style-sel').className,
    };
  });
  assert.deepEqual(badges, {
    colour: ['cselect-swatch', 'rgb(18, 52, 86)'],
    palette: ['cselect-palette', 'rgb(92, 90, 85)', 'rgb(236, 232, 223)', 'rgb(215, 195, 106)'],
    style: 'cselect-value',
  });
  await c.page.click('.cselect-trigger[data-for-select="s-hp-color-sel"]');
  const menu = await c.page.$$eval('.cselect-menu .cselect-option-main > :first-child', (list) => list.map((e) => e.className));
  assert.deepEqual(menu, [...Array(6).fill('cselect-swatch'), 'cselect-swatch is-rainbow']);
}));

test('closing a section closes its open drop-down', () => withConsole({}, async (c) => {
  await c.openSection('s-disc-dressup');
  await c.page.click('.cselect-trigger[data-for-select="s-hp-mode-sel"]');
  await c.page.evaluate(() => { document.getElementById('s-disc-dressup').open = false; });
  await c.page.waitForFunction(() => !document.querySelector('.cselect-menu'));
}));

test('an empty snapshot, or one without a record, keeps the console\'s copy of the record', () => withConsole({}, async (c) => {
  await c.sendState({ petScale: 1.5 });
  await c.fire('pet-state-update', {});
  await c.fire('pet-state-update', null);
  await c.fire('pet-state-update', { config: null, mode: 'sleepy' });
  assert.equal(await c.text('#s-scale-val'), '150%');
  assert.equal(await c.text('#s-btn-sleep'), '唤醒伙伴');
}));
