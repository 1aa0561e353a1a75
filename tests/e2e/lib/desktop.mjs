// End-to-end helpers: a private X display, the real program with a private home,
// window lookups, screenshots, XTest input and the host's trace file.
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startSessionBus } from './dbus.mjs';

const execFileP = promisify(execFile);
export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const PROGRAM = join(ROOT, 'build/shell/kovi-desk');
// A second X client for the tests (shell/tests/helpers/x_test_client.cpp).
export const CLIENT = join(ROOT, 'build/shell/x_test_client');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether a child process has ended, with a status or by a signal.
export const ended = (proc) => proc.exitCode !== null || proc.signalCode !== null;

// The promise's value, or an error naming what did not come within ms.
export function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The program's start on a busy 2-core machine: its window, its page and the page's first
// snapshot. Within the limit of a test file's start-up hook.
export const START_LIMIT_MS = 120000;

// Waits for a condition. The limit is generous: on a busy machine the program's start, its
// pages and the X server all take their time, and only the condition itself is asserted.
// A probe that never answers (a command stuck on the X server, say) is given up at the limit too.
export async function waitFor(probe, { timeout = 60000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await within(probe(), Math.max(deadline - Date.now(), interval), `answer while waiting for ${what}`);
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

// Runs during() while step() runs again and again, each time once the last has ended, until
// during() has ended or until() holds. A step that fails fails the whole at once, with its own
// error, rather than as a rejection nobody waits for; during() is then left to end by itself.
export async function alongside(step, during, { until = () => false } = {}) {
  let going = true;
  const steps = (async () => {
    while (going && !until()) await step();
  })();
  // Settles only when a step fails.
  const stepFailed = steps.then(() => new Promise(() => {}));
  let result;
  try {
    result = await Promise.race([during(), stepFailed]);
  } catch (err) {
    going = false;
    await steps.catch(() => {});
    throw err;
  }
  going = false;
  await steps;
  return result;
}

// Runs body, then cleanUp whether body failed or not. When both fail, body's error is the one
// thrown, with cleanUp's added to its message: the first fault is the one to read.
export async function thenCleanUp(body, cleanUp) {
  let result;
  try {
    result = await body();
  } catch (err) {
    try {
      await cleanUp();
    } catch (later) {
      err.message += `\n(then, cleaning up: ${later.message})`;
    }
    throw err;
  }
  await cleanUp();
  return result;
}

// Starts a program the test needs running beside it (a server, a window manager, a helper
// client), keeping the end of what it writes to stderr. why() says how it ended, or could not
// start, for the waits that need it running. Its stderr does not keep the test's process alive:
// programs it starts may inherit it and outlive it.
export function startTool(cmd, args, { env, stdout = 'ignore', extraPipe = false } = {}) {
  const proc = spawn(cmd, args, { env, stdio: ['ignore', stdout, 'pipe', ...(extraPipe ? ['pipe'] : [])] });
  let stderr = '';
  let startError = null;
  proc.stderr.on('data', (d) => (stderr = (stderr + d).slice(-4000)));
  proc.stderr.unref?.();
  proc.once('error', (err) => (startError = err));
  const line = [cmd, ...args].join(' ');
  proc.ended = () => startError !== null || ended(proc);
  proc.stderrText = () => stderr.trim();
  proc.why = () => {
    const how = startError ? `could not be started: ${startError.message}`
      : proc.signalCode ? `was ended by ${proc.signalCode}` : proc.exitCode !== null ? `ended with status ${proc.exitCode}` : 'still runs';
    return `${line} ${how}; ${stderr.trim() ? `its stderr ends: ${stderr.trim().slice(-1500)}` : 'it wrote nothing to stderr'}`;
  };
  return proc;
}

// Starts Xvfb on a display number it chooses itself: a number picked here could be taken by
// another test's server between the check and the start, and the test would then drive
// that server. Resolves with the server and its display, or null when it ended first.
async function startXvfb(width, height) {
  const xvfb = startTool('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-noreset', '-nolisten', 'tcp'], {
    extraPipe: true,
  });
  let told = '';
  xvfb.stdio[3].on('data', (d) => (told += d));
  const number = await waitFor(() => (/^\d+\n/.test(told) ? told.trim() : xvfb.ended() && 'ended'), { what: 'Xvfb' })
    .catch((err) => {
      xvfb.kill('SIGKILL');
      throw new Error(`${err.message}; ${xvfb.why()}`);
    });
  return number === 'ended' ? { failure: xvfb.why() } : { xvfb, display: `:${number}` };
}

// The window managers a display can run: the command line of each, whether it needs a session
// bus (xfwm4 and mutter will not start without one), and the settings it is given. Each gets a
// home of its own, where some write their settings on their first start; the others run with
// the configuration a new user gets (the system's own). Their panels stay hidden where they would
// come over the pet window in a test's screenshots; the bars of i3, awesome and herbstluftwm lie
// along other edges. A setting is the file's text, or {text, executable}.
const WINDOW_MANAGERS = {
  // Without a start-up command openbox would run the system's autostart programs. It names
  // itself before its event loop runs, and a window mapped in between stays unmapped until
  // something else wakes it: it is ready once it answers a request.
  openbox: {
    command: ['openbox', '--sm-disable', '--startup', 'true'],
    ready: async (env) => (await namesItself(env)) && (await run(env, CLIENT, ['wm-answers'])).trim() === 'answered',
  },
  icewm: { command: ['icewm'], settings: { '.icewm/preferences': 'ShowTaskBar=0\n' } },
  fluxbox: { command: ['fluxbox'], settings: { '.fluxbox/init': 'session.screen0.toolbar.visible: false\n' } },
  xfwm4: { command: ['xfwm4', '--compositor=off', '--sm-client-disable'], bus: true },
  mutter: { command: ['mutter', '--x11', '--replace', '--sm-disable'], bus: true },
  metacity: { command: ['metacity', '--replace', '--sm-disable'], bus: true },
  // i3's own configuration made the user's, as its first-start wizard offers, without the
  // programs it starts at login (autostart entries, a screen locker, a network applet).
  i3: { command: ['i3'], settings: { '.config/i3/config': () => linesWithout('/etc/i3/config', /^exec /) } },
  // bspwm's example, which its manual tells a new user to copy, without its key daemon; the
  // example's desktops come once it has run.
  bspwm: {
    command: ['bspwm'],
    settings: {
      '.config/bspwm/bspwmrc': { text: () => linesWithout('/usr/share/doc/bspwm/examples/bspwmrc', /sxhkd/), executable: true },
    },
    ready: async (env) => (await namesItself(env)) && (await run(env, 'bspc', ['query', '-D'])).trim().split('\n').length > 1,
  },
  awesome: { command: ['awesome'] },
  // Its autostart sets its rules a few seconds after it has taken the screen: until then every
  // window is tiled.
  herbstluftwm: {
    command: ['herbstluftwm'],
    ready: async (env) => /fixedsize/.test(await run(env, 'herbstclient', ['list_rules'])),
  },
  // The same with an autostart that lacks its rule for fixed-size windows, as users' own copies
  // of it may: the window's type is then all that floats it.
  'herbstluftwm-by-type': {
    command: ['herbstluftwm'],
    settings: {
      '.config/herbstluftwm/autostart': {
        text: () => linesWithout('/etc/xdg/herbstluftwm/autostart', /rule fixedsize/), executable: true,
      },
    },
    ready: async (env) => /UTILITY/.test(await run(env, 'herbstclient', ['list_rules'])),
  },
  // With no xmonad.hs it runs its built-in configuration, which names no window as its own.
  xmonad: { command: ['xmonad'], ready: holdsRedirect },
};
export const WINDOW_MANAGER_NAMES = Object.keys(WINDOW_MANAGERS);

function linesWithout(file, pattern) {
  return readFileSync(file, 'utf8').split('\n').filter((line) => !pattern.test(line)).join('\n');
}

// Whether some client has taken the root's substructure redirection, as every window manager
// does: from then on every window mapped is the window manager's to place.
async function holdsRedirect(env) {
  return /Someone wants these events:[^]*SubstructureRedirect/.test(await run(env, 'xwininfo', ['-root', '-events']));
}

// The window a window manager names on the root as its own, which names itself back, once the
// manager has taken the screen: a window mapped before then can be left unmanaged and never shown.
// Some are ready only later, or name no window (see their ready).
async function namesItself(env) {
  const check = async (id) => /window id # (0x[0-9a-f]+)/.exec(await run(env, 'xprop', [...id, '_NET_SUPPORTING_WM_CHECK']))?.[1];
  const own = await check(['-root']);
  return own !== undefined && (await check(['-id', own])) === own;
}

// Resolves with the window manager's process once it manages the screen; its home and bus go
// when it ends.
async function startWindowManager(name, env) {
  const manager = WINDOW_MANAGERS[name];
  if (!manager) throw new Error(`no window manager named ${name}; there are ${WINDOW_MANAGER_NAMES.join(', ')}`);
  const home = mkdtempSync(join(tmpdir(), `zz-${name}-`));
  for (const [file, setting] of Object.entries(manager.settings ?? {})) {
    const { text, executable = false } = typeof setting === 'object' ? setting : { text: setting };
    mkdirSync(dirname(join(home, file)), { recursive: true });
    writeFileSync(join(home, file), typeof text === 'function' ? text() : text, { mode: executable ? 0o755 : 0o644 });
  }
  const ownEnv = { ...env, HOME: home, XDG_CONFIG_HOME: join(home, '.config') };
  const bus = manager.bus ? await startSessionBus({ env: ownEnv }) : null;
  const [command, ...args] = manager.command;
  const proc = startTool(command, args, { env: { ...ownEnv, ...bus?.env } });
  proc.once('exit', () => {
    // Nothing waits for this clean-up: it may not fail.
    (bus?.stop() ?? Promise.resolve()).catch(() => {}).then(() => rmSync(home, { recursive: true, force: true }));
  });
  const ready = manager.ready ?? namesItself;
  await waitFor(async () => proc.ended() || (await ready(env)), { what: name }).catch((err) => {
    throw new Error(`${err.message}; ${proc.why()}`);
  });
  if (proc.ended()) throw new Error(`${name} did not manage the screen: ${proc.why()}`);
  return proc;
}

// Starts Xvfb (and a window manager when wm is set: openbox for true, else the one it names,
// and the xcompmgr compositing manager when compositor is set). Returns {display, env, run,
// stop, server, wm}: server is Xvfb's process, wm the window manager's or null.
export async function startDisplay({ wm = true, compositor = false, width = 1920, height = 1080 } = {}) {
  const failures = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    const started = await startXvfb(width, height);
    if (started.failure) {
      failures.push(started.failure);
      continue;
    }
    const { xvfb, display } = started;
    const env = { ...process.env, DISPLAY: display };
    const children = [xvfb];
    let manager = null;
    if (wm) {
      try {
        manager = await startWindowManager(wm === true ? 'openbox' : wm, env);
      } catch (err) {
        xvfb.kill('SIGTERM');
        throw err;
      }
      children.unshift(manager);
    }
    if (compositor) children.unshift(await startCompositor(env));
    return {
      display,
      env,
      server: xvfb,
      wm: manager,
      run: (cmd, args) => run(env, cmd, args),
      async stop() {
        for (const c of children) {
          if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
          const timer = setTimeout(() => c.kill('SIGKILL'), 10000);
          await new Promise((r) => (c.exitCode !== null || c.signalCode !== null ? r() : c.once('exit', r)));
          clearTimeout(timer);
        }
      },
    };
  }
  throw new Error(`could not start Xvfb in ${failures.length} tries: ${failures.join(' / ')}`);
}

