// The cat's skins and body choreography: ears per skin, the sleeping, belly-up
// and lifted poses, drag input, petting, the eyes, and the body hit tests.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './lib/session.mjs';

let session;
let page;

before(async () => {
  session = await openHarness();
  page = session.page;
});

after(async () => {
  await session.close();
});

const near = (a, b, eps = 1e-3) => Math.abs(a - b) <= eps;

test('an unknown skin id gives the first skin', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ config: { skin: 'silver_fold' } });
    const r = harness.renderer;
    r.setSkin('no_such_cat');
    return { skin: r.skin.id, config: r.config.skin, fur: r.M.fur.color.getHexString(), earStyle: r.earBaseRotZ, muzzle: r.muzzleGroup.visible };
  });
  assert.deepEqual(result, { skin: 'liquid_black', config: 'liquid_black', fur: '111111', earStyle: 0.23, muzzle: false });
});

test('each skin sets its ears, muzzle, whiskers and stripes', async () => {
  const result = await page.evaluate(async () => {
    const out = {};
    for (const skin of ['liquid_black', 'silver_fold', 'british_blue']) {
      await harness.build({ config: { skin } });
      const r = harness.renderer;
      const [left, right] = r.earParts;
      out[skin] = {
        baseZ: r.earBaseRotZ,
        baseX: r.earBaseRotX,
        left: left.group.position.toArray(),
        right: right.group.position.toArray(),
        scale: left.group.scale.toArray(),
        inner: [left.inner.visible, right.inner.visible],
        muzzle: r.muzzleGroup.visible,
        whiskers: r.whiskerGroup.visible,
        stripes: r.foreheadStripes.visible,
        earInner: r.M.earInner.color.getHexString(),
        muzzleColour: r.M.muzzle.color.getHexString(),
      };
    }
    return out;
  });
  const round = (v) => v.map((x) => Math.round(x * 1000) / 1000);
  const table = {
    liquid_black: { baseZ: 0.23, baseX: 0, left: [-0.44, 0.28, -0.04], scale: [1.06, 1.06, 1.06], inner: false, shown: false, earInner: '111111', muzzleColour: '111111' },
    silver_fold: { baseZ: 1.15, baseX: 0.66, left: [-0.48, 0.42, 0.08], scale: [0.76, 0.58, 0.84], inner: false, shown: true, earInner: '8a857e', muzzleColour: 'f7f5ef' },
    british_blue: { baseZ: 0.24, baseX: 0, left: [-0.44, 0.28, -0.04], scale: [1.02, 1.0, 1.02], inner: true, shown: true, earInner: '9e959a', muzzleColour: '757a82' },
  };
  for (const [skin, want] of Object.entries(table)) {
    const got = result[skin];
    assert.equal(got.baseZ, want.baseZ, skin);
    assert.equal(got.baseX, want.baseX, skin);
    assert.deepEqual(round(got.left), want.left, skin);
    assert.deepEqual(round(got.right), [-want.left[0], want.left[1], want.left[2]], skin);
    assert.deepEqual(round(got.scale), want.scale, skin);
    assert.deepEqual(got.inner, [want.inner, want.inner], skin);
    assert.equal(got.muzzle, want.shown, skin);
    assert.equal(got.whiskers, want.shown, skin);
    assert.equal(got.stripes, skin === 'silver_fold', skin);
    assert.equal(got.earInner, want.earInner, skin);
    assert.equal(got.muzzleColour, want.muzzleColour, skin);
  }
});

test('a sleeping cat nods 0.36, tilts 0.16, closes its eyes downward and lowers its head by 0.14', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const r = harness.renderer;
    harness.facade.setReduceMotion(true);
    clock.frames(20, 20);
    const awakeY = r.head.position.y;
    sm.mode = 'sleepy';
    clock.frames(200, 20);
    return {
      awakeY,
      asleepY: r.head.position.y,
      nod: r.nod,
      tilt: r.tilt,
      lid: r.lid,
      lidDir: r.lidDir,
      shut: r.eyes.map((e) => [e.lid.visible, e.hole.visible]),
      tailK: r.tailCurl(),
    };
  });
  assert.ok(near(result.awakeY, 2.28), `awake head at ${result.awakeY}`);
  assert.ok(near(result.asleepY, 2.14), `asleep head at ${result.asleepY}`);
  assert.ok(near(result.nod, 0.36) && near(result.tilt, 0.16), `nod ${result.nod}, tilt ${result.tilt}`);
  assert.ok(near(result.lid, 1), `lid ${result.lid}`);
  assert.equal(result.lidDir, 1);
  assert.deepEqual(result.shut, [[true, false], [true, false]]);
  assert.equal(result.tailK, 1);
});

