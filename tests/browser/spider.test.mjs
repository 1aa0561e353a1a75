// The spider on the 420 × 330 harness stage, on the fake machine: its legs, its
// postures, its corner web and mini spider, its hit tests and rectangles.
import test from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './lib/session.mjs';

const harnessPage = useHarness();
const SPIDER = { skin: 'ink_spider' };

// Runs fn in the page after building the spider with the config on the fake machine.
async function inSpider(config, fn, arg) {
  return harnessPage.page.evaluate(async ({ config, body, arg }) => {
    await harness.build({ machine: 'fake', config });
    return new Function('h', 'r', 'sm', 'clock', 'arg', `return (${body})(h, r, sm, clock, arg);`)(
      harness, harness.renderer, harness.sm, harness.clock, arg,
    );
  }, { config: { ...SPIDER, ...config }, body: fn.toString(), arg });
}

test('a pressed key goes to a front leg by the leg score: repeats on one side alternate, a held leg is passed over', async () => {
  const sequences = [
    ['KeyD tapped three times 100 ms apart', [['KeyD', 100], ['KeyD', 100], ['KeyD', 100]], ['R1', 'R0', 'R1']],
    ['KeyF and KeyJ alternating', [['KeyF', 100], ['KeyJ', 100], ['KeyF', 100], ['KeyJ', 100]], ['R1', 'L1', 'R1', 'L1']],
    ['KeyP tapped quickly twice on the left', [['KeyP', 60], ['KeyP', 60]], ['L0', 'L1']],
    ['KeyF held while KeyD and KeyG land', [['KeyF', -1], ['KeyD', 100], ['KeyG', 100]], ['R1', 'R0', 'R0']],
  ];
  for (const [name, taps, legs] of sequences) {
    const chosen = await inSpider({}, (h, r, sm, clock, steps) => {
      const out = [];
      for (const [code, holdMs] of steps) {
        sm.press(code, clock.now());
        clock.frame(16);
        out.push(r.legByCode.get(code).id);
        if (holdMs < 0) continue;
        sm.release(code, clock.now());
        clock.frame(holdMs - 16);
      }
      return out;
    }, taps);
    assert.deepEqual(chosen, legs, name);
  }
});

test('a typing leg strikes its key at cap height, lights it for the strike and dwell, and goes back to rest', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    const k = r.keyMap.get('KeyF');
    const tip = () => r.legRig.get('R1').curTip;
    const at = (ms) => {
      clock.frames(Math.round(ms / 16), 16);
      return { x: +tip().x.toFixed(3), y: +tip().y.toFixed(3), z: +tip().z.toFixed(3), down: k.down, glow: +k.glow.toFixed(2) };
    };
    sm.press('KeyF', clock.now());
    clock.frame(16);
    sm.release('KeyF', clock.now());
    return { key: { x: +k.x.toFixed(3), z: +k.z.toFixed(3) }, struck: at(160), retracted: at(400) };
  });
  assert.ok(Math.abs(result.struck.x - result.key.x) < 0.01 && Math.abs(result.struck.z - result.key.z) < 0.01, JSON.stringify(result));
  assert.ok(Math.abs(result.struck.y - 0.175) < 0.02, `on the cap: ${result.struck.y}`);
  assert.equal(result.struck.down, true, 'a released key stays lit while the leg dwells on it');
  assert.ok(result.struck.glow > 0.9);
  assert.equal(result.retracted.down, false);
  assert.ok(Math.abs(result.retracted.y - 0.44) < 0.05, `back at rest height: ${result.retracted.y}`);
});

test('in privacy mode the legs still strike but no key sinks or lights', async () => {
  const result = await inSpider({ privacyMode: true }, (h, r, sm, clock) => {
    sm.press('KeyF', clock.now());
    clock.frames(6, 16);
    const leg = r.legByCode.get('KeyF');
    return { code: leg.code, struck: clock.now() - leg.tapAt < 200, lit: r.uniqueKeys.filter((k) => k.down || k.glow > 0).length };
  });
  assert.deepEqual(result, { code: null, struck: true, lit: 0 });
});

