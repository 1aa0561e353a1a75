// The pet window on a desktop without a compositing manager, watched the way a user sees it:
// screenshot after screenshot of the screen under the window while the pet types or is
// dragged, each counted for pixels that show pure black. No species draws one (the darkest,
// the black cat and the spider, are #111111) and the window below the pet's is white, so
// every such pixel is one the screen shows without the pet's picture.
import { spawn } from 'node:child_process';
import { CLIENT, broadcasts, takesClicks, waitFor, windowAttributes, xdotool, sleep } from './desktop.mjs';

export const SPECIES_SKINS = ['liquid_black', 'ink_spider', 'moss_mochi', 'zen_capybara'];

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
  return new Promise((resolve, reject) => {
    watcher.once('error', reject);
    // "close" comes once the output has been read to its end, "exit" may come before.
    watcher.once('close', (code) => {
      const m = /^shots (\d+) black (\d+) most (\d+)$/m.exec(out);
      if (code !== 0 || !m) {
        reject(new Error(`the screen watcher ended with ${code}: ${err.trim()}`));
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
  let typing = true;
  const typist = (async () => {
    for (let i = 0; typing; i++) await xdotool(display, 'key', keys[i % keys.length]);
  })();
  try {
    return await during();
  } finally {
    typing = false;
    await typist;
  }
}

// Where the page takes a press on the pet itself: the middle of its topmost hit rectangle (the
// head, or the spider's body; lower ones hold its keyboard and mouse), on the screen.
async function pressPoint(display, app, id) {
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
  try {
    await move(-8);
    await waitFor(() => broadcasts(app.trace(), 'pet-drag-motion').length > drags, { what: 'the pet dragged' });
    let moving = true;
    const mover = (async () => {
      for (let i = 0; moving; i++) await move(i % 8 < 4 ? -8 : 8);
    })();
    try {
      return await during();
    } finally {
      moving = false;
      await mover;
    }
  } finally {
    if (offset !== 0) await move(-offset);
    await waitFor(async () => (await windowAttributes(display, id)).y === start.y, { what: 'the pet back where it was' });
    await xdotool(display, 'mouseup', 1);
    await waitFor(() => broadcasts(app.trace(), 'pet-drag-motion').slice(drags).some((r) => !r.payload.dragging),
      { what: 'the end of the drag' });
  }
}

// Runs during() while the window manager answers late, as on a loaded machine: it is stopped
// for `stopped` ms at a time with `running` ms between. Whatever follows the window manager's
// own pace shows for most of the time.
export async function withLateWindowManager(display, during, { stopped = 40, running = 10 } = {}) {
  const { wm } = display;
  let late = true;
  const pacer = (async () => {
    while (late) {
      wm.kill('SIGSTOP');
      await sleep(stopped);
      wm.kill('SIGCONT');
      await sleep(running);
    }
  })();
  try {
    return await during();
  } finally {
    late = false;
    await pacer;
    wm.kill('SIGCONT');
  }
}
