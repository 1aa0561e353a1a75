// The pet window on a desktop without a compositing manager, watched the way a user sees it:
// screenshot after screenshot of the screen under the window while the pet types, is dragged
// or changes its scale, each counted for pixels that show pure black. No species draws one
// (the darkest, the black cat and the spider, are #111111) and the window below the pet's is
// white, so every such pixel is one the screen shows without the pet's picture.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import {
  CLIENT, PROGRAM, START_LIMIT_MS, alongside, broadcasts, commandFailure, findWindow, listWindows, makeHome, startDisplay,
  startProgram, startTestClient, takesClicks, thenCleanUp, waitFor, windowAttributes, xdotool, sleep,
} from './desktop.mjs';
import { startPageRemote } from './page_remote.mjs';

export const SPECIES_SKINS = ['liquid_black', 'ink_spider', 'moss_mochi', 'zen_capybara'];

const PET = '禾伙';
const CONSOLE = '桌面控制台';

// The pet window's size at scale 1, and the largest scale it can be given.
const STAGE = { width: 420, height: 330 };
const LARGEST_SCALE = 2;
// The pet's bottom right corner at its start: the screen's, 24 px in.
const CORNER = { x: 1920 - 24, y: 1080 - 24 };

// The program on a display of its own under the given window manager, with a white window
// below the pet window's place at every size it can take (the window keeps its bottom right
// corner as it grows) on a white root, a remote of the settings page to change the pet's
// settings, and the pet window mapped and its page past its first snapshot.
export async function startPetScene({ wm = true, compositor = false, program = PROGRAM } = {}) {
  const display = await startDisplay({ wm, compositor });
  const home = makeHome();
  const scene = { display, home };
  scene.stop = async () => {
    await scene.app?.stop();
    await scene.remote?.close();
    await scene.below?.stop();
    await display.stop();
    home.remove();
  };
  try {
    // A window growing from its corner reaches for a moment past the window below, to the
    // screen's edges, where the root shows: it is white too.
    await display.run('xsetroot', ['-solid', 'white']);
    const below = 4 * 24 + LARGEST_SCALE * STAGE.height;
    scene.below = await startTestClient(display, 'clicks', '900', String(1080 - below), '1020', String(below));
    scene.remote = await startPageRemote({ page: 'settings.html' });
    scene.app = startProgram(display, home, { probeScript: scene.remote.probeScript, program });
    scene.pet = await waitFor(() => findWindow(display, PET), { what: 'pet window', timeout: START_LIMIT_MS });
    await waitFor(async () => (await windowAttributes(display, scene.pet.id)).mapped, { what: 'pet window mapped', timeout: START_LIMIT_MS });
    // The pet page registers its listeners after its start-up calls, then sends its first
    // snapshot: a setting sent before that would be lost.
    await waitFor(() => broadcasts(scene.app.trace(), 'pet-state-update').length > 0,
      { what: "the pet page's first snapshot", timeout: START_LIMIT_MS });
    // The console (the settings window, whose page the remote drives) is moved out of the way
    // of the pet window at every size, to the screen's far corner.
    // A move asked for before the window manager has placed the window is lost to its placement:
    // it is asked again until the console lies there.
    const consoleWindow = await waitFor(async () => (await listWindows(display)).find((w) => w.name.endsWith(CONSOLE)),
      { what: 'the console' });
    await waitFor(async () => (await windowAttributes(display, consoleWindow.id)).mapped, { what: 'the console shown' });
    await waitFor(async () => {
      if ((await windowAttributes(display, consoleWindow.id)).x < 100) return true;
      await xdotool(display, 'windowmove', consoleWindow.id, 20, 20);
      return false;
    }, { what: 'the console moved away', interval: 500 });
    return scene;
  } catch (err) {
    await scene.stop();
    throw err;
  }
}

