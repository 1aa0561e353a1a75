// The pet window page's start-up, its native bridge, the hook's input events, the pet actions,
// the page's own keyboard, the machine's class per skin, and the page across the death of its
// process: it hands the host its running state a few times a second at most, and a page given the
// state its predecessor kept carries on from it before its first frame, while one given anything
// else starts afresh.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktopSuite, pageModule } from './lib/desktopFixtures.mjs';
import { DEFAULT_CONFIG } from '../../web/src/engine/liquidCatConfig.js';
import { PetStateMachine } from '../../web/src/engine/stateMachine.js';
import { saveRuntimeState } from '../../web/src/engine/frogStateMachine.js';
import { formatClock } from '../../web/src/engine/electronicClock.js';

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

const machine = (desktop, read) => desktop.page.evaluate(read);
const downKeys = (desktop) => machine(desktop, () => [...window.__zoroDodotop.stateMachine.down.keys()]);
const keystrokes = (desktop) => machine(desktop, () => window.__zoroDodotop.stateMachine.todayKeystrokes);
const input = (desktop, payload) => desktop.fire('global-input', payload);

test('start-up sends the four settings one after another, then listens four times in order, then sets the tray title and broadcasts once', async () => {
  const defer = ['set_pet_scale', 'set_lock_click_through', 'set_privacy_mode', 'set_game_safe_mode'];
  await withDesktop({ defer, deferListen: true, stored: { zazozuzi_config_v1: '{"petScale":1.25,"gameSafeMode":"x"}' } }, async (desktop) => {
    const steps = [
      ['set_pet_scale', {}],
      ['set_lock_click_through', { reject: 'not ready' }],
      ['set_privacy_mode', {}],
      ['set_game_safe_mode', {}],
      ['listen:global-input', {}],
      ['listen:pet-drag-motion', {}],
      ['listen:apply-config', {}],
      ['listen:pet-action', {}],
    ];
    const expectedLog = [];
    for (const [label, outcome] of steps) {
      expectedLog.push(label.startsWith('listen:') ? label : `invoke:${label}`);
      assert.deepEqual(await desktop.log(), expectedLog, `waiting for ${label}`);
      await desktop.settle(label, outcome);
    }
    // The tray title too: the tray may still show what the window's previous page sent.
    assert.deepEqual(await desktop.log(), [...expectedLog, 'invoke:update_tray_title', 'emit:pet-state-update']);
    const args = (await desktop.calls()).map((c) => c.args);
    assert.deepEqual(args, [{ scale: 1.25 }, { locked: false }, { enabled: false }, { enabled: true }, { title: '' }]);
  });
});

test('without the native bridge the page runs on its own keyboard', async () => {
  await withDesktop({ bridge: false }, async (desktop) => {
    await desktop.page.keyboard.down('a');
    assert.deepEqual(await downKeys(desktop), ['KeyA']);
    await desktop.page.keyboard.up('a');
    assert.deepEqual(await downKeys(desktop), []);
    await desktop.page.keyboard.press('Alt+Shift+KeyP');
    assert.equal(await machine(desktop, () => window.__zoroDodotop.config.privacyMode), true);
    await desktop.run(1000);
  });
});

