// Headphones and glasses: the chosen model, its colours, and when it is worn.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './lib/session.mjs';

let session;
let page;

before(async () => {
  session = await openHarness();
  page = session.page;
  await page.evaluate(() => {
    window.accessory = () => {
      const r = harness.renderer;
      const shown = Object.entries(r.headphoneModels).filter(([, m]) => m.visible).map(([id]) => id);
      return {
        shown,
        worn: r.headphonesGroup.visible,
        config: {
          style: r.config.headphoneStyle,
          colour: r.config.headphoneColor,
          mode: r.config.headphoneMode,
        },
        main: `#${r.hpMain.color.getHexString()}`,
        accent: `#${r.hpAccent.color.getHexString()}`,
        cushion: `#${r.hpCushion.color.getHexString()}`,
        rim: `#${r.hpRim.color.getHexString()}`,
        metal: `#${r.hpMetal.color.getHexString()}`,
      };
    };
  });
});

after(async () => {
  assert.deepEqual(session.pageErrors, []);
  await session.close();
});

test('the three models hang from the head, and only the chosen style is shown; an unknown one shows the classic', async () => {
  const cases = [
    ['classic', 'classic'],
    ['retro', 'retro'],
    ['glasses', 'glasses'],
    ['visor', 'classic'],
    ['', 'classic'],
    ['toString', 'classic'],
  ];
  const result = await page.evaluate(async (list) => {
    await harness.build({ config: { headphoneMode: 'always' } });
    const r = harness.renderer;
    let underHead = false;
    for (let o = r.headphonesGroup; o; o = o.parent) if (o === r.head) underHead = true;
    const out = [];
    for (const [style] of list) {
      harness.facade.applyConfig({ headphoneStyle: style });
      harness.clock.frame(16);
      out.push(accessory());
    }
    return { underHead, models: Object.keys(r.headphoneModels).sort(), out };
  }, cases);
  assert.equal(result.underHead, true);
  assert.deepEqual(result.models, ['classic', 'glasses', 'retro']);
  cases.forEach(([style, expected], i) => {
    const got = result.out[i];
    assert.deepEqual(got.shown, [expected], `style "${style}"`);
    assert.equal(got.config.style, expected, `style "${style}" in the config copy`);
    assert.equal(got.worn, true);
  });
});

test('the colour tints main, accent and cushion; outline and metal keep theirs; an unreadable colour changes nothing', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ config: { headphoneColor: '#eb8c34' } });
    const out = { built: accessory() };
    for (const colour of ['#232220', '#f3ede0', 'banana', '#12345', '#6D8FB3']) {
      harness.facade.applyConfig({ headphoneColor: colour });
      out[colour] = accessory();
    }
    return out;
  });
  assert.equal(result.built.main, '#eb8c34', 'the config colour is applied while the cat is built');
  const noir = result['#232220'];
  assert.equal(noir.main, '#232220');
  assert.equal(noir.cushion, '#43413e', 'a dark colour gets the lighter charcoal cushion');
  const cream = result['#f3ede0'];
  assert.equal(cream.cushion, '#262523');
  assert.equal(cream.rim, '#1b1a18');
  assert.equal(cream.metal, '#c9cdd3');
  // Accent: 45 % of the way to white, per component (to within the hex rounding).
  const parts = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  parts(noir.accent).forEach((v, i) => {
    const want = parts('#232220')[i] + (255 - parts('#232220')[i]) * 0.45;
    assert.ok(Math.abs(v - want) <= 1, `accent ${noir.accent}`);
  });
  for (const bad of ['banana', '#12345']) {
    assert.equal(result[bad].main, '#f3ede0', `"${bad}" leaves the colour`);
    assert.equal(result[bad].config.colour, '#f3ede0', `"${bad}" leaves the config copy's colour`);
  }
  assert.equal(result['#6D8FB3'].main, '#6d8fb3');
  assert.equal(session.consoleMessages.filter((m) => m.includes('THREE.Color')).length, 0);
});

test('worn by mode: focus only in a focus phase, always except asleep (also dragged and in breaks), off never', async () => {
  const states = ['awake', 'focus', 'break_reminder', 'sleepy', 'dragged'];
  const expected = {
    focus: [false, true, false, false, false],
    always: [true, true, true, false, true],
    off: [false, false, false, false, false],
  };
  const result = await page.evaluate(async (list) => {
    const out = {};
    for (const mode of ['focus', 'always', 'off']) {
      await harness.build({ config: { headphoneMode: mode } });
      const { clock, sm } = harness;
      out[mode] = list.map((state) => {
        sm.dragging = state === 'dragged';
        sm.mode = state === 'dragged' ? 'awake' : state;
        sm.wokeAt = clock.now();
        clock.frame(16);
        return harness.renderer.headphonesGroup.visible;
      });
    }
    return out;
  }, states);
  assert.deepEqual(result, expected);
});

test('with the real machine the accessory comes on with the focus phase, off while paused, on again when resumed', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ machine: 'pet' });
    const { clock, sm } = harness;
    const seen = [];
    const look = () => {
      clock.frames(2, 16);
      seen.push(harness.renderer.headphonesGroup.visible);
    };
    look();
    sm.startPomodoro();
    look();
    sm.togglePausePomodoro();
    look();
    sm.togglePausePomodoro();
    look();
    return seen;
  });
  assert.deepEqual(result, [false, true, false, true]);
});

test('a mode other than the three leaves the previous one in force', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ config: { headphoneMode: 'always' } });
    const { clock, sm } = harness;
    harness.facade.applyConfig({ headphoneMode: 'sometimes' });
    sm.wokeAt = clock.now();
    clock.frame(16);
    const after = accessory();
    harness.facade.applyConfig({ headphoneMode: 'off' });
    sm.wokeAt = clock.now();
    clock.frame(16);
    return { after, off: accessory() };
  });
  assert.equal(result.after.config.mode, 'always');
  assert.equal(result.after.worn, true);
  assert.equal(result.off.config.mode, 'off');
  assert.equal(result.off.worn, false);
});
