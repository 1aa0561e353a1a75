// The capybara: its one skin, hanging from the neck while lifted, munching, and the
// rubber duck of its breaks (the fall, the quacks, what the duck refuses and what it
// changes on the capybara), on the fake machine with the virtual clock.
import test, { after } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './lib/session.mjs';

const harnessPage = useHarness();

// The page's helpers for these tests.
function capybaraHelpers() {
  window.buildCapybara = async ({ config = {}, handlers = {}, reduceMotion = false } = {}) => {
    await harness.build({ config: { skin: 'zen_capybara', ...config }, handlers });
    harness.facade.setReduceMotion(reduceMotion);
    return harness.renderer;
  };
  // Client coordinates of a point given in the space of one of the renderer's objects.
  window.clientOf = (object, x = 0, y = 0, z = 0) => {
    harness.renderer.scene.updateMatrixWorld(true);
    const p = object.localToWorld(new THREE.Vector3(x, y, z));
    return harness.clientPointOfWorld(p.x, p.y, p.z);
  };
  // Puts the fake machine into the rest reminder and runs frames until the duck has settled.
  window.startBreak = (ms = 900) => {
    harness.sm.mode = 'break_reminder';
    harness.clock.frames(Math.round(ms / 20), 20);
  };
  window.endBreak = (ms = 400) => {
    harness.sm.mode = 'awake';
    harness.clock.frames(Math.round(ms / 20), 20);
  };
  window.quackNotes = () => [...harness.renderer.overlay.chipLayer.querySelectorAll('.duck-quack-note')];
}

// Runs fn in the harness page, with the helpers in place.
async function inPage(fn) {
  await harnessPage.page.evaluate(capybaraHelpers);
  return harnessPage.page.evaluate(fn);
}

after(() => {
  assert.deepEqual(harnessPage.session.pageErrors, []);
});

test('setSkin keeps the capybara\'s one skin whatever id it is given: its id, palette, hit colour, desk and halo', async () => {
  const result = await inPage(async () => {
    await buildCapybara();
    const r = harness.renderer;
    const hex = (colour) => `#${colour.getHexString()}`;
    return ['zen_capybara', 'liquid_black', 'ink_spider', 'no_such_skin', ''].map((id) => {
      for (const colour of [r.M.fur.color, r.M.snout.color, r.duck.M.body.color, r.hitColor, r.baseMat.color]) colour.set('#000000');
      r.contourHalo.setColor('#000000');
      r.setSkin(id);
      return {
        asked: id,
        skin: r.config.skin,
        fur: hex(r.M.fur.color),
        snout: hex(r.M.snout.color),
        duck: hex(r.duck.M.body.color),
        hit: hex(r.hitColor),
        deskBase: hex(r.baseMat.color),
        halo: hex(r.contourHalo.color),
      };
    });
  });
  for (const { asked, ...skin } of result) {
    assert.deepEqual(skin, {
      skin: 'zen_capybara', fur: '#dbb389', snout: '#936d56', duck: '#f7dc67', hit: '#f5c758', deskBase: '#46382f', halo: '#efe6d8',
    }, `setSkin(${JSON.stringify(asked)})`);
  }
});

test('drag motion is clamped to ±4 stage widths a second and ±0.45 of the stage, and what is not a finite number counts as 0', async () => {
  const result = await inPage(async () => {
    await buildCapybara();
    const { clock, facade } = harness;
    const r = harness.renderer;
    const cases = [
      [[1.5, -0.5, 0.2, -0.1], [1.5, -0.5, 0.2, -0.1]],
      [[9, -9, 2, -2], [4, -4, 0.45, -0.45]],
      [[NaN, Infinity, -Infinity, '0.3'], [0, 0, 0, 0]],
      [[undefined, null, {}, 1.5], [0, 0, 0, 0.45]],
    ];
    harness.liftPet(0, 0, 0, 0);
    return cases.map(([args, expected]) => {
      facade.updateDragMotion(...args);
      const taken = [r.drag.dragVx, r.drag.dragVy, r.drag.dragOffsetX, r.drag.dragOffsetY];
      clock.frames(30, 20);
      const pose = [...r.capy.position.toArray(), ...r.capy.rotation.toArray().slice(0, 3), ...r.head.position.toArray()];
      return { taken, expected, poseFinite: pose.every(Number.isFinite) };
    });
  });
  for (const { taken, expected, poseFinite } of result) {
    assert.deepEqual(taken, expected);
    assert.ok(poseFinite, `the lifted pose stays finite after ${JSON.stringify(expected)}`);
  }
});

