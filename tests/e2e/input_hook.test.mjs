import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  startDisplay, makeHome, startProgram, waitFor, broadcasts, deliveries, xdotool, findWindow, sleep, windowAttributes,
  OPEN_SETTINGS_PROBE,
} from './lib/desktop.mjs';
import { startPageRemote } from './lib/page_remote.mjs';

// The pet page echoes every "global-input" it receives and switches privacy mode on when
// it sees the 9 key; the settings page asks the input commands and reports the answers.
const PROBE = `(() => {
  const page = location.pathname.replace(/^\\//, '');
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge) return;
  const report = (name) => (value) => bridge.event.emit(name, { value });
  const reject = (name) => (error) => bridge.event.emit(name, { error: String(error) });
  if (page === 'desktop.html') {
    bridge.event.listen('global-input', (event) => {
      bridge.event.emit('probe-seen', event.payload);
      if (event.payload.kind === 'key_down' && event.payload.code === 'Digit9') {
        bridge.core.invoke('set_privacy_mode', { enabled: true })
          .then(report('probe-privacy'), reject('probe-privacy'));
      }
    }).then(() => bridge.event.emit('probe-listening', {}));
  }
  if (page === 'settings.html') {
    const ask = (command, args) => bridge.core.invoke(command, args)
      .then(report('probe-' + command), reject('probe-' + command));
    ask('check_input_permission');
    ask('get_input_privilege_status');
    ask('open_input_permission_settings');
    ask('relaunch_as_admin');
    ask('set_privacy_mode', { enabled: 'yes' });
  }
})();`;

let display;
let home;
let target;

before(async () => {
  display = await startDisplay({ wm: true });
  home = makeHome();
  target = spawn('xev', ['-geometry', '300x200+40+40'], { env: display.env, stdio: 'ignore' });
});

after(async () => {
  target?.kill('SIGTERM');
  await display?.stop();
  home?.remove();
});

const keyEvents = (records) => records.map((r) => r.payload).filter((p) => p.kind !== 'mouse_move');

