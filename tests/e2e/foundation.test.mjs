import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, xprop, screenshot, meanColour,
  broadcasts, sleep,
} from './lib/desktop.mjs';

const PROBE = `(() => {
  const page = location.pathname.replace(/^\\//, '');
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge) return;
  bridge.event.listen('probe-ping', () => bridge.event.emit('probe-pong', { page }));
  bridge.event.emit('probe-loaded', { page, stored: localStorage.getItem('e2e-key'), hidden: document.hidden });
  if (page === 'desktop.html') localStorage.setItem('e2e-key', 'kept-' + Date.now());
  if (page === 'settings.html') {
    bridge.core.invoke('no_such_command')
      .then((value) => bridge.event.emit('probe-result', { value }))
      .catch((error) => bridge.event.emit('probe-result', { error: String(error), type: typeof error }));
    let n = 0;
    const timer = setInterval(() => { bridge.event.emit('probe-ping', { n }); if (++n === 20) clearInterval(timer); }, 150);
  }
})();`;

let display;
let home;

before(async () => {
  display = await startDisplay({ wm: true });
  home = makeHome();
});

after(async () => {
  await display?.stop();
  home?.remove();
});

test('windows, bridge, event bus and stored values of the real program', async (t) => {
  const app = startProgram(display, home, { probeScript: PROBE });
  try {
    const pet = await waitFor(() => findWindow(display, '禾伙'), { what: 'pet window' });
    const settings = await waitFor(() => findWindow(display, '禾伙 · 桌面控制台'), { what: 'settings window' });

    await t.test('pet window is mapped at 420 x 330, undecorated, above, sticky, off the taskbar', async () => {
      const attrs = await waitFor(async () => {
        const a = await windowAttributes(display, pet.id);
        return a.mapped ? a : null;
      }, { what: 'pet window mapped' });
      assert.equal(attrs.width, 420);
      assert.equal(attrs.height, 330);
      const props = await xprop(display, pet.id);
      assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
      // Sticky: openbox records it as "on every desktop".
      assert.match(props, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295|_NET_WM_STATE_STICKY/);
      assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
      assert.match(props, /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/);
    });

    await t.test('settings window exists unmapped, and its page waits until the window is first shown', async () => {
      await waitFor(() => broadcasts(app.trace(), 'probe-loaded').some((r) => r.payload.page === 'desktop.html'), {
        what: 'pet page loaded',
      });
      await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot" });
      // Well past the time the settings page used to load behind the pet page.
      await sleep(3000);
      assert.equal((await windowAttributes(display, settings.id)).mapped, false);
      assert.deepEqual(broadcasts(app.trace(), 'probe-loaded').map((r) => r.payload.page), ['desktop.html']);
    });

    await t.test('a root screenshot shows the pet page and nothing of the settings page', async () => {
      const attrs = await windowAttributes(display, pet.id);
      const file = join(home.HOME, 'root.png');
      // The pet page paints its pet and desk; the root around the window stays black.
      const inWindow = await waitFor(async () => {
        await screenshot(display, file);
        const c = await meanColour(display, file, { x: attrs.x, y: attrs.y, width: attrs.width, height: attrs.height });
        return c.some((v) => v > 2) ? c : null;
      }, { what: 'pet page pixels on screen' });
      assert.ok(inWindow.some((c) => c > 2));
      const screenCentre = await meanColour(display, file, { x: 40, y: 40, width: 200, height: 200 });
      assert.deepEqual(screenCentre, [0, 0, 0]);
    });

    await t.test('a second launch shows the settings window, which appears once its page has loaded', async () => {
      const second = startProgram(display, home);
      assert.equal((await second.exited).code, 0, second.output());
      const loaded = await waitFor(() => broadcasts(app.trace(), 'probe-loaded').find((r) => r.payload.page === 'settings.html'), {
        what: 'settings page loaded',
      });
      await waitFor(async () => (await windowAttributes(display, settings.id)).mapped, { what: 'settings window shown' });
      assert.equal(loaded.payload.hidden, true, 'the page was parsed before its window appeared');
    });

    await t.test('an unknown command rejects with the host text', async () => {
      const result = await waitFor(() => broadcasts(app.trace(), 'probe-result')[0], { what: 'probe result' });
      assert.deepEqual(result.payload, { error: 'Command no_such_command not found', type: 'string' });
    });

    await t.test('an event emitted by the settings page reaches the pet page and the sender', async () => {
      const pages = await waitFor(() => {
        const from = new Set(broadcasts(app.trace(), 'probe-pong').map((r) => r.payload.page));
        return from.has('desktop.html') && from.has('settings.html') ? from : null;
      }, { what: 'pongs from both pages' });
      assert.equal(pages.size, 2);
    });

    await sleep(1500);
  } finally {
    const result = await app.stop();
    assert.equal(result.code, 0, app.output());
  }

  await t.test('local storage written by a page is there after a restart', async () => {
    const again = startProgram(display, home, { probeScript: PROBE });
    try {
      const loaded = await waitFor(
        () => broadcasts(again.trace(), 'probe-loaded').find((r) => r.payload.page === 'desktop.html'),
        { what: 'pet page loaded again' },
      );
      assert.match(String(loaded.payload.stored), /^kept-\d+$/);
    } finally {
      await again.stop();
    }
  });
});