test('key-chip labels, clock texts and the aggregate volume', async () => {
  await withDesktop({}, async (desktop) => {
    const src = await pageModule(desktop.page);
    const out = await desktop.page.evaluate(async (url) => {
      const m = await import(url);
      const codes = ['KeyQ', 'Digit7', 'Numpad5', 'NumpadEqual', 'ArrowLeft', 'F1', 'Backquote', 'Space',
        'ShiftRight', 'NumpadEnter', 'Backslash', 'KeyAB', 'Numpadx'];
      return {
        labels: codes.map(m.codeToLabel),
        clocks: [90.2, 0, -4, 59.01, 6000, 1500].map(m.formatClock),
        volumes: [
          { keySoundEnabled: true, mouseSoundEnabled: true, keySoundVolume: 0.2, mouseSoundVolume: 0.6 },
          { keySoundEnabled: true, mouseSoundEnabled: false, keySoundVolume: 0.2, mouseSoundVolume: 0.6 },
          { soundEnabled: false, keySoundVolume: 0.2 },
          { keySoundEnabled: true, keySoundVolume: 'loud' },
          { mouseSoundEnabled: true, keySoundEnabled: false, mouseSoundVolume: 3 },
        ].map(m.computeAmbientVolume),
      };
    }, src);
    assert.deepEqual(out.labels, ['Q', '7', '5', 'Nump', 'Arro', 'F1', '`', 'space', '⇧', '⏎', '\\', 'KeyA', 'Nump']);
    assert.deepEqual(out.clocks, ['01:31', '00:00', '00:00', '01:00', '100:00', '25:00']);
    assert.deepEqual(out.volumes, [0.6, 0.2, 0, 0.7, 1]);
  });
});

test('privacy-mode keys of the right and left hand press KeyF and KeyJ', async () => {
  await withDesktop({}, async (desktop) => {
    await input(desktop, { kind: 'key_down', side: 'R' });
    assert.deepEqual(await downKeys(desktop), ['KeyF']);
    await input(desktop, { kind: 'key_down', side: 'L' });
    assert.deepEqual(await downKeys(desktop), ['KeyF', 'KeyJ']);
    await input(desktop, { kind: 'key_up', side: 'R' });
    await input(desktop, { kind: 'key_up' });
    assert.deepEqual(await downKeys(desktop), []);
  });
});

test('a repeated key_down is not counted twice, but strikes again once the machine let the key go', async () => {
  await withDesktop({}, async (desktop) => {
    await input(desktop, { kind: 'key_down', code: 'KeyA' });
    await input(desktop, { kind: 'key_down', code: 'KeyA' });
    assert.equal(await keystrokes(desktop), 1);
    await machine(desktop, () => window.__zoroDodotop.stateMachine.sweepHeld(performance.now() + 5000));
    assert.deepEqual(await downKeys(desktop), []);
    await input(desktop, { kind: 'key_down', code: 'KeyA' });
    assert.equal(await keystrokes(desktop), 2);
    assert.deepEqual(await downKeys(desktop), ['KeyA']);
    await input(desktop, { kind: 'key_down' });
    await input(desktop, { kind: 'paste', code: 'KeyB' });
    await input(desktop, null);
    assert.deepEqual(await downKeys(desktop), ['KeyA', 'KeyJ']);
  });
});

test('hook mouse moves scale against the display, and buttons are counted per press', async () => {
  await withDesktop({}, async (desktop) => {
    const pointer = () => machine(desktop, () => {
      const sm = window.__zoroDodotop.stateMachine;
      return [sm.pointerClient, sm.pointerNorm];
    });
    await input(desktop, { kind: 'mouse_move', x: 720, y: 225, screenW: 0, screenH: 0 });
    assert.deepEqual(await pointer(), [{ x: 210, y: 82.5 }, { x: 0.5, y: 0.25 }]);
    await input(desktop, { kind: 'mouse_move', x: 100, screenW: 400, screenH: 200, relX: -30, relY: 'n' });
    assert.deepEqual(await pointer(), [{ x: -30, y: 165 }, { x: 0.25, y: 0.5 }]);

    await desktop.page.mouse.move(10, 10);
    await desktop.page.mouse.move(300, 300);
    assert.deepEqual((await pointer())[0], { x: -30, y: 165 }, 'the page pointer is ignored once the hook moves the mouse');

    const buttons = () => machine(desktop, () => [window.__zoroDodotop.stateMachine.buttonsDown, window.__zoroDodotop.stateMachine.todayClicks]);
    await input(desktop, { kind: 'mouse_down' });
    await input(desktop, { kind: 'mouse_down', button: 'right' });
    assert.deepEqual(await buttons(), [2, 2]);
    await input(desktop, { kind: 'mouse_up', button: 'middle' });
    assert.deepEqual(await buttons(), [2, 2]);
    await input(desktop, { kind: 'mouse_up' });
    assert.deepEqual(await buttons(), [0, 2], 'a release without a button releases them all');
  });
});

