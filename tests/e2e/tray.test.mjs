// The tray as a panel sees it. Debian has no status-notifier host that runs headless,
// so the test plays the panel's part on a private session bus: it reads the tray item's
// properties and menu and clicks menu items through the menu protocol, as a panel does.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ROOT, startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, broadcasts, OPEN_SETTINGS_PROBE,
} from './lib/desktop.mjs';
import {
  startSessionBus, findTrayItem, trayProperty, menuLayout, menuLines, findMenuItem, clickMenuItem,
} from './lib/dbus.mjs';

// The pet page sets the tray title when told to through a skin change, and reports
// every pet action it hears.
const PROBE = `(() => {
  const page = location.pathname.replace(/^\\//, '');
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge || page !== 'desktop.html') return;
  bridge.event.listen('pet-action', (e) => bridge.event.emit('probe-pet-action', { page, ...e.payload }));
  bridge.event.listen('apply-config', (e) => {
    const title = { moss_mochi: '05:00', liquid_black: '' }[e.payload && e.payload.skin];
    if (title === undefined) return;
    bridge.core.invoke('update_tray_title', { title })
      .then((value) => bridge.event.emit('probe-title-set', { title, value }));
  });
  bridge.event.emit('probe-loaded', { page });
})();`;

// The settings page switches the login item as the console does, and reports the answers.
const CONSOLE_PROBE = `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge || location.pathname !== '/settings.html') return;
  const invoke = (cmd, args) => bridge.core.invoke(cmd, args).catch((error) => ({ error: String(error) }));
  (async () => {
    const before = await invoke('get_autostart_status');
    const on = await invoke('set_autostart_enabled', { enabled: true });
    const after = await invoke('get_autostart_status');
    const missing = await invoke('set_autostart_enabled', {});
    const off = await invoke('set_autostart_enabled', { enabled: false });
    bridge.event.emit('probe-autostart', { before, on, after, missing, off });
  })();
})();`;

let display;
let home;
let bus;

before(async () => {
  display = await startDisplay({ wm: true });
  home = makeHome();
  bus = await startSessionBus();
});

after(async () => {
  await bus?.stop();
  await display?.stop();
  home?.remove();
});

const autostartEntry = () => join(home.XDG_CONFIG_HOME, 'autostart/com.zazozuzi.desktop.desktop');

