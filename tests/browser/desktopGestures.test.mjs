// Presses on the pet: tap, hold and drag, the native window drag with its fallback, and the right
// button. The facade's hit tests are replaced, so each test decides what lies under the pointer.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktopSuite } from './lib/desktopFixtures.mjs';

let suite;

before(async () => {
  suite = await startDesktopSuite();
});

after(async () => {
  await suite.close();
});

// Opens the page with the given hits under every point, a recording machine and facade, and no
// records of the start-up.
async function withPet(hits, body, options = {}) {
  const desktop = await suite.openDesktop(options);
  try {
    await desktop.stubHits(hits);
    await desktop.spyFacade(['triggerPetImpact', 'setDragState', 'updateDragMotion']);
    await desktop.page.evaluate(() => {
      const sm = window.__zoroDodotop.stateMachine;
      window.__petting = [];
      const setPetting = sm.setPetting.bind(sm);
      sm.setPetting = (active, side) => {
        window.__petting.push(side === undefined ? [active] : [active, side]);
        return setPetting(active, side);
      };
    });
    await desktop.clearRecords();
    await body(desktop);
    assert.deepEqual(desktop.pageErrors, []);
  } finally {
    await desktop.close();
  }
}

const petting = (desktop) => desktop.page.evaluate(() => window.__petting.slice());
const machine = (desktop, read) => desktop.page.evaluate(read);
const downKeys = (desktop) => machine(desktop, () => [...window.__zoroDodotop.stateMachine.down.keys()]);
const pressed = async (desktop) => (await desktop.calls('set_pointer_pressed')).map((c) => c.args.pressed);
// The notes the page played, by their first frequency.
const notes = async (desktop) => (await desktop.sounds())
  .filter((n) => n.kind === 'osc')
  .map((n) => Math.round(n.frequency[0][1]));

const PET_BOOP = [295, 440];
const LIFT_POP = [270];
const LAND_PLOP = [240];

test('a press on the head released before 135 ms is a pat; held 135 ms it pets and shows no tap on release', async () => {
  await withPet({ hitTestHead: 1, hitTestAnySolid: true }, async (desktop) => {
    const { mouse } = desktop.page;
    await mouse.move(200, 150);
    await mouse.down();
    await mouse.move(200, 154);
    await desktop.run(100);
    assert.deepEqual(await petting(desktop), [], 'nothing before the release');
    await mouse.up();
    assert.deepEqual(await petting(desktop), [[true, 1], [false]], 'a 4-pixel travel is still a tap');
    assert.deepEqual(await desktop.facadeCalls(), [['triggerPetImpact', 200, 150, 1]]);
    assert.deepEqual(await notes(desktop), PET_BOOP);
    assert.deepEqual(await pressed(desktop), [true, false]);

    await desktop.page.evaluate(() => { window.__petting.length = 0; window.__facadeCalls.length = 0; });
    await mouse.down();
    await desktop.run(134);
    assert.deepEqual(await petting(desktop), []);
    await desktop.run(1);
    assert.deepEqual(await petting(desktop), [[true, 1]]);
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.isPetting), true);
    await desktop.run(40);
    await mouse.up();
    assert.deepEqual(await petting(desktop), [[true, 1], [false]]);
    assert.deepEqual(await desktop.facadeCalls(), [['triggerPetImpact', 200, 154, 1]], 'one impact, no tap after the hold');
  });
});

test('a keycap held 200 ms stays down until the release; a quick tap strikes it for 105 ms', async () => {
  await withPet({ hitTestKey: { code: 'KeyQ', label: 'Q' }, hitTestAnySolid: true }, async (desktop) => {
    const { mouse } = desktop.page;
    await mouse.move(120, 260);
    await mouse.down();
    await desktop.run(200);
    assert.deepEqual(await downKeys(desktop), ['KeyQ']);
    await mouse.up();
    assert.deepEqual(await downKeys(desktop), []);
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.todayKeystrokes), 1);

    await mouse.down();
    await desktop.run(50);
    assert.deepEqual(await downKeys(desktop), []);
    await mouse.up();
    assert.deepEqual(await downKeys(desktop), ['KeyQ']);
    await desktop.run(104);
    assert.deepEqual(await downKeys(desktop), ['KeyQ']);
    await desktop.run(1);
    assert.deepEqual(await downKeys(desktop), []);
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.todayKeystrokes), 2);
  });
});

test('asleep, a held press on the head does not pet, and its release wakes the pet when the body was hit', async () => {
  await withPet({ hitTestHead: -1, hitTestSleepBody: true, hitTestKey: { code: 'KeyA', label: 'A' } }, async (desktop) => {
    await desktop.fire('pet-action', { action: 'toggle_sleep' });
    const { mouse } = desktop.page;
    await mouse.move(200, 120);
    await mouse.down();
    await desktop.run(300);
    assert.deepEqual(await petting(desktop), []);
    assert.deepEqual(await downKeys(desktop), [], 'keycaps are not tested while asleep');
    await mouse.up();
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.mode), 'awake');
    assert.deepEqual(await petting(desktop), []);
  });
});