const DESKS = [
  ['a right-hand mouse', {}, { perch: 0.32, mini: -1.76 }],
  ['a left-hand mouse', { leftHandedMouse: true }, { perch: -0.32, mini: 1.76 }],
  ['the keypad and a right-hand mouse', { showNumpad: true }, { perch: 0.56, mini: -2.14 }],
  ['the keypad and a left-hand mouse', { showNumpad: true, leftHandedMouse: true }, { perch: 0.04, mini: 1.94 }],
];

for (const [name, config, expected] of DESKS) {
  test(`with ${name} the spider perches over the keyboard's centre and the mini spider rests on the mouse's side`, async () => {
    const built = await inSpider(config, (h, r, sm, clock) => {
      clock.frames(60, 16);
      return { perch: +r.spiderPos.x.toFixed(3), mini: +r.miniSpider.x.toFixed(3), miniZ: r.miniSpider.z };
    });
    assert.deepEqual(built, { ...expected, miniZ: 1.34 });
    // Switching to this desk later moves both there too, and the mini spider loses its trail.
    const switched = await inSpider({}, (h, r, sm, clock, patch) => {
      sm.lastMouse = clock.now();
      sm.wigX = 0.05;
      clock.frames(10, 16);
      const trailBefore = r.miniSpider.trail.length;
      h.facade.applyConfig(patch);
      const trailAfter = r.miniSpider.trail.length;
      clock.frames(90, 16);
      return { perch: +r.spiderPos.x.toFixed(3), mini: +r.miniSpider.x.toFixed(3), trailBefore, trailAfter };
    }, config);
    if (Object.keys(config).length > 0) {
      assert.ok(switched.trailBefore > 0);
      assert.equal(switched.trailAfter, 0);
      assert.equal(switched.perch, expected.perch);
      assert.ok(Math.abs(switched.mini - expected.mini) < 0.15, `the mini spider wiggles near its home: ${switched.mini}`);
    }
  });
}

const MINI_TARGETS = [
  ['the pointer at the screen\'s right edge', {}, { norm: { x: 1, y: 0.5 } }, -2.335],
  ['the pointer at the screen\'s left edge, short of the keyboard', {}, { norm: { x: 0, y: 0.5 } }, -1.4775],
  ['a left-hand mouse and the pointer at the right edge, short of the keyboard', { leftHandedMouse: true }, { norm: { x: 1, y: 0.5 } }, 1.4775],
  ['the keypad and the pointer at the right edge, against its far limit', { showNumpad: true }, { norm: { x: 1, y: 0.5 } }, -2.62],
  ['a pointer that is not a number: its wiggle target', {}, { norm: { x: NaN, y: 0.5 }, client: { x: NaN, y: 3 } }, -1.76 + 0.05 * 2.8],
  ['a pointer from a window without size: its wiggle target', {}, { client: { x: 300, y: 200 }, noWindowSize: true }, -1.76 + 0.05 * 2.8],
];

for (const [name, config, pointer, x] of MINI_TARGETS) {
  test(`the mini spider follows the pointer, clear of the keyboard: ${name}`, async () => {
    const at = await inSpider(config, (h, r, sm, clock, p) => {
      const own = Object.getOwnPropertyDescriptor(window, 'innerWidth');
      if (p.noWindowSize) Object.defineProperty(window, 'innerWidth', { value: 0, configurable: true });
      try {
        sm.pointerNorm = p.norm || null;
        sm.pointerClient = p.client || null;
        sm.wigX = 0.05;
        for (let i = 0; i < 90; i += 1) {
          sm.lastMouse = clock.now();
          clock.frame(16);
        }
        return { x: r.miniSpider.x, z: r.miniSpider.z, rect: h.facade.getNormalizedHitRects()[3] };
      } finally {
        if (own) Object.defineProperty(window, 'innerWidth', own);
        else delete window.innerWidth;
      }
    }, pointer);
    assert.ok(Number.isFinite(at.x) && Number.isFinite(at.z), JSON.stringify(at));
    assert.ok(Math.abs(at.x - x) < 0.01, `x ${at.x}, expected ${x}`);
    assert.ok(at.z >= 0.66 && at.z <= 1.94);
    assert.ok(Object.values(at.rect).every(Number.isFinite), `its hit rectangle ${JSON.stringify(at.rect)}`);
  });
}

