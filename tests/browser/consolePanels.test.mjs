// The settings console's system panels on the fake bridge: the input permission banner, the login
// item switch, the game pass-through pill, the update badge and dialog in every stage, the
// changelog with its seen version, the help tooltips, Escape and the re-queries on focus.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startConsoleSuite } from './lib/consoleFixtures.mjs';

let suite;

before(async () => {
  suite = await startConsoleSuite();
});

after(async () => {
  await suite.close();
});

const withConsole = (options, body) => suite.withConsole(options, body);

const PRODUCT_PAGE = 'https://zazozuzi.com/';
const STATUS = (enabled) => ({ enabled, supported: true, mode: 'xdg_autostart', detail: null });
const UNSUPPORTED = Object.freeze({
  enabled: false, supported: false, mode: 'xdg_autostart', detail: '程序路径中的“$”会被各启动器解析得不一致，无法设置开机自启',
});
const UPDATE = Object.freeze({
  hasUpdate: true,
  currentVersion: '0.4.0',
  latestVersion: '0.4.1',
  notes: '  修复若干问题\n提升稳定性  ',
  pubDate: '2026-12-01 8:30:00.0 +00:00:00',
  canAutoInstall: true,
  fallbackUrl: 'https://downloads.example.test/zz/',
});
const UP_TO_DATE = Object.freeze({ ...UPDATE, hasUpdate: false, latestVersion: '0.4.0', notes: '', pubDate: null });

// What the update dialog shows now.
const dialog = (c) => c.page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  const hidden = (id) => el(id).classList.contains('is-hidden');
  return {
    open: !hidden('s-update-modal'),
    versions: [el('s-upd-cur-ver').textContent, el('s-upd-next-ver').textContent],
    notes: el('s-upd-notes').textContent,
    progress: hidden('s-upd-progress-wrap') ? null : {
      label: el('s-upd-progress-label').textContent,
      pct: el('s-upd-progress-pct').textContent,
      fill: el('s-upd-progress-fill').style.width,
    },
    button: [el('s-btn-install-update').textContent, el('s-btn-install-update').disabled],
    closeDisabled: el('s-update-modal-close').disabled,
    msg: hidden('s-upd-msg') ? null : [el('s-upd-msg').textContent, el('s-upd-msg').classList.contains('error')],
  };
});

const footer = (c) => c.page.evaluate(() => {
  const badge = document.getElementById('s-update-badge');
  const check = document.getElementById('s-btn-check-update');
  return { badge: badge.classList.contains('is-hidden') ? null : badge.textContent, check: [check.textContent, check.disabled] };
});

test('without the native side: no banner, no login switch, checks open nothing, the guide opens next to the page', () => withConsole({ bridge: false }, async (c) => {
  assert.equal(await c.has('#perm-banner', 'show'), false);
  await c.openSection('s-disc-prefs');
  assert.equal(await c.hidden('#s-btn-autostart'), true);
  assert.equal(await c.hidden('#s-autostart-why'), true, 'no reason without a native side');
  await c.page.click('#s-btn-check-update');
  await c.page.waitForFunction(() => !document.getElementById('s-btn-check-update').disabled);
  assert.deepEqual(await footer(c), { badge: null, check: ['检查更新', false] });
  assert.deepEqual(await c.opened(), []);
  await c.page.click('#s-btn-open-guide');
  const [opened] = await c.opened();
  assert.equal(opened.url, new URL('/guide.html', c.page.url()).href);
  assert.equal(opened.target, '_blank');
  assert.match(opened.features, /noopener/);
}));

test('the permission banner: shown when denied, rechecked by hand, hidden once granted', () => withConsole({
  answers: { check_input_permission: false },
}, async (c) => {
  const banner = () => c.page.evaluate(() => ({
    shown: document.getElementById('perm-banner').classList.contains('show'),
    hint: document.getElementById('perm-hint-msg').classList.contains('is-hidden') ? null : document.getElementById('perm-hint-msg').textContent,
    button: [document.getElementById('btn-recheck-perm').textContent, document.getElementById('btn-recheck-perm').disabled],
  }));
  assert.deepEqual(await banner(), { shown: true, hint: null, button: ['重新检测', false] });

  await c.page.click('#btn-recheck-perm');
  await c.page.waitForFunction(() => !document.getElementById('perm-hint-msg').classList.contains('is-hidden'));
  assert.deepEqual(await banner(), {
    shown: true,
    hint: '系统仍返回未授权：请在「辅助功能」选中旧条目点“−”删掉后，点“+”重新添加当前 ZazoZuzi.app 并重启。',
    button: ['重新检测', false],
  });

  await c.page.click('#btn-open-perm');
  assert.equal((await c.calls('open_input_permission_settings')).length, 1);

  await c.answer('check_input_permission', { value: true });
  await c.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await c.page.waitForFunction(() => !document.getElementById('perm-banner').classList.contains('show'));
  assert.deepEqual(await banner(), { shown: false, hint: null, button: ['重新检测', false] });
}));

