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

test('without three.js the renderer throws and leaves the host as it was', async () => {
  const result = await page.evaluate(async () => {
    harness.dispose();
    const marker = document.createElement('p');
    marker.id = 'marker';
    harness.stage.replaceChildren(marker);
    const saved = window.THREE;
    delete window.THREE;
    try {
      await harness.build();
      return { built: true };
    } catch (e) {
      return { message: e.message, children: [...harness.stage.children].map((c) => c.id) };
    } finally {
      window.THREE = saved;
    }
  });
  assert.deepEqual(result, { message: 'Three.js not loaded', children: ['marker'] });
});

test('right after construction the pet is drawn and hitTestKey finds the Escape cap', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const r = harness.renderer;
    const esc = harness.keyClientPoint('Escape');
    return {
      renderedOnce: r.hasDrawn(),
      pendingFrames: harness.clock.pendingFrames(),
      steps: harness.sm.steps.length,
      hit: harness.facade.hitTestKey(esc.x, esc.y),
      children: [...harness.stage.children].map((c) => c.className),
    };
  });
  assert.equal(result.renderedOnce, true);
  assert.equal(result.pendingFrames, 1);
  assert.equal(result.steps, 1);
  assert.deepEqual(result.hit, { code: 'Escape', label: 'Esc' });
  assert.deepEqual(result.children, ['cat-3d-canvas', 'key-chip-layer']);
});

test('a frame arriving 3 s late advances the machine by 0.05 s only', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ machine: 'pet' });
    const sm = harness.sm;
    const steps = [];
    const tick = sm.tick.bind(sm);
    sm.tick = (dt, now) => {
      steps.push(dt);
      return tick(dt, now);
    };
    sm.startPomodoro();
    harness.clock.frame(16);
    const before = sm.focusRemainingSec;
    harness.clock.frame(3000);
    return { steps, lost: before - sm.focusRemainingSec };
  });
  assert.equal(result.steps.at(-1), 0.05);
  assert.ok(Math.abs(result.steps[0] - 0.016) < 1e-9);
  assert.ok(Math.abs(result.lost - 0.05) < 1e-9);
});

test('after 2.5 s of calm every other frame is drawn while the countdown keeps exact time', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ machine: 'pet' });
    const { clock, sm } = harness;
    sm.startPomodoro();
    clock.frame(20);
    sm.setInput(new Set(['KeyJ']), new Set());
    const keyAt = clock.now();
    clock.frame(20);
    sm.setInput(new Set(), new Set());
    const startRemaining = sm.focusRemainingSec;
    const startAt = clock.now();
    const drawn = [];
    while (clock.now() < keyAt + 3400) {
      const before = harness.draws;
      clock.frame(20);
      drawn.push([clock.now() - keyAt, harness.draws - before]);
    }
    const elapsed = (clock.now() - startAt) / 1000;
    const countdown = startRemaining - sm.focusRemainingSec;
    sm.setInput(new Set(['KeyK']), new Set());
    const before = harness.draws;
    clock.frame(20);
    return { drawn, elapsed, countdown, afterKey: harness.draws - before };
  });
  const early = result.drawn.filter(([t]) => t < 2500);
  const late = result.drawn.filter(([t]) => t >= 2540);
  assert.ok(early.every(([, n]) => n === 1), 'every frame drawn before 2.5 s of calm');
  assert.ok(late.length >= 20);
  for (let i = 1; i < late.length; i += 1) assert.notEqual(late[i][1], late[i - 1][1], 'drawn frames alternate');
  assert.ok(Math.abs(result.countdown - result.elapsed) < 1e-6, 'the countdown follows every frame, drawn or not');
  assert.equal(result.afterKey, 1, 'a key press draws the next frame');
});

test('a stage taller than wide widens the field of view, and widening restores it', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { stage, clock } = harness;
    const r = harness.renderer;
    const fov = [r.camera.fov];
    stage.style.width = '200px';
    clock.frame(20);
    clock.frame(20);
    fov.push(r.camera.fov, r.canvas.width);
    stage.style.width = '';
    clock.frame(20);
    clock.frame(20);
    fov.push(r.camera.fov, r.canvas.width);
    return fov;
  });
  assert.deepEqual(result, [29, 37, 200, 29, 420]);
});

