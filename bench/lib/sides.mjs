// Shared set-up of the side-by-side benchmarks: the same pet page run two ways on one private X
// display — in the real program, and in Debian's Chromium as an app window of the same size with
// a stand-in for the native bridge — both on software GL, with the same probe script in both;
// the processes of each side with their memory and CPU time; the small X helper programs; and
// the statistics the figures are given in.
import { spawn, execFileSync } from 'node:child_process';
import {
  mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, existsSync, writeFileSync,
} from 'node:fs';
import { loadavg, cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import {
  ROOT, makeHome, startProgram, startDisplay, broadcasts, waitFor, sleep, xdotool,
} from '../../tests/e2e/lib/desktop.mjs';
import { startServer } from '../../tests/browser/lib/server.mjs';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from '../../tests/browser/lib/browser.mjs';

export { ROOT, startDisplay, makeHome, waitFor, sleep, xdotool } from '../../tests/e2e/lib/desktop.mjs';

export const STAGE = Object.freeze({ width: 420, height: 330 });
// Where the program puts its window on the 1920 x 1080 test screen; the browser's goes there too.
export const PLACE = Object.freeze({ x: 1920 - STAGE.width - 24, y: 1080 - STAGE.height - 24 });
// The pointer waits here, far from both windows, so no window takes the keys or the pointer.
export const FAR_CORNER = Object.freeze({ x: 20, y: 1060 });
const PET_TITLE = '禾伙';
const CLOCK_TICKS_PER_SECOND = 100;

// ---- Figures -------------------------------------------------------------------------------------

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
}

export const mib = (kib) => kib / 1024;
export const fixed = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : '-');

export function machineLoad() {
  return `load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} CPUs`;
}

// A table of rows (arrays of cells), the first row the heading, columns padded to fit.
export function table(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i] ?? '').length)));
  return rows.map((r) => r.map((c, i) => String(c ?? '').padEnd(widths[i])).join('  ').trimEnd()).join('\n');
}

// The text after "--name" on the command line, if given.
export const optionText = (name) => {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : undefined;
};

// How many runs and minutes the user asked for: "--runs 5", "--minutes 30" and the like.
export function option(name, fallback) {
  const value = Number(optionText(name));
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

// "--program PATH" measures another build of the program in place of build/shell/kovi-desk;
// "--before PATH" adds an older build as a third side, "before", so that one run gives the figures
// before and after a change beside Chromium's; "--earlier PATH" adds one older still, "earlier".
export const programOption = () => optionText('program');
export const beforeOption = () => optionText('before');
export const earlierOption = () => optionText('earlier');

export const flag = (name) => process.argv.includes(`--${name}`);

// ---- Helper programs -----------------------------------------------------------------------------

// Compiles bench/NAME.cpp (or `sources`, paths from the top of the tree, the first the main one)
// into build/bench/NAME when the binary is missing or older than any of them or of `headers`.
export function buildHelper(name, packages, { sources = [`bench/${name}.cpp`], headers = [] } = {}) {
  const out = join(ROOT, 'build/bench');
  mkdirSync(out, { recursive: true });
  const inputs = [...sources, ...headers].map((file) => join(ROOT, file));
  const binary = join(out, name);
  if (existsSync(binary) && inputs.every((file) => statSync(binary).mtimeMs > statSync(file).mtimeMs)) return binary;
  const flags = packages.length
    ? execFileSync('pkg-config', ['--cflags', '--libs', ...packages], { encoding: 'utf8' }).trim().split(/\s+/)
    : [];
  const compiled = sources.map((file) => join(ROOT, file));
  execFileSync('g++', ['-O2', '-std=c++20', `-I${join(ROOT, 'shell/src')}`, ...compiled, '-o', binary, ...flags]);
  return binary;
}

export const keyInjector = () => buildHelper('xtest_keys', ['x11', 'xi', 'xtst']);

// Watches for the first painted frame of the window whose title holds `title` (the pet window's by
// default); resolves with the wall-clock times (ms) at which the window existed, was mapped and
// showed something other than one flat colour.
export function watchFirstFrame(display, timeoutMs = 60000, title = PET_TITLE) {
  const binary = buildHelper('first_frame', ['x11']);
  const child = spawn(binary, [title, String(timeoutMs)], { env: display.env, stdio: ['ignore', 'pipe', 'ignore'] });
  const marks = {};
  createInterface({ input: child.stdout }).on('line', (line) => {
    const [name, us] = line.split(' ');
    marks[name] = Number(us) / 1000;
  });
  return new Promise((resolve, reject) => child.once('exit', (code) => {
    if (code === 0) resolve(marks);
    else reject(new Error(`no painted frame of ${title} within ${timeoutMs} ms (seen: ${Object.keys(marks).join(', ') || 'nothing'})`));
  }));
}

// ---- Processes -----------------------------------------------------------------------------------

function readStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
}

