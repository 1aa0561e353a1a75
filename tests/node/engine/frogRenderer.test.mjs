import test from 'node:test';
import assert from 'node:assert/strict';
import { FROG_SKINS } from '../../../web/src/engine/frogConfig.js';
import { getSkinById } from '../../../web/src/engine/liquidCatConfig.js';
import { SPECIES_RENDERERS } from '../../../web/src/engine/petRenderer.js';
import { FrogDeskRenderer } from '../../../web/src/engine/frogRenderer.js';
import { speciesValues } from '../../../web/src/engine/deskRenderer.js';

test('the facade builds the frog renderer for the frog series, and it passes the layer\'s checks of hooks and values', () => {
  assert.equal(SPECIES_RENDERERS.frog, FrogDeskRenderer);
  const host = { replaceChildren() { throw new Error('the host was touched'); } };
  assert.throws(() => new FrogDeskRenderer(host, {}, {}, {}), /Three.js not loaded/);
  assert.equal(speciesValues(FrogDeskRenderer).fixedSkin, FROG_SKINS[0].id);
});

// The layer takes the fixed skin's hit colour, halo and desk theme from the skin registry; the
// frog's palette must say the same.
test('the frog palette is one record of moss_mochi agreeing with the registry\'s hit colour, halo and desk theme', () => {
  assert.equal(FROG_SKINS.length, 1);
  const [palette] = FROG_SKINS;
  const registry = getSkinById('moss_mochi');
  assert.equal(palette.id, 'moss_mochi');
  assert.equal(registry.species, 'frog');
  assert.deepEqual(
    { hitColor: palette.hitColor, halo: palette.halo, line: palette.line, body: palette.body, deskTheme: { ...palette.deskTheme } },
    { hitColor: registry.hitColor, halo: registry.halo, line: registry.line, body: registry.fur, deskTheme: { ...registry.deskTheme } },
  );
  for (const [field, value] of Object.entries(palette)) {
    if (field !== 'id' && field !== 'deskTheme') assert.match(value, /^#[0-9a-f]{6}$/, field);
  }
});
