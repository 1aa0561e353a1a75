// The cat's forelimbs and its yarn ball, measured in world units on the paw
// records and the ball state, so the body around them does not matter.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './lib/session.mjs';

let session;
let page;

before(async () => {
  session = await openHarness();
  page = session.page;
  await page.evaluate(() => {
    // Starts a strike of paw L on a key as the machine reports it: from the
    // poised pose the machine dates the strike back by the rise.
    window.strikeL = (code, fromUp) => {
      const { clock, sm } = harness;
      const now = clock.now();
      const paw = sm.paws.L;
      Object.assign(paw, {
        mode: 'key',
        tapAt: fromUp ? now - 30 : now,
        strikeSeq: paw.strikeSeq + 1,
        startedFromUp: fromUp,
        landed: false,
        target: { code, spaceOffsetDir: 0 },
        held: 1,
      });
      sm.lastKey = now;
      sm.lastInput = now;
      return now;
    };
    window.pawL = () => harness.renderer.forepaws()[0].pos.toArray();
    // Puts the machine into the rest reminder and lets the ball roll in.
    window.startBreak = (ms = 2600) => {
      const { clock, sm } = harness;
      sm.mode = 'break_reminder';
      for (let t = 0; t < ms; t += 16) {
        sm.wokeAt = clock.now();
        clock.frame(16);
      }
    };
  });
});

after(async () => {
  assert.deepEqual(session.pageErrors, []);
  await session.close();
});

const STRIKES = [
  { name: 'from rest', fromUp: false, apex: 0.2 + 0.09 + 0.7, apexAt: 30, landAt: [74, 77] },
  { name: 'from the poised pose', fromUp: true, apex: 1.08, apexAt: 0, landAt: [44, 47] },
];

for (const c of STRIKES) {
  test(`a strike ${c.name} peaks at ${c.apex.toFixed(2)} and lands on the cap within ${c.landAt[1]} ms`, async () => {
    const result = await page.evaluate(async ({ fromUp }) => {
      await harness.build();
      const { clock, sm } = harness;
      const r = harness.renderer;
      if (fromUp) {
        // A recent key keeps the paws poised above the keyboard.
        for (let i = 0; i < 40; i += 1) {
          sm.lastKey = clock.now();
          clock.frame(16);
        }
      } else {
        clock.frames(60, 16);
      }
      const before = pawL();
      const t0 = strikeL('KeyJ', fromUp);
      const key = r.keyMap.get('KeyJ');
      const track = [];
      for (let i = 0; i < 90; i += 1) {
        clock.frame(1);
        const [x, y, z] = pawL();
        track.push({ t: clock.now() - t0, x, y, z });
      }
      return { before, track, key: { x: key.x, z: key.z } };
    }, c);
    const { track, key } = result;
    if (c.fromUp) assert.ok(Math.abs(result.before[1] - 1.08) < 0.01, `poised at ${result.before}`);
    const top = track.reduce((a, b) => (b.y > a.y ? b : a));
    assert.ok(Math.abs(top.y - c.apex) < 0.01, `apex ${top.y} at ${top.t} ms`);
    if (c.apexAt) assert.ok(Math.abs(top.t - c.apexAt) <= 1, `apex at ${top.t} ms`);
    const landed = track.find((p) => p.t > top.t && p.y <= 0.3);
    assert.ok(landed, 'the paw comes down onto the cap');
    assert.ok(landed.t >= c.landAt[0] && landed.t <= c.landAt[1], `landed at ${landed.t} ms`);
    assert.ok(Math.abs(landed.x - key.x) < 1e-6 && Math.abs(landed.z - key.z) < 1e-6, 'on the key');
    const afterLanding = track.filter((p) => p.t > landed.t);
    assert.ok(afterLanding.every((p) => p.y <= 0.3 && p.y >= 0.25 - 1e-9), 'stays on the cap while held');
  });
}

