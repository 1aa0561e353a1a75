// The renderer layer under other species' values than the cat's: a plain pet
// (desk and overlay, no model) built with a table of values, on the fake machine.
import test from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './lib/session.mjs';

const harnessPage = useHarness();

const CHIP_RULES = [
  ['the cat\'s: a new chip ends the older one', {}, { total: 20, live: 1, offsets: [0] }],
  ['the frog\'s: a chip per landing, stacked 12 px, at most 18', {
    chips: { birth: 'frame', endOlder: false, stack: 'sameKey', stackPx: 12, stackMax: 99, tap: 'none', release: 'minTap', limit: 18 },
  }, { total: 18, live: 18, offsets: [24, 216] }],
  ['the capybara\'s: the live chip of the code is reborn', {
    chips: { reuse: true, endOlder: false, stack: 'near', stackPx: 20, stackMax: 99, held: 'event', release: 'timer' },
  }, { total: 1, live: 1, offsets: [0] }],
];

for (const [name, values, expected] of CHIP_RULES) {
  test(`twenty landings of a held key follow the chip rule of the species values: ${name}`, async () => {
    const result = await harnessPage.page.evaluate(async (speciesValues) => {
      await harness.buildPlainSpecies(speciesValues);
      const { clock, sm } = harness;
      sm.press('KeyA', clock.now());
      for (let i = 0; i < 20; i += 1) {
        sm.land('KeyA', 'A', clock.now());
        clock.frame(10);
      }
      const { chips } = harness.renderer.overlay;
      const live = chips.filter((c) => !c.gone);
      return { total: chips.length, live: live.length, offsets: [...new Set([live[0].stackOffset, live.at(-1).stackOffset])] };
    }, values);
    assert.deepEqual(result, expected);
  });
}

const KEY_MODELS = [
  ['the cat\'s: sunk at once, no glow without a landing, none after', {}, {
    held: { y: 0.1, scaleY: 1, glow: 0 }, released: { y: 0.145, glow: 0 },
  }],
  ['the capybara\'s: eased down and squashed, lit while held, falling 5 per second after', {
    keyPress: { rate: 30, squash: 0.55 }, keyGlow: { held: 'full' },
  }, {
    held: { y: 0.1004, scaleY: 0.5537, glow: 1 }, released: { y: 0.1446, glow: 0.2 },
  }],
  ['the spider\'s: lit by 65 % a frame while held, easing out at rate 12', {
    caps: { rest: 0.15, pressed: 0.1 }, keyPress: { rate: 28 }, keyGlow: { held: 'rise', heldRate: 0.65, fall: 'ease', fallRate: 12 },
  }, {
    held: { y: 0.1006, scaleY: 1, glow: 1 }, released: { y: 0.1494, glow: 0.1466 },
  }],
];

for (const [name, values, expected] of KEY_MODELS) {
  test(`a held key sinks and glows by the key model of the species values: ${name}`, async () => {
    const result = await harnessPage.page.evaluate(async (speciesValues) => {
      await harness.buildPlainSpecies(speciesValues);
      const { clock, sm } = harness;
      const k = harness.renderer.keyMap.get('KeyF');
      const look = () => ({ y: Number(k.mesh.position.y.toFixed(4)), scaleY: Number(k.mesh.scale.y.toFixed(4)), glow: Number(k.glow.toFixed(4)) });
      sm.press('KeyF', clock.now());
      clock.frames(10, 16);
      const held = look();
      sm.release('KeyF', clock.now());
      clock.frames(10, 16);
      const { scaleY, ...released } = look();
      return { held, released };
    }, values);
    assert.deepEqual(result, expected);
  });
}

