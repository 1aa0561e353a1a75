// Measures the global input hook in the real program under Xvfb:
//  1. latency from an XTest key press to the pet page's "global-input" handler
//     (median and 99th percentile; target: median at most 2 ms), beside what the X
//     server alone takes, the hook's own broadcast (trace time stamps) and the page's
//     echo back to the native side (an upper bound with sub-millisecond resolution);
//  2. CPU time of the tap thread ("macos-event-tap") and the emitter thread while keys
//     are struck 1,000 times a second.
// Usage: node bench/input_hook.mjs [presses] [seconds at 1,000 keys/s]
// Needs: the built program (scripts/build.sh), Xvfb, g++ and libxi-dev and libxtst-dev.
import { execFileSync, execFile } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { ROOT, startDisplay, makeHome, startProgram, waitFor, broadcasts, sleep } from '../tests/e2e/lib/desktop.mjs';

const execFileP = promisify(execFile);
const presses = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 400;
const seconds = Number(process.argv[3]) > 0 ? Number(process.argv[3]) : 10;
const KEYS_PER_SECOND = 1000;

function buildInjector() {
  const out = join(ROOT, 'build/bench');
  mkdirSync(out, { recursive: true });
  const binary = join(out, 'xtest_keys');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'x11', 'xi', 'xtst'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('g++', ['-O2', '-std=c++20', join(ROOT, 'bench/xtest_keys.cpp'), '-o', binary, ...flags]);
  return binary;
}

// The page timestamps each key_down with its own wall clock; WebKit gives pages that
// clock in whole milliseconds, so a reading stands for the middle of its millisecond.
const probe = (count) => `(() => {
  if (location.pathname !== '/desktop.html') return;
  const bridge = window.__NATIVE_BRIDGE__;
  const times = [];
  let downs = 0;
  bridge.event.listen('global-input', (event) => {
    if (event.payload.kind !== 'key_down') return;
    downs += 1;
    if (times.length < ${count}) {
      times.push(performance.timeOrigin + performance.now());
      bridge.event.emit('bench-echo', {});
      if (times.length === ${count}) bridge.event.emit('bench-times', { times });
    }
  }).then(() => bridge.event.emit('bench-listening', {}));
  setInterval(() => bridge.event.emit('bench-count', { downs }), 500);
})();`;

function summary(sorted) {
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  return `median ${fmt(percentile(sorted, 50))}, p99 ${fmt(percentile(sorted, 99))}, mean ${fmt(mean)}, ` +
    `max ${fmt(sorted[sorted.length - 1])}`;
}

function threadIds(pid) {
  const ids = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
    ids[name] = tid;
  }
  return ids;
}

// Nanoseconds the thread has run on a CPU.
const cpuNs = (pid, tid) => Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const fmt = (ms) => `${ms.toFixed(2)} ms`;
const sortedNumbers = (text, scale) => text.trim().split('\n').map((v) => Number(v) * scale).sort((a, b) => a - b);

const injector = buildInjector();
const display = await startDisplay({ wm: false });
console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} CPUs`);
const { stdout: base } = await execFileP(injector, ['baseline', String(presses), '25'], { env: display.env });
console.log(`key press -> raw event at a plain X client (the X server alone), ${presses} presses:`);
console.log(`  ${summary(sortedNumbers(base, 1 / 1000))}`);

const home = makeHome();
const app = startProgram(display, home, { probeScript: probe(presses) });
try {
  await waitFor(() => broadcasts(app.trace(), 'input-permission-changed').length > 0, { timeout: 30000, what: 'the tap' });
  await waitFor(() => broadcasts(app.trace(), 'bench-listening').length > 0, { timeout: 30000, what: 'the pet page' });
  await sleep(500);

  const { stdout } = await execFileP(injector, ['latency', String(presses), '25'], { env: display.env });
  const pressed = stdout.trim().split('\n').map((us) => Number(us) / 1000);
  const { payload } = await waitFor(() => broadcasts(app.trace(), 'bench-times')[0], { timeout: 30000, what: 'page times' });
  const latencies = payload.times.map((t, i) => t + 0.5 - pressed[i]).sort((a, b) => a - b);
  const stamps = (event, filter = () => true) => broadcasts(app.trace(), event).filter(filter).map((r) => r.at);
  const since = (times) => times.slice(0, presses).map((t, i) => t - pressed[i]).sort((a, b) => a - b);
  const hook = since(stamps('global-input', (r) => r.payload.kind === 'key_down'));
  const echo = since(stamps('bench-echo'));
  console.log(`key press -> the hook's "global-input" broadcast (native side), ${hook.length} presses 25 ms apart:`);
  console.log(`  ${summary(hook)}`);
  console.log(`key press -> the pet page's "global-input" handler, ${latencies.length} presses:`);
  console.log(`  ${summary(latencies)} (the page clock counts whole ms: +/- 0.5 ms each)`);
  console.log(`key press -> the page's echo back at the native side (upper bound), ${echo.length} presses:`);
  console.log(`  ${summary(echo)}`);

  const threads = threadIds(app.pid);
  const tap = threads['macos-event-tap'];
  const emitter = threads['global-input-em'];
  const main = String(app.pid);
  const before = { tap: cpuNs(app.pid, tap), emitter: cpuNs(app.pid, emitter), main: cpuNs(app.pid, main) };
  const inputBefore = broadcasts(app.trace(), 'global-input').length;
  const started = process.hrtime.bigint();
  const { stdout: strokes } = await execFileP(injector, ['rate', String(KEYS_PER_SECOND), String(seconds)], { env: display.env });
  const wallNs = Number(process.hrtime.bigint() - started);
  const after = { tap: cpuNs(app.pid, tap), emitter: cpuNs(app.pid, emitter), main: cpuNs(app.pid, main) };
  await sleep(1500);
  const emitted = broadcasts(app.trace(), 'global-input').length - inputBefore;
  const pageDowns = broadcasts(app.trace(), 'bench-count').at(-1).payload.downs - presses;
  const share = (k) => `${((100 * (after[k] - before[k])) / wallNs).toFixed(2)} %`;
  console.log(`${Number(strokes)} key strokes at ${KEYS_PER_SECOND}/s over ${(wallNs / 1e9).toFixed(1)} s:`);
  console.log(`  CPU of one core: tap thread ${share('tap')}, emitter thread ${share('emitter')}, main thread ${share('main')}`);
  console.log(`  broadcast ${emitted} of ${2 * Number(strokes)} key events; the page saw ${pageDowns} of ${Number(strokes)} key downs`);
} finally {
  await app.stop();
  await display.stop();
  home.remove();
}