// Starts the X test client on the display with the given arguments; resolves once its
// window is mapped. presses() lists the presses it saw as [button, rootX, rootY].
export async function startTestClient(display, ...args) {
  const proc = startTool(CLIENT, args, { env: display.env, stdout: 'pipe' });
  let out = '';
  let readyAt;
  proc.stdout.on('data', (d) => {
    out += d;
    readyAt ??= out.includes('ready') ? Date.now() : undefined;
  });
  // Whether the display's own server still runs, too: a client can fail for want of it.
  const why = () => `${proc.why()}${display.server?.why ? `; the X server ${display.server.why()}` : ''}`;
  await waitFor(() => readyAt ?? (proc.ended() && 'ended'), { what: `the ${args[0]} client` }).catch((err) => {
    proc.kill('SIGKILL');
    throw new Error(`${err.message}; ${why()}`);
  });
  if (readyAt === undefined) throw new Error(`the ${args[0]} client never became ready: ${why()}`);
  return {
    proc,
    readyAt,
    presses: () => out.split('\n').filter((l) => l.startsWith('press')).map((l) => l.split(' ').slice(1).map(Number)),
    // What a typing client saw: the keys pressed in it (their keysyms) and its focus changes, in order.
    lines: () => out.split('\n').filter((l) => l.startsWith('key ') || l.startsWith('focus ')),
    // Once ended, by a signal too, it is not waited for again.
    stop: () => new Promise((r) => (ended(proc) ? r() : (proc.once('exit', r), proc.kill('SIGTERM')))),
  };
}