// What of the permission banner shows, and its texts.
const permissionBanner = (c) => c.page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  const shown = (id) => el(id).getClientRects().length > 0;
  return {
    shown: ['perm-banner', 'perm-msg-macos', 'perm-msg-linux', 'perm-hint-msg', 'btn-open-perm', 'btn-recheck-perm'].filter(shown),
    message: ['perm-msg-macos', 'perm-msg-linux'].filter(shown).map((id) => el(id).textContent),
    hint: shown('perm-hint-msg') ? el('perm-hint-msg').textContent : null,
  };
});

const LINUX = Object.freeze({ platform: 'linux', isElevated: false, detectedElevatedWindow: false, canRelaunchAsAdmin: false });

test('on Linux the banner says how to be given input access for good and offers no settings pane', () => withConsole({
  answers: { check_input_permission: false, get_input_privilege_status: LINUX },
}, async (c) => {
  await c.page.waitForFunction(() => !document.getElementById('perm-msg-linux').classList.contains('is-hidden'));
  assert.deepEqual(await permissionBanner(c), {
    shown: ['perm-banner', 'perm-msg-linux', 'btn-recheck-perm'],
    message: ['未开启全局键鼠监听：Wayland 会话中，其他应用里的键鼠只能从系统输入设备读取。请在终端运行 sudo usermod -aG input $USER 把当前用户加入 input 组，然后注销并重新登录，之后一直有效。'],
    hint: null,
  });

  await c.page.click('#btn-recheck-perm');
  await c.page.waitForFunction(() => !document.getElementById('perm-hint-msg').classList.contains('is-hidden'));
  assert.equal((await permissionBanner(c)).hint,
    '系统仍返回未授权：加入 input 组后需注销并重新登录才生效；已重新登录的话，请在终端运行 groups 确认其中有 input。');

  await c.fire('input-permission-changed', true);
  assert.deepEqual((await permissionBanner(c)).shown, []);
}));

test('on macOS, and before the platform is known, the banner points to the accessibility settings', async () => {
  for (const privilege of [{ ...LINUX, platform: 'macos' }, null]) {
    await withConsole({ answers: { check_input_permission: false, get_input_privilege_status: privilege } }, async (c) => {
      await c.page.waitForFunction(() => window.__fake.log.includes('invoke:get_input_privilege_status'));
      const banner = await permissionBanner(c);
      assert.deepEqual(banner.shown, ['perm-banner', 'perm-msg-macos', 'btn-open-perm', 'btn-recheck-perm'], JSON.stringify(privilege));
      assert.match(banner.message[0], /隐私与安全性 → 辅助功能/);
    });
  }
});

test('the recheck button shows "检测中…" while the answer is out', () => withConsole({ defer: ['check_input_permission'] }, async (c) => {
  await c.settle('check_input_permission', { value: false });
  await c.page.click('#btn-recheck-perm');
  assert.deepEqual(await c.page.$eval('#btn-recheck-perm', (b) => [b.textContent, b.disabled]), ['检测中…', true]);
  await c.settle('check_input_permission', { value: true });
  await c.page.waitForFunction(() => !document.getElementById('btn-recheck-perm').disabled);
  assert.equal(await c.text('#btn-recheck-perm'), '重新检测');
}));

test('a failed permission query counts as granted; the hook\'s event hides the banner', async () => {
  await withConsole({ reject: { check_input_permission: 'no tap' } }, async (c) => {
    assert.equal(await c.has('#perm-banner', 'show'), false);
  });
  await withConsole({ answers: { check_input_permission: false } }, async (c) => {
    assert.equal(await c.has('#perm-banner', 'show'), true);
    await c.fire('input-permission-changed', false);
    assert.equal(await c.has('#perm-banner', 'show'), true);
    await c.fire('input-permission-changed', true);
    assert.equal(await c.has('#perm-banner', 'show'), false);
  });
});

