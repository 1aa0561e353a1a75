// node:test's test and hooks for end-to-end files, each under a time limit of its own: a test that
// hangs fails by its name when its limit runs out ("test timed out after …ms"), and the file goes
// on with its next test, instead of holding up the whole file until the runner ends it. A test
// that needs longer gives its own `timeout`.
import * as runner from 'node:test';

// Generous: a whole test, with its waits for the program and its pages, on a busy 2-core machine.
export const TEST_LIMIT_MS = 300000;
// Start-up and clean-up of a file: an X server, the program, its pages.
export const HOOK_LIMIT_MS = 180000;

export function test(name, options, fn) {
  if (typeof options === 'function') return runner.test(name, { timeout: TEST_LIMIT_MS }, options);
  return runner.test(name, { timeout: TEST_LIMIT_MS, ...options }, fn);
}

export const before = (fn, options) => runner.before(fn, { timeout: HOOK_LIMIT_MS, ...options });
export const after = (fn, options) => runner.after(fn, { timeout: HOOK_LIMIT_MS, ...options });