test('lifted, the capybara hangs and swings from its neck with its desk gone; set down, it bounces and squashes wide', async () => {
  const result = await inPage(async () => {
    const r = await buildCapybara({ reduceMotion: true });
    const { clock, facade, sm } = harness;
    const kicks = [];
    facade.setDragState(true);
    kicks.push(r.drag.dragBounceVel);
    facade.setDragState(true);
    kicks.push(r.drag.dragBounceVel);
    facade.updateDragMotion(2.5, 0, 0.2, 0);
    clock.frames(60, 20);
    const neck = r.capy.localToWorld(new THREE.Vector3(0, 2.05, 0));
    const lifted = { roll: r.capy.rotation.z, neckX: neck.x, desk: r.board.visible, mouse: r.mouseGroup.visible, restBlend: r.forepaws()[0].restBlend };
    const bounceBefore = r.drag.dragBounceVel;
    sm.dragging = false;
    facade.setDragState(false);
    kicks.push(r.drag.dragBounceVel - bounceBefore);
    const cleared = [r.drag.dragVx, r.drag.dragVy, r.drag.dragOffsetX, r.drag.dragOffsetY];
    facade.setDragState(false);
    kicks.push(r.drag.dragBounceVel - bounceBefore);
    let lowest = 0;
    let widest = 0;
    for (let i = 0; i < 60; i += 1) {
      clock.frame(20);
      lowest = Math.min(lowest, r.drag.dragBounce);
      widest = Math.max(widest, r.torso.scale.x / r.torso.scale.y);
    }
    return { kicks, lifted, cleared, lowest, widest, settled: Math.abs(r.drag.dragBounce) < 0.005 && r.drag.dragBlend < 0.01 };
  });
  const [lift, repeatedLift, drop, repeatedDrop] = result.kicks;
  assert.equal(lift, 3.2, 'a lift kicks the bounce up by 3.2');
  assert.equal(repeatedLift, 3.2, 'a repeated lift does nothing');
  assert.ok(Math.abs(drop + 4.2) < 1e-9, `a set-down adds −4.2 to the bounce (${drop})`);
  assert.ok(Math.abs(repeatedDrop + 4.2) < 1e-9, 'a repeated set-down does nothing');
  const { roll, neckX, desk, mouse, restBlend } = result.lifted;
  assert.ok(roll < -0.1, `it swings against the drag (${roll})`);
  assert.ok(Math.abs(neckX - 0.2 * 0.55) < 0.02, `the neck stays under the hand (${neckX})`);
  assert.deepEqual([desk, mouse], [false, false], 'the keyboard and mouse shrink away');
  assert.ok(restBlend > 0.99, 'the paws are tucked');
  assert.deepEqual(result.cleared, [0, 0, 0, 0]);
  assert.ok(result.lowest < -0.1 && result.lowest >= -0.32, `a downward bounce within its clamp (${result.lowest})`);
  assert.ok(result.widest > (0.92 / 0.98) * 1.03, `the torso squashes wide (${result.widest})`);
  assert.ok(result.settled);
});

test('in the idle act lick the capybara munches: the mouth dot shows in the first half of each 680 ms cycle, never under reduced motion', async () => {
  const result = await inPage(async () => {
    const munch = async (reduce) => {
      await buildCapybara({ reduceMotion: reduce });
      const { clock, sm } = harness;
      sm.act = 'lick';
      sm.actUntil = clock.now() + 3200;
      const frames = [];
      for (let i = 0; i < 68; i += 1) {
        clock.frame(20);
        frames.push({ open: Math.sin((2 * Math.PI * clock.now()) / 680), dot: harness.renderer.munchDot.visible });
      }
      return frames;
    };
    return { moving: await munch(false), still: await munch(true) };
  });
  const shown = result.moving.filter((f) => f.dot);
  assert.ok(shown.length > 15, `the dot shows in each cycle (${shown.length} of 68 frames)`);
  assert.ok(shown.every((f) => f.open > 0), 'only while the mouth opens');
  assert.ok(result.moving.filter((f) => f.open > 0.5).every((f) => f.dot), 'whenever it is well open');
  assert.equal(result.still.filter((f) => f.dot).length, 0);
});