test('the window gaining focus asks again for permission, privilege, login item and pass-through', () => withConsole({}, async (c) => {
  await c.clearRecords();
  await c.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.deepEqual(await c.log(), [
    'invoke:check_input_permission',
    'invoke:get_input_privilege_status',
    'invoke:get_autostart_status',
    'invoke:get_game_passthrough_state',
  ]);
}));

test('a console that starts in a window that has the focus already asks again, once, as on a focus gain', async () => {
  const asked = (c) => c.page.evaluate(() => Object.fromEntries(['check_input_permission', 'get_input_privilege_status',
    'get_autostart_status', 'get_game_passthrough_state', 'get_cached_update'].map((n) => [n, window.__fake.commands(n).length])));
  for (const [focused, times] of [[true, 2], [false, 1]]) {
    await withConsole({ focused }, async (c) => {
      assert.deepEqual(await asked(c), {
        check_input_permission: times,
        get_input_privilege_status: times,
        get_autostart_status: times,
        get_game_passthrough_state: times,
        get_cached_update: 1,
      }, focused ? 'focused at start' : 'not focused at start');
    });
  }
});

test('the login-item switch: its state, "设置中…" while switching, one call per switch, failures shown', () => withConsole({
  answers: { get_autostart_status: STATUS(false) },
  defer: ['set_autostart_enabled'],
}, async (c) => {
  await c.openSection('s-disc-prefs');
  const view = () => c.page.evaluate(() => {
    const button = document.getElementById('s-btn-autostart');
    const msg = document.getElementById('s-autostart-msg');
    return {
      shown: !button.classList.contains('is-hidden'),
      active: button.classList.contains('active'),
      disabled: button.disabled,
      label: button.querySelector('.toggle-label').textContent,
      tip: Boolean(button.querySelector('.tip-icon')),
      msg: msg.classList.contains('is-hidden') ? null : msg.textContent,
      meta: document.getElementById('s-prefs-meta').textContent,
    };
  });
  assert.deepEqual(await view(), { shown: true, active: false, disabled: false, label: '开机自启', tip: true, msg: null, meta: '安全游戏 · 音效 70%' });

  await c.page.click('#s-btn-autostart .toggle-label');
  await c.page.evaluate(() => document.getElementById('s-btn-autostart').click());
  assert.deepEqual(await c.calls('set_autostart_enabled').then((l) => l.map((x) => x.args)), [{ enabled: true }]);
  assert.deepEqual(await view(), { shown: true, active: false, disabled: true, label: '设置中…', tip: true, msg: null, meta: '安全游戏 · 音效 70%' });
  await c.settle('set_autostart_enabled', { value: STATUS(true) });
  await c.page.waitForFunction(() => !document.getElementById('s-btn-autostart').disabled);
  assert.deepEqual(await view(), { shown: true, active: true, disabled: false, label: '开机自启', tip: true, msg: null, meta: '安全游戏 · 音效 70%' });
  await c.fire('autostart-changed', STATUS(true));
  assert.equal((await view()).meta, '自启 · 安全游戏 · 音效 70%');

  await c.page.click('#s-btn-autostart .toggle-label');
  await c.settle('set_autostart_enabled', { reject: '写入开机自启配置失败：Permission denied' });
  await c.page.waitForFunction(() => !document.getElementById('s-btn-autostart').disabled);
  assert.deepEqual(await view(), {
    shown: true, active: true, disabled: false, label: '开机自启', tip: true,
    msg: '写入开机自启配置失败：Permission denied', meta: '自启 · 安全游戏 · 音效 70%',
  });
  await c.page.click('#s-btn-autostart .toggle-label');
  assert.equal((await view()).msg, null, 'a new switch hides the old message');
  await c.settle('set_autostart_enabled', { reject: '' });
  await c.page.waitForFunction(() => !document.getElementById('s-btn-autostart').disabled);
  assert.equal((await view()).msg, '切换开机自启动失败');
}));

