// scripts/run.sh started where there is no X display: it says so at once, points at the scripts
// that install and build alone, and neither installs nor builds. The run script is copied beside
// stand-ins of the two scripts it would call, which only record that they ran.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const RUN_SCRIPT = fileURLToPath(new URL('../../../scripts/run.sh', import.meta.url));

test('run.sh without DISPLAY says it needs one before installing or building anything', () => {
  const root = mkdtempSync(join(tmpdir(), 'zazozuzi-run-'));
  try {
    const scripts = join(root, 'scripts');
    mkdirSync(scripts);
    copyFileSync(RUN_SCRIPT, join(scripts, 'run.sh'));
    for (const name of ['deps', 'build']) {
      writeFileSync(join(scripts, `${name}.sh`), `touch "${join(root, `${name}-ran`)}"\n`);
    }
    const env = { ...process.env };
    delete env.DISPLAY;
    const result = spawnSync('bash', [join(scripts, 'run.sh')], { env, encoding: 'utf8' });

    assert.deepEqual(['deps', 'build'].filter((name) => existsSync(join(root, `${name}-ran`))), [], 'scripts that ran');
    assert.equal(result.status, 1, result.stdout + result.stderr);
    assert.match(result.stderr, /needs an X display, but DISPLAY is not set/);
    assert.match(result.stderr, /a Wayland session with Xwayland/);
    assert.match(result.stderr, /scripts\/deps\.sh run/);
    assert.match(result.stderr, /scripts\/build\.sh run/);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
