// Keyboard focus shows on every control of the settings console and of the web showcase: walking
// the Tab order, each control reached has a ring painted along all its sides, inside the viewport
// and clipped by no card or popover around it. Each page is walked in every state that shows
// other controls (sections and popovers open, dialogs), and the walk must reach every control
// that is shown.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startConsoleSuite } from './lib/consoleFixtures.mjs';
import { startShowcaseSuite, DESKTOP_VIEWPORT, PHONE_VIEWPORT } from './lib/showcaseFixtures.mjs';
import { walkFocusRings, faultyRings } from './lib/focusRings.mjs';

let consoleSuite;
let showcaseSuite;

before(async () => {
  consoleSuite = await startConsoleSuite();
  showcaseSuite = await startShowcaseSuite();
});

after(async () => {
  await consoleSuite.close();
  await showcaseSuite.close();
});

// How many controls inside `within` (the whole page without it) a keyboard user can reach now.
const shownControls = (page, within) => page.evaluate((sel) => {
  const root = sel ? document.querySelector(sel) : document.body;
  return [...root.querySelectorAll('a[href], button, input, select, summary, [tabindex]')]
    .filter((el) => el.tabIndex >= 0 && !el.disabled && el.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true }))
    .length;
}, within);

async function checkWalk(page, walk = {}) {
  const results = await walkFocusRings(page, walk);
  assert.equal(results.length, await shownControls(page, walk.within), `controls reached: ${results.map((r) => r.name).join(' | ')}`);
  assert.deepEqual(faultyRings(results), []);
}

const UPDATE = Object.freeze({
  hasUpdate: true,
  currentVersion: '0.4.0',
  latestVersion: '0.4.1',
  notes: '修复若干问题',
  pubDate: null,
  canAutoInstall: true,
  fallbackUrl: 'https://zazozuzi.com/',
});
const CONSOLE = {
  answers: {
    check_input_permission: false,
    get_autostart_status: { enabled: false, supported: true, mode: 'xdg_autostart', detail: null },
    get_cached_update: UPDATE,
  },
};

test('console: every control with every section open, the permission banner and both colour drawers', () => consoleSuite.withConsole(CONSOLE, async (c) => {
  await c.sendState({ headphoneColor: '#123456', deskThemePreset: 'custom' });
  await c.page.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = true; }));
  await c.page.waitForFunction(() => document.getElementById('perm-banner').classList.contains('show'));
  assert.equal(await c.hidden('#s-hp-custom-drawer'), false);
  assert.equal(await c.hidden('#s-desk-custom-drawer'), false);
  await checkWalk(c.page);
}));

test('console: the sections closed', () => consoleSuite.withConsole(CONSOLE, (c) => checkWalk(c.page)));

test('console: the update dialog and the changelog', () => consoleSuite.withConsole(CONSOLE, async (c) => {
  await c.page.click('#s-update-badge');
  await checkWalk(c.page, { from: '#s-update-modal-close', within: '#s-update-modal' });
  await c.page.keyboard.press('Escape');
  await c.page.click('#s-btn-changelog');
  await checkWalk(c.page, { from: '#s-changelog-close', within: '#s-changelog-modal' });
}));

for (const viewport of [DESKTOP_VIEWPORT, PHONE_VIEWPORT]) {
  const size = `${viewport.width} × ${viewport.height}`;

  test(`showcase at ${size}: the page`, () => showcaseSuite.withShowcase({ viewport }, (s) => checkWalk(s.page)));

  test(`showcase at ${size}: each popover, its sections open, and the changelog`, () => showcaseSuite.withShowcase({ viewport }, async (s) => {
    for (const name of ['companion', 'focus', 'custom']) {
      await s.openDrawer(name);
      await s.page.evaluate((id) => document.querySelectorAll(`#${id} details`).forEach((d) => { d.open = true; }), `drawer-${name}`);
      await checkWalk(s.page, { from: `#drawer-${name} :is(button, input)`, within: `#drawer-${name}` });
      await s.page.click(`#btn-toggle-${name}`);
    }
    await s.page.click('#btn-footer-changelog');
    await checkWalk(s.page, { from: '#btn-close-changelog-modal', within: '#changelog-modal' });
  }));
}