test('a login item that cannot work here shows the native side\'s reason in place of its switch', () => withConsole({
  answers: { get_autostart_status: UNSUPPORTED },
}, async (c) => {
  await c.openSection('s-disc-prefs');
  const view = () => c.page.evaluate(() => {
    const why = document.getElementById('s-autostart-why');
    const box = why.getBoundingClientRect();
    return {
      switchShown: !document.getElementById('s-btn-autostart').classList.contains('is-hidden'),
      why: why.classList.contains('is-hidden') || box.height === 0 ? null : why.textContent,
    };
  });
  assert.deepEqual(await view(), { switchShown: false, why: UNSUPPORTED.detail });
  await c.fire('autostart-changed', STATUS(false));
  assert.deepEqual(await view(), { switchShown: true, why: null });
  await c.fire('autostart-changed', UNSUPPORTED);
  assert.deepEqual(await view(), { switchShown: false, why: UNSUPPORTED.detail });
}));

test('the pass-through pill shows while game-safe mode is on and a game is passed through', () => withConsole({
  answers: { get_game_passthrough_state: true },
}, async (c) => {
  await c.openSection('s-disc-prefs');
  const pill = () => c.hidden('#s-game-passthrough-pill');
  assert.equal(await pill(), false);
  assert.equal(await c.text('#s-game-safe-status'), '已开启 · 零进程探测 / 全屏自动穿透');
  await c.sendState({ gameSafeMode: false });
  assert.equal(await pill(), true);
  assert.equal(await c.text('#s-game-safe-status'), '已关闭 · 全屏不自动穿透');
  await c.sendState({ gameSafeMode: true });
  assert.equal(await pill(), false);
  await c.fire('game-passthrough-changed', false);
  assert.equal(await pill(), true);
  await c.fire('game-passthrough-changed', true);
  assert.equal(await pill(), false);
  await c.answer('get_game_passthrough_state', { reject: 'gone' });
  await c.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await c.page.waitForFunction(() => document.getElementById('s-game-passthrough-pill').classList.contains('is-hidden'));
}));

test('a cached update shows the badge; its dialog shows the versions and the notes as plain text', () => withConsole({
  answers: { get_cached_update: { ...UPDATE, notes: '<b>粗体</b> & <img src=x onerror="window.pwned=1">\n第二行' } },
}, async (c) => {
  assert.deepEqual(await footer(c), { badge: '发现 v0.4.1 · 立即更新', check: ['检查更新', false] });
  await c.page.click('#s-update-badge');
  const shown = await dialog(c);
  assert.deepEqual(shown, {
    open: true,
    versions: ['v0.4.0', 'v0.4.1'],
    notes: '<b>粗体</b> & <img src=x onerror="window.pwned=1">\n第二行',
    progress: null,
    button: ['一键下载并安装重启', false],
    closeDisabled: false,
    msg: null,
  });
  const notes = await c.page.$eval('#s-upd-notes', (el) => ({ children: el.children.length, lines: el.getClientRects().length && el.innerText.split('\n').length }));
  assert.deepEqual(notes, { children: 0, lines: 2 });
  assert.equal(await c.page.evaluate(() => window.pwned), undefined);
}));

test('the dialog trims the notes, falls back to its own text and version, and closes three ways', () => withConsole({}, async (c) => {
  await c.fire('app-update-available', { ...UPDATE, currentVersion: '', notes: '  \n ' });
  assert.equal((await footer(c)).badge, '发现 v0.4.1 · 立即更新');
  await c.page.click('#s-update-badge');
  const shown = await dialog(c);
  assert.deepEqual([shown.versions, shown.notes], [['v0.4.0', 'v0.4.1'], '包含体验优化与稳定性提升，推荐升级。']);
  await c.page.click('#s-update-modal-close');
  assert.equal((await dialog(c)).open, false);
  await c.page.click('#s-update-badge');
  await c.page.click('#s-update-modal .sheet-card');
  assert.equal((await dialog(c)).open, true, 'a click on the card keeps it');
  await c.page.mouse.click(5, 5);
  assert.equal((await dialog(c)).open, false);
  await c.page.click('#s-update-badge');
  await c.page.keyboard.press('Escape');
  assert.equal((await dialog(c)).open, false);
  await c.fire('app-update-available', { ...UPDATE, hasUpdate: false });
  assert.equal((await footer(c)).badge, null);
}));