test('the duck falls 1.18 onto the crown in 420 ms, growing from 0.68, and lands with a squash that dips the head; under reduced motion it is there at once', async () => {
  const result = await inPage(async () => {
    const fall = async (reduce) => {
      await buildCapybara({ reduceMotion: reduce });
      const { clock, sm } = harness;
      const duck = harness.renderer.duck;
      sm.mode = 'break_reminder';
      const frames = [];
      for (let i = 0; i < 30; i += 1) {
        clock.frame(20);
        frames.push({
          t: clock.now() - duck.enteredAt,
          y: duck.pivot.position.y,
          k: duck.pivot.scale.x,
          shadow: duck.shadow.material.opacity,
          squash: duck.springPos,
          nudge: duck.headNudgePos,
        });
      }
      return frames;
    };
    return { moving: await fall(false), still: await fall(true) };
  });
  const { moving, still } = result;
  assert.deepEqual([moving[0].t, moving[0].y, moving[0].k, moving[0].shadow], [0, 1.18, 0.68, 0]);
  const landing = moving.findIndex((f) => f.t >= 420);
  const falling = moving.slice(0, landing);
  assert.ok(falling.every((f, i) => i === 0 || f.y < falling[i - 1].y), 'it falls faster and faster');
  assert.ok(falling.every((f, i) => i === 0 || f.k >= falling[i - 1].k), 'it grows as it falls');
  assert.equal(moving[landing].y, 0);
  assert.ok(Math.abs(moving[landing].squash + 0.18) < 1e-9 && Math.abs(moving[landing].nudge + 0.045) < 1e-9,
    `the landing squashes the duck and dips the head (${moving[landing].squash}, ${moving[landing].nudge})`);
  assert.ok(moving.slice(0, landing).every((f) => f.squash === 0 && f.nudge === 0), 'nothing kicks before the landing');
  assert.deepEqual([still[0].y, still[0].k, still[0].shadow], [0, 1, 0.24]);
  assert.ok(still.every((f) => f.squash === 0 && f.nudge === 0), 'no landing squash under reduced motion');
});

test('each poke of the duck quacks: the page hears it, a label floats up as plain text, the springs stay in their ranges', async () => {
  const result = await inPage(async () => {
    const heard = [];
    await buildCapybara({ handlers: { onDuckQuack: (kind) => heard.push(kind) } });
    const { clock, facade } = harness;
    const r = harness.renderer;
    startBreak();
    const tap = clientOf(r.duck.pivot, 0, 0.3, 0);
    // Every markup write into the overlay while the duck quacks.
    const markup = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
    let markupWrites = 0;
    Object.defineProperty(Element.prototype, 'innerHTML', {
      configurable: true,
      get() { return markup.get.call(this); },
      set(value) {
        if (r.overlay.chipLayer.contains(this) || this.classList.contains('duck-quack-note')) markupWrites += 1;
        markup.set.call(this, value);
      },
    });
    const pokes = [];
    try {
      for (let i = 0; i < 5; i += 1) {
        pokes.push([facade.hitTestRubberDuck(tap.x, tap.y), facade.pokeRubberDuck(tap.x, tap.y)]);
        clock.frames(3, 20);
      }
    } finally {
      Object.defineProperty(Element.prototype, 'innerHTML', markup);
    }
    const notes = quackNotes().map((el) => ({ text: el.textContent, plain: el.childNodes.length === 1 && el.firstChild.nodeType === Node.TEXT_NODE }));
    const host = harness.stage.getBoundingClientRect();
    const first = quackNotes()[0].getBoundingClientRect();
    const firstCentre = { x: first.left + first.width / 2 - host.left, y: first.top + first.height / 2 - host.top };
    let lowestSquash = 0;
    let lowestNudge = 0;
    for (let i = 0; i < 12; i += 1) {
      facade.pokeRubberDuck(tap.x, tap.y);
      clock.frame(20);
      lowestSquash = Math.min(lowestSquash, r.duck.springPos);
      lowestNudge = Math.min(lowestNudge, r.duck.headNudgePos);
    }
    clock.frames(60, 20);
    return {
      pokes, notes, markupWrites, heard, lowestSquash, lowestNudge, left: quackNotes().length,
      tap: { x: tap.x - host.left, y: tap.y - host.top }, firstCentre,
    };
  });
  assert.deepEqual(result.pokes, Array(5).fill([true, true]));
  assert.deepEqual(result.notes.map((n) => n.text), ['嘎!', '嘎嘎!', '嘎 ♪', '嘎!', '嘎!']);
  assert.ok(result.notes.every((n) => n.plain), 'each label is one text node');
  assert.equal(result.markupWrites, 0, 'the labels are set as text, never as markup');
  assert.deepEqual(result.heard, Array(17).fill('poke'));
  assert.ok(Math.abs(result.firstCentre.x - (result.tap.x - 14)) <= 8 + 14 + 1, `the first label starts by the tap (${JSON.stringify(result)})`);
  assert.ok(result.firstCentre.y < result.tap.y - 28, 'and floats up from above it');
  assert.ok(result.lowestSquash < -0.3 && result.lowestSquash >= -0.42, `rapid pokes squash the duck down to its limit (${result.lowestSquash})`);
  assert.ok(result.lowestNudge < -0.05 && result.lowestNudge >= -0.14, `and dip the head within its limit (${result.lowestNudge})`);
  assert.equal(result.left, 0, 'the labels go when their life is over');
});

