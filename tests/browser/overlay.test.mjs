import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './lib/session.mjs';

let session;
let page;

before(async () => {
  session = await openHarness();
  page = session.page;
  // Records the live chips of the active renderer after each frame.
  await page.evaluate(() => {
    window.chipTrace = (steps, ms = 20, onStep = () => {}) => {
      const { clock } = harness;
      const trace = [];
      for (let i = 0; i < steps; i += 1) {
        onStep(clock.now());
        clock.frame(ms);
        trace.push({
          t: clock.now(),
          chips: harness.renderer.overlay.chips.map((c) => ({ code: c.code, live: !c.gone, opacity: Number(c.el.style.opacity), offset: c.stackOffset, text: c.el.textContent })),
        });
      }
      return trace;
    };
  });
});

after(async () => {
  await session.close();
});

test('a quick tap released before its strike lands still shows a chip for 160 ms and its 240 ms fade', async () => {
  const { t0, trace } = await page.evaluate(async () => {
    await harness.build({ machine: 'pet' });
    const { clock, sm } = harness;
    clock.frame(20);
    const start = clock.now();
    sm.setInput(new Set(['KeyA']), new Set(), new Map([['KeyA', 'A']]));
    sm.setInput(new Set(), new Set());
    return { t0: start, trace: chipTrace(30) };
  });
  const at = (dt) => trace.find((f) => f.t >= t0 + dt);
  assert.equal(at(60).chips.length, 0, 'no chip before the landing');
  const landing = trace.find((f) => f.chips.length > 0);
  assert.ok(landing.t >= t0 + 76 && landing.t < t0 + 100);
  assert.equal(landing.chips[0].text, 'A');
  const shown = trace.filter((f) => f.chips.length === 1 && f.chips[0].live);
  assert.ok(shown.at(-1).t - landing.t >= 140 && shown.at(-1).t - landing.t < 180, 'ends about 160 ms after landing');
  assert.ok(shown.some((f) => f.chips[0].opacity === 1));
  const gone = trace.find((f) => f.t > landing.t && f.chips.length === 0);
  assert.ok(gone.t - landing.t >= 400 && gone.t - landing.t <= 440, `removed ${gone.t - landing.t} ms after landing`);
});

test('a held key keeps its chip until it is released, then it fades', async () => {
  const { t0, trace } = await page.evaluate(async () => {
    await harness.build({ machine: 'pet' });
    const { clock, sm } = harness;
    clock.frame(20);
    const start = clock.now();
    const trace = chipTrace(70, 20, (now) => {
      if (now === start) sm.setInput(new Set(['KeyB']), new Set());
      if (now === start + 1000) sm.setInput(new Set(), new Set());
    });
    return { t0: start, trace };
  });
  const held = trace.filter((f) => f.t >= t0 + 200 && f.t <= t0 + 1000);
  assert.ok(held.every((f) => f.chips.length === 1 && f.chips[0].live && f.chips[0].opacity === 1));
  const afterRelease = trace.filter((f) => f.t > t0 + 1000);
  assert.ok(afterRelease[0].chips.length === 1 && !afterRelease[0].chips[0].live);
  const removed = afterRelease.find((f) => f.chips.length === 0);
  assert.ok(removed.t - (t0 + 1000) >= 240 && removed.t - (t0 + 1000) <= 260);
});

test('three quick taps of one key show one live chip at a time, the older ones fading', async () => {
  const { trace } = await page.evaluate(async () => {
    await harness.build({ machine: 'pet' });
    const { clock, sm } = harness;
    clock.frame(20);
    const start = clock.now();
    const trace = chipTrace(40, 20, (now) => {
      const t = now - start;
      if (t === 0 || t === 60 || t === 120) sm.setInput(new Set(['KeyC']), new Set());
      if (t === 20 || t === 80 || t === 140) sm.setInput(new Set(), new Set());
    });
    return { trace };
  });
  assert.ok(trace.every((f) => f.chips.filter((c) => c.live).length <= 1));
  assert.ok(Math.max(...trace.map((f) => f.chips.length)) >= 2, 'older chips still fading beside the new one');
  assert.equal(trace.at(-1).chips.length, 0);
});