// Whether a window takes clicks anywhere: false while its input shape is empty.
export async function takesClicks(display, id) {
  return Number(await display.run(CLIENT, ['input-shape', id])) > 0;
}

// The rectangles of a window's input shape, as [x, y, width, height] of the window.
export async function inputRegion(display, id) {
  return (await display.run(CLIENT, ['input-region', id])).split('\n').filter(Boolean).map((l) => l.split(' ').map(Number));
}

// Starts xcompmgr on the display and resolves once it owns the compositing-manager
// selection, which is what GTK asks when it decides whether windows can be see-through.
export async function startCompositor(env) {
  const manager = startTool('xcompmgr', [], { env });
  await waitFor(async () => manager.ended() || (await run(env, CLIENT, ['compositor'])).trim() === 'yes', { what: 'xcompmgr' })
    .catch((err) => {
      manager.kill('SIGKILL');
      throw new Error(`${err.message}; ${manager.why()}`);
    });
  if (manager.ended()) throw new Error(`xcompmgr did not take the screen: ${manager.why()}`);
  return manager;
}

// X tools answer in well under a second; one that hangs is ended rather than holding up the run.
const COMMAND_LIMIT_MS = 60000;

// Runs a command to its end; resolves with {stdout, stderr}. One that fails rejects with an error
// that names the command and says why: its exit status or the signal that ended it (the time limit's
// among them), how long it ran and what it wrote to stderr.
export async function runCommand(cmd, args, { env = process.env, timeout = COMMAND_LIMIT_MS, encoding = 'utf8' } = {}) {
  const started = Date.now();
  try {
    return await execFileP(cmd, args, { env, encoding, maxBuffer: 64 * 1024 * 1024, timeout, killSignal: 'SIGKILL' });
  } catch (err) {
    throw commandFailure([cmd, ...args], err, { ms: Date.now() - started, timeout });
  }
}