test('a click makes the mini spider hop and leaves amber rings that fade within 520 ms', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    clock.frames(10, 16);
    sm.mouseClickTime = clock.now();
    clock.frames(5, 16);
    const mini = r.miniSpider;
    const hop = mini.object.position.y - 0.15;
    const rings = mini.ripplePool.filter((slot) => slot.outer.visible).length;
    clock.frames(40, 16);
    return { hop, rings, ringsLater: mini.ripplePool.filter((slot) => slot.outer.visible).length };
  });
  assert.ok(result.hop > 0.05 && result.hop <= 0.075, `hop ${result.hop}`);
  assert.deepEqual([result.rings, result.ringsLater], [1, 0]);
});

// The legs and both bodies are drawn by one joined mesh whose slots are copied from the parts'
// places: a slot left behind would draw a leg where it no longer is.
test('the joined ink mesh draws each foot at its leg\'s tip and the mini spider where it is, and leaves the mini spider out while lifted', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    const ink = r.drawings.find((drawing) => drawing.mesh.material === r.M.ink);
    const drawnPoints = (matrix) => ink.drawnPoints(ink.parts.findIndex((part) => part.matrix === matrix));
    const drawnBox = (matrix) => new THREE.Box3().setFromArray(drawnPoints(matrix));
    const feetOff = () => r.legStates.map((leg, i) => drawnBox(r.legParts.foot.world[i]).getCenter(new THREE.Vector3())
      .distanceTo(r.legRig.get(leg.id).curTip));
    const miniOff = () => {
      const box = drawnBox(r.miniSpider.body.matrixWorld);
      return box.isEmpty() ? null : box.getCenter(new THREE.Vector3()).distanceTo(r.miniSpider.object.position);
    };
    clock.frames(20, 16);
    sm.press('KeyD', clock.now());
    clock.frames(3, 16);
    sm.mouseClickTime = clock.now();
    clock.frames(3, 16);
    const typing = { feet: feetOff(), mini: miniOff() };
    h.liftPet(2, 0, 0, 0);
    clock.frames(60, 16);
    const lifted = { feet: feetOff(), miniSlot: [...drawnPoints(r.miniSpider.body.matrixWorld)] };
    h.facade.setDragState(false);
    sm.dragging = false;
    clock.frames(90, 16);
    return { typing, lifted, dropped: { feet: feetOff(), mini: miniOff() } };
  });
  for (const [name, at] of Object.entries(result)) {
    assert.ok(at.feet.every((d) => d < 1e-4), `${name}: every foot drawn at its tip (${at.feet})`);
  }
  assert.ok(result.typing.mini < 1e-4 && result.dropped.mini < 1e-4, `the mini spider drawn at its place: ${result.typing.mini}, ${result.dropped.mini}`);
  assert.ok(result.lifted.miniSlot.every((v) => v === 0), 'the hidden mini spider draws nothing');
});