test('pet actions drive the pomodoro, the rest reminder, sleep, the switches and the snapshot', async () => {
  await withDesktop({}, async (desktop) => {
    const act = (action) => desktop.fire('pet-action', { action });
    const state = () => machine(desktop, () => {
      const { stateMachine: sm, config: c } = window.__zoroDodotop;
      return { mode: sm.mode, phase: sm.pomoPhase, paused: sm.pomoPaused, keys: c.keySoundEnabled, mouse: c.mouseSoundEnabled };
    });
    await act('pomo_toggle');
    assert.deepEqual(await state(), { mode: 'focus', phase: 'focus', paused: false, keys: true, mouse: true });
    await act('pomo_toggle');
    assert.equal((await state()).paused, true);
    await act('pomo_skip');
    assert.equal((await state()).phase, 'break');
    await act('pomo_reset');
    await act('trigger_water');
    assert.equal((await state()).mode, 'break_reminder');
    await act('trigger_water');
    assert.equal((await state()).mode, 'awake');
    await act('toggle_sleep');
    assert.equal((await state()).mode, 'sleepy');
    await act('toggle_sleep');
    assert.equal((await state()).mode, 'awake');

    await act('toggle_mouse_sound');
    await act('toggle_sound');
    assert.deepEqual([(await state()).keys, (await state()).mouse], [false, false], 'only the key sound on: both off');
    await act('toggle_sound');
    assert.deepEqual([(await state()).keys, (await state()).mouse], [true, true], 'both off: both on');

    await desktop.clearRecords();
    await act('toggle_lock');
    await act('toggle_game_safe');
    await act('toggle_privacy');
    await act('toggle_lefthand');
    const sent = (await desktop.calls()).filter((c) => c.cmd.startsWith('set_')).map((c) => [c.cmd, c.args]);
    assert.deepEqual(sent, [
      ['set_lock_click_through', { locked: true }],
      ['set_game_safe_mode', { enabled: false }],
      ['set_privacy_mode', { enabled: true }],
    ]);
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.deskDir), -1);

    await desktop.clearRecords();
    await act('request_state');
    await act('no_such_action');
    await desktop.fire('pet-action', {});
    await desktop.fire('pet-action', null);
    assert.deepEqual(await desktop.log(), ['emit:pet-state-update']);
  });
});

test('a keystroke seen by both the page and the hook while the window has focus counts once', async () => {
  await withDesktop({}, async (desktop) => {
    const { keyboard } = desktop.page;
    await keyboard.down('a');
    await input(desktop, { kind: 'key_down', code: 'KeyA' });
    assert.equal(await keystrokes(desktop), 1, 'page first, hook second');
    await keyboard.up('a');
    await input(desktop, { kind: 'key_up', code: 'KeyA' });
    assert.deepEqual(await downKeys(desktop), []);

    await input(desktop, { kind: 'key_down', code: 'KeyS' });
    await keyboard.down('s');
    assert.equal(await keystrokes(desktop), 2, 'hook first, page second');
    await keyboard.up('s');
    assert.deepEqual(await downKeys(desktop), ['KeyS'], 'the hook reports the release');
    await input(desktop, { kind: 'key_up', code: 'KeyS' });
    assert.deepEqual(await downKeys(desktop), []);
  });
});

