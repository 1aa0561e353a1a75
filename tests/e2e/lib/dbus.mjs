// A private D-Bus session bus, and the status-notifier side of the tray: the test
// takes the place of a panel, reading the tray item and clicking its menu over the bus.
import { runCommand, startTool, waitFor } from './desktop.mjs';

export const TRAY_PATH = '/org/ayatana/NotificationItem/zazozuzi_tray';
export const MENU_PATH = `${TRAY_PATH}/Menu`;

// env reaches the services the bus starts on demand (such as Xfce's settings service),
// so they read a private home.
export const startSessionBus = ({ env = {} } = {}) => startBus('session', env);

// A private bus given to programs as their system bus, for a stand-in of a system service
// (logind, see logind.mjs).
export const startSystemBus = () => startBus('system', {});

async function startBus(kind, serviceEnv) {
  const daemon = startTool('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    env: { ...process.env, ...serviceEnv }, stdout: 'pipe',
  });
  let out = '';
  daemon.stdout.on('data', (d) => (out += d));
  const address = await waitFor(() => (out.includes('\n') ? out.split('\n')[0].trim() : daemon.ended() && 'ended'), {
    what: `the ${kind} bus address`,
  }).catch((err) => {
    daemon.kill('SIGKILL');
    throw new Error(`${err.message}; ${daemon.why()}`);
  });
  if (address === 'ended') throw new Error(`no ${kind} bus: ${daemon.why()}`);
  const env = kind === 'system' ? { DBUS_SYSTEM_BUS_ADDRESS: address } : { DBUS_SESSION_BUS_ADDRESS: address };
  return {
    address,
    env,
    call: (args) => gdbusCall(kind, env, args),
    async stop() {
      if (daemon.exitCode === null) daemon.kill('SIGTERM');
      await new Promise((r) => (daemon.exitCode !== null ? r() : daemon.once('exit', r)));
    },
  };
}

async function gdbusCall(kind, env, args) {
  const { stdout } = await runCommand('gdbus', ['call', `--${kind}`, ...args], {
    env: { ...process.env, ...env },
    timeout: 10000,
  });
  return parseGVariant(stdout.trim());
}

const call = (bus, dest, path, method, ...args) =>
  bus.call(['--dest', dest, '--object-path', path, '--method', method, '--', ...args.map(String)]);

// The bus name under which the process with this pid serves its tray item.
export async function findTrayItem(bus, pid) {
  return waitFor(async () => {
    const [names] = await call(bus, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
    const owned = [];
    for (const name of names.filter((n) => n.startsWith(':'))) {
      const owner = await call(bus, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => null);
      if (owner && owner[0] === pid) owned.push(name);
    }
    // Some of the process's connections (the accessibility bridge's) never answer
    // calls, so every one is asked at once and the one that serves the item wins.
    return Promise.any(owned.map(async (name) => ((await trayProperty(bus, name, 'Id', { timeout: 1 })) ? name : Promise.reject())))
      .catch(() => null);
  }, { what: `the tray item of process ${pid}` });
}

export async function trayProperty(bus, name, property, { timeout = 10 } = {}) {
  const [value] = await bus.call(['--timeout', String(timeout), '--dest', name, '--object-path', TRAY_PATH, '--method',
    'org.freedesktop.DBus.Properties.Get', '--', 'org.kde.StatusNotifierItem', property]);
  return value;
}

// The menu as a tree of {id, label, type, enabled, children}.
export async function menuLayout(bus, name) {
  const [, root] = await call(bus, name, MENU_PATH, 'com.canonical.dbusmenu.GetLayout', 0, -1, '[]');
  const node = ([id, props, children]) => ({
    id,
    label: props.label ?? '',
    type: props.type ?? 'standard',
    enabled: props.enabled ?? true,
    children: children.map(node),
  });
  return node(root);
}

// Top-level entries as lines: labels, "---" for separators, submenus as "label >".
export function menuLines(layout) {
  return layout.children.map((c) => (c.type === 'separator' ? '---' : c.children.length ? `${c.label} >` : c.label));
}

export function findMenuItem(layout, label) {
  for (const child of layout.children) {
    if (child.label === label && child.children.length === 0) return child;
    const inner = findMenuItem(child, label);
    if (inner) return inner;
  }
  return null;
}

// Clicks the item with this label as a panel would.
export async function clickMenuItem(bus, name, label) {
  const item = findMenuItem(await menuLayout(bus, name), label);
  if (!item) throw new Error(`no menu item "${label}"`);
  await call(bus, name, MENU_PATH, 'com.canonical.dbusmenu.Event', item.id, 'clicked', '<0>', 0);
}

// Reads the GVariant text format that gdbus prints, into plain values: tuples and
// arrays become arrays, dictionaries objects, variants their content.
export function parseGVariant(text) {
  let i = 0;
  const skipSpace = () => {
    while (/\s/.test(text[i] ?? '')) i++;
  };
  const fail = (what) => {
    throw new Error(`cannot read GVariant text at ${i} (${what}): ${text.slice(i, i + 40)}`);
  };
  const readString = () => {
    const quote = text[i++];
    let s = '';
    while (text[i] !== quote) {
      if (i >= text.length) fail('unterminated string');
      if (text[i] === '\\') {
        const e = text[++i];
        if (e === 'u' || e === 'U') {
          const len = e === 'u' ? 4 : 8;
          s += String.fromCodePoint(parseInt(text.slice(i + 1, i + 1 + len), 16));
          i += len + 1;
          continue;
        }
        s += { n: '\n', t: '\t', r: '\r', a: '\x07', b: '\b', f: '\f', v: '\v' }[e] ?? e;
        i++;
      } else {
        s += text[i++];
      }
    }
    i++;
    return s;
  };
  const readList = (close) => {
    const items = [];
    i++;
    skipSpace();
    while (text[i] !== close) {
      items.push(readValue());
      skipSpace();
      if (text[i] === ',') i++;
      skipSpace();
    }
    i++;
    return items;
  };
  const readValue = () => {
    skipSpace();
    const c = text[i];
    if (c === '@') {
      // A type annotation such as "@av" before an empty container.
      while (!/\s/.test(text[i])) i++;
      return readValue();
    }
    if (c === '(') return readList(')');
    if (c === '[') return readList(']');
    if (c === '<') {
      i++;
      const v = readValue();
      skipSpace();
      if (text[i++] !== '>') fail('variant end');
      return v;
    }
    if (c === '{') {
      const out = {};
      i++;
      skipSpace();
      while (text[i] !== '}') {
        const key = readValue();
        skipSpace();
        if (text[i++] !== ':') fail('dictionary colon');
        out[key] = readValue();
        skipSpace();
        if (text[i] === ',') i++;
        skipSpace();
      }
      i++;
      return out;
    }
    if (c === "'" || c === '"') return readString();
    const word = /^[A-Za-z_][A-Za-z0-9_]*/.exec(text.slice(i));
    if (word) {
      i += word[0].length;
      if (word[0] === 'true') return true;
      if (word[0] === 'false') return false;
      if (word[0] === 'nothing') return null;
      // A type prefix such as "uint32" or "objectpath": the value follows.
      return readValue();
    }
    const number = /^-?\d+(\.\d+)?(e[-+]?\d+)?/.exec(text.slice(i));
    if (!number) fail('unexpected character');
    i += number[0].length;
    return Number(number[0]);
  };
  const value = readValue();
  return value;
}
