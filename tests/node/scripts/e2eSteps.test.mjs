// End-to-end steps that run external tools, and loops of them run in the background while a test
// watches: a command that fails fails the test that ran it, by its name, with the command, how it
// ended and what it wrote to stderr; never as a rejection nobody waits for. Each case is a planted
// test file run by node's test runner, as the end-to-end files are.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const LIB = new URL('../../e2e/lib/desktop.mjs', import.meta.url).href;

// Each case: the planted test's body, then what the run must show. Every planted file has a test
// after the planted one, which must run and pass.
const CASES = [
  ['a command that fails', `
    await runCommand('sh', ['-c', 'echo the planted complaint >&2; exit 3']);`,
  [/sh -c "echo the planted complaint >&2; exit 3" ended with status 3 after \d+ ms; its stderr: the planted complaint/]],
  ['a command past its time limit', `
    await runCommand('sleep', ['30'], { timeout: 300 });`,
  [/sleep 30 did not end within its limit of 300 ms and was killed after \d+ ms; it wrote nothing to stderr/]],
  ['a command that cannot be started', `
    await runCommand('/nonexistent/zz-tool', ['x']);`,
  [/\/nonexistent\/zz-tool x failed: spawn \/nonexistent\/zz-tool ENOENT/]],
  ['a step of a background loop that fails while the test waits for something else', `
    let steps = 0;
    await alongside(() => runCommand('sh', ['-c', ++steps < 3 ? 'true' : 'echo step three fails >&2; exit 4']),
      () => sleep(10000));`,
  [/sh -c "echo step three fails >&2; exit 4" ended with status 4 after \d+ ms; its stderr: step three fails/]],
  ['a failure whose clean-up fails too', `
    await thenCleanUp(() => runCommand('false', []), () => runCommand('sh', ['-c', 'exit 5']));`,
  [/false ended with status 1 after \d+ ms; it wrote nothing to stderr\n\s*\(then, cleaning up: sh -c "exit 5" ended with status 5/]],
];

for (const [name, body, says] of CASES) {
  test(`an end-to-end step: ${name} fails its test by name, and the next test runs`, { timeout: 60000 }, () => {
    const dir = mkdtempSync(join(tmpdir(), 'zazozuzi-e2e-steps-'));
    try {
      const file = join(dir, 'planted.test.mjs');
      writeFileSync(file, `import test from 'node:test';
import { alongside, runCommand, sleep, thenCleanUp } from ${JSON.stringify(LIB)};
test('the planted step', async () => {${body}
});
test('the test after it', () => {});
`);
      const { NODE_TEST_CONTEXT, ...env } = process.env;
      const result = spawnSync(process.execPath, ['--test', '--test-reporter=tap', file], { env, encoding: 'utf8', timeout: 50000 });
      const output = result.stdout + result.stderr;
      assert.equal(result.status, 1, output);
      assert.match(output, /^not ok 1 - the planted step$/m);
      assert.match(output, /^ok 2 - the test after it$/m);
      assert.match(output, /^# fail 1$/m);
      assert.doesNotMatch(output, /unhandled|uncaught|Unhandled/, output);
      for (const pattern of says) assert.match(output.replace(/\\n/g, '\n'), pattern, output);
      // A failing background step ends the test at once, not after what it waited for.
      const took = Number(/^not ok 1 - the planted step\n {2}---\n {2}duration_ms: ([\d.]+)/m.exec(output)?.[1]);
      assert.ok(took < 6000, `the planted step took ${took} ms`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