// The process and all its descendants.
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { ppid } = readStat(entry);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // The process ended while the table was read.
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

export const processName = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

// Resident (RSS), proportional (PSS) and private dirty memory of each process, in KiB, and their
// sums. PSS shares each library page among every process on the machine that maps it, so it drops
// as other programs using the same libraries run (other users of WebKit, Mesa or Chromium); the
// private dirty pages are those the process itself wrote (heaps, GL buffers, the JavaScript heap),
// the same whatever else runs.
export function memoryOf(pids) {
  const parts = [];
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
      parts.push({
        pid, name: processName(pid), rss: field('Rss'), pss: field('Pss'), dirty: field('Private_Dirty'),
      });
    } catch {
      // Ended, or a kernel thread without memory of its own.
    }
  }
  return {
    rss: parts.reduce((s, p) => s + p.rss, 0),
    pss: parts.reduce((s, p) => s + p.pss, 0),
    dirty: parts.reduce((s, p) => s + p.dirty, 0),
    parts,
  };
}

export const MEMORY_LABELS = Object.freeze({ rss: 'RSS', pss: 'PSS', dirty: 'private dirty' });

// CPU clock ticks used so far, by process.
export function cpuTicks(pids) {
  const ticks = new Map();
  for (const pid of pids) {
    try {
      ticks.set(pid, readStat(pid).ticks);
    } catch {
      // Ended.
    }
  }
  return ticks;
}

// Stops a measurement whose page has gone: its figures would be those of a smaller program.
export function assertAlive(side) {
  if (side.alive()) return;
  const said = side.output ? `; its last words:\n${side.output().split('\n').slice(-15).join('\n')}` : '';
  throw new Error(`${side.name}: the page's process ended during the measurement${said}`);
}

// CPU of a side's processes over `seconds`, in % of one core; processes that start meanwhile
// count from zero.
export async function cpuShare(side, seconds) {
  const before = cpuTicks(side.pids());
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = cpuTicks(side.pids());
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  let used = 0;
  const byName = {};
  for (const [pid, t] of after) {
    const d = t - (before.get(pid) ?? 0);
    used += d;
    const name = processName(pid);
    byName[name] = (byName[name] ?? 0) + d;
  }
  const share = (ticks) => (ticks / CLOCK_TICKS_PER_SECOND / wall) * 100;
  return { percent: share(used), byName: Object.fromEntries(Object.entries(byName).map(([n, t]) => [n, share(t)])) };
}

// ---- The two sides -------------------------------------------------------------------------------

// The probe runs in the pet page of either side: it only reads the page and talks through the
// bridge, so it is the same script in both.
const pageOnly = (body) => `(() => {
  if (location.pathname !== '/desktop.html' || !window.__NATIVE_BRIDGE__) return;
  ${body}
})();`;

// The real program with a private home (fresh, or the one given to start warm).
// `early` runs before anything else of the page, `probe` once the document has been parsed;
// `wrapper` is a command the program is run through.
export function startOurs(display, {
  probe = '', early = '', home = null, env = {}, program = programOption(), name = 'ours', wrapper = [],
} = {}) {
  const ownHome = home ?? makeHome();
  const earlyEnv = {};
  if (early) {
    earlyEnv.ZAZOZUZI_TEST_EARLY_SCRIPT = join(ownHome.HOME, `early-${Date.now()}.js`);
    writeFileSync(earlyEnv.ZAZOZUZI_TEST_EARLY_SCRIPT, pageOnly(early));
  }
  const startedAt = Date.now();
  const app = startProgram(display, ownHome, {
    probeScript: probe ? pageOnly(probe) : undefined, env: { ...earlyEnv, ...env }, program, wrapper,
  });
  let webProcesses = 0;
  return {
    name,
    native: true,
    startedAt,
    home: ownHome,
    pid: app.pid,
    pids: () => processTree(app.pid),
    emits: (event) => broadcasts(app.trace(), event).map((r) => ({ payload: r.payload, at: r.at })),
    // No web process has gone since the last look (an older build runs one for each page).
    alive() {
      const now = processTree(app.pid).filter((pid) => processName(pid) === 'WebKitWebProces').length;
      webProcesses = Math.max(webProcesses, now);
      return now > 0 && now === webProcesses;
    },
    trace: () => app.trace(),
    output: () => app.output(),
    ended: () => app.proc.exitCode !== null || app.proc.signalCode !== null,
    async stop() {
      await app.stop();
      if (!home) ownHome.remove();
    },
  };
}