test('Option+Shift+P toggles privacy once per press, whether the page, the hook or both see it', async () => {
  await withDesktop({}, async (desktop) => {
    const { keyboard } = desktop.page;
    const privacy = () => machine(desktop, () => window.__zoroDodotop.config.privacyMode);
    const sent = async () => (await desktop.calls('set_privacy_mode')).slice(1).map((c) => c.args.enabled);

    await keyboard.down('Alt');
    await keyboard.down('Shift');
    await keyboard.down('KeyP');
    await keyboard.down('KeyP');
    await keyboard.down('KeyP');
    assert.equal(await privacy(), true, 'held down, it toggles once');
    await desktop.run(200);
    await input(desktop, { kind: 'privacy_toggle' });
    assert.equal(await privacy(), true, 'the hook reporting the same press changes nothing');
    await keyboard.up('KeyP');
    await input(desktop, { kind: 'key_up', side: 'L' });

    await keyboard.down('KeyP');
    await input(desktop, { kind: 'privacy_toggle' });
    await keyboard.up('KeyP');
    assert.equal(await privacy(), false, 'the next press toggles back once');
    await input(desktop, { kind: 'privacy_toggle' });
    assert.equal(await privacy(), true, 'a press in another window reaches the page only through the hook');
    assert.deepEqual(await sent(), [true, false, true]);
    await keyboard.up('Shift');
    await keyboard.up('Alt');
  });
});

test('Option+Shift+P seen by the page and the hook toggles once, however the two streams interleave', async () => {
  const page = (action, key) => ['page', action, key];
  const hook = (payload) => ['hook', payload];
  const hookDown = (code) => hook({ kind: 'key_down', code });
  const chord = [page('down', 'Alt'), page('down', 'Shift'), page('down', 'KeyP')];
  const orders = {
    'the hook reports the modifiers only after the page toggled': [
      ...chord, hookDown('AltLeft'), hookDown('ShiftLeft'), hook({ kind: 'privacy_toggle' }),
    ],
    'each hook event right after its page twin': [
      page('down', 'Alt'), hookDown('AltLeft'), page('down', 'Shift'), hookDown('ShiftLeft'),
      page('down', 'KeyP'), hook({ kind: 'privacy_toggle' }),
    ],
    'the hook toggles before the page sees the press': [
      hookDown('AltLeft'), hookDown('ShiftLeft'), hook({ kind: 'privacy_toggle' }), ...chord,
    ],
  };
  for (const [name, steps] of Object.entries(orders)) {
    await withDesktop({}, async (desktop) => {
      for (const [source, a, b] of steps) {
        if (source === 'hook') await input(desktop, a);
        else await desktop.page.keyboard[a](b);
      }
      assert.equal(await machine(desktop, () => window.__zoroDodotop.config.privacyMode), true, name);
      const sent = (await desktop.calls('set_privacy_mode')).slice(1).map((c) => c.args.enabled);
      assert.deepEqual(sent, [true], name);
    });
  }
});

test('the page keyboard skips shortcuts and strikes a held key again only on a fresh press', async () => {
  await withDesktop({}, async (desktop) => {
    const { keyboard } = desktop.page;
    await keyboard.press('Control+KeyC');
    await keyboard.down('Meta');
    await keyboard.press('KeyV');
    await keyboard.up('Meta');
    assert.equal(await keystrokes(desktop), 0);
    await keyboard.down('KeyD');
    await keyboard.down('KeyD');
    assert.equal(await keystrokes(desktop), 1, 'an auto-repeat does not strike');
    await machine(desktop, () => window.__zoroDodotop.stateMachine.sweepHeld(performance.now() + 5000));
    await keyboard.down('KeyD');
    assert.equal(await keystrokes(desktop), 1, 'a repeat after the machine let go does not strike either');
    await desktop.page.evaluate(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyD', key: 'd' }));
    });
    assert.equal(await keystrokes(desktop), 2, 'a fresh press of a key the page still counts as held strikes again');
    await keyboard.up('KeyD');
    assert.deepEqual(await downKeys(desktop), []);
  });
});

// Phase, pause and key count equal; the countdown may have moved by a frame or two in between.
function assertSamePomodoro(actual, expected) {
  const [phase, paused, remaining, keystrokes] = actual;
  assert.deepEqual([phase, paused, keystrokes], [expected[0], expected[1], expected[3]]);
  assert.ok(Math.abs(remaining - expected[2]) < 0.1, `remaining ${remaining}, before the swap ${expected[2]}`);
}

