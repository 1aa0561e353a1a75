import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import {
  startDisplay, makeHome, startProgram, waitFor, broadcasts, sleep, OPEN_SETTINGS_PROBE,
} from './lib/desktop.mjs';

// Every page that loads reports where it is; the two application pages then try to
// leave for a foreign page in each way a script can, and report again once that had time.
const probe = (foreign) => `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge) return;
  const page = location.href;
  bridge.event.emit('probe-loaded', { page });
  if (!page.startsWith('zazozuzi://')) return;
  const name = location.pathname.replace(/^\\//, '');
  setTimeout(() => {
    if (name === 'settings.html') window.open('${foreign}/opened', '_blank');
    if (name === 'settings.html') location.assign('${foreign}/assigned');
    else location.href = '${foreign}/followed';
  }, 300);
  setTimeout(() => bridge.event.emit('probe-stayed', { page: location.href }), 2500);
})();`;

let display;
let home;
let server;
const requests = [];

before(async () => {
  display = await startDisplay({ wm: false });
  home = makeHome();
  server = createServer((req, res) => {
    requests.push(req.url);
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><title>foreign</title><p>foreign</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  await display?.stop();
  home?.remove();
  await new Promise((resolve) => server?.close(resolve) ?? resolve());
});

test('windows keep their own pages, and no foreign page reaches the bridge', async () => {
  const foreign = `http://127.0.0.1:${server.address().port}`;
  const app = startProgram(display, home, { probeScript: probe(foreign) + OPEN_SETTINGS_PROBE });
  try {
    const stayed = await waitFor(() => {
      const pages = broadcasts(app.trace(), 'probe-stayed').map((r) => r.payload.page);
      return pages.length === 2 ? pages : null;
    }, { what: 'both pages still there after trying to leave' });
    assert.deepEqual(stayed.sort(), ['zazozuzi://localhost/desktop.html', 'zazozuzi://localhost/settings.html']);
    await sleep(500);
    assert.deepEqual(requests, []);
    const loaded = broadcasts(app.trace(), 'probe-loaded').map((r) => r.payload.page);
    assert.deepEqual(loaded.filter((page) => !page.startsWith('zazozuzi://')), []);
  } finally {
    await app.stop();
  }
});
