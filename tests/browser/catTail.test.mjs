// The cat's tail: its hit test, its mirroring by mouse hand and its taps on keycaps.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './lib/session.mjs';

let session;
let page;

before(async () => {
  session = await openHarness();
  page = session.page;
  await page.evaluate(() => {
    // Client point of the tail's path at t, as it lies now.
    window.tailPoint = (t) => {
      const r = harness.renderer;
      r.scene.updateMatrixWorld(true);
      const p = r.tailGroup.localToWorld(r.tailCurve.getPoint(t));
      return { world: { x: p.x, y: p.y, z: p.z }, client: harness.clientPointOfWorld(p.x, p.y, p.z) };
    };
  });
});

after(async () => {
  await session.close();
});

test('a click on the tail\'s middle hits it, on either mouse hand', async () => {
  const result = await page.evaluate(async () => {
    const out = {};
    for (const leftHandedMouse of [false, true]) {
      await harness.build({ config: { leftHandedMouse } });
      harness.clock.frames(3, 20);
      const mid = window.tailPoint(0.5);
      out[leftHandedMouse ? 'left' : 'right'] = {
        x: mid.world.x,
        hit: harness.facade.hitTestTail(mid.client.x, mid.client.y),
        mirroredMiss: harness.facade.hitTestTail(...Object.values(harness.clientPointOfWorld(-mid.world.x, mid.world.y, mid.world.z))),
      };
    }
    return out;
  });
  assert.ok(result.right.x > 0.8, `the tail curls on the viewer's right with a right-hand mouse (x ${result.right.x})`);
  assert.ok(Math.abs(result.left.x + result.right.x) < 0.15, `mirrored with a left-hand mouse (${result.left.x})`);
  for (const side of ['right', 'left']) {
    assert.equal(result[side].hit, true, side);
    assert.equal(result[side].mirroredMiss, false, side);
  }
});

test('the tail answers no hit while the cat sleeps, and its bounds follow it as it sinks', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const f = harness.facade;
    clock.frames(3, 20);
    const upright = window.tailPoint(0.5).client;
    sm.mode = 'sleepy';
    clock.frames(5, 20);
    const asleepUpright = f.hitTestTail(upright.x, upright.y);
    clock.frames(200, 20);
    const sunk = window.tailPoint(0.5).client;
    const asleepSunk = f.hitTestTail(sunk.x, sunk.y);
    sm.mode = 'awake';
    return {
      asleepUpright,
      asleepSunk,
      awakeSunk: f.hitTestTail(sunk.x, sunk.y),
      awakeOldPlace: f.hitTestTail(upright.x, upright.y),
      drop: upright.y < sunk.y,
    };
  });
  assert.deepEqual(result, { asleepUpright: false, asleepSunk: false, awakeSunk: true, awakeOldPlace: false, drop: true });
});

test('a tail tap lands on its keycap on either mouse hand, and aims at a fixed point in privacy mode', async () => {
  const result = await page.evaluate(async () => {
    const tap = async (config, tailTapKey) => {
      await harness.build({ config });
      const { clock, sm } = harness;
      const r = harness.renderer;
      clock.frames(2, 20);
      const now = clock.now();
      Object.assign(sm, { tailAct: 'tap_key', tailActStartAt: now, tailActUntil: now + 1000, tailTapKey });
      clock.frames(21, 20);
      const tip = window.tailPoint(1).world;
      const k = r.keyRecord(tailTapKey.code);
      return { tip, key: k && { x: k.x, z: k.z + r.cat.position.z }, local: r.tailPts[6].toArray() };
    };
    return {
      right: await tap({}, { code: 'KeyA', label: 'A' }),
      left: await tap({ leftHandedMouse: true }, { code: 'KeyA', label: 'A' }),
      privacy: await tap({ privacyMode: true }, { code: null, label: '' }),
    };
  });
  for (const side of ['right', 'left']) {
    const { tip, key } = result[side];
    assert.ok(Math.abs(tip.x - key.x) < 0.12 && Math.abs(tip.z - key.z) < 0.12, `${side}: tip ${JSON.stringify(tip)} on ${JSON.stringify(key)}`);
    assert.ok(Math.abs(tip.y - 0.26) < 0.06, `${side}: tip height ${tip.y}`);
  }
  assert.ok(Math.abs(result.right.key.x - result.left.key.x) > 0.1, 'the keyboard moved with the mouse hand');
  const [x, y, z] = result.privacy.local;
  assert.ok(Math.abs(x - 0.82) < 1e-6 && Math.abs(y - 0.25) < 1e-6 && Math.abs(z - 1.316) < 1e-6, `privacy target ${result.privacy.local}`);
});

test('under reduced motion a tail act leaves the tail\'s shape as it was', async () => {
  const result = await page.evaluate(async () => {
    const out = {};
    for (const act of ['sweep', 'poke_fluff']) {
      await harness.build();
      const { clock, sm } = harness;
      const r = harness.renderer;
      harness.facade.setReduceMotion(true);
      clock.frames(3, 20);
      const before = Array.from(r.tailMesh.geometry.attributes.position.array);
      const now = clock.now();
      Object.assign(sm, { tailAct: act, tailActStartAt: now, tailActUntil: now + 1200 });
      clock.frames(30, 20);
      const during = r.tailMesh.geometry.attributes.position.array;
      out[act] = before.reduce((m, v, i) => Math.max(m, Math.abs(v - during[i])), 0);
    }
    return out;
  });
  assert.deepEqual(result, { sweep: 0, poke_fluff: 0 });
});
