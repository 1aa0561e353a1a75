// The web showcase page in a browser: its stored record and first render, the species from the
// dock with the pomodoro carried over, the page's keyboard and pointer, the drag preview, the
// auto-demo, the pomodoro's words, the changelog, and the layout at a phone and a desktop width.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { DESKTOP_VIEWPORT, PHONE_VIEWPORT, startShowcaseSuite } from './lib/showcaseFixtures.mjs';
import { REPO_ROOT } from './lib/server.mjs';

let suite;

before(async () => {
  suite = await startShowcaseSuite();
});

after(async () => {
  await suite.close();
});

const withShowcase = (options, body) => suite.withShowcase(options, body);
const stored = (record) => ({ zazozuzi_config_v1: typeof record === 'string' ? record : JSON.stringify(record) });
const gainScale = (volume) => volume ** 1.45 * 1.75;
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} is not ${b}`);

// The peak of each recorded note (its gain's first ramp), by the note's first frequency.
async function notePeaks(s) {
  const nodes = await s.sounds();
  const byId = new Map(nodes.map((n) => [n.id, n]));
  return nodes.filter((n) => n.kind === 'osc').map((osc) => {
    let node = byId.get(osc.out[0]);
    while (node && node.kind !== 'gain') node = byId.get(node.out[0]);
    return { f0: Math.round(osc.frequency[0][1]), peak: node.gain[1][1] };
  });
}

test('a stored record loads clamped and the page shows it at once, with the demo typing', async () => {
  const cases = [
    {
      what: 'nothing stored',
      stored: {},
      expect: { scale: '100%', width: '540px', clock: '25:00', meta: '25/5 · 每45分', config: { petScale: 1, pomoFocusMin: 25 } },
    },
    {
      what: 'zeros and a negative interval are clamped, not replaced',
      stored: stored({ petScale: 0, pomoFocusMin: 0, pomoBreakMin: 0, waterIntervalMin: -5, sleepTimeoutSec: 0 }),
      expect: {
        scale: '75%', width: '405px', clock: '01:00', meta: '1/1 · 每45分',
        config: { petScale: 0.75, pomoFocusMin: 1, pomoBreakMin: 1, waterIntervalMin: 45, sleepTimeoutSec: 15 },
      },
    },
    {
      what: 'a record that does not parse',
      stored: stored('{"petScale":'),
      expect: { scale: '100%', width: '540px', clock: '25:00', meta: '25/5 · 每45分', config: { petScale: 1 } },
    },
    {
      what: 'the older key, with a size between the ticks and the longest interval',
      stored: { zorododo_black_cat_v4: JSON.stringify({ petScale: 1.23, pomoFocusMin: 45, waterIntervalMin: 300 }) },
      expect: { scale: '125%', width: '675px', clock: '45:00', meta: '45/5 · 每240分', config: { petScale: 1.25, waterIntervalMin: 240 } },
    },
  ];
  for (const c of cases) {
    await withShowcase({ stored: c.stored }, async (s) => {
      const shown = {
        scale: await s.text('#scale-value'),
        width: await s.page.$eval('#svg-stage-wrap', (el) => el.style.maxWidth),
        clock: await s.text('#pomo-clock'),
        meta: await s.text('#pomo-meta'),
      };
      assert.deepEqual(shown, { scale: c.expect.scale, width: c.expect.width, clock: c.expect.clock, meta: c.expect.meta }, c.what);
      assert.equal(await s.text('#pomo-today'), '今日 0 轮');
      assert.equal(await s.text('#dock-focus-label'), '专注');
      assert.equal(await s.text('#pomo-phase-badge'), '待机');
      const config = await s.pet((h) => h.config);
      for (const [key, value] of Object.entries(c.expect.config)) assert.equal(config[key], value, `${c.what}: ${key}`);
      // The size as the slider can show it is written back at once.
      assert.equal((await s.storedConfig()).petScale, c.expect.config.petScale, c.what);
      assert.equal(await s.page.$eval('.tick-mark.active', (el) => el.textContent).catch(() => null),
        ['100%', '75%', '125%'].includes(c.expect.scale) ? c.expect.scale : null, c.what);
      assert.deepEqual(await s.held(), { keys: ['KeyH'], buttons: 0 }, `${c.what}: the demo's first key`);
    });
  }
});

test('with reduced motion preferred the pet waits idle with no demo, and a changed preference reaches the machine and the renderer', async () => {
  await withShowcase({ reducedMotion: 'reduce' }, async (s) => {
    await s.run(2500);
    assert.deepEqual(await s.held(), { keys: [], buttons: 0 });
    assert.deepEqual(await s.pet((h) => [h.stateMachine.reduceMotion, h.renderer.reduceMotion, h.stateMachine.todayKeystrokes]), [true, true, 0]);
  });
  // A preference changed while the page is open reaches the pet, whichever machine it runs.
  await withShowcase({}, async (s) => {
    // The browser tells the page of a changed preference at its next rendering step.
    const motion = async (expected) => {
      const read = () => s.pet((h) => [h.stateMachine.reduceMotion, h.renderer.reduceMotion]);
      for (let i = 0; i < 100 && JSON.stringify(await read()) !== JSON.stringify(expected); i += 1) {
        await s.run(16);
        await new Promise((resolve) => { setTimeout(resolve, 20); });
      }
      return read();
    };
    await s.page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await motion([true, true]), [true, true]);
    await s.pet((h) => window.__koviWeb.setSkin('moss_mochi'));
    assert.deepEqual(await motion([true, true]), [true, true], 'the frog\'s machine and renderer too');
    await s.page.emulateMedia({ reducedMotion: 'no-preference' });
    assert.deepEqual(await motion([false, false]), [false, false]);
  });
});