// Takes `shots` screenshots of the screen under the window, `pause` ms apart; with `worst` set,
// the shot with most black pixels is written there as PPM. Resolves with the black pixels of
// every shot, the number of shots with any and the most in one.
export function watchBlack(display, id, { shots, pause, worst }) {
  const watcher = spawn(CLIENT, ['black', id, String(shots), String(pause), ...(worst ? [worst] : [])], {
    env: display.env, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  watcher.stdout.on('data', (d) => (out += d));
  watcher.stderr.on('data', (d) => (err += d));
  const argv = watcher.spawnargs;
  const started = Date.now();
  return new Promise((resolve, reject) => {
    watcher.once('error', (error) => reject(commandFailure(argv, error)));
    // "close" comes once the output has been read to its end, "exit" may come before.
    watcher.once('close', (code, signal) => {
      const m = /^shots (\d+) black (\d+) most (\d+)$/m.exec(out);
      if (code !== 0 || !m) {
        reject(commandFailure(argv, { code: code ?? undefined, signal, stderr: err || `no count in its output: ${out.slice(-300)}` },
          { ms: Date.now() - started }));
        return;
      }
      const counts = out.split('\n').filter((l) => /^\d+$/.test(l)).map(Number);
      resolve({ shots: +m[1], black: +m[2], most: +m[3], counts });
    });
  });
}

// One moment's cut of the window, read by the test client under a server grab: the pixels in
// it, those the window's picture leaves less than half covered, and those the screen shows pure
// black. With shot set, the screen under the window is written there as PPM.
export async function sampleCut(display, id, shot) {
  const out = await display.run(CLIENT, ['cut', id, ...(shot ? [shot] : [])]);
  const m = /^cut (\d+) transparent (\d+) black (\d+)$/m.exec(out);
  if (!m) throw new Error(`no cut read: ${out}`);
  return { cut: +m[1], transparent: +m[2], black: +m[3] };
}

// Gives the pet a skin (through a remote of the settings page) and waits until the pet page
// has taken it and the window is cut to it.
export async function chooseSkin(display, app, remote, id, skin) {
  const skins = () => broadcasts(app.trace(), 'pet-state-update').map((r) => r.payload?.config?.skin);
  const before = skins().length;
  await remote.emit('apply-config', { skin });
  await waitFor(() => skins().slice(before).includes(skin), { what: `the ${skin} skin` });
  await waitFor(async () => (await sampleCut(display, id)).cut > 1000, { what: `the window cut to ${skin}` });
}

// Runs during() while keys are struck one after another.
export async function whileTyping(display, during) {
  const keys = ['f', 'j', 'd', 'k', 's', 'l'];
  let i = 0;
  return alongside(() => xdotool(display, 'key', keys[i++ % keys.length]), during);
}

// Where the page takes a press on the pet itself: the middle of its topmost hit rectangle (the
// head, or the spider's body; lower ones hold its keyboard and mouse), on the screen.
export async function pressPoint(display, app, id) {
  const pushes = app.trace().filter((r) => r.type === 'call' && r.command === 'update_hit_rects' && r.args.rects.length > 0);
  const top = pushes.at(-1).args.rects.reduce((a, b) => (a.y <= b.y ? a : b));
  const w = await windowAttributes(display, id);
  return [Math.round(w.x + (top.x + top.w / 2) * w.width), Math.round(w.y + (top.y + top.h / 2) * w.height)];
}

// Runs during() while the pet is held by its head and moved up and down, then brings it back
// to where it was and lets it go, so that it stays over what lies below it.
export async function whileDragged(display, app, id, during) {
  const drags = broadcasts(app.trace(), 'pet-drag-motion').length;
  const start = await windowAttributes(display, id);
  await xdotool(display, 'mousemove', ...(await pressPoint(display, app, id)));
  await waitFor(() => takesClicks(display, id), { what: 'the pet taking the press' });
  await xdotool(display, 'mousedown', 1);
  let offset = 0;
  const move = async (dy) => {
    await xdotool(display, 'mousemove_relative', '--', 0, dy);
    offset += dy;
  };
  return thenCleanUp(async () => {
    await move(-8);
    await waitFor(() => broadcasts(app.trace(), 'pet-drag-motion').length > drags, { what: 'the pet dragged' });
    let i = 0;
    return alongside(() => move(i++ % 8 < 4 ? -8 : 8), during);
  }, async () => {
    if (offset !== 0) await move(-offset);
    await waitFor(async () => (await windowAttributes(display, id)).y === start.y, { what: 'the pet back where it was' });
    await xdotool(display, 'mouseup', 1);
    await waitFor(() => broadcasts(app.trace(), 'pet-drag-motion').slice(drags).some((r) => !r.payload.dragging),
      { what: 'the end of the drag' });
  });
}

// Gives the pet a scale, waits until the window has taken the size that goes with it, and puts
// it back in its corner: not every window manager keeps the corner of a window that grows and
// moves at once, and the window must stay over the white window below it.
export async function setScale(display, remote, id, scale) {
  await remote.emit('apply-config', { petScale: scale });
  const width = Math.round(STAGE.width * scale);
  await waitFor(async () => (await windowAttributes(display, id)).width === width, { what: `the window ${width} px wide` });
  await remote.call('reset_pet_position');
  await waitFor(async () => {
    const w = await windowAttributes(display, id);
    return w.x + w.width === CORNER.x && w.y + w.height === CORNER.y;
  }, { what: 'the window in its corner' });
}

// Runs during() while the pet's scale goes back and forth between 1 and the largest, each
// change waited for, then gives it scale 1 again.
export async function whileResized(display, remote, id, during) {
  let i = 1;
  return thenCleanUp(
    () => alongside(() => setScale(display, remote, id, i++ % 2 ? LARGEST_SCALE : 1), during),
    () => setScale(display, remote, id, 1),
  );
}

// Runs during() while the window manager answers late, as on a loaded machine: it is stopped
// for `stopped` ms at a time with `running` ms between. Whatever follows the window manager's
// own pace shows for most of the time.
export async function withLateWindowManager(display, during, { stopped = 40, running = 10 } = {}) {
  const { wm } = display;
  return thenCleanUp(() => alongside(async () => {
    wm.kill('SIGSTOP');
    await sleep(stopped);
    wm.kill('SIGCONT');
    await sleep(running);
  }, during), () => wm.kill('SIGCONT'));
}

// What the pet does while its window is watched, each way run with the scene and what to do meanwhile.
export const WAYS = {
  typing: (scene, during) => whileTyping(scene.display, during),
  dragged: (scene, during) => whileDragged(scene.display, scene.app, scene.pet.id, during),
  resized: (scene, during) => whileResized(scene.display, scene.remote, scene.pet.id, during),
};

// Samples the cut after each of `samples` short pauses and gives the sample with most black
// pixels (then most uncovered ones), the latest of equals. With the directory CUT_SHOTS set,
// the screen of that sample is kept there as PNG, to be looked at.
async function worstCut({ display, home, pet }, name, samples) {
  const shot = process.env.CUT_SHOTS && join(home.HOME, 'cut.ppm');
  let worst = null;
  for (let i = 0; i < samples; i++) {
    await sleep(30);
    const sample = await sampleCut(display, pet.id, shot);
    if (worst === null || sample.black > worst.black || (sample.black === worst.black && sample.transparent >= worst.transparent)) {
      worst = sample;
      if (shot) await display.run('convert', [shot, join(process.env.CUT_SHOTS, `${name}.png`)]);
    }
  }
  return worst;
}

// Watches the pet window while it goes one of the WAYS: samples of its cut, then screenshots of
// the screen under it taken as fast as they come while the window manager answers late, as on a
// loaded machine. With CUT_SHOTS set, the screenshot with most black pixels is kept there as PNG.
export async function watchWay(scene, skin, way) {
  const name = `${skin}-${way}`;
  const { display, home, pet } = scene;
  const worst = process.env.CUT_SHOTS && join(home.HOME, 'worst.ppm');
  return WAYS[way](scene, async () => {
    const cut = await worstCut(scene, name, 8);
    const screen = await withLateWindowManager(display, () => watchBlack(display, pet.id, { shots: 90, pause: 20, worst }));
    if (worst && screen.most > 0) await display.run('convert', [worst, join(process.env.CUT_SHOTS, `${name}-screen.png`)]);
    return { cut, screen };
  });
}

// Faults seen in a watch: black and uncovered pixels in the worst cut, screenshots with black.
export const faults = ({ cut, screen }) => [cut.black, cut.transparent, screen.black];

export const describeWatch = (what, { cut, screen }) => `${what}: at most ${cut.black} black and ${cut.transparent} uncovered `
  + `pixels in a cut of ${cut.cut}; ${screen.black} of ${screen.shots} screenshots with black, at most ${screen.most} pixels`;
