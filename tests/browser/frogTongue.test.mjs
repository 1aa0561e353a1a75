// The frog's hands, tongue and mouth, its key chips and slap bursts with their limits, the
// firefly it catches during the rest reminder, and where it looks.
import test from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './lib/session.mjs';

const harnessPage = useHarness();
const evaluate = (fn, arg) => harnessPage.page.evaluate(fn, arg);

test('a far-row key: the mouth opens, the tongue overshoots onto the key in 64 ms, the key lights with a chip and a slap burst, the frog leans in and the tongue whips back on release', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    clock.frames(5, 16);
    const k = r.keyMap.get('Digit5');
    const aim = new THREE.Vector3(k.x, r.KEY_TOP + 0.045, k.z);
    const pressedAt = clock.now();
    sm.keyDown('Digit5', '5');
    clock.frame(8);
    const first = { mouthOpen: r.beanMouthGroup.visible, smile: r.smileGroup.visible, tongue: r.tongueCore.visible };
    // How far along the way over the desk the tip has come (1: over the key).
    const { from } = r.tongueTip();
    const way = new THREE.Vector2(aim.x - from.x, aim.z - from.z);
    let furthest = 0;
    while (clock.now() - pressedAt < 64) {
      clock.frame(8);
      const { tip } = r.tongueTip();
      furthest = Math.max(furthest, new THREE.Vector2(tip.x - from.x, tip.z - from.z).dot(way) / way.lengthSq());
    }
    const landed = {
      since: clock.now() - pressedAt,
      onKey: r.tongueTip().tip.distanceTo(aim),
      glow: k.glow,
      pressed: k.down,
      chips: [...r.overlay.chipLayer.querySelectorAll('.floating-key-chip')].map((c) => c.textContent),
      bursts: r.overlay.chipLayer.querySelectorAll('.frog-slap-burst').length,
    };
    clock.frames(75, 8);
    const held = { mode: sm.tongue.mode, onKey: r.tongueTip().tip.distanceTo(aim), fwd: r.fwd, shown: r.tongueCore.visible };
    sm.keyUp('Digit5');
    const releasedAt = clock.now();
    clock.frame(8);
    const whipping = r.tongueCore.visible;
    while (r.tongueCore.visible && clock.now() - releasedAt < 400) clock.frame(8);
    const inAfter = clock.now() - releasedAt;
    clock.frames(8, 8);
    return { first, furthest, landed, held, whipping, inAfter, closed: r.smileGroup.visible && !r.beanMouthGroup.visible };
  });
  const { first, furthest, landed, held, whipping, inAfter, closed } = result;
  assert.deepEqual(first, { mouthOpen: true, smile: false, tongue: true });
  assert.ok(furthest > 1.01, `the tip overshoots the key a little (${furthest})`);
  assert.ok(landed.since <= 72 && landed.onKey < 0.05, `on the key as it lands: ${JSON.stringify(landed)}`);
  assert.ok(landed.glow > 0.99 && landed.pressed, JSON.stringify(landed));
  assert.deepEqual([landed.chips, landed.bursts], [['5'], 1]);
  assert.equal(held.mode, 'dwell');
  assert.ok(held.onKey < 0.005 && held.shown, 'held, the tip stays pressed on the key');
  assert.ok(Math.abs(held.fwd - 0.4) < 0.02, `a digit-row key leans the frog forward by about 0.4 (${held.fwd})`);
  assert.ok(whipping, 'the tongue whips back');
  assert.ok(inAfter > 100 && inAfter <= 130, `and is in ${inAfter} ms after the release`);
  assert.ok(closed, 'the mouth closes into the smile');
});

test('in privacy mode the tongue and hands still strike, but no key lights and no chip or burst shows', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi', privacyMode: true } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    clock.frames(5, 16);
    sm.keyDown('Digit5', '5');
    sm.keyDown('KeyF', 'F');
    let tongue = false;
    let handReach = 0;
    for (let i = 0; i < 12; i += 1) {
      clock.frame(10);
      tongue = tongue || r.tongueCore.visible;
      handReach = Math.max(handReach, ...r.forepaws().map((p) => p.pos.z));
    }
    return {
      tongue,
      handReach,
      lit: r.uniqueKeys.filter((k) => k.glow > 0 || k.down).length,
      chips: r.overlay.chips.length,
      bursts: r.overlay.chipLayer.querySelectorAll('.frog-slap-burst').length,
    };
  });
  assert.ok(result.tongue, 'the tongue strikes');
  assert.ok(result.handReach > 1.1, `a hand reaches over the keyboard (${result.handReach})`);
  assert.deepEqual([result.lit, result.chips, result.bursts], [0, 0, 0]);
});

