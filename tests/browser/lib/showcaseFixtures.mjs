// The web showcase (index.html) in headless Chromium, as an ordinary browser shows it: no native
// bridge, seeded local storage, the recording fake audio context and the paused page clock of the
// window-page fixtures, at a desktop or a phone width.
import assert from 'node:assert/strict';
import { startDesktopSuite } from './desktopFixtures.mjs';

export const DESKTOP_VIEWPORT = Object.freeze({ width: 1280, height: 800 });
export const PHONE_VIEWPORT = Object.freeze({ width: 390, height: 844 });

// CSS animations run on the browser's own clock, not on the page's paused one.
const settle = (page) => page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));

export async function startShowcaseSuite() {
  const suite = await startDesktopSuite();

  async function openShowcase(options = {}) {
    const opened = await suite.openPage({
      path: '/index.html',
      bridge: false,
      handle: '__zoroDodo',
      viewport: DESKTOP_VIEWPORT,
      ...options,
    });
    const { page } = opened;
    return {
      ...opened,
      text: (selector) => page.textContent(selector),
      has: (selector, className) => page.$eval(selector, (el, c) => el.classList.contains(c), className),
      hidden: (selector) => page.$eval(selector, (el) => el.classList.contains('is-hidden')),
      // Reads the page through its debug handle: `read` gets the handle (machine, facade, record).
      pet: (read, arg) => page.evaluate(([source, a]) => (0, eval)(source)(window.__zoroDodo, a), [String(read), arg]),
      // The codes and the number of buttons the machine holds now.
      held: () => page.evaluate(() => {
        const sm = window.__zoroDodo.stateMachine;
        return { keys: [...sm.shownKeys], buttons: sm.buttonsDown };
      }),
      stageCentre: () => page.$eval('#svg-stage-wrap', (el) => {
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), width: r.width, height: r.height };
      }),
      // Clicks a dock trigger and lets the popover's entry animation end, so later clicks inside
      // it land where the visitor would click.
      async openDrawer(name) {
        await page.click(`#btn-toggle-${name}`);
        await settle(page);
      },
      async openSelect(id) {
        await page.click(`.cselect-trigger[data-for-select="${id}"]`);
        await settle(page);
      },
      storedConfig: () => page.evaluate(() => JSON.parse(localStorage.getItem('zazozuzi_config_v1'))),
    };
  }

  // Runs body on a fresh page and fails on any page error.
  async function withShowcase(options, body) {
    const s = await openShowcase(options);
    try {
      await body(s);
      assert.deepEqual(s.pageErrors, []);
    } finally {
      await s.close();
    }
  }

  return { openShowcase, withShowcase, close: () => suite.close() };
}
