// The pet window page's settings record: loading and validation, patches, what a patch sends
// outwards, the tray title and the hit-area pushes.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktopSuite, pageModule } from './lib/desktopFixtures.mjs';

const NEW_KEY = 'zazozuzi_config_v1';
const OLD_KEY = 'zorododo_black_cat_v4';

let suite;

before(async () => {
  suite = await startDesktopSuite();
});

after(async () => {
  await suite.close();
});

async function withDesktop(options, body) {
  const desktop = await suite.openDesktop(options);
  try {
    await body(desktop);
    assert.deepEqual(desktop.pageErrors, []);
  } finally {
    await desktop.close();
  }
}

const config = (desktop) => desktop.page.evaluate(() => ({ ...window.__zoroDodotop.config }));
const patch = (desktop, p) => desktop.fire('apply-config', p);

test('an empty new key falls back to the older record, whose malformed fields load validated and clamped', async () => {
  const legacy = JSON.stringify({
    skin: 'no_such_skin',
    petScale: 3,
    pomoFocusMin: 0,
    pomoBreakMin: 99.6,
    waterIntervalMin: 'abc',
    sleepTimeoutSec: 5,
    headphoneColor: '#12345',
    headphoneStyle: 'retro',
    deskThemePreset: 'neon',
    deskKeyColor: '#ABCDEF',
    deskBaseColor: 'red',
    showNumpad: 1,
    showKeyChips: 0,
    soundEnabled: false,
    soundVolume: 0.4,
    mouseSoundVolume: null,
    privacyMode: 'yes',
    lockClickThrough: 'x',
    gameSafeMode: 0,
    extraKey: 7,
  });
  await withDesktop({ stored: { [NEW_KEY]: '', [OLD_KEY]: legacy } }, async (desktop) => {
    const c = await config(desktop);
    assert.equal(c.skin, 'liquid_black');
    assert.equal(c.petScale, 2);
    assert.equal(c.pomoFocusMin, 25);
    assert.equal(c.pomoBreakMin, 60);
    assert.equal(c.waterIntervalMin, 45);
    assert.equal(c.sleepTimeoutSec, 15);
    assert.equal(c.headphoneColor, '#6fa382');
    assert.equal(c.headphoneStyle, 'retro');
    assert.equal(c.deskThemePreset, 'auto');
    assert.equal(c.deskKeyColor, '#ABCDEF');
    assert.equal(c.deskBaseColor, '#1e1d1b');
    assert.equal(c.showNumpad, false, 'a switch that is not a boolean takes its default');
    assert.equal(c.showKeyChips, true, 'a switch that is not a boolean takes its default');
    assert.deepEqual(
      [c.keySoundEnabled, c.mouseSoundEnabled, c.soundEnabled, c.keySoundVolume, c.mouseSoundVolume, c.soundVolume],
      [false, false, false, 0.4, 0, 0],
    );
    assert.equal(c.privacyMode, false, 'a privacy flag that is not a boolean loads as off');
    assert.equal(c.lockClickThrough, false);
    assert.equal(c.gameSafeMode, true);
    assert.equal('extraKey' in c, false, 'unknown keys are dropped');

    assert.deepEqual((await desktop.calls()).slice(0, 4).map((x) => [x.cmd, x.args]), [
      ['set_pet_scale', { scale: 2 }],
      ['set_lock_click_through', { locked: false }],
      ['set_privacy_mode', { enabled: false }],
      ['set_game_safe_mode', { enabled: true }],
    ]);

    await patch(desktop, {});
    const stored = await desktop.storage();
    assert.equal(stored[OLD_KEY], legacy, 'the older key is never written');
    const written = JSON.parse(stored[NEW_KEY]);
    assert.equal(written.petScale, 2);
    assert.equal('extraKey' in written, false);
    assert.equal(written.privacyMode, false);
  });
});