test('at most 18 chips and 8 bursts live at once, the oldest going first; chips on one key stack 12 px apart', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    clock.frames(5, 16);
    // Ten far-row keys 20 ms apart: each press lands the tongue's previous strike with a burst.
    const tongueKeys = ['Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9', 'Digit0'];
    let mostBursts = 0;
    let firstBurst = null;
    for (const code of tongueKeys) {
      sm.keyDown(code, code.slice(-1));
      clock.frame(10);
      sm.keyUp(code);
      clock.frame(10);
      firstBurst = firstBurst || (r.bursts[0] && r.bursts[0].el);
      mostBursts = Math.max(mostBursts, r.bursts.length);
    }
    const bursts = { most: mostBursts, firstGone: !firstBurst.isConnected };
    clock.frames(40, 20);
    // Then 24 keys of hands and tongue 20 ms apart.
    const keys = ['KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyJ', 'KeyK', 'KeyL', 'KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyU',
      'KeyI', 'KeyO', 'KeyP', 'KeyZ', 'KeyX', 'KeyC', 'KeyM', 'Digit1', 'Digit2', 'Digit3', 'Digit4', 'Enter'];
    let mostChips = 0;
    let firstChip = null;
    for (const code of keys) {
      sm.keyDown(code, code);
      clock.frame(10);
      sm.keyUp(code);
      clock.frame(10);
      firstChip = firstChip || (r.overlay.chips[0] && r.overlay.chips[0].el);
      mostChips = Math.max(mostChips, r.overlay.chips.length, r.overlay.chipLayer.querySelectorAll('.floating-key-chip').length);
    }
    clock.frames(10, 10);
    mostChips = Math.max(mostChips, r.overlay.chips.length);
    const chips = { most: mostChips, firstGone: !firstChip.isConnected };
    clock.frames(100, 20);
    // Two held codes of one keycap (Backquote lands on the Escape cap): their chips stack.
    sm.keyDown('Escape', 'Esc');
    clock.frames(10, 10);
    sm.keyDown('Backquote', '`');
    clock.frames(10, 10);
    const stacked = r.overlay.chips.filter((c) => c.k.code === 'Escape').map((c) => c.stackOffset);
    return { bursts, chips, stacked };
  });
  assert.deepEqual(result.bursts, { most: 8, firstGone: true });
  assert.deepEqual(result.chips, { most: 18, firstGone: true });
  assert.deepEqual(result.stacked, [0, 12]);
});

test('a chip shows its label as text, never as markup', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm } = harness;
    const label = '<img src="x" onerror="window.__labelRan = true"><b>A</b>';
    sm.keyDown('KeyA', label);
    clock.frames(10, 10);
    // The pet's own frames keep the page busy; past the limit the callback runs anyway.
    await new Promise((resolve) => requestIdleCallback(resolve, { timeout: 2000 }));
    const chip = harness.renderer.overlay.chipLayer.querySelector('.floating-key-chip');
    return { text: chip.textContent, elements: chip.children.length, ran: window.__labelRan === true, label };
  });
  assert.deepEqual(result, { text: result.label, elements: 0, ran: false, label: result.label });
});

