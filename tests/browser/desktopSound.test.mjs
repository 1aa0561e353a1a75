// The procedural sounds, read back from a recording fake audio context: which notes play on which
// occasion, at which pitch, loudness and time, and which switch silences them.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktopSuite } from './lib/desktopFixtures.mjs';

const T0 = 10;
const near = (a, b) => Math.abs(a - b) < 1e-9;
const scaleOf = (volume) => (volume === 0 ? 0 : volume ** 1.45 * 1.75);

let suite;

before(async () => {
  suite = await startDesktopSuite();
});

after(async () => {
  await suite.close();
});

async function withSounds(options, body) {
  const desktop = await suite.openDesktop(options);
  try {
    await desktop.clearRecords();
    await body(desktop);
    assert.deepEqual(desktop.pageErrors, []);
  } finally {
    await desktop.close();
  }
}

// Calls one of the page's machine callbacks, or one of its renderer handlers.
const callback = (desktop, name, ...args) => desktop.page.evaluate(([n, a]) => {
  window.__zoroDodotop.stateMachine.callbacks[n](...a);
}, [name, args]);
const handler = (desktop, name, ...args) => desktop.page.evaluate(([n, a]) => {
  window.__zoroDodotop.renderer.handlers[n](...a);
}, [name, args]);
const oscillators = async (desktop) => (await desktop.sounds()).filter((n) => n.kind === 'osc');
const setRandom = (desktop, r) => desktop.page.evaluate((v) => { Math.random = () => v; }, r);

test('a key strike thocks from 221-245 Hz for the right paw and 185-209 Hz for the left, on the key switch and volume', async () => {
  await withSounds({ random: 0 }, async (desktop) => {
    const thock = async (side) => {
      await callback(desktop, 'onKeyActivity', { side });
      const nodes = await desktop.sounds();
      assert.equal(nodes.length, 2, 'one oscillator into one gain');
      const [osc, gain] = nodes;
      assert.equal(osc.type, 'triangle');
      assert.deepEqual(osc.out, [gain.id]);
      assert.deepEqual(gain.out, [0]);
      assert.deepEqual([osc.startAt, osc.stopAt].map((t) => +(t - T0).toFixed(6)), [0, 0.055]);
      assert.deepEqual(osc.frequency[1], ['exp', 78, T0 + 0.042]);
      return { f0: osc.frequency[0][1], gain: gain.gain };
    };
    const low = { R: await thock('R'), L: await thock('L') };
    await setRandom(desktop, 0.999999);
    const high = { R: await thock('R'), L: await thock('L') };
    assert.ok(near(low.R.f0, 221) && near(low.L.f0, 185));
    assert.ok(high.R.f0 < 245 && high.R.f0 > 244.99 && high.L.f0 < 209 && high.L.f0 > 208.99);

    const [start, attack, decay] = low.R.gain;
    assert.deepEqual(start, ['set', 0.001, T0]);
    assert.ok(near(attack[1], 0.055 * scaleOf(0.7)) && near(attack[2], T0 + 0.006));
    assert.deepEqual(decay, ['exp', 0.0008, T0 + 0.048]);

    await desktop.fire('apply-config', { keySoundVolume: 0.5 });
    await setRandom(desktop, 0.5);
    await desktop.fire('global-input', { kind: 'key_down', code: 'KeyJ' });
    const [osc, gain] = await desktop.sounds();
    assert.ok(near(osc.frequency[0][1], 197), 'a real KeyJ strike is the left paw');
    assert.ok(near(gain.gain[1][1], 0.055 * scaleOf(0.5)));

    await desktop.fire('apply-config', { keySoundVolume: 0 });
    await callback(desktop, 'onKeyActivity', { side: 'R' });
    assert.deepEqual(await desktop.sounds(), [], 'volume 0 is silent');
  });
});