test('the check button: checking, a newer version, up to date for 2.8 s, a failure', () => withConsole({ defer: ['check_app_update'] }, async (c) => {
  await c.page.click('#s-btn-check-update');
  assert.deepEqual(await footer(c), { badge: null, check: ['检查中…', true] });
  await c.settle('check_app_update', { value: UPDATE });
  await c.page.waitForFunction(() => !document.getElementById('s-btn-check-update').disabled);
  assert.deepEqual(await footer(c), { badge: '发现 v0.4.1 · 立即更新', check: ['检查更新', false] });
  assert.equal((await dialog(c)).open, true);
  await c.page.click('#s-update-modal-close');

  await c.page.click('#s-btn-check-update');
  await c.settle('check_app_update', { value: UP_TO_DATE });
  await c.page.waitForFunction(() => !document.getElementById('s-btn-check-update').disabled);
  assert.deepEqual(await footer(c), { badge: null, check: ['已是最新', false] });
  assert.equal((await dialog(c)).open, false);
  await c.run(2700);
  assert.equal(await c.text('#s-btn-check-update'), '已是最新');
  await c.run(200);
  assert.equal(await c.text('#s-btn-check-update'), '检查更新');

  await c.page.click('#s-btn-check-update');
  await c.settle('check_app_update', { reject: '检查更新失败：timed out' });
  await c.page.waitForFunction(() => !document.getElementById('s-btn-check-update').disabled);
  assert.deepEqual(await footer(c), { badge: '检查失败 · 官网下载', check: ['检查更新', false] });
  await c.clearRecords();
  await c.page.click('#s-update-badge');
  assert.equal((await dialog(c)).open, false);
  assert.deepEqual((await c.calls('open_external_url')).map((x) => x.args), [{ url: UPDATE.fallbackUrl.trim() }]);
}));

test('a check the native side does not answer opens the product page', () => withConsole({}, async (c) => {
  await c.page.click('#s-btn-check-update');
  await c.page.waitForFunction(() => window.__fake.commands('open_external_url').length === 1);
  assert.deepEqual((await c.calls('open_external_url'))[0].args, { url: PRODUCT_PAGE });
  assert.deepEqual(await footer(c), { badge: null, check: ['检查更新', false] });
}));

// Progress records in the order an install sends them, and what the dialog shows after each.
const STAGES = [
  {
    name: 'connecting',
    record: { stage: 'downloading', downloaded: 0, total: null, percent: 0, message: '正在连接更新服务器…' },
    want: { progress: { label: '正在连接更新服务器…', pct: '0%', fill: '0%' }, button: ['下载中 0%…', true] },
  },
  {
    name: 'downloading with a length',
    record: { stage: 'downloading', downloaded: 4404019, total: 10485760, percent: 42, message: null },
    want: { progress: { label: '正在下载 (4.2 MB / 10.0 MB)', pct: '42%', fill: '42%' }, button: ['下载中 42%…', true] },
  },
  {
    name: 'downloading without a length',
    record: { stage: 'downloading', downloaded: 3670016, total: 0, percent: null, message: null },
    want: { progress: { label: '已下载 3.5 MB', pct: '…', fill: '42%' }, button: ['下载中…', true] },
  },
  {
    name: 'a record without a stage counts as downloading',
    record: { downloaded: 0, total: null, percent: 150, message: null },
    want: { progress: { label: '正在下载更新包…', pct: '100%', fill: '100%' }, button: ['下载中 100%…', true] },
  },
  {
    name: 'installing',
    record: { stage: 'installing', downloaded: 0, total: null, percent: 100, message: null },
    want: { progress: { label: '下载完成，正在校验签名并安装…', pct: '100%', fill: '100%' }, button: ['正在安装更新…', true] },
  },
  {
    name: 'restarting',
    record: { stage: 'restarting', downloaded: 0, total: null, percent: 100, message: '安装完成，正在重启禾伙…' },
    want: { progress: { label: '安装完成，正在重启禾伙…', pct: '100%', fill: '100%' }, button: ['正在重启…', true] },
  },
];