test('a press on nothing is ignored; a tail tap pokes the tail; a belly tap rubs only while the belly is up', async () => {
  await withPet({ hitTestMouse: true }, async (desktop) => {
    const { mouse } = desktop.page;
    await mouse.move(300, 300);
    await mouse.down();
    await mouse.move(340, 300);
    await mouse.up();
    assert.deepEqual(await pressed(desktop), [false], 'the desk mouse alone starts no gesture');
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.dragging), false);

    await desktop.stubHits({ hitTestTail: true, hitTestAnySolid: true });
    await mouse.down();
    await mouse.up();
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.tailAct), 'poke_fluff');
    assert.deepEqual(await notes(desktop), [320], 'the tail poke boop');

    await desktop.stubHits({ hitTestBelly: true, hitTestTail: true, hitTestAnySolid: true });
    await mouse.down();
    await mouse.up();
    assert.deepEqual(await desktop.facadeCalls(), [], 'the belly is not up: no rub and no tail poke');
    await machine(desktop, () => window.__zoroDodotop.stateMachine.triggerIdleAct('belly_up'));
    await mouse.down();
    await mouse.up();
    assert.deepEqual(await desktop.facadeCalls(), [['triggerPetImpact', 340, 300, 0]]);
    assert.deepEqual(await notes(desktop), PET_BOOP);
  });
});

test('a 5-pixel drag from the window edge lifts the pet and asks for the native drag with the clamped grab point', async () => {
  await withPet({ hitTestAnySolid: true }, async (desktop) => {
    const { mouse } = desktop.page;
    await mouse.move(2, 328);
    await mouse.down();
    await mouse.move(5, 325);
    assert.deepEqual(await desktop.calls('begin_pet_drag'), [], '4.2 pixels is not a drag yet');
    await mouse.move(5, 324);
    const [drag] = await desktop.calls('begin_pet_drag');
    assert.deepEqual(drag.args, { grabNx: 0.02, grabNy: 0.98 });
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.dragging), true);
    assert.deepEqual(await notes(desktop), LIFT_POP);

    await desktop.fire('pet-drag-motion', { dragging: true, vx: 0.5 });
    await desktop.page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await desktop.fire('pet-drag-motion', { dragging: true, vx: -1.25, vy: 0.75 });
    await desktop.fire('pet-drag-motion', { dragging: false, vx: 0, vy: 0 });
    assert.deepEqual(await desktop.facadeCalls(), [
      ['setDragState', true],
      ['setDragState', true],
      ['updateDragMotion', 0.5, 0, 0, 0],
      ['setDragState', true],
      ['updateDragMotion', -1.25, 0.75, 0, 0],
      ['setDragState', false],
    ], 'losing focus during the native drag does not end it');
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.dragging), false);
    assert.deepEqual(await notes(desktop), LAND_PLOP);

    const pushed = (await desktop.calls('update_hit_rects')).length;
    await desktop.page.evaluate(() => {
      window.__zoroDodotop.renderer.getNormalizedHitRects = () => [{ x: 0.2, y: 0.2, w: 0.3, h: 0.3 }];
    });
    await desktop.run(119);
    assert.equal((await desktop.calls('update_hit_rects')).length, pushed);
    await desktop.run(1);
    assert.equal((await desktop.calls('update_hit_rects')).length, pushed + 1, 'hit areas 120 ms after the landing');

    await mouse.up();
    assert.deepEqual(await desktop.calls('end_pet_drag'), [], 'the loop already ended the drag');
    assert.deepEqual(await pressed(desktop), [true, false]);
    assert.deepEqual(await notes(desktop), [], 'it lands once');
  });
});

test('when the native drag is refused the system drag takes over, and the release lands the pet', async () => {
  await withPet({ hitTestHead: 1, hitTestAnySolid: true }, async (desktop) => {
    const { mouse } = desktop.page;
    await mouse.move(200, 150);
    await mouse.down();
    await desktop.run(140);
    assert.deepEqual(await petting(desktop), [[true, 1]]);
    await mouse.move(200, 155);
    await desktop.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    assert.deepEqual(await petting(desktop), [[true, 1], [false]], 'the lift stops the petting');
    assert.deepEqual((await desktop.calls()).map((c) => c.cmd).filter((c) => c !== 'update_tray_title' && c !== 'update_hit_rects'), [
      'set_pointer_pressed', 'begin_pet_drag', 'startDragging',
    ]);
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.dragging), true);
    await mouse.up();
    assert.equal((await desktop.calls('end_pet_drag')).length, 1);
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.dragging), false);
    assert.deepEqual(await notes(desktop), [...PET_BOOP, ...LIFT_POP, ...LAND_PLOP]);
  }, { reject: { begin_pet_drag: 'window busy' } });
});

