// The pet window's footprint in a Wayland session: how much of its 420 x 330 layout its X window
// covers (where mutter 43 and KWin 5.27 send every click to Xwayland, the share of the pet's corner
// that clicks on the desktop and Wayland windows below cannot reach), whether the pet ever draws
// beyond it (what it draws there does not show until the footprint grows), and what following it
// costs, for each species, calm and while keys are typed and the pet is petted.
//
//   node bench/footprint.mjs [--sessions mutter,kwin] [--seconds 40] [--before PATH] [--program PATH]
//
// Needs a test build (`bash scripts/build.sh test`): the program tells each look at its drawing on
// stderr (ZAZOZUZI_TEST_FOOTPRINT_LOG). Keys go through the compositor into an X window that has the
// focus; petting is a click on the pet's middle every 3 s. --before measures an older build's CPU
// beside this one's, in the same session kind.
import {
  PROGRAM, startTestClient, makeHome, startProgram, waitFor, findWindow, sleep, readTrace, run,
} from '../tests/e2e/lib/desktop.mjs';
import { BTN_LEFT, KEY_A } from '../tests/e2e/lib/wayland.mjs';
import { option, optionText, machineLoad, table, processTree, cpuTicks, fixed, median } from './lib/sides.mjs';
import { SESSIONS, WIDTH, HEIGHT } from './lib/sessions.mjs';

const PET = '禾伙';
const LAYOUT = { x: WIDTH - 420 - 24, y: HEIGHT - 330 - 24 };
const SPECIES = [['cat', 'liquid_black'], ['capybara', 'zen_capybara'], ['spider', 'ink_spider'], ['frog', 'moss_mochi']];
const KEYS = [30, 31, 32, 33, 36, 37, 38, 39, 57];
const step = (text) => process.stderr.write(`  ${text}\n`);
const CLOCK_TICKS = 100;

// The page switches to the skin as the tray's item would.
const skinProbe = (skin) => `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  if (!bridge || location.pathname !== '/desktop.html') return;
  setTimeout(() => bridge.event.emit('apply-config', { skin: '${skin}' }), 2000);
})();`;

const LOOK = /^zazozuzi test: footprint (-?\d+) (-?\d+) (\d+) (\d+) drawn (-?\d+) (-?\d+) (\d+) (\d+) look (\d+) us$/;

function looks(output) {
  return output.split('\n').map((l) => LOOK.exec(l)).filter(Boolean).map((m) => m.slice(1).map(Number))
    .map(([fx, fy, fw, fh, dx, dy, dw, dh, us]) => ({
      footprint: { x: fx, y: fy, w: fw, h: fh }, drawn: dw > 0 ? { x: dx, y: dy, w: dw, h: dh } : null, us,
    }));
}

// The drawn pixels' rectangle reaching beyond the footprint, in pixels of its area outside.
function beyond({ footprint: f, drawn: d }) {
  if (!d) return 0;
  const inter = Math.max(0, Math.min(d.x + d.w, f.x + f.w) - Math.max(d.x, f.x)) * Math.max(0, Math.min(d.y + d.h, f.y + f.h) - Math.max(d.y, f.y));
  return d.w * d.h - inter;
}

async function cpuOver(pid, seconds) {
  const before = cpuTicks(processTree(pid));
  await sleep(seconds * 1000);
  const after = cpuTicks(processTree(pid));
  let ticks = 0;
  for (const [p, t] of after) ticks += t - (before.get(p) ?? 0);
  return (100 * ticks) / CLOCK_TICKS / seconds;
}

