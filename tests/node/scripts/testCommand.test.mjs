// scripts/test.sh itself: a test that needs an X server it cannot get fails by its name and says
// why, never skips; the closing summary counts each layer's passed, failed and skipped tests and
// names the skipped ones with their reasons; a layer whose tests were all skipped ran none, and
// fails.
//
// The command runs from a copy of the scripts beside stand-ins of the install and build scripts,
// against the real native test build, with planted node test files for the other layers. First on
// PATH: an Xvfb that never tells its display number, a mkfs.btrfs that fails (so a file system
// case is skipped for want of it, as on a machine without btrfs), and a ctest that runs only the
// chosen native tests. The native tests are told to wait 3 s for their X server.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readCtestLines, readTap } from '../../../scripts/lib/test-summary.mjs';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
const NATIVE_TESTS = join(ROOT, 'build/shell/kovi_desk_tests');
const X_SUITE = 'WindowListX11';
const BTRFS_CASE = 'FileSystems/SingleInstanceLaunches.EveryStateAndNumberOfLaunchesRunsExactlyOneInstance/btrfs';

function write(file, text, mode = 0o644) {
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, text);
  chmodSync(file, mode);
}

// The first file of that name on PATH.
function onPath(name) {
  for (const folder of process.env.PATH.split(delimiter)) {
    if (existsSync(join(folder, name))) return join(folder, name);
  }
  throw new Error(`no ${name} on PATH`);
}

const plantedFile = (tests) => `import test from 'node:test';\n${tests}\n`;

