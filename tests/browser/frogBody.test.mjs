// The frog on the facade: built for its skin and swapped in and out with its machine, its
// hit tests and hit rectangles, the lift by the crown, the breathing and croaking belly, and a
// frog renderer handed a machine without the frog's fields.
import test from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './lib/session.mjs';

const harnessPage = useHarness();
const evaluate = (fn, arg) => harnessPage.page.evaluate(fn, arg);
const FROG = { skin: 'moss_mochi' };

test('the facade builds the frog for its skin and swaps machine and renderer both ways, keeping the pomodoro', async () => {
  const result = await evaluate(async () => {
    const { FrogStateMachine, transferPetRuntimeState } = await import('/src/engine/frogStateMachine.js');
    const { PetStateMachine } = await import('/src/engine/stateMachine.js');
    await harness.build({ machine: 'pet', config: { skin: 'liquid_black' } });
    const { clock, facade } = harness;
    harness.sm.startPomodoro(25, 5);
    clock.frames(50, 20);
    // As the page does it: a machine of the other class takes the running state, then the skin.
    const swapTo = (MachineClass, skin) => {
      const old = harness.sm;
      const next = new MachineClass({ ...old.config, skin }, {});
      transferPetRuntimeState(old, next);
      old.dispose();
      harness.sm = next;
      const oldRenderer = facade.active;
      facade.setStateMachine(next);
      facade.applyConfig({ skin });
      clock.frames(50, 20);
      const r = facade.active;
      return {
        renderer: r.constructor.name,
        species: facade.species,
        stepsItsMachine: r.sm === next,
        oldDisposed: oldRenderer.disposed,
        remaining: next.focusRemainingSec,
        clock: r.clockText(),
        canvases: harness.stage.querySelectorAll('canvas').length,
      };
    };
    const before = harness.sm.focusRemainingSec;
    const frog = swapTo(FrogStateMachine, 'moss_mochi');
    harness.sm.keyDown('Digit5', '5');
    clock.frames(4, 20);
    const tongueOut = facade.active.tongueCore.visible;
    harness.sm.keyUp('Digit5');
    const cat = swapTo(PetStateMachine, 'liquid_black');
    return { before, frog, tongueOut, cat };
  });
  const { before, frog, tongueOut, cat } = result;
  assert.deepEqual([frog.renderer, frog.species, frog.stepsItsMachine, frog.oldDisposed, frog.canvases], ['FrogDeskRenderer', 'frog', true, true, 1]);
  assert.ok(frog.remaining < before && frog.remaining > before - 1.2, `the countdown runs on in the frog: ${before} → ${frog.remaining}`);
  const shown = (sec) => `${String(Math.floor(Math.ceil(sec) / 60)).padStart(2, '0')}:${String(Math.ceil(sec) % 60).padStart(2, '0')}`;
  assert.equal(frog.clock, shown(frog.remaining), 'the frog shows the running pomodoro');
  assert.ok(tongueOut, 'the frog machine drives the frog: a far-row key shoots the tongue');
  assert.deepEqual([cat.renderer, cat.species, cat.stepsItsMachine, cat.oldDisposed, cat.canvases], ['RariziVevuvCatRenderer', 'cat', true, true, 1]);
  assert.ok(cat.remaining < frog.remaining && cat.remaining > frog.remaining - 1.2, `and on in the cat: ${frog.remaining} → ${cat.remaining}`);
});

