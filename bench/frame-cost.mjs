// Frame cost of the pet window's renderer in headless Chromium (software WebGL),
// at full rate (the pet typing, every frame drawn) and at half rate (the pet
// calm, every other frame drawn), measured two ways:
// - per frame: frames driven by the renderer harness on a virtual clock and
//   timed with the page's real clock; the "GL finish" rows also wait until the
//   GL work of the frame is done;
// - live loop: the renderer on the browser's own animation frames for a few
//   seconds, with the CPU time of all Chromium processes (compositing included).
//
// It also prints the draw calls and triangles of one drawn typing frame.
//
// With --against, it only times full-rate frames of the two skins in one page,
// in alternating blocks, so that the load of a busy machine falls on both alike;
// the typing then includes Enter (the frog's tongue key).
//
//   node bench/frame-cost.mjs [frames] [live seconds] [--skin id] [--against id]   (default skin: silver_fold)
import { readFile, readdir, writeFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { openHarness } from '../tests/browser/lib/session.mjs';
import { REPO_ROOT } from '../tests/browser/lib/server.mjs';
import { getSeriesForSkin } from '../web/src/engine/liquidCatConfig.js';

const args = process.argv.slice(2);
const skinAt = args.indexOf('--skin');
const SKIN = skinAt >= 0 ? args.splice(skinAt, 2)[1] : 'silver_fold';
const againstAt = args.indexOf('--against');
const AGAINST = againstAt >= 0 ? args.splice(againstAt, 2)[1] : null;
const machineOf = (skin) => (getSeriesForSkin(skin) === 'frog' ? 'frog' : 'pet');
const MACHINE = machineOf(SKIN);
const FRAMES = Number(args[0]) || 900;
const LIVE_SECONDS = Number(args[1]) || 8;
const FRAME_MS = 1000 / 60;
const CLOCK_TICKS_PER_SECOND = 100;

async function measure(page, mode) {
  return page.evaluate(async ({ frames, frameMs, mode, skin, machine }) => {
    await harness.build({ machine, config: { skin } });
    const { clock, sm } = harness;
    const gl = harness.renderer.renderer.getContext();
    const keys = ['KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyJ', 'KeyK', 'KeyL', 'Space'];

    // Full rate: a steady typist at about seven keys a second, each held 50 ms.
    const input = (i) => {
      if (mode !== 'full' || (i % 8 !== 0 && i % 8 !== 3)) return;
      sm.setInput(i % 8 === 0 ? new Set([keys[(i / 8) % keys.length]]) : new Set(), new Set());
    };

    const run = (finish) => {
      const startDraws = harness.draws;
      const times = [];
      for (let i = 0; i < frames; i += 1) {
        input(i);
        const t0 = clock.realNow();
        clock.frame(frameMs);
        if (finish) gl.finish();
        times.push(clock.realNow() - t0);
      }
      times.sort((a, b) => a - b);
      return {
        meanMs: times.reduce((s, t) => s + t, 0) / times.length,
        p50Ms: times[Math.floor(times.length * 0.5)],
        p95Ms: times[Math.floor(times.length * 0.95)],
        drawnShare: (harness.draws - startDraws) / frames,
      };
    };

    if (mode === 'half') {
      // Keep the measured stretch calm: no idle or tail act gets scheduled.
      sm.nextAct = Infinity;
      sm.nextTailAct = Infinity;
      clock.frames(Math.ceil(2600 / frameMs), frameMs);
    }
    run(false);
    const js = run(false);
    const finished = run(true);
    // One drawn frame's work for the GL driver.
    sm.setInput(new Set(['KeyF']), new Set());
    clock.frame(frameMs);
    const { calls, triangles } = harness.renderer.renderer.info.render;
    return { js, finished, drawCalls: calls, triangles };
  }, { frames: FRAMES, frameMs: FRAME_MS, mode, skin: SKIN, machine: MACHINE });
}

// CPU ticks (user + system) used so far by the descendants of a process: the
// browser that Playwright started from this one, with all its helpers.
async function descendantCpuTicks(rootPid) {
  const stats = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = await readFile(`/proc/${name}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended while the table was read.
    }
  }
  const inTree = (pid) => {
    for (let p = stats.get(pid)?.ppid ?? 0; p > 1; p = stats.get(p)?.ppid ?? 0) if (p === rootPid) return true;
    return false;
  };
  let ticks = 0;
  for (const [pid, st] of stats) if (inTree(pid)) ticks += st.ticks;
  return ticks;
}

async function measureLive(mode) {
  const session = await openHarness({ query: '?clock=real' });
  try {
    const { page } = session;
    await page.evaluate(async ({ mode, skin, machine }) => {
      await harness.build({ machine, config: { skin } });
      const sm = harness.sm;
      window.rafCount = 0;
      const countFrames = () => {
        window.rafCount += 1;
        requestAnimationFrame(countFrames);
      };
      requestAnimationFrame(countFrames);
      if (mode === 'half') {
        sm.nextAct = Infinity;
        sm.nextTailAct = Infinity;
        return;
      }
      const keys = ['KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyJ', 'KeyK', 'KeyL', 'Space'];
      let i = 0;
      setInterval(() => {
        sm.setInput(new Set([keys[i % keys.length]]), new Set());
        i += 1;
        setTimeout(() => sm.setInput(new Set(), new Set()), 50);
      }, 140);
    }, { mode, skin: SKIN, machine: MACHINE });
    await page.waitForTimeout(3000);
    const before = await page.evaluate(() => ({ draws: harness.draws, frames: window.rafCount, t: performance.now() }));
    const ticksBefore = await descendantCpuTicks(process.pid);
    await page.waitForTimeout(LIVE_SECONDS * 1000);
    const ticksAfter = await descendantCpuTicks(process.pid);
    const after = await page.evaluate(() => ({ draws: harness.draws, frames: window.rafCount, t: performance.now() }));
    const seconds = (after.t - before.t) / 1000;
    return {
      seconds,
      framesPerSecond: (after.frames - before.frames) / seconds,
      drawsPerSecond: (after.draws - before.draws) / seconds,
      cpuPercentOfOneCore: ((ticksAfter - ticksBefore) / CLOCK_TICKS_PER_SECOND / seconds) * 100,
    };
  } finally {
    await session.close();
  }
}

// Full-rate frames of each skin in turn, `rounds` blocks of `block` timed frames each,
// after as many untimed frames to settle the freshly built pet.
async function measureInterleaved(page, skins, rounds, block) {
  return page.evaluate(async ({ skins, rounds, block, frameMs }) => {
    const keys = ['KeyA', 'KeyS', 'KeyD', 'Enter', 'KeyF', 'KeyJ', 'KeyK', 'KeyL', 'Space'];
    const results = skins.map(({ skin }) => ({ skin, times: [], blockMeans: [] }));
    for (let round = 0; round < rounds; round += 1) {
      for (const [n, { skin, machine }] of skins.entries()) {
        await harness.build({ machine, config: { skin } });
        const { clock, sm } = harness;
        const timedFrom = results[n].times.length;
        for (let i = -block; i < block; i += 1) {
          const j = i + block;
          if (j % 8 === 0) sm.setInput(new Set([keys[(j / 8) % keys.length]]), new Set());
          if (j % 8 === 3) sm.setInput(new Set(), new Set());
          const t0 = clock.realNow();
          clock.frame(frameMs);
          if (i >= 0) results[n].times.push(clock.realNow() - t0);
        }
        results[n].blockMeans.push(results[n].times.slice(timedFrom).reduce((s, t) => s + t, 0) / block);
        if (round === 0) {
          sm.setInput(new Set(['KeyF']), new Set());
          clock.frame(frameMs);
          const { calls, triangles } = harness.renderer.renderer.info.render;
          Object.assign(results[n], { drawCalls: calls, triangles });
        }
      }
    }
    // The page clock counts in coarse steps: a block's mean is finer than a frame's time, and
    // the median block leaves out the blocks that a burst of load on the machine fell into.
    return results.map(({ times, blockMeans, ...rest }) => {
      times.sort((a, b) => a - b);
      blockMeans.sort((a, b) => a - b);
      return {
        ...rest,
        medianBlockMs: blockMeans[Math.floor(blockMeans.length / 2)],
        meanMs: times.reduce((s, t) => s + t, 0) / times.length,
        p50Ms: times[Math.floor(times.length * 0.5)],
        p95Ms: times[Math.floor(times.length * 0.95)],
      };
    });
  }, { skins: skins.map((skin) => ({ skin, machine: machineOf(skin) })), rounds, block, frameMs: FRAME_MS });
}

const session = await openHarness({ viewport: { width: 640, height: 480 } });
if (AGAINST) {
  try {
    const rounds = 8;
    const block = Math.max(60, Math.round(FRAMES / rounds));
    const rows = await measureInterleaved(session.page, [SKIN, AGAINST], rounds, block);
    console.log(`full-rate frames, ${rounds} alternating blocks of ${block} per skin, Chromium ${session.browser.version()}`);
    console.log(`${'skin'.padEnd(16)}${'calls'.padStart(7)}${'triangles'.padStart(11)}${'mean ms'.padStart(9)}${'p50'.padStart(8)}${'p95'.padStart(8)}${'median block'.padStart(14)}`);
    for (const r of rows) {
      console.log(`${r.skin.padEnd(16)}${String(r.drawCalls).padStart(7)}${String(r.triangles).padStart(11)}${r.meanMs.toFixed(2).padStart(9)}${r.p50Ms.toFixed(2).padStart(8)}${r.p95Ms.toFixed(2).padStart(8)}${r.medianBlockMs.toFixed(3).padStart(14)}`);
    }
    if (session.pageErrors.length) throw new Error(session.pageErrors.join('\n'));
  } finally {
    await session.close();
  }
  process.exit(0);
}
try {
  const results = { skin: SKIN, frames: FRAMES, stage: '420 x 330 CSS px, pixel ratio 1', chromium: session.browser.version() };
  for (const mode of ['full', 'half']) results[mode] = await measure(session.page, mode);
  results.live = { full: await measureLive('full'), half: await measureLive('half') };
  const row = (name, r) => `${name.padEnd(22)}${r.meanMs.toFixed(2).padStart(8)}${r.p50Ms.toFixed(2).padStart(8)}${r.p95Ms.toFixed(2).padStart(8)}${(r.drawnShare * 100).toFixed(0).padStart(8)}%`;
  console.log(`frame cost of ${SKIN} over ${FRAMES} frames at 60 Hz, ${results.stage}, Chromium ${results.chromium}`);
  console.log(`a drawn typing frame: ${results.full.drawCalls} draw calls, ${results.full.triangles} triangles`);
  console.log(`${'rate'.padEnd(22)}${'mean ms'.padStart(8)}${'p50'.padStart(8)}${'p95'.padStart(8)}${'drawn'.padStart(9)}`);
  console.log(row('full rate', results.full.js));
  console.log(row('full rate, GL finish', results.full.finished));
  console.log(row('half rate', results.half.js));
  console.log(row('half rate, GL finish', results.half.finished));
  console.log(`live loop over ${LIVE_SECONDS} s (CPU of all Chromium processes, in % of one core)`);
  console.log(`${'rate'.padEnd(22)}${'frames/s'.padStart(9)}${'draws/s'.padStart(9)}${'CPU %'.padStart(8)}`);
  for (const mode of ['full', 'half']) {
    const l = results.live[mode];
    console.log(`${`${mode} rate`.padEnd(22)}${l.framesPerSecond.toFixed(1).padStart(9)}${l.drawsPerSecond.toFixed(1).padStart(9)}${l.cpuPercentOfOneCore.toFixed(1).padStart(8)}`);
  }
  const outDir = path.join(REPO_ROOT, 'bench/results');
  await mkdir(outDir, { recursive: true });
  await writeFile(path.join(outDir, `frame-cost-${SKIN}.json`), `${JSON.stringify(results, null, 2)}\n`);
  if (session.pageErrors.length) throw new Error(session.pageErrors.join('\n'));
} finally {
  await session.close();
}
