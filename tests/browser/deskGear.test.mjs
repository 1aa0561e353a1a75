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

const near = (a, b, eps = 1e-3) => Math.abs(a - b) <= eps;

test('the board is mirrored: Escape right of Backspace, Space in the row nearest the pet', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const r = harness.renderer;
    const at = (code) => harness.keyClientPoint(code);
    const esc = at('Escape');
    const back = at('Backspace');
    const zOf = (code) => r.keyMap.get(code).z;
    return {
      escX: esc.x,
      backX: back.x,
      hitBack: harness.facade.hitTestKey(back.x, back.y),
      spaceZ: zOf('Space'),
      rowZ: ['Escape', 'Tab', 'CapsLock', 'ShiftLeft', 'Space'].map(zOf),
      keys: r.uniqueKeys.length,
      backquote: r.keyRecord('Backquote') === r.keyMap.get('Escape'),
      roles: ['Escape', 'Space', 'ShiftLeft', 'AltRight', 'KeyA', 'NumpadEnter'].map((c) => r.keyMap.get(c).role),
    };
  });
  assert.ok(result.escX > result.backX + 100, `Escape at ${result.escX}, Backspace at ${result.backX}`);
  assert.deepEqual(result.hitBack, { code: 'Backspace', label: '⌫' });
  const z = result.rowZ;
  for (let i = 1; i < z.length; i += 1) assert.ok(z[i] < z[i - 1], 'rows run from the viewer toward the pet');
  assert.ok(near(result.spaceZ, 0.92 + 0.5 * 0.18));
  assert.equal(result.keys, 60 + 17);
  assert.equal(result.backquote, true);
  assert.deepEqual(result.roles, ['accent', 'plain', 'mod', 'mod', 'plain', 'accent']);
});

test('the keypad and the mouse hand place the board and the mouse as written', async () => {
  const cases = [
    { config: { showNumpad: false, leftHandedMouse: false }, main: 0.2825, base: 0.2825, mouse: -1.5125 },
    { config: { showNumpad: false, leftHandedMouse: true }, main: -0.2825, base: -0.2825, mouse: 1.5125 },
    { config: { showNumpad: true, leftHandedMouse: false }, main: 0.56, base: 0.173, mouse: -2.06 },
    { config: { showNumpad: true, leftHandedMouse: true }, main: 0.04, base: -0.347, mouse: 1.9 },
  ];
  await page.evaluate(async () => harness.build());
  for (const c of cases) {
    const result = await page.evaluate((config) => {
      harness.facade.applyConfig(config);
      harness.clock.frame(20);
      const r = harness.renderer;
      const base = config.showNumpad ? r.boardBase98 : r.boardBase;
      const keypadPoint = harness.keyClientPoint('Numpad5');
      return {
        main: r.boardBase.position.x,
        base: base.position.x,
        shown: [r.boardBase.visible, r.boardBase98.visible, r.numpadGroup.visible],
        mouse: r.mouseGroup.position.x,
        escX: r.keyMap.get('Escape').x - r.boardBase.position.x,
        keypadHit: harness.facade.hitTestKey(keypadPoint.x, keypadPoint.y),
      };
    }, c.config);
    const label = JSON.stringify(c.config);
    assert.ok(near(result.main, c.main), `${label} main ${result.main}`);
    assert.ok(near(result.base, c.base), `${label} base ${result.base}`);
    assert.ok(near(result.mouse, c.mouse), `${label} mouse ${result.mouse}`);
    assert.deepEqual(result.shown, [!c.config.showNumpad, c.config.showNumpad, c.config.showNumpad]);
    assert.ok(near(result.escX, 7 * 0.18), 'caps follow the main block');
    if (c.config.showNumpad) assert.deepEqual(result.keypadHit, { code: 'Numpad5', label: '5' });
    else assert.notEqual(result.keypadHit && result.keypadHit.code, 'Numpad5');
  }
});

test('a landing lights its cap: Numpad5 lights Digit5 with the keypad hidden, its own key when shown', async () => {
  const result = await page.evaluate(async () => {
    const lit = [];
    for (const showNumpad of [false, true]) {
      await harness.build({ config: { showNumpad } });
      const { clock, sm } = harness;
      const r = harness.renderer;
      sm.press('Numpad5', clock.now());
      sm.land('Numpad5', '5', clock.now());
      clock.frame(1);
      const glowing = r.uniqueKeys.filter((k) => k.glow > 0).map((k) => `${k.code}${k.isNumpad ? '@pad' : ''}`);
      const k = r.keyRecord('Numpad5');
      lit.push({ glowing, tinted: k.mesh.material.color.getHexString() === r.hitColor.getHexString() });
    }
    return lit;
  });
  assert.deepEqual(result[0].glowing, ['Digit5']);
  assert.deepEqual(result[1].glowing, ['Numpad5@pad']);
  assert.ok(result.every((r) => r.tinted));
});

