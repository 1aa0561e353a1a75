import test from 'node:test';
import assert from 'node:assert/strict';
import { PetRenderer } from '../../../web/src/engine/petRenderer.js';

// Fake species renderers that record what the facade does to them.
function recorder(log) {
  return class FakeSpecies {
    constructor(host, sm, config, handlers) {
      this.host = host;
      this.sm = sm;
      this.config = { ...config };
      this.handlers = handlers;
      this.name = this.constructor.speciesName;
      log.push(['build', this.name, config.skin]);
    }
    applyConfig(patch) { log.push(['apply', this.name, patch]); }
    setReduceMotion(val) { log.push(['reduce', this.name, val]); }
    dispose() { log.push(['dispose', this.name]); }
  };
}

function table(log) {
  const Cat = class extends recorder(log) {
    hitTestTail() { return true; }
    hitTestKey(x, y) { return { code: 'KeyA', label: `${x},${y}` }; }
    setDragState(active) { log.push(['drag', active]); }
    getNormalizedHitRects() { return [{ x: 0, y: 0, w: 1, h: 1 }]; }
  };
  Cat.speciesName = 'cat';
  const Spider = class extends recorder(log) {};
  Spider.speciesName = 'spider';
  return { cat: Cat, spider: Spider };
}

const host = {};
const sm = { name: 'machine' };

test('the facade builds the renderer of the skin series and gives it reduced motion off', () => {
  const log = [];
  const facade = new PetRenderer(host, sm, { skin: 'ink_spider', showNumpad: true }, undefined, table(log));
  assert.equal(facade.species, 'spider');
  assert.deepEqual(log, [['build', 'spider', 'ink_spider'], ['reduce', 'spider', false]]);
  assert.deepEqual(facade.handlers, {});
  assert.equal(facade.active.sm, sm);
});

test('a skin within the series is passed on; one of another series swaps after disposing', () => {
  const log = [];
  const facade = new PetRenderer(host, sm, { skin: 'liquid_black', showNumpad: true }, {}, table(log));
  log.length = 0;
  facade.applyConfig({ skin: 'silver_fold' });
  assert.deepEqual(log, [['apply', 'cat', { skin: 'silver_fold' }]]);

  log.length = 0;
  facade.setReduceMotion(1);
  facade.applyConfig({ skin: 'ink_spider' });
  assert.deepEqual(log, [['reduce', 'cat', true], ['dispose', 'cat'], ['build', 'spider', 'ink_spider'], ['reduce', 'spider', true]]);
  assert.equal(facade.species, 'spider');
  // The new renderer starts from the whole merged record.
  assert.equal(facade.active.config.showNumpad, true);
  assert.equal(facade.active.config.skin, 'ink_spider');
});

test('series without their own renderer, and unknown skins, get the cat renderer', () => {
  const log = [];
  const facade = new PetRenderer(host, sm, { skin: 'moss_mochi' }, {}, table(log));
  assert.equal(facade.species, 'frog');
  assert.equal(facade.active.name, 'cat');
  const unknown = new PetRenderer(host, sm, { skin: 'no_such_skin' }, {}, table([]));
  assert.equal(unknown.species, 'cat');
  assert.equal(unknown.active.name, 'cat');
});

test('operations are forwarded, with neutral answers where the renderer lacks them', () => {
  const log = [];
  const facade = new PetRenderer(host, sm, { skin: 'liquid_black' }, {}, table(log));
  assert.equal(facade.hitTestTail(1, 2), true);
  assert.deepEqual(facade.hitTestKey(3, 4), { code: 'KeyA', label: '3,4' });
  facade.setDragState('yes');
  assert.deepEqual(log.at(-1), ['drag', true]);

  facade.applyConfig({ skin: 'ink_spider' });
  assert.equal(facade.hitTestTail(1, 2), false);
  assert.equal(facade.hitTestKey(1, 2), null);
  assert.equal(facade.hitTestHead(1, 2), 0);
  assert.deepEqual(facade.getNormalizedHitRects(), []);
  assert.deepEqual(facade.releaseAllSvgKeys(), []);
  assert.equal(facade.pokeYarnBall(1, 2), false);
  assert.equal(facade.triggerPetImpact(1, 2), undefined);
  assert.equal(facade.setDragState(true), undefined);
});

test('after dispose there is no renderer and the neutral answers hold', () => {
  const log = [];
  const facade = new PetRenderer(host, sm, { skin: 'liquid_black' }, {}, table(log));
  facade.dispose();
  assert.deepEqual(log.at(-1), ['dispose', 'cat']);
  assert.equal(facade.active, null);
  assert.deepEqual(facade.releaseAllSvgKeys(), []);
  assert.equal(facade.hitTestHead(0, 0), 0);
  assert.equal(facade.hitTestMouse(0, 0), false);
  assert.equal(facade.hitTestSleepBody(0, 0), false);
});

test('setStateMachine hands the new machine to the active renderer', () => {
  const facade = new PetRenderer(host, sm, { skin: 'liquid_black' }, {}, table([]));
  const next = { name: 'frog machine' };
  facade.setStateMachine(next);
  assert.equal(facade.sm, next);
  assert.equal(facade.active.sm, next);
});

test('the facade keeps its own copy of the config record', () => {
  const initial = { skin: 'liquid_black', showNumpad: false };
  const facade = new PetRenderer(host, sm, initial, {}, table([]));
  facade.applyConfig({ showNumpad: true });
  assert.equal(initial.showNumpad, false);
  assert.equal(facade.config.showNumpad, true);
});