test('the install shows each stage of its progress, and the dialog stays while it runs', () => withConsole({
  answers: { get_cached_update: UPDATE },
  defer: ['install_app_update'],
}, async (c) => {
  await c.page.click('#s-update-badge');
  await c.page.click('#s-btn-install-update');
  assert.deepEqual(await dialog(c), {
    open: true,
    versions: ['v0.4.0', 'v0.4.1'],
    notes: '修复若干问题\n提升稳定性',
    progress: { label: '正在连接更新服务器…', pct: '0%', fill: '0%' },
    button: ['正在准备下载…', true],
    closeDisabled: true,
    msg: null,
  });
  await c.page.click('#s-btn-install-update', { force: true });
  assert.equal((await c.calls('install_app_update')).length, 1, 'a second click starts nothing');
  for (const stage of STAGES) {
    await c.fire('app-update-progress', stage.record);
    const shown = await dialog(c);
    assert.deepEqual({ progress: shown.progress, button: shown.button }, stage.want, stage.name);
    assert.equal(shown.closeDisabled, true, stage.name);
  }
  await c.fire('app-update-progress', null);

  await c.page.keyboard.press('Escape');
  await c.page.mouse.click(5, 5);
  assert.equal((await dialog(c)).open, true, 'neither Escape nor the backdrop closes it while installing');

  await c.page.evaluate(() => document.getElementById('s-update-modal').classList.add('is-hidden'));
  await c.clearRecords();
  await c.page.click('#s-btn-check-update');
  assert.equal((await dialog(c)).open, true, '"检查更新" reopens the dialog');
  assert.deepEqual(await c.calls('check_app_update'), []);
  assert.deepEqual((await dialog(c)).progress, STAGES.at(-1).want.progress, 'with its progress as it was');
}));

test('an error stage re-enables the dialog with its message; a rejected install shows its text', () => withConsole({
  answers: { get_cached_update: UPDATE },
  defer: ['install_app_update'],
}, async (c) => {
  await c.page.click('#s-update-badge');
  await c.page.click('#s-btn-install-update');
  await c.fire('app-update-progress', STAGES[1].record);
  await c.fire('app-update-progress', { stage: 'error', downloaded: 0, total: null, percent: null, message: '更新安装失败：bad signature' });
  assert.deepEqual(await dialog(c), {
    open: true,
    versions: ['v0.4.0', 'v0.4.1'],
    notes: '修复若干问题\n提升稳定性',
    progress: STAGES[1].want.progress,
    button: ['重试下载并安装', false],
    closeDisabled: false,
    msg: ['更新安装失败：bad signature', true],
  });
  await c.fire('app-update-progress', { stage: 'error', message: null });
  assert.deepEqual((await dialog(c)).msg, ['更新下载或安装失败，请重试或点击下方手动下载', true]);

  await c.settle('install_app_update', { reject: '更新安装失败：bad signature' });
  await c.page.click('#s-btn-install-update');
  assert.deepEqual((await dialog(c)).msg, null, 'a retry hides the old message');
  await c.settle('install_app_update', { reject: '' });
  await c.page.waitForFunction(() => !document.getElementById('s-btn-install-update').disabled);
  assert.deepEqual((await dialog(c)).msg, ['更新安装失败，请重试或手动前往官网下载', true]);
  await c.page.click('#s-update-modal-close');
  assert.equal((await dialog(c)).open, false);
}));

test('"open-update-sheet" opens the known update, else the cached one, else runs a check', async () => {
  await withConsole({ answers: { check_app_update: UPDATE } }, async (c) => {
    await c.clearRecords();
    await c.fire('open-update-sheet', {});
    await c.page.waitForFunction(() => !document.getElementById('s-update-modal').classList.contains('is-hidden'));
    assert.deepEqual(await c.log(), ['invoke:get_cached_update', 'invoke:check_app_update']);
  });
  await withConsole({}, async (c) => {
    await c.answer('get_cached_update', { value: UPDATE });
    await c.clearRecords();
    await c.fire('open-update-sheet', {});
    await c.page.waitForFunction(() => !document.getElementById('s-update-modal').classList.contains('is-hidden'));
    assert.deepEqual(await c.log(), ['invoke:get_cached_update']);
  });
});