test('a hand striking from the poised pose eases from where it is on its first frame and lands with the machine', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    clock.frames(5, 16);
    // F strikes with hand R; 300 ms later the machine holds the free hand L poised, and J strikes from there.
    sm.keyDown('KeyF', 'F');
    clock.frames(6, 10);
    sm.keyUp('KeyF');
    clock.frames(24, 10);
    const paw = sm.paws.L;
    const hand = () => r.forepaws()[0].pos;
    const start = hand();
    const pressedAt = clock.now();
    sm.keyDown('KeyJ', 'J');
    const target = r.pawTarget(paw.target, 'L');
    const way = (p) => Math.hypot(p.x - start.x, p.z - start.z) / Math.hypot(target.x - start.x, target.z - start.z);
    clock.frame(8);
    const firstFrame = way(hand());
    while (!paw.landed) clock.frame(8);
    const landedAfter = clock.now() - pressedAt;
    const landedAt = hand();
    const atLanding = Math.hypot(landedAt.x - target.x, landedAt.z - target.z);
    clock.frames(25, 8);
    return { poised: paw.startedFromUp, firstFrame, landedAfter, atLanding, onKey: hand().y - r.KEY_TOP };
  });
  assert.equal(result.poised, true);
  assert.ok(result.firstFrame > 0.05 && result.firstFrame < 0.6, `the first frame covers part of the way (${result.firstFrame})`);
  assert.ok(result.landedAfter >= 46 && result.landedAfter <= 56, `the machine lands it ${result.landedAfter} ms after the press`);
  assert.ok(result.atLanding < 0.001, `over the key as it lands (${result.atLanding})`);
  assert.ok(Math.abs(result.onKey - 0.05) < 0.002, `and down on it while held (${result.onKey})`);
});

test('asleep and during the rest reminder the idle hands lie on the belly and rise and fall with it', async () => {
  const result = await evaluate(async () => {
    const out = {};
    for (const [name, setUp] of [['asleep', (sm) => sm.toggleSleep()], ['rest reminder', (sm) => sm.triggerBreakReminder()]]) {
      await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
      const { clock, sm } = harness;
      const r = harness.renderer;
      setUp(sm);
      clock.frames(60, 20);
      const ys = [];
      let off = 0;
      for (let i = 0; i < 60; i += 1) {
        clock.frame(20);
        const paws = r.forepaws();
        for (const paw of paws) off = Math.max(off, paw.pos.distanceTo(r.bellyRestPoint(paw.side)));
        ys.push(paws[0].pos.y);
      }
      out[name] = { blend: r.forepaws().map((p) => p.restBlend), off, rise: Math.max(...ys) - Math.min(...ys) };
    }
    return out;
  });
  for (const [name, got] of Object.entries(result)) {
    assert.ok(got.blend.every((b) => b > 0.99), `${name}: ${JSON.stringify(got)}`);
    assert.ok(got.off < 1e-9, `${name}: on the belly point (${got.off})`);
    assert.ok(got.rise > 0.01, `${name}: riding the breath (${got.rise})`);
  }
});

test('the firefly grows in, loops with its trail, is shot, bursts, rides the tongue in shrinking, is chewed with closed happy eyes, and the next one comes', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    const f = r.firefly;
    clock.frames(5, 20);
    sm.triggerBreakReminder();
    const phaseAt = (phase) => {
      while (sm.firefly.phase !== phase) clock.frame(10);
      clock.frame(10);
    };
    clock.frame(10);
    clock.frame(10);
    const growing = f.object.scale.x;
    clock.frames(60, 20);
    const orbit = { scale: f.object.scale.x, motes: f.motes.filter((m) => m.visible).length, seed: sm.firefly.orbitSeed, tracking: r.gazeY };
    phaseAt('shoot');
    const shoot = { tongue: r.tongueCore.visible, mouth: r.beanMouthGroup.visible, motes: f.motes.filter((m) => m.visible).length };
    phaseAt('reel');
    clock.frame(30);
    const reel = {
      riding: f.object.position.distanceTo(r.tongueTip().tip),
      scale: f.object.scale.x,
      burst: [...r.overlay.chipLayer.querySelectorAll('.frog-slap-burst circle')].map((c) => c.getAttribute('stroke')),
    };
    phaseAt('chew');
    clock.frames(15, 20);
    const chew = { shown: f.shown, arcs: r.happyArcs.visible, dots: r.eyes.dot.mesh.visible, hearts: r.overlay.chipLayer.querySelectorAll('.cat-heart-float').length };
    phaseAt('orbit');
    return { growing, orbit, shoot, reel, chew, nextSeed: sm.firefly.orbitSeed, again: f.shown };
  });
  const { growing, orbit, shoot, reel, chew } = result;
  assert.ok(growing > 0 && growing < 0.5, `it grows in (${growing})`);
  assert.ok(orbit.scale === 1 && orbit.motes === 3, JSON.stringify(orbit));
  assert.ok(orbit.tracking < -0.2, `the eyes look up at it (${orbit.tracking})`);
  assert.deepEqual(shoot, { tongue: true, mouth: true, motes: 0 });
  assert.ok(reel.riding < 1e-9 && reel.scale < 0.9 && reel.scale >= 0.15, JSON.stringify(reel));
  assert.deepEqual(reel.burst, ['#ffe37a']);
  assert.deepEqual(chew, { shown: false, arcs: true, dots: false, hearts: 1 });
  assert.ok(result.again && result.nextSeed !== orbit.seed, 'a new firefly loops from a new place');
});