test('the mini spider\'s trail grows while it walks, stops and empties on a lift, and fades 1850 ms after it stops', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    const trail = () => r.miniSpider.trail.length;
    sm.pointerNorm = { x: 0.9, y: 0.2 };
    for (let i = 0; i < 30; i += 1) {
      sm.lastMouse = clock.now();
      clock.frame(16);
    }
    const walked = trail();
    h.liftPet(1, 0, 0, 0);
    clock.frames(20, 16);
    const lifted = trail();
    h.facade.setDragState(false);
    sm.dragging = false;
    clock.frames(60, 16);
    sm.pointerNorm = { x: 0.1, y: 0.8 };
    for (let i = 0; i < 30; i += 1) {
      sm.lastMouse = clock.now();
      clock.frame(16);
    }
    const again = trail();
    clock.frames(130, 16);
    return { walked, lifted, again, faded: trail() };
  });
  assert.ok(result.walked > 5, JSON.stringify(result));
  assert.equal(result.lifted, 0);
  assert.ok(result.again > 5);
  assert.equal(result.faded, 0);
});

test('on a 420 × 330 stage the web hangs from (418, 2) with a radius of 159.6 px; taps hit it only within reach and its spokes', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    sm.mode = 'break_reminder';
    clock.frames(300, 20);
    const web = r.cornerWeb;
    const rect = r.canvas.getBoundingClientRect();
    const at = (dist, deg) => ({ x: rect.left + 418 + Math.cos((deg * Math.PI) / 180) * dist, y: rect.top + 2 + Math.sin((deg * Math.PI) / 180) * dist });
    const hit = (dist, deg) => {
      const p = at(dist, deg);
      return h.facade.hitTestCornerWeb(p.x, p.y);
    };
    return {
      origin: web.layout().origin,
      radius: web.layout().radius,
      progress: web.weaveProgress,
      hits: {
        onSpoke: hit(100, 135),
        nearRim: hit(175, 100),
        tooFar: hit(300, 135),
        beyondFirstSpoke: hit(10, 80),
        withinFirstSpokeMargin: hit(60, 89),
        withinLastSpokeMargin: hit(60, 181),
        beyondLastSpoke: hit(10, 190),
      },
    };
  });
  assert.deepEqual(result.origin, { x: 418, y: 2 });
  assert.ok(Math.abs(result.radius - 159.6) < 1e-9);
  assert.equal(result.progress, 1);
  assert.deepEqual(result.hits, {
    onSpoke: true, nearRim: true, tooFar: false, beyondFirstSpoke: false, withinFirstSpokeMargin: true, withinLastSpokeMargin: true, beyondLastSpoke: false,
  });
});

test('a poke plucks the web: the spider scurries to the spot and inspects it, at most four plucks live, a weave under way finishes fast', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    const web = r.cornerWeb;
    const rect = r.canvas.getBoundingClientRect();
    const point = (dist, deg) => [rect.left + 418 + Math.cos((deg * Math.PI) / 180) * dist, rect.top + 2 + Math.sin((deg * Math.PI) / 180) * dist];
    sm.mode = 'break_reminder';
    clock.frames(50, 20);
    const early = web.weaveProgress;
    const missed = h.facade.pokeCornerWeb(...point(300, 135));
    const plucked = h.facade.pokeCornerWeb(...point(120, 110));
    clock.frames(20, 20);
    const finished = web.weaveProgress;
    const target = { ...web.webTargetPolar };
    let arrived = false;
    let inspected = false;
    for (let i = 0; i < 60 && !arrived; i += 1) {
      clock.frame(20);
      arrived = !web.target.crawling && web.webArriveAt > 0;
      inspected = web.target.inspecting;
    }
    for (const deg of [100, 120, 140, 160, 179]) h.facade.pokeCornerWeb(...point(80, deg));
    return { early, missed, plucked, finished, target, arrived, inspected, pokes: web.webPokes.length, newest: +web.webPokes.at(-1).angle.toFixed(4) };
  });
  assert.ok(result.early > 0.2 && result.early < 0.3, `1 s into the weave: ${result.early}`);
  assert.equal(result.missed, false);
  assert.equal(result.plucked, true);
  assert.equal(result.finished, 1, 'the rest of the weave ran within 0.4 s');
  assert.ok(Math.abs(result.target.angle - (110 * Math.PI) / 180) < 1e-9);
  assert.ok(Math.abs(result.target.frac - 120 / 159.6) < 1e-9);
  assert.equal(result.arrived, true);
  assert.equal(result.inspected, true);
  assert.equal(result.pokes, 4);
  assert.equal(result.newest, +((174 * Math.PI) / 180 - 0.05).toFixed(4), 'the last poke, clamped inside the last spoke');
});