// The error for a command that failed, from what execFile (or spawn) told of it.
export function commandFailure(argv, err, { ms, timeout } = {}) {
  const line = argv.map((a) => (/^[\w.,:+=@%/-]+$/.test(String(a)) ? String(a) : JSON.stringify(String(a)))).join(' ');
  let how;
  if (typeof err.code === 'string') how = `failed: ${String(err.message).split('\n')[0]}`;
  else if (err.killed && timeout) how = `did not end within its limit of ${timeout} ms and was killed`;
  else if (err.signal) how = `was ended by ${err.signal}`;
  else how = `ended with status ${err.code}`;
  const stderr = String(err.stderr ?? '').trim();
  const failure = new Error(`${line} ${how}${ms === undefined ? '' : ` after ${ms} ms`}; `
    + `${stderr ? `its stderr: ${stderr.slice(-2000)}` : 'it wrote nothing to stderr'}`);
  failure.command = argv;
  return failure;
}

export async function run(env, cmd, args) {
  return (await runCommand(cmd, args, { env })).stdout;
}

// A private HOME with its own XDG folders, so every run starts from nothing.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'zz-home-'));
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);
  // The program's web and network processes can outlive it for a while on a busy machine and keep
  // writing their caches into the home: end them before removing it.
  const remove = () => {
    endProcessesOfHome(home);
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  return { ...dirs, env: dirs, remove };
}