test('the frog skin swaps in the frog machine and back, keeping the running pomodoro', async () => {
  await withDesktop({}, async (desktop) => {
    // The machine now in use, the one before it, and what the page and the facade see of them.
    const look = () => machine(desktop, () => {
      const handle = window.__zoroDodotop;
      const sm = handle.stateMachine;
      const seen = window.__machines || [];
      if (!seen.includes(sm)) seen.push(sm);
      window.__machines = seen;
      const previous = seen[seen.indexOf(sm) - 1] || null;
      return {
        machine: sm.constructor.name,
        index: seen.indexOf(sm),
        skin: sm.config.skin,
        pomo: [sm.pomoPhase, sm.pomoPaused, sm.focusRemainingSec, sm.todayKeystrokes],
        down: [...sm.down.entries()],
        facadeHasIt: handle.renderer.sm === sm && handle.renderer.active.sm === sm,
        species: handle.renderer.species,
        previousDisposed: previous ? previous._sweepTimer === null : null,
      };
    });
    const start = await look();
    assert.equal(start.machine, 'PetStateMachine');
    await desktop.fire('pet-action', { action: 'pomo_toggle' });
    await desktop.run(3000);
    await input(desktop, { kind: 'key_down', code: 'KeyA' });

    await desktop.fire('apply-config', { skin: 'silver_fold' });
    const cat = await look();
    assert.deepEqual([cat.machine, cat.index, cat.skin, cat.down], ['PetStateMachine', 0, 'silver_fold', [['KeyA', 'R']]]);
    assert.equal(cat.pomo[0], 'focus');
    assert.ok(cat.pomo[2] < 1500 && cat.pomo[2] > 1490, `the focus ran: ${cat.pomo[2]}`);

    await desktop.fire('apply-config', { skin: 'moss_mochi' });
    const frog = await look();
    assert.deepEqual(
      [frog.machine, frog.index, frog.skin, frog.facadeHasIt, frog.species, frog.previousDisposed],
      ['FrogStateMachine', 1, 'moss_mochi', true, 'frog', true],
    );
    assertSamePomodoro(frog.pomo, cat.pomo);
    assert.deepEqual(frog.down, [], 'held keys are not carried');
    await input(desktop, { kind: 'key_down', code: 'Enter' });
    assert.deepEqual((await look()).down, [['KeyA', 'R'], ['Enter', 'tongue']], 'the next push strikes the held set');
    await desktop.run(2000);
    const typed = await look();
    assert.ok(typed.pomo[2] < frog.pomo[2] - 1.5, 'the frog runs the countdown on');
    assert.equal(typed.pomo[3], cat.pomo[3] + 2);

    await desktop.fire('apply-config', { skin: 'zen_capybara' });
    const back = await look();
    assert.deepEqual(
      [back.machine, back.index, back.skin, back.facadeHasIt, back.species, back.previousDisposed, back.down],
      ['PetStateMachine', 2, 'zen_capybara', true, 'capybara', true, []],
    );
    assertSamePomodoro(back.pomo, typed.pomo);
    const snapshot = (await desktop.emits('pet-state-update')).pop().payload;
    assert.equal(snapshot.pomoPhase, 'focus');
  });
});

