// The login item for the places a user may put the program: for each program path the
// autostart module writes the entry from that very path (a probe built on it is copied
// there), desktop-file-validate checks it, and it is started at login for real by dex and
// by GLib (gio launch); a path that no entry can carry is refused with its reason instead.
import { test } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, PROGRAM, makeHome, runCommand, startDisplay, startProgram, waitFor } from './lib/desktop.mjs';
import { startSessionBus, findTrayItem, menuLayout } from './lib/dbus.mjs';
import { startPageRemote } from './lib/page_remote.mjs';

const PROBE = join(ROOT, 'build/shell/login_item_probe');

const refusedFor = (c) => `程序路径中的“${c}”会被各启动器解析得不一致，无法设置开机自启`;
const CASES = [
  { what: 'spaces', dir: 'My Apps/ZazoZuzi 0.4' },
  { what: 'an apostrophe', dir: "Tom's apps" },
  { what: 'shell characters', dir: 'a;b&c|d <e> *? (f) [g] {h} #i ~j =k !l' },
  { what: 'non-ASCII', dir: '禾伙 桌宠/Ünïcödé' },
  { what: 'a double quote', dir: 'say "hi"', refused: refusedFor('"') },
  { what: 'a dollar sign', dir: '$HOME', refused: refusedFor('$') },
  { what: 'a backquote', dir: '`id`', refused: refusedFor('`') },
  { what: 'a backslash', dir: 'back\\slash', refused: refusedFor('\\') },
  { what: 'a percent sign', dir: '100%', refused: refusedFor('%') },
  { what: 'a line break', dir: 'line\nbreak', refused: '程序路径含有控制字符，无法写入开机自启项' },
  // "né" in Latin-1: a name the file system holds but no desktop entry can.
  { what: 'bytes that are not UTF-8', dir: Buffer.from('6ee9', 'hex'), refused: '程序路径不是有效的 UTF-8 文本，无法写入开机自启项' },
];

// Only what the launchers need: no display and no session bus, so nothing starts one.
const launcherEnv = (home, extra = {}) => ({
  PATH: process.env.PATH,
  LANG: 'C.UTF-8',
  HOME: home.HOME,
  XDG_CONFIG_HOME: home.XDG_CONFIG_HOME,
  XDG_DATA_HOME: home.XDG_DATA_HOME,
  ...extra,
});

// Puts the probe at <home>/programs/<dir>/kovi-desk; returns the path to run it by.
function placeProgram(home, dir) {
  const folder = Buffer.concat([Buffer.from(join(home.HOME, 'programs') + '/'), Buffer.from(dir)]);
  mkdirSync(folder, { recursive: true });
  const program = Buffer.concat([folder, Buffer.from('/kovi-desk')]);
  copyFileSync(PROBE, program);
  if (typeof dir === 'string') return program.toString();
  // A path that is not text cannot be spawned by name: run it through a link, which the
  // program resolves to its own file.
  const link = join(home.HOME, 'programs', 'link-to-kovi-desk');
  symlinkSync(program, link);
  return link;
}

async function startedBy(record) {
  const line = await waitFor(() => existsSync(record) && readFileSync(record, 'utf8').trim(), {
    what: `a start recorded in ${record}`,
  });
  return line.split('\n').map((l) => JSON.parse(l));
}

test('login items for program paths of every kind', async (t) => {
  const outcomes = [];
  for (const c of CASES) {
    await t.test(c.what, async () => {
      const home = makeHome();
      try {
        const program = placeProgram(home, c.dir);
        const { stdout } = await runCommand(program, [], { env: launcherEnv(home) });
        const report = JSON.parse(stdout);
        const entry = join(home.XDG_CONFIG_HOME, 'autostart/com.zazozuzi.desktop.desktop');

        if (c.refused) {
          assert.deepEqual(report, {
            before: { enabled: false, supported: false, mode: 'xdg_autostart', detail: c.refused },
            switch: { error: c.refused },
          });
          assert.equal(existsSync(entry), false);
          outcomes.push(`${c.what}: unsupported, "${c.refused}"`);
          return;
        }

        const status = (enabled) => ({ enabled, supported: true, mode: 'xdg_autostart', detail: null });
        assert.deepEqual(report, { before: status(false), switch: status(true) });
        assert.ok(readFileSync(entry, 'utf8').split('\n').includes(`Exec="${program}" --autostart`));
        assert.ok(existsSync(join(home.XDG_DATA_HOME, 'icons/hicolor/256x256/apps/com.zazozuzi.desktop.png')));

        const validation = await runCommand('desktop-file-validate', [entry]);
        assert.equal(validation.stdout + validation.stderr, '');

        // dex as a session without its own autostart runs it: every entry of the user's
        // autostart folder and of no system folder.
        const noSystemEntries = join(home.HOME, 'no-system-autostart');
        mkdirSync(noSystemEntries);
        const dexRecord = join(home.HOME, 'dex.jsonl');
        await runCommand('dex', ['--autostart'], {
          env: launcherEnv(home, { XDG_CONFIG_DIRS: noSystemEntries, ZAZOZUZI_PROBE_RECORD: dexRecord }),
        });
        const gioRecord = join(home.HOME, 'gio.jsonl');
        await runCommand('gio', ['launch', entry], { env: launcherEnv(home, { ZAZOZUZI_PROBE_RECORD: gioRecord }) });

        for (const record of [dexRecord, gioRecord]) {
          assert.deepEqual(await startedBy(record), [{ exe: program, argv: [program, '--autostart'] }], record);
        }
        outcomes.push(`${c.what}: valid, started by dex and by gio launch`);
      } finally {
        home.remove();
      }
    });
  }
  for (const outcome of outcomes) t.diagnostic(outcome);
});

// The real program where no login item can carry its path: instead of a switch that is simply
// gone and a greyed-out tray item that looks like any other, the console says why and the tray
// item says that it is unavailable.
test('a program at a path no login item can carry tells why in its console and its tray', async () => {
  const display = await startDisplay({ wm: true });
  const home = makeHome();
  const bus = await startSessionBus();
  const remote = await startPageRemote({ page: 'settings.html' });
  let app;
  try {
    const folder = join(home.HOME, 'programs', '$HOME');
    mkdirSync(folder, { recursive: true });
    const program = join(folder, 'kovi-desk');
    copyFileSync(PROGRAM, program);
    app = startProgram(display, home, { program, probeScript: remote.probeScript, env: bus.env });

    const tray = await findTrayItem(bus, app.pid);
    const entries = (layout) => layout.children.flatMap((c) => [c, ...entries(c)]);
    const item = await waitFor(async () => entries(await menuLayout(bus, tray)).find((c) => c.label.startsWith('开机自启动')), {
      what: 'the tray\'s start-at-login item',
    });
    assert.deepEqual({ label: item.label, enabled: item.enabled }, { label: '开机自启动（不可用）', enabled: false });

    const shown = await waitFor(() => remote.valueOf(`(() => {
      const why = document.getElementById('s-autostart-why');
      if (!why || why.classList.contains('is-hidden')) return null;
      return { why: why.textContent, switchHidden: document.getElementById('s-btn-autostart').classList.contains('is-hidden') };
    })()`), { what: 'the console\'s reason' });
    assert.deepEqual(shown, { why: refusedFor('$'), switchHidden: true });
  } finally {
    const result = await app?.stop();
    await remote.close();
    await bus.stop();
    await display.stop();
    home.remove();
    if (result) assert.equal(result.code, 0, app.output());
  }
});