// The host's own bridge script, so the browser page gets the same bridge over a stand-in channel.
function hostBridgeScript() {
  const printer = buildHelper('print_bridge_script', ['glib-2.0'], {
    sources: ['shell/tests/helpers/print_bridge_script.cpp', 'shell/src/host/bridge_message.cpp'],
    headers: ['shell/src/host/bridge_script.h', 'shell/src/host/bridge_message.h'],
  });
  return execFileSync(printer, { encoding: 'utf8' });
}

// In the browser the bridge's channel answers every command at once with null, and carries
// broadcasts both ways through the benchmark's server: a page's emit goes up as a POST and
// every broadcast comes down to every page as a server-sent event.
const BROWSER_CHANNEL = `(() => {
  const reply = (value) => JSON.stringify({ ok: true, value });
  const channel = {
    postMessage(message) {
      if (message.kind !== 'emit') return Promise.resolve(reply(null));
      return fetch('/__bench/emit', { method: 'POST', body: JSON.stringify({ event: message.event, payload: message.payload }) })
        .then(() => reply(null));
    },
  };
  window.webkit = { messageHandlers: { zazozuzi: channel } };
  new EventSource('/__bench/events').onmessage = (m) => {
    const { event, payload } = JSON.parse(m.data);
    if (window.__zazozuziDeliver) window.__zazozuziDeliver(event, payload);
  };
})();`;

async function startBenchServer(probe, early) {
  const listeners = new Set();
  const emitted = [];
  const bridge = `${BROWSER_CHANNEL}\n${hostBridgeScript()}`;
  // The program injects its probe when the document has been parsed; so does the browser page.
  const probeScript = probe ? `document.addEventListener('DOMContentLoaded', () => { ${pageOnly(probe)} });` : '';
  const page = readFileSync(join(ROOT, 'web/desktop.html'), 'utf8')
    .replace('<head>', '<head>\n<script src="/__bench/bridge.js"></script>\n<script src="/__bench/early.js"></script>')
    .replace('</body>', '<script src="/__bench/probe.js"></script>\n</body>');
  const holder = { deliver: null };
  const broadcast = (event, payload) => {
    if (holder.deliver) return holder.deliver(event, payload);
    const data = `data: ${JSON.stringify({ event, payload })}\n\n`;
    for (const res of listeners) res.write(data);
  };
  const send = (res, type, body) => {
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
    return true;
  };
  const server = await startServer({
    handle(req, res, path) {
      if (path === '/desktop.html') return send(res, 'text/html; charset=utf-8', page);
      if (path === '/__bench/bridge.js') return send(res, 'text/javascript', bridge);
      if (path === '/__bench/probe.js') return send(res, 'text/javascript', probeScript);
      if (path === '/__bench/early.js') return send(res, 'text/javascript', early ? pageOnly(early) : '');
      if (path === '/__bench/events') {
        res.socket.setNoDelay(true);
        res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
        res.write(':\n\n');
        listeners.add(res);
        res.on('close', () => listeners.delete(res));
        return true;
      }
      if (path === '/__bench/emit' && req.method === 'POST') {
        let body = '';
        req.on('data', (d) => (body += d));
        req.on('end', () => {
          const { event, payload } = JSON.parse(body);
          emitted.push({ event, payload, at: Date.now() });
          broadcast(event, payload);
          res.writeHead(204).end();
        });
        return true;
      }
      return false;
    },
  });
  return { server, emitted, broadcast, set deliver(fn) { holder.deliver = fn; } };
}

// A new browser profile that does not offer to translate the Chinese page: the offer's bar would
// take part of the app window.
export function chromiumProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'zz-chromium-'));
  mkdirSync(join(dir, 'Default'));
  writeFileSync(join(dir, 'Default/Preferences'), JSON.stringify({ translate: { enabled: false } }));
  return dir;
}

// a s d f g h j k l on a PC keyboard, as the hook names them.
const KEY_CODES = new Map([[38, 'KeyA'], [39, 'KeyS'], [40, 'KeyD'], [41, 'KeyF'], [42, 'KeyG'], [43, 'KeyH'],
  [44, 'KeyJ'], [45, 'KeyK'], [46, 'KeyL']]);