test('swapping the machine through the facade makes the next frame step the new one', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { FakeMachine } = await import('/__harness/fakeMachine.js');
    const next = new FakeMachine();
    harness.facade.setStateMachine(next);
    const oldSteps = harness.sm.steps.length;
    harness.clock.frame(20);
    return { next: next.steps.length, old: harness.sm.steps.length - oldSteps };
  });
  assert.deepEqual(result, { next: 1, old: 0 });
});

test('after dispose no frame runs and no chip or particle is left', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const layer = harness.renderer.overlay.chipLayer;
    sm.press('KeyA', clock.now());
    sm.land('KeyA', 'A', clock.now());
    sm.pendingParticles.push({ kind: 'heart' }, { kind: 'anger' });
    clock.frame(20);
    const beforeDispose = harness.overlayCounts();
    const steps = sm.steps.length;
    harness.facade.dispose();
    clock.frames(3, 20);
    return {
      beforeDispose,
      pending: clock.pendingFrames(),
      steps: sm.steps.length - steps,
      left: layer.querySelectorAll('.floating-key-chip, .cat-heart-float, .cat-anger-float').length,
    };
  });
  assert.deepEqual(result.beforeDispose, { chips: 1, particles: 2 });
  assert.deepEqual({ ...result, beforeDispose: undefined }, { beforeDispose: undefined, pending: 0, steps: 0, left: 0 });
});

test('twenty species swaps in one page draw with one WebGL context, released with the page\'s renderer', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const contexts = new Set([harness.renderer.renderer.getContext()]);
    const canvas = harness.renderer.canvas;
    const skins = ['ink_spider', 'liquid_black', 'moss_mochi', 'silver_fold', 'zen_capybara'];
    for (let i = 0; i < 20; i += 1) {
      harness.facade.applyConfig({ skin: skins[i % skins.length] });
      contexts.add(harness.renderer.renderer.getContext());
      harness.clock.frames(2, 20);
    }
    const [gl] = contexts;
    const afterSwaps = {
      contexts: contexts.size,
      sameCanvas: harness.renderer.canvas === canvas,
      canvasesInHost: harness.stage.querySelectorAll('canvas').length,
      lost: gl.isContextLost(),
      draws: harness.renderer.hasDrawn(),
    };
    harness.dispose();
    // The web view may keep a released context's drawing buffers until it collects the canvas.
    return { afterSwaps, released: gl.isContextLost(), shrunk: canvas.width <= 2 && canvas.height <= 2 };
  });
  assert.deepEqual(result.afterSwaps, { contexts: 1, sameCanvas: true, canvasesInHost: 1, lost: false, draws: true });
  assert.equal(result.released, true, 'disposing the page\'s renderer released its context');
  assert.equal(result.shrunk, true, 'and shrank its drawing buffers');
  const warnings = session.consoleMessages.filter((m) => /too many active webgl contexts/i.test(m));
  assert.deepEqual(warnings, []);
  assert.deepEqual(session.pageErrors, []);
});

test('every shader and texture is made before the first frame: a break, the accessories or lying belly-up make none later', async () => {
  const result = await page.evaluate(async () => {
    const { ANIMAL_SERIES } = await import('/src/engine/liquidCatConfig.js');
    const { SPECIES_RENDERERS } = await import('/src/engine/petRenderer.js');
    const out = {};
    for (const series of ANIMAL_SERIES.filter((s) => SPECIES_RENDERERS[s.id])) {
      await harness.build({ config: { skin: series.defaultSkin } });
      const { clock, sm } = harness;
      const gl = harness.renderer.renderer;
      const made = () => ({ programs: gl.info.programs.length, textures: gl.info.memory.textures });
      const first = made();
      for (const style of ['classic', 'retro', 'glasses']) {
        harness.facade.applyConfig({ headphoneStyle: style, headphoneMode: 'always' });
        clock.frames(10, 20);
      }
      sm.mode = 'break_reminder';
      clock.frames(90, 20);
      sm.mode = 'idle';
      sm.act = 'belly_up';
      clock.frames(90, 20);
      out[series.id] = { first, later: made() };
    }
    return out;
  });
  assert.ok(Object.keys(result).length > 0);
  for (const [series, { first, later }] of Object.entries(result)) assert.deepEqual(later, first, series);
});