test('a frog handed a machine without the frog\'s fields keeps drawing, its tongue and firefly at rest', async () => {
  const result = await evaluate(async () => {
    const out = {};
    for (const machine of ['pet', 'fake']) {
      await harness.build({ machine, config: { skin: 'moss_mochi' } });
      const { clock, sm } = harness;
      const r = harness.renderer;
      const draws = harness.draws;
      if (machine === 'pet') {
        sm.keyDown('KeyF', 'F');
        clock.frames(10, 20);
        sm.keyUp('KeyF');
        sm.triggerIdleAct('croak');
        clock.frames(30, 20);
        sm.triggerBreakReminder();
      } else {
        sm.act = 'croak';
        sm.mode = 'break_reminder';
      }
      clock.frames(40, 20);
      out[machine] = {
        drawn: harness.draws - draws,
        tongue: r.tongueCore.visible,
        firefly: r.firefly.shown,
        belly: r.bellyFront,
        sac: r.vocalSac.visible,
        rects: harness.facade.getNormalizedHitRects().length,
      };
    }
    return out;
  });
  for (const machine of ['pet', 'fake']) {
    const got = result[machine];
    assert.equal(got.drawn, 40 + (machine === 'pet' ? 40 : 0), `${machine}: every frame drawn`);
    assert.deepEqual([got.tongue, got.firefly, got.sac, got.rects], [false, false, false, 4], machine);
    assert.ok(got.belly <= 0.07, `${machine}: a croak without its start time does not puff (${got.belly})`);
  }
});

// Client points of world points the frog's parts have just been drawn at.
const POINTS_OF = () => {
  const r = harness.renderer;
  r.scene.updateMatrixWorld(true);
  const at = (object, dx = 0, dy = 0, dz = 0) => {
    const p = object.getWorldPosition(new THREE.Vector3());
    return harness.clientPointOfWorld(p.x + dx, p.y + dy, p.z + dz);
  };
  return {
    headLeft: at(r.head, -0.45, 0, 0.6),
    headRight: at(r.head, 0.45, 0, 0.6),
    // Where the headphone band would sit, though none is worn.
    band: at(r.head, 0, 0.8, -0.18),
    belly: at(r.torso, -0.1, 0.55, 0.6),
    beside: at(r.head, 1.6, 0, 0),
    firefly: at(r.firefly.object),
    nearFirefly: at(r.firefly.object, 0.24, 0, 0),
  };
};

const HIT_CASES = [
  ['awake', '', { headLeft: 1, headRight: -1, band: 1, belly: 1, beside: 0, sleepLeft: false, sleepBeside: false, firefly: false, nearFirefly: false, solidBeside: false }],
  ['asleep', 'sm.toggleSleep()', { headLeft: 0, headRight: 0, band: 0, belly: 0, beside: 0, sleepLeft: true, sleepBeside: false, firefly: false, nearFirefly: false, solidBeside: false }],
  ['in the rest reminder', 'sm.triggerBreakReminder()', { headLeft: 0, headRight: 0, band: 0, belly: 0, beside: 0, sleepLeft: false, sleepBeside: false, firefly: true, nearFirefly: true, solidBeside: false }],
];

for (const [name, setUp, expected] of HIT_CASES) {
  test(`hit tests of head, body, sleeping body and firefly: ${name}`, async () => {
    const result = await evaluate(async ({ setUp, pointsOf }) => {
      await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
      const { clock, sm, facade: f } = harness;
      new Function('sm', setUp)(sm);
      clock.frames(60, 20);
      const p = new Function(`return (${pointsOf})();`)();
      return {
        headLeft: f.hitTestHead(p.headLeft.x, p.headLeft.y),
        headRight: f.hitTestHead(p.headRight.x, p.headRight.y),
        band: f.hitTestHead(p.band.x, p.band.y),
        belly: f.hitTestHead(p.belly.x, p.belly.y),
        beside: f.hitTestHead(p.beside.x, p.beside.y),
        sleepLeft: f.hitTestSleepBody(p.headLeft.x, p.headLeft.y),
        sleepBeside: f.hitTestSleepBody(p.beside.x, p.beside.y),
        firefly: f.hitTestFirefly(p.firefly.x, p.firefly.y),
        nearFirefly: f.hitTestFirefly(p.nearFirefly.x, p.nearFirefly.y),
        solidBeside: f.hitTestAnySolid(p.beside.x, p.beside.y),
      };
    }, { setUp, pointsOf: POINTS_OF.toString() });
    assert.deepEqual(result, expected);
  });
}

