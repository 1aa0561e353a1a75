// The pet window's page in the real program answers a setting sent from the
// settings page: the new scale reaches the page, which resizes its own window.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import {
  startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, OPEN_SETTINGS_PROBE,
} from './lib/desktop.mjs';

const PET_TITLE = '禾伙';
const SCALE = 1.5;
const BASE = { width: 420, height: 330 };

// Injected into both pages; only the settings page acts, once the pet page is listening: it asks
// for a snapshot until one comes, and the pet page answers only once its listeners are in place.
const SEND_SCALE = `(() => {
  if (location.pathname !== '/settings.html' || !window.__NATIVE_BRIDGE__) return;
  const bridge = window.__NATIVE_BRIDGE__;
  let asking = setInterval(() => bridge.event.emit('pet-action', { action: 'request_state' }), 500);
  bridge.event.listen('pet-state-update', () => {
    if (asking === null) return;
    clearInterval(asking);
    asking = null;
    bridge.event.emit('apply-config', { petScale: ${SCALE} });
  });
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

// The pet window sits 24 px in from the bottom-right corner of the 1920 x 1080 screen.
const RIGHT = 1920 - 24;
const BOTTOM = 1080 - 24;

async function inCornerAt(size) {
  const pet = await waitFor(() => findWindow(display, PET_TITLE), { what: 'pet window' });
  return waitFor(async () => {
    const a = await windowAttributes(display, pet.id);
    const placed = a.x + a.width === RIGHT && a.y + a.height === BOTTOM;
    return a.mapped && placed && a.width === size.width && a.height === size.height ? a : null;
  }, { what: `pet window in the corner at ${size.width} x ${size.height}` });
}

const scaled = { width: Math.round(BASE.width * SCALE), height: Math.round(BASE.height * SCALE) };

test('"apply-config" from the settings page scales the pet window in its corner', async () => {
  const app = startProgram(display, home, { probeScript: SEND_SCALE + OPEN_SETTINGS_PROBE });
  try {
    await inCornerAt(BASE);
    await inCornerAt(scaled);
    const calls = app.trace().filter((r) => r.type === 'call' && r.command === 'set_pet_scale');
    assert.deepEqual(calls.at(-1).args, { scale: SCALE });
    assert.equal(calls.at(-1).window, 'pet');
  } finally {
    await app.stop();
  }
});