const SKINS = [
  { skin: 'silver_fold', series: 'cat', swatch: 'rgb(168, 165, 159)' },
  { skin: 'british_blue', series: 'cat', swatch: 'rgb(109, 113, 120)' },
  { skin: 'ink_spider', series: 'spider', swatch: 'rgb(20, 19, 18)' },
  { skin: 'moss_mochi', series: 'frog', swatch: 'rgb(163, 214, 109)' },
  { skin: 'zen_capybara', series: 'capybara', swatch: 'rgb(219, 179, 137)' },
  { skin: 'liquid_black', series: 'cat', swatch: 'rgb(17, 17, 17)' },
];

test('each skin chosen from the companion popover runs its species and keeps the running pomodoro', async () => {
  await withShowcase({}, async (s) => {
    await s.page.keyboard.press('KeyA');
    await s.openDrawer('focus');
    await s.page.click('#btn-pomo-toggle');
    await s.run(1200);
    await s.openDrawer('companion');
    // The species renderers the facade holds; a series it lacks draws with the cat.
    const registered = await s.page.evaluate(async () => {
      const { SPECIES_RENDERERS } = await import('/src/engine/petRenderer.js');
      window.__speciesRenderers = SPECIES_RENDERERS;
      return Object.keys(SPECIES_RENDERERS);
    });
    const seen = new Set();
    const canvases = () => s.page.$$eval('#svg-stage-wrap canvas', (els) => els.length);
    const catCanvases = await canvases();
    for (const row of SKINS) {
      const before = await s.pet((h) => ({ remaining: h.stateMachine.focusRemainingSec, keys: h.stateMachine.todayKeystrokes }));
      const seriesButton = `.series-btn[data-series="${row.series}"]`;
      if (!(await s.has(seriesButton, 'active'))) await s.page.click(seriesButton);
      if (!(await s.hidden('#skin-pills'))) await s.page.click(`.skin-btn[data-skin="${row.skin}"]`);
      const after = await s.pet((h) => ({
        skin: h.config.skin,
        machine: h.stateMachine.constructor.name,
        species: h.renderer.species,
        ownRenderer: h.renderer.active.constructor === (window.__speciesRenderers[h.renderer.species] || window.__speciesRenderers.cat),
        canvases: h.renderer.host.querySelectorAll('canvas').length,
        machineOfRenderer: h.renderer.active.sm === h.stateMachine,
        phase: h.stateMachine.pomoPhase,
        remaining: h.stateMachine.focusRemainingSec,
        keys: h.stateMachine.todayKeystrokes,
      }));
      assert.equal(after.skin, row.skin);
      assert.equal(after.machine, row.series === 'frog' ? 'FrogStateMachine' : 'PetStateMachine', row.skin);
      assert.equal(after.species, row.series);
      assert.ok(after.machineOfRenderer, `${row.skin}: the renderer drives the current machine`);
      assert.ok(after.ownRenderer, `${row.skin}: drawn by the facade's renderer for ${row.series}`);
      assert.ok(after.canvases >= 1, `${row.skin}: drawn on the stage`);
      seen.add(row.series);
      assert.deepEqual([after.phase, after.keys], ['focus', before.keys], `${row.skin}: phase and counts carried over`);
      assert.ok(Math.abs(after.remaining - before.remaining) < 0.1, `${row.skin}: the countdown carried over`);
      assert.ok(after.remaining < 1500, 'the focus phase has been running');
      assert.equal(await s.page.$eval('#dock-companion-dot', (el) => el.style.background), row.swatch);
      assert.ok(await s.has(`.series-btn[data-series="${row.series}"]`, 'active'));
      assert.equal(await s.hidden('#skin-pills'), row.series !== 'cat');
      if (row.series === 'cat') assert.equal(await s.page.getAttribute(`.skin-btn[data-skin="${row.skin}"]`, 'aria-pressed'), 'true');
      assert.equal((await s.storedConfig()).skin, row.skin);
      await s.run(200);
    }
    assert.equal(await s.text('#dock-focus-label'), `专注 ${await s.text('#pomo-clock')}`);
    for (const series of registered) assert.ok(seen.has(series), `${series} was picked`);
    assert.equal(await canvases(), catCanvases, 'back on the cat, nothing of the other species is left on the stage');
  });
});

test('a debug handle\'s unknown skin falls back to the first skin; a known one switches without saving', async () => {
  await withShowcase({}, async (s) => {
    await s.page.evaluate(() => window.__koviWeb.setSkin('moss_mochi'));
    assert.deepEqual(await s.pet((h) => [h.config.skin, h.stateMachine.constructor.name, window.__zazoZuzi.stateMachine === h.stateMachine]),
      ['moss_mochi', 'FrogStateMachine', true]);
    assert.equal((await s.storedConfig()).skin, 'liquid_black');
    await s.page.evaluate(() => window.__koviWeb.setSkin('<no such skin>'));
    assert.deepEqual(await s.pet((h) => [h.config.skin, h.stateMachine.constructor.name, h.renderer.species]),
      ['liquid_black', 'PetStateMachine', 'cat']);
    assert.equal(await s.page.evaluate(() => window.__koviWeb.triggerTailPoke()), true);
  });
});

