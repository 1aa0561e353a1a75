// One browser and one harness page per test file.
import { before, after } from 'node:test';
import { startServer } from './server.mjs';
import { launchBrowser } from './browser.mjs';

export async function openHarness({ viewport = { width: 640, height: 480 }, query = '' } = {}) {
  const server = await startServer();
  const browser = await launchBrowser();
  const page = await browser.newPage({ viewport });
  const consoleMessages = [];
  const pageErrors = [];
  page.on('console', (m) => consoleMessages.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(`${server.origin}/__harness/index.html${query}`);
  await page.waitForFunction(() => window.harnessReady === true);
  return {
    server,
    browser,
    page,
    consoleMessages,
    pageErrors,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens one harness page for the test file that calls it (before its tests) and closes it
// after them; the tests read `page` from the returned record.
export function useHarness(options) {
  const harness = { session: null, page: null };
  before(async () => {
    harness.session = await openHarness(options);
    harness.page = harness.session.page;
  });
  after(async () => {
    await harness.session.close();
  });
  return harness;
}
