// Writes a picture of each skin of the chosen series in each of its poses
// (tests/browser/harness/poses/), drawn by the renderer harness in headless
// Chromium, and an index.html per series that shows them side by side.
//
//   node scripts/pet-screenshots.mjs [series ...] [--out folder]
//   (default: every series with poses, into screenshots/<series>)
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { openHarness } from '../tests/browser/lib/session.mjs';
import { REPO_ROOT } from '../tests/browser/lib/server.mjs';
import { getSkinsForSeries } from '../web/src/engine/liquidCatConfig.js';
import { SERIES_POSES } from '../tests/browser/harness/poses/index.js';

const args = process.argv.slice(2);
const outAt = args.indexOf('--out');
const outRoot = outAt >= 0 ? path.resolve(args.splice(outAt, 2)[1]) : path.join(REPO_ROOT, 'screenshots');
const seriesList = args.length > 0 ? args : Object.keys(SERIES_POSES);
for (const series of seriesList) {
  if (!SERIES_POSES[series]) throw new Error(`no poses for the series "${series}"`);
}

const RANDOM_SEED = 0x2f6b1d3;

const session = await openHarness({ viewport: { width: 845, height: 655 } });
try {
  for (const series of seriesList) {
    const folder = path.join(outRoot, series);
    await mkdir(folder, { recursive: true });
    const skins = getSkinsForSeries(series).map((skin) => skin.id);
    const poses = Object.keys(SERIES_POSES[series]);
    const rows = [];
    for (const skin of skins) {
      const cells = [];
      for (const pose of poses) {
        const box = await session.page.evaluate(async ({ skin, pose, seed }) => {
          // Each picture draws the same random numbers before and after its build, whatever
          // was drawn before it and however many objects its renderer makes (three.js names
          // each one from Math.random): a change that draws the same shows the same picture.
          harness.clock.seed(seed);
          await harness.build({ machine: 'series', config: { skin } });
          harness.clock.seed(seed);
          harness.reachPose(pose);
          const r = harness.stage.getBoundingClientRect();
          return { x: r.left, y: r.top, width: r.width, height: r.height };
        }, { skin, pose, seed: RANDOM_SEED });
        const name = `${skin}-${pose}.png`;
        await session.page.screenshot({ path: path.join(folder, name), clip: box, omitBackground: true });
        cells.push(`<figure><img src="${name}" alt="${skin} ${pose}"><figcaption>${skin} · ${pose}</figcaption></figure>`);
      }
      rows.push(`<div class="row">${cells.join('')}</div>`);
    }
    if (session.pageErrors.length > 0) throw new Error(`page errors: ${session.pageErrors.join('; ')}`);
    await writeFile(path.join(folder, 'index.html'), `<!doctype html><meta charset="utf-8"><title>${series}: skins and poses</title>
<style>body{font:13px sans-serif;background:#f4f1ea;margin:16px}.row{display:flex;gap:8px;flex-wrap:wrap}figure{margin:0 0 8px;background:#fff}
img{width:260px;display:block}figcaption{padding:4px 6px;color:#444}</style>
${rows.join('\n')}
`);
    console.log(`${skins.length * poses.length} pictures in ${folder}`);
  }
} finally {
  await session.close();
}
