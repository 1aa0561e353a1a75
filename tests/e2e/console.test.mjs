// The settings console in the real program on the smallest supported screen, 1280 × 720: the
// tray shows it focused and whole, clicks on its controls change the real pet window and the real
// login item, and a release found by the real update check shows its notes as plain text. Clicks
// go through the X server at the controls' places on screen.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ROOT, startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, broadcasts, deliveries, xdotool,
} from './lib/desktop.mjs';
import { startSessionBus, findTrayItem, clickMenuItem, menuLayout, menuLines } from './lib/dbus.mjs';
import { startPageRemote } from './lib/page_remote.mjs';
import { startUpdateServer } from './lib/update_server.mjs';

const SCREEN = { width: 1280, height: 720 };
const SETTINGS = '禾伙 · 桌面控制台';
const PET = '禾伙';

let display;
let home;
let bus;
let remote;

before(async () => {
  display = await startDisplay({ wm: true, ...SCREEN });
  home = makeHome();
  bus = await startSessionBus();
  // Each test opens the console itself, as the user would.
  remote = await startPageRemote({ page: 'settings.html', openSettings: false });
});

after(async () => {
  await remote?.close();
  await bus?.stop();
  await display?.stop();
  home?.remove();
});

const evaluate = (expression) => remote.valueOf(expression);