test('the duck refuses pokes outside a break and while it leaves, and is gone 280 ms after the break ends', async () => {
  const result = await inPage(async () => {
    const heard = [];
    await buildCapybara({ handlers: { onDuckQuack: (kind) => heard.push(kind) } });
    const { clock, facade } = harness;
    const r = harness.renderer;
    const crown = () => clientOf(r.duck.object, 0, 0.3, 0);
    const attempt = () => {
      const at = crown();
      const springs = [r.duck.springPos, r.duck.headNudgePos];
      const answer = { hit: facade.hitTestRubberDuck(at.x, at.y), poked: facade.pokeRubberDuck(at.x, at.y) };
      return { ...answer, unchanged: springs[0] === r.duck.springPos && springs[1] === r.duck.headNudgePos };
    };
    clock.frames(5, 20);
    const beforeBreak = attempt();
    startBreak();
    harness.sm.mode = 'awake';
    clock.frame(20);
    const leaving = { ...attempt(), exiting: r.duck.exiting };
    clock.frames(14, 20);
    const gone = { ...attempt(), shown: r.duck.shown };
    return { beforeBreak, leaving, gone, heard, notes: quackNotes().length };
  });
  const refused = { hit: false, poked: false, unchanged: true };
  assert.deepEqual(result.beforeBreak, refused);
  assert.deepEqual(result.leaving, { ...refused, exiting: true });
  assert.deepEqual(result.gone, { ...refused, shown: false });
  assert.deepEqual([result.heard, result.notes], [[], 0]);
});

test('a tap on the duck is no tap on the head: the crown is head until the duck sits on it, then the duck\'s', async () => {
  const result = await inPage(async () => {
    await buildCapybara();
    const { clock, facade, sm } = harness;
    const r = harness.renderer;
    const probe = (at) => {
      r.canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: at.x, clientY: at.y, bubbles: true }));
      return { head: facade.hitTestHead(at.x, at.y), duck: facade.hitTestRubberDuck(at.x, at.y), cursor: r.canvas.style.cursor };
    };
    clock.frames(5, 20);
    const crownAt = () => clientOf(r.duck.object, 0, 0.06, 0);
    const cheekAt = () => clientOf(r.head, 0.45, 0.1, 0.7);
    const awake = { crown: probe(crownAt()), cheek: probe(cheekAt()) };
    startBreak();
    const inBreak = { crown: probe(crownAt()), cheek: probe(cheekAt()) };
    sm.mode = 'sleepy';
    clock.frames(40, 20);
    const asleep = probe(cheekAt());
    return { awake, inBreak, asleep };
  });
  assert.deepEqual(result.awake.crown, { head: 1, duck: false, cursor: 'grab' });
  assert.deepEqual(result.awake.cheek, { head: -1, duck: false, cursor: 'grab' }, 'right of the head centre is −1');
  assert.deepEqual(result.inBreak.crown, { head: 0, duck: true, cursor: 'pointer' });
  assert.deepEqual(result.inBreak.cheek, { head: -1, duck: false, cursor: 'grab' });
  assert.equal(result.asleep.head, 0);
});