test('a desk without a mouse, with a fixed skin and no halo, still places, colours and hit-tests its keyboard', async () => {
  const result = await harnessPage.page.evaluate(async () => {
    await harness.buildPlainSpecies({ mouse: false, fixedSkin: 'ink_spider', halo: false, unit: 0.185, z0: 0.96, deskDx: 0.32 });
    const { resolveDeskTheme, getSkinById } = await import('/src/engine/liquidCatConfig.js');
    const r = harness.renderer;
    const f = harness.facade;
    const key = (code) => {
      const k = r.keyMap.get(code);
      return { x: Number(k.x.toFixed(4)), row: k.row, nx: Number(k.nx.toFixed(4)) };
    };
    const esc = harness.keyClientPoint('Escape');
    const before = {
      mouse: r.mouseGroup,
      hitMouse: f.hitTestMouse(esc.x, esc.y),
      hitKey: f.hitTestKey(esc.x, esc.y),
      rects: f.getNormalizedHitRects().length,
      halo: r.contourHalo ?? null,
      base: `#${r.baseMat.color.getHexString()}`,
      theme: `#${new THREE.Color(resolveDeskTheme(getSkinById('ink_spider'), r.config).base).getHexString()}`,
      keys: { Escape: key('Escape'), Space: key('Space'), Numpad0: key('Numpad0') },
    };
    f.applyConfig({ leftHandedMouse: true, skin: 'silver_fold' });
    harness.clock.frame(16);
    return { before, after: { mainX: r.mainCentreX, skin: r.skin.id, escape: key('Escape') } };
  });
  const { before: b, after: a } = result;
  assert.equal(b.mouse, null);
  assert.equal(b.hitMouse, false);
  assert.deepEqual(b.hitKey, { code: 'Escape', label: 'Esc' });
  assert.equal(b.rects, 1, 'the keyboard base only');
  assert.equal(b.halo, null, 'no contour halo');
  assert.equal(b.base, b.theme);
  assert.deepEqual(b.keys.Escape, { x: 1.615, row: 4, nx: 0.9667 });
  assert.deepEqual(b.keys.Space, { x: 0.32, row: 0, nx: 0.5 });
  assert.ok(b.keys.Numpad0.nx < 0 && b.keys.Numpad0.row === 0, `Numpad0 at ${JSON.stringify(b.keys.Numpad0)}`);
  assert.equal(a.mainX, -0.32);
  assert.equal(a.skin, 'ink_spider', 'a skin patch does not switch a fixed skin');
  assert.equal(a.escape.x, 0.975);
});

test('queues drained in every frame make chips while the host has no size; the cat\'s wait for a drawn frame', async () => {
  const result = await harnessPage.page.evaluate(async () => {
    const chipsWithoutSize = async (speciesValues) => {
      await harness.buildPlainSpecies(speciesValues);
      const { clock, sm } = harness;
      harness.stage.style.display = 'none';
      try {
        sm.press('KeyA', clock.now());
        sm.land('KeyA', 'A', clock.now());
        clock.frames(3, 16);
        return harness.renderer.overlay.chips.length;
      } finally {
        harness.stage.style.display = '';
      }
    };
    return { cat: await chipsWithoutSize({}), every: await chipsWithoutSize({ drainQueues: 'every' }) };
  });
  assert.deepEqual(result, { cat: 0, every: 1 });
});

test('a species renderer with a misspelt hook fails to build and leaves the host as it was', async () => {
  const result = await harnessPage.page.evaluate(async () => {
    const { DeskRenderer } = await import('/src/engine/deskRenderer.js');
    class Misspelt extends DeskRenderer {
      _updatePett() {}
    }
    harness.dispose();
    const marker = document.createElement('p');
    marker.id = 'marker';
    harness.stage.replaceChildren(marker);
    try {
      await harness.build({ renderers: { cat: Misspelt } });
      return { built: true };
    } catch (e) {
      return { message: e.message, children: [...harness.stage.children].map((c) => c.id) };
    }
  });
  assert.deepEqual(result, {
    message: 'Misspelt defines _updatePett, a misspelt species hook? (did you mean "_updatePet"?)',
    children: ['marker'],
  });
});