test('a stored record with deep unknown keys, wrong kinds and values out of range starts the page and is written back valid', async () => {
  const deep = `${'{"a":'.repeat(5000)}1${'}'.repeat(5000)}`;
  const stored = `{"skin":"zen_capybara","petScale":1.5,"leftHandedMouse":"false","showNumpad":"true",`
    + `"headphoneStyle":{"id":"retro"},"headphoneMode":"always","pomoFocusMin":500,"waterIntervalMin":[30],`
    + `"deskThemePreset":"custom","deskAccentColor":"#00ff00","junk":${deep}}`;
  await withDesktop({ stored: { [NEW_KEY]: stored } }, async (desktop) => {
    const expected = {
      ...(await desktop.page.evaluate(async () => (await import('/src/engine/liquidCatConfig.js')).DEFAULT_CONFIG)),
      skin: 'zen_capybara',
      petScale: 1.5,
      headphoneMode: 'always',
      pomoFocusMin: 120,
      deskThemePreset: 'custom',
      deskAccentColor: '#00ff00',
    };
    assert.deepEqual(await config(desktop), expected);
    assert.deepEqual(JSON.parse((await desktop.storage())[NEW_KEY]), expected, 'written back before any patch');
    const snapshots = await desktop.emits('pet-state-update');
    assert.deepEqual(snapshots.map((e) => e.payload.config), [expected]);
    assert.equal((await desktop.calls('set_pet_scale'))[0].args.scale, 1.5);
  });
});

test('a valid stored record is not rewritten at start, nor an older one copied to the new key', async () => {
  const valid = JSON.stringify({ gameSafeMode: false, petScale: 1.25 });
  for (const stored of [{ [NEW_KEY]: valid }, { [OLD_KEY]: valid }]) {
    await withDesktop({ stored }, async (desktop) => {
      assert.equal((await config(desktop)).petScale, 1.25);
      assert.deepEqual(await desktop.storage(), stored);
    });
  }
});

test('stored values load by the field rules', async () => {
  await withDesktop({}, async (desktop) => {
    const src = await pageModule(desktop.page);
    const rows = await desktop.page.evaluate(async (url) => {
      const { loadConfig } = await import(url);
      const store = (items) => ({ getItem: (k) => (k in items ? items[k] : null) });
      const load = (record) => loadConfig(store({ zazozuzi_config_v1: JSON.stringify(record) }));
      const pick = (c, keys) => keys.map((k) => c[k]);
      return {
        scale0: load({ petScale: 0 }).petScale,
        scaleKept: load({ petScale: 1.23 }).petScale,
        scaleLow: load({ petScale: 0.1 }).petScale,
        waterNeg: load({ waterIntervalMin: -5 }).waterIntervalMin,
        waterHigh: load({ waterIntervalMin: 300 }).waterIntervalMin,
        waterNull: load({ waterIntervalMin: null }).waterIntervalMin,
        focusRounded: load({ pomoFocusMin: 44.5 }).pomoFocusMin,
        volumes: pick(load({ soundVolume: 0.4 }), ['keySoundVolume', 'mouseSoundVolume', 'soundVolume']),
        ownSwitch: pick(load({ soundEnabled: false, keySoundEnabled: true }), ['keySoundEnabled', 'mouseSoundEnabled', 'soundEnabled']),
        ambient: pick(load({ keySoundVolume: 0.3, mouseSoundVolume: 0.9, mouseSoundEnabled: false }), ['soundVolume']),
        brokenJson: loadConfig(store({ zazozuzi_config_v1: '{"petScale":' })).petScale,
        notARecord: loadConfig(store({ zazozuzi_config_v1: '"abc"' })).skin,
        refused: loadConfig({ getItem() { throw new Error('denied'); } }).soundVolume,
        newKeyWins: loadConfig(store({ zazozuzi_config_v1: '{"petScale":1.5}', zorododo_black_cat_v4: '{"petScale":0.5}' })).petScale,
        privacyKept: load({ privacyMode: true }).privacyMode,
      };
    }, src);
    assert.deepEqual(rows, {
      scale0: 1,
      scaleKept: 1.23,
      scaleLow: 0.5,
      waterNeg: 0,
      waterHigh: 240,
      waterNull: 45,
      focusRounded: 45,
      volumes: [0.4, 0.4, 0.4],
      ownSwitch: [true, false, true],
      ambient: [0.3],
      brokenJson: 1,
      notARecord: 'liquid_black',
      refused: 0.7,
      newKeyWins: 1.5,
      privacyKept: true,
    });
  });
});