test('a held key keeps the paw 0.04 under the target height; released it dwells, hovers poised, then rests', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    clock.frames(30, 16);
    const until = (t0, ms) => {
      while (clock.now() - t0 < ms) clock.frame(Math.min(4, ms - (clock.now() - t0)));
      return pawL();
    };
    const held = until(strikeL('KeyF', false), 400);
    const t1 = strikeL('KeyG', false);
    until(t1, 100);
    sm.paws.L.held = 0;
    const dwell = until(t1, 180);
    // The strike's key press keeps the hover flag for 900 ms.
    const hover = until(t1, 850);
    const rest = until(t1, 3400);
    return { held, dwell, hover, rest, g: harness.renderer.keyMap.get('KeyG').x };
  });
  assert.ok(Math.abs(result.held[1] - 0.25) < 0.002, `held at ${result.held}`);
  assert.ok(Math.abs(result.dwell[1] - 0.26) < 0.01 && Math.abs(result.dwell[0] - result.g) < 0.01, `dwelling at ${result.dwell}`);
  assert.ok(Math.abs(result.hover[1] - 1.08) < 0.01 && Math.abs(result.hover[0] + 0.46) < 0.01, `poised at ${result.hover}`);
  assert.ok(Math.abs(result.rest[0] + 0.24) < 0.01 && Math.abs(result.rest[1] - 0.11) < 0.01, `resting at ${result.rest}`);
});

test('in a break the ball rolls in from beyond the wall, onto the desk, with the keyboard slid aside', async () => {
  for (const leftHandedMouse of [false, true]) {
    const result = await page.evaluate(async (config) => {
      await harness.build({ config });
      const { clock } = harness;
      const r = harness.renderer;
      clock.frames(3, 16);
      const rectsBefore = r.getNormalizedHitRects().length;
      harness.sm.mode = 'break_reminder';
      harness.sm.wokeAt = clock.now();
      clock.frame(16);
      const entry = { x: r.yarnBall.yarn.x, shown: r.yarnBall.shown };
      startBreak(2600);
      const { YARN_R } = await import('/src/engine/liquidCatRenderer.js');
      return {
        entry,
        state: { ...r.yarnBall.yarn, r: YARN_R },
        onStage: Math.abs(r.yarnBall.yarn.x) <= 0.88,
        boardZ: r.board.position.z,
        rects: r.getNormalizedHitRects().length - rectsBefore,
      };
    }, { leftHandedMouse });
    const dir = leftHandedMouse ? -1 : 1;
    assert.ok(result.entry.shown, 'shown as the break begins');
    assert.ok(result.entry.x * dir > 1.7, `enters at ${result.entry.x}, away from the mouse`);
    assert.ok(result.onStage, `rolled onto the desk: x = ${result.state.x}`);
    assert.ok(Math.abs(result.state.r - 0.23) < 1e-9 && Math.abs(result.state.z - 1) < 1e-9);
    assert.ok(Math.abs(result.boardZ - 0.62) < 0.01, `keyboard slid ${result.boardZ} toward the viewer`);
    assert.equal(result.rects, 1, 'the ball adds one hit rectangle');
  }
});