test('keys typed into the page strike the pet with a chip, after the demo let go of its own', async () => {
  await withShowcase({ random: 0 }, async (s) => {
    const { page } = s;
    // Typing into a popover's field is the field's: no strike, and the demo types on.
    await s.openDrawer('focus');
    await page.click('#drawer-focus summary');
    await page.click('#input-pomo-focus');
    await page.keyboard.press('Digit3');
    await page.keyboard.press('Space');
    await s.run(160);
    assert.deepEqual(await s.held(), { keys: ['KeyE'], buttons: 0 }, 'the demo\'s second key, on time');
    await page.keyboard.press('Escape');
    assert.equal(await s.hidden('#drawer-focus'), true, 'Escape closed the popover');
    await page.evaluate(() => document.activeElement.blur());

    await s.clearRecords();
    const typed = await s.pet((h) => h.stateMachine.todayKeystrokes);
    await page.keyboard.down('KeyA');
    assert.deepEqual(await s.held(), { keys: ['KeyA'], buttons: 0 }, 'the demo stopped and let go; the key strikes at once');
    await s.run(300);
    assert.equal(await page.$$eval('.floating-key-chip', (els) => els.at(-1).textContent), 'A');
    const thock = (await notePeaks(s)).find((n) => n.f0 > 150 && n.f0 < 250);
    near(thock.peak, 0.065 * gainScale(0.7), 'the showcase\'s louder key thock');
    await page.keyboard.up('KeyA');
    await s.run(200);
    assert.deepEqual(await s.held(), { keys: [], buttons: 0 });

    // Space strikes and never scrolls the page.
    const scrolled = await page.evaluate(() => window.scrollY);
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(() => window.scrollY), scrolled);
    assert.equal(await s.pet((h) => h.stateMachine.todayKeystrokes), typed + 2);

    // A label reaches its chip as text, whatever it holds.
    await s.pet((h) => h.stateMachine.setInput(new Set(['KeyQ']), new Set(), new Map([['KeyQ', '<b>q</b>']])));
    await s.run(300);
    assert.deepEqual(await page.$$eval('.floating-key-chip', (els) => els.map((el) => [el.textContent, el.children.length]).at(-1)), ['<b>q</b>', 0]);
  });
});

test('Alt+Shift+P switches privacy mode and the demo goes on, striking without chips', async () => {
  await withShowcase({ random: 0 }, async (s) => {
    await s.page.keyboard.press('Alt+Shift+KeyP');
    assert.deepEqual(await s.pet((h) => [h.config.privacyMode, h.stateMachine.config.privacyMode, h.renderer.config.privacyMode]), [true, true, true]);
    assert.equal(await s.has('#btn-privacy', 'active'), true);
    assert.equal((await s.storedConfig()).privacyMode, true);
    await s.run(160);
    assert.deepEqual(await s.held(), { keys: ['KeyE'], buttons: 0 });
    await s.run(400);
    assert.equal(await s.page.$$eval('.floating-key-chip', (els) => els.length), 0);
  });
});

test('the demo types its phrase, works the mouse with the free hand\'s keys, repeats, and stops for good at the first key', async () => {
  const cases = [
    { stored: {}, freeHand: ['KeyW', 'KeyA'] },
    { stored: stored({ leftHandedMouse: true }), freeHand: ['KeyI', 'KeyJ'] },
  ];
  for (const c of cases) {
    await withShowcase({ random: 0, stored: c.stored }, async (s) => {
      const t0 = await s.page.evaluate(() => {
        // The demo runs on timers alone: without the renderer's frames its seconds pass quickly.
        window.__zoroDodo.renderer.dispose();
        const sm = window.__zoroDodo.stateMachine;
        window.__pushes = [];
        const setInput = sm.setInput.bind(sm);
        sm.setInput = (keys, buttons, labels) => {
          window.__pushes.push({ at: performance.now(), keys: [...keys], buttons: buttons.size, labels: [...keys].map((k) => labels.get(k)) });
          return setInput(keys, buttons, labels);
        };
        return performance.now();
      });
      const presses = (pushes) => {
        const out = [];
        let keys = [];
        let buttons = 0;
        for (const p of pushes) {
          for (const k of p.keys) if (!keys.includes(k)) out.push([Math.round(p.at - t0), k, p.labels[p.keys.indexOf(k)]]);
          if (p.buttons > buttons) out.push([Math.round(p.at - t0), 'left']);
          keys = p.keys;
          buttons = p.buttons;
        }
        return out;
      };
      await s.clearRecords();
      await s.run(2000);
      const mouseUntil = await s.pet((h) => h.stateMachine.demoMouseUntil - performance.now());
      assert.ok(mouseUntil > 0 && mouseUntil <= 260, 'during the mouse phase the pet does not follow the page\'s pointer');
      await s.run(3800);
      const pushes = await s.page.evaluate(() => window.__pushes);
      // Holds of 80 ms, 70 ms apart; the mouse phase 420 ms after the phrase, 30 steps of 100 ms, then
      // the phrase again 900 ms after the last step.
      assert.deepEqual(presses(pushes), [
        [150, 'KeyE', 'E'], [300, 'KeyL', 'L'], [450, 'KeyL', 'L'], [600, 'KeyO', 'O'], [750, 'Space', 'space'],
        [900, 'KeyN', 'N'], [1050, 'KeyI', 'I'], [1200, 'KeyL', 'L'], [1350, 'KeyO', 'O'], [1500, 'Space', 'space'],
        [2720, 'left'], [3120, c.freeHand[0], c.freeHand[0].slice(3)], [3520, c.freeHand[1], c.freeHand[1].slice(3)],
        [3920, 'left'], [4320, 'Space', 'space'], [5720, 'KeyH', 'H'],
      ]);
      assert.equal(await s.pet((h) => h.stateMachine.demoMouseUntil), 0);
      assert.deepEqual(await notePeaks(s), [], 'the demo\'s keys and clicks are silent');

      await s.page.keyboard.down('KeyZ');
      await s.page.keyboard.up('KeyZ');
      await s.run(4000);
      const after = (await s.page.evaluate(() => window.__pushes)).slice(pushes.length);
      assert.deepEqual(after.map((p) => p.keys), [[], ['KeyZ'], []], 'the demo let go, then only the visitor\'s key');
    });
  }
});

