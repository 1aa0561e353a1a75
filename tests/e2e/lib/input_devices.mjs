// A stand-in for the kernel's input devices, handed to a test build of the program through
// ZAZOZUZI_TEST_INPUT_ROOT: FIFOs as dev/input/eventN, described in a fake sysfs as the kernel
// describes an AT keyboard, a wheel mouse and a laptop's clickpad, and records as the kernel writes them on a 64-bit
// machine (a time, then the type, code and value).
import { execFileSync } from 'node:child_process';
import { chmodSync, constants, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { broadcasts, waitFor } from './desktop.mjs';

export const EV_SYN = 0;
export const EV_KEY = 1;
export const EV_REL = 2;
export const EV_ABS = 3;
export const REL_X = 0;
export const REL_Y = 1;
export const ABS = Object.freeze({ X: 0x00, Y: 0x01, MT_SLOT: 0x2f, MT_POSITION_X: 0x35, MT_POSITION_Y: 0x36, MT_TRACKING_ID: 0x39 });
export const BTN = Object.freeze({ LEFT: 0x110, TOOL_FINGER: 0x145, TOUCH: 0x14a });
export const KEY = Object.freeze({ J: 36, K: 37, M: 50, LEFTSHIFT: 42, SPACE: 57 });

const MASKS = {
  keyboard: { ev: '120013', key: '402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe', led: '7' },
  mouse: { ev: '17', key: 'ff0000 0 0 0 0', rel: '1943' },
  // Five fingers in slots with their pressure, one button under the pad (INPUT_PROP_BUTTONPAD).
  touchpad: { ev: 'b', key: 'e520 10000 0 0 0 0', abs: '660800011000003', properties: '5' },
};

export function records(...list) {
  const bytes = Buffer.alloc(24 * list.length);
  list.forEach(([type, code, value], i) => {
    bytes.writeUInt16LE(type, 24 * i + 16);
    bytes.writeUInt16LE(code, 24 * i + 18);
    bytes.writeInt32LE(value, 24 * i + 20);
  });
  return bytes;
}

export const keyTap = (code) => records([EV_KEY, code, 1], [EV_SYN, 0, 0], [EV_KEY, code, 0], [EV_SYN, 0, 0]);

// One finger put down on a touchpad and lifted at once, as its driver reports it.
export const fingerTap = (x, y, id = 1) => records(
  [EV_ABS, ABS.MT_SLOT, 0], [EV_ABS, ABS.MT_TRACKING_ID, id], [EV_ABS, ABS.MT_POSITION_X, x], [EV_ABS, ABS.MT_POSITION_Y, y],
  [EV_KEY, BTN.TOUCH, 1], [EV_KEY, BTN.TOOL_FINGER, 1], [EV_ABS, ABS.X, x], [EV_ABS, ABS.Y, y], [EV_SYN, 0, 0],
  [EV_ABS, ABS.MT_TRACKING_ID, -1], [EV_KEY, BTN.TOUCH, 0], [EV_KEY, BTN.TOOL_FINGER, 0], [EV_SYN, 0, 0],
);

// devices: { event0: { kind: 'keyboard', mode: 0o000 }, ... }; mode 0o600 when left out.
export function fakeInputDevices(devices) {
  const root = mkdtempSync(join(tmpdir(), 'zz-input-'));
  mkdirSync(join(root, 'dev/input'), { recursive: true });
  const node = (name) => join(root, 'dev/input', name);
  for (const [name, { kind, mode = 0o600 }] of Object.entries(devices)) {
    const device = join(root, 'sys/class/input', name, 'device');
    mkdirSync(join(device, 'capabilities'), { recursive: true });
    for (const file of ['ev', 'key', 'rel', 'abs', 'led']) writeFileSync(join(device, 'capabilities', file), `${MASKS[kind][file] ?? '0'}\n`);
    writeFileSync(join(device, 'properties'), `${MASKS[kind].properties ?? '0'}\n`);
    execFileSync('mkfifo', ['-m', mode.toString(8), node(name)]);
  }
  return {
    root,
    node,
    chmod: (name, mode) => chmodSync(node(name), mode),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

// The writing end of a device, once the program reads it.
export const openDevice = (path, what = 'the program reading the device') => waitFor(() => {
  try {
    return openSync(path, constants.O_WRONLY | constants.O_NONBLOCK);
  } catch {
    return null;
  }
}, { what });

// Root may open any file whatever its mode; as root the program runs without that power, so a
// device's mode stops it as it stops a user.
export const AS_A_USER = process.getuid() === 0 ? ['setpriv', '--bounding-set', '-dac_override,-dac_read_search', '--'] : [];

// The pet page echoes every "global-input" it receives as "probe-seen", and says when it listens.
export const ECHO_INPUT_PROBE = `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge || location.pathname !== '/desktop.html') return;
  bridge.event.listen('global-input', (event) => bridge.event.emit('probe-seen', event.payload))
    .then(() => bridge.event.emit('probe-listening', {}));
})();`;

// The keys the page of a program started with ECHO_INPUT_PROBE has seen, from the from-th input on,
// as "key_down KeyA".
export const seenKeys = (app, from = 0) => broadcasts(app.trace(), 'probe-seen').slice(from).map((r) => r.payload)
  .filter((p) => p.kind !== 'mouse_move').map((p) => `${p.kind} ${p.code}`);