test('a skin change across machine classes transfers, disposes and hands over in that order', async () => {
  await withDesktop({}, async (desktop) => {
    const src = await pageModule(desktop.page);
    const swap = await desktop.page.evaluate(async (url) => {
      const { DesktopPage } = await import(url);
      const { PetStateMachine } = await import(new URL('./engine/stateMachine.js', url).href);
      class FrogLike extends PetStateMachine {}
      const log = [];
      const facade = {
        species: 'cat',
        applyConfig: (p) => log.push(['applyConfig', p.skin]),
        setStateMachine: (sm) => log.push(['setStateMachine', sm.constructor.name]),
        getNormalizedHitRects: () => [],
      };
      const page = new DesktopPage({
        host: null,
        storage: null,
        createRenderer: () => facade,
        machineClasses: { frog: FrogLike },
        transferRuntimeState: (from, to) => {
          log.push(['transfer', from.constructor.name, to.constructor.name]);
          to.pomoPhase = from.pomoPhase;
        },
        sounds: { playPetBoop() {}, prepare() {} },
      });
      page.config.skin = 'liquid_black';
      page.stateMachine = page.createStateMachineForSkin('liquid_black');
      page.renderer = facade;
      const first = page.stateMachine;
      first.startPomodoro(25, 5);
      const dispose = first.dispose.bind(first);
      first.dispose = () => { log.push(['dispose', first.constructor.name]); dispose(); };
      page.applyConfigPatch({ skin: 'moss_mochi' });
      const frog = page.stateMachine;
      page.applyConfigPatch({ skin: 'moss_mochi' });
      page.applyConfigPatch({ skin: 'ink_spider' });
      const result = {
        log,
        frogClass: frog.constructor.name,
        frogPhase: frog.pomoPhase,
        frogSkin: frog.config.skin,
        backClass: page.stateMachine.constructor.name,
      };
      page.stateMachine.dispose();
      frog.dispose();
      return result;
    }, src);
    assert.deepEqual(swap.log, [
      ['transfer', 'PetStateMachine', 'FrogLike'],
      ['dispose', 'PetStateMachine'],
      ['setStateMachine', 'FrogLike'],
      ['applyConfig', 'moss_mochi'],
      ['transfer', 'FrogLike', 'PetStateMachine'],
      ['setStateMachine', 'PetStateMachine'],
      ['applyConfig', 'ink_spider'],
    ]);
    assert.deepEqual([swap.frogClass, swap.frogPhase, swap.frogSkin, swap.backClass], ['FrogLike', 'focus', 'moss_mochi', 'PetStateMachine']);
  });
});

// What a previous page kept: a focus phase 100 s in, 7 keys and 2 clicks, as the host hands it over.
function keptFocus({ paused = false, privacyMode = false } = {}) {
  const sm = new PetStateMachine({ ...DEFAULT_CONFIG, privacyMode }, {}, 0);
  sm.startPomodoro(25, 5, 0);
  for (let t = 20; t <= 100000; t += 20) sm.tick(0.02, t);
  if (paused) sm.togglePausePomodoro(100000);
  sm.todayKeystrokes = 7;
  sm.todayClicks = 2;
  const text = JSON.stringify(saveRuntimeState(sm, 100000));
  sm.dispose();
  return text;
}

// The machine's pomodoro as the page's first animation frame finds it.
const FIRST_FRAME_PROBE = () => {
  const original = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => original((time) => {
    const sm = window.__zoroDodotop && window.__zoroDodotop.stateMachine;
    window.__firstFrame ||= sm ? { pomoPhase: sm.pomoPhase, focusRemainingSec: sm.focusRemainingSec } : 'no machine';
    callback(time);
  });
};

const snapshots = async (desktop) => (await desktop.emits('pet-state-update')).map((e) => e.payload);
const titles = async (desktop) => (await desktop.calls('update_tray_title')).map((c) => c.args.title);

test('a page given its predecessor\'s state carries on with its pomodoro and counts from the first frame', async () => {
  await withDesktop({ kept: keptFocus() }, async (desktop) => {
    await desktop.page.evaluate(FIRST_FRAME_PROBE);
    await desktop.run(100);
    const first = await desktop.page.evaluate(() => window.__firstFrame);
    assert.equal(first.pomoPhase, 'focus');
    assert.ok(Math.abs(first.focusRemainingSec - 1400) < 0.1, `${first.focusRemainingSec} s left at the first frame`);
    const [snapshot] = await snapshots(desktop);
    assert.deepEqual(
      [snapshot.mode, snapshot.pomoPhase, snapshot.pomoPaused, snapshot.todayKeystrokes, snapshot.todayClicks],
      ['focus', 'focus', false, 7, 2],
    );
    await desktop.run(2000);
    assert.deepEqual((await titles(desktop)).slice(0, 3), ['23:20', '23:19', '23:18'], 'the tray clock moves on');
    await desktop.fire('global-input', { kind: 'key_down', code: 'KeyA' });
    assert.equal(await desktop.page.evaluate(() => window.__zoroDodotop.stateMachine.todayKeystrokes), 8);
  });
});