test('pokes toss the ball across the centre within their velocity ranges, with one sound and one heart each', async () => {
  const result = await page.evaluate(async () => {
    const sounds = [];
    await harness.build({ handlers: { onYarnSound: (kind) => sounds.push(kind) } });
    const r = harness.renderer;
    startBreak(2600);
    const pokes = [];
    for (const x of [0.5, 0, -0.5, 0.3, -0.7, 0.8, -0.1, 0.6]) {
      Object.assign(r.yarnBall.yarn, { x, y: 0.23, vx: 0, vy: 0, batSide: null });
      r.yarnBall.pivot.position.set(x, 0.23, r.yarnBall.yarn.z);
      r.yarnBall.pivot.updateMatrixWorld(true);
      const at = harness.clientPointOfWorld(x, 0.23, r.yarnBall.yarn.z);
      const hit = harness.facade.hitTestYarnBall(at.x, at.y);
      sounds.length = 0;
      const hearts = harness.overlayCounts().particles;
      const took = harness.facade.pokeYarnBall(at.x, at.y);
      const now = harness.clock.now();
      pokes.push({
        x, hit, took, vx: r.yarnBall.yarn.vx, vy: r.yarnBall.yarn.vy, y: r.yarnBall.yarn.y,
        waitMs: r.yarnBall.yarn.nextBatAt - now, sounds: [...sounds], hearts: harness.overlayCounts().particles - hearts,
      });
    }
    return pokes;
  });
  for (const p of result) {
    const label = `poke at x = ${p.x}`;
    assert.ok(p.hit && p.took, label);
    const dir = p.x >= 0 ? -1 : 1;
    assert.ok(p.vx * dir >= 2.25 && p.vx * dir <= 2.8, `${label}: vx ${p.vx}`);
    assert.ok(p.vy >= 3.25 && p.vy <= 3.8, `${label}: vy ${p.vy}`);
    assert.ok(p.y >= 0.27 - 1e-9, `${label}: lifted to ${p.y}`);
    assert.equal(p.waitMs, 380, label);
    assert.deepEqual(p.sounds, ['poke'], label);
    assert.equal(p.hearts, 1, label);
  }
});

test('no poke and no hit while the ball is hidden or leaving', async () => {
  const result = await page.evaluate(async () => {
    const sounds = [];
    await harness.build({ handlers: { onYarnSound: (kind) => sounds.push(kind) } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    clock.frames(3, 16);
    const probe = () => {
      const at = harness.clientPointOfWorld(r.yarnBall.yarn.x, r.yarnBall.yarn.y, r.yarnBall.yarn.z);
      return {
        hit: harness.facade.hitTestYarnBall(at.x, at.y),
        took: harness.facade.pokeYarnBall(at.x, at.y),
        hearts: harness.overlayCounts().particles,
      };
    };
    const hidden = probe();
    startBreak(2600);
    sm.mode = 'awake';
    clock.frame(16);
    const leaving = { ...probe(), shown: r.yarnBall.shown, vx: r.yarnBall.yarn.vx };
    for (let i = 0; i < 60; i += 1) clock.frame(16);
    return { hidden, leaving, gone: r.yarnBall.shown, sounds: sounds.filter((k) => k === 'poke') };
  });
  assert.deepEqual(result.hidden, { hit: false, took: false, hearts: 0 });
  assert.equal(result.leaving.shown, true, 'still rolling out');
  assert.equal(Math.abs(result.leaving.vx) > 3.5, true, 'rolls out fast');
  assert.equal(result.leaving.hit, false);
  assert.equal(result.leaving.took, false);
  assert.equal(result.leaving.hearts, 0);
  assert.equal(result.gone, false, 'hidden once out of the stage');
  assert.deepEqual(result.sounds, []);
});

test('the cat bats the ball paw to paw, every third bat a hop, and no paw ever enters the ball', async () => {
  const result = await page.evaluate(async () => {
    const bats = [];
    await harness.build({
      handlers: {
        onYarnSound: (kind) => bats.push({ kind, vx: harness.renderer.yarnBall.yarn.vx, vy: harness.renderer.yarnBall.yarn.vy, side: harness.renderer.yarnBall.yarn.batSide }),
      },
    });
    const { clock, sm } = harness;
    const r = harness.renderer;
    sm.mode = 'break_reminder';
    let closest = Infinity;
    for (let i = 1; i <= 880; i += 1) {
      sm.wokeAt = clock.now();
      clock.frame(16);
      if (i % 190 === 0) {
        const at = harness.clientPointOfWorld(r.yarnBall.yarn.x, r.yarnBall.yarn.y, r.yarnBall.yarn.z);
        harness.facade.pokeYarnBall(at.x, at.y);
      }
      if (!r.yarnBall.shown || r.yarnBall.yarn.leaving) continue;
      for (const leg of r.forepaws()) {
        closest = Math.min(closest, Math.hypot(leg.pos.x - r.yarnBall.yarn.x, leg.pos.y - r.yarnBall.yarn.y, leg.pos.z - r.yarnBall.yarn.z));
      }
    }
    return { bats: bats.filter((b) => b.kind === 'bat'), closest };
  });
  const { bats } = result;
  assert.ok(bats.length >= 6, `${bats.length} bats`);
  bats.forEach((b, i) => {
    const away = b.side === 'L' ? 1 : -1;
    const hop = (i + 1) % 3 === 0;
    const [lo, hi] = hop ? [1.65, 2.1] : [1.95, 2.5];
    const [ylo, yhi] = hop ? [2.65, 3.1] : [0.72, 1.07];
    assert.ok(b.vx * away >= lo && b.vx * away <= hi, `bat ${i + 1} (${b.side}): vx ${b.vx}`);
    assert.ok(b.vy >= ylo && b.vy <= yhi, `bat ${i + 1}: vy ${b.vy}`);
  });
  assert.ok(new Set(bats.map((b) => b.side)).size === 2, 'both paws bat');
  assert.ok(result.closest >= 0.385 - 1e-9, `a paw came within ${result.closest} of the ball's centre`);
});

test('a paw at the ball\'s centre is pushed out on its own side and kept above the desk', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const r = harness.renderer;
    startBreak(2600);
    const b = r.yarnBall.yarn;
    const out = [];
    for (const [sign, dx, dy, dz] of [[-1, 0, 0, 0], [1, 0, 0, 0], [1, 0.1, 0, 0.05], [-1, 0, -0.2, 0]]) {
      const p = new THREE.Vector3(b.x + dx, b.y + dy, b.z + dz);
      r.yarnBall.pushPawOutside(p, sign);
      out.push({ sign, d: Math.hypot(p.x - b.x, p.y - b.y, p.z - b.z), dx: p.x - b.x, y: p.y });
    }
    return out;
  });
  for (const p of result) {
    assert.ok(p.y >= 0.11 - 1e-9, `above the desk: ${p.y}`);
    if (p.y > 0.11) assert.ok(Math.abs(p.d - 0.385) < 1e-9, `pushed to ${p.d}`);
  }
  assert.ok(result[0].dx < 0 && result[1].dx > 0, 'out on the paw\'s own side');
});