// Evaluates each broadcast in the page through the DevTools protocol, as the program's host
// evaluates it in its web view. (Server-sent events, the other way down, reach a busy page in
// batches up to a second late, which would be the benchmark's delay rather than the browser's.)
async function devToolsDelivery(profile) {
  const portFile = join(profile, 'DevToolsActivePort');
  const port = await waitFor(() => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0],
    { timeout: 60000, what: 'the browser\'s DevTools port' });
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await waitFor(() => browser.contexts()[0]?.pages().find((p) => p.url().endsWith('/desktop.html')),
    { timeout: 60000, what: 'the pet page over DevTools' });
  const session = await page.context().newCDPSession(page);
  return {
    deliver(event, payload) {
      const expression = `window.__zazozuziDeliver && window.__zazozuziDeliver(${JSON.stringify(event)}, ${JSON.stringify(payload)})`;
      session.send('Runtime.evaluate', { expression }).catch(() => {});
    },
    close: () => browser.close(),
  };
}

// Chromium as an app window of the pet window's size and place, on software GL (SwiftShader,
// as in the browser tests). It is started directly rather than through Playwright's launch, which
// would open a second, ordinary browser window beside the app window. With `keys`, every raw key
// event on the display reaches the page as the hook's "global-input" broadcast, evaluated in the
// page through the DevTools protocol (attached only then, as it costs the browser some work).
export async function startChromium(display, { probe = '', early = '', profile = null, keys = false } = {}) {
  const bench = await startBenchServer(probe, early);
  const { server, emitted, broadcast } = bench;
  const ownProfile = profile ?? chromiumProfile();
  // A kept profile still names the port of the browser that used it last.
  rmSync(join(ownProfile, 'DevToolsActivePort'), { force: true });
  const startedAt = Date.now();
  const browser = spawn('/usr/bin/chromium', [
    ...CHROMIUM_ARGS,
    `--user-data-dir=${ownProfile}`,
    '--password-store=basic',
    // No bar about the unsupported flags (no sandbox, SwiftShader) over the page.
    '--test-type',
    '--autoplay-policy=no-user-gesture-required',
    `--window-size=${STAGE.width},${STAGE.height}`,
    `--window-position=${PLACE.x},${PLACE.y}`,
    `--app=${server.origin}/desktop.html`,
    ...(keys ? ['--remote-debugging-port=0'] : []),
  ], { env: display.env, stdio: 'ignore', detached: true });
  const exited = new Promise((r) => browser.once('exit', r));
  let relay = null;
  let devTools = null;
  if (keys) {
    devTools = await devToolsDelivery(ownProfile);
    bench.deliver = devTools.deliver;
    relay = spawn(keyInjector(), ['relay'], { env: display.env, stdio: ['ignore', 'pipe', 'ignore'] });
    createInterface({ input: relay.stdout }).on('line', (line) => {
      const [kind, keycode] = line.split(' ');
      const code = KEY_CODES.get(Number(keycode));
      if (code) broadcast('global-input', { kind: kind === 'd' ? 'key_down' : 'key_up', code });
    });
  }
  // The launcher script itself is not part of the browser.
  const pids = () => processTree(browser.pid).filter((pid) => processName(pid) !== 'sh');
  return {
    name: 'Chromium',
    startedAt,
    pid: browser.pid,
    profile: ownProfile,
    pids,
    emits: (event) => emitted.filter((e) => e.event === event).map(({ payload, at }) => ({ payload, at })),
    alive: () => browser.exitCode === null && browser.signalCode === null,
    broadcast,
    async stop() {
      relay?.kill('SIGTERM');
      await devTools?.close().catch(() => {});
      try {
        process.kill(-browser.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
      const timer = setTimeout(() => {
        try {
          process.kill(-browser.pid, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }, 5000);
      await exited;
      clearTimeout(timer);
      await server.close();
      if (!profile) rmSync(ownProfile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// The sides a run measures, in the order their columns are printed. "--only ours" (or a comma
// list such as "before,ours") leaves the others out, for long runs where Chromium's figures are
// not wanted.
export function sideNames() {
  const all = [...(earlierOption() ? ['earlier'] : []), ...(beforeOption() ? ['before'] : []), 'ours', 'Chromium'];
  const only = optionText('only');
  if (!only) return all;
  const wanted = only.split(',');
  const unknown = wanted.filter((name) => !all.includes(name));
  if (unknown.length) throw new Error(`--only names no side of this run: ${unknown.join(', ')} (sides: ${all.join(', ')})`);
  return all.filter((name) => wanted.includes(name));
}

export const SIDES = Object.freeze({
  ours: startOurs,
  earlier: (display, options) => startOurs(display, { ...options, program: earlierOption(), name: 'earlier' }),
  before: (display, options) => startOurs(display, { ...options, program: beforeOption(), name: 'before' }),
  Chromium: startChromium,
});

// What a side keeps from one start to the next (the program's home, the browser's profile), for
// starts that find the caches of an earlier one.
export function keptState(name) {
  if (name !== 'Chromium') {
    const home = makeHome();
    return { options: { home }, remove: () => home.remove() };
  }
  const profile = chromiumProfile();
  return { options: { profile }, remove: () => rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

// Measures each side `runs` times on one private display without a window manager, the pointer far
// from the windows; the sides take turns at going first, so none always meets a busier machine.
// `measure` (display, start, name) gives one side's figures; the result is a list of
// {ours, Chromium} (and before).
export async function sideBySide(runs, measure) {
  const display = await startDisplay({ wm: false });
  try {
    await xdotool(display, 'mousemove', FAR_CORNER.x, FAR_CORNER.y);
    const results = [];
    const names = sideNames();
    for (let i = 0; i < runs; i++) {
      const order = [...names.slice(i % names.length), ...names.slice(0, i % names.length)];
      const run = {};
      for (const name of order) run[name] = await measure(display, SIDES[name], name);
      results.push(run);
    }
    return results;
  } finally {
    await display.stop();
  }
}

// Measures every side at the same time, `runs` times, each on a private display of its own
// without a window manager, the pointer far from the window: sides that run together meet the
// same machine load, which long runs cannot share out by taking turns. `measure` and the result
// as for sideBySide.
export async function sidesAtOnce(runs, measure) {
  const names = sideNames();
  const results = [];
  for (let i = 0; i < runs; i++) {
    const displays = await Promise.all(names.map(() => startDisplay({ wm: false })));
    try {
      await Promise.all(displays.map((display) => xdotool(display, 'mousemove', FAR_CORNER.x, FAR_CORNER.y)));
      const figures = await Promise.all(names.map((name, k) => measure(displays[k], SIDES[name], name)));
      results.push(Object.fromEntries(names.map((name, k) => [name, figures[k]])));
    } finally {
      await Promise.all(displays.map((display) => display.stop()));
    }
  }
  return results;
}

// Waits for a side's first emit of an event and gives its payload.
export async function emitted(side, event, { timeout = 180000 } = {}) {
  const found = await waitFor(() => side.emits(event)[0], { timeout, interval: 20, what: `"${event}" from ${side.name}` });
  return found.payload;
}

// ---- Probe pieces ---------------------------------------------------------------------------------

// Reports "bench-ready" once the page has built its pet and drawn a frame, with the page's size
// and its own timeline (ms since the navigation began, plus the wall clock of that start).
export const PROBE_READY = `
  const readyAt = () => {
    const handle = window.__zoroDodotop;
    if (!handle || !handle.renderer) return requestAnimationFrame(readyAt);
    requestAnimationFrame(() => {
      const nav = performance.getEntriesByType('navigation')[0] || {};
      const scripts = performance.getEntriesByType('resource')
        .filter((e) => /\\.m?js/.test(e.name))
        .map((e) => ({ name: e.name.replace(/^.*\\/\\/[^/]*/, ''), start: e.startTime, end: e.responseEnd }));
      window.__NATIVE_BRIDGE__.event.emit('bench-ready', {
        width: innerWidth,
        height: innerHeight,
        timeOrigin: performance.timeOrigin,
        probeAt: window.__benchProbeAt,
        readyAt: performance.now(),
        responseEnd: nav.responseEnd,
        domInteractive: nav.domInteractive,
        domContentLoaded: nav.domContentLoadedEventStart,
        timeline: window.__benchTimeline || null,
        scripts,
      });
    });
  };
  window.__benchProbeAt = performance.now();
  readyAt();
`;

// Runs before anything else of the page and notes (ms since the navigation began) when the
// three.js script began to run, when the document was parsed (the module scripts run next), when
// the page asked for its WebGL context (its modules ran and the renderer is being built), when the
// first draw call was made (the pet is built and its first render began) and when the page's
// module scripts had finished, the first render with them.
export const PROBE_TIMELINE = `
  const marks = {};
  window.__benchTimeline = marks;
  const note = (name) => { if (marks[name] === undefined) marks[name] = performance.now(); };
  let three;
  Object.defineProperty(window, 'THREE', {
    configurable: true,
    get() { return three; },
    set(value) { note('three'); three = value; },
  });
  document.addEventListener('readystatechange', () => { if (document.readyState === 'interactive') note('parsed'); });
  document.addEventListener('DOMContentLoaded', () => note('modulesRan'));
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function timedGetContext(kind, ...rest) {
    if (/webgl/.test(kind)) note('context');
    return getContext.call(this, kind, ...rest);
  };
  for (const gl of [window.WebGLRenderingContext, window.WebGL2RenderingContext].filter(Boolean)) {
    for (const name of ['drawElements', 'drawArrays']) {
      const draw = gl.prototype[name];
      gl.prototype[name] = function timedDraw(...args) {
        note('firstDraw');
        return draw.apply(this, args);
      };
    }
  }
`;

// Times every render of the page's three.js renderer on the page's main thread and reports, every
// second, the frames rendered, their summed time and the largest render's, and of the last render the draw calls,
// triangles and the programs, geometries and textures the renderer holds.
export const PROBE_FRAMES = `
  const frames = { renders: 0, ms: 0, maxMs: 0, calls: 0, triangles: 0, programs: 0, geometries: 0, textures: 0 };
  const findRenderer = (object, depth) => {
    if (!object || typeof object !== 'object' || depth > 3) return null;
    if (typeof object.render === 'function' && object.info && object.domElement) return object;
    for (const key of Object.keys(object)) {
      const found = findRenderer(object[key], depth + 1);
      if (found) return found;
    }
    return null;
  };
  const wrap = () => {
    const handle = window.__zoroDodotop;
    const gl = handle && handle.renderer ? findRenderer(handle.renderer.active, 0) : null;
    if (!gl || gl.__benchTimed) return;
    gl.__benchTimed = true;
    const render = gl.render;
    // A frame may render more than its scene (a pass over the drawn picture): every render's
    // time counts, and a frame is counted at its scene.
    gl.render = function timedRender(...args) {
      const t0 = performance.now();
      const result = render.apply(this, args);
      const ms = performance.now() - t0;
      if (args[0] === handle.renderer.active.scene) frames.renders += 1;
      frames.ms += ms;
      frames.maxMs = Math.max(frames.maxMs, ms);
      frames.calls = gl.info.render.calls;
      frames.triangles = gl.info.render.triangles;
      frames.programs = gl.info.programs ? gl.info.programs.length : 0;
      frames.geometries = gl.info.memory.geometries;
      frames.textures = gl.info.memory.textures;
      return result;
    };
  };
  wrap();
  setInterval(() => {
    wrap();
    window.__NATIVE_BRIDGE__.event.emit('bench-frames', { ...frames, at: performance.now() });
  }, 1000);
`;

// Records the page clock of every "global-input" key press and reports new ones every 500 ms.
export const PROBE_KEYS = `
  const downs = [];
  let sent = 0;
  window.__NATIVE_BRIDGE__.event.listen('global-input', (event) => {
    if (event.payload && event.payload.kind === 'key_down') downs.push(performance.timeOrigin + performance.now());
  });
  setInterval(() => {
    if (downs.length === sent) return;
    window.__NATIVE_BRIDGE__.event.emit('bench-keys', { from: sent, times: downs.slice(sent) });
    sent = downs.length;
  }, 500);
`;

// All key press times a side's page has reported so far, in order.
export function keyTimes(side) {
  const times = [];
  for (const { payload } of side.emits('bench-keys')) times.splice(payload.from, payload.times.length, ...payload.times);
  return times;
}

// Sums the frame reports of a side between two page times (ms since its navigation began).
export function frameStats(side, from, to) {
  const reports = side.emits('bench-frames').map((e) => e.payload).filter((p) => p.at >= from && p.at <= to);
  if (reports.length < 2) return null;
  const first = reports[0];
  const last = reports.at(-1);
  const renders = last.renders - first.renders;
  const seconds = (last.at - first.at) / 1000;
  return {
    rendersPerSecond: renders / seconds,
    msPerRender: renders ? (last.ms - first.ms) / renders : NaN,
    busyShare: (last.ms - first.ms) / (last.at - first.at),
    calls: last.calls,
    triangles: last.triangles,
    programs: last.programs,
  };
}