test('the demo stops for good at the first key, press or timer button, and types on through the page\'s own controls', async () => {
  const cases = [
    { what: 'a key', stops: true, act: (s) => s.page.keyboard.press('KeyZ') },
    { what: 'a press on the stage that hits nothing', stops: true, act: async (s) => {
      await s.stubHits({});
      const c = await s.stageCentre();
      await s.page.mouse.click(c.x, c.y);
    } },
    { what: 'a click on the page', stops: true, act: (s) => s.page.mouse.click(30, 300) },
    { what: 'the pomodoro toggle', stops: true, act: async (s) => { await s.openDrawer('focus'); await s.page.click('#btn-pomo-toggle'); } },
    { what: 'the break button', stops: true, act: async (s) => { await s.openDrawer('focus'); await s.page.click('#btn-break'); } },
    { what: 'a dock trigger', stops: false, act: (s) => s.openDrawer('custom') },
    { what: 'a switch in a popover', stops: false, act: async (s) => { await s.openDrawer('custom'); await s.page.click('#btn-numpad'); } },
    { what: 'the privacy chord', stops: false, act: (s) => s.page.keyboard.press('Alt+Shift+KeyP') },
  ];
  for (const c of cases) {
    await withShowcase({ random: 0 }, async (s) => {
      await c.act(s);
      // The demo runs on timers alone: without the renderer's frames its seconds pass quickly.
      await s.pet((h) => h.renderer.dispose());
      await s.run(200);
      const strikes = () => s.pet((h) => h.stateMachine.todayKeystrokes);
      const before = await strikes();
      await s.run(1500);
      assert.equal((await strikes()) > before, !c.stops, `${c.what}: the demo ${c.stops ? 'stopped' : 'types on'}`);
    });
  }
});

test('presses on the stage: 5 px of travel lift the pet in place, 135 ms of stillness pet it, quick taps strike or click', async () => {
  await withShowcase({}, async (s) => {
    const { page } = s;
    const { mouse } = page;
    const c = await s.stageCentre();
    await s.stubHits({ hitTestHead: 1, hitTestAnySolid: true });
    await s.spyFacade(['setDragState', 'updateDragMotion']);
    await s.clearRecords();
    const state = () => s.pet((h) => ({
      petting: h.stateMachine.isPetting,
      dragging: h.stateMachine.dragging,
      classes: [...h.renderer.host.classList].filter((k) => k === 'petting' || k === 'dragging'),
    }));

    await mouse.move(c.x, c.y);
    await mouse.down();
    await mouse.move(c.x + 3, c.y - 2);
    await s.run(134);
    assert.deepEqual(await state(), { petting: false, dragging: false, classes: [] }, '4 px and 134 ms: still pending');
    await s.run(1);
    assert.deepEqual(await state(), { petting: true, dragging: false, classes: ['petting'] }, 'held still 135 ms: petting');
    await mouse.move(c.x + 4, c.y - 3);
    assert.deepEqual(await state(), { petting: false, dragging: true, classes: ['dragging'] }, '5 px: lifted, petting over');
    await s.run(100);
    await mouse.move(c.x + 4 + 40, c.y - 3);
    const motion = (await s.facadeCalls()).filter(([name]) => name === 'updateDragMotion').at(-1);
    near(motion[1], 40 / (c.width * 0.1), 'vx in stage widths per second');
    near(motion[2], 0, 'vy');
    near(motion[3], 44 / (0.42 * c.width), 'offset x from the press point');
    near(motion[4], -3 / (0.42 * c.height), 'offset y');
    assert.deepEqual(await s.stageCentre(), c, 'the stage itself never moves');
    await mouse.up();
    assert.deepEqual(await state(), { petting: false, dragging: false, classes: [] });
    assert.deepEqual((await s.facadeCalls()).filter(([name]) => name === 'setDragState'), [['setDragState', true], ['setDragState', false]]);
    const peaks = await notePeaks(s);
    near(peaks.find((n) => n.f0 === 270).peak, 0.036 * gainScale(0.7), 'lift pop');
    near(peaks.find((n) => n.f0 === 240).peak, 0.04 * gainScale(0.7), 'land plop');

    await s.stubHits({ hitTestKey: { code: 'KeyJ', label: 'J' }, hitTestAnySolid: true });
    await mouse.down();
    await s.run(100);
    await mouse.up();
    assert.deepEqual(await s.held(), { keys: ['KeyJ'], buttons: 0 }, 'a quick tap on a keycap strikes it');
    await s.run(104);
    assert.deepEqual((await s.held()).keys, ['KeyJ']);
    await s.run(1);
    assert.deepEqual((await s.held()).keys, [], 'for 105 ms');

    await s.stubHits({ hitTestMouse: true, hitTestAnySolid: true });
    await mouse.down();
    await mouse.up();
    assert.deepEqual(await s.held(), { keys: [], buttons: 1 }, 'a quick tap on the 3D mouse clicks it');
    await s.run(94);
    assert.equal((await s.held()).buttons, 1);
    await s.run(1);
    assert.equal((await s.held()).buttons, 0, 'for 95 ms');

    await s.stubHits({ hitTestKey: { code: 'KeyK', label: 'K' }, hitTestAnySolid: true });
    await mouse.down();
    await s.run(200);
    assert.deepEqual((await s.held()).keys, ['KeyK'], 'a keycap held still is pressed down');
    await mouse.up();
    assert.deepEqual((await s.held()).keys, [], 'until the release, with no second strike');
    await mouse.down({ button: 'right' });
    await mouse.up({ button: 'right' });
    assert.deepEqual(await s.held(), { keys: [], buttons: 0 }, 'the right button is no press of the pet');
  });
});

