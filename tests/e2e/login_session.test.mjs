// The program follows its login session as logind tells it (a stand-in on a private system bus):
// while the session is locked or another is in front, no key reaches the pet from X or from the
// input devices, and the devices are closed; once it is back, both give keys again, with nothing
// left held. A logind that goes or answers nonsense changes nothing, with one line on stderr.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { closeSync, writeSync } from 'node:fs';
import { broadcasts, makeHome, startDisplay, startProgram, waitFor, xdotool } from './lib/desktop.mjs';
import { AS_A_USER, ECHO_INPUT_PROBE, EV_KEY, EV_SYN, KEY, fakeInputDevices, keyTap, openDevice, records, seenKeys } from './lib/input_devices.mjs';
import { sessionPath, startLogind } from './lib/logind.mjs';

const SESSION = { id: 'c1', uid: process.getuid(), user: 'ada', active: true };
const OTHER = { id: 'c2', uid: 4242, user: 'bob', active: false };
const SHIFT_DOWN = records([EV_KEY, KEY.LEFTSHIFT, 1], [EV_SYN, 0, 0]);
// A record that says nothing: written only to learn whether the device has a reader.
const NOTHING = records([EV_SYN, 0, 0]);
const LOGIND_LINE = /^zazozuzi: .*logind.*$/gm;

let display;
before(async () => {
  display = await startDisplay({ wm: true });
});
after(async () => {
  await display?.stop();
});

// Whether a write to the stand-in device finds a reader.
function deviceRead(writer) {
  try {
    writeSync(writer, NOTHING);
    return true;
  } catch (err) {
    if (err.code === 'EPIPE') return false;
    throw err;
  }
}

// Two programs in the session: one in an X11 session, whose keys come from X (typed with
// xdotool), one in a Wayland session, whose keys come from a stand-in keyboard.
async function startPrograms(logind, env = {}) {
  const devices = fakeInputDevices({ event0: { kind: 'keyboard' } });
  const homes = [makeHome(), makeHome()];
  const common = { ...logind.env, XDG_SESSION_ID: SESSION.id, WAYLAND_DISPLAY: '', ...env };
  const fromX = startProgram(display, homes[0], { probeScript: ECHO_INPUT_PROBE, env: { ...common, XDG_SESSION_TYPE: 'x11' } });
  const fromDevices = startProgram(display, homes[1], {
    probeScript: ECHO_INPUT_PROBE,
    wrapper: AS_A_USER,
    env: { ...common, XDG_SESSION_TYPE: 'wayland', ZAZOZUZI_TEST_INPUT_ROOT: devices.root },
  });
  const programs = { fromX, fromDevices, devices, writer: undefined };
  programs.stop = async () => {
    if (programs.writer !== undefined) closeSync(programs.writer);
    const results = [await fromX.stop(), await fromDevices.stop()];
    for (const home of homes) home.remove();
    devices.remove();
    return results;
  };
  try {
    for (const app of [fromX, fromDevices]) {
      await waitFor(() => broadcasts(app.trace(), 'probe-listening').length > 0, { what: 'the pet page listening' });
    }
    programs.writer = await openDevice(devices.node('event0'), 'the program reading the keyboard');
  } catch (err) {
    await programs.stop();
    throw err;
  }
  return programs;
}

// Types K on each path once the device is read again; resolves with what each page saw from its from-th key on.
async function typeK(programs, from) {
  await waitFor(() => deviceRead(programs.writer), { what: 'the keyboard read again' });
  writeSync(programs.writer, keyTap(KEY.K));
  await xdotool(display, 'key', 'k');
  const seen = () => [seenKeys(programs.fromX).slice(from.x), seenKeys(programs.fromDevices).slice(from.devices)];
  await waitFor(() => seen().every((keys) => keys.includes('key_up KeyK')), { what: 'K at both pages' });
  return seen();
}

const mark = (programs) => ({ x: seenKeys(programs.fromX).length, devices: seenKeys(programs.fromDevices).length });
const held = (keys) => [...new Set(keys.map((k) => k.split(' ')[1]))].filter((code) => keys.lastIndexOf(`key_down ${code}`) > keys.lastIndexOf(`key_up ${code}`));
const logindLines = (app) => app.output().match(LOGIND_LINE) ?? [];

// What takes the session away and brings it back.
const AWAY = [
  {
    name: 'the session locked, then unlocked',
    leave: (logind) => logind.set(SESSION.id, "{'LockedHint': <true>}"),
    back: (logind) => logind.set(SESSION.id, "{'LockedHint': <false>}"),
  },
  {
    name: 'another session in front, then this one again',
    leave: async (logind) => {
      await logind.set(OTHER.id, "{'Active': <true>}");
      await logind.set(SESSION.id, "{'Active': <false>}");
    },
    back: async (logind) => {
      await logind.set(OTHER.id, "{'Active': <false>}");
      await logind.set(SESSION.id, "{'Active': <true>}");
    },
  },
];

