// The program's icons as a desktop shows them: the tray icon on a real Xfce panel, its theme
// and background switched while the program runs, and the application icon on its windows.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  ROOT, startDisplay, makeHome, startProgram, waitFor, findWindow, xprop, screenshot, readPixels, sleep,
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
// pixels of another colour outside the rows of one colour (the panel's border lines), the
// most common of their colours and its contrast with the panel.
function measureIcon(pixels) {
  const all = [];
  const icon = [];
  for (let y = 0; y < pixels.height; y++) {
    const row = [];
    for (let x = 0; x < pixels.width; x++) row.push({ x, y, c: pixels.at(x, y) });
    all.push(...row);
    if (row.some((p) => p.c.join() !== row[0].c.join())) icon.push(...row);
  }
  const panel = mostCommon(all.map((p) => p.c));
  const drawn = icon.filter((p) => p.c.join() !== panel.join());
  if (drawn.length === 0) return { panel, pixels: 0 };
  const colour = mostCommon(drawn.map((p) => p.c));
  const xs = drawn.map((p) => p.x), ys = drawn.map((p) => p.y);
  return {
    panel,
    colour,
    pixels: drawn.length,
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

// Waits until the panel shows a legible icon, named as `named` accepts, on a panel of the
// wanted tone; keeps a picture of the panel and reports the figures.
async function legibleIcon(t, item, { dark, file, named }) {
  const rect = await panel.rect();
  const shot = join(home.HOME, 'panel.png');
  let last;
  await waitFor(async () => {
    const icon = await trayProperty(bus, item, 'IconName');
    await screenshot(display, shot);
    last = { icon, ...measureIcon(await readPixels(shot, rect)) };
    const toneRight = dark ? luminance(last.panel) < 0.2 : luminance(last.panel) > 0.6;
    return named(icon) && toneRight && last.pixels >= 100 && last.contrast >= 4.5;
  }, { interval: 250, what: `a legible icon on the ${dark ? 'dark' : 'light'} panel` })
    .catch((err) => assert.fail(`${err.message}; last seen: ${JSON.stringify(last)}`));
  await display.run('convert', [shot, '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage',
    join(SHOTS, file)]);
  t.diagnostic(`${last.icon} on the ${dark ? 'dark' : 'light'} panel ${hex(last.panel)}: ${hex(last.colour)} `
    + `(${last.pixels} px, ${last.width}x${last.height}), contrast ${last.contrast.toFixed(2)}:1, `
    + `picture test-results/${file}`);
  // The silhouette at the panel's icon size, not the panel's border or anything else.
  assert.ok(last.width <= 32 && last.height <= 32, JSON.stringify(last));
  return last;
}

// A solid dark colour a user gives the panel.
const NIGHT_BLUE = [0x14, 0x1a, 0x29];

// The desktop's looks in the order the test switches between them: the GTK theme, the
// panel's own background (null: the theme's) and dark mode; whether the panel is dark then,
// and whether the tray icon is the symbolic one, which panels paint in their text colour:
// only where that colour is made for the panel's background.
const LOOKS = [
  { theme: 'Adwaita', background: null, darkMode: false, dark: false, symbolic: true },
  { theme: 'Adwaita', background: NIGHT_BLUE, darkMode: false, dark: true, symbolic: false },
  { theme: 'Adwaita', background: null, darkMode: true, dark: true, symbolic: true },
  { theme: 'Adwaita-dark', background: null, darkMode: false, dark: true, symbolic: true },
  { theme: 'Adwaita-dark', background: NIGHT_BLUE, darkMode: false, dark: true, symbolic: false },
  { theme: 'Adwaita-dark', background: null, darkMode: false, dark: true, symbolic: true },
  { theme: 'Adwaita', background: null, darkMode: false, dark: false, symbolic: true },
];

const lookName = ({ theme, background, darkMode }) =>
  `${theme} theme, ${background ? `${hex(background)} panel` : darkMode ? 'panel in dark mode' : 'panel in the theme'}`;
const iconKind = ({ dark, symbolic }) => `${dark ? 'dark' : 'light'}-panel${symbolic ? '-symbolic' : ''}`;

test('the tray icon on a real panel and the application icon on every window', async (t) => {
  const startedAt = Date.now();
  const app = startProgram(display, home, { env: bus.env });
  try {
    const item = await findTrayItem(bus, app.pid);
    const folder = await trayProperty(bus, item, 'IconThemePath');
    const status = join(folder, 'hicolor/scalable/status');

    await t.test('a symbolic icon from the indicator\'s icon theme folder, for a light panel', async () => {
      assert.equal(folder, join(home.XDG_RUNTIME_DIR, 'zazozuzi/icons'));
      const icon = await trayProperty(bus, item, 'IconName');
      assert.match(icon, /^zazozuzi-tray-\d+-light-panel-symbolic$/);
      assert.deepEqual(readdirSync(status), [`${icon}.svg`]);
      assert.equal(readFileSync(join(status, `${icon}.svg`), 'utf8'),
        readFileSync(join(ROOT, 'shell/icons/tray-icon-symbolic.svg'), 'utf8'));
    });

    // Every look of the panel, and every switch between them while the program runs: a
    // legible icon each time, under a name the panel has not loaded before whenever the
    // icon changes, for the panel keeps what it loaded under a name.
    const seen = [];
    for (const [i, look] of LOOKS.entries()) {
      await t.test(lookName(look), async (st) => {
        const before = LOOKS[i - 1];
        if (before) {
          if (look.theme !== before.theme) await panel.setTheme(look.theme);
          if (look.darkMode !== before.darkMode) await panel.setDarkMode(look.darkMode);
          if (look.background !== before.background) await panel.setBackground(look.background);
        }
        const kind = iconKind(look);
        const changed = before && kind !== iconKind(before);
        const named = (icon) => new RegExp(`^zazozuzi-tray-\\d+-${kind}$`).test(icon) && !(changed && seen.includes(icon));
        const shown = await legibleIcon(st, item, {
          dark: look.dark,
          file: `tray-${i + 1}-${look.theme}-${look.background ? 'solid' : look.darkMode ? 'dark-mode' : 'theme'}.png`,
          named,
        });
        seen.push(shown.icon);
        assert.deepEqual(readdirSync(status), [`${shown.icon}.svg`]);
      });
    }

    await t.test('both windows carry the application icon in every size', async () => {
      for (const title of ['禾伙', '禾伙 · 桌面控制台']) {
        const window = await waitFor(() => findWindow(display, title), { what: `window ${title}` });
        // xprop reads only the start of a long property unless told its length.
        const icons = await xprop(display, window.id, '-len', '1000000', '_NET_WM_ICON');
        const sizes = [...icons.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
        assert.deepEqual(sizes, ['16x16', '24x24', '32x32', '48x48', '64x64', '128x128', '256x256'], title);
      }
    });

    await t.test('a desktop that shows the icon is told nothing of a missing tray', async () => {
      // The program looks for a tray host 10 s after it starts.
      await sleep(Math.max(0, startedAt + 15000 - Date.now()));
      assert.doesNotMatch(app.output(), /shows no tray icons/);
    });
  } finally {
    await app.stop();
  }
});