test('without the native bridge a drag only lifts the pet until the release', async () => {
  await withPet({ hitTestAnySolid: true }, async (desktop) => {
    const { mouse } = desktop.page;
    await mouse.move(100, 100);
    await mouse.down();
    await mouse.move(110, 100);
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.dragging), true);
    await mouse.up();
    assert.equal(await machine(desktop, () => window.__zoroDodotop.stateMachine.dragging), false);
    assert.deepEqual(await desktop.calls(), []);
  }, { bridge: false });
});

test('a right click asks for the settings window and shows no context menu', async () => {
  await withPet({ hitTestHead: 1, hitTestAnySolid: true }, async (desktop) => {
    await desktop.page.evaluate(() => {
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    });
    await desktop.page.mouse.click(200, 150, { button: 'right' });
    assert.deepEqual(await desktop.page.evaluate(() => window.__menus), [true]);
    const cmds = (await desktop.calls()).map((c) => c.cmd);
    assert.ok(cmds.includes('open_settings_window'));
    assert.ok(cmds.every((c) => c === 'open_settings_window' || c === 'set_pointer_pressed'));
    assert.deepEqual(await pressed(desktop), [false], 'the right button starts no gesture');
    assert.deepEqual(await petting(desktop), []);
  });
});

test('during the rest reminder a tap goes to the first break prop under it, in their fixed order', async () => {
  const key = { code: 'KeyA', label: 'A' };
  // hits, what the pokes answer, whether the machine can snatch the firefly, the species; then
  // the page's calls, whether the break was refreshed, and the notes played or what else follows.
  const cases = [
    ['yarn before duck and head', { hitTestYarnBall: true, hitTestRubberDuck: true, hitTestHead: 1 }, {}, false, 'cat',
      [['pokeYarnBall', 200, 150]], true, []],
    ['duck before head', { hitTestRubberDuck: true, hitTestHead: 1 }, {}, false, 'cat',
      [['pokeRubberDuck', 200, 150]], true, []],
    ['firefly before head on a machine that snatches', { hitTestFirefly: true, hitTestHead: 1 }, {}, true, 'frog',
      [['snatchFireflyNow']], false, []],
    ['head before web', { hitTestFirefly: true, hitTestHead: -1, hitTestCornerWeb: true }, {}, false, 'cat',
      [['triggerPetImpact', 200, 150, -1]], true, PET_BOOP],
    ['a web that plucks', { hitTestCornerWeb: true, hitTestKeyboard: true }, { pokeCornerWeb: true }, false, 'spider',
      [['pokeCornerWeb', 200, 150]], true, [620]],
    ['a web that does not pluck stops the tap', { hitTestCornerWeb: true, hitTestKeyboard: true, hitTestKey: key }, {}, false, 'spider',
      [['pokeCornerWeb', 200, 150]], false, []],
    ['the spider\'s keyboard ends the break', { hitTestKeyboard: true, hitTestKey: key }, {}, false, 'spider',
      [], false, 'break ends'],
    ['no prop: on to the keycap', { hitTestKeyboard: true, hitTestKey: key }, {}, false, 'cat',
      [], false, 'keycap'],
  ];
  for (const [name, hits, answers, snatches, species, calls, refreshed, outcome] of cases) {
    await withPet({ ...hits, hitTestAnySolid: true }, async (desktop) => {
      await desktop.fire('pet-action', { action: 'trigger_water' });
      await desktop.page.evaluate(([a, s, sp]) => {
        const { renderer: r, stateMachine: sm } = window.__zoroDodotop;
        window.__calls = [];
        const record = (n, answer) => (...args) => { window.__calls.push([n, ...args]); return answer; };
        for (const n of ['pokeYarnBall', 'pokeRubberDuck', 'pokeCornerWeb']) r[n] = record(n, Boolean(a[n]));
        r.species = sp;
        const impact = r.triggerPetImpact;
        r.triggerPetImpact = (...args) => { window.__calls.push(['triggerPetImpact', ...args]); return impact(...args); };
        if (s) sm.snatchFireflyNow = record('snatchFireflyNow', true);
        sm.breakEnteredAt = 1;
      }, [answers, snatches, species]);
      await desktop.sounds();
      const { mouse } = desktop.page;
      await mouse.move(200, 150);
      await mouse.down();
      await mouse.up();
      const after = await machine(desktop, () => {
        const sm = window.__zoroDodotop.stateMachine;
        return { calls: window.__calls, refreshed: sm.breakEnteredAt !== 1, mode: sm.mode, down: [...sm.down.keys()] };
      });
      assert.deepEqual(after.calls, calls, name);
      if (outcome === 'keycap') {
        assert.deepEqual(after.down, ['KeyA'], name);
        return;
      }
      assert.deepEqual(after.down, [], name);
      assert.equal(after.mode, outcome === 'break ends' ? 'awake' : 'break_reminder', name);
      if (outcome !== 'break ends') {
        assert.equal(after.refreshed, refreshed, name);
        assert.deepEqual(await notes(desktop), outcome, name);
      }
    }, { random: 0.5 });
  }
});
