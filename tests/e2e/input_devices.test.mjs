import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, writeSync } from 'node:fs';
import { startDisplay, makeHome, startProgram, waitFor, broadcasts, xdotool, findWindow, sleep } from './lib/desktop.mjs';
import { AS_A_USER, ECHO_INPUT_PROBE, KEY, fakeInputDevices, fingerTap, keyTap, openDevice, seenKeys } from './lib/input_devices.mjs';

// The program as in a Wayland session, with a stand-in for the kernel's input devices: one
// keyboard, not yet readable.
let display;
let home;
let devices;
let target;

before(async () => {
  display = await startDisplay({ wm: true });
  home = makeHome();
  devices = fakeInputDevices({ event0: { kind: 'keyboard', mode: 0o000 } });
  target = spawn('xev', ['-geometry', '300x200+40+40'], { env: display.env, stdio: 'ignore' });
});

after(async () => {
  target?.kill('SIGTERM');
  await display?.stop();
  home?.remove();
  devices?.remove();
});

const keys = seenKeys;

test('in a Wayland session the keyboard among the input devices is read once it may be, and no key counts twice', async (t) => {
  const app = startProgram(display, home, {
    probeScript: ECHO_INPUT_PROBE,
    wrapper: AS_A_USER,
    env: { XDG_SESSION_TYPE: 'wayland', ZAZOZUZI_TEST_INPUT_ROOT: devices.root },
  });
  let writer;
  try {
    await waitFor(() => broadcasts(app.trace(), 'probe-listening').length > 0, { what: 'pet page listening' });
    const xev = await waitFor(() => findWindow(display, 'Event Tester'), { what: 'the other client' });
    await xdotool(display, 'windowactivate', '--sync', xev.id);

    await t.test('without access to a keyboard, keys typed into X programs are mirrored', async () => {
      await xdotool(display, 'key', '--delay', '15', 'a', 's');
      await waitFor(() => keys(app).length >= 4, { what: 'the X keys at the page' });
      assert.deepEqual(keys(app), ['key_down KeyA', 'key_up KeyA', 'key_down KeyS', 'key_up KeyS']);
      assert.equal(broadcasts(app.trace(), 'input-permission-changed').length, 0);
    });

    await t.test('once the devices have settled and no keyboard can be read, the user is told how to get access', async () => {
      await waitFor(() => app.output().includes('cannot open the input device'), { what: 'the notice about the group input' });
    });

    await t.test('access given while the program runs starts reading the keyboard, announced once', async () => {
      devices.chmod('event0', 0o600);
      const announced = await waitFor(() => broadcasts(app.trace(), 'input-permission-changed')[0], {
        what: 'the permission announced',
      });
      assert.equal(announced.payload, true);
      writer = await openDevice(devices.node('event0'), 'the program reading the keyboard');
      const from = keys(app).length;
      writeSync(writer, Buffer.concat([keyTap(KEY.J), keyTap(KEY.K), keyTap(KEY.SPACE)]));
      await waitFor(() => keys(app, from).length >= 6, { what: 'the keyboard\'s keys at the page' });
      assert.deepEqual(keys(app, from), [
        'key_down KeyJ', 'key_up KeyJ', 'key_down KeyK', 'key_up KeyK', 'key_down Space', 'key_up Space',
      ]);
    });

    await t.test('a key X sees while the keyboard is read is not counted again', async () => {
      const from = keys(app).length;
      await xdotool(display, 'key', 'a');
      await sleep(300);
      writeSync(writer, keyTap(KEY.M));
      await waitFor(() => keys(app, from).includes('key_up KeyM'), { what: 'the keyboard\'s M at the page' });
      assert.deepEqual(keys(app, from), ['key_down KeyM', 'key_up KeyM']);
    });

    assert.equal(broadcasts(app.trace(), 'input-permission-changed').length, 1);
  } finally {
    if (writer !== undefined) closeSync(writer);
    const result = await app.stop();
    assert.equal(result.code, 0, app.output());
  }
  const unopened = app.output().split('\n').filter((line) => line.includes('cannot open the input device'));
  assert.deepEqual(unopened, [`zazozuzi: cannot open the input device ${devices.node('event0')}: Permission denied `
    + '(members of the group input may read it: `sudo usermod -aG input $USER`, then log in again)']);
});

const clicks = (app) => broadcasts(app.trace(), 'probe-seen').map((r) => r.payload)
  .filter((p) => p.kind === 'mouse_down' || p.kind === 'mouse_up').map((p) => `${p.kind} ${p.button}`);

test('a tap on a touchpad among the input devices reaches the pet as a click', async () => {
  const laptop = fakeInputDevices({ event0: { kind: 'keyboard' }, event1: { kind: 'touchpad' } });
  // No desktop that keeps a tap setting of its own: taps count.
  const app = startProgram(display, home, {
    probeScript: ECHO_INPUT_PROBE,
    wrapper: AS_A_USER,
    env: { XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: '', ZAZOZUZI_TEST_INPUT_ROOT: laptop.root },
  });
  let pad;
  try {
    await waitFor(() => broadcasts(app.trace(), 'probe-listening').length > 0, { what: 'pet page listening' });
    pad = await openDevice(laptop.node('event1'), 'the program reading the touchpad');
    writeSync(pad, fingerTap(400, 300));
    await waitFor(() => clicks(app).length >= 2, { what: 'the tap at the page' });
    assert.deepEqual(clicks(app), ['mouse_down left', 'mouse_up left']);
  } finally {
    if (pad !== undefined) closeSync(pad);
    const result = await app.stop();
    laptop.remove();
    assert.equal(result.code, 0, app.output());
  }
});
