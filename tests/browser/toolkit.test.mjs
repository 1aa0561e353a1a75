import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './lib/session.mjs';

let session;
let page;

before(async () => {
  session = await openHarness();
  page = session.page;
  // The toolkit draws on the three.js the first renderer binds.
  await page.evaluate(async () => {
    await harness.build();
    window.kit = await import('/src/engine/flatCel.js');
  });
});

after(async () => {
  await session.close();
});

const near = (a, b, eps = 1e-5) => Math.abs(a - b) <= eps;

test('a rounded slab stands on y = 0 with its footprint centred', async () => {
  const box = await page.evaluate(() => {
    const g = kit.roundedSlab(1, 0.5, 0.1, 0.2);
    g.computeBoundingBox();
    const { min, max } = g.boundingBox;
    return [min.x, min.y, min.z, max.x, max.y, max.z];
  });
  [-0.5, 0, -0.25, 0.5, 0.2, 0.25].forEach((v, i) => assert.ok(near(box[i], v), `${i}: ${box[i]}`));
});

test('a spline profile holds its end values outside its range and interpolates inside', async () => {
  const values = await page.evaluate(() => {
    const f = kit.spline([[0, 0.86], [0.3, 1.0], [1.3, 0.75], [2.5, 0.37]]);
    return [f(-1), f(0), f(0.3), f(2.5), f(9), f(1.3)];
  });
  assert.ok(near(values[0], 0.86) && near(values[1], 0.86));
  assert.ok(near(values[2], 1.0, 1e-2));
  assert.ok(near(values[3], 0.37) && near(values[4], 0.37));
  assert.ok(near(values[5], 0.75, 1e-2));
});

test('a sausage of constant radius ends in a hemisphere of that radius', async () => {
  const result = await page.evaluate(() => {
    const mesh = kit.makeSausage(new THREE.MeshBasicMaterial(), 2, 48);
    const path = new THREE.LineCurve3(new THREE.Vector3(0, 0, 0), new THREE.Vector3(1, 0, 0));
    kit.shapeSausage(mesh, path, () => 0.1, new THREE.Vector3(0, 0, 1));
    const pos = mesh.geometry.attributes.position;
    let maxX = -Infinity;
    let maxDist = 0;
    for (let i = 0; i < pos.count; i += 1) {
      const x = pos.getX(i);
      maxX = Math.max(maxX, x);
      if (x > 1) maxDist = Math.max(maxDist, Math.hypot(x - 1, pos.getY(i), pos.getZ(i)));
    }
    const firstRing = Math.hypot(pos.getY(0), pos.getZ(0));
    return { count: pos.count, maxX, maxDist, firstRing, order: mesh.renderOrder, culled: mesh.frustumCulled };
  });
  assert.equal(result.count, (48 + 1 + 5) * 14);
  assert.ok(near(result.maxX, 1.1));
  assert.ok(result.maxDist <= 0.1 + 1e-6);
  assert.ok(near(result.firstRing, 0.1));
  assert.equal(result.order, 2);
  assert.equal(result.culled, false);
});

test('a face patch lies on the head ellipsoid and its centre is held within the limits', async () => {
  const result = await page.evaluate(() => {
    const head = { headR: [0.88, 0.68, 0.72], patchLimitX: [-0.78, 0.78], patchLimitY: [-0.58, 0.58] };
    const mesh = kit.makePatch(new THREE.MeshBasicMaterial(), 3);
    kit.fillPatch(mesh, 0, 0, 0.2, 0.1, 0, 0, head);
    const pos = mesh.geometry.attributes.position;
    const centre = [pos.getX(0), pos.getY(0), pos.getZ(0)];
    let worst = 0;
    for (let i = 0; i < pos.count; i += 1) {
      const e = (pos.getX(i) / 0.88) ** 2 + (pos.getY(i) / 0.68) ** 2 + (pos.getZ(i) / 0.72) ** 2;
      worst = Math.max(worst, Math.abs(Math.sqrt(e) - 1));
    }
    kit.fillPatch(mesh, 2, -3, 0.05, 0.05, 0.4, 0.01, head);
    const clamped = [pos.getX(0), pos.getY(0)];
    return { count: pos.count, centre, worst, clamped };
  });
  assert.equal(result.count, 1 + 6 * 32);
  assert.deepEqual(result.centre.map((v) => Math.round(v * 1e6) / 1e6), [0, 0, 0.72]);
  assert.ok(result.worst < 1e-5);
  // The clamped centre (0.78, −0.58) is pulled onto the ellipsoid and lifted, so it stays near the limit.
  assert.ok(result.clamped[0] > 0.6 && result.clamped[0] < 0.8);
  assert.ok(result.clamped[1] < -0.4 && result.clamped[1] > -0.6);
});