test('a held key sinks its cap; the glow fades after release; privacy mode lights nothing', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const r = harness.renderer;
    const k = r.keyMap.get('Escape');
    sm.press('Backquote', clock.now());
    sm.land('Backquote', '`', clock.now());
    clock.frame(20);
    const held = { y: k.mesh.position.y, glow: k.glow };
    sm.release('Backquote', clock.now());
    clock.frame(50);
    const released = { y: k.mesh.position.y, glow: k.glow };
    clock.frames(20, 20);
    const faded = k.glow;

    harness.facade.applyConfig({ privacyMode: true });
    sm.press('KeyQ', clock.now());
    sm.land('KeyQ', 'Q', clock.now());
    clock.frame(20);
    const q = r.keyMap.get('KeyQ');
    return { held, released, faded, privacy: { y: q.mesh.position.y, glow: q.glow, chips: harness.overlayCounts().chips } };
  });
  assert.ok(near(result.held.y, 0.1));
  assert.equal(result.held.glow, 1);
  assert.ok(near(result.released.y, 0.145));
  assert.ok(near(result.released.glow, 0.75, 1e-6), 'falls by 5 per second');
  assert.equal(result.faded, 0);
  assert.deepEqual(result.privacy, { y: 0.145, glow: 0, chips: 0 });
});

test('paw targets follow the key, the Space half, the fallback and privacy spots', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ config: { leftHandedMouse: true } });
    const r = harness.renderer;
    const space = r.keyMap.get('Space');
    return {
      none: r.pawTarget(null, 'R'),
      key: r.pawTarget({ code: 'Space', spaceOffsetDir: -1 }, 'L'),
      spaceX: space.x,
      spaceZ: space.z,
      unknown: r.pawTarget({ code: 'F13' }, 'R'),
      privacy: r.pawTarget({ code: null, privX: 350, privY: 725 }, 'L'),
      privacyDefault: r.pawTarget({ code: null }, 'R'),
    };
  });
  assert.deepEqual(result.none, { x: 0.24, z: 0.76 });
  assert.ok(near(result.key.x, result.spaceX - 0.3) && near(result.key.z, result.spaceZ));
  assert.ok(near(result.unknown.x, 0.8) && near(result.unknown.z, 1.47));
  assert.ok(near(result.privacy.x, -(0.45 + 0.5 * 0.55)) && near(result.privacy.z, 0.92 + 0.35 + 0.25 * 0.35));
  assert.ok(near(result.privacyDefault.x, 0.45 + 0.275) && near(result.privacyDefault.z, 0.92 + 0.35 + 0.175));
});

test('the desk theme colours the base, caps and mouse; a pressed mouse shows the hit colour', async () => {
  const result = await page.evaluate(async () => {
    await harness.build({ config: { skin: 'british_blue', deskThemePreset: 'auto' } });
    const { clock, sm } = harness;
    const r = harness.renderer;
    const hex = (m) => `#${m.color.getHexString()}`;
    const auto = {
      base: hex(r.baseMat),
      plain: hex(r.keyMap.get('KeyA').mesh.material),
      mod: hex(r.keyMap.get('Tab').mesh.material),
      accent: hex(r.keyMap.get('Escape').mesh.material),
      mouse: hex(r.mouseBodyMat),
      rim: hex(r.mouseRimMat),
      wheel: hex(r.mouseWheelMat),
    };
    harness.facade.applyConfig({ deskThemePreset: 'noir_stealth' });
    const noir = { base: hex(r.baseMat), mod: hex(r.keyMap.get('Tab').mesh.material), rim: hex(r.mouseRimMat) };
    sm.lastMouse = clock.now();
    sm.mouseDown = true;
    clock.frame(20);
    return { auto, noir, pressed: hex(r.mouseBodyMat), hit: `#${r.hitColor.getHexString()}` };
  });
  assert.deepEqual(result.auto, {
    base: '#3a3e46', plain: '#edf0f5', mod: '#b8c0cc', accent: '#dfbe55', mouse: '#edf0f5', rim: '#3a3e46', wheel: '#dfbe55',
  });
  assert.deepEqual(result.noir, { base: '#141518', mod: '#4b4d52', rim: '#d2d8e2' });
  assert.equal(result.pressed, result.hit);
  assert.equal(result.hit, '#f0cf5b');
});