test('while the session is away no key reaches the pet from either path and the devices are closed; back, nothing is held', async (t) => {
  const logind = await startLogind([SESSION, OTHER]);
  const programs = await startPrograms(logind);
  try {
    for (const away of AWAY) {
      await t.test(away.name, async () => {
        const from = mark(programs);
        // Left Shift held on both paths as the session goes.
        await xdotool(display, 'keydown', 'shift');
        writeSync(programs.writer, SHIFT_DOWN);
        const shiftAt = (app, at) => seenKeys(app).slice(at);
        await waitFor(() => shiftAt(programs.fromX, from.x).includes('key_down ShiftLeft')
          && shiftAt(programs.fromDevices, from.devices).includes('key_down ShiftLeft'), { what: 'Shift held at both pages' });

        await away.leave(logind);
        await waitFor(() => shiftAt(programs.fromX, from.x).includes('key_up ShiftLeft')
          && shiftAt(programs.fromDevices, from.devices).includes('key_up ShiftLeft'), { what: 'Shift released at both pages' });
        await waitFor(() => !deviceRead(programs.writer), { what: 'the keyboard closed' });
        // Typed while away: A through X; the keyboard has no reader to write to.
        await xdotool(display, 'key', 'a');
        await xdotool(display, 'keyup', 'shift');
        assert.throws(() => writeSync(programs.writer, keyTap(KEY.J)), { code: 'EPIPE' });

        await away.back(logind);
        const [x, devices] = await typeK(programs, from);
        const expected = ['key_down ShiftLeft', 'key_up ShiftLeft', 'key_down KeyK', 'key_up KeyK'];
        assert.deepEqual(x, expected, 'the keys from X');
        assert.deepEqual(devices, expected, 'the keys from the keyboard');
        assert.deepEqual([held(seenKeys(programs.fromX)), held(seenKeys(programs.fromDevices))], [[], []]);
        t.diagnostic(`${away.name}: away, 0 keys from X and 0 from the keyboard, keyboard closed; back, K from both, nothing held`);
      });
    }
  } finally {
    const results = await programs.stop();
    await logind.stop();
    assert.deepEqual(results.map((r) => r.code), [0, 0]);
    for (const app of [programs.fromX, programs.fromDevices]) assert.deepEqual(logindLines(app), [], app.output());
  }
});

// The program's session is found by XDG_SESSION_ID, else as the process's, else as its user's
// display session; the keyboard closes when the session found locks.
const FINDING = [
  { name: 'XDG_SESSION_ID', env: { XDG_SESSION_ID: SESSION.id }, prepare: async () => {} },
  {
    name: 'the process\'s session',
    env: { XDG_SESSION_ID: '' },
    prepare: (logind) => logind.addMethod('GetSessionByPID', 'u', 'o', `ret = "${sessionPath(SESSION.id)}"`),
  },
  {
    name: 'the user\'s display session',
    env: { XDG_SESSION_ID: '' },
    prepare: async (logind) => {
      // The template's own GetUser fails on the number it is given.
      await logind.addMethod('GetUser', 'u', 'o', 'ret = "/org/freedesktop/login1/user/%d" % args[0]');
      await logind.setUser(SESSION.uid, 'Display', `('${SESSION.id}', objectpath '${sessionPath(SESSION.id)}')`);
    },
  },
];

for (const finding of FINDING) {
  test(`the session is found as ${finding.name}`, async () => {
    const logind = await startLogind([SESSION, OTHER]);
    await finding.prepare(logind);
    const programs = await startPrograms(logind, finding.env);
    try {
      await logind.set(SESSION.id, "{'LockedHint': <true>}");
      await waitFor(() => !deviceRead(programs.writer), { what: 'the keyboard closed' });
      await logind.set(SESSION.id, "{'LockedHint': <false>}");
      await typeK(programs, mark(programs));
    } finally {
      await programs.stop();
      await logind.stop();
    }
    for (const app of [programs.fromX, programs.fromDevices]) assert.deepEqual(logindLines(app), [], app.output());
  });
}

// A logind that goes or makes no sense: one line on stderr, and input read as without logind,
// the session locked or not.
const BAD = [
  {
    name: 'logind gone while the session is locked',
    env: {},
    act: async (logind, programs) => {
      await logind.set(SESSION.id, "{'LockedHint': <true>}");
      await waitFor(() => !deviceRead(programs.writer), { what: 'the keyboard closed' });
      await logind.kill();
    },
    says: /^zazozuzi: logind left the system bus; input is read whether the session is locked or not$/,
  },
  {
    name: 'a session object that is missing',
    env: { XDG_SESSION_ID: 'c9' },
    act: (logind) => logind.set(SESSION.id, "{'LockedHint': <true>}"),
    says: new RegExp(`^zazozuzi: logind has no session object ${sessionPath('c9')}: .+; input is read whether the session is locked or not$`),
  },
  {
    name: 'a property of the wrong type',
    env: {},
    act: async (logind) => {
      await logind.set(SESSION.id, "{'LockedHint': <'yes'>}");
      await logind.set(SESSION.id, "{'Active': <false>}");
    },
    says: new RegExp(`^zazozuzi: logind answers nonsense for the session ${sessionPath(SESSION.id)}: LockedHint is of the type s, not b; input is read whether the session is locked or not$`),
  },
];

for (const bad of BAD) {
  test(`${bad.name}: one line on stderr, and input as without logind`, async () => {
    const logind = await startLogind([SESSION, OTHER]);
    const programs = await startPrograms(logind, bad.env);
    try {
      await bad.act(logind, programs);
      await waitFor(() => logindLines(programs.fromX).length > 0 && logindLines(programs.fromDevices).length > 0, {
        what: 'the line about logind',
      });
      const [x, devices] = await typeK(programs, mark(programs));
      assert.deepEqual([x, devices], [['key_down KeyK', 'key_up KeyK'], ['key_down KeyK', 'key_up KeyK']]);
    } finally {
      await programs.stop();
      await logind.stop();
    }
    for (const app of [programs.fromX, programs.fromDevices]) {
      const lines = logindLines(app);
      assert.equal(lines.length, 1, app.output());
      assert.match(lines[0], bad.says);
    }
  });
}
