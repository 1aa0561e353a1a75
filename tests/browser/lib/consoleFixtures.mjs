// The settings console page (settings.html at the settings window's size) on the fake bridge of
// the window-page fixtures, with helpers that read what it broadcast and drive its controls.
import assert from 'node:assert/strict';
import { startDesktopSuite } from './desktopFixtures.mjs';
import { DEFAULT_CONFIG } from '../../../web/src/engine/liquidCatConfig.js';

export const CONSOLE_VIEWPORT = Object.freeze({ width: 368, height: 540 });

// A full state snapshot as the pet window sends it.
export function snapshot(config = {}, state = {}) {
  return {
    config: { ...DEFAULT_CONFIG, ...config },
    mode: 'awake',
    pomoPhase: 'idle',
    pomoPaused: false,
    focusRemainingSec: 1500,
    focusTotalSec: 1500,
    todayPomodoros: 0,
    todayKeystrokes: 0,
    todayClicks: 0,
    ...state,
  };
}

export async function startConsoleSuite() {
  const suite = await startDesktopSuite();

  async function openConsole(options = {}) {
    const opened = await suite.openPage({ path: '/settings.html', viewport: CONSOLE_VIEWPORT, ...options });
    const { page } = opened;
    if (options.bridge !== false && !options.deferListen) {
      await page.waitForFunction(() => window.__fake.log.includes('listen:game-passthrough-changed'));
    }
    return {
      ...opened,
      patches: async () => (await opened.emits('apply-config')).map((e) => e.payload),
      actions: async () => (await opened.emits('pet-action')).map((e) => e.payload.action),
      text: (selector) => page.textContent(selector),
      hidden: (selector) => page.$eval(selector, (el) => el.classList.contains('is-hidden')),
      has: (selector, className) => page.$eval(selector, (el, c) => el.classList.contains(c), className),
      sendState: (config, state) => opened.fire('pet-state-update', snapshot(config, state)),
      // Opens a collapsible section by its summary, as a user does.
      openSection: (id) => page.click(`#${id} > summary`),
      // Picks an entry of an enhanced drop-down through its custom menu.
      async choose(selectId, label) {
        await page.click(`.cselect-trigger[data-for-select="${selectId}"]`);
        await page.getByRole('option', { name: label, exact: true }).click();
      },
    };
  }

  // Runs body on a fresh console and fails on any page error.
  async function withConsole(options, body) {
    const c = await openConsole(options);
    try {
      await body(c);
      assert.deepEqual(c.pageErrors, []);
    } finally {
      await c.close();
    }
  }

  return { openConsole, withConsole, close: () => suite.close() };
}
