// The self-update of the real program: a copy of it in a folder of its own checks a
// loopback server, offers the newer build in the tray and to the pages, refuses every
// broken download without touching its file, and then replaces itself with the newer
// build and comes back with the same command line.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  ROOT, PROGRAM, startDisplay, makeHome, startProgram, waitFor, broadcasts, startedEnvironment,
} from './lib/desktop.mjs';
import { startSessionBus, findTrayItem, menuLayout, menuLines } from './lib/dbus.mjs';
import { startPageRemote } from './lib/page_remote.mjs';
import { makeKey, sign, makePackage, writeScript, startUpdateServer, answer } from './lib/update_server.mjs';

const NEWER_BUILD = join(ROOT, 'build/shell/kovi-desk-newer');
const STALL_SECONDS = 3;
const UPDATE_ROW = '发现新版本 v0.10.0 · 立即更新…';

const LOADED_PROBE = `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  if (bridge) bridge.event.emit('probe-loaded', { page: location.pathname });
})();`;

let display;
let bus;
let home;
let work;
let folder;
let program;
let server;
let remote;
let release;
let app;

before(async () => {
  display = await startDisplay({ wm: true });
  bus = await startSessionBus();
  home = makeHome();
  work = mkdtempSync(join(tmpdir(), 'zz-update-'));
  folder = join(work, 'app');
  program = join(folder, 'kovi-desk');
  mkdirSync(folder);
  copyFileSync(PROGRAM, program);
  chmodSync(program, 0o755);

  const key = await makeKey(work, 'release');
  const otherKey = await makeKey(work, 'other');
  const packageFile = await makePackage(work, 'newer', NEWER_BUILD);
  const bytes = readFileSync(packageFile);
  const tampered = Buffer.from(bytes);
  tampered[bytes.length >> 1] ^= 0x40;
  const impostor = await makePackage(work, 'impostor', writeScript(join(work, 'impostor.sh'), '#!/bin/sh\nexit 0\n'));
  release = {
    bytes,
    signature: await sign(packageFile, key),
    otherSignature: await sign(packageFile, otherKey),
    tampered,
    impostor: readFileSync(impostor),
    impostorSignature: await sign(impostor, key),
    pubkey: key.pubkey,
  };

  server = await startUpdateServer();
  remote = await startPageRemote();
});

after(async () => {
  await app?.stop();
  await remote?.close();
  await server?.close();
  await bus?.stop();
  await display?.stop();
  home?.remove();
  if (work) rmSync(work, { recursive: true, force: true });
});

function manifest(path, signature = release.signature) {
  return {
    version: 'v0.10.0',
    notes: '修复若干问题\n更顺滑的动画',
    pub_date: '2025-06-01T14:05:09.25+02:00',
    platforms: {
      'windows-x86_64': { url: `${server.base}/elsewhere.zip`, signature: 'c2ln' },
      'linux-x86_64': { url: `${server.base}${path}`, signature },
    },
  };
}

const OFFER = {
  hasUpdate: true,
  currentVersion: '0.4.0',
  latestVersion: '0.10.0',
  notes: '修复若干问题\n更顺滑的动画',
  pubDate: '2025-06-01 14:05:09.25 +02:00:00',
  canAutoInstall: true,
  fallbackUrl: 'https://zazozuzi.com/',
};

const instanceFolder = () => join(home.XDG_RUNTIME_DIR, `nilo-${process.getuid()}`);
const since = (index, event) => broadcasts(app.trace().slice(index), event);
const progressSince = (index) => since(index, 'app-update-progress').map((r) => r.payload);

// Without the right to override file permissions, as an ordinary user is, so that a
// read-only program folder is read-only to the program too.
const asOrdinaryUser = process.getuid() === 0 ? ['setpriv', '--bounding-set=-dac_override,-dac_read_search', '--'] : [];

// A second launch ends with status 0, and the running instance wakes: it shows its
// settings window and asks the pet page for a fresh state.
async function secondLaunchWakes() {
  const from = app.trace().length;
  const second = startProgram(display, home, { program, env: bus.env });
  assert.deepEqual(await second.exited, { code: 0, signal: null }, second.output());
  await waitFor(() => since(from, 'pet-action').some((r) => r.payload.action === 'request_state'), {
    what: 'the running instance waking',
  });
}

async function lockIsHeld() {
  const probe = spawn('flock', ['--nonblock', join(instanceFolder(), 'i.lock'), 'true']);
  const code = await new Promise((resolve) => probe.once('exit', resolve));
  return code !== 0;
}