// Clicks the middle of a console element, scrolled into view first, as the user would.
// Clicks a control once the pointer rests on it as the page sees it: the console redraws as the
// pet's state and a start-up update check reach it, and a control measured before that can have
// moved by the time the click comes.
async function clickControl(settingsId, selector) {
  await waitFor(async () => {
    const rect = await evaluate(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), shown: r.width > 0 && r.height > 0 };
    })()`);
    assert.ok(rect.shown, `${selector} is laid out`);
    const origin = await windowAttributes(display, settingsId);
    await xdotool(display, 'mousemove', '--sync', origin.x + rect.x, origin.y + rect.y);
    return evaluate(`document.querySelector(${JSON.stringify(selector)}).matches(':hover')`);
  }, { what: `the pointer resting on ${selector}` });
  await xdotool(display, 'click', '1');
}

const activeWindow = async () => Number((await xdotool(display, 'getactivewindow')).trim());

// The queries the console makes as it starts and whenever its window gains the focus.
const FOCUS_QUERIES = ['check_input_permission', 'get_input_privilege_status', 'get_autostart_status', 'get_game_passthrough_state'];
const askedTwice = (app) => FOCUS_QUERIES.every((command) =>
  app.trace().filter((r) => r.type === 'call' && r.window === 'settings' && r.command === command).length >= 2);
const showsPetState = (app) => deliveries(app.trace(), 'pet-state-update').some((windows) => windows.includes('settings'));

test('the console in the real program', async (t) => {
  const app = startProgram(display, home, { probeScript: remote.probeScript, env: bus.env });
  try {
    const tray = await findTrayItem(bus, app.pid);
    const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
    const pet = await waitFor(() => findWindow(display, PET), { what: 'pet window' });

    await t.test('the tray\'s settings item shows the console focused and whole on the screen', async () => {
      const permissionChecks = () => app.trace().filter((r) => r.type === 'call' && r.command === 'check_input_permission').length;
      assert.equal(permissionChecks(), 0, 'the console page waits for its window to be shown');
      await clickMenuItem(bus, tray, '打开设置…');
      await waitFor(async () => (await windowAttributes(display, settings.id)).mapped, { what: 'settings window shown' });
      await waitFor(() => evaluate('document.querySelectorAll(".series-btn").length === 4'), { what: 'the console drawn' });
      await waitFor(async () => (await activeWindow()) === Number(settings.id), { what: 'settings window active' });
      await waitFor(() => evaluate('document.hasFocus()'), { what: 'the console page focused' });
      // Whether the window got the focus before or after its page ran, the page asks as it starts
      // and again for the focus.
      await waitFor(() => askedTwice(app), { what: 'the console asking as it starts and again on focus' });
      const frame = await display.run('xwininfo', ['-id', settings.id, '-frame']);
      const top = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(frame)[1]) - Number(/Relative upper-left Y:\s+(-?\d+)/.exec(frame)[1]);
      const a = await windowAttributes(display, settings.id);
      assert.deepEqual({ width: a.width, height: a.height }, { width: 368, height: 540 });
      assert.ok(top >= 0 && a.x >= 0 && a.x + a.width <= SCREEN.width && a.y + a.height <= SCREEN.height, JSON.stringify({ top, ...a }));
      const page = await evaluate(`(() => {
        document.querySelectorAll('details').forEach((d) => { d.open = true; });
        const fit = { width: innerWidth, height: innerHeight, scrollWidth: document.documentElement.scrollWidth };
        document.querySelectorAll('details').forEach((d) => { d.open = false; });
        window.scrollTo(0, 0);
        return fit;
      })()`);
      assert.deepEqual(page, { width: 368, height: 540, scrollWidth: 368 }, 'every section open, nothing is cut off at the side');
    });

    await t.test('the size tick 150% scales the real pet window in its corner', async () => {
      await clickControl(settings.id, '.tick-mark[data-scale="1.5"]');
      const corner = { right: SCREEN.width - 24, bottom: SCREEN.height - 24 };
      await waitFor(async () => {
        const a = await windowAttributes(display, pet.id);
        return a.width === 630 && a.height === 495 && a.x + a.width === corner.right && a.y + a.height === corner.bottom;
      }, { what: 'the pet window at 150 % in its corner' });
      const scaleCalls = app.trace().filter((r) => r.type === 'call' && r.command === 'set_pet_scale');
      assert.deepEqual(scaleCalls.at(-1), { ...scaleCalls.at(-1), window: 'pet', args: { scale: 1.5 } });
      await waitFor(() => evaluate('document.getElementById("s-scale-val").textContent === "150%"'), { what: 'the console showing 150%' });
    });

    await t.test('the frog series changes the real pet page\'s skin, and its snapshot redraws the console', async () => {
      await clickControl(settings.id, '.series-btn[data-series="frog"]');
      const applied = await waitFor(
        () => broadcasts(app.trace(), 'pet-state-update').find((r) => r.payload.config.skin === 'moss_mochi'),
        { what: 'a pet snapshot with the frog skin' },
      );
      assert.equal(applied.payload.config.petScale, 1.5);
      assert.deepEqual(broadcasts(app.trace(), 'apply-config').map((r) => r.payload), [{ petScale: 1.5 }, { skin: 'moss_mochi' }]);
      assert.equal(await evaluate('document.querySelector(".series-btn.active").dataset.series'), 'frog');
    });

    await t.test('"/" and an address the program does not hold answer with the showcase page', async () => {
      const showcase = readFileSync(join(ROOT, 'web/index.html'), 'utf8');
      const answers = await evaluate(`Promise.all(['/', '/src/no-such-script.js?v=3'].map((address) => fetch(address)
        .then(async (r) => ({ ok: r.ok, text: await r.text() }))))`);
      assert.deepEqual(answers.map((a) => [a.ok, a.text === showcase]), [[true, true], [true, true]]);
    });

    await t.test('the login-item switch writes and removes the real autostart entry', async () => {
      const entry = join(home.XDG_CONFIG_HOME, 'autostart/com.zazozuzi.desktop.desktop');
      const switchOn = () => evaluate('document.getElementById("s-btn-autostart").classList.contains("active")');
      await clickControl(settings.id, '#s-disc-prefs > summary');
      await waitFor(() => evaluate('document.getElementById("s-disc-prefs").open'), { what: 'the section open' });
      await waitFor(() => evaluate('!document.getElementById("s-btn-autostart").classList.contains("is-hidden")'), { what: 'the login-item switch' });
      assert.equal(existsSync(entry), false);
      await clickControl(settings.id, '#s-btn-autostart .toggle-label');
      await waitFor(() => existsSync(entry), { what: 'the autostart entry written' });
      assert.match(readFileSync(entry, 'utf8'), /^Exec=".*\/kovi-desk" --autostart$/m);
      await waitFor(switchOn, { what: 'the switch on' });
      await waitFor(() => evaluate('document.getElementById("s-prefs-meta").textContent.startsWith("自启 · ")'), { what: 'the summary tag' });
      await clickControl(settings.id, '#s-btn-autostart .toggle-label');
      await waitFor(() => !existsSync(entry), { what: 'the autostart entry removed' });
      await waitFor(async () => !(await switchOn()), { what: 'the switch off' });
      const changes = broadcasts(app.trace(), 'autostart-changed').map((r) => r.payload.enabled);
      assert.deepEqual(changes, [true, false]);
    });

    await t.test('closing hides the console while the pet runs on; a second launch shows it again, focused', async () => {
      // The window manager's close key asks the window to close.
      await waitFor(async () => {
        await xdotool(display, 'windowactivate', '--sync', settings.id);
        await xdotool(display, 'key', 'alt+F4');
        return !(await windowAttributes(display, settings.id)).mapped;
      }, { what: 'settings window hidden' });
      assert.equal((await windowAttributes(display, pet.id)).mapped, true);
      assert.equal(app.proc.exitCode, null);
      const second = startProgram(display, home);
      assert.equal((await second.exited).code, 0, second.output());
      await waitFor(async () => (await windowAttributes(display, settings.id)).mapped, { what: 'settings window shown again' });
      await waitFor(async () => (await activeWindow()) === Number(settings.id), { what: 'settings window active again' });
    });
  } finally {
    const result = await app.stop();
    assert.equal(result.code, 0, app.output());
  }
});

test('a release note written as markup shows in the update dialog as plain text', async () => {
  const notes = '<b>粗体</b> & <img src=x onerror="window.pwned = 1">\n第二行';
  const server = await startUpdateServer();
  server.setManifest({
    version: '0.10.0',
    notes,
    platforms: { 'linux-x86_64': { url: `${server.base}/pkg`, signature: 'c2ln' } },
  });
  const app = startProgram(display, home, {
    probeScript: remote.probeScript,
    env: { ...bus.env, ZAZOZUZI_TEST_UPDATE_ENDPOINTS: server.endpoint },
  });
  try {
    const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
    const second = startProgram(display, home);
    assert.equal((await second.exited).code, 0, second.output());
    await waitFor(async () => (await windowAttributes(display, settings.id)).mapped, { what: 'settings window shown' });
    await waitFor(() => evaluate('document.querySelectorAll(".series-btn").length === 4'), { what: 'the console drawn' });
    // A window just mapped may still be placed by the window manager: click once it is active there.
    await waitFor(async () => (await activeWindow()) === Number(settings.id), { what: 'settings window active' });

    // The console draws the pet's own settings once the pet's state reaches it, and the footer
    // moves with them (this home keeps the frog from the first test): click after that.
    await waitFor(() => showsPetState(app), { what: 'the pet\'s state in the console' });
    await clickControl(settings.id, '#s-btn-check-update');
    await waitFor(() => app.trace().some((r) => r.type === 'call' && r.command === 'check_app_update'), {
      what: 'the check asked for by the button',
    });
    await waitFor(() => evaluate('!document.getElementById("s-update-modal").classList.contains("is-hidden")'), {
      what: 'the update dialog',
    });
    const shown = await evaluate(`(() => {
      const box = document.getElementById('s-upd-notes');
      return {
        text: box.textContent,
        elements: box.children.length,
        lines: box.innerText.split('\\n').length,
        next: document.getElementById('s-upd-next-ver').textContent,
        badge: document.getElementById('s-update-badge').textContent,
        pwned: window.pwned === undefined ? null : window.pwned,
      };
    })()`);
    assert.deepEqual(shown, { text: notes, elements: 0, lines: 2, next: 'v0.10.0', badge: '发现 v0.10.0 · 立即更新', pwned: null });
  } finally {
    const result = await app.stop();
    await server.close();
    assert.equal(result.code, 0, app.output());
  }
});

test('a release found before the console was ever opened shows there, and the tray\'s update row opens its dialog', async () => {
  const server = await startUpdateServer();
  server.setManifest({
    version: '0.10.0',
    notes: '修复若干问题',
    platforms: { 'linux-x86_64': { url: `${server.base}/pkg`, signature: 'c2ln' } },
  });
  const app = startProgram(display, home, {
    probeScript: remote.probeScript,
    env: { ...bus.env, ZAZOZUZI_TEST_UPDATE_ENDPOINTS: server.endpoint },
  });
  try {
    const tray = await findTrayItem(bus, app.pid);
    const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
    const row = '发现新版本 v0.10.0 · 立即更新…';
    await waitFor(() => broadcasts(app.trace(), 'app-update-available').length > 0, { what: 'the start-up check finding the release' });
    await waitFor(async () => menuLines(await menuLayout(bus, tray))[0] === row, { what: 'the tray\'s update row' });
    assert.equal((await windowAttributes(display, settings.id)).mapped, false);
    assert.equal(app.trace().some((r) => r.window === 'settings'), false, 'the console page has not loaded');

    await clickMenuItem(bus, tray, row);
    await waitFor(async () => (await windowAttributes(display, settings.id)).mapped, { what: 'settings window shown' });
    await waitFor(() => evaluate('!document.getElementById("s-update-modal").classList.contains("is-hidden")'), {
      what: 'the update dialog',
    });
    const shown = await evaluate(`({
      next: document.getElementById('s-upd-next-ver').textContent,
      badge: document.getElementById('s-update-badge').textContent,
      badgeShown: !document.getElementById('s-update-badge').classList.contains('is-hidden'),
    })`);
    assert.deepEqual(shown, { next: 'v0.10.0', badge: '发现 v0.10.0 · 立即更新', badgeShown: true });
    // The tray's request reached no page when it was made: it was kept for the console page and
    // handed over when that page listened. The page asked for no check of its own.
    const opened = app.trace().filter((r) => r.type === 'delivery' && r.event === 'open-update-sheet');
    assert.deepEqual(opened.map((r) => [r.windows, r.kept ?? false]), [[[], false], [['settings'], true]]);
    assert.equal(app.trace().some((r) => r.type === 'call' && r.command === 'check_app_update'), false);
  } finally {
    const result = await app.stop();
    await server.close();
    assert.equal(result.code, 0, app.output());
  }
});

// On a busy machine the console's page can take longer to start than its window takes to come
// up: here a script that runs before anything else of the page keeps it busy for five seconds.
// The console must appear ready all the same: a click that comes as soon as the window is on the
// screen, where the update button is once the console has drawn, reaches that button, and the
// page asks again for the focus its window was given. A home of its own keeps the pet's settings
// at their defaults, which the console draws before the pet's state reaches it, so that the
// button stays where it was found.
test('a console whose page starts late takes the first click on it and asks again for its focus', async () => {
  const home = makeHome();
  const button = await (async () => {
    const app = startProgram(display, home, { probeScript: remote.probeScript, env: bus.env });
    try {
      const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
      await clickMenuItem(bus, await findTrayItem(bus, app.pid), '打开设置…');
      await waitFor(async () => (await windowAttributes(display, settings.id)).mapped, { what: 'settings window shown' });
      return await waitFor(() => evaluate(`(() => {
        if (document.querySelectorAll('.series-btn').length !== 4) return null;
        const r = document.getElementById('s-btn-check-update').getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      })()`), { what: 'the console drawn' });
    } finally {
      await app.stop();
    }
  })();

  const slowStart = join(home.HOME, 'slow-console-start.js');
  writeFileSync(slowStart, `if (location.pathname === '/settings.html') {
    const until = Date.now() + 5000;
    while (Date.now() < until);
  }`);
  const app = startProgram(display, home, {
    probeScript: remote.probeScript,
    env: { ...bus.env, ZAZOZUZI_TEST_EARLY_SCRIPT: slowStart },
  });
  try {
    const settings = await waitFor(() => findWindow(display, SETTINGS), { what: 'settings window' });
    await clickMenuItem(bus, await findTrayItem(bus, app.pid), '打开设置…');
    const origin = await waitFor(async () => {
      const a = await windowAttributes(display, settings.id);
      return a.mapped && a;
    }, { what: 'settings window shown', interval: 10 });
    await xdotool(display, 'mousemove', '--sync', origin.x + button.x, origin.y + button.y);
    await xdotool(display, 'click', '1');
    await waitFor(() => app.trace().some((r) => r.type === 'call' && r.command === 'check_app_update'), {
      what: 'the check asked for by the first click',
    });
    await waitFor(() => askedTwice(app), { what: 'the console asking as it starts and again on focus' });
  } finally {
    const result = await app.stop();
    home.remove();
    assert.equal(result.code, 0, app.output());
  }
});