test('links go through the native side; the page opens them itself only when refused, and only http(s)', () => withConsole({
  answers: { get_cached_update: UPDATE },
  reject: { open_external_url: 'refused' },
}, async (c) => {
  await c.page.click('#s-btn-open-guide');
  await c.page.click('#s-update-badge');
  await c.page.click('#s-btn-manual-download');
  await c.page.click('#s-update-modal-close');
  await c.page.click('#s-btn-changelog');
  await c.page.click('#s-btn-changelog-guide');
  await c.page.click('#s-changelog-close');
  const guide = 'https://downloads.example.test/zz/guide.html';
  assert.deepEqual((await c.calls('open_external_url')).map((x) => x.args.url), [guide, UPDATE.fallbackUrl.trim(), guide]);
  assert.deepEqual((await c.opened()).map((o) => o.url), [guide, UPDATE.fallbackUrl.trim(), guide]);

  await c.clearRecords();
  for (const fallbackUrl of ['javascript:window.pwned=1', 'file:///etc/passwd', ' zazozuzi://localhost/x ']) {
    await c.fire('app-update-available', { ...UPDATE, fallbackUrl });
    await c.page.click('#s-update-badge');
    await c.page.click('#s-btn-manual-download');
    await c.page.click('#s-update-modal-close');
  }
  assert.equal((await c.calls('open_external_url')).length, 3);
  assert.deepEqual(await c.opened(), []);
}));

test('the changelog: built from the release data as text, the seen version stored, the dot follows it', async () => {
  await withConsole({ stored: { zazozuzi_seen_changelog_ver: '0.3.0' } }, async (c) => {
    assert.equal(await c.hidden('#s-ver-dot'), false);
    await c.page.click('#s-btn-changelog');
    assert.equal(await c.hidden('#s-changelog-modal'), false);
    assert.equal(await c.hidden('#s-ver-dot'), true);
    assert.equal((await c.storage()).zazozuzi_seen_changelog_ver, '0.4.0');
    const list = await c.page.evaluate(() => Array.from(document.querySelectorAll('#s-changelog-list > .cl-release'), (section) => ({
      latest: section.classList.contains('is-latest'),
      head: Array.from(section.querySelectorAll('.cl-rel-head span:not(.cl-rel-left)'), (s) => s.textContent),
      title: section.querySelector('.cl-rel-title').textContent,
      items: Array.from(section.querySelectorAll('.cl-items > li'), (li) => [li.children[0].className, li.children[0].textContent, li.children[1].children.length]),
    })));
    assert.deepEqual(list.map((r) => [r.latest, r.head, r.title]), [
      [true, ['v0.4.0', '当前版本', '2026-11-24'], '开机自启、反作弊安全游戏模式与小猫生气重砸'],
      [false, ['v0.3.0', '2026-11-18'], '应用内自动更新与全新伙伴体系'],
      [false, ['v0.2.0', '2026-11-10'], '隐私保护与日常陪伴基础体验'],
    ]);
    assert.deepEqual(list.map((r) => r.items.map(([cls, tag, children]) => [cls, tag, children])), [
      [['cl-tag', '新增', 0], ['cl-tag', '游戏', 0], ['cl-tag', '互动', 0], ['cl-tag', '体验', 0]],
      [['cl-tag', '更新', 0], ['cl-tag', '伙伴', 0], ['cl-tag', '定制', 0]],
      [['cl-tag', '隐私', 0], ['cl-tag', '实用', 0]],
    ]);
    await c.page.click('#s-changelog-close');
    await c.page.click('#s-btn-changelog');
    assert.equal(await c.page.$$eval('#s-changelog-list > .cl-release', (l) => l.length), 3, 'built once');
    await c.page.mouse.click(5, 5);
    assert.equal(await c.hidden('#s-changelog-modal'), true);
  });
  await withConsole({ stored: { zazozuzi_seen_changelog_ver: '0.4.0' } }, async (c) => {
    assert.equal(await c.hidden('#s-ver-dot'), true);
  });
  await withConsole({}, async (c) => {
    assert.equal(await c.hidden('#s-ver-dot'), false, 'an empty store counts as unseen');
  });
});

// Shows the tip of the switch with this id and reports the popover's box against the window.
async function tipOf(c, id) {
  await c.page.hover(`#${id} .tip-icon`);
  await c.run(20);
  return c.page.evaluate((switchId) => {
    const tip = document.getElementById('s-tip-popover');
    const anchor = document.querySelector(`#${switchId} .tip-icon`).getBoundingClientRect();
    const box = { left: parseFloat(tip.style.left), top: parseFloat(tip.style.top), width: tip.offsetWidth, height: tip.offsetHeight };
    return {
      text: tip.textContent,
      shown: !tip.classList.contains('is-hidden') && tip.classList.contains('show'),
      centreOffset: Math.round(box.left + box.width / 2 - (anchor.left + anchor.width / 2)),
      right: box.left + box.width,
      above: Math.abs(box.top + box.height + 8 - anchor.top) <= 1,
      below: Math.abs(box.top - (anchor.bottom + 8)) <= 1,
      left: box.left,
    };
  }, id);
}