test('merged and joined shapes keep each part\'s triangles on its own points, moved by its matrix', async () => {
  const result = await harnessPage.page.evaluate(async () => {
    await harness.buildPlainSpecies({});
    const { mergeGeometries, JoinedShapes } = await import('/src/engine/joinedParts.js');
    const box = () => new THREE.BoxGeometry(1, 1, 1);
    const lifted = new THREE.Matrix4().makeTranslation(0, 10, 0);
    const merged = mergeGeometries([box(), box()], [null, lifted]);
    const points = box().attributes.position.count;
    const firstOfSecond = merged.index.array[box().index.count];

    const joined = new JoinedShapes([box(), box()], new THREE.MeshBasicMaterial());
    joined.write(1, box().attributes.position.array, lifted);
    joined.slots[0].attributes.position.array.fill(0);
    joined.slots[0].attributes.position.array[0] = -5;
    joined.commit();
    const joinedPosition = joined.mesh.geometry.attributes.position;

    const huge = mergeGeometries([new THREE.SphereGeometry(1, 400, 200)]);
    return {
      points: merged.attributes.position.count === 2 * points,
      secondIndexed: firstOfSecond >= points,
      mergedHeight: [merged.boundingBox.min.y, merged.boundingBox.max.y],
      joinedBox: [joined.mesh.geometry.boundingBox.min.x, joined.mesh.geometry.boundingBox.max.y],
      joinedUploads: joinedPosition.version > 0,
      hugeIndex: huge.index.array.constructor.name,
    };
  });
  assert.deepEqual(result, {
    points: true, secondIndexed: true, mergedHeight: [-0.5, 10.5], joinedBox: [-5, 10.5], joinedUploads: true, hugeIndex: 'Uint32Array',
  });
});

test('a joined mesh with lazy bounds is still hit and measured where it was moved to', async () => {
  const result = await harnessPage.page.evaluate(async () => {
    await harness.buildPlainSpecies({});
    const { JoinedShapes } = await import('/src/engine/joinedParts.js');
    const box = new THREE.BoxGeometry(1, 1, 1);
    const joined = new JoinedShapes([box, box], new THREE.MeshBasicMaterial(), 0, { lazyBounds: true });
    const mesh = joined.mesh;
    mesh.updateMatrixWorld(true);
    const rayAt = (x) => new THREE.Raycaster(new THREE.Vector3(x, 0, 5), new THREE.Vector3(0, 0, -1)).intersectObject(mesh).length > 0;
    const widthOf = () => new THREE.Box3().setFromObject(mesh).max.x;
    joined.commit();
    const before = { hitAt0: rayAt(0), hitAt8: rayAt(8), right: widthOf() };
    const moved = new THREE.Matrix4().makeTranslation(8, 0, 0);
    joined.write(0, box.attributes.position.array, moved);
    joined.write(1, box.attributes.position.array, moved);
    const version = mesh.geometry.attributes.position.version;
    joined.commit();
    return {
      before,
      after: { hitAt0: rayAt(0), hitAt8: rayAt(8), right: widthOf() },
      uploads: mesh.geometry.attributes.position.version > version,
    };
  });
  assert.deepEqual(result, {
    before: { hitAt0: true, hitAt8: false, right: 0.5 },
    after: { hitAt0: false, hitAt8: true, right: 8.5 },
    uploads: true,
  });
});

