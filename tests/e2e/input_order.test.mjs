// The pet page's input is never left waiting behind drawing in the real program: a "global-input"
// event that reaches the page while a frame is being drawn is handled before the next frame is
// drawn. The page sends the event itself from inside a frame (the host
// broadcasts it back to every view, as it does the input hook's events) and keeps the frame busy
// until the broadcast is surely queued.
import { test, before, after } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, startProgram, waitFor, broadcasts } from './lib/desktop.mjs';
import { startPageRemote } from './lib/page_remote.mjs';

const SLOW = { timeout: 30000 };
const TRIALS = 12;

let display;
let home;
let remote;

before(async () => {
  display = await startDisplay({ wm: false });
  home = makeHome();
  remote = await startPageRemote({ page: 'desktop.html' });
});

after(async () => {
  await remote?.close();
  await display?.stop();
  home?.remove();
});

const evaluate = (expression) => remote.valueOf(expression);

// Every few drawn frames one trial: the frame sends a key press as "global-input" and stays busy
// for `holdMs`; a listener after the page's own notes how many frames had been drawn when it ran.
// The next frame lets the key go.
const INSTALL = `(() => {
  const page = window.__zoroDodotop;
  const bridge = window.__NATIVE_BRIDGE__;
  const gl = page.renderer.active.renderer;
  const draw = gl.render.bind(gl);
  const log = (window.__inputOrder = { trials: [], done: false });
  const holdMs = 80;
  let drawn = 0;
  let trial = null;
  bridge.event.listen('global-input', (event) => {
    if (trial && event.payload.kind === 'key_down' && event.payload.code === trial.code) trial.handledAfter = drawn;
  });
  gl.render = (scene, camera) => {
    // A frame is its scene's render; the halo's pass after it belongs to the same frame.
    if (scene !== page.renderer.active.scene) {
      draw(scene, camera);
      return;
    }
    if (trial && drawn === trial.sentIn) {
      log.trials.push(trial);
      bridge.event.emit('global-input', { kind: 'key_up', code: trial.code, key: 'f' });
      trial = null;
    }
    draw(scene, camera);
    drawn += 1;
    if (!trial && !log.done && drawn % 6 === 0) {
      if (log.trials.length === ${TRIALS}) {
        log.done = true;
        return;
      }
      trial = { code: 'KeyF', sentIn: drawn, handledAfter: -1 };
      bridge.event.emit('global-input', { kind: 'key_down', code: trial.code, key: 'f' });
      const until = performance.now() + holdMs;
      while (performance.now() < until) { /* a long frame */ }
    }
  };
  return true;
})()`;

test('a key press that arrives while a frame is drawn is handled before the next frame', async () => {
  const app = startProgram(display, home, { probeScript: remote.probeScript });
  try {
    await waitFor(() => evaluate('!!(window.__zoroDodotop && window.__zoroDodotop.renderer && window.__zoroDodotop.renderer.active)'), {
      ...SLOW,
      what: 'the pet drawn',
    });
    // The page broadcasts its state once it listens; a listener added after that runs after its own.
    await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { ...SLOW, what: 'the page listening' });
    assert.equal(await evaluate(INSTALL), true);
    await waitFor(() => evaluate('window.__inputOrder.done'), { timeout: 60000, what: `${TRIALS} trials` });
    const trials = await evaluate('window.__inputOrder.trials');
    assert.equal(trials.length, TRIALS);
    for (const [i, t] of trials.entries()) {
      assert.equal(t.handledAfter, t.sentIn, `trial ${i + 1}: handled after frame ${t.handledAfter}, sent in frame ${t.sentIn}`);
    }
  } finally {
    await app.stop();
  }
});