test('after an in-place rewrite rays and boxes find the new shape', async () => {
  const result = await page.evaluate(() => {
    const mesh = kit.makeSausage(new THREE.MeshBasicMaterial({ side: THREE.DoubleSide }), 1, 48);
    const ref = new THREE.Vector3(0, 0, 1);
    const cast = (x, y) => {
      const ray = new THREE.Raycaster(new THREE.Vector3(x, y, 5), new THREE.Vector3(0, 0, -1));
      return ray.intersectObject(mesh).length > 0;
    };
    kit.shapeSausage(mesh, new THREE.LineCurve3(new THREE.Vector3(-3, 0, 0), new THREE.Vector3(-2, 0, 0)), () => 0.1, ref);
    const firstHit = cast(-2.5, 0);
    kit.shapeSausage(mesh, new THREE.LineCurve3(new THREE.Vector3(2, 3, 0), new THREE.Vector3(3, 3, 0)), () => 0.1, ref);
    const box = new THREE.Box3().setFromObject(mesh);
    return { firstHit, movedHit: cast(2.5, 3), oldHit: cast(-2.5, 0), boxMinX: box.min.x, boxMaxY: box.max.y };
  });
  assert.equal(result.firstHit, true);
  assert.equal(result.movedHit, true);
  assert.equal(result.oldHit, false);
  assert.ok(near(result.boxMinX, 2, 1e-3));
  assert.ok(result.boxMaxY > 3.09 && result.boxMaxY <= 3.1);
});

// Draws one frame in `skin` and compares the canvas just after the halo's pass with the picture
// just before it under four CSS drop shadows of 1 px without blur, each of the previous result
// (the colour, with the alpha of the picture moved by the offset, goes under the picture).
// Answers the clear pixels that became opaque rim and the channels more than 2/255 off.
function haloAgainstDropShadows(skin, rgb) {
  return page.evaluate(({ skin, rgb }) => {
    harness.facade.applyConfig({ skin });
    const r = harness.renderer;
    const gl = r.renderer.getContext();
    const { drawingBufferWidth: width, drawingBufferHeight: height } = gl;
    const read = () => {
      const pixels = new Uint8Array(width * height * 4);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      return pixels;
    };
    const halo = r.contourHalo;
    const draw = halo.draw;
    const taken = {};
    halo.draw = (renderer) => {
      taken.before = read();
      draw.call(halo, renderer);
      taken.after = read();
    };
    try {
      r.sm.lastKey = harness.clock.now();
      harness.clock.frames(2, 16);
    } finally {
      delete halo.draw;
    }
    let picture = Float64Array.from(taken.before, (v) => v / 255);
    for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
      const next = picture.slice();
      for (let y = 0; y < height; y += 1) {
        for (let x = 0; x < width; x += 1) {
          // Rows run from the bottom: a shadow moved down comes from the row above.
          const sx = x - dx;
          const sy = y + dy;
          const shadow = sx >= 0 && sx < width && sy >= 0 && sy < height ? picture[(sy * width + sx) * 4 + 3] : 0;
          const at = (y * width + x) * 4;
          const through = 1 - picture[at + 3];
          for (let c = 0; c < 3; c += 1) next[at + c] = picture[at + c] + (rgb[c] / 255) * shadow * through;
          next[at + 3] = picture[at + 3] + shadow * through;
        }
      }
      picture = next;
    }
    let rim = 0;
    let off = 0;
    for (let i = 0; i < picture.length; i += 1) {
      if (i % 4 === 3 && taken.before[i] === 0 && taken.after[i] === 255) rim += 1;
      if (Math.abs(taken.after[i] - Math.round(picture[i] * 255)) > 2) off += 1;
    }
    return { rim, off };
  }, { skin, rgb });
}

test('the contour halo draws what four chained one-pixel drop shadows in the skin\'s halo colour draw', async () => {
  for (const [skin, rgb] of [['liquid_black', [239, 233, 220]], ['silver_fold', [220, 215, 204]]]) {
    const { rim, off } = await haloAgainstDropShadows(skin, rgb);
    assert.ok(rim > 500, `${skin}: ${rim} clear pixels became rim`);
    assert.equal(off, 0, `${skin}: channels more than 2/255 from the drop shadows' picture`);
  }
});
