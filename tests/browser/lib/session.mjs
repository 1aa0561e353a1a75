// One browser and one harness page per test file.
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