test('the key switch silences key, tail and slam sounds and key previews, while the mouse tick still plays', async () => {
  await withSounds({ random: 0.5 }, async (desktop) => {
    await callback(desktop, 'onKeyActivity', { side: 'T' });
    const tap = await oscillators(desktop);
    assert.deepEqual(tap.map((o) => [o.type, o.frequency[0][1]]), [['triangle', 175]]);
    await callback(desktop, 'onKeyActivity', { side: 'T', heavy: true, isSpace: true });
    const slam = await desktop.sounds();
    const filter = slam.find((n) => n.kind === 'filter');
    const out = slam.find((n) => n.kind === 'gain');
    assert.deepEqual(slam.filter((n) => n.kind === 'osc').map((o) => [o.type, o.frequency[0][1], o.frequency[1][1], o.out]), [
      ['triangle', 132, 42, [filter.id]],
      ['sine', 86, 34, [filter.id]],
    ]);
    assert.deepEqual([filter.type, filter.frequency, filter.out], ['lowpass', [['set', 420, T0], ['exp', 120, T0 + 0.095]], [out.id]]);
    assert.ok(near(out.gain[1][1], 0.105 * scaleOf(0.7)));

    await desktop.fire('pet-action', { action: 'preview_key_sound' });
    assert.deepEqual((await oscillators(desktop)).map((o) => o.frequency[0][1]), [215], 'the preview thock has no pitch offset');

    await desktop.fire('pet-action', { action: 'toggle_key_sound' });
    await callback(desktop, 'onKeyActivity', { side: 'R' });
    await callback(desktop, 'onKeyActivity', { side: 'T' });
    await callback(desktop, 'onKeyActivity', { side: 'T', heavy: true });
    await desktop.fire('pet-action', { action: 'preview_key_sound' });
    await desktop.fire('pet-action', { action: 'preview_sound' });
    assert.deepEqual(await desktop.sounds(), []);

    await desktop.fire('global-input', { kind: 'mouse_down', button: 'left' });
    await desktop.fire('pet-action', { action: 'preview_mouse_sound' });
    const ticks = await oscillators(desktop);
    assert.deepEqual(ticks.map((o) => [o.type, o.frequency[0][1], o.frequency[1][1]]), [['sine', 660, 220], ['sine', 660, 220]]);
    await callback(desktop, 'onTailPoke');
    assert.deepEqual((await oscillators(desktop)).map((o) => o.frequency[0][1]), [320], 'the poke plays on either switch');

    await desktop.fire('pet-action', { action: 'toggle_mouse_sound' });
    await desktop.fire('global-input', { kind: 'mouse_down', button: 'right' });
    await desktop.fire('pet-action', { action: 'preview_mouse_sound' });
    await callback(desktop, 'onTailPoke');
    await callback(desktop, 'onPhaseComplete', 'focus', 1);
    await callback(desktop, 'onBreakStart');
    await handler(desktop, 'onYarnSound', 'poke');
    assert.deepEqual(await desktop.sounds(), [], 'both off: silence everywhere');
  });
});

test('the chime rises after focus and falls after a break, never quieter than its floor', async () => {
  await withSounds({}, async (desktop) => {
    await desktop.fire('apply-config', { soundVolume: 0 });
    await callback(desktop, 'onPhaseComplete', 'focus', 1);
    const nodes = await desktop.sounds();
    const focus = nodes.filter((n) => n.kind === 'osc');
    assert.deepEqual(focus.map((o) => [o.type, o.frequency.length, o.frequency[0][1]]), [
      ['sine', 1, 523.25], ['sine', 1, 659.25], ['sine', 1, 783.99],
    ]);
    assert.deepEqual(focus.map((o) => +(o.startAt - T0).toFixed(6)), [0, 0.13, 0.26]);
    assert.deepEqual(focus.map((o) => +(o.stopAt - o.startAt).toFixed(6)), [0.4, 0.4, 0.4]);
    for (const gain of nodes.filter((n) => n.kind === 'gain')) {
      const [, attack, decay] = gain.gain;
      assert.ok(near(attack[1], 0.075 * 0.28), 'volume 0 still plays at the floor scale');
      assert.ok(near(decay[2] - attack[2], 0.38 - 0.018));
    }

    await desktop.fire('apply-config', { soundVolume: 1 });
    await callback(desktop, 'onPhaseComplete', 'break', 1);
    const after = await desktop.sounds();
    assert.deepEqual(after.filter((n) => n.kind === 'osc').map((o) => o.frequency[0][1]), [659.25, 523.25]);
    assert.ok(near(after.find((n) => n.kind === 'gain').gain[1][1], 0.075 * 1.75));
  });
});