test('the firefly answers no hit once hidden, over the place it was drawn; the frog has no tail and no tap squash', async () => {
  const result = await evaluate(async (pointsOf) => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm, facade: f } = harness;
    sm.triggerBreakReminder();
    clock.frames(60, 20);
    const p = new Function(`return (${pointsOf})();`)();
    const shown = [f.hitTestFirefly(p.firefly.x, p.firefly.y), f.hitTestAnySolid(p.nearFirefly.x, p.nearFirefly.y)];
    sm.acknowledgeBreak();
    clock.frames(2, 20);
    const hidden = [f.hitTestFirefly(p.firefly.x, p.firefly.y), f.hitTestFirefly(p.nearFirefly.x, p.nearFirefly.y)];
    f.triggerPetImpact(p.headLeft.x, p.headLeft.y, 1);
    return {
      shown, hidden,
      tail: f.hitTestTail(p.belly.x, p.belly.y),
      sparkles: harness.stage.querySelectorAll('.pet-sparkle-float').length,
    };
  }, POINTS_OF.toString());
  assert.deepEqual(result, { shown: [true, true], hidden: [false, false], tail: false, sparkles: 0 });
});

test('hit rectangles: head, body, keyboard and mouse when idle; the firefly while it flies; the padded clock last', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm, facade: f } = harness;
    const r = harness.renderer;
    clock.frames(5, 20);
    const idle = f.getNormalizedHitRects();
    sm.triggerBreakReminder();
    clock.frames(60, 20);
    const flying = f.getNormalizedHitRects();
    const fly = harness.clientPointOfWorld(...r.firefly.object.position.toArray());
    const host = harness.stage.getBoundingClientRect();
    sm.acknowledgeBreak();
    sm.startPomodoro(25, 5);
    clock.frames(3, 20);
    const running = f.getNormalizedHitRects();
    const c = r.overlay.pomoLedEl.getBoundingClientRect();
    return {
      idle, flying, running,
      fly: { x: (fly.x - host.left) / host.width, y: (fly.y - host.top) / host.height },
      clockBox: { x: (c.left - host.left) / host.width, y: (c.top - host.top) / host.height, w: c.width / host.width, h: c.height / host.height },
    };
  });
  const { idle, flying, running, fly, clockBox } = result;
  assert.equal(idle.length, 4);
  assert.equal(flying.length, 5);
  const ff = flying[4];
  assert.ok(fly.x > ff.x && fly.x < ff.x + ff.w && fly.y > ff.y && fly.y < ff.y + ff.h, `the firefly at ${JSON.stringify(fly)} in ${JSON.stringify(ff)}`);
  assert.equal(running.length, 5);
  const last = running[4];
  const near = (a, b) => Math.abs(a - b) < 2e-4;
  assert.ok(near(last.x, clockBox.x - 0.012) && near(last.y, clockBox.y - 0.012), `the clock padded by 0.012: ${JSON.stringify([last, clockBox])}`);
  assert.ok(near(last.w, clockBox.w + 0.024) && near(last.h, clockBox.h + 0.024));
  for (const rect of [...flying, ...running]) {
    for (const v of Object.values(rect)) assert.equal(Math.round(v * 1e4) / 1e4, v, 'four decimals');
    assert.ok(rect.x >= 0 && rect.y >= 0 && rect.x + rect.w <= 1.0001 && rect.y + rect.h <= 1.0001, JSON.stringify(rect));
  }
});

const DRAG_INPUTS = [
  ['within bounds', [1.5, -0.5, 0.2, -0.3], [1.5, -0.5, 0.2, -0.3]],
  ['beyond bounds', [12, -20, 3, -2], [8, -8, 1, -1]],
  ['not finite', [NaN, Infinity, -Infinity, NaN], [0, 0, 0, 0]],
  ['not numbers', ['3', null, {}, true], [0, 0, 0, 0]],
  ['missing', [], [0, 0, 0, 0]],
];

for (const [name, args, expected] of DRAG_INPUTS) {
  test(`drag motion inputs ${name} are clamped to ±8 and ±1, anything not a finite number counting as 0`, async () => {
    const result = await evaluate(async (args) => {
      await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
      harness.facade.setDragState(true);
      harness.facade.updateDragMotion(...args);
      const r = harness.renderer;
      harness.clock.frames(3, 20);
      return { values: [r.drag.dragVx, r.drag.dragVy, r.drag.dragOffsetX, r.drag.dragOffsetY], finite: [r.frog.position.x, r.frog.position.y, r.drag.dragSwing].every(Number.isFinite) };
    }, args);
    assert.deepEqual(result.values, expected);
    assert.ok(result.finite, 'the frog stays where it can be drawn');
  });
}