test('a context menu cancels a pending press without a tap, leaving the window lets go of everything, and a break ignores taps off its props', async () => {
  await withShowcase({}, async (s) => {
    const { page } = s;
    const { mouse } = page;
    const c = await s.stageCentre();
    const strikes = () => s.pet((h) => h.stateMachine.todayKeystrokes);
    await mouse.move(c.x, c.y);

    await s.stubHits({ hitTestKey: { code: 'KeyJ', label: 'J' }, hitTestAnySolid: true });
    const before = await strikes();
    await mouse.down();
    await page.evaluate(() => window.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true })));
    await mouse.up();
    await s.run(200);
    assert.deepEqual([await strikes(), (await s.held()).keys], [before, []], 'the cancelled press struck nothing');

    await page.keyboard.down('KeyS');
    await s.stubHits({ hitTestHead: -1, hitTestAnySolid: true });
    await mouse.down();
    await s.run(135);
    assert.deepEqual(await s.pet((h) => [h.stateMachine.isPetting, [...h.stateMachine.shownKeys]]), [true, ['KeyS']]);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await s.pet((h) => [h.stateMachine.isPetting, h.renderer.host.classList.contains('petting')]), [false, false]);
    assert.deepEqual(await s.held(), { keys: [], buttons: 0 }, 'the held key is let go');
    await mouse.up();
    await page.keyboard.up('KeyS');

    await s.pet((h) => h.stateMachine.triggerBreakReminder());
    for (const hits of [{ hitTestMouse: true }, { hitTestKey: { code: 'KeyJ', label: 'J' } }, { hitTestTail: true }]) {
      await s.stubHits({ ...hits, hitTestAnySolid: true });
      await mouse.down();
      await mouse.up();
      assert.deepEqual(await s.held(), { keys: [], buttons: 0 }, `${Object.keys(hits)[0]}: no tap during the break`);
      assert.equal(await s.pet((h) => h.stateMachine.mode), 'break_reminder');
    }
    await s.stubHits({ hitTestAnySolid: true });
    await s.openDrawer('focus');
    await page.click('#btn-break');
    assert.equal(await s.pet((h) => h.stateMachine.mode), 'awake', 'the break button ends the break');
  });
});

test('a click on the page\'s empty background is the pet\'s mouse click, and wakes it while it sleeps', async () => {
  await withShowcase({}, async (s) => {
    const { mouse } = s.page;
    await mouse.move(40, 300);
    await mouse.down();
    assert.deepEqual(await s.held(), { keys: [], buttons: 1 }, 'the demo stopped and the pet\'s mouse is pressed');
    await mouse.up();
    assert.equal((await s.held()).buttons, 0);
    await s.pet((h) => h.stateMachine.toggleSleep());
    await mouse.down();
    await mouse.up();
    assert.deepEqual([await s.pet((h) => h.stateMachine.mode), (await s.held()).buttons], ['awake', 0]);
    await s.page.click('.species-name >> nth=0');
    assert.equal((await s.held()).buttons, 0);
  });
});

test('the pomodoro\'s words in the dock, the popover and the badge follow start, pause, skip and reset', async () => {
  await withShowcase({}, async (s) => {
    const countdown = () => s.page.evaluate(() => {
      const whole = Math.ceil(window.__zoroDodo.stateMachine.focusRemainingSec);
      return `${String(Math.floor(whole / 60)).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`;
    });
    const shown = async () => ({
      dock: await s.text('#dock-focus-label'),
      phase: await s.page.$eval('#btn-toggle-focus', (el) => ['is-focus', 'is-break'].filter((k) => el.classList.contains(k))),
      dot: !(await s.hidden('#dock-focus-dot')),
      clock: await s.text('#pomo-clock'),
      badge: await s.text('#pomo-phase-badge'),
      badgeClass: await s.page.$eval('#pomo-phase-badge', (el) => ['focus', 'break'].filter((k) => el.classList.contains(k))),
      toggle: await s.text('#btn-pomo-toggle'),
      skip: await s.page.$eval('#btn-pomo-skip', (el) => !el.disabled),
    });
    await s.openDrawer('focus');
    assert.equal(await s.page.getAttribute('#btn-toggle-focus', 'aria-expanded'), 'true');
    const steps = [
      ['#btn-pomo-toggle', 1100, { dock: '专注 {clock}', phase: ['is-focus'], dot: true, clock: '{clock}', badge: '专注中', badgeClass: ['focus'], toggle: '⏸ 暂停', skip: true }],
      ['#btn-pomo-toggle', 300, { dock: '暂停 {clock}', phase: ['is-focus'], dot: true, clock: '{clock}', badge: '专注已暂停', badgeClass: ['focus'], toggle: '▶ 继续', skip: true }],
      ['#btn-pomo-skip', 0, { dock: '休息 05:00', phase: ['is-break'], dot: true, clock: '05:00', badge: '休息中', badgeClass: ['break'], toggle: '⏸ 暂停', skip: true }],
      ['#btn-pomo-toggle', 100, { dock: '暂停 05:00', phase: ['is-break'], dot: true, clock: '05:00', badge: '休息已暂停', badgeClass: ['break'], toggle: '▶ 继续', skip: true }],
      ['#btn-pomo-reset', 0, { dock: '专注', phase: [], dot: false, clock: '25:00', badge: '待机', badgeClass: [], toggle: '▶ 开始专注', skip: false }],
    ];
    let pausedAt = null;
    for (const [button, ms, expected] of steps) {
      await s.page.click(button);
      await s.run(ms);
      const clock = await countdown();
      const filled = Object.fromEntries(Object.entries(expected).map(([k, v]) => [k, typeof v === 'string' ? v.replace('{clock}', clock) : v]));
      assert.deepEqual(await shown(), filled, button);
      if (expected.badge === '专注中') assert.match(clock, /^24:5\d$/, 'the focus phase counts down');
      if (expected.badge === '专注已暂停') pausedAt = clock;
      assert.equal(await s.page.evaluate(() => document.activeElement === document.body), true, 'the button gave the focus back');
    }
    assert.ok(pausedAt !== null);
    await s.page.click('#btn-break');
    assert.deepEqual([await s.pet((h) => h.stateMachine.mode), await s.has('#btn-break', 'active')], ['break_reminder', true]);
    await s.page.click('#btn-sleep');
    assert.deepEqual([await s.pet((h) => h.stateMachine.mode), await s.text('#btn-sleep')], ['sleepy', '唤醒']);
  });
});

