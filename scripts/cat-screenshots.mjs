// Writes a picture of each cat skin in each of its main poses into screenshots/
// (PNG files with a transparent background, and an index.html that shows them
// all on a checkerboard), so the model can be looked at without running the app.
//
//   node scripts/cat-screenshots.mjs [folder]
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { openHarness } from '../tests/browser/lib/session.mjs';
import { REPO_ROOT } from '../tests/browser/lib/server.mjs';
import { CAT_POSES, CAT_SKIN_IDS } from '../tests/browser/lib/catPoses.mjs';

const outDir = path.resolve(process.argv[2] || path.join(REPO_ROOT, 'screenshots'));

function indexPage(shots) {
  const figures = shots
    .map(({ file, skin, pose }) => `<figure><img src="${file}" alt="${skin} ${pose}"><figcaption>${skin} · ${pose}</figcaption></figure>`)
    .join('\n');
  return `<!doctype html>
<meta charset="utf-8">
<title>Cat skins and poses</title>
<style>
  body { font: 14px sans-serif; margin: 16px; display: grid; grid-template-columns: repeat(5, max-content); gap: 12px; }
  img { display: block; background: repeating-conic-gradient(#ddd 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
  figure { margin: 0; }
</style>
${figures}
`;
}

async function main() {
  await mkdir(outDir, { recursive: true });
  const session = await openHarness();
  const shots = [];
  try {
    for (const skin of CAT_SKIN_IDS) {
      for (const pose of Object.keys(CAT_POSES)) {
        const box = await session.page.evaluate(async ({ skin, pose }) => {
          await harness.build({ machine: 'pet', config: { skin } });
          await harness.poseCat(pose);
          const r = harness.stage.getBoundingClientRect();
          return { x: r.left, y: r.top, width: r.width, height: r.height };
        }, { skin, pose });
        const file = `${skin}-${pose}.png`;
        await writeFile(path.join(outDir, file), await session.page.screenshot({ clip: box, omitBackground: true }));
        shots.push({ file, skin, pose });
      }
    }
    if (session.pageErrors.length) throw new Error(`the page failed: ${session.pageErrors.join('; ')}`);
  } finally {
    await session.close();
  }
  await writeFile(path.join(outDir, 'index.html'), indexPage(shots));
  console.log(`${shots.length} pictures in ${outDir} (open index.html)`);
}

await main();