test('scale patches snap to 0.05 steps and only a change above 0.001 reaches the native side', async () => {
  await withDesktop({}, async (desktop) => {
    await desktop.clearRecords();
    const steps = [
      [1.02, 1.0, false],
      [1.03, 1.05, true],
      [1.05, 1.05, false],
      [0.1, 0.5, true],
      [7, 2.0, true],
      ['1.5', 2.0, false],
      [Number.NaN, 2.0, false],
    ];
    for (const [value, expected, sent] of steps) {
      await desktop.clearRecords();
      await patch(desktop, { petScale: value });
      assert.equal((await config(desktop)).petScale, expected, `after ${value}`);
      const calls = await desktop.calls('set_pet_scale');
      assert.deepEqual(calls.map((x) => x.args), sent ? [{ scale: expected }] : [], `after ${value}`);
    }
  });
});

test('a desk preset brings its colours, an explicit colour in the same patch wins, and custom or auto change none', async () => {
  await withDesktop({}, async (desktop) => {
    await desktop.spyFacade(['applyConfig']);
    await patch(desktop, { deskThemePreset: 'noir_stealth', deskAccentColor: '#00ff00', deskMouseColor: 'blue' });
    assert.deepEqual(await desktop.facadeCalls(), [['applyConfig', {
      deskThemePreset: 'noir_stealth',
      deskBaseColor: '#141518',
      deskKeyColor: '#2b2d33',
      deskAccentColor: '#00ff00',
      deskMouseColor: '#25272c',
    }]]);
    const before = await config(desktop);
    assert.equal(before.deskAccentColor, '#00ff00');

    for (const preset of ['custom', 'auto']) {
      await desktop.spyFacade(['applyConfig']);
      await patch(desktop, { deskThemePreset: preset });
      assert.deepEqual(await desktop.facadeCalls(), [['applyConfig', { deskThemePreset: preset }]]);
      const after = await config(desktop);
      assert.deepEqual(
        [after.deskBaseColor, after.deskKeyColor, after.deskAccentColor, after.deskMouseColor],
        [before.deskBaseColor, before.deskKeyColor, before.deskAccentColor, before.deskMouseColor],
      );
    }

    await desktop.spyFacade(['applyConfig']);
    await patch(desktop, { deskThemePreset: 'neon', headphoneColor: '#GGGGGG', headphoneMode: 'always' });
    assert.deepEqual(await desktop.facadeCalls(), [['applyConfig', { headphoneMode: 'always' }]]);
  });
});

test('a patch sends the changed native settings in their fixed order, then the tray title and one snapshot', async () => {
  await withDesktop({}, async (desktop) => {
    await desktop.clearRecords();
    await patch(desktop, { gameSafeMode: false, lockClickThrough: true, privacyMode: true, petScale: 1.5, sleepTimeoutSec: 30, frogTongueMode: 'x' });
    const log = await desktop.log();
    const natives = log.filter((entry) => /set_(pet_scale|lock_click_through|privacy_mode|game_safe_mode)$/.test(entry));
    assert.deepEqual(natives, [
      'invoke:set_pet_scale',
      'invoke:set_lock_click_through',
      'invoke:set_privacy_mode',
      'invoke:set_game_safe_mode',
    ]);
    const afterNatives = log.slice(log.indexOf('invoke:set_game_safe_mode') + 1);
    assert.deepEqual(afterNatives, ['emit:pet-state-update'], 'the tray title is unchanged, one snapshot follows');
    const emits = await desktop.emits('pet-state-update');
    const last = emits.at(-1).payload;
    assert.deepEqual(Object.keys(last), [
      'config', 'mode', 'pomoPhase', 'pomoPaused', 'focusRemainingSec', 'focusTotalSec',
      'todayPomodoros', 'todayKeystrokes', 'todayClicks',
    ]);
    assert.equal(last.config.privacyMode, true);
    assert.equal(last.config.sleepTimeoutSec, 120, 'the sleep timeout is not patched');
    assert.equal(last.config.frogTongueMode, 'smart_hybrid', 'the tongue mode is not patched');

    await desktop.clearRecords();
    await patch(desktop, { gameSafeMode: false, lockClickThrough: true, privacyMode: true, petScale: 1.5 });
    assert.deepEqual((await desktop.log()).filter((e) => e.startsWith('invoke:set_')), [], 'unchanged values send nothing');
  });
});

