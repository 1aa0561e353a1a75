// The pet window without a compositing manager under window managers that frame it otherwise
// than openbox: icewm nests it two deep (its frame holds a container that holds the window),
// fluxbox in one frame of its own. Each window around the pet window shows its own background
// (black) wherever it holds a pixel that the pet window does not cover, and each window
// manager cuts its frames to the pet window's cut only when it gets round to it.
import { test } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { startPetScene, chooseSkin, watchWay, WAYS, faults, describeWatch } from './lib/black_shots.mjs';
import { framesOf } from './lib/desktop.mjs';

// The black cat and the spider: the one drawn across the window's middle, the other low in it.
const SKINS = ['liquid_black', 'ink_spider'];

for (const [wm, depth] of [['icewm', 2], ['fluxbox', 1]]) {
  test(`under ${wm}, while the pet types, is dragged and changes its scale, its window shows no black, however late ${wm} follows`, {
    timeout: 600_000,
  }, async (t) => {
    const scene = await startPetScene({ wm });
    try {
      const { display, app, remote, pet } = scene;
      assert.equal((await framesOf(display, pet.id)).length, depth, `the pet window is framed ${depth} deep`);
      const seen = [];
      for (const skin of SKINS) {
        await chooseSkin(display, app, remote, pet.id, skin);
        for (const way of Object.keys(WAYS)) {
          const watch = await watchWay(scene, skin, way);
          t.diagnostic(describeWatch(`${wm} ${skin} ${way}`, watch));
          seen.push([skin, way, ...faults(watch)]);
        }
      }
      assert.deepEqual(seen, seen.map(([skin, way]) => [skin, way, 0, 0, 0]));
    } finally {
      await scene.stop();
    }
  });
}
