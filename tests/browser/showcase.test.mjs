// The web showcase page in a browser: its stored record and first render, the species from the
// dock with the pomodoro carried over, the page's keyboard and pointer, the drag preview, the
// auto-demo, the pomodoro's words, the changelog, and the layout at a phone and a desktop width.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DESKTOP_VIEWPORT, PHONE_VIEWPORT, startShowcaseSuite } from './lib/showcaseFixtures.mjs';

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

test('with reduced motion preferred the pet waits idle: no demo, reduced motion in the machine and the renderer', async () => {
  await withShowcase({ reducedMotion: 'reduce' }, async (s) => {
    await s.run(2500);
    assert.deepEqual(await s.held(), { keys: [], buttons: 0 });
    assert.deepEqual(await s.pet((h) => [h.stateMachine.reduceMotion, h.renderer.reduceMotion, h.stateMachine.todayKeystrokes]), [true, true, 0]);
  });
});

// The renderer each series draws with once its species renderer is registered with the facade.
const SPECIES_RENDERER = { cat: 'RariziVevuvCatRenderer', spider: 'SpiderPetRenderer', frog: 'FrogDeskRenderer', capybara: 'CapybaraDeskRenderer' };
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
    const missing = [];
    for (const row of SKINS) {
      const before = await s.pet((h) => ({ remaining: h.stateMachine.focusRemainingSec, keys: h.stateMachine.todayKeystrokes }));
      const seriesButton = `.series-btn[data-series="${row.series}"]`;
      if (!(await s.has(seriesButton, 'active'))) await s.page.click(seriesButton);
      if (!(await s.hidden('#skin-pills'))) await s.page.click(`.skin-btn[data-skin="${row.skin}"]`);
      const after = await s.pet((h) => ({
        skin: h.config.skin,
        machine: h.stateMachine.constructor.name,
        species: h.renderer.species,
        renderer: h.renderer.active.constructor.name,
        machineOfRenderer: h.renderer.active.sm === h.stateMachine,
        phase: h.stateMachine.pomoPhase,
        remaining: h.stateMachine.focusRemainingSec,
        keys: h.stateMachine.todayKeystrokes,
      }));
      assert.equal(after.skin, row.skin);
      assert.equal(after.machine, row.series === 'frog' ? 'FrogStateMachine' : 'PetStateMachine', row.skin);
      assert.equal(after.species, row.series);
      assert.ok(after.machineOfRenderer, `${row.skin}: the renderer drives the current machine`);
      if (after.renderer !== SPECIES_RENDERER[row.series]) missing.push(`${row.skin} draws with ${after.renderer}`);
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
    assert.deepEqual(missing, [], 'every species draws with its own renderer');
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
    { viewport: PHONE_VIEWPORT, stage: '460px', side: false },
    { viewport: DESKTOP_VIEWPORT, stage: '540px', side: true },
  ];
  for (const w of widths) {
    await withShowcase({ viewport: w.viewport }, async (s) => {
      const what = `${w.viewport.width} px`;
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
      await s.openDrawer('custom');
      await s.run(300);
      const open = await layout();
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