test('belly-up: the cat rolls onto the mat, the desk goes, and it pushes itself up at the end', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ machine: 'pet' });
    const { clock, sm } = harness;
    const r = harness.renderer;
    const f = harness.facade;
    harness.facade.setReduceMotion(true);
    clock.frames(3, 20);
    sm.triggerIdleAct('belly_up');
    clock.frames(75, 20);
    r.scene.updateMatrixWorld(true);
    const torso = r.torso.getWorldPosition(new THREE.Vector3());
    const onTorso = harness.clientPointOfWorld(torso.x, torso.y + 0.4, torso.z + 0.5);
    const mid = r.tailGroup.localToWorld(r.tailCurve.getPoint(0.5));
    const onTail = harness.clientPointOfWorld(mid.x, mid.y, mid.z);
    const esc = harness.keyClientPoint('Escape');
    const lying = {
      blend: r.bellyBlend,
      roll: r.cat.rotation.z,
      tip: r.cat.rotation.x,
      pos: r.cat.position.toArray(),
      mat: [r.catMatGroup.visible, r.matTopMat.opacity, r.matSideMat.opacity, r.matShadowMat.opacity],
      shadow: r.catFloorShadow.visible,
      desk: r.board.visible,
      thighs: r.hindFeet.map((h) => h.thigh.visible),
      belly: f.hitTestBelly(onTorso.x, onTorso.y),
      tail: f.hitTestTail(onTail.x, onTail.y),
      key: f.hitTestKey(esc.x, esc.y),
    };
    const until = sm.actUntil;
    clock.frames(Math.round((until - clock.now() - 340) / 20), 20);
    const pushUp = r.pose.pushUp;
    clock.frames(60, 20);
    return { lying, pushUp, after: { blend: r.bellyBlend, mat: r.catMatGroup.visible, desk: r.board.visible, act: sm.act } };
  });
  const { lying } = result;
  assert.ok(lying.blend > 0.99, `belly-up blend ${lying.blend}`);
  assert.ok(near(lying.roll, 1.45, 0.01) && near(lying.tip, -0.56, 0.01), `rolled ${lying.roll}, tipped ${lying.tip}`);
  const [x, y, z] = lying.pos;
  assert.ok(near(x, 1.16, 0.01) && near(y, 0.54, 0.01) && near(z, 0.94, 0.01), `cat at ${lying.pos}`);
  assert.equal(lying.mat[0], true);
  assert.ok(near(lying.mat[1], 0.98, 0.01) && near(lying.mat[2], 0.96, 0.01) && near(lying.mat[3], 0.92, 0.01), `mat ${lying.mat}`);
  assert.equal(lying.shadow, true);
  assert.equal(lying.desk, false);
  assert.deepEqual(lying.thighs, [true, true]);
  assert.equal(lying.belly, true);
  assert.equal(lying.tail, false);
  assert.equal(lying.key, null);
  assert.ok(result.pushUp > 0.9, `pushing up ${result.pushUp}`);
  assert.deepEqual(result.after, { blend: 0, mat: false, desk: true, act: null });
});

test('lifted by the scruff the cat hangs, swings against the drag, folds its ears back and bounces when set down', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock } = harness;
    const r = harness.renderer;
    const f = harness.facade;
    f.setReduceMotion(true);
    clock.frames(3, 20);
    harness.liftPet(0, 0, 0, 0);
    clock.frames(60, 20);
    const still = {
      db: r.db,
      pos: r.cat.position.toArray(),
      desk: r.board.visible,
      ear: r.earParts[0].group.rotation.z,
      torsoY: r.torso.scale.y / r.skin.bodyScale.y,
      sag: r.bodyMesh.geometry.attributes.position.array[1] !== r.bodyRest[1] || r.bodyMesh.geometry.attributes.position.array.some((v, i) => v !== r.bodyRest[i]),
      cursor: r.canvas.style.cursor,
    };
    f.updateDragMotion(4, 0, 0, 0);
    clock.frames(90, 20);
    const swinging = { swing: r.drag.dragSwing, turnY: r.cat.rotation.y };
    f.setDragState(false);
    clock.frames(1, 20);
    return { still, swinging, bounceVel: r.drag.dragBounceVel, bounce: r.drag.dragBounce, cursor: r.canvas.style.cursor };
  });
  const { still, swinging } = result;
  assert.ok(still.db > 0.99, `lifted ${still.db}`);
  const [x, y, z] = still.pos;
  assert.ok(near(x, 0, 0.01) && near(y, 0.44, 0.01) && near(z, 0.36, 0.01), `cat at ${still.pos}`);
  assert.equal(still.desk, false);
  assert.ok(near(still.ear, 0.23 + 0.42, 0.01), `ear turned back ${still.ear}`);
  assert.ok(near(still.torsoY, 1.08, 0.005), `torso stretched ${still.torsoY}`);
  assert.equal(still.sag, true, 'the body sags');
  assert.equal(still.cursor, 'grabbing');
  assert.ok(near(swinging.swing, -0.52, 0.02), `swing ${swinging.swing}`);
  assert.ok(near(swinging.turnY, 0.104, 0.01), `turned ${swinging.turnY}`);
  assert.ok(result.bounce < 0, `bounce ${result.bounce}`);
  assert.equal(result.cursor, 'default');
});