test('the dock\'s popovers open one at a time and close on Escape or a press outside the dock', async () => {
  await withShowcase({}, async (s) => {
    const open = () => s.page.$$eval('.dock-popover:not(.is-hidden)', (els) => els.map((el) => el.id));
    await s.openDrawer('companion');
    await s.openDrawer('custom');
    assert.deepEqual(await open(), ['drawer-custom']);
    assert.deepEqual(await s.page.$$eval('.dock-trigger', (els) => els.map((el) => el.classList.contains('active'))), [false, false, true]);
    await s.openSelect('hp-color-sel');
    assert.equal(await s.page.$$eval('.cselect-menu', (els) => els.length), 1);
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.$$eval('.cselect-menu', (els) => els.length), 0);
    assert.deepEqual(await open(), ['drawer-custom'], 'Escape closed the drop-down first');
    await s.page.keyboard.press('Escape');
    assert.deepEqual(await open(), []);
    await s.openDrawer('custom');
    await s.page.mouse.click(30, 300);
    assert.deepEqual(await open(), [], 'a press outside the dock closed it');

    // A colour chosen while the accessory is off puts it on.
    await s.pet((h) => { h.config.headphoneMode = 'off'; });
    await s.openDrawer('custom');
    await s.openSelect('hp-color-sel');
    await s.page.getByRole('option', { name: '焦糖橘', exact: true }).click();
    assert.deepEqual(await s.pet((h) => [h.config.headphoneColor, h.config.headphoneMode, h.renderer.config.headphoneMode]), ['#eb8c34', 'always', 'always']);
    assert.deepEqual(await open(), ['drawer-custom'], 'a pick in the menu keeps the popover open');
    await s.page.click('.tick-mark >> text=150%');
    assert.deepEqual([await s.text('#scale-value'), await s.page.$eval('#svg-stage-wrap', (el) => el.style.maxWidth)], ['150%', '810px']);
  });
});

