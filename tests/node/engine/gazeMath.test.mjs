import test from 'node:test';
import assert from 'node:assert/strict';
import { computeVirtualDepthGaze } from '../../../web/src/engine/gazeMath.js';

const stage = (width, height = 330, left = 0, top = 0) => ({ left, top, width, height });
// The head projected at the stage's centre sits at (width / 2, height / 2) pixels.
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test('no usable pointer or stage gives an invalid, zero gaze', () => {
  const invalid = { valid: false, dirX: 0, dirY: 0 };
  assert.deepEqual(computeVirtualDepthGaze(null, stage(480), 0, 0), invalid);
  assert.deepEqual(computeVirtualDepthGaze({ x: 1, y: 1 }, null, 0, 0), invalid);
  assert.deepEqual(computeVirtualDepthGaze({ x: Number.NaN, y: 1 }, stage(480), 0, 0), invalid);
  assert.deepEqual(computeVirtualDepthGaze({ x: 1, y: Infinity }, stage(480), 0, 0), invalid);
  assert.deepEqual(computeVirtualDepthGaze({ x: 1, y: 1 }, stage(0), 0, 0), invalid);
  assert.deepEqual(computeVirtualDepthGaze({ x: 1, y: 1 }, { width: 480 }, 0, 0), invalid);
});

test('a pointer on the head looks straight ahead', () => {
  assert.deepEqual(computeVirtualDepthGaze({ x: 240, y: 165 }, stage(480), 0, 0), { valid: true, dirX: 0, dirY: 0 });
});

test('the virtual depth follows the stage width within 280..520', () => {
  // With the pointer 100 px right of the head, dirX = 100 / √(100² + D²).
  for (const [width, depth] of [[480, 422.4], [300, 280], [700, 520]]) {
    const g = computeVirtualDepthGaze({ x: width / 2 + 100, y: 165 }, stage(width), 0, 0);
    assert.ok(near(g.dirX, 100 / Math.hypot(100, depth)), `width ${width}`);
    assert.equal(g.dirY, 0);
  }
});

test('a far pointer keeps its sign and stays below 1', () => {
  const g = computeVirtualDepthGaze({ x: 240 + 1000, y: 165 }, stage(480), 0, 0);
  assert.ok(near(g.dirX, 0.921, 0.0005));
  assert.equal(g.dirY, 0);
  const up = computeVirtualDepthGaze({ x: 0, y: -5000 }, stage(480), 0, 0);
  assert.ok(up.dirX < 0 && up.dirY < 0 && Math.hypot(up.dirX, up.dirY) < 1);
});

test('the stage offset is taken off the pointer, and taken as 0 when not finite', () => {
  const head = { x: 240, y: 165 };
  const offset = computeVirtualDepthGaze({ x: head.x + 30 + 50, y: head.y + 20 }, stage(480, 330, 50, 20), 0, 0);
  const plain = computeVirtualDepthGaze({ x: head.x + 30, y: head.y }, stage(480), 0, 0);
  assert.deepEqual(offset, plain);
  const bogus = computeVirtualDepthGaze({ x: head.x + 30, y: head.y }, stage(480, 330, Number.NaN, 'x'), 0, 0);
  assert.deepEqual(bogus, plain);
});

test('the head position comes from its projection, y upwards', () => {
  // Head at NDC (0.5, 0.5) on a 480 × 330 stage: pixels (360, 82.5).
  const g = computeVirtualDepthGaze({ x: 360, y: 82.5 + 40 }, stage(480), 0.5, 0.5);
  assert.equal(g.dirX, 0);
  assert.ok(g.dirY > 0);
});