test('a duck poke quacks twice 0.145 s apart; the capybara\'s rest reminder quacks once, 0.06 s late', async () => {
  await withSounds({ random: 0.5 }, async (desktop) => {
    await handler(desktop, 'onDuckQuack', 'poke');
    const nodes = await desktop.sounds();
    const byId = new Map(nodes.map((n) => [n.id, n]));
    const saws = nodes.filter((n) => n.type === 'sawtooth');
    assert.deepEqual(saws.map((s) => +(s.startAt - T0).toFixed(6)), [0, 0.145]);
    assert.deepEqual(saws.map((s) => s.frequency[0][1]), [405, 445]);
    for (const saw of saws) {
      const [bandA, bandB] = saw.out.map((id) => byId.get(id));
      assert.deepEqual([bandA.type, bandA.Q[0][1], bandA.frequency[0][1]], ['bandpass', 4.8, 1180]);
      assert.deepEqual([bandB.type, bandB.Q[0][1], bandB.frequency[0][1]], ['bandpass', 5.4, 2420]);
      assert.deepEqual(bandA.out, bandB.out, 'both filters feed one output gain');
      assert.deepEqual(byId.get(bandA.out[0]).out, [0]);
    }
    const tris = nodes.filter((n) => n.type === 'triangle');
    assert.deepEqual(tris.map((t) => t.frequency[0][1]), [2.02 * 405, 2.02 * 445]);
    const triGain = byId.get(tris[0].out[0]);
    assert.deepEqual([triGain.gain[0][1], triGain.out], [0.32, [saws[0].out[1]]], 'the triangle reaches filter B only');
    const firstOut = byId.get(byId.get(saws[0].out[0]).out[0]);
    assert.ok(near(firstOut.gain[1][1], 0.095 * scaleOf(0.7)));
    assert.deepEqual(saws.map((s) => +(s.stopAt - s.startAt).toFixed(6)), [0.155, 0.145]);

    await callback(desktop, 'onBreakStart');
    assert.deepEqual((await oscillators(desktop)).map((o) => [o.type, o.frequency[0][1]]), [['sine', 392], ['sine', 523.25]], 'a cat gets the yarn entry');

    await desktop.fire('apply-config', { skin: 'zen_capybara' });
    await desktop.sounds();
    await callback(desktop, 'onBreakStart');
    const entry = (await oscillators(desktop)).filter((n) => n.type === 'sawtooth');
    assert.deepEqual(entry.map((s) => [+(s.startAt - T0).toFixed(6), s.frequency[0][1]]), [[0.06, 410]]);
  });
});

test('the audio context is made once the first frame is out while a sound is on, once, and resumed while suspended', async () => {
  const counts = (desktop) => desktop.page.evaluate(() => [window.__audio.contexts, window.__audio.resumes]);
  await withSounds({}, async (desktop) => {
    assert.deepEqual(await counts(desktop), [0, 0], 'nothing before the first frame');
    await desktop.run(100);
    assert.deepEqual(await counts(desktop), [1, 1], 'made and started before any sound');
    await desktop.fire('pet-action', { action: 'preview_mouse_sound' });
    await desktop.fire('pet-action', { action: 'preview_key_sound' });
    assert.deepEqual(await counts(desktop), [1, 1]);
  });
  const silent = JSON.stringify({ keySoundEnabled: false, mouseSoundEnabled: false, soundEnabled: false });
  await withSounds({ stored: { zazozuzi_config_v1: silent } }, async (desktop) => {
    await desktop.run(100);
    assert.deepEqual(await counts(desktop), [0, 0], 'no audio while every sound is off');
    await desktop.fire('apply-config', { keySoundVolume: 0.3 });
    assert.deepEqual(await counts(desktop), [0, 0]);
    await desktop.fire('apply-config', { mouseSoundEnabled: true });
    assert.deepEqual(await counts(desktop), [1, 1], 'made when a sound is switched on, before it plays');
  });
});
