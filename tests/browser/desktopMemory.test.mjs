// What the pet window keeps while the user types for a long time and changes skins across species:
// every renderer and state machine that a species change replaces must become garbage, and the
// page's elements and listeners must come back to the same counts, whichever species is shown, and
// so must what the one WebGL context that every species draws with holds.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktopSuite } from './lib/desktopFixtures.mjs';
import { ANIMAL_SERIES, CAT_SKINS } from '../../web/src/engine/liquidCatConfig.js';

let suite;

before(async () => {
  suite = await startDesktopSuite();
});

after(async () => {
  await suite.close();
});

const CODES = ['KeyA', 'KeyS', 'Space', 'KeyJ', 'Enter', 'ShiftLeft', 'Digit4', 'Backspace'];
const ROUNDS = 2;
// Chips and particles still fading when the counts are taken; one kept overlay alone (its layer,
// the sleep marks, the clock) is more than this.
const TRANSIENT_NODES = 8;
// Geometries uploaded for a moment (a chip's, a particle's) or only once a part was first shown;
// a species change that freed nothing leaves 20 or more behind.
const TRANSIENT_GEOMETRIES = 4;

// Types a burst of keys, then lets chips and particles fade.
async function type(desktop, presses) {
  for (let i = 0; i < presses; i += 1) {
    const code = CODES[i % CODES.length];
    await desktop.fire('global-input', { kind: 'key_down', code });
    await desktop.run(40);
    await desktop.fire('global-input', { kind: 'key_up', code });
    await desktop.run(60);
  }
  await desktop.run(800);
}

// Changes the skin; the replaced renderer and machine, if any, are noted under weak references.
const changeSkin = (desktop, skin) => desktop.page.evaluate((next) => {
  const handle = window.__zoroDodotop;
  const renderer = handle.renderer.active;
  const machine = handle.stateMachine;
  window.__fake.fire('apply-config', { skin: next });
  const replaced = (window.__replaced ||= []);
  if (handle.renderer.active !== renderer) replaced.push({ what: `renderer → ${next}`, ref: new WeakRef(renderer) });
  if (handle.stateMachine !== machine) replaced.push({ what: `machine → ${next}`, ref: new WeakRef(machine) });
}, skin);

// Geometries, textures and shader programs alive in the context, and the context itself.
const glCounts = (desktop) => desktop.page.evaluate(() => {
  const webgl = window.__zoroDodotop.renderer.active.renderer;
  window.__contexts ||= new Set();
  window.__contexts.add(webgl.getContext());
  const { geometries, textures } = webgl.info.memory;
  return { geometries, textures, programs: webgl.info.programs.length };
});

async function collectGarbage(cdp) {
  for (let i = 0; i < 3; i += 1) await cdp.send('HeapProfiler.collectGarbage');
}

test('skin changes through every species while typing leave no renderer, machine, element or listener behind', async () => {
  const desktop = await suite.openDesktop();
  try {
    const cdp = await desktop.context.newCDPSession(desktop.page);
    // Two skins of the cat series, then the other species, so both same-series and cross-species
    // changes happen in each round.
    const skins = [...CAT_SKINS.slice(0, 2).map((s) => s.id), ...ANIMAL_SERIES.filter((s) => s.id !== 'cat').map((s) => s.defaultSkin)];
    const countsBySkin = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const counts = {};
      for (const skin of skins) {
        await changeSkin(desktop, skin);
        await type(desktop, 4);
        await collectGarbage(cdp);
        const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
        counts[skin] = { nodes, jsEventListeners, gl: await glCounts(desktop) };
      }
      countsBySkin.push(counts);
    }
    await collectGarbage(cdp);
    const kept = await desktop.page.evaluate(() => window.__replaced.filter((r) => r.ref.deref()).map((r) => r.what));
    const replaced = await desktop.page.evaluate(() => window.__replaced.length);
    assert.ok(replaced >= ROUNDS * (ANIMAL_SERIES.length + 1), `only ${replaced} replacements happened`);
    assert.deepEqual(kept, [], 'replaced renderers and machines still reachable');
    const [first, last] = [countsBySkin[0], countsBySkin[ROUNDS - 1]];
    for (const skin of skins) {
      assert.equal(last[skin].jsEventListeners, first[skin].jsEventListeners, `listeners with ${skin}`);
      assert.ok(Math.abs(last[skin].nodes - first[skin].nodes) <= TRANSIENT_NODES, `nodes with ${skin}: ${first[skin].nodes} then ${last[skin].nodes}`);
      const [was, now] = [first[skin].gl, last[skin].gl];
      assert.ok(Math.abs(now.geometries - was.geometries) <= TRANSIENT_GEOMETRIES, `geometries with ${skin}: ${was.geometries} then ${now.geometries}`);
      assert.deepEqual([now.textures, now.programs], [was.textures, was.programs], `textures and programs with ${skin}`);
    }
    assert.equal(await desktop.page.evaluate(() => window.__contexts.size), 1, 'one WebGL context for every species');
    assert.deepEqual(desktop.pageErrors, []);
  } finally {
    await desktop.close();
  }
});
