// The programs the pet starts itself run in the environment the user started the pet with: the
// browser that opens a link, the file manager that shows the login items' folder and the
// downloaded program's self-check. Only the web processes get what keeps their heap mapped.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  PROGRAM, startDisplay, makeHome, startProgram, waitFor, webProcesses, startedEnvironment, tunablesIn,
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