test('hit rectangles: head, body, keyboard and mouse; the duck\'s while it sits on the crown; a hidden duck never widens the head\'s', async () => {
  const result = await inPage(async () => {
    await buildCapybara();
    const { clock, facade } = harness;
    const r = harness.renderer;
    // The rectangles as reported, and the head's as it would be without the duck.
    const rects = () => {
      const reported = facade.getNormalizedHitRects();
      r.head.remove(r.duck.object);
      const headAlone = facade.getNormalizedHitRects()[0];
      r.head.add(r.duck.object);
      return { reported, headAlone };
    };
    clock.frames(5, 20);
    const idle = rects();
    startBreak();
    const inBreak = rects();
    endBreak(1500);
    return { idle, inBreak, afterBreak: rects() };
  });
  const { idle, inBreak, afterBreak } = result;
  assert.equal(idle.reported.length, 4);
  assert.deepEqual(idle.reported[0], idle.headAlone, 'before the first break the hidden duck adds nothing to the head\'s rectangle');
  assert.equal(inBreak.reported.length, 5);
  const [head, , , , duck] = inBreak.reported;
  assert.ok(head.y < inBreak.headAlone.y - 0.05, 'the duck on the crown raises the head\'s rectangle');
  assert.ok(duck.y >= head.y && duck.y + duck.h <= head.y + head.h + 1e-4, 'the duck\'s rectangle lies within the head\'s');
  assert.equal(afterBreak.reported.length, 4);
  assert.deepEqual(afterBreak.reported[0], afterBreak.headAlone, 'nor once it has left');
});

test('while the duck sits on the crown the LED clock stands higher and the headband makes room; glasses stay on', async () => {
  const result = await inPage(async () => {
    const wear = async (style) => {
      await buildCapybara({ config: { headphoneMode: 'always', headphoneStyle: style } });
      const { clock, sm } = harness;
      const r = harness.renderer;
      Object.assign(sm, { pomoPhase: 'focus', focusRemainingSec: 1500 });
      const look = () => ({
        worn: r.headphonesGroup.visible && r.headphoneModels[style].visible,
        clockTop: parseFloat(r.overlay.pomoLedEl.style.top),
      });
      clock.frames(5, 20);
      const seated = look();
      sm.mode = 'break_reminder';
      clock.frame(20);
      const dropping = look();
      clock.frames(45, 20);
      const perched = look();
      sm.mode = 'awake';
      clock.frame(20);
      const leaving = look();
      clock.frames(20, 20);
      return { seated, dropping, perched, leaving, left: look() };
    };
    return { classic: await wear('classic'), retro: await wear('retro'), glasses: await wear('glasses') };
  });
  for (const style of ['classic', 'retro']) {
    const w = result[style];
    assert.deepEqual([w.seated, w.dropping, w.perched, w.leaving, w.left].map((s) => s.worn), [true, false, false, false, true], style);
  }
  const g = result.glasses;
  assert.deepEqual([g.seated, g.dropping, g.perched, g.leaving, g.left].map((s) => s.worn), [true, true, true, true, true]);
  assert.ok(g.perched.clockTop < g.seated.clockTop - 8, `the clock rises over the duck (${g.seated.clockTop} → ${g.perched.clockTop})`);
  assert.ok(Math.abs(g.left.clockTop - g.seated.clockTop) < 2, 'and comes back down once the duck has left');
});

test('petted, the bar eyes close into happy arcs and the blush deepens and grows; afterwards both come back as they were', async () => {
  const result = await inPage(async () => {
    await buildCapybara();
    const { clock, sm } = harness;
    const r = harness.renderer;
    const face = () => {
      const blush = r.blushPatches.slots[0];
      blush.computeBoundingBox();
      const box = blush.boundingBox;
      return {
        arcs: r.happyArcs.visible,
        bars: r.eyeBars.mesh.visible,
        blush: r.M.blush.color.toArray().map((v) => Math.round(v * 255)),
        opacity: Number(r.M.blush.opacity.toFixed(3)),
        width: Number((box.max.x - box.min.x).toFixed(4)),
      };
    };
    // A look aside moves the eyes but leaves the blush as it is.
    sm.act = 'lookL';
    clock.frames(30, 20);
    sm.act = null;
    clock.frames(30, 20);
    const before = face();
    sm.happyUntil = clock.now() + 1500;
    clock.frames(60, 20);
    const petted = face();
    clock.frames(80, 20);
    return { before, petted, after: face() };
  });
  const { before, petted, after } = result;
  assert.deepEqual([before.arcs, before.bars, before.blush, before.opacity], [false, true, [241, 156, 135], 0.68]);
  assert.deepEqual([petted.arcs, petted.bars, petted.blush, petted.opacity], [true, false, [236, 124, 109], 0.92]);
  assert.ok(Math.abs(petted.width / before.width - 1.16) < 0.03, `the blush grows by 16 % (${petted.width / before.width})`);
  assert.deepEqual(after, before);
});