async function measureSpecies(session, display, program, skin, seconds) {
  const home = makeHome();
  const app = startProgram(display, home, { program, probeScript: skinProbe(skin), env: { ZAZOZUZI_TEST_FOOTPRINT_LOG: '1' } });
  try {
    await waitFor(() => findWindow(display, PET), { what: 'the pet window', timeout: 90000 });
    await waitFor(() => readTrace(app.traceFile).some((r) => r.type === 'broadcast' && r.event === 'apply-config'), { what: 'the skin', timeout: 60000 });
    await sleep(5000);
    const calmFrom = app.output().length;
    const calmCpu = await cpuOver(app.pid, seconds / 2);
    const calm = looks(app.output().slice(calmFrom));
    // Typing into the X window that has the focus, and petting.
    const busyFrom = app.output().length;
    const t0 = Date.now();
    const busyTicks = cpuTicks(processTree(app.pid));
    let i = 0;
    while (Date.now() - t0 < (seconds / 2) * 1000) {
      const key = KEYS[i++ % KEYS.length];
      await session.key(key, true);
      await session.key(key, false);
      await sleep(60);
      if (i % 40 === 0) {
        await session.pointer.moveTo(LAYOUT.x + 210, LAYOUT.y + 150);
        await session.pointer.button(BTN_LEFT, true);
        await session.pointer.button(BTN_LEFT, false);
        await session.pointer.moveTo(300, 300);
      }
    }
    const busySeconds = (Date.now() - t0) / 1000;
    const busyAfter = cpuTicks(processTree(app.pid));
    let ticks = 0;
    for (const [p, t] of busyAfter) ticks += t - (busyTicks.get(p) ?? 0);
    const busyCpu = (100 * ticks) / CLOCK_TICKS / busySeconds;
    const busy = looks(app.output().slice(busyFrom));
    return { calm, busy, calmCpu, busyCpu };
  } finally {
    await app.stop();
    home.remove();
  }
}

const share = (list) => (list.length ? list.reduce((s, l) => s + (l.footprint.w * l.footprint.h) / (420 * 330), 0) / list.length : NaN);
const clipped = (list) => list.filter((l) => beyond(l) > 0);

async function measureSession(sessionName, builds, seconds) {
  const rows = [];
  const session = await SESSIONS[sessionName]();
  const display = { env: session.env, run: (cmd, args) => run(session.env, cmd, args) };
  let focus;
  try {
    if (!session.pointer || !session.key) throw new Error('no way in for a pointer or keys');
    // An X window to hold the keyboard focus, away from the pet.
    focus = await startTestClient(display, 'clicks', '100', '100', '600', '600');
    await session.pointer.moveTo(300, 300);
    await session.pointer.button(BTN_LEFT, true);
    await session.pointer.button(BTN_LEFT, false);
    // Xwayland makes its keyboard at the first key.
    await session.key(KEY_A, true);
    await session.key(KEY_A, false);
    for (const [species, skin] of SPECIES) {
      for (const [build, program] of builds) {
        step(`${sessionName} ${species} ${build}`);
        const r = await measureSpecies(session, display, program, skin, seconds);
        const all = [...r.calm, ...r.busy];
        const worst = Math.max(0, ...all.map(beyond));
        const lookMs = all.length ? median(all.map((l) => l.us / 1000)) : NaN;
        rows.push([sessionName, species, build, fixed(100 * share(r.calm), 0), fixed(100 * share(r.busy), 0),
          `${clipped(all).length} of ${all.length}`, String(worst), fixed(lookMs, 2), fixed(r.calmCpu), fixed(r.busyCpu)]);
        console.log(JSON.stringify(rows.at(-1)));
      }
    }
  } finally {
    await focus?.stop();
    await session.stop();
  }
  return rows;
}

async function main() {
  const seconds = option('seconds', 40);
  const sessions = (optionText('sessions') ?? 'mutter').split(',');
  const builds = [['after', optionText('program') ?? PROGRAM]];
  if (optionText('before')) builds.unshift(['before', optionText('before')]);
  console.log(`load at start: ${machineLoad()}`);
  const rows = [['session', 'species', 'build', 'X window, calm (% of layout)', 'typing and petting', 'looks with drawing beyond it', 'most pixels beyond', 'look (ms, median)', 'CPU calm (% core)', 'CPU typing']];
  for (const name of sessions) rows.push(...await measureSession(name, builds, seconds));
  console.log(table(rows));
  console.log(`load at end: ${machineLoad()}`);
}

await main();