test('sound switches and volumes follow the channel rules of a patch', async () => {
  await withDesktop({}, async (desktop) => {
    const sound = async () => {
      const c = await config(desktop);
      return [c.keySoundEnabled, c.mouseSoundEnabled, c.soundEnabled, c.keySoundVolume, c.mouseSoundVolume, c.soundVolume];
    };
    await patch(desktop, { soundEnabled: false });
    assert.deepEqual(await sound(), [false, false, false, 0.7, 0.7, 0]);
    await patch(desktop, { soundEnabled: false, keySoundEnabled: true });
    assert.deepEqual(await sound(), [true, false, true, 0.7, 0.7, 0.7]);
    await patch(desktop, { soundVolume: 0.456, mouseSoundEnabled: true });
    assert.deepEqual(await sound(), [true, true, true, 0.46, 0.46, 0.46]);
    await patch(desktop, { soundVolume: 0.1, keySoundVolume: 1.7 });
    assert.deepEqual(await sound(), [true, true, true, 1, 0.46, 1]);
    await patch(desktop, { keySoundEnabled: 'no', mouseSoundVolume: '0.2' });
    assert.deepEqual(await sound(), [true, true, true, 1, 0.46, 1]);
  });
});

test('the tray title shows a running or paused countdown, 100 minutes and more with three digits, and nothing when idle', async () => {
  await withDesktop({}, async (desktop) => {
    await desktop.clearRecords();
    await desktop.fire('pet-action', { action: 'pomo_toggle' });
    await desktop.page.evaluate(() => { window.__zoroDodotop.stateMachine.focusRemainingSec = 90.2; });
    await desktop.fire('pet-action', { action: 'pomo_toggle' });
    await desktop.fire('pet-action', { action: 'request_state' });
    await desktop.fire('pet-action', { action: 'pomo_reset' });
    await patch(desktop, { pomoFocusMin: 120 });
    await desktop.fire('pet-action', { action: 'pomo_toggle' });
    const titles = (await desktop.calls('update_tray_title')).map((x) => x.args.title);
    assert.deepEqual(titles, ['25:00', '01:31', '', '120:00']);
  });
});

test('hit areas go out 80 ms after a patch, 60 ms after a resize and every 250 ms, each only when they changed', async () => {
  await withDesktop({}, async (desktop) => {
    const { page } = desktop;
    await page.evaluate(() => {
      window.__rects = [{ x: 0.1, y: 0.1, w: 0.5, h: 0.5 }];
      window.__zoroDodotop.renderer.getNormalizedHitRects = () => window.__rects;
      window.addEventListener('resize', () => { window.__resized = true; });
    });
    await desktop.run(260);
    const first = await desktop.calls('update_hit_rects');
    assert.equal(first.length, 1, 'the first push after start-up');
    const tickAt = first[0].at;
    const pushes = async () => (await desktop.calls('update_hit_rects')).slice(1);
    const setRects = (x) => page.evaluate((v) => { window.__rects = [{ x: v, y: 0.1, w: 0.5, h: 0.5 }]; }, x);

    // 10 ms after a timer tick, so the next tick is 240 ms away.
    await setRects(0.2);
    await patch(desktop, {});
    const patchedAt = await page.evaluate(() => performance.now());
    assert.equal(patchedAt, tickAt + 10);
    await desktop.run(79);
    assert.equal((await pushes()).length, 0);
    await desktop.run(1);
    assert.deepEqual((await pushes()).map((p) => [p.at - patchedAt, p.args.rects[0].x]), [[80, 0.2]]);

    await setRects(0.3);
    await page.setViewportSize({ width: 400, height: 320 });
    for (let i = 0; i < 100 && !(await page.evaluate(() => window.__resized === true)); i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    const resizedAt = await page.evaluate(() => performance.now());
    await desktop.run(59);
    assert.equal((await pushes()).length, 1);
    await desktop.run(1);
    assert.deepEqual((await pushes()).slice(1).map((p) => [p.at - resizedAt, p.args.rects[0].x]), [[60, 0.3]]);

    await desktop.run(1000);
    assert.equal((await pushes()).length, 2, 'unchanged areas are not sent again');
    await setRects(0.4);
    await desktop.run(250);
    assert.deepEqual((await pushes()).slice(2).map((p) => p.args.rects[0].x), [0.4]);
  });
});