test('no chip lives past 1.7 s of age, and chips of other codes on one key stack upward', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const born = clock.now();
    sm.press('Digit5', born);
    sm.land('Digit5', '5', born);
    sm.press('Numpad5', born);
    sm.land('Numpad5', '5', born);
    const trace = chipTrace(100, 20);
    return { born, trace };
  });
  const first = result.trace[0].chips;
  assert.deepEqual(first.map((c) => [c.code, c.offset]), [['Digit5', 0], ['Numpad5', 26]]);
  const liveAt = (dt) => result.trace.find((f) => f.t >= result.born + dt).chips.filter((c) => c.live).length;
  assert.equal(liveAt(1680), 2);
  assert.equal(liveAt(1700), 0);
  const removed = result.trace.find((f) => f.chips.length === 0);
  assert.ok(removed.t - result.born <= 1700 + 240 + 20);
});

test('switching chips off or privacy on removes every chip at once', async () => {
  const result = await page.evaluate(async () => {
    const counts = [];
    for (const patch of [{ showKeyChips: false }, { privacyMode: true }]) {
      await harness.build();
      const { clock, sm } = harness;
      sm.press('KeyZ', clock.now());
      sm.land('KeyZ', 'Z', clock.now());
      clock.frame(20);
      const before = harness.overlayCounts().chips;
      harness.facade.applyConfig(patch);
      counts.push([before, harness.overlayCounts().chips]);
      sm.land('KeyZ', 'Z', clock.now());
      clock.frame(20);
      counts.push(harness.overlayCounts().chips);
    }
    return counts;
  });
  assert.deepEqual(result, [[1, 0], 0, [1, 0], 0]);
});

test('hit rectangles lie in 0..1 with at most four decimals, the clock\'s last while a pomodoro runs', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ machine: 'pet' });
    const { clock, sm } = harness;
    clock.frame(20);
    const idle = harness.facade.getNormalizedHitRects();
    sm.startPomodoro();
    clock.frame(20);
    const running = harness.facade.getNormalizedHitRects();
    const host = harness.stage.getBoundingClientRect();
    const c = harness.renderer.overlay.pomoLedEl.getBoundingClientRect();
    const clockBox = { x: (c.left - host.left) / host.width, y: (c.top - host.top) / host.height, w: c.width / host.width, h: c.height / host.height };
    harness.facade.applyConfig({ showNumpad: true, leftHandedMouse: true });
    clock.frame(20);
    return { idle, running, clockBox, numpad: harness.facade.getNormalizedHitRects() };
  });
  for (const rects of [result.idle, result.running, result.numpad]) {
    for (const r of rects) {
      for (const v of [r.x, r.y, r.w, r.h]) {
        assert.ok(v >= 0 && v <= 1, `${v} inside 0..1`);
        assert.equal(Math.round(v * 1e4) / 1e4, v, `${v} has at most four decimals`);
      }
      assert.ok(r.w > 0 && r.h > 0 && r.x + r.w <= 1.0001 && r.y + r.h <= 1.0001);
    }
  }
  assert.equal(result.idle.length, 5, 'head, body, tail, keyboard and mouse');
  assert.equal(result.running.length, 6);
  const last = result.running.at(-1);
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(Math.abs(last[k] - result.clockBox[k]) < 1e-4, k);
  assert.equal(result.numpad.length, 6);
});