test('typing into another client reaches the pet page as global input, in order, with privacy mode', async (t) => {
  const app = startProgram(display, home, { probeScript: PROBE + OPEN_SETTINGS_PROBE });
  try {
    await waitFor(() => broadcasts(app.trace(), 'input-permission-changed').length > 0, { what: 'the tap to start' });
    await waitFor(() => broadcasts(app.trace(), 'probe-listening').length > 0, { what: 'pet page listening' });
    // The settings window, opened for its page's answers, takes the focus when it appears.
    const settings = await waitFor(() => findWindow(display, '禾伙 · 桌面控制台'), { what: 'settings window' });
    await waitFor(async () => (await windowAttributes(display, settings.id)).mapped, { what: 'settings window shown' });
    const xev = await waitFor(() => findWindow(display, 'Event Tester'), { what: 'the other client' });
    await xdotool(display, 'windowactivate', '--sync', xev.id);

    await t.test('keys arrive as broadcasts and at the page in the order typed', async () => {
      await xdotool(display, 'key', '--delay', '15', 'h', 'e', 'l', 'l', 'o', 'space', 'shift+1', 'KP_Enter', 'F5', 'Up');
      const expected = [
        ['key_down', 'KeyH'], ['key_up', 'KeyH'], ['key_down', 'KeyE'], ['key_up', 'KeyE'],
        ['key_down', 'KeyL'], ['key_up', 'KeyL'], ['key_down', 'KeyL'], ['key_up', 'KeyL'],
        ['key_down', 'KeyO'], ['key_up', 'KeyO'], ['key_down', 'Space'], ['key_up', 'Space'],
        ['key_down', 'ShiftLeft'], ['key_down', 'Digit1'],
      ].map(([kind, code]) => ({ kind, code }));
      const seen = await waitFor(() => {
        const s = keyEvents(broadcasts(app.trace(), 'probe-seen'));
        return s.some((p) => p.code === 'NumpadEnter' && p.kind === 'key_up') ? s : null;
      }, { what: 'the typed keys at the page' });
      assert.deepEqual(seen.slice(0, expected.length), expected);
      // The shifted 1 releases in whatever order xdotool chose; the keypad Enter comes last.
      assert.deepEqual(seen.slice(-2), [{ kind: 'key_down', code: 'NumpadEnter' }, { kind: 'key_up', code: 'NumpadEnter' }]);
      assert.ok(!seen.some((p) => p.code === undefined), 'F5 and Up send nothing');
      assert.deepEqual(keyEvents(broadcasts(app.trace(), 'global-input')), seen);
    });

    await t.test('privacy mode set from the page hides the codes of the next keys', async () => {
      await xdotool(display, 'key', '9');
      const privacy = await waitFor(() => broadcasts(app.trace(), 'probe-privacy')[0], { what: 'privacy mode set' });
      assert.deepEqual(privacy.payload, { value: null });
      const before = broadcasts(app.trace(), 'probe-seen').length;
      await xdotool(display, 'key', '--delay', '15', 'a', 'j', 'shift+Tab');
      const seen = await waitFor(() => {
        const s = keyEvents(broadcasts(app.trace(), 'probe-seen').slice(before));
        return s.filter((p) => p.kind === 'key_up').length >= 4 ? s : null;
      }, { what: 'keys typed in privacy mode' });
      assert.deepEqual(seen.slice(0, 4), [
        { kind: 'key_down', side: 'R' }, { kind: 'key_up', side: 'R' },
        { kind: 'key_down', side: 'L' }, { kind: 'key_up', side: 'L' },
      ]);
      assert.ok(seen.every((p) => !('code' in p) && (p.side === 'L' || p.side === 'R')));
    });

    await t.test('Option+Shift+P is the privacy hotkey', async () => {
      const before = broadcasts(app.trace(), 'global-input').length;
      await xdotool(display, 'key', 'alt+shift+p');
      const kinds = await waitFor(() => {
        const k = broadcasts(app.trace(), 'global-input').slice(before).map((r) => r.payload.kind);
        return k.filter((kind) => kind === 'key_up').length >= 3 ? k : null;
      }, { what: 'the chord and its release' });
      // Alt and Shift go down, P toggles instead of going down, and all three come up.
      assert.deepEqual(kinds.slice(0, 3), ['key_down', 'key_down', 'privacy_toggle']);
      assert.equal(kinds.filter((k) => k === 'key_down').length, 2);
    });

    await t.test('relative pointer motion is a mouse move on the display', async () => {
      await xdotool(display, 'mousemove', '500', '400');
      await sleep(50);
      const before = broadcasts(app.trace(), 'global-input').length;
      await xdotool(display, 'mousemove_relative', '--', '7', '-3');
      const move = await waitFor(() => broadcasts(app.trace(), 'global-input').slice(before)
        .map((r) => r.payload).find((p) => p.kind === 'mouse_move'), { what: 'a mouse move' });
      assert.equal(move.x, 507);
      assert.equal(move.y, 397);
      assert.equal(move.screenW, 1920);
      assert.equal(move.screenH, 1080);
      assert.deepEqual(Object.keys(move).filter((k) => !k.startsWith('rel')), ['kind', 'x', 'y', 'screenW', 'screenH']);
    });

    await t.test('the input commands answer for this system', async () => {
      const answer = (command) => waitFor(() => broadcasts(app.trace(), 'probe-' + command)[0]?.payload, { what: command });
      assert.deepEqual(await answer('check_input_permission'), { value: true });
      assert.deepEqual(await answer('get_input_privilege_status'), {
        value: { platform: 'linux', isElevated: false, detectedElevatedWindow: false, canRelaunchAsAdmin: false },
      });
      assert.deepEqual(await answer('open_input_permission_settings'), { value: null });
      assert.deepEqual(await answer('relaunch_as_admin'), { error: '当前系统无需管理员重启' });
      assert.deepEqual(await answer('set_privacy_mode'), {
        error: 'invalid args `enabled` for command `set_privacy_mode`: invalid type: string "yes", expected a boolean',
      });
    });

    assert.equal(broadcasts(app.trace(), 'input-permission-changed').length, 1);
    assert.deepEqual(broadcasts(app.trace(), 'input-permission-changed')[0].payload, true);
  } finally {
    const result = await app.stop();
    assert.equal(result.code, 0, app.output());
  }
});