// Three boxes drawn by one JoinedParts: `a` and `c` straight in the space, `b` in a group of it.
// Each case changes the parts and syncs; the result is what the joined mesh then draws: for each
// part, how far its drawn points lie from where its stand-in puts them (null: not drawn), its
// drawn colour, and the stretches of the position and colour buffers marked for upload.
const JOINED_PARTS_CASES = [
  ['first sync: every part drawn where it stands, in its colour', 'tail', () => {}, {
    drawn: { a: 0, b: 0, c: 0 }, colours: { a: 'ff0000', b: '00ff00', c: '0000ff' }, positions: ['a', 'c'], colours_: ['a', 'c'],
  }],
  ['nothing changed: nothing written', 'tail', () => {}, {
    drawn: { a: 0, b: 0, c: 0 }, positions: null, colours_: null,
  }, true],
  ['the last part hidden (tail): the draw ends before it, its slot folded', 'tail', ({ c }) => {
    c.visible = false;
  }, { drawn: { a: 0, b: 0, c: null }, positions: ['c', 'c'], colours_: null }, true],
  ['a middle part hidden by its group (compact): the index leaves it out', 'compact', ({ group }) => {
    group.visible = false;
  }, { drawn: { a: 0, b: null, c: 0 }, positions: ['b', 'b'], colours_: null }, true],
  ['a group moved: only its part written again', 'tail', ({ group }) => {
    group.position.x = 3;
  }, { drawn: { a: 0, b: 0, c: 0 }, positions: ['b', 'b'], colours_: null }, true],
  ['a colour changed: only its part painted again', 'tail', ({ a }) => {
    a.material.color.set('#ffffff');
  }, { drawn: { a: 0, b: 0, c: 0 }, colours: { a: 'ffffff' }, positions: null, colours_: ['a', 'a'] }, true],
  ['a shape rewritten in place: its part copied again', 'tail', ({ c }) => {
    c.geometry.translate(0, 2, 0);
  }, { drawn: { a: 0, b: 0, c: 0 }, positions: ['c', 'c'], colours_: null }, true],
];

for (const [name, hiding, change, expected, afterFirst] of JOINED_PARTS_CASES) {
  test(`joined parts: ${name}`, async () => {
    const result = await harnessPage.page.evaluate(async ({ hiding, change, afterFirst }) => {
      await harness.buildPlainSpecies({});
      const { JoinedParts } = await import('/src/engine/joinedParts.js');
      const space = new THREE.Group();
      space.position.set(0.5, 0, -1);
      const group = new THREE.Group();
      group.rotation.z = 0.4;
      space.add(group);
      const box = (colour, x) => {
        const mesh = new THREE.Mesh(new THREE.BoxGeometry(0.2, 0.3, 0.4), new THREE.MeshBasicMaterial({ color: colour, visible: false }));
        mesh.position.x = x;
        return mesh;
      };
      const parts = { a: box('#ff0000', -1), b: box('#00ff00', 1), c: box('#0000ff', 2), group };
      space.add(parts.a, parts.c);
      group.add(parts.b);
      const names = ['a', 'b', 'c'];
      const joined = new JoinedParts(names.map((n) => ({ node: parts[n] })), new THREE.MeshBasicMaterial({ vertexColors: true }), { space, colours: true, hiding });
      const { position, color } = joined.mesh.geometry.attributes;
      const marked = (attribute) => {
        const { offset, count } = attribute.updateRange;
        if (count < 0) return null;
        const at = (i) => names[joined.ranges.findIndex(({ vertex, vertices }) => i >= vertex * 3 && i < (vertex + vertices) * 3)];
        return [at(offset), at(offset + count - 1)];
      };
      const clearMarks = () => {
        for (const attribute of [position, color]) attribute.updateRange.count = -1;
      };
      if (afterFirst) {
        joined.sync();
        clearMarks();
      }
      const positionVersion = position.version;
      new Function('parts', `(${change})(parts)`)(parts);
      joined.sync();
      space.updateMatrixWorld(true);
      const geometry = joined.mesh.geometry;
      const drawnElements = new Set();
      const { start, count } = geometry.drawRange;
      const end = Math.min(start + count, geometry.index.count);
      for (let i = start; i < end; i += 1) drawnElements.add(geometry.index.array[i]);
      const drawn = {};
      const colours = {};
      names.forEach((n, i) => {
        const { vertex, vertices } = joined.ranges[i];
        const isDrawn = [...Array(vertices).keys()].every((k) => drawnElements.has(vertex + k));
        if (!isDrawn) {
          drawn[n] = null;
          return;
        }
        const node = parts[n];
        const own = node.geometry.attributes.position;
        const points = joined.drawnPoints(i);
        let off = 0;
        for (let k = 0; k < own.count; k += 1) {
          const want = new THREE.Vector3().fromBufferAttribute(own, k).applyMatrix4(node.matrixWorld);
          const got = new THREE.Vector3().fromArray(points, k * 3).applyMatrix4(joined.mesh.matrixWorld);
          off = Math.max(off, want.distanceTo(got));
        }
        drawn[n] = off < 1e-6 ? 0 : off;
        colours[n] = new THREE.Color(color.getX(vertex), color.getY(vertex), color.getZ(vertex)).getHexString();
      });
      return {
        drawn,
        colours,
        positions: position.version === positionVersion ? null : marked(position),
        colours_: marked(color),
        hiddenFolded: names.every((n, i) => drawn[n] !== null || joined.drawnPoints(i).every((v) => v === 0)),
        meshShown: joined.mesh.visible,
      };
    }, { hiding, change: change.toString(), afterFirst: !!afterFirst });
    assert.deepEqual(result.drawn, expected.drawn);
    for (const [n, hex] of Object.entries(expected.colours || {})) assert.equal(result.colours[n], hex, n);
    assert.deepEqual(result.positions, expected.positions, 'positions marked for upload');
    assert.deepEqual(result.colours_, expected.colours_, 'colours marked for upload');
    assert.ok(result.hiddenFolded && result.meshShown);
  });
}

