// Writes pictures of the web showcase at a phone width and at a desktop width, drawn in headless
// Chromium as an ordinary browser shows the page: the first screen with the demo typing, the
// whole page, each popover of the dock, a drop-down, the pet lifted by a drag, each species, and
// the changelog; and an index.html that shows them side by side.
//
//   node scripts/showcase-screenshots.mjs [folder]      (default: screenshots/showcase)
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { DESKTOP_VIEWPORT, PHONE_VIEWPORT, startShowcaseSuite } from '../tests/browser/lib/showcaseFixtures.mjs';
import { REPO_ROOT } from '../tests/browser/lib/server.mjs';
import { writeGallery } from './lib/gallery.mjs';

const folder = path.resolve(process.argv[2] || path.join(REPO_ROOT, 'screenshots/showcase'));
const WIDTHS = [['desktop', DESKTOP_VIEWPORT], ['phone', PHONE_VIEWPORT]];
const SPECIES = [['spider', 'ink_spider'], ['frog', 'moss_mochi'], ['capybara', 'zen_capybara']];

await mkdir(folder, { recursive: true });
const suite = await startShowcaseSuite();
const shots = [];
try {
  for (const [width, viewport] of WIDTHS) {
    const s = await suite.openShowcase({ viewport, random: 0.5 });
    const { page } = s;
    const shoot = async (name, caption, options = {}) => {
      await s.run(100);
      const file = `${width}-${name}.png`;
      await page.screenshot({ path: path.join(folder, file), ...options });
      shots.push({ file, caption: `${width} ${viewport.width}×${viewport.height}: ${caption}`, width: Math.round(viewport.width / 2) });
    };
    const toTop = () => page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));

    await s.run(1400);
    await shoot('first-screen', 'first screen, the demo typing');
    await shoot('whole-page', 'whole page', { fullPage: true });

    await s.openDrawer('companion');
    await shoot('companion', 'companion popover');
    await s.openDrawer('focus');
    await page.click('#btn-pomo-toggle');
    await s.run(2000);
    await page.click('#drawer-focus summary');
    await shoot('focus', 'focus popover, a pomodoro running, rhythm section open');
    await s.openDrawer('custom');
    await page.$eval('#desk-preset-sel', (el) => el.closest('.ctrl-field').scrollIntoView({ block: 'nearest', behavior: 'instant' }));
    await s.openSelect('desk-preset-sel');
    await shoot('custom-dropdown', 'customising popover with the desk theme drop-down open');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await toTop();

    const c = await s.stageCentre();
    await page.mouse.move(c.x, c.y - c.height * 0.15);
    await page.mouse.down();
    await page.mouse.move(c.x + 30, c.y - c.height * 0.15 - 20, { steps: 4 });
    await s.run(300);
    await shoot('drag', 'the pet lifted by a drag inside its stage');
    await page.mouse.up();

    for (const [series, skin] of SPECIES) {
      await page.evaluate((id) => window.__koviWeb.setSkin(id), skin);
      await page.keyboard.press('KeyK');
      await s.run(900);
      await shoot(`species-${series}`, `${series} (${skin})`);
    }
    await page.evaluate(() => window.__koviWeb.setSkin('liquid_black'));

    await page.click('#btn-footer-changelog');
    await s.run(300);
    await shoot('changelog', 'changelog dialog');
    if (s.pageErrors.length > 0) throw new Error(`page errors: ${s.pageErrors.join('; ')}`);
    await s.close();
  }
} finally {
  await suite.close();
}
await writeGallery(folder, 'Web showcase', shots);
console.log(`${shots.length} pictures in ${folder}`);