test('hit tests find the head by side, the mouse, the sleeping body and any solid part', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const r = harness.renderer;
    const f = harness.facade;
    r.scene.updateMatrixWorld(true);
    const head = r.headGroup.getWorldPosition(new THREE.Vector3());
    const left = harness.clientPointOfWorld(head.x - 0.3, head.y, head.z + 0.7);
    const right = harness.clientPointOfWorld(head.x + 0.3, head.y, head.z + 0.7);
    const mouse = r.mouseGroup.getWorldPosition(new THREE.Vector3());
    const onMouse = harness.clientPointOfWorld(mouse.x, 0.2, mouse.z);
    const stage = harness.stage.getBoundingClientRect();
    const empty = { x: stage.left + 5, y: stage.top + 5 };
    const out = {
      headLeft: f.hitTestHead(left.x, left.y),
      headRight: f.hitTestHead(right.x, right.y),
      headEmpty: f.hitTestHead(empty.x, empty.y),
      mouse: f.hitTestMouse(onMouse.x, onMouse.y),
      mouseOnHead: f.hitTestMouse(left.x, left.y),
      solidHead: f.hitTestAnySolid(left.x, left.y),
      solidMouse: f.hitTestAnySolid(onMouse.x, onMouse.y),
      solidEmpty: f.hitTestAnySolid(empty.x, empty.y),
      sleepAwake: f.hitTestSleepBody(left.x, left.y),
      tail: f.hitTestTail(left.x, left.y),
      keys: f.releaseAllSvgKeys(),
    };
    const canvas = r.canvas;
    const move = (p) => canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: p.x, clientY: p.y, bubbles: true }));
    move(left);
    out.cursorOnPet = canvas.style.cursor;
    move(empty);
    out.cursorOff = canvas.style.cursor;
    harness.sm.mode = 'sleepy';
    out.sleepAsleep = f.hitTestSleepBody(left.x, left.y);
    out.headAsleep = f.hitTestHead(left.x, left.y);
    return out;
  });
  assert.deepEqual(result, {
    headLeft: 1,
    headRight: -1,
    headEmpty: 0,
    mouse: true,
    mouseOnHead: false,
    solidHead: true,
    solidMouse: true,
    solidEmpty: false,
    sleepAwake: false,
    tail: false,
    keys: [],
    cursorOnPet: 'grab',
    cursorOff: 'default',
    sleepAsleep: true,
    headAsleep: 0,
  });
});

test('the drawn keyboard follows its keys: a lit cap, a faded one, the keypad shown and hidden', async () => {
  const result = await page.evaluate(async () => {
    await harness.build();
    const { clock, sm } = harness;
    const r = harness.renderer;
    const gl = r.renderer.getContext();
    // The drawn colour at the top centre of a cap, read right after the frame.
    const drawn = (code) => {
      const at = harness.keyClientPoint(code);
      const rect = r.canvas.getBoundingClientRect();
      const x = Math.round(((at.x - rect.left) / rect.width) * r.canvas.width);
      const y = r.canvas.height - 1 - Math.round(((at.y - rect.top) / rect.height) * r.canvas.height);
      const px = new Uint8Array(4);
      gl.readPixels(x, y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return [px[0], px[1], px[2]];
    };
    const rgb = (colour) => [colour.r, colour.g, colour.b].map((c) => Math.round(c * 255));
    const out = { hit: rgb(r.hitColor), plain: rgb(r.roleColors.plain), mod: rgb(r.roleColors.mod), accent: rgb(r.roleColors.accent) };
    sm.press('Escape', clock.now());
    sm.land('Escape', 'Esc', clock.now());
    clock.frame(20);
    out.lit = drawn('Escape');
    out.other = drawn('Digit1');
    sm.release('Escape', clock.now());
    clock.frames(30, 20);
    out.faded = drawn('Escape');
    // Two frames: a calm pet draws every other one.
    harness.facade.applyConfig({ showNumpad: true });
    clock.frames(2, 20);
    out.keypad = drawn('NumLock');
    harness.facade.applyConfig({ showNumpad: false });
    clock.frames(2, 20);
    out.keypadHidden = drawn('NumLock');
    return out;
  });
  const close = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);
  assert.ok(close(result.lit, result.hit), `lit ${result.lit}, hit colour ${result.hit}`);
  assert.ok(close(result.other, result.plain), `other ${result.other}, plain ${result.plain}`);
  assert.ok(close(result.faded, result.accent), `faded ${result.faded}, accent ${result.accent}`);
  assert.ok(close(result.keypad, result.mod), `keypad ${result.keypad}, mod ${result.mod}`);
  assert.ok(!close(result.keypadHidden, result.mod), `hidden keypad drawn: ${result.keypadHidden}`);
});
