import test from 'node:test';
import assert from 'node:assert/strict';
import { DeskRenderer, DESK_HOOKS, DESK_VALUES, speciesValues } from '../../../web/src/engine/deskRenderer.js';
import { RariziVevuvCatRenderer } from '../../../web/src/engine/liquidCatRenderer.js';
import { CapybaraDeskRenderer } from '../../../web/src/engine/capybaraRenderer.js';

// A renderer checks its class before it touches anything: a class that passes
// gets as far as the missing three.js, one that fails never reaches the host.
const host = {
  replaceChildren() {
    throw new Error('the host was touched');
  },
};
const build = (SpeciesClass) => new SpeciesClass(host, {}, {}, {});

class Frogish extends DeskRenderer {
  static SPECIES_VALUES = {
    drainQueues: 'every',
    caps: { rest: 0.15 },
    particleKinds: ['heart', 'quack'],
    particles: { heart: { rise: 46 }, quack: { className: 'duck-quack-note', life: 0.78 } },
  };

  _buildModel() {}

  _speciesCalm() {
    return false;
  }

  _buildArms() {}

  hitTestFirefly() {
    return false;
  }
}

const BAD_CLASSES = [
  ['a hook one letter off', class extends DeskRenderer { _speciesClam() {} }, /_speciesClam, a misspelt species hook\? \(did you mean "_speciesCalm"\?\)/],
  ['a hook with two letters swapped', class extends DeskRenderer { _udpatePet() {} }, /did you mean "_updatePet"/],
  ['a hook missing a letter', class extends DeskRenderer { _buildModl() {} }, /did you mean "_buildModel"/],
  ['a hook in the wrong case without its underscore', class extends DeskRenderer { updatepet() {} }, /did you mean "_updatePet"/],
  ['a misspelt hook two classes down', class extends Frogish { _onPetImpct() {} }, /did you mean "_onPetImpact"/],
  ['a layer method that is not a hook', class extends DeskRenderer { _animate() {} }, /overrides _animate, which is not a species hook/],
  ['a contract operation that is not a hook', class extends DeskRenderer { applyConfig() {} }, /overrides applyConfig/],
  ['an unknown value', class extends DeskRenderer { static SPECIES_VALUES = { drainQueue: 'every' }; },
    /unknown species value "drainQueue" \(did you mean "drainQueues"\?\)/],
  ['an unknown value inside a record', class extends DeskRenderer { static SPECIES_VALUES = { caps: { rset: 0.15 } }; },
    /unknown species value "caps.rset" \(did you mean "rest"\?\)/],
  ['a value that is not one of its choices', class extends DeskRenderer { static SPECIES_VALUES = { drainQueues: 'sometimes' }; },
    /"drainQueues" is "sometimes", not one of drawn, every/],
  ['a number for a record', class extends DeskRenderer { static SPECIES_VALUES = { chips: 18 }; }, /"chips" must be a record/],
  ['an unknown cursor rule', class extends DeskRenderer { static SPECIES_VALUES = { cursor: { rules: ['held', 'grabAll'] } }; },
    /unknown cursor rule "grabAll"/],
];

for (const [name, SpeciesClass, message] of BAD_CLASSES) {
  test(`a species renderer with ${name} fails to build`, () => {
    assert.throws(() => build(SpeciesClass), message);
  });
}

test('a species with hooks, helpers of its own and some values passes the checks', () => {
  assert.throws(() => build(Frogish), /Three.js not loaded/);
  assert.throws(() => build(RariziVevuvCatRenderer), /Three.js not loaded/);
  assert.throws(() => build(CapybaraDeskRenderer), /Three.js not loaded/);
});

test('species values merge into the cat\'s record by record, and the cat has the table itself', () => {
  const values = speciesValues(Frogish);
  assert.equal(values.drainQueues, 'every');
  assert.deepEqual(values.caps, { ...DESK_VALUES.caps, rest: 0.15 });
  assert.deepEqual(values.particles.heart, { ...DESK_VALUES.particles.heart, rise: 46 });
  assert.deepEqual(values.particles.quack, { className: 'duck-quack-note', life: 0.78 });
  assert.equal(values.calm, DESK_VALUES.calm);
  assert.ok(Object.isFrozen(values.caps));
  assert.equal(speciesValues(RariziVevuvCatRenderer), DESK_VALUES);
});

test('every hook is a method of the layer, with a note of what it is for', () => {
  for (const [name, purpose] of Object.entries(DESK_HOOKS)) {
    assert.equal(typeof DeskRenderer.prototype[name], 'function', name);
    assert.ok(purpose.length > 20, name);
  }
});

test('the renderers read only the machine fields that the machines declare for them, and they have them all', async () => {
  const { readFile } = await import('node:fs/promises');
  const { PetStateMachine, RENDERER_FIELDS } = await import('../../../web/src/engine/stateMachine.js');
  const sm = new PetStateMachine({}, {}, 0);
  sm.dispose();
  for (const name of RENDERER_FIELDS) assert.ok(name in sm, `the machine has ${name}`);
  const { FrogStateMachine, FROG_RENDERER_FIELDS } = await import('../../../web/src/engine/frogStateMachine.js');
  const frog = new FrogStateMachine({}, {}, 0);
  frog.dispose();
  for (const name of FROG_RENDERER_FIELDS) assert.ok(name in frog, `the frog's machine has ${name}`);
  const read = new Set();
  for (const file of ['deskRenderer.js', 'deskOverlay.js', 'deskHits.js', 'deskPointer.js', 'liquidCatRenderer.js', 'capybaraRenderer.js']) {
    const source = await readFile(new URL(`../../../web/src/engine/${file}`, import.meta.url), 'utf8');
    for (const [, name] of source.matchAll(/\bsm\.([A-Za-z_]\w*)/g)) if (typeof sm[name] !== 'function') read.add(name);
  }
  assert.deepEqual([...read].filter((name) => !RENDERER_FIELDS.includes(name)), []);
});