test('the hit rectangles: keyboard, body, legs and mini spider while idle; in a break the body is in the web\'s corner, which has its own', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    clock.frames(30, 16);
    const idle = h.facade.getNormalizedHitRects();
    sm.mode = 'break_reminder';
    clock.frames(300, 20);
    const onBreak = h.facade.getNormalizedHitRects();
    sm.mode = 'awake';
    clock.frames(60, 20);
    const { data } = r.webCanvas.getContext('2d').getImageData(0, 0, r.webCanvas.width, r.webCanvas.height);
    const webPixels = data.filter((v, i) => i % 4 === 3 && v > 0).length;
    return { idle, onBreak, after: h.facade.getNormalizedHitRects().length, webPixels };
  });
  const inside = (r) => r.x >= 0 && r.y >= 0 && r.x + r.w <= 1.00001 && r.y + r.h <= 1.00001;
  assert.equal(result.idle.length, 4);
  assert.ok(result.idle.every(inside));
  const [board, body, legs, mini] = result.idle;
  assert.ok(board.y > body.y && board.y + board.h > 0.8, 'the keyboard below the body');
  assert.ok(legs.w > body.w && legs.y + legs.h > body.y + body.h, 'the legs reach past the body to the desk');
  assert.ok(mini.x + mini.w < board.x + 0.05, 'the mini spider left of the keyboard');
  assert.equal(result.onBreak.length, 5);
  const web = result.onBreak[4];
  assert.deepEqual(web, { x: 0.6152, y: 0, w: 0.3848, h: 0.4897 });
  const perched = result.onBreak[1];
  assert.ok(perched.x > 0.6 && perched.y < 0.3, `the body's rectangle in the upper right: ${JSON.stringify(perched)}`);
  assert.equal(result.after, 4, 'the web\'s rectangle goes when the web has faded');
  assert.equal(result.webPixels, 0, 'and the web is gone from its canvas');
});

test('the standing legs reach past the body\'s box, and the legs\' rectangle holds them', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    clock.frames(30, 16);
    const [, body, legs] = h.facade.getNormalizedHitRects();
    const rect = r.canvas.getBoundingClientRect();
    const frac = (v) => {
      const p = v.clone().project(r.camera);
      return { x: (p.x + 1) / 2, y: (1 - p.y) / 2 };
    };
    const feet = ['L2', 'R2', 'L3', 'R3'].map((id) => frac(r.legRig.get(id).curTip));
    return { body, legs, feet, width: rect.width };
  });
  const within = (p, r) => p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
  assert.ok(result.feet.every((p) => !within(p, result.body)), 'the feet stand outside the body\'s box');
  assert.ok(result.feet.every((p) => within(p, result.legs)), 'and inside the legs\' rectangle');
});

const POSTURES = [
  ['asleep it hangs upside down from a thread that starts at 2.75', (h, r, sm) => { sm.mode = 'sleepy'; }, (p) => {
    assert.ok(Math.abs(p.rotZ - Math.PI) < 0.12, `upside down: ${p.rotZ}`);
    assert.ok(Math.abs(p.y - 1.78) < 0.05, `at ${p.y}`);
    assert.equal(p.napThread, true);
    assert.ok(Math.abs(p.threadTop - 2.75) < 0.01);
    assert.deepEqual(p.eyes, { pupil: false, sleep: true });
  }],
  ['in a break it perches on the web at 0.76 of its size', (h, r, sm) => { sm.mode = 'break_reminder'; }, (p) => {
    assert.ok(Math.abs(p.scale - 0.76) < 0.01, `scale ${p.scale}`);
    assert.equal(p.shadow, false);
  }],
  ['lifted it dangles on white silk with the desk shrunk away', (h) => { h.liftPet(3, 0, 0, 0); }, (p) => {
    assert.equal(p.dragSilk, true);
    assert.equal(p.board, false);
    assert.equal(p.mini, false);
    assert.ok(p.swing < -0.3, `swung against a rightward drag: ${p.swing}`);
    assert.ok(p.y < 2.0 && p.y > 1.2, `hanging below the silk's anchor: ${p.y}`);
  }],
];