test('a paused phase comes back paused and shows its time in the tray at once', async () => {
  const kept = keptFocus({ paused: true });
  await withDesktop({ kept }, async (desktop) => {
    await desktop.run(3000);
    const [snapshot] = await snapshots(desktop);
    assert.deepEqual([snapshot.mode, snapshot.pomoPaused], ['awake', true]);
    const shown = formatClock(JSON.parse(kept).focusRemainingSec);
    assert.match(shown, /^23:2[01]$/);
    assert.deepEqual(await titles(desktop), [shown], 'sent once, and the countdown stands still');
  });
});

test('privacy mode kept by the previous page is put back into the settings and told to the native side', async () => {
  await withDesktop({ kept: keptFocus({ privacyMode: true }) }, async (desktop) => {
    await desktop.run(100);
    assert.deepEqual((await desktop.calls('set_privacy_mode')).map((c) => c.args), [{ enabled: true }]);
    assert.equal(JSON.parse((await desktop.storage()).zazozuzi_config_v1).privacyMode, true);
    assert.equal((await snapshots(desktop))[0].config.privacyMode, true);
  });
});

test('a kept state that does not read back whole starts the page afresh', async () => {
  const whole = JSON.parse(keptFocus());
  const cases = {
    'text that is no JSON': '{"mode":"focus",',
    'a record of another kind': JSON.stringify({ mode: 'dancing' }),
    'a count gone wrong': JSON.stringify({ ...whole, todayKeystrokes: -3 }),
    'JSON null': 'null',
  };
  for (const [name, kept] of Object.entries(cases)) {
    await withDesktop({ kept }, async (desktop) => {
      await desktop.run(100);
      const [snapshot] = await snapshots(desktop);
      assert.deepEqual([snapshot.pomoPhase, snapshot.todayKeystrokes], ['idle', 0], name);
      assert.deepEqual(await titles(desktop), [''], name);
    });
  }
});

test('the page hands its state over at most once every 250 ms however fast the user types, with the latest counts', async () => {
  await withDesktop({}, async (desktop) => {
    await desktop.run(1000);
    const atStart = (await desktop.kept()).length;
    assert.equal(atStart, 1, 'once after start-up');
    for (let i = 0; i < 40; i += 1) {
      await desktop.fire('global-input', { kind: 'key_down', code: 'KeyA' });
      await desktop.run(15);
      await desktop.fire('global-input', { kind: 'key_up', code: 'KeyA' });
      await desktop.run(10);
    }
    await desktop.run(300);
    const kept = (await desktop.kept()).slice(atStart);
    const gaps = kept.slice(1).map((k, i) => k.at - kept[i].at);
    assert.ok(kept.length >= 3 && kept.length <= 5, `${kept.length} hand-overs for 40 keys in a second`);
    assert.ok(gaps.every((gap) => gap >= 250), `gaps ${gaps}`);
    assert.equal(kept.at(-1).state.todayKeystrokes, 40);

    await desktop.fire('pet-action', { action: 'pomo_toggle' });
    const before = (await desktop.kept()).length;
    await desktop.run(5000);
    const during = (await desktop.kept()).slice(before);
    assert.ok(during.length >= 5 && during.length <= 7, `${during.length} hand-overs in 5 s of a running focus phase`);
    assert.equal(during.at(-1).state.pomoPhase, 'focus');
  });
});