test('the customising popover\'s switches, volumes and desk colours write the record and reach the pet', async () => {
  await withShowcase({}, async (s) => {
    const { page } = s;
    const record = (keys) => s.pet((h, list) => Object.fromEntries(list.map((k) => [k, h.config[k]])), keys);
    const volumeRow = async (name) => ({
      value: await s.text(`#${name}-vol-val`),
      muted: await s.has(`#${name}-vol-row`, 'is-muted'),
      slider: await page.inputValue(`#${name}-vol-range`),
    });
    await s.openDrawer('custom');
    await s.clearRecords();

    // The key volume down to 0 mutes the row; the switch then goes off, and on again at 70 %.
    await page.fill('#key-vol-range', '0');
    assert.deepEqual(await volumeRow('key'), { value: '已静音', muted: true, slider: '0' });
    assert.deepEqual(await record(['keySoundVolume', 'keySoundEnabled', 'soundVolume']), { keySoundVolume: 0, keySoundEnabled: true, soundVolume: 0.7 });
    assert.deepEqual(await notePeaks(s), [], 'a release at 0 plays nothing');
    await page.click('#btn-key-sound');
    assert.deepEqual(await record(['keySoundEnabled', 'soundEnabled']), { keySoundEnabled: false, soundEnabled: true });
    await page.click('#btn-key-sound');
    assert.deepEqual(await record(['keySoundEnabled', 'keySoundVolume']), { keySoundEnabled: true, keySoundVolume: 0.7 });
    assert.deepEqual(await volumeRow('key'), { value: '70%', muted: false, slider: '70' });
    const [thock] = await notePeaks(s);
    near(thock.peak, 0.065 * gainScale(0.7), 'one key thock at the key volume');

    // The mouse sound off, then a volume above 0 puts it on again; its release plays one tick.
    await page.click('#btn-mouse-sound');
    assert.deepEqual(await volumeRow('mouse'), { value: '已静音', muted: true, slider: '70' });
    await s.clearRecords();
    await page.fill('#mouse-vol-range', '40');
    assert.deepEqual(await record(['mouseSoundEnabled', 'mouseSoundVolume', 'soundVolume']), { mouseSoundEnabled: true, mouseSoundVolume: 0.4, soundVolume: 0.7 });
    assert.deepEqual(await volumeRow('mouse'), { value: '40%', muted: false, slider: '40' });
    const ticks = await notePeaks(s);
    assert.deepEqual(ticks.map((n) => n.f0), [660]);
    near(ticks[0].peak, 0.048 * gainScale(0.4), 'one mouse tick at the new volume');

    // The switches: each field in the record, the renderer and (where it acts on it) the machine.
    const switches = [
      { button: '#btn-key-chips', key: 'showKeyChips', value: false, machine: false },
      { button: '#btn-numpad', key: 'showNumpad', value: true, machine: false },
      { button: '#btn-lefthand', key: 'leftHandedMouse', value: true, machine: true },
      { button: '#btn-privacy', key: 'privacyMode', value: true, machine: true },
    ];
    for (const row of switches) {
      await page.click(row.button);
      const seen = await s.pet((h, key) => [h.config[key], h.renderer.config[key], h.stateMachine.config[key]], row.key);
      assert.deepEqual(seen.slice(0, 2), [row.value, row.value], row.key);
      if (row.machine) assert.equal(seen[2], row.value, `${row.key} reaches the machine`);
      assert.equal(await s.has(row.button, 'active'), row.value, row.key);
      assert.equal((await s.storedConfig())[row.key], row.value, row.key);
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true, `${row.button} gave the focus back`);
    }

    // Desk colours: a preset copies its colours, "custom" starts from the colours the pet shows
    // and a picked colour changes only its own field; the spider has no mouse to colour.
    const desk = ['deskThemePreset', 'deskBaseColor', 'deskKeyColor', 'deskAccentColor', 'deskMouseColor'];
    const pickDesk = async (name) => {
      await s.openSelect('desk-preset-sel');
      await page.getByRole('option', { name, exact: true }).click();
    };
    await pickDesk('极夜暗黑');
    const noir = { deskThemePreset: 'noir_stealth', deskBaseColor: '#141518', deskKeyColor: '#2b2d33', deskAccentColor: '#ff7a45', deskMouseColor: '#25272c' };
    assert.deepEqual(await record(desk), noir);
    assert.equal(await s.hidden('#desk-custom-drawer'), true);
    await pickDesk('跟随皮肤');
    assert.equal((await record(desk)).deskThemePreset, 'auto');
    await pickDesk('极夜暗黑');
    await pickDesk('自定义配色…');
    assert.deepEqual(await record(desk), { ...noir, deskThemePreset: 'custom' });
    assert.equal(await s.hidden('#desk-custom-drawer'), false);
    assert.equal(await page.inputValue('#desk-base-picker'), '#141518', 'the pickers show the colours in use');
    await page.fill('#desk-key-picker', '#123456');
    const custom = { ...noir, deskThemePreset: 'custom', deskKeyColor: '#123456' };
    assert.deepEqual(await record(desk), custom);
    assert.deepEqual(await s.pet((h, keys) => keys.map((k) => h.renderer.config[k]), desk), Object.values(custom));
    assert.equal((await s.storedConfig()).deskKeyColor, '#123456');
    await s.pet((h) => window.__koviWeb.setSkin('ink_spider'));
    await page.click('#btn-numpad');
    assert.equal(await s.hidden('#desk-mouse-picker-wrap'), true, 'no mouse colour for the spider');

    // A style chosen while the accessory is off puts it on.
    await s.pet((h) => { h.config.headphoneMode = 'off'; });
    await s.openSelect('hp-style-sel');
    await page.getByRole('option', { name: '复古细梁', exact: true }).click();
    assert.deepEqual(await s.pet((h) => [h.config.headphoneStyle, h.config.headphoneMode, h.renderer.config.headphoneStyle, h.renderer.config.headphoneMode]),
      ['retro', 'always', 'retro', 'always']);
  });
});

test('the focus popover\'s rhythm: presets, typed minutes clamped in place, auto-cycle and the rest interval', async () => {
  await withShowcase({}, async (s) => {
    const { page } = s;
    const rhythm = () => s.pet((h) => ['pomoFocusMin', 'pomoBreakMin', 'pomoAutoCycle', 'waterIntervalMin']
      .map((k) => [h.config[k], h.stateMachine.config[k]]));
    await s.openDrawer('focus');
    await page.click('#drawer-focus summary');
    await page.click('[data-pomo="45-10"]');
    assert.deepEqual(await rhythm(), [[45, 45], [10, 10], [true, true], [45, 45]]);
    assert.deepEqual([await s.text('#pomo-meta'), await s.text('#pomo-clock')], ['45/10 · 每45分', '45:00']);
    assert.deepEqual(await page.$$eval('[data-pomo]', (els) => els.map((el) => el.classList.contains('active'))), [false, true]);

    // A typed value is the field's own until it changes; then the field shows what was kept.
    const typed = [
      { field: '#input-pomo-focus', text: '500', kept: '120' },
      { field: '#input-pomo-focus', text: '0', kept: '25' },
      { field: '#input-pomo-focus', text: '12.6', kept: '13' },
      { field: '#input-pomo-break', text: '-3', kept: '1' },
      { field: '#input-pomo-break', text: '61', kept: '60' },
    ];
    for (const row of typed) {
      await page.fill(row.field, row.text);
      await s.pet((h) => h.stateMachine.toggleSleep());
      assert.equal(await page.inputValue(row.field), row.text, `${row.text}: a redraw leaves the text being typed`);
      await page.press(row.field, 'Enter');
      assert.equal(await page.inputValue(row.field), row.kept, `${row.text} is kept as ${row.kept}`);
      assert.deepEqual((await s.held()).keys, [], 'typing in a field strikes no key');
    }
    assert.deepEqual((await rhythm()).slice(0, 2), [[13, 13], [60, 60]]);
    assert.equal((await s.storedConfig()).pomoBreakMin, 60);

    await page.click('#chk-pomo-cycle');
    assert.deepEqual((await rhythm())[2], [false, false]);
    await s.openSelect('select-water-interval');
    await page.getByRole('option', { name: '关闭', exact: true }).click();
    assert.deepEqual((await rhythm())[3], [0, 0]);
    assert.equal(await s.text('#pomo-meta'), '13/60 · 不定时');
    assert.deepEqual(await s.storedConfig().then((c) => [c.pomoAutoCycle, c.waterIntervalMin]), [false, 0]);
  });
});

