// The pages name every command and event through the one module of bridge names.
import test from 'node:test';
import assert from 'node:assert/strict';
import { COMMAND, EVENT, NATIVE_EVENTS, PAGE_EVENTS } from '../../../web/src/bridgeNames.js';
import { pageBridgeUse } from './bridgeUse.mjs';

test('the bridge names are frozen, distinct, and every event is sent by someone', () => {
  for (const table of [COMMAND, EVENT, NATIVE_EVENTS, PAGE_EVENTS]) assert.ok(Object.isFrozen(table));
  const names = [...Object.values(COMMAND), ...Object.values(EVENT)];
  assert.equal(new Set(names).size, names.length);
  for (const name of Object.values(COMMAND)) assert.match(name, /^[a-z]+(_[a-z]+)+$/, name);
  assert.deepEqual(
    [...new Set([...NATIVE_EVENTS, ...PAGE_EVENTS])].sort(),
    Object.values(EVENT).sort(),
  );
  assert.deepEqual(NATIVE_EVENTS.filter((name) => PAGE_EVENTS.includes(name)), [EVENT.APPLY_CONFIG, EVENT.PET_ACTION]);
});

test('page code names the bridge only through declared constants', () => {
  const { uses, literals, commands, events } = pageBridgeUse();
  assert.deepEqual(uses.filter((u) => u.name === undefined), [], 'constants the module does not declare');
  assert.deepEqual(literals, [], 'bridge names written out instead of taken from the module');
  assert.ok(commands.includes(COMMAND.SET_PET_SCALE) && events.includes(EVENT.PET_STATE_UPDATE), 'the pet page is read');
});
