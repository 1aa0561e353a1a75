// Holds the two sides of the page bridge together: every command and event the pages use exists on
// the native side, and every command and event of the native side is declared for the pages. Run
// by ctest, which hands over the native side's list printer.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { COMMAND, NATIVE_EVENTS, PAGE_EVENTS } from '../../web/src/bridgeNames.js';
import { pageBridgeUse } from '../node/pages/bridgeUse.mjs';

function nativeNames() {
  const printer = process.env.BRIDGE_NAMES_PRINTER;
  assert.ok(printer, 'BRIDGE_NAMES_PRINTER names the native list printer (ctest sets it)');
  return JSON.parse(execFileSync(printer, { encoding: 'utf8' }));
}

const missing = (wanted, present) => wanted.filter((name) => !present.includes(name)).sort();

test('every command the pages call is in the native command table, and every table command is declared', () => {
  const native = nativeNames();
  const { commands } = pageBridgeUse();
  assert.deepEqual(missing(commands, native.commands), [], 'called by the pages, unknown to the native side');
  assert.deepEqual(missing(native.commands, Object.values(COMMAND)), [], 'in the native table, undeclared for the pages');
  assert.equal(new Set(native.commands).size, native.commands.length, 'a command bound twice');
});

test('the native side and the pages declare the same broadcast events, and the pages hear no other', () => {
  const native = nativeNames();
  const { events } = pageBridgeUse();
  assert.deepEqual([...native.events].sort(), [...NATIVE_EVENTS].sort());
  assert.deepEqual(missing(events, [...native.events, ...PAGE_EVENTS]), [], 'used by the pages, sent by no one');
});