test('the update check, refused installs and the install of a real newer build', { timeout: 300000 }, async (t) => {
  server.setManifest(manifest('/pkg/newer'));
  server.routes.set('/pkg/newer', answer.file(release.bytes));
  const releaseManifest = server.holdManifest();
  const startedAt = Date.now();
  app = startProgram(display, home, {
    program,
    wrapper: asOrdinaryUser,
    args: ['--autostart', 'extra argument'],
    probeScript: `${remote.probeScript}\n${LOADED_PROBE}`,
    env: {
      ...bus.env,
      ZAZOZUZI_TEST_UPDATE_ENDPOINTS: server.endpoint,
      ZAZOZUZI_TEST_UPDATE_PUBKEY: release.pubkey,
      ZAZOZUZI_TEST_UPDATE_STALL_SECONDS: String(STALL_SECONDS),
    },
  });
  const cmdline = () => readFileSync(`/proc/${app.pid}/cmdline`, 'utf8');
  const environment = () => startedEnvironment(`/proc/${app.pid}/environ`);
  await waitFor(() => since(0, 'probe-loaded').some((r) => r.payload.page === '/desktop.html'), { what: 'the pet page loaded' });
  const firstCmdline = cmdline();
  const firstEnvironment = environment();
  assert.equal(firstCmdline, [program, '--autostart', 'extra argument', ''].join('\0'));
  const tray = await findTrayItem(bus, app.pid);

  await t.test('before the start-up check has an answer there is no cached update', async () => {
    assert.deepEqual(await remote.call('get_cached_update'), { value: null });
    const asked = await waitFor(() => server.requests.find((r) => r.path === '/latest.json'), {
      what: 'the start-up check',
    });
    assert.ok(asked.at - startedAt >= 5000, `checked ${asked.at - startedAt} ms after start`);
    releaseManifest();
  });

  await t.test('a newer version reaches the pages and the tray', async () => {
    const offered = await waitFor(() => since(0, 'app-update-available')[0], { what: 'the broadcast' });
    assert.deepEqual(offered.payload, OFFER);
    assert.deepEqual(Object.keys(offered.payload), Object.keys(OFFER));
    await waitFor(async () => menuLines(await menuLayout(bus, tray))[0] === UPDATE_ROW, { what: 'the tray row' });
    assert.deepEqual(menuLines(await menuLayout(bus, tray)).slice(0, 3), [UPDATE_ROW, '---', '打开设置…']);
    assert.deepEqual(await remote.call('get_cached_update'), { value: OFFER });
  });

  await t.test('a failed check keeps the earlier answer', async () => {
    server.setManifest(`{"notes": "${'x'.repeat(1100 * 1024)}"}`);
    const { error } = await remote.call('check_app_update');
    assert.match(error, /^检查更新失败：http:\/\/127\.0\.0\.1:\d+\/latest\.json：文件过大（上限 1 MiB）$/);
    server.setManifest({ ...manifest('/pkg/newer'), platforms: { 'darwin-x86_64': { url: 'https://x', signature: 's' } } });
    assert.match((await remote.call('check_app_update')).error, /：更新清单里没有 linux-x86_64 的安装包$/);
    assert.deepEqual(await remote.call('get_cached_update'), { value: OFFER });
    assert.equal(since(0, 'app-update-available').length, 1);
  });

  await t.test('a check that finds the running version or an older one drops the offer without a broadcast', async () => {
    const upToDate = {
      hasUpdate: false, currentVersion: '0.4.0', latestVersion: '0.4.0', notes: '', pubDate: null,
      canAutoInstall: true, fallbackUrl: 'https://zazozuzi.com/',
    };
    server.setManifest({ ...manifest('/pkg/newer'), version: 'v0.3.99' });
    assert.deepEqual(await remote.call('check_app_update'), { value: upToDate });
    server.setManifest({ ...manifest('/pkg/newer'), version: '0.4.0' });
    assert.deepEqual(await remote.call('check_app_update'), { value: upToDate });
    await waitFor(async () => menuLines(await menuLayout(bus, tray))[0] === '打开设置…', { what: 'the tray row gone' });
    assert.deepEqual(await remote.call('get_cached_update'), { value: upToDate });
    const from = app.trace().length;
    assert.deepEqual(await remote.call('install_app_update'), { error: '当前已是最新版本，无需更新' });
    assert.deepEqual(progressSince(from), []);
    assert.equal(since(0, 'app-update-available').length, 1);
  });

  const original = readFileSync(program);
  const refusals = [
    { name: 'a missing package', path: '/pkg/missing', error: '下载安装包失败：服务器返回 HTTP 404' },
    {
      name: 'a stalled download', path: '/pkg/stall', route: answer.stall(release.bytes),
      error: `下载安装包失败：下载停滞，${STALL_SECONDS} 秒内几乎没有收到数据`,
    },
    { name: 'a truncated body', path: '/pkg/truncated', route: answer.truncated(release.bytes), error: /^下载安装包失败：下载不完整/ },
    {
      name: 'a redirect to a local file', path: '/pkg/to-file', route: answer.redirect(`file://${join(work, 'newer.tar.gz')}`),
      error: `下载安装包失败：只允许 https 地址：file://${join(work, 'newer.tar.gz')}`,
    },
    { name: 'six redirects', path: '/hop6/1', error: '下载安装包失败：重定向次数过多（最多 5 次）' },
    {
      name: 'a package larger than allowed', path: '/pkg/huge', route: answer.announce(300 * 1024 * 1024),
      error: '下载安装包失败：文件过大（上限 256 MiB）',
    },
    { name: 'a tampered package', path: '/pkg/tampered', route: answer.file(release.tampered), error: '签名校验失败，安装包可能已被篡改' },
    {
      name: 'another key, sent without a length', path: '/pkg/other-key', signature: release.otherSignature,
      route: answer.chunked(release.bytes), error: '签名所用的密钥与内置公钥不符', chunked: true,
    },
    {
      name: 'a signed package whose program does not start as this one', path: '/pkg/impostor',
      signature: release.impostorSignature, route: answer.file(release.impostor), error: '新版本程序不是禾伙',
    },
    {
      name: 'a program folder that cannot be written', path: '/pkg/newer', readOnly: true, noDownload: true,
      error: `程序所在的文件夹 ${folder} 不可写（Permission denied），请前往 https://zazozuzi.com/ 手动下载新版本`,
    },
  ];
  for (let hop = 1; hop <= 6; hop++) server.routes.set(`/hop6/${hop}`, answer.redirect(hop < 6 ? `/hop6/${hop + 1}` : '/pkg/newer'));
  for (let hop = 1; hop <= 5; hop++) server.routes.set(`/hop5/${hop}`, answer.redirect(hop < 5 ? `/hop5/${hop + 1}` : '/pkg/newer'));

  for (const [index, c] of refusals.entries()) {
    await t.test(`${c.name} is refused and changes nothing`, async () => {
      if (c.route) server.routes.set(c.path, c.route);
      server.setManifest(manifest(c.path, c.signature));
      // The first install takes the update a check left pending; the later ones find
      // nothing pending (a failed install takes it) and check afresh themselves.
      if (index === 0) assert.equal((await remote.call('check_app_update')).value.hasUpdate, true);
      if (c.readOnly) chmodSync(folder, 0o555);
      const from = app.trace().length;
      const requestsFrom = server.requests.length;
      const installing = remote.call('install_app_update');
      if (c.path === '/pkg/stall') {
        await waitFor(() => progressSince(from).some((p) => p.downloaded > 0), { what: 'the stalled download' });
        assert.deepEqual(await remote.call('install_app_update'), { error: '更新正在下载安装中，请稍候' });
      }
      const { error } = await installing;
      if (c.readOnly) chmodSync(folder, 0o755);

      assert.ok(error.startsWith('更新安装失败：'), error);
      if (typeof c.error === 'string') assert.equal(error, `更新安装失败：${c.error}`);
      else assert.match(error.slice('更新安装失败：'.length), c.error);
      const records = progressSince(from);
      assert.deepEqual(records.at(-1), { stage: 'error', downloaded: 0, total: null, percent: null, message: error });
      if (c.noDownload) {
        assert.equal(records.length, 1);
        assert.ok(!server.requests.slice(requestsFrom).some((r) => r.path.startsWith('/pkg/')));
      } else {
        assert.deepEqual(records[0], { stage: 'downloading', downloaded: 0, total: null, percent: 0, message: '正在连接更新服务器…' });
      }
      if (c.chunked) {
        const running = records.slice(1, -2);
        assert.ok(running.length >= 3);
        running.forEach((r, i) => {
          assert.equal(r.total, null);
          assert.equal(r.percent, null);
          assert.ok(r.downloaded - (i ? running[i - 1].downloaded : 0) >= 32768);
        });
        assert.equal(records.at(-2).stage, 'installing');
      }

      const checkedAfresh = server.requests.slice(requestsFrom).some((r) => r.path === '/latest.json');
      assert.equal(checkedAfresh, index > 0);
      assert.ok(readFileSync(program).equals(original), 'the program file is unchanged');
      assert.deepEqual(readdirSync(folder), ['kovi-desk']);
      assert.ok(await lockIsHeld(), 'the single-instance lock is still held');
      await secondLaunchWakes();
    });
  }

  await t.test('the install replaces the program and the same command line comes back', async () => {
    server.setManifest(manifest('/hop5/1'));
    const from = app.trace().length;
    const pid = app.pid;
    // The program restarts in the middle of the call, and its page goes with it, unanswered.
    const installing = remote.call('install_app_update').then(() => 'answered', (error) => error.message);
    const restarting = await waitFor(() => progressSince(from).find((p) => p.stage === 'restarting'), {
      what: 'the restarting record',
    });
    assert.deepEqual(restarting, { stage: 'restarting', downloaded: 0, total: null, percent: 100, message: '安装完成，正在重启禾伙…' });
    const loadedAgain = await waitFor(() => {
      const trace = app.trace().slice(from);
      const at = trace.findIndex((r) => r.type === 'broadcast' && r.event === 'app-update-progress' && r.payload.stage === 'restarting');
      return broadcasts(trace.slice(at), 'probe-loaded').some((r) => r.payload.page === '/desktop.html');
    }, { what: 'the pet page of the restarted program' });
    assert.ok(loadedAgain);
    assert.match(await installing, /the page reloaded before it answered the command install_app_update/);
    assert.equal(app.proc.exitCode, null);
    assert.equal(app.pid, pid);

    const records = progressSince(from);
    const stages = records.map((r) => r.stage);
    const running = records.slice(1, -2);
    assert.deepEqual(records[0], { stage: 'downloading', downloaded: 0, total: null, percent: 0, message: '正在连接更新服务器…' });
    assert.ok(running.length >= 2);
    assert.ok(running.every((r) => r.stage === 'downloading' && r.total === release.bytes.length && r.message === null));
    running.forEach((r, i) => {
      if (i === 0) return;
      const before = running[i - 1];
      assert.ok(r.percent !== before.percent || r.downloaded - before.downloaded >= 32768);
      assert.ok(r.percent >= before.percent);
    });
    assert.equal(running.at(-1).percent, 100);
    assert.equal(running.at(-1).downloaded, release.bytes.length);
    assert.deepEqual(stages.slice(-2), ['installing', 'restarting']);

    assert.ok(readFileSync(program).equals(readFileSync(NEWER_BUILD)), 'the program file is the newer build');
    assert.ok(readFileSync(`${program}.previous`).equals(original), 'the old program is kept beside it');
    assert.deepEqual(readdirSync(folder).sort(), ['kovi-desk', 'kovi-desk.previous']);
    assert.equal(cmdline(), firstCmdline);
    // The user's, not the one its web processes were given.
    assert.deepEqual(environment(), firstEnvironment);
    await waitFor(lockIsHeld, { what: 'the restarted program holding the lock' });
    await secondLaunchWakes();
  });

  await t.test('the newer build finds nothing newer: no broadcast, no tray row, nothing to install', async () => {
    const restartedAt = app.trace().findLastIndex((r) => r.type === 'broadcast' && r.event === 'app-update-progress' && r.payload.stage === 'restarting');
    const newTray = await findTrayItem(bus, app.pid);
    server.setManifest(manifest('/pkg/newer'));
    const cached = await waitFor(async () => (await remote.call('get_cached_update')).value, {
      what: 'the restarted program\'s start-up check',
    });
    assert.deepEqual(cached, {
      hasUpdate: false, currentVersion: '0.10.0', latestVersion: '0.10.0', notes: '', pubDate: null,
      canAutoInstall: true, fallbackUrl: 'https://zazozuzi.com/',
    });
    assert.equal(since(restartedAt, 'app-update-available').length, 0);
    assert.equal(menuLines(await menuLayout(bus, newTray))[0], '打开设置…');
    const from = app.trace().length;
    assert.deepEqual(await remote.call('install_app_update'), { error: '当前已是最新版本，无需更新' });
    assert.deepEqual(progressSince(from), []);
  });
});