test('lifted by the crown the frog hangs under the grab with a dented head and the desk gone; set down it squashes and settles', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock } = harness;
    const r = harness.renderer;
    harness.facade.setReduceMotion(true);
    const rest = Float32Array.from(r.headMesh.geometry.attributes.position.array);
    // The outermost vertex at the temple's height, where the fingers hold.
    let temple = 0;
    for (let i = 0; i < rest.length; i += 3) if (Math.abs(rest[i + 1] - 0.34) < 0.05 && rest[i] > rest[temple]) temple = i;
    const templeDent = () => rest[temple] - r.headMesh.geometry.attributes.position.array[temple];
    harness.liftPet(0, 0, 0, 0);
    clock.frames(60, 20);
    const lifted = {
      desk: r.board.visible,
      mouse: r.mouseGroup.visible,
      dent: templeDent(),
      cheek: r.cheekPuff,
      sac: r.vocalSac.visible,
      feetDown: r.hindFeet[0].group.position.y,
      hands: r.forepaws().map((p) => p.restBlend),
    };
    harness.facade.setDragState(false);
    const dropKick = r.drag.dragBounceVel;
    const squash = [];
    for (let i = 0; i < 6; i += 1) {
      clock.frame(20);
      squash.push([r.frog.scale.x, r.frog.scale.y]);
    }
    clock.frames(150, 20);
    const head = r.headMesh.geometry.attributes.position.array;
    return {
      lifted, dropKick, squash,
      settled: { bounce: r.drag.dragBounce, desk: r.board.visible, headAtRest: head.every((v, i) => v === rest[i]) },
    };
  });
  const { lifted, dropKick, squash, settled } = result;
  assert.deepEqual([lifted.desk, lifted.mouse, lifted.sac], [false, false, true]);
  assert.ok(lifted.dent > 0.1, `the temples dent in (${lifted.dent})`);
  assert.ok(lifted.cheek > 0.55, `the cheeks puff (${lifted.cheek})`);
  assert.ok(lifted.feetDown < 0, `the hind feet hang (${lifted.feetDown})`);
  assert.ok(lifted.hands.every((b) => b < 0.05), 'the hands leave the belly to paddle');
  assert.equal(dropKick, -5.8);
  assert.ok(squash.some(([x, y]) => x > 1.02 && y < 0.98), `it first widens and flattens: ${JSON.stringify(squash)}`);
  assert.ok(Math.abs(settled.bounce) < 0.004 && settled.desk && settled.headAtRest, JSON.stringify(settled));
});

test('the belly puffs between 0 and 0.06 with the breath, to 0.155 asleep, and a croak puffs it, the cheeks and the throat sac and lets go', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    sm.nextAct = Infinity;
    const sample = (frames) => {
      const front = [];
      for (let i = 0; i < frames; i += 1) {
        clock.frame(20);
        front.push(r.bellyFront);
      }
      return { min: Math.min(...front), max: Math.max(...front) };
    };
    clock.frames(40, 20);
    const awake = sample(150);
    sm.triggerIdleAct('croak');
    const croakAt = clock.now();
    const peak = { front: 0, cheek: 0, sac: false, envelope: 0 };
    let dip = 0;
    for (let i = 0; i < 95; i += 1) {
      clock.frame(20);
      const e = r.croakEnvelope(clock.now());
      dip = Math.min(dip, e);
      peak.front = Math.max(peak.front, r.bellyFront);
      if (e > peak.envelope) Object.assign(peak, { cheek: r.cheekPuff, sac: r.vocalSac.visible, envelope: e });
    }
    const after = { envelope: r.croakEnvelope(clock.now()), since: clock.now() - croakAt };
    sm.toggleSleep();
    clock.frames(100, 20);
    const asleep = sample(200);
    return { awake, peak, dip, after, asleep };
  });
  const { awake, peak, dip, after, asleep } = result;
  assert.ok(awake.min > -0.003 && awake.min < 0.008 && awake.max > 0.05 && awake.max < 0.063, JSON.stringify(awake));
  assert.ok(peak.envelope > 1 && peak.envelope <= 1.06, JSON.stringify(peak));
  assert.ok(peak.front > 0.22 && peak.front <= 0.3, `the croak puffs the belly forward (${peak.front})`);
  assert.ok(peak.cheek > 0.9 && peak.sac, `the cheeks and the throat sac puff (${JSON.stringify(peak)})`);
  assert.ok(dip >= -0.08, `the exhale dips below 0 by at most 0.08 (${dip})`);
  assert.ok(after.since >= 1850 && after.envelope === 0, JSON.stringify(after));
  assert.ok(asleep.min > -0.003 && asleep.min < 0.02 && asleep.max > 0.14 && asleep.max < 0.158, JSON.stringify(asleep));
});