test('drag motion is taken as numbers and clamped', async () => {
  const cases = [
    { args: [20, -20, 3, -3], want: [8, -8, 1, -1] },
    { args: [1.5, -0.5, 0.25, -0.75], want: [1.5, -0.5, 0.25, -0.75] },
    { args: ['5', null, undefined, NaN], want: [0, 0, 0, 0] },
    { args: [Infinity, -Infinity, {}, true], want: [0, 0, 0, 0] },
  ];
  const result = await page.evaluate(async (cases) => {
    await harness.build();
    const r = harness.renderer;
    return cases.map(({ args }) => {
      r.updateDragMotion(...args);
      return [r.drag.dragVx, r.drag.dragVy, r.drag.dragOffsetX, r.drag.dragOffsetY];
    });
  }, cases);
  assert.deepEqual(result, cases.map((c) => c.want));
});

test('head, belly and sleeping-body hit tests answer by mode and pose', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const r = harness.renderer;
    const f = harness.facade;
    clock.frames(3, 20);
    r.scene.updateMatrixWorld(true);
    const head = r.head.getWorldPosition(new THREE.Vector3());
    const left = harness.clientPointOfWorld(head.x - 0.3, head.y, head.z + 0.6);
    const right = harness.clientPointOfWorld(head.x + 0.3, head.y, head.z + 0.6);
    const torso = r.torso.getWorldPosition(new THREE.Vector3());
    const body = harness.clientPointOfWorld(torso.x, torso.y + 0.9, torso.z + 0.5);
    const out = {};
    for (const mode of ['awake', 'sleepy', 'break_reminder']) {
      sm.mode = mode;
      out[mode] = [f.hitTestHead(left.x, left.y), f.hitTestHead(right.x, right.y), f.hitTestBelly(body.x, body.y), f.hitTestSleepBody(body.x, body.y)];
    }
    sm.mode = 'awake';
    sm.act = 'belly_up';
    out.bellyAct = f.hitTestBelly(body.x, body.y);
    return out;
  });
  assert.deepEqual(result, {
    awake: [1, -1, false, false],
    sleepy: [0, 0, false, true],
    break_reminder: [0, 0, false, false],
    bellyAct: true,
  });
});

test('a tap on the head squashes it wide and low, and petting closes the eyes into happy arcs with blush', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const r = harness.renderer;
    harness.facade.setReduceMotion(true);
    clock.frames(3, 20);
    const hs = r.skin.headScale;
    harness.facade.triggerPetImpact(100, 100, 1);
    clock.frames(2, 20);
    const squash = { x: r.head.scale.x / hs.x, y: r.head.scale.y / hs.y, spring: r.petSpringPos };
    sm.pet = true;
    sm.petSide = -1;
    sm.happyUntil = clock.now() + 10000;
    clock.frames(60, 20);
    return { squash, lidDir: r.lidDir, lid: r.lid, blush: r.eyes.map((e) => e.blush.visible), turn: r.turn };
  });
  assert.ok(result.squash.spring <= -0.1, `spring ${result.squash.spring}`);
  assert.ok(result.squash.x > 1.04 && result.squash.y < 0.95, `head scale ${JSON.stringify(result.squash)}`);
  assert.equal(result.lidDir, -1);
  assert.ok(result.lid > 0.99, `lid ${result.lid}`);
  assert.deepEqual(result.blush, [true, true], JSON.stringify(result));
  assert.ok(result.turn > 0.05, `turned toward the hand on the viewer's right (${result.turn})`);
});

test('hollow-ring eyes move whole with the gaze, iris eyes move only the pupil', async () => {
  const result = await page.evaluate(async () => {
    const centreX = (mesh) => {
      mesh.geometry.computeBoundingBox();
      return (mesh.geometry.boundingBox.min.x + mesh.geometry.boundingBox.max.x) / 2;
    };
    const out = {};
    for (const skin of ['liquid_black', 'silver_fold']) {
      await harness.build({ config: { skin } });
      const { clock, sm } = harness;
      const r = harness.renderer;
      const stage = harness.stage.getBoundingClientRect();
      sm.pointerClient = { x: stage.right + 400, y: stage.top + stage.height * 0.2 };
      clock.frames(60, 20);
      const right = r.eyes[1];
      out[skin] = { gazeX: r.gazeX, ring: centreX(right.ring), hole: centreX(right.hole), nose: centreX(r.nosePatch) };
    }
    return out;
  });
  const ring = result.liquid_black;
  assert.ok(ring.gazeX > 0.3, `gaze ${ring.gazeX}`);
  assert.ok(ring.ring > 0.36 && ring.nose > 0.02, `ring eye ${JSON.stringify(ring)}`);
  const iris = result.silver_fold;
  assert.ok(near(iris.ring, 0.34, 0.02) && near(iris.nose, 0, 0.005), `iris eye ${JSON.stringify(iris)}`);
  assert.ok(iris.hole > 0.36, `pupil ${iris.hole}`);
});
