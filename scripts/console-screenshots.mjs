// Writes pictures of the settings console at the settings window's size, drawn in headless
// Chromium on the fake native bridge: the top of the page, every section open, an open
// drop-down, a tooltip, the update dialog before and during an install, and the changelog; and an
// index.html that shows them side by side.
//
//   node scripts/console-screenshots.mjs [folder]      (default: screenshots/console)
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startConsoleSuite } from '../tests/browser/lib/consoleFixtures.mjs';
import { REPO_ROOT } from '../tests/browser/lib/server.mjs';
import { writeGallery } from './lib/gallery.mjs';

const folder = path.resolve(process.argv[2] || path.join(REPO_ROOT, 'screenshots/console'));
const UPDATE = {
  hasUpdate: true,
  currentVersion: '0.4.0',
  latestVersion: '0.4.1',
  notes: '修复多显示器下桌宠位置偶尔错位的问题\n番茄钟提醒音效更柔和\n<b>这一行的尖括号按原样显示</b>',
  pubDate: '2026-12-01 8:30:00.0 +00:00:00',
  canAutoInstall: true,
  fallbackUrl: 'https://zazozuzi.com/',
};
const OPTIONS = {
  answers: {
    get_autostart_status: { enabled: true, supported: true, mode: 'xdg_autostart', detail: null },
    get_cached_update: UPDATE,
    get_game_passthrough_state: true,
  },
  defer: ['install_app_update'],
};
const STATE = [{ skin: 'liquid_black' }, {
  pomoPhase: 'focus', focusRemainingSec: 1122, todayPomodoros: 2, todayKeystrokes: 4821, todayClicks: 357,
}];

await mkdir(folder, { recursive: true });
const suite = await startConsoleSuite();
const shots = [];
try {
  const c = await suite.openConsole(OPTIONS);
  const { page } = c;
  const shoot = async (name, caption, options = {}) => {
    await c.run(400);
    // Transitions and the menus' entry run on the browser's own clock, not the page's paused one.
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(folder, name), ...options });
    shots.push([name, caption]);
  };
  await c.sendState(...STATE);
  await shoot('top.png', 'top of the page');

  for (const id of ['s-disc-dressup', 's-disc-prefs']) await c.openSection(id);
  await page.click('#s-pomo-card details > summary');
  await page.mouse.move(1, 1);
  await page.evaluate(() => window.scrollTo(0, 0));
  await shoot('sections-open.png', 'every section open (whole page)', { fullPage: true });

  await page.evaluate(() => document.getElementById('s-desk-preset-sel').closest('.cselect').scrollIntoView({ block: 'center' }));
  await c.run(100);
  await page.click('.cselect-trigger[data-for-select="s-desk-preset-sel"]');
  await shoot('dropdown.png', 'desk theme drop-down open');
  await page.keyboard.press('Escape');

  await page.evaluate(() => document.getElementById('s-btn-lock').scrollIntoView({ block: 'center' }));
  await c.run(100);
  await page.hover('#s-btn-lock .tip-icon');
  await shoot('tooltip.png', 'tooltip kept inside the right edge');
  await page.mouse.move(1, 1);

  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click('#s-update-badge');
  await shoot('update-dialog.png', 'update dialog (a markup line in the notes shows as text)');
  await page.click('#s-btn-install-update');
  await c.fire('app-update-progress', { stage: 'downloading', downloaded: 4404019, total: 10485760, percent: 42, message: null });
  await shoot('update-downloading.png', 'update dialog while downloading');
  await c.fire('app-update-progress', { stage: 'error', downloaded: 0, total: null, percent: null, message: '更新安装失败：签名校验未通过' });
  await shoot('update-error.png', 'update dialog after a failed install');
  await page.click('#s-update-modal-close');

  await page.click('#s-btn-changelog');
  await shoot('changelog.png', 'changelog dialog');
  if (c.pageErrors.length > 0) throw new Error(`page errors: ${c.pageErrors.join('; ')}`);
  await c.close();
} finally {
  await suite.close();
}
await writeGallery(folder, 'Settings console', shots.map(([file, caption]) => ({ file, caption, width: 368 })));
console.log(`${shots.length} pictures in ${folder}`);