test('the drawn batches show every shown part where it stands and in its colour, and nothing of a hidden one', async () => {
  const result = await evaluate(async (frog) => {
    await harness.build({ machine: 'frog', config: { ...frog, headphoneMode: 'always', headphoneStyle: 'retro', headphoneColor: '#d04a6a' } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    const world = new THREE.Vector3();
    const drawn = new THREE.Vector3();
    // The largest distance between a shown part's points and the batch's copy of them, the
    // colours that differ, and the drawn index against the shown parts' own.
    const check = (label) => {
      const faults = [];
      let parts = 0;
      for (const batch of r.batches) {
        const { mesh } = batch;
        const expectedIndex = [];
        batch.parts.forEach(({ node: part }, n) => {
          let shown = true;
          for (let node = part; node; node = node.parent) shown = shown && node.visible;
          if (!shown) return;
          parts += 1;
          const { element, elements, vertex } = batch.ranges[n];
          expectedIndex.push(...batch.fullIndex.subarray(element, element + elements));
          const points = part.geometry.attributes.position;
          const copy = batch.drawnPoints(n);
          let off = 0;
          for (let i = 0; i < points.count; i += 1) {
            world.fromBufferAttribute(points, i).applyMatrix4(part.matrixWorld);
            drawn.fromArray(copy, i * 3).applyMatrix4(mesh.matrixWorld);
            off = Math.max(off, world.distanceTo(drawn));
          }
          if (off > 1e-4) faults.push(`${label}: part ${n} lies ${off} off`);
          const c = mesh.geometry.attributes.color;
          const { r: red, g: green, b: blue } = part.material.color;
          if (Math.max(Math.abs(c.getX(vertex) - red), Math.abs(c.getY(vertex) - green), Math.abs(c.getZ(vertex) - blue)) > 1e-6) faults.push(`${label}: part ${n} in another colour`);
        });
        const count = mesh.geometry.drawRange.count;
        const index = [...mesh.geometry.index.array.subarray(0, expectedIndex.length)];
        if (count !== expectedIndex.length || index.some((v, i) => v !== expectedIndex[i])) faults.push(`${label}: the drawn index is not the shown parts'`);
      }
      return { parts, faults };
    };
    const out = {};
    clock.frames(10, 20);
    out.awake = check('awake');
    sm.keyDown('Digit5', '5');
    clock.frames(4, 20);
    out.tongue = check('tongue');
    sm.keyUp('Digit5');
    clock.frames(40, 20);
    harness.liftPet(2.5, 0.6, 0.2, -0.1);
    clock.frames(40, 20);
    out.lifted = check('lifted');
    harness.facade.setDragState(false);
    clock.frames(60, 20);
    harness.facade.applyConfig({ headphoneColor: '#3a7bd5' });
    sm.triggerBreakReminder();
    clock.frames(70, 20);
    out.firefly = check('firefly');
    return out;
  }, FROG);
  for (const [state, { faults }] of Object.entries(result)) assert.deepEqual(faults, [], state);
  // The tongue, the lift's kicking feet and the firefly each bring parts of their own.
  assert.ok(result.tongue.parts > result.awake.parts, JSON.stringify(result));
  assert.ok(result.firefly.parts > result.awake.parts, JSON.stringify(result));
});