test('tray item, menu and actions of the real program', async (t) => {
  const app = startProgram(display, home, { probeScript: PROBE, env: bus.env });
  let ended = false;
  try {
    const name = await findTrayItem(bus, app.pid);
    await waitFor(() => broadcasts(app.trace(), 'probe-loaded').length > 0, { what: 'pet page' });

    await t.test('the item carries its id, tooltip and the built-in icon', async () => {
      assert.equal(await trayProperty(bus, name, 'Id'), 'zazozuzi-tray');
      assert.equal(await trayProperty(bus, name, 'Title'), '禾伙 ZazoZuzi');
      assert.equal(await trayProperty(bus, name, 'Status'), 'Active');
      const folder = await trayProperty(bus, name, 'IconThemePath');
      const icon = await trayProperty(bus, name, 'IconName');
      assert.equal(folder, join(home.XDG_RUNTIME_DIR, 'zazozuzi/icons'));
      assert.match(icon, /^zazozuzi-tray-\d+-light-panel-symbolic$/);
      assert.deepEqual(readFileSync(join(folder, `hicolor/scalable/status/${icon}.svg`)),
        readFileSync(join(ROOT, 'shell/icons/tray-icon-symbolic.svg')));
      assert.equal(await trayProperty(bus, name, 'XAyatanaLabel'), '');
    });

    await t.test('the menu starts with the settings item when no update is known', async () => {
      const layout = await menuLayout(bus, name);
      assert.deepEqual(menuLines(layout), [
        '打开设置…', '---', '伙伴 >', '大小 >', '---', '开始 / 暂停专注', '休息一下', '---', '更多选项 >', '---', '退出禾伙',
      ]);
      const more = layout.children.find((c) => c.label === '更多选项');
      assert.equal(more.children.length, 12);
      assert.ok(findMenuItem(layout, '开机自启动').enabled);
    });

    await t.test('a size item and a pet item broadcast their records', async () => {
      await clickMenuItem(bus, name, '小（75%）');
      await clickMenuItem(bus, name, '休息一下');
      await waitFor(() => broadcasts(app.trace(), 'apply-config').some((r) => r.payload.petScale === 0.75), {
        what: 'the size broadcast',
      });
      const heard = await waitFor(
        () => broadcasts(app.trace(), 'probe-pet-action').find((r) => r.payload.action === 'trigger_water'),
        { what: 'the pet page hearing the action' },
      );
      assert.deepEqual(heard.payload, { page: 'desktop.html', action: 'trigger_water' });
      assert.deepEqual(broadcasts(app.trace(), 'apply-config').at(-1).payload, { petScale: 0.75 });
    });

    await t.test('the title beside the icon follows the page and an empty title removes it', async () => {
      await clickMenuItem(bus, name, '嫩绿圆蛙');
      await waitFor(async () => (await trayProperty(bus, name, 'XAyatanaLabel')) === '05:00', { what: 'title 05:00' });
      await clickMenuItem(bus, name, '液态黑猫');
      await waitFor(async () => (await trayProperty(bus, name, 'XAyatanaLabel')) === '', { what: 'no title' });
      const skins = broadcasts(app.trace(), 'apply-config').map((r) => r.payload).filter((p) => 'skin' in p);
      assert.deepEqual(skins, [{ skin: 'moss_mochi' }, { skin: 'liquid_black' }]);
    });

    await t.test('the login item switches on and off from the tray', async () => {
      await clickMenuItem(bus, name, '开机自启动');
      const on = await waitFor(() => broadcasts(app.trace(), 'autostart-changed')[0], { what: 'autostart-changed' });
      assert.deepEqual(on.payload, { enabled: true, supported: true, mode: 'xdg_autostart', detail: null });
      assert.match(readFileSync(autostartEntry(), 'utf8'), /^Exec=".*\/kovi-desk" --autostart$/m);
      await waitFor(async () => findMenuItem(await menuLayout(bus, name), '✓ 开机自启动'), { what: 'checked label' });

      await clickMenuItem(bus, name, '✓ 开机自启动');
      const off = await waitFor(() => broadcasts(app.trace(), 'autostart-changed')[1], { what: 'second change' });
      assert.equal(off.payload.enabled, false);
      assert.equal(existsSync(autostartEntry()), false);
      await waitFor(async () => findMenuItem(await menuLayout(bus, name), '开机自启动'), { what: 'plain label' });
    });

    await t.test('the settings item shows the settings window, then a state snapshot is asked for', async () => {
      const settings = await waitFor(() => findWindow(display, '禾伙 · 桌面控制台'), { what: 'settings window' });
      assert.equal((await windowAttributes(display, settings.id)).mapped, false);
      const before = app.trace().length;
      await clickMenuItem(bus, name, '打开设置…');
      await waitFor(async () => (await windowAttributes(display, settings.id)).mapped, { what: 'settings mapped' });
      // One from the tray's item, one from the console as its page loads on this first showing.
      const asked = await waitFor(() => {
        const requests = broadcasts(app.trace().slice(before), 'probe-pet-action').filter((r) => r.payload.action === 'request_state');
        return requests.length >= 2 ? requests : null;
      }, { what: 'request_state at the pet page, from the tray and from the console' });
      assert.equal(asked.length, 2);
    });

    await t.test('quitting from the tray ends the process at once with status 0', async () => {
      const before = app.trace().length;
      await clickMenuItem(bus, name, '退出禾伙');
      const result = await Promise.race([
        app.exited,
        new Promise((r) => setTimeout(() => r({ timedOut: true }), 60000)),
      ]);
      assert.deepEqual(result, { code: 0, signal: null }, app.output());
      ended = true;
      assert.deepEqual(app.trace().slice(before).filter((r) => r.type === 'broadcast'), []);
    });

    await t.test('the single-instance socket is left behind', () => {
      assert.ok(existsSync(join(home.XDG_RUNTIME_DIR, `nilo-${process.getuid()}`, 'i.sock')));
    });
  } finally {
    if (!ended) await app.stop();
  }

  await t.test('the next start becomes the running instance', async (started) => {
    const again = startProgram(display, home, { probeScript: CONSOLE_PROBE + OPEN_SETTINGS_PROBE, env: bus.env });
    try {
      await findTrayItem(bus, again.pid);
      assert.equal(again.proc.exitCode, null, again.output());

      await started.test('the console switches the login item through its commands', async () => {
        const report = await waitFor(() => broadcasts(again.trace(), 'probe-autostart')[0], {
          what: 'the console probe',
        });
        const status = (enabled) => ({ enabled, supported: true, mode: 'xdg_autostart', detail: null });
        assert.deepEqual(report.payload, {
          before: status(false),
          on: status(true),
          after: status(true),
          missing: {
            error: 'invalid args `enabled` for command `set_autostart_enabled`: '
              + 'command set_autostart_enabled missing required key enabled',
          },
          off: status(false),
        });
        // The pages hear of the change before the caller gets its answer.
        const trace = again.trace();
        const changed = trace.findIndex((r) => r.type === 'broadcast' && r.event === 'autostart-changed');
        const answered = trace.findIndex((r) => r.type === 'answer' && r.command === 'set_autostart_enabled');
        assert.ok(changed >= 0 && changed < answered);
        assert.equal(broadcasts(trace, 'autostart-changed').length, 2);
      });
    } finally {
      const result = await again.stop();
      assert.equal(result.code, 0, again.output());
    }
  });
});