test('the changelog dialog lists every release once, latest first, and closes by button, backdrop or Escape', async () => {
  await withShowcase({}, async (s) => {
    const { page } = s;
    await page.click('#btn-footer-changelog');
    assert.equal(await s.hidden('#changelog-modal'), false);
    const releases = await page.$$eval('.web-cl-release', (els) => els.map((el) => ({
      latest: el.classList.contains('is-latest'),
      head: el.querySelector('.web-cl-head').textContent,
      title: el.querySelector('.web-cl-title').textContent,
      items: el.querySelectorAll('.web-cl-items li').length,
      firstTag: el.querySelector('.web-cl-tag').textContent,
    })));
    assert.deepEqual(releases.map((r) => [r.latest, r.head, r.items]), [
      [true, 'v0.4.0最新版本2026-11-24', 4],
      [false, 'v0.3.0' + '2026-11-18', 3],
      [false, 'v0.2.0' + '2026-11-10', 2],
    ]);
    assert.equal(releases[0].firstTag, '新增');
    await page.evaluate(() => { document.querySelector('.web-cl-release').dataset.seen = '1'; });
    await page.click('#btn-close-changelog-modal');
    assert.equal(await s.hidden('#changelog-modal'), true);
    await page.click('#btn-footer-changelog');
    assert.equal(await page.$eval('.web-cl-release', (el) => el.dataset.seen), '1', 'the same cards, built once');
    await page.click('.dialog-title');
    assert.equal(await s.hidden('#changelog-modal'), false, 'a click on the card keeps it open');
    await page.mouse.click(5, 5);
    assert.equal(await s.hidden('#changelog-modal'), true, 'a click on the backdrop closes it');
    await page.click('#btn-footer-changelog');
    await page.keyboard.down('Escape');
    assert.equal(await s.hidden('#changelog-modal'), true);
    assert.deepEqual((await s.held()).keys, ['Escape'], 'Escape also reaches the pet');
    await page.keyboard.up('Escape');
  });
});

test('at a phone width and a desktop width the stage, the dock and its popovers fit the page', async () => {
  const widths = [
    { name: 'phone', viewport: PHONE_VIEWPORT, stage: '460px', side: false },
    { name: 'desktop', viewport: DESKTOP_VIEWPORT, stage: '540px', side: true },
  ];
  // Pictures of what was checked, to look at by eye.
  const shots = path.join(REPO_ROOT, 'test-results/showcase');
  await mkdir(shots, { recursive: true });
  for (const w of widths) {
    await withShowcase({ viewport: w.viewport }, async (s) => {
      const what = `${w.viewport.width} px`;
      const shoot = (state) => s.page.screenshot({ path: path.join(shots, `${w.name}-${state}.png`), fullPage: state === 'page' });
      assert.equal(await s.page.$eval('#svg-stage-wrap', (el) => el.style.maxWidth), w.stage, what);
      const layout = async () => s.page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        const shown = (sel) => getComputedStyle(document.querySelector(sel)).display !== 'none';
        const stage = box('#svg-stage-wrap');
        const dock = box('#dock-bar');
        const pop = box('#drawer-custom');
        return {
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          stage: { left: stage.left, right: window.innerWidth - stage.right, ratio: stage.width / stage.height },
          dock: { centre: dock.left + dock.width / 2, bottom: dock.bottom, top: dock.top },
          pop: { left: pop.left, right: pop.right, top: pop.top, bottom: pop.bottom, width: pop.width },
          bands: shown('#species') && shown('#privacy') && shown('.site-footer'),
          brandEn: shown('.brand-en'),
        };
      });
      const closed = await layout();
      assert.ok(closed.overflow <= 0, `${what}: no sideways scrolling`);
      assert.ok(Math.abs(closed.stage.left - closed.stage.right) < 1, `${what}: the stage is centred`);
      assert.ok(Math.abs(closed.stage.ratio - 845 / 655) < 0.01, `${what}: the stage keeps its shape`);
      assert.ok(Math.abs(closed.dock.centre - w.viewport.width / 2) < 1, `${what}: the dock is centred`);
      assert.equal(closed.brandEn, w.side, what);
      await shoot('page');
      await s.openDrawer('custom');
      await s.run(300);
      const open = await layout();
      await shoot('popover');
      if (w.side) {
        assert.ok(Math.abs(open.pop.left - (open.dock.centre + 186)) < 1, `${what}: beside the dock`);
        assert.ok(Math.abs(open.pop.bottom - open.dock.bottom) < 1, `${what}: on the dock's baseline`);
        assert.equal(open.pop.width, 332);
        assert.equal(open.bands, true, `${what}: the bands stay`);
      } else {
        assert.ok(open.pop.top >= open.dock.bottom, `${what}: under the dock`);
        assert.ok(open.pop.left >= 12 && open.pop.right <= w.viewport.width - 12, `${what}: inside the screen`);
        assert.equal(open.bands, false, `${what}: the bands and the footer step aside`);
      }
      await s.page.keyboard.press('Escape');
      assert.equal((await layout()).bands, true, `${what}: back after closing`);
    });
  }
});
