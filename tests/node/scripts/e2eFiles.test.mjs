// scripts/e2e-files.sh against planted hangs: a hang fails the layer, by the test's name when the
// test's own limit runs out, by the file's when the file has to be ended; nothing runs twice.
// Each case is a planted end-to-end file in a folder of its own, written against the same
// tests/e2e/lib/limits.mjs that the real ones use, run with a short file limit.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SCRIPT = fileURLToPath(new URL('../../../scripts/e2e-files.sh', import.meta.url));
const LIMITS = new URL('../../e2e/lib/limits.mjs', import.meta.url).href;
const FILE_LIMIT_S = 4;

// Each case: the planted file's body (RUNS names a file that counts its runs), then what the run
// must show.
const CASES = [
  ['a file whose tests pass', `
    test('a quick test', async () => {});`,
  { status: 0, runs: 1, says: [/^ok 1 - a quick test$/m] }],
  ['a test that hangs past its own limit', `
    const keepAlive = setInterval(() => {}, 1000);
    after(() => clearInterval(keepAlive));
    test('the planted hang', { timeout: 500 }, () => new Promise(() => {}));
    test('the test after it', async () => {});`,
  { status: 1, runs: 1, says: [/^not ok 1 - the planted hang$/m, /test timed out after 500ms/, /^ok 2 - the test after it$/m] }],
  ["a subtest that hangs inside its parent's limit", `
    const keepAlive = setInterval(() => {}, 1000);
    after(() => clearInterval(keepAlive));
    test('the parent', { timeout: 500 }, async (t) => {
      await t.test('the planted hang inside', () => new Promise(() => {}));
    });`,
  { status: 1, runs: 1, says: [/not ok 1 - the planted hang inside/, /^not ok 1 - the parent$/m, /test timed out after 500ms/] }],
  ['a test that hangs on its first run only, past the file limit', `
    test('hangs the first time', async () => {
      if (readFileSync(RUNS, 'utf8').length === 1) await new Promise(() => setInterval(() => {}, 1000));
    });`,
  { status: 1, runs: 1, says: [/had to be ended after 4 s: it hangs/] }],
  ['a file that hangs before its first test', `
    await new Promise(() => setInterval(() => {}, 1000));
    test('never reached', async () => {});`,
  { status: 1, runs: 1, says: [/had to be ended after 4 s: it hangs/] }],
  ['a file whose tests pass but which never ends', `
    setInterval(() => {}, 1000);
    test('passes', async () => {});`,
  { status: 1, runs: 1, says: [/had to be ended after 4 s: it hangs/] }],
];

for (const [name, body, expected] of CASES) {
  test(`e2e-files.sh: ${name}`, { timeout: 60000 }, () => {
    const dir = mkdtempSync(join(tmpdir(), 'zazozuzi-e2e-files-'));
    try {
      const runs = join(dir, 'runs');
      writeFileSync(runs, '');
      const file = join(dir, 'planted.test.mjs');
      writeFileSync(file, `import { appendFileSync, readFileSync } from 'node:fs';
import { test, after } from ${JSON.stringify(LIMITS)};
const RUNS = ${JSON.stringify(runs)};
appendFileSync(RUNS, 'x');
${body}
`);
      // Without the runner's own context, which would make the inner runner report in its binary form.
      const { NODE_TEST_CONTEXT, ...env } = process.env;
      const result = spawnSync('bash', [SCRIPT, file], {
        env: { ...env, E2E_FILE_LIMIT: String(FILE_LIMIT_S) }, encoding: 'utf8', timeout: 50000,
      });
      const output = result.stdout + result.stderr;
      assert.equal(result.status, expected.status, output);
      assert.equal(existsSync(runs) && readFileSync(runs, 'utf8').length, expected.runs, `runs of the file\n${output}`);
      for (const pattern of expected.says) assert.match(output, pattern);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