test('tooltips: centred above their icon, kept 10 px inside the window, below when the top is near', () => withConsole({}, async (c) => {
  await c.openSection('s-disc-prefs');
  await c.page.evaluate(() => document.getElementById('s-btn-privacy').scrollIntoView({ block: 'center' }));
  const middle = await tipOf(c, 's-btn-privacy');
  assert.equal(middle.text, '开启后仅随打字节奏做泛化敲击，绝不点亮具体键帽或显示字母。随时按 Alt+Shift+P 快捷开关。');
  assert.equal(middle.shown, true);
  assert.equal(middle.above, true);
  assert.ok(middle.left >= 10, JSON.stringify(middle));

  const right = await tipOf(c, 's-btn-lock');
  assert.equal(right.right, 368 - 10, JSON.stringify(right));
  assert.ok(right.centreOffset < 0, 'pushed left of its icon');

  await c.page.setViewportSize({ width: 368, height: 300 });
  await c.page.evaluate(() => {
    const top = document.getElementById('s-btn-numpad').getBoundingClientRect().top;
    window.scrollBy(0, top - 4);
  });
  await c.run(20);
  const nearTop = await tipOf(c, 's-btn-numpad');
  assert.equal(nearTop.below, true, JSON.stringify(nearTop));
  assert.equal(nearTop.above, false);
}));

// Tall enough to show every switch without scrolling, short enough to scroll a little.
test('a tip icon toggles its tip without toggling its switch; leaving or scrolling hides it', () => withConsole({
  viewport: { width: 368, height: 800 },
}, async (c) => {
  await c.openSection('s-disc-prefs');
  const tipShown = () => c.page.$eval('#s-tip-popover', (t) => !t.classList.contains('is-hidden'));
  await c.clearRecords();
  await c.page.hover('#s-btn-lefthand .tip-icon');
  assert.equal(await tipShown(), true, 'the pointer over the icon shows its tip');
  await c.page.click('#s-btn-lefthand .tip-icon');
  assert.equal(await tipShown(), false, 'a click on the showing tip hides it');
  await c.page.click('#s-btn-lefthand .tip-icon');
  assert.equal(await tipShown(), true, 'and the next click shows it again');
  await c.page.focus('#s-btn-numpad .tip-icon');
  assert.equal(await tipShown(), true);
  await c.page.keyboard.press('Enter');
  assert.equal(await tipShown(), false);
  await c.page.keyboard.press('Space');
  assert.equal(await tipShown(), true);
  assert.deepEqual(await c.patches(), [], 'no switch was flipped');
  await c.page.keyboard.press('Tab');
  assert.equal(await tipShown(), false);

  await c.page.hover('#s-btn-privacy .tip-icon');
  assert.equal(await tipShown(), true);
  await c.page.mouse.move(2, 2);
  assert.equal(await tipShown(), false);
  await c.page.hover('#s-btn-privacy .tip-icon');
  await c.page.evaluate(() => window.scrollBy(0, 30));
  await c.page.waitForFunction(() => document.getElementById('s-tip-popover').classList.contains('is-hidden'));
}));

test('Escape closes an open drop-down first, then the tip and the dialogs', async (t) => {
  for (const focusOnPage of [false, true]) {
    await t.test(focusOnPage ? 'with the focus on the page' : 'with the focus on the drop-down', () => withConsole({}, async (c) => {
      await c.openSection('s-disc-dressup');
      await c.page.click('.cselect-trigger[data-for-select="s-hp-mode-sel"]');
      await c.page.evaluate(() => document.getElementById('s-btn-changelog').click());
      if (focusOnPage) await c.page.evaluate(() => document.activeElement.blur());
      await c.page.keyboard.press('Escape');
      const after = await c.page.evaluate(() => ({
        menu: Boolean(document.querySelector('.cselect-menu')),
        changelog: !document.getElementById('s-changelog-modal').classList.contains('is-hidden'),
        focus: document.activeElement.dataset.forSelect || null,
      }));
      assert.deepEqual(after, { menu: false, changelog: true, focus: 's-hp-mode-sel' });
      await c.page.keyboard.press('Escape');
      assert.equal(await c.hidden('#s-changelog-modal'), true);
    }));
  }
});