test('with an X server that never answers, the X tests fail by name and the summary lists each layer and every skip with its reason', {
  timeout: 300000,
}, () => {
  assert.ok(existsSync(NATIVE_TESTS), `the native tests are built (bash scripts/build.sh test): ${NATIVE_TESTS}`);
  const xTests = spawnSync(NATIVE_TESTS, [`--gtest_filter=${X_SUITE}.*`, '--gtest_list_tests'], { encoding: 'utf8' }).stdout
    .split('\n').filter((l) => l.startsWith('  ')).map((l) => `${X_SUITE}.${l.trim()}`);
  assert.ok(xTests.length > 0, `${X_SUITE} has tests`);

  const root = mkdtempSync(join(tmpdir(), 'zazozuzi-test-command-'));
  try {
    for (const file of ['test.sh', 'e2e-files.sh', 'lib/limited.sh', 'lib/test-summary.mjs']) {
      mkdirSync(join(root, 'scripts/lib'), { recursive: true });
      copyFileSync(join(ROOT, 'scripts', file), join(root, 'scripts', file));
    }
    for (const name of ['deps', 'build']) write(join(root, `scripts/${name}.sh`), 'exit 0\n');
    symlinkSync(join(ROOT, 'build'), join(root, 'build'));
    write(join(root, 'tests/node/planted.test.mjs'), plantedFile(`
test('an engine test that passes', () => {});
test('an engine test skipped', { skip: 'planted: this machine lacks what it needs' }, () => {});`));
    // A layer whose one test is skipped ran no test.
    write(join(root, 'tests/browser/planted.test.mjs'), plantedFile(`
test('a browser test skipped', { skip: 'planted: no browser here' }, () => {});`));
    write(join(root, 'tests/e2e/planted.test.mjs'), plantedFile(`
test('an end-to-end test that passes', () => {});
test('an end-to-end test with a skipped subtest', async (t) => {
  await t.test('the skipped subtest', { skip: 'planted: needs root' }, () => {});
});`));

    const bin = join(root, 'bin');
    write(join(bin, 'Xvfb'), '#!/bin/sh\necho "stand-in X server: listening nowhere" >&2\nexec sleep 600\n', 0o755);
    write(join(bin, 'mkfs.btrfs'), '#!/bin/sh\necho "stand-in mkfs.btrfs: no btrfs here" >&2\nexit 1\n', 0o755);
    const only = `^(${X_SUITE}\\.|${BTRFS_CASE.replace(/[.]/g, '\\.')})`;
    write(join(bin, 'ctest'), `#!/bin/sh\nexec ${onPath('ctest')} "$@" -R '${only}'\n`, 0o755);

    // Without the runner's own context, which would make the inner runners report in their binary form.
    const { NODE_TEST_CONTEXT, ...env } = process.env;
    const started = Date.now();
    const result = spawnSync('bash', [join(root, 'scripts/test.sh')], {
      env: { ...env, PATH: `${bin}${delimiter}${env.PATH}`, ZAZOZUZI_TEST_XVFB_WAIT_S: '3' },
      encoding: 'utf8',
      timeout: 280000,
    });
    const output = result.stdout + result.stderr;
    const summary = output.slice(output.lastIndexOf('=== Summary'));

    assert.equal(result.status, 1, output);
    for (const name of xTests) {
      assert.match(summary, new RegExp(`^ {4}failed: ${name.replace(/[.]/g, '\\.')}$`, 'm'), summary);
    }
    assert.doesNotMatch(summary, /skipped: WindowListX11/);
    assert.match(output, /Xvfb \(\S+\/bin\/Xvfb\) did not tell its display number within 3 s \(ZAZOZUZI_TEST_XVFB_WAIT_S sets the wait\); it printed: stand-in X server: listening nowhere/);
    assert.match(summary, new RegExp(`^native +0 passed, ${xTests.length} failed, 1 skipped: ended with status \\d+$`, 'm'));
    assert.match(summary, new RegExp(`^ {4}skipped: ${BTRFS_CASE.replace(/[.]/g, '\\.')}: btrfs: .*stand-in mkfs\\.btrfs: no btrfs here`, 'm'));
    assert.match(summary, /^engine +1 passed, 0 failed, 1 skipped$/m);
    assert.match(summary, /^ {4}skipped: an engine test skipped: planted: this machine lacks what it needs$/m);
    assert.match(summary, /^browser +0 passed, 0 failed, 1 skipped: ran no test \(all 1 skipped\)$/m);
    assert.match(summary, /^e2e +2 passed, 0 failed, 1 skipped$/m);
    assert.match(summary, /^ {4}skipped: an end-to-end test with a skipped subtest > the skipped subtest: planted: needs root$/m);
    assert.match(summary, /^FAILED layers: native browser$/m);
    assert.match(summary, new RegExp(`^Tests: 3 passed, ${xTests.length} failed, 4 skipped$`, 'm'));
    // The X tests waited their 3 s each, side by side, not the default wait.
    assert.ok(Date.now() - started < 120000, `took ${Date.now() - started} ms`);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

// Output the summary reads beyond what the command above shows.
const READS = [
  ['a file e2e-files.sh had to end, and a failed subtest under its parent', () => readTap([
    '# Subtest: parent', '    # Subtest: child', '    not ok 1 - child', 'not ok 1 - parent',
    '1..1', '# tests 2', '# pass 0', '# fail 2', '# skipped 0', '# todo 0',
    '=== tests/e2e/x.test.mjs had to be ended after 600 s: it hangs',
  ].join('\n')), { passed: 0, failed: 3, failures: ['parent > child', 'parent', 'tests/e2e/x.test.mjs (had to be ended after 600 s: it hangs)'] }],
  ['a name with an escaped # and a todo', () => readTap([
    'ok 1 - one \\# two # SKIP needs \\# root', 'not ok 2 - later # TODO not built yet', '# pass 0', '# skipped 1', '# todo 1',
  ].join('\n')), { skipped: 1, todo: 1, skips: [{ name: 'one # two', reason: 'needs # root', todo: false }, { name: 'later', reason: 'not built yet', todo: true }] }],
  ["ctest's lines when it wrote no results", () => readCtestLines([
    '  1/3 Test  #7: A.Passes ...................   Passed    0.01 sec',
    '  2/3 Test  #8: F/B.C/btrfs  # GetParam() = btrfs ...***Skipped   0.02 sec',
    '  3/3 Test  #9: A.Fails ....................***Failed    0.30 sec',
  ].join('\n')), { passed: 1, failed: 1, skipped: 1, failures: ['A.Fails (Failed)'] }],
];

for (const [name, read, expected] of READS) {
  test(`the summary reads ${name}`, () => {
    const got = read();
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(got[key], value, key);
  });
}
