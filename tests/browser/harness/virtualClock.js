// Installed before any page script: the page's monotonic clock, its timers and
// its animation frames all run on a virtual time that the tests advance, and
// Math.random draws from a seeded generator, so every run is the same.
// With ?clock=real the page keeps its real clock (benchmarks of the live loop).
(() => {
  if (new URLSearchParams(location.search).get('clock') === 'real') return;
  const realNow = performance.now.bind(performance);
  let now = 1000;
  let nextId = 1;
  const timers = new Map();
  const frames = new Map();

  performance.now = () => now;

  window.setTimeout = (fn, ms = 0, ...args) => {
    const id = nextId++;
    timers.set(id, { due: now + Math.max(0, Number(ms) || 0), fn, args, every: 0 });
    return id;
  };
  window.setInterval = (fn, ms = 0, ...args) => {
    const id = nextId++;
    const every = Math.max(1, Number(ms) || 0);
    timers.set(id, { due: now + every, fn, args, every });
    return id;
  };
  window.clearTimeout = (id) => { timers.delete(id); };
  window.clearInterval = window.clearTimeout;
  window.requestAnimationFrame = (fn) => {
    const id = nextId++;
    frames.set(id, fn);
    return id;
  };
  window.cancelAnimationFrame = (id) => { frames.delete(id); };

  function nextDueTimer(limit) {
    let best = null;
    for (const [id, t] of timers) {
      if (t.due > limit) continue;
      if (!best || t.due < best[1].due || (t.due === best[1].due && id < best[0])) best = [id, t];
    }
    return best;
  }

  function runTimersUntil(limit) {
    for (let found = nextDueTimer(limit); found; found = nextDueTimer(limit)) {
      const [id, t] = found;
      now = Math.max(now, t.due);
      if (t.every) t.due += t.every;
      else timers.delete(id);
      t.fn(...t.args);
    }
  }

  // Moves time forward by ms, firing due timers on the way, then runs one
  // animation frame (every callback requested so far) stamped with the new time.
  function frame(ms = 1000 / 60) {
    const target = now + ms;
    runTimersUntil(target);
    now = target;
    const batch = [...frames.values()];
    frames.clear();
    for (const fn of batch) fn(now);
  }

  // Moves time forward without an animation frame (a hidden or throttled page).
  function idle(ms) {
    const target = now + ms;
    runTimersUntil(target);
    now = target;
  }

  let seed = 0x2f6b1d3;
  function mulberry32() {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  Math.random = mulberry32;

  window.__virtualClock = {
    now: () => now,
    frame,
    frames(count, ms = 1000 / 60) {
      for (let i = 0; i < count; i += 1) frame(ms);
    },
    idle,
    pendingFrames: () => frames.size,
    seed(value) { seed = value | 0; },
    realNow,
  };
})();