// Parts laid straight into their slots (as the toolkit lays tubes and patches) cannot be folded
// when hidden: their owner writes the slot and may not write it again when they show. Each step
// shows some of three laid parts and syncs; the joined mesh must draw exactly the shown ones, each
// with the points its owner laid.
test('joined parts: hidden laid parts are left out of the draw wherever they sit, and come back as laid', async () => {
  const steps = [[true, true, true], [true, false, true], [true, true, true], [false, true, false], [false, false, true], [true, true, false], [true, true, true]];
  const seen = await harnessPage.page.evaluate(async (steps) => {
    await harness.buildPlainSpecies({});
    const { JoinedParts } = await import('/src/engine/joinedParts.js');
    const space = new THREE.Group();
    const material = new THREE.MeshBasicMaterial({ visible: false });
    const nodes = [-1, 0, 1].map(() => new THREE.Mesh(new THREE.BoxGeometry(0.2, 0.3, 0.4), material));
    space.add(...nodes);
    const joined = new JoinedParts(nodes.map((node) => ({ node, laid: true })), new THREE.MeshBasicMaterial(), { space });
    // The owner lays each part once, in its place.
    nodes.forEach((node, n) => {
      node.geometry.translate(n - 1, 0, 0);
      node.geometry.attributes.position.needsUpdate = true;
    });
    const laid = nodes.map((node) => Array.from(node.geometry.attributes.position.array));
    return steps.map((shown) => {
      nodes.forEach((node, n) => {
        node.visible = shown[n];
      });
      joined.sync();
      const { index, attributes } = joined.mesh.geometry;
      const { start, count } = joined.mesh.geometry.drawRange;
      const elements = new Set(index.array.subarray(start, start + count));
      const drawn = joined.ranges.map(({ vertex, vertices }) => {
        const all = [...Array(vertices).keys()].every((k) => elements.has(vertex + k));
        const any = [...Array(vertices).keys()].some((k) => elements.has(vertex + k));
        return all ? 'drawn' : any ? 'partly' : 'left out';
      });
      const asLaid = nodes.every((_, n) => {
        const { vertex, vertices } = joined.ranges[n];
        return Array.from(attributes.position.array.subarray(vertex * 3, (vertex + vertices) * 3)).every((v, i) => v === laid[n][i]);
      });
      return { drawn, asLaid, meshShown: joined.mesh.visible };
    });
  }, steps);
  assert.deepEqual(seen, steps.map((shown) => ({
    drawn: shown.map((s) => (s ? 'drawn' : 'left out')), asLaid: true, meshShown: shown.some(Boolean),
  })));
});