test('under reduced motion the ball lies still beside the centre and its strand lies straight', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    harness.facade.setReduceMotion(true);
    const r = harness.renderer;
    const state = () => {
      const { x, y, z } = r.yarnBall.yarn;
      return { shown: r.yarnBall.shown, x, y, z };
    };
    startBreak(1500);
    const first = state();
    startBreak(500);
    const nodes = r.yarnBall.yarnTailNodes.map((n) => [n.x, n.y]);
    return { first, last: state(), nodes };
  });
  assert.ok(Math.abs(result.first.x - 0.18) < 1e-9 && Math.abs(result.first.y - 0.23) < 1e-9);
  assert.deepEqual(result.last, result.first);
  for (let i = 1; i < result.nodes.length; i += 1) {
    assert.ok(Math.abs(result.nodes[i][0] - result.nodes[i - 1][0] - 0.92 * 0.07) < 1e-9, `node ${i} in line`);
    assert.equal(result.nodes[i][1], 0.032);
  }
});

test('disposing the renderer frees every geometry, material and texture of the yarn ball once', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const things = new Set();
    harness.renderer.yarnBall.object.traverse((node) => {
      if (node.geometry) things.add(node.geometry);
      for (const material of [].concat(node.material || [])) {
        things.add(material);
        if (material.map) things.add(material.map);
      }
    });
    const freed = [];
    for (const thing of things) thing.addEventListener('dispose', () => freed.push(thing.type));
    harness.dispose();
    return { count: things.size, textures: [...things].filter((t) => t.isTexture).length, freed: freed.length };
  });
  assert.equal(result.textures, 1);
  assert.ok(result.count > 10, `${result.count} geometries, materials and textures`);
  assert.equal(result.freed, result.count);
});