test('the joined meshes draw each part where it is: the mouth munching, the ears and the duck quacking, the hind feet lifted', async () => {
  const result = await inPage(async () => {
    const r = await buildCapybara();
    const { clock, facade, sm } = harness;
    const point = new THREE.Vector3();
    const drawn = new THREE.Vector3();
    // Per part: the join, the part's slot, the part's mesh and the points the slot draws it by.
    const entries = (joins) => joins.flatMap((join) => join.parts.map((part, n) => [join, n, part.node, part.shape.attributes.position.array]));
    const [hindRims, hindPads] = r.hindFeet.children;
    const hind = [[r.limbRims, 4, hindRims, hindRims.geometry.attributes.position.array],
      [r.limbFills, 6, hindPads, hindPads.geometry.attributes.position.array]];
    // The farthest any drawn point lies from where its part puts it, and whether every hidden
    // part's slot draws nothing.
    const gap = (list) => {
      r.scene.updateMatrixWorld(true);
      let farthest = 0;
      let hiddenDrawn = false;
      for (const [join, n, mesh, points] of list) {
        const slot = join.drawnPoints(n);
        let shown = true;
        for (let p = mesh; p && p !== r.scene; p = p.parent) shown = shown && p.visible;
        if (!shown) {
          hiddenDrawn = hiddenDrawn || slot.some((v) => v !== 0);
          continue;
        }
        for (let i = 0; i < points.length; i += 3 * 7) {
          point.fromArray(points, i).applyMatrix4(mesh.matrixWorld);
          drawn.fromArray(slot, i).applyMatrix4(join.mesh.matrixWorld);
          farthest = Math.max(farthest, point.distanceTo(drawn));
        }
      }
      return { farthest, hiddenDrawn };
    };
    const centre = (object) => new THREE.Box3().setFromObject(object).getCenter(new THREE.Vector3());
    const head = entries(r.drawnHead);
    const duck = entries(r.duck.drawn);

    clock.frames(5, 20);
    const restFeet = centre(r.hindFeet);
    const seated = gap([...head, ...hind]);
    sm.act = 'lick';
    sm.actUntil = clock.now() + 3200;
    for (let i = 0; i < 60 && !r.munchDot.visible; i += 1) clock.frame(20);
    clock.frames(3, 20);
    const munching = { ...gap(head), dot: r.munchDot.visible, mouthDrop: -r.mouthGroup.position.y };
    sm.act = null;

    startBreak();
    const restEar = r.ears[0].rotation.z;
    const tap = clientOf(r.duck.pivot, 0, 0.3, 0);
    facade.pokeRubberDuck(tap.x, tap.y);
    // A quarter into the ears' twitch, the bill open.
    clock.frames(4, 20);
    const quacking = {
      ...gap([...head, ...duck]),
      billOpen: r.duck.mouthInside.visible,
      earTurned: Math.abs(r.ears[0].rotation.z - restEar),
      wing: Math.abs(r.duck.wings[0].rotation.x),
    };
    endBreak();

    harness.liftPet(2.5, 0.6, 0.2, -0.1);
    clock.frames(40, 20);
    const lifted = { ...gap([...head, ...hind]), feetMoved: centre(r.hindFeet).distanceTo(restFeet) };
    return { seated, munching, quacking, lifted };
  });
  const { munching, quacking, lifted } = result;
  for (const [name, moment] of Object.entries(result)) {
    assert.ok(moment.farthest < 1e-4, `${name}: every part drawn where it is (${moment.farthest})`);
    assert.equal(moment.hiddenDrawn, false, `${name}: no hidden part drawn`);
  }
  assert.ok(munching.dot && munching.mouthDrop > 0.003, `the mouth opened (${munching.mouthDrop})`);
  assert.ok(quacking.billOpen && quacking.earTurned > 0.02 && quacking.wing > 0.01, JSON.stringify(quacking));
  assert.ok(lifted.feetMoved > 0.2, `the hind feet rose (${lifted.feetMoved})`);
});