test('global input is evaluated only in the page that listens for it; the settings page still hears its events', async (t) => {
  const remote = await startPageRemote({ page: 'settings.html' });
  const app = startProgram(display, home, { probeScript: remote.probeScript });
  const evaluate = async (expression) => {
    const answer = await remote.evaluate(expression);
    assert.equal(answer.error, undefined, answer.error);
    return answer.value;
  };
  const typeAndWait = async (keys) => {
    const before = broadcasts(app.trace(), 'global-input').length;
    await xdotool(display, 'key', '--delay', '15', ...keys);
    await waitFor(() => {
      const sent = deliveries(app.trace(), 'global-input').length;
      return broadcasts(app.trace(), 'global-input').length >= before + 2 * keys.length && sent >= before + 2 * keys.length;
    }, { what: 'the typed keys broadcast and delivered' });
  };
  try {
    await waitFor(() => broadcasts(app.trace(), 'input-permission-changed').length > 0, { what: 'the tap to start' });
    await waitFor(() => deliveries(app.trace(), 'pet-state-update').some((to) => to.includes('settings')), {
      what: 'the settings page subscribed to the pet state',
    });
    const xev = await waitFor(() => findWindow(display, 'Event Tester'), { what: 'the other client' });
    await xdotool(display, 'windowactivate', '--sync', xev.id);

    await t.test('keys go to the pet page alone, and the console shows the count the pet page sends it', async () => {
      await typeAndWait(['a', 's', 'd', 'f']);
      const sentTo = deliveries(app.trace(), 'global-input');
      assert.ok(sentTo.length >= 8);
      assert.ok(sentTo.every((to) => to.length === 1 && to[0] === 'pet'), JSON.stringify(sentTo));
      // The console asks for the pet's state as its tray item does; the answer carries the count.
      await evaluate(`window.__NATIVE_BRIDGE__.event.emit('pet-action', { action: 'request_state' }).then(() => true)`);
      await waitFor(async () => /^敲键 [1-9]\d* /.test(await evaluate('document.getElementById("s-telemetry").textContent')), {
        what: 'the console counting the typed keys',
      });
    });

    await t.test('a settings page that listens for global input gets it until it stops', async () => {
      await evaluate(`window.__NATIVE_BRIDGE__.event.listen('global-input', () => { window.probeInputs = (window.probeInputs || 0) + 1; })
        .then((stop) => { window.probeStop = stop; return true; })`);
      const from = deliveries(app.trace(), 'global-input').length;
      await typeAndWait(['g', 'h']);
      assert.ok(deliveries(app.trace(), 'global-input').slice(from).every((to) => to.join() === 'pet,settings'));
      const heard = await waitFor(async () => {
        const count = await evaluate('window.probeInputs || 0');
        return count >= 4 ? count : null;
      }, { what: 'the keys at the settings page' });

      await evaluate('window.probeStop()');
      const stopped = deliveries(app.trace(), 'global-input').length;
      await typeAndWait(['j', 'k']);
      assert.ok(deliveries(app.trace(), 'global-input').slice(stopped).every((to) => to.join() === 'pet'));
      assert.equal(await evaluate('window.probeInputs'), heard);
    });
  } finally {
    remote.close();
    const result = await app.stop();
    assert.equal(result.code, 0, app.output());
  }
});