for (const [name, enter, check] of POSTURES) {
  test(`the spider's postures: ${name}`, async () => {
    const pose = await harnessPage.page.evaluate(async ({ enterBody }) => {
      await harness.build({ machine: 'fake', config: { skin: 'ink_spider' } });
      const { clock, sm, renderer: r } = harness;
        new Function('h', 'r', 'sm', `(${enterBody})(h, r, sm);`)(harness, r, sm);
      clock.frames(120, 20);
      return {
        rotZ: r.spiderRotZ,
        y: r.spiderPos.y,
        scale: r.spiderScale,
        napThread: r.sleepSilk.visible,
        threadTop: new THREE.Vector3(0, -0.5, 0).applyMatrix4(r.sleepSilk.matrixWorld).y,
        dragSilk: r.dragSilkCore.visible,
        board: r.board.visible,
        mini: r.miniSpider.object.visible,
        shadow: r.deskShadow.visible,
        swing: r.drag.dragSwing,
        eyes: { pupil: r.eyes[0].pupil.visible, sleep: r.eyes[0].sleep.visible },
      };
    }, { enterBody: enter.toString() });
    check(pose);
  });
}

test('setting the pet down bounces it: the body squashes wide and flat, then settles', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    h.liftPet(0, 0, 0, 0);
    clock.frames(60, 16);
    h.facade.setDragState(false);
    sm.dragging = false;
    const kick = r.drag.dragBounceVel;
    let squashed = { bounce: 0 };
    for (let i = 0; i < 20; i += 1) {
      clock.frame(16);
      if (r.drag.dragBounce < squashed.bounce) squashed = { x: r.bodyGroup.scale.x, y: r.bodyGroup.scale.y, bounce: r.drag.dragBounce };
    }
    clock.frames(120, 16);
    return { kick, squashed, settled: r.drag.dragBounce };
  });
  assert.equal(result.kick, -4.6);
  assert.ok(result.squashed.bounce < -0.1, JSON.stringify(result));
  assert.ok(result.squashed.x > result.squashed.y, 'wider than tall');
  assert.ok(Math.abs(result.settled) < 0.004);
});

test('drag motion that is not a finite number counts as 0, and the pendulum stays within its swing', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    h.liftPet(NaN, Infinity, -Infinity, 'far');
    const read = { vx: r.drag.dragVx, vy: r.drag.dragVy, ox: r.drag.dragOffsetX, oy: r.drag.dragOffsetY };
    for (let i = 0; i < 40; i += 1) {
      h.facade.updateDragMotion(i % 2 ? 1e9 : -1e9, NaN, 5, -5);
      clock.frame(16);
    }
    return { read, swing: r.drag.dragSwing, pos: r.spiderPos.toArray(), silk: [...r.dragSilkCore.geometry.attributes.position.array].every(Number.isFinite) };
  });
  assert.deepEqual(result.read, { vx: 0, vy: 0, ox: 0, oy: 0 });
  assert.ok(Math.abs(result.swing) <= 0.78);
  assert.ok(result.pos.every(Number.isFinite) && result.silk);
});