test('the clock shows the countdown, its mode and a blinking colon, and a click pauses the pomodoro', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ machine: 'pet', config: { pomoFocusMin: 100 } });
    const { clock, sm } = harness;
    const el = harness.renderer.overlay.pomoLedEl;
    const hidden = el.style.display === 'none';
    // A key press keeps the stage from half-rate drawing during the test.
    sm.setInput(new Set(['KeyA']), new Set());
    sm.setInput(new Set(), new Set());
    clock.idle(1000 - (clock.now() % 1000));
    sm.startPomodoro();
    clock.frame(1);
    const svg = el.querySelector('svg');
    const start = { viewBox: svg.getAttribute('viewBox'), title: el.title, type: el.type, colon: el.querySelectorAll('rect').length, width: el.style.width };
    clock.frame(500);
    const blinkOff = el.querySelectorAll('rect').length;

    let outside = 0;
    harness.stage.addEventListener('pointerdown', () => { outside += 1; });
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    el.click();
    clock.frame(20);
    const pausedColon = [];
    for (let i = 0; i < 3; i += 1) {
      clock.frame(250);
      pausedColon.push(el.querySelectorAll('rect').length);
    }
    const paused = { phasePaused: sm.pomoPaused, glow: el.innerHTML.includes('rgba(255, 210, 90, 0.52)') };
    return { hidden, start, blinkOff, outside, paused, pausedColon };
  });
  assert.equal(result.hidden, true);
  assert.deepEqual(result.start, { viewBox: '0 0 220 62', title: '点击暂停 / 继续番茄钟', type: 'button', colon: 12, width: '101px' });
  assert.equal(result.blinkOff, 0);
  assert.equal(result.outside, 0, 'a press on the clock never reaches the page');
  assert.deepEqual(result.paused, { phasePaused: true, glow: true });
  assert.deepEqual(result.pausedColon, [12, 12, 12]);
});

test('a page handler for the clock takes the click instead of the machine', async () => {
  const result = await page.evaluate(async () => {
    window.clockClicks = 0;
    await harness.build({ handlers: { onPomoClockClick: () => { window.clockClicks += 1; } } });
    harness.sm.pomoPhase = 'focus';
    harness.sm.focusRemainingSec = 61.2;
    harness.sm.lastKey = harness.clock.now();
    harness.clock.frame(20);
    const el = harness.renderer.overlay.pomoLedEl;
    el.click();
    return { clicks: window.clockClicks, toggles: harness.sm.pauseToggles, width: el.querySelector('svg').getAttribute('viewBox') };
  });
  assert.deepEqual(result, { clicks: 1, toggles: 0, width: '0 0 184 62' });
});

test('hearts and anger marks float and vanish; sleep marks show while asleep; taps sparkle', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const layer = harness.renderer.overlay.chipLayer;
    sm.lastKey = clock.now();
    sm.pendingParticles.push({ kind: 'heart' }, { kind: 'anger' }, { kind: 'zzz' }, { kind: 'croak_note' });
    clock.frame(20);
    const spawned = {
      hearts: [...layer.querySelectorAll('.cat-heart-float')].map((e) => e.textContent),
      anger: layer.querySelectorAll('.cat-anger-float svg path').length,
    };
    clock.frames(15, 80);
    const afterLife = harness.overlayCounts().particles;

    sm.mode = 'sleepy';
    clock.frame(20);
    const zzz = layer.querySelector('.cat-zzz');
    const asleep = { shown: zzz.style.display !== 'none', letters: zzz.textContent, fontSize: zzz.style.fontSize };
    sm.mode = 'awake';
    clock.frame(20);
    const awake = zzz.style.display;

    const rect = harness.stage.getBoundingClientRect();
    harness.facade.triggerPetImpact(rect.left + 200, rect.top + 100);
    const sparkles = [...layer.querySelectorAll('.pet-sparkle-float')].map((e) => [e.textContent, e.className, e.style.left, e.style.top, e.style.animationDelay]);
    clock.idle(900);
    return { spawned, afterLife, asleep, awake, sparkles, sparklesLeft: layer.querySelectorAll('.pet-sparkle-float').length, cursor: harness.renderer.canvas.style.cursor };
  });
  assert.deepEqual(result.spawned, { hearts: ['♥'], anger: 2 });
  assert.equal(result.afterLife, 0);
  assert.deepEqual(result.asleep, { shown: true, letters: 'ZZZ', fontSize: '23px' });
  assert.equal(result.awake, 'none');
  assert.deepEqual(result.sparkles.map(([text, cls, , , delay]) => [text, cls, delay]), [
    ['✦', 'pet-sparkle-float', '0ms'],
    ['♥', 'pet-sparkle-float is-heart', '65ms'],
    ['✦', 'pet-sparkle-float', '110ms'],
  ]);
  assert.deepEqual(result.sparkles.slice(0, 2).map(([, , left, top]) => [left, top]), [['182px', '88px'], ['218px', '82px']]);
  assert.equal(result.sparklesLeft, 0);
  assert.equal(result.cursor, 'grabbing');
});