test('with reduced motion the firefly hangs still, glows steadily, leaves no trail or burst, and is still caught; a click snatches it at once', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm, facade } = harness;
    const r = harness.renderer;
    const f = r.firefly;
    facade.setReduceMotion(true);
    sm.triggerBreakReminder();
    clock.frames(30, 20);
    const a = f.object.position.clone();
    const glow = f.aura.material.opacity;
    clock.frames(30, 20);
    const still = { moved: f.object.position.distanceTo(a), glowChange: Math.abs(f.aura.material.opacity - glow), motes: f.motes.some((m) => m.visible) };
    while (sm.firefly.phase !== 'chew') clock.frame(20);
    const caughtAt = sm.firefly.phaseStartAt - sm.breakEnteredAt;
    const bursts = r.overlay.chipLayer.querySelectorAll('.frog-slap-burst').length;
    sm.acknowledgeBreak();
    facade.setReduceMotion(false);
    sm.triggerBreakReminder();
    clock.frames(20, 20);
    const p = harness.clientPointOfWorld(...f.object.position.toArray());
    const snatched = facade.hitTestFirefly(p.x, p.y) && sm.snatchFireflyNow();
    clock.frame(20);
    return { still, caughtAt, bursts, snatched, phase: sm.firefly.phase, tongue: r.tongueCore.visible };
  });
  assert.deepEqual(result.still, { moved: 0, glowChange: 0, motes: false });
  assert.ok(result.caughtAt >= 2500 + 95 + 135 && result.caughtAt < 2800, `caught ${result.caughtAt} ms into the reminder`);
  assert.equal(result.bursts, 0);
  assert.deepEqual([result.snatched, result.phase, result.tongue], [true, 'shoot', true]);
});

test('the eyes follow the pointer only while the machine knows it; lifted, they look up, widen and squint when shaken, without blinking', async () => {
  const result = await evaluate(async () => {
    await harness.build({ machine: 'frog', config: { skin: 'moss_mochi' } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    sm.nextAct = Infinity;
    clock.frames(5, 20);
    const host = harness.stage.getBoundingClientRect();
    sm.pointerClient = { x: host.right + 600, y: host.top + 60 };
    clock.frames(40, 20);
    const following = { x: r.gazeX, y: r.gazeY };
    sm.pointerClient = null;
    clock.frames(60, 20);
    const ahead = { x: r.gazeX, y: r.gazeY };
    harness.liftPet(5, 0, 0, 0);
    clock.frames(40, 20);
    sm.blinkUntil = clock.now() + 2000;
    clock.frames(20, 20);
    return { following, ahead, lifted: { y: r.gazeY, lid: r.lid, shake: r.dragShakeIntensity, dot: r.eyes.dot.mesh.visible } };
  });
  const { following, ahead, lifted } = result;
  assert.ok(following.x > 0.5 && following.y < 0, JSON.stringify(following));
  assert.ok(Math.abs(ahead.x) < 0.01 && Math.abs(ahead.y) < 0.01, JSON.stringify(ahead));
  assert.ok(lifted.y < -0.8, `lifted, the eyes look up (${lifted.y})`);
  assert.ok(lifted.shake > 0.9 && lifted.lid > 0.3 && lifted.lid <= 0.44 && lifted.dot, `a dizzy squint, no blink: ${JSON.stringify(lifted)}`);
});