// The processes whose environment has HOME at home: whatever the program started, directly or not.
export function processesOfHome(home) {
  const marker = `\0HOME=${home}\0`;
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (`\0${readFileSync(`/proc/${entry}/environ`, 'latin1')}`.includes(marker)) pids.push(Number(entry));
    } catch {
      // The process ended while it was read, or is not ours to read.
    }
  }
  return pids;
}

function endProcessesOfHome(home) {
  const deadline = Date.now() + 10000;
  for (let pids = processesOfHome(home); pids.length > 0 && Date.now() < deadline; pids = processesOfHome(home)) {
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
  }
}

// Nothing listens on port 1 of the loopback interface: the program's update checks are
// refused at once and never reach the network, unless a test gives endpoints of its own.
export const REFUSING_UPDATE_ENDPOINT = 'http://127.0.0.1:1/latest.json';

// Starts the program (or a copy of it, through a wrapper command when given). probeScript
// (JS source) is injected into every page; the host writes calls, answers and broadcasts
// to the returned trace file.
export function startProgram(display, home, { args = [], env = {}, probeScript, program = PROGRAM, wrapper = [] } = {}) {
  const traceFile = join(home.HOME, `trace-${Date.now()}-${Math.random().toString(16).slice(2)}.jsonl`);
  const extra = {
    ZAZOZUZI_TRACE_FILE: traceFile,
    ZAZOZUZI_TEST_UPDATE_ENDPOINTS: REFUSING_UPDATE_ENDPOINT,
    // GLib's lists and small records from malloc, as GLib 2.76 and later (Debian 13) always takes
    // them: a freed one read again then shows at once, where the slices of Debian 12's GLib 2.74
    // hid it (GDK's window filters freed while it walked them ended the program on Debian 13 only).
    G_SLICE: 'always-malloc',
  };
  if (probeScript) {
    const scriptFile = join(home.HOME, `probe-${Date.now()}.js`);
    writeFileSync(scriptFile, probeScript);
    extra.ZAZOZUZI_TEST_SCRIPT = scriptFile;
  }
  const [file, ...argv] = [...wrapper, program, ...args];
  const proc = spawn(file, argv, {
    env: { ...display.env, ...home.env, ...extra, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  proc.once('error', (err) => (output += `\ncould not start ${file}: ${err.message}\n`));
  // The web processes inherit these pipes and can outlive the program for a while; they must not
  // keep the test's own process alive once its tests are done.
  proc.stdout.unref();
  proc.stderr.unref();
  const exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
  return {
    proc,
    pid: proc.pid,
    traceFile,
    exited,
    output: () => output,
    trace: () => readTrace(traceFile),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      // Ending lets the web processes write their storage first; that takes a while on a busy machine.
      const timer = setTimeout(() => proc.kill('SIGKILL'), 30000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

export function readTrace(file) {
  if (!existsSync(file)) return [];
  const text = readFileSync(file, 'utf8');
  // A long record can reach the file in parts: a last line not yet ended is read next time.
  return text.slice(0, text.lastIndexOf('\n') + 1)
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// The settings page loads when its window is first shown. A test that drives it adds this to its
// probe script: the pet page then opens the settings window as soon as it has loaded, as the
// tray's settings item would.
export const OPEN_SETTINGS_PROBE = `(() => {
  if (location.pathname === '/desktop.html') window.__NATIVE_BRIDGE__?.core.invoke('open_settings_window');
})();`;

export const broadcasts = (trace, event) => trace.filter((r) => r.type === 'broadcast' && r.event === event);
// The windows each broadcast of an event was evaluated in, in order.
export const deliveries = (trace, event) => trace.filter((r) => r.type === 'delivery' && r.event === event).map((r) => r.windows);

// Top-level client windows with their geometry and map state, from xwininfo.
export async function listWindows(display) {
  const text = await display.run('xwininfo', ['-root', '-tree']);
  const windows = [];
  const re = /^\s+(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/;
  const classRe = /: \("[^"]*" "([^"]*)"\)/;
  for (const line of text.split('\n')) {
    const m = re.exec(line);
    if (m) windows.push({ id: m[1], name: m[2] ?? '', className: classRe.exec(line)?.[1] ?? '', width: +m[3], height: +m[4], x: +m[7], y: +m[8] });
  }
  return windows;
}

// Hit rectangles that take the place of the pet page's own, so that a test knows where the pet
// takes the pointer: the left half of the window solid, the right half clear.
export const SOLID_LEFT_HALF = [{ x: 0, y: 0, w: 0.5, h: 1 }];
export const fixedHitRectsProbe = (rects) => `(() => {
  if (location.pathname !== '/desktop.html') return;
  const fix = () => {
    const handle = window.__zoroDodotop;
    if (!handle || !handle.renderer) return setTimeout(fix, 20);
    handle.renderer.getNormalizedHitRects = () => ${JSON.stringify(rects)};
  };
  fix();
})();`;

// Whether the page has sent these rectangles (as update_hit_rects does, fields in any order).
export const sentHitRects = (trace, rects) => {
  const plain = (list) => JSON.stringify(list.map(({ x, y, w, h }) => ({ x, y, w, h })));
  return trace.some((r) => r.type === 'call' && r.command === 'update_hit_rects' && plain(r.args.rects) === plain(rects));
};

// Waits for the window of that name to exist and be mapped; resolves with it.
export async function shownWindow(display, name, what = `the window ${name}`) {
  const window = await waitFor(() => findWindow(display, name), { what });
  await waitFor(async () => (await windowAttributes(display, window.id)).mapped, { what: `${what} shown` });
  return window;
}

// Waits until a window's place, size and map state hold every expected value; resolves with them.
export async function settledAt(display, id, expected, what) {
  return waitFor(async () => {
    const a = await windowAttributes(display, id);
    return Object.entries(expected).every(([k, v]) => a[k] === v) ? a : null;
  }, { what });
}

// A window of that name: the client's own, not the frame a window manager gives it under the same
// name (mutter 48 frames X windows in a client of its own, mutter-x11-frames).
export async function findWindow(display, name) {
  const named = (await listWindows(display)).filter((w) => w.name === name);
  return named.find((w) => !/^mutter-x11-frames$/i.test(w.className)) ?? named[0];
}

export async function windowAttributes(display, id) {
  const text = await display.run('xwininfo', ['-id', id]);
  return {
    mapped: /Map State: IsViewable/.test(text),
    width: +/Width: (\d+)/.exec(text)[1],
    height: +/Height: (\d+)/.exec(text)[1],
    x: +/Absolute upper-left X:\s+(-?\d+)/.exec(text)[1],
    y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(text)[1],
    border: +/Border width: (\d+)/.exec(text)[1],
  };
}

// The windows between a window and the root, its parent first: the window manager's frames.
export async function framesOf(display, id) {
  const frames = [];
  for (let window = id; ;) {
    const m = /Parent window id: (0x[0-9a-f]+)( \(the root window\))?/.exec(await display.run('xwininfo', ['-children', '-id', window]));
    if (m[2]) return frames;
    frames.push(m[1]);
    window = m[1];
  }
}

export async function xprop(display, id, ...props) {
  return display.run('xprop', ['-id', id, ...props]);
}

export async function screenshot(display, file) {
  await display.run('import', ['-window', 'root', file]);
  return file;
}

// Mean colour of a rectangle of a screenshot, as [r, g, b] in 0..255.
export async function meanColour(display, file, { x, y, width, height }) {
  const out = await display.run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-resize', '1x1!', '-depth', '8', 'txt:-']);
  const m = /\((\d+),(\d+),(\d+)/.exec(out.split('\n')[1]);
  return m ? [+m[1], +m[2], +m[3]] : null;
}

// How much the colours of a rectangle of a screenshot vary: 0 for one flat colour, more
// where something is drawn.
export async function colourSpread(display, file, { x, y, width, height }) {
  const out = await display.run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-format', '%[fx:standard_deviation]', 'info:']);
  return Number(out.trim());
}

// A process and the ones it started, and theirs in turn: each with its name, its state
// ("Z" once it has ended and waits to be reaped), its start (clock ticks after boot) and
// the CPU time it has used (user and system, in seconds).
export function processTree(rootPid) {
  const all = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      all.set(Number(entry), {
        pid: Number(entry),
        ppid: Number(fields[1]),
        name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
        state: fields[0],
        started: Number(fields[19]),
        cpuSeconds: (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS,
      });
    } catch {
      // The process ended while the table was read.
    }
  }
  const tree = [];
  const walk = (pid) => {
    if (all.has(pid)) tree.push(all.get(pid));
    for (const p of all.values()) if (p.ppid === pid) walk(p.pid);
  };
  walk(rootPid);
  return tree;
}

// The live web processes a program started, oldest first.
export const webProcesses = (pid) => processTree(pid)
  .filter((p) => p.name.startsWith('WebKitWebProces') && p.state !== 'Z')
  .sort((a, b) => a.started - b.started || a.pid - b.pid)
  .map((p) => p.pid);

// The environment a process was started with, sorted: from /proc/<pid>/environ or a file that
// holds a copy of it. The process's loader cuts GLIBC_TUNABLES there in place at each ':', which
// shows as entries of their own: they are joined again.
export function startedEnvironment(file) {
  const entries = [];
  for (const entry of readFileSync(file, 'latin1').split('\0').filter(Boolean)) {
    if (entry.startsWith('glibc.') && entries.at(-1)?.startsWith('GLIBC_TUNABLES=')) entries[entries.length - 1] += `:${entry}`;
    else entries.push(entry);
  }
  return entries.sort();
}

// The value of GLIBC_TUNABLES in an environment (a list of entries), or undefined.
export const tunablesIn = (environment) => environment.find((e) => e.startsWith('GLIBC_TUNABLES='))?.slice('GLIBC_TUNABLES='.length);

// Clock ticks a second in /proc/<pid>/stat.
const CLOCK_TICKS = 100;

// The pixels of a rectangle of a screenshot, read as 8-bit RGB: at(x, y) gives [r, g, b].
export async function readPixels(file, { x, y, width, height }) {
  const { stdout } = await runCommand(
    'convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], { encoding: 'buffer' },
  );
  return {
    width,
    height,
    at: (px, py) => {
      const i = (py * width + px) * 3;
      return [stdout[i], stdout[i + 1], stdout[i + 2]];
    },
  };
}

export const xdotool = (display, ...args) => display.run('xdotool', args.map(String));