test('a tap on the body answers its side, squashes it and presses the petting spring, which pops back', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    clock.frames(10, 16);
    const centre = h.clientPointOfWorld(r.spiderPos.x, r.spiderPos.y, r.spiderPos.z);
    const sides = [h.facade.hitTestHead(centre.x - 25, centre.y), h.facade.hitTestHead(centre.x + 25, centre.y), h.facade.hitTestHead(5, 5)];
    h.facade.triggerPetImpact(centre.x, centre.y, 1);
    const tapped = { squash: r.squashAmount(), spring: r.petSpringPos };
    let overshoot = 0;
    for (let i = 0; i < 40; i += 1) {
      clock.frame(16);
      overshoot = Math.max(overshoot, r.petSpringPos);
    }
    return { sides, tapped, overshoot, sparkles: r.overlay.chipLayer.querySelectorAll('.pet-sparkle-float').length };
  });
  assert.deepEqual(result.sides, [-1, 1, 0]);
  assert.equal(result.tapped.squash, 0.96);
  assert.ok(result.tapped.spring <= -0.11);
  assert.ok(result.overshoot > 0.01, 'the spring pops back past rest');
  assert.equal(result.sparkles, 3);
});

test('a key chip shows its label as text, and the key\'s own label when the landing has none', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    sm.press('KeyA', clock.now());
    sm.land('KeyA', '<img src=x onerror="window.injected=1">', clock.now());
    sm.press('KeyB', clock.now());
    sm.land('KeyB', '', clock.now());
    clock.frames(3, 16);
    const chips = [...r.overlay.chipLayer.querySelectorAll('.floating-key-chip')];
    return { texts: chips.map((c) => c.textContent), elements: chips.map((c) => c.children.length), injected: !!window.injected };
  });
  assert.deepEqual(result, { texts: ['<img src=x onerror="window.injected=1">', 'B'], elements: [0, 0], injected: false });
});

test('the accessory takes a preset id or six hex digits, and a dark colour gets a light contour', async () => {
  const result = await inSpider({ headphoneMode: 'always' }, (h, r) => {
    const hex = (m) => `#${m.color.getHexString()}`;
    const look = () => ({ main: hex(r.hpMain), rim: hex(r.hpRim), colour: r.config.headphoneColor });
    h.facade.applyConfig({ headphoneColor: 'sage' });
    const sage = look();
    h.facade.applyConfig({ headphoneColor: '#12345' });
    const ignored = look();
    h.facade.applyConfig({ headphoneColor: 'noir' });
    const noir = look();
    h.facade.applyConfig({ headphoneColor: 'cream' });
    return { sage, ignored, noir, cream: look() };
  });
  assert.deepEqual(result.sage, { main: '#6fa382', rim: '#405e4b', colour: 'sage' });
  assert.deepEqual(result.ignored, result.sage);
  assert.deepEqual(result.noir, { main: '#232220', rim: '#ded8cb', colour: 'noir' });
  assert.equal(result.cream.main, '#f3ede0');
  assert.equal(result.cream.rim, '#8c8981');
});

test('under reduced motion the perched spider does not bob and the web perch does not sway, while the springs still run', async () => {
  const result = await inSpider({}, (h, r, sm, clock) => {
    h.facade.setReduceMotion(true);
    const spread = (read) => {
      const seen = [];
      for (let i = 0; i < 40; i += 1) {
        clock.frame(20);
        seen.push(read());
      }
      return Math.max(...seen) - Math.min(...seen);
    };
    clock.frames(60, 20);
    const perchBob = spread(() => r.spiderPos.y);
    h.facade.triggerPetImpact(10, 10, 1);
    const spring = spread(() => r.petSpringPos);
    sm.mode = 'break_reminder';
    clock.frames(300, 20);
    const webSway = spread(() => r.cornerWeb.target.x + r.cornerWeb.target.y);
    return { perchBob, spring, webSway };
  });
  assert.ok(result.perchBob < 1e-6, `perched y moved ${result.perchBob}`);
  assert.ok(result.spring > 0.05, 'the petting spring still springs');
  assert.ok(result.webSway < 1e-6, `the web perch moved ${result.webSway}`);
});
