// Each species chosen from the tray takes over the real pet window, and typing anywhere
// drives it. The tray is driven as a panel does, over a private session bus.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  startDisplay, makeHome, startProgram, waitFor, findWindow, windowAttributes, broadcasts, screenshot, readPixels,
  xdotool,
} from './lib/desktop.mjs';
import { startSessionBus, findTrayItem, clickMenuItem } from './lib/dbus.mjs';

const PET = '禾伙';

// The pet page reports each state snapshot's skin, each key press it hears, and the key
// chips it shows, every 100 ms for 3 s after a key press.
const PROBE = `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge || location.pathname !== '/desktop.html') return;
  bridge.event.listen('pet-state-update', (e) => {
    const skin = e.payload && e.payload.config && e.payload.config.skin;
    if (skin) bridge.event.emit('probe-skin', { skin });
  });
  let reportsLeft = 0;
  const reportChips = () => {
    bridge.event.emit('probe-chips', { chips: [...document.querySelectorAll('.floating-key-chip')].map((c) => c.textContent) });
    if (--reportsLeft > 0) setTimeout(reportChips, 100);
  };
  bridge.event.listen('global-input', (e) => {
    if (e.payload.kind !== 'key_down') return;
    bridge.event.emit('probe-key', { code: e.payload.code });
    if (reportsLeft <= 0) setTimeout(reportChips, 100);
    reportsLeft = 30;
  }).then(() => bridge.event.emit('probe-listening', {}));
})();`;

// Each row: the tray label, the skin it sets, and a colour only that species draws in
// quantity, with the share of the window's pixels that must be near it.
const SPECIES = [
  { label: '英短蓝猫', skin: 'british_blue', colour: [108, 112, 120], share: 0.05 },
  { label: '佛系卡皮巴拉', skin: 'zen_capybara', colour: [219, 179, 137], share: 0.05 },
  { label: '极简黑蜘蛛', skin: 'ink_spider', colour: [17, 17, 17], share: 0.03 },
  { label: '嫩绿圆蛙', skin: 'moss_mochi', colour: [163, 214, 109], share: 0.04 },
];

let display;
let home;
let bus;
let app;
let pet;

before(async () => {
  // A compositing manager, as desktops run one: what each species draws is checked here,
  // the cut a window gets without one has its own test.
  display = await startDisplay({ wm: true, compositor: true });
  home = makeHome();
  bus = await startSessionBus();
  app = startProgram(display, home, { probeScript: PROBE, env: bus.env });
  await waitFor(() => broadcasts(app.trace(), 'probe-listening').length > 0, { what: 'pet page listening' });
  // The page registers its own listeners after its start-up calls, then sends its first
  // snapshot: a skin sent before that would be lost.
  await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot" });
  pet = await waitFor(() => findWindow(display, PET), { what: 'pet window' });
});

after(async () => {
  await app?.stop();
  await bus?.stop();
  await display?.stop();
  home?.remove();
});

const near = ([r, g, b], [R, G, B], tolerance) => Math.abs(r - R) + Math.abs(g - G) + Math.abs(b - B) <= tolerance;

// The pet window's pixels as the screen shows them.
async function petPixels(name) {
  const { x, y, width, height } = await windowAttributes(display, pet.id);
  const file = await screenshot(display, join(home.HOME, `${name}.png`));
  return readPixels(file, { x, y, width, height });
}

function shareNear(pixels, colour, tolerance = 45) {
  let hits = 0;
  for (let y = 0; y < pixels.height; y += 2) {
    for (let x = 0; x < pixels.width; x += 2) if (near(pixels.at(x, y), colour, tolerance)) hits += 1;
  }
  return hits / (Math.ceil(pixels.width / 2) * Math.ceil(pixels.height / 2));
}

function differingPixels(a, b) {
  let count = 0;
  for (let y = 0; y < a.height; y += 1) {
    for (let x = 0; x < a.width; x += 1) if (!near(a.at(x, y), b.at(x, y), 24)) count += 1;
  }
  return count;
}

for (const species of SPECIES) {
  test(`choosing ${species.skin} in the tray draws it in the pet window, and typing drives it`, async () => {
    const name = await findTrayItem(bus, app.pid);
    await clickMenuItem(bus, name, species.label);
    await waitFor(() => broadcasts(app.trace(), 'probe-skin').some((r) => r.payload.skin === species.skin), {
      what: `a snapshot with ${species.skin}`,
    });
    let share = 0;
    await waitFor(async () => (share = shareNear(await petPixels(`${species.skin}-shown`), species.colour)) >= species.share, {
      interval: 500, what: `${species.skin} drawn (share ${share.toFixed(3)})`,
    });

    // Held keys: the pet's key chips float up, and the struck keys and limbs change the picture.
    const calm = await petPixels(`${species.skin}-calm`);
    const keysBefore = broadcasts(app.trace(), 'probe-key').length;
    const chipsBefore = broadcasts(app.trace(), 'probe-chips').length;
    await xdotool(display, 'keydown', 'f', 'keydown', 'j');
    try {
      await waitFor(() => broadcasts(app.trace(), 'probe-key').length >= keysBefore + 2, { what: 'the keys to reach the page' });
      assert.deepEqual(broadcasts(app.trace(), 'probe-key').slice(keysBefore).map((r) => r.payload.code), ['KeyF', 'KeyJ']);
      const chipReports = () => broadcasts(app.trace(), 'probe-chips').slice(chipsBefore).map((r) => r.payload.chips);
      const chipShown = (label) => chipReports().some((chips) => chips.includes(label));
      await waitFor(() => chipShown('F') && chipShown('J'), {
        what: 'a chip of each key',
      }).catch((err) => assert.fail(`${err.message}: ${JSON.stringify(chipReports())}`));
      let changed = 0;
      await waitFor(async () => (changed = differingPixels(calm, await petPixels(`${species.skin}-typing`))) > 400, {
        interval: 300, what: `the pet to answer the keys (${changed} pixels changed)`,
      });
    } finally {
      await xdotool(display, 'keyup', 'f', 'keyup', 'j');
    }
  });
}
