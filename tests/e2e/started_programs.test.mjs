// The programs the pet starts itself run in the environment the user started the pet with: the
// browser that opens a link, the file manager that shows the login items' folder and the
// downloaded program's self-check. Only the web processes get what keeps their heap mapped.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  PROGRAM, startDisplay, makeHome, startProgram, waitFor, webProcesses, startedEnvironment, tunablesIn, broadcasts,
  processTree, processesOfHome,
} from './lib/desktop.mjs';
import { startPageRemote } from './lib/page_remote.mjs';
import { makeKey, sign, makePackage, writeScript, startUpdateServer, answer } from './lib/update_server.mjs';

const KEPT_HEAP = 'glibc.malloc.trim_threshold=4294967296';

let display;
let server;
let work;
let records;
let bin;
let pubkey;

// A program that writes the environment it was started with to records/NAME.
const recorder = (name) => `#!/bin/sh
cat /proc/$$/environ > "${records}/${name}.part" && mv "${records}/${name}.part" "${records}/${name}"
`;

before(async () => {
  display = await startDisplay({ wm: false });
  work = mkdtempSync(join(tmpdir(), 'zz-started-'));
  records = join(work, 'records');
  bin = join(work, 'bin');
  mkdirSync(records);
  mkdirSync(bin);
  writeScript(join(bin, 'xdg-open'), recorder('xdg-open'));

  // A signed release whose program records its self-check and says nothing: the install refuses it.
  const key = await makeKey(work, 'release');
  const packageFile = await makePackage(work, 'recorder', writeScript(join(work, 'self-check.sh'), recorder('self-check')));
  server = await startUpdateServer();
  server.routes.set('/pkg/recorder', answer.file(readFileSync(packageFile)));
  server.setManifest({
    version: 'v0.10.0',
    platforms: { 'linux-x86_64': { url: `${server.base}/pkg/recorder`, signature: await sign(packageFile, key) } },
  });
  pubkey = key.pubkey;
});

after(async () => {
  await server?.close();
  await display?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The environment the program a step started was given, once it has written it down.
async function recorded(name, step) {
  const file = join(records, name);
  rmSync(file, { force: true });
  await step();
  await waitFor(() => existsSync(file), { what: `the environment of ${name}` });
  return startedEnvironment(file);
}

for (const own of [undefined, 'glibc.malloc.arena_max=2']) {
  test(`with ${own ? `tunables of the user's own (${own})` : 'no tunables of the user\'s'}, only the web processes keep their heap`, async () => {
    const home = makeHome();
    const remote = await startPageRemote();
    const program = join(work, `kovi-desk-${own ? 'own' : 'none'}`);
    copyFileSync(PROGRAM, program);
    const app = startProgram(display, home, {
      program,
      probeScript: remote.probeScript,
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        GLIBC_TUNABLES: own,
        ZAZOZUZI_TEST_UPDATE_ENDPOINTS: server.endpoint,
        ZAZOZUZI_TEST_UPDATE_PUBKEY: pubkey,
      },
    });
    try {
      const users = startedEnvironment(`/proc/${app.pid}/environ`);
      assert.equal(tunablesIn(users), own);

      const browser = await recorded('xdg-open', async () => {
        assert.deepEqual(await remote.call('open_external_url', { url: 'https://zazozuzi.com/guide.html' }), { value: null });
      });
      const fileManager = await recorded('xdg-open', async () => {
        assert.deepEqual(await remote.call('open_autostart_settings'), { value: null });
      });
      const selfCheck = await recorded('self-check', async () => {
        assert.deepEqual(await remote.call('install_app_update'), { error: '更新安装失败：新版本程序不是禾伙' });
      });
      for (const [name, environment] of [['the browser', browser], ['the file manager', fileManager], ['the self-check', selfCheck]]) {
        assert.equal(tunablesIn(environment), own, `the tunables of ${name}`);
        assert.deepEqual(environment, users, `the environment of ${name}`);
      }

      const [web] = webProcesses(app.pid);
      assert.equal(tunablesIn(startedEnvironment(`/proc/${web}/environ`)), own ? `${own}:${KEPT_HEAP}` : KEPT_HEAP);
    } finally {
      await app.stop();
      await remote.close();
      home.remove();
    }
  });
}

// A process's command line, empty once it has ended.
function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}
const valueIn = (environment, name) => environment.find((e) => e.startsWith(`${name}=`))?.slice(name.length + 1);

// In a session without a bus (no address, none in $XDG_RUNTIME_DIR), GLib starts one for the X
// display with `dbus-launch --autolaunch`, found on PATH, each time something connects to it
// without an address. That bus, and every service it starts, lives on for the whole session:
// they run in the user's environment, and the program starts the bus once. The web processes'
// own children (GStreamer's registry scanner) inherit what the web processes get.
test('in a session without a bus, the bus started for the program runs in the user\'s environment and is started once', async () => {
  const own = await startDisplay({ wm: false });
  const home = makeHome();
  const shims = join(home.HOME, 'bin');
  const launches = join(home.HOME, 'launches');
  mkdirSync(shims);
  writeScript(join(shims, 'dbus-launch'), `#!/bin/sh
echo "$PPID" >> "${launches}"
exec /usr/bin/dbus-launch "$@"
`);
  const app = startProgram(own, home, { env: { PATH: `${shims}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: undefined } });
  try {
    const users = startedEnvironment(`/proc/${app.pid}/environ`);
    assert.equal(valueIn(users, 'DBUS_SESSION_BUS_ADDRESS'), undefined);
    await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: 'the pet page ready' });
    const isSessionBus = (pid) => commandLine(pid)[0]?.endsWith('dbus-daemon') && commandLine(pid).includes('--session');
    const buses = await waitFor(() => {
      const found = processesOfHome(home.HOME).filter(isSessionBus);
      return found.length > 0 && found;
    }, { what: 'the session bus' });
    assert.equal(buses.length, 1);
    assert.deepEqual(startedEnvironment(`/proc/${buses[0]}/environ`), users, 'the environment of the session bus');

    // The program's own processes are told apart after the home's are listed: one the program
    // starts in between (GStreamer's registry scanner, a web process's child) is then among
    // the program's, not taken for one the bus started.
    const ofHome = processesOfHome(home.HOME);
    const programs = new Set(processTree(app.pid).map((p) => p.pid));
    for (const pid of ofHome.filter((p) => !programs.has(p))) {
      let environment;
      try {
        environment = startedEnvironment(`/proc/${pid}/environ`);
      } catch {
        continue; // It ended meanwhile.
      }
      for (const name of ['GLIBC_TUNABLES', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING', 'GDK_BACKEND'])
        assert.equal(valueIn(environment, name), undefined, `${name} of ${commandLine(pid).join(' ')}`);
    }
    assert.deepEqual(readFileSync(launches, 'utf8').trim().split('\n'), [String(app.pid)], 'the runs of dbus-launch, by their parents');

    const [web] = webProcesses(app.pid);
    assert.equal(tunablesIn(startedEnvironment(`/proc/${web}/environ`)), KEPT_HEAP);
    assert.equal(valueIn(startedEnvironment(`/proc/${web}/environ`), 'GDK_BACKEND'), 'x11');
  } finally {
    await app.stop();
    home.remove();
    await own.stop();
  }
});
