// Writes a picture of each cat skin awake, typing, asleep, belly-up and lifted
// by the scruff, drawn by the renderer harness in headless Chromium, and an
// index.html that shows them side by side.
//
//   node scripts/cat-screenshots.mjs [folder]      (default: screenshots/cat)
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { openHarness } from '../tests/browser/lib/session.mjs';
import { REPO_ROOT } from '../tests/browser/lib/server.mjs';
import { getSkinsForSeries } from '../web/src/engine/liquidCatConfig.js';

const SKINS = getSkinsForSeries('cat').map((skin) => skin.id);
const POSES = ['awake', 'typing', 'asleep', 'belly_up', 'dragged'];

const folder = path.resolve(process.argv[2] || path.join(REPO_ROOT, 'screenshots/cat'));
await mkdir(folder, { recursive: true });
const session = await openHarness({ viewport: { width: 845, height: 655 } });
try {
  const rows = [];
  for (const skin of SKINS) {
    const cells = [];
    for (const pose of POSES) {
      const box = await session.page.evaluate(async ({ skin, pose }) => {
        await harness.build({ machine: 'pet', config: { skin } });
        harness.reachPose(pose);
        const r = harness.stage.getBoundingClientRect();
        return { x: r.left, y: r.top, width: r.width, height: r.height };
      }, { skin, pose });
      const name = `${skin}-${pose}.png`;
      await session.page.screenshot({ path: path.join(folder, name), clip: box, omitBackground: true });
      cells.push(`<figure><img src="${name}" alt="${skin} ${pose}"><figcaption>${skin} · ${pose}</figcaption></figure>`);
    }
    rows.push(`<div class="row">${cells.join('')}</div>`);
  }
  if (session.pageErrors.length > 0) throw new Error(`page errors: ${session.pageErrors.join('; ')}`);
  await writeFile(path.join(folder, 'index.html'), `<!doctype html><meta charset="utf-8"><title>Cat skins and poses</title>
<style>body{font:13px sans-serif;background:#f4f1ea;margin:16px}.row{display:flex;gap:8px}figure{margin:0 0 8px;background:#fff}
img{width:260px;display:block}figcaption{padding:4px 6px;color:#444}</style>
${rows.join('\n')}
`);
  console.log(`${SKINS.length * POSES.length} pictures in ${folder}`);
} finally {
  await session.close();
}
