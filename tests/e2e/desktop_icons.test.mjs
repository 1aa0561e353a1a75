// The program's icons as a desktop shows them: the tray icon on a real Xfce panel, light
// and then switched to dark while the program runs, and the application icon on its windows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ROOT, startDisplay, makeHome, startProgram, waitFor, findWindow, xprop, screenshot, readPixels,
} from './lib/desktop.mjs';
import { startSessionBus, findTrayItem, trayProperty } from './lib/dbus.mjs';
import { startPanel } from './lib/panel.mjs';

const SHOTS = join(ROOT, 'test-results');

const linear = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
// The WCAG contrast ratio, 1 (the same) to 21 (black on white).
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
};

function mostCommon(colours) {
  const counts = new Map();
  for (const c of colours) counts.set(c.join(), (counts.get(c.join()) ?? 0) + 1);
  const [key] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return key.split(',').map(Number);
}

// The tray icon as the panel draws it: the panel's colour (its most common pixel), the
// pixels that stand apart from it, the most common of their colours and its contrast.
function measureIcon(pixels) {
  const all = [];
  for (let y = 0; y < pixels.height; y++) for (let x = 0; x < pixels.width; x++) all.push({ x, y, c: pixels.at(x, y) });
  const panel = mostCommon(all.map((p) => p.c));
  const icon = all.filter((p) => contrast(p.c, panel) >= 3);
  if (icon.length === 0) return { panel, pixels: 0 };
  const colour = mostCommon(icon.map((p) => p.c));
  const xs = icon.map((p) => p.x), ys = icon.map((p) => p.y);
  return {
    panel,
    colour,
    pixels: icon.length,
    width: Math.max(...xs) - Math.min(...xs) + 1,
    height: Math.max(...ys) - Math.min(...ys) + 1,
    contrast: contrast(colour, panel),
  };
}

const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;

let display;
let home;
let bus;
let panel;

before(async () => {
  display = await startDisplay({ wm: true });
  home = makeHome();
  bus = await startSessionBus({ env: home.env });
  panel = await startPanel(display, home, bus, { darkMode: false });
  mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await panel?.stop();
  await bus?.stop();
  await display?.stop();
  home?.remove();
});

// Waits until the panel shows the icon legibly on a panel of the wanted tone; keeps a
// picture of the panel and reports the figures.
async function legibleIcon(t, { dark, file }) {
  const rect = await panel.rect();
  const shot = join(home.HOME, 'panel.png');
  let last;
  await waitFor(async () => {
    await screenshot(display, shot);
    last = measureIcon(await readPixels(shot, rect));
    const toneRight = dark ? luminance(last.panel) < 0.2 : luminance(last.panel) > 0.6;
    return toneRight && last.pixels >= 100 && last.contrast >= 4.5;
  }, { interval: 250, what: `a legible icon on the ${dark ? 'dark' : 'light'} panel` })
    .catch((err) => assert.fail(`${err.message}; last seen: ${JSON.stringify(last)}`));
  await display.run('convert', [shot, '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage',
    join(SHOTS, file)]);
  t.diagnostic(`${dark ? 'dark' : 'light'} panel ${hex(last.panel)}, icon ${hex(last.colour)} `
    + `(${last.pixels} px, ${last.width}x${last.height}): contrast ${last.contrast.toFixed(2)}:1, `
    + `picture test-results/${file}`);
  // The silhouette at the panel's icon size, not the panel's border or anything else.
  assert.ok(last.width <= 32 && last.height <= 32, JSON.stringify(last));
  return last;
}

test('the tray icon on a real panel and the application icon on every window', async (t) => {
  const app = startProgram(display, home, { env: bus.env });
  try {
    const name = await findTrayItem(bus, app.pid);

    await t.test('a symbolic icon from the indicator\'s icon theme folder, for a light panel', async (st) => {
      assert.equal(await trayProperty(bus, name, 'IconName'), 'zazozuzi-tray-light-panel-symbolic');
      const folder = await trayProperty(bus, name, 'IconThemePath');
      assert.equal(folder, join(home.XDG_RUNTIME_DIR, 'zazozuzi/icons'));
      const svg = (tone) => readFileSync(join(folder, `hicolor/scalable/status/zazozuzi-tray-${tone}-panel-symbolic.svg`), 'utf8');
      assert.equal(svg('light'), readFileSync(join(ROOT, 'shell/icons/tray-icon-symbolic.svg'), 'utf8'));
      assert.equal(svg('dark'), svg('light').replace('#141312', '#f2f0eb'));
      await legibleIcon(st, { dark: false, file: 'tray-on-light-panel.png' });
    });

    await t.test('the panel turned dark while the program runs: the icon follows', async (st) => {
      await panel.setDarkMode(true);
      await waitFor(async () => (await trayProperty(bus, name, 'IconName')) === 'zazozuzi-tray-dark-panel-symbolic', {
        what: 'the icon for dark panels',
      });
      await legibleIcon(st, { dark: true, file: 'tray-on-dark-panel.png' });
    });

    await t.test('both windows carry the application icon in every size', async () => {
      for (const title of ['禾伙', '禾伙 · 桌面控制台']) {
        const window = await waitFor(() => findWindow(display, title), { what: `window ${title}` });
        // xprop reads only the start of a long property unless told its length.
        const icons = await xprop(display, window.id, '-len', '1000000', '_NET_WM_ICON');
        const sizes = [...icons.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
        assert.deepEqual(sizes, ['16x16', '24x24', '32x32', '48x48', '64x64', '128x128', '256x256'], title);
      }
    });
  } finally {
    await app.stop();
  }
});
