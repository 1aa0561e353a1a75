// What every module of the renderer layer starts from: the page's three.js and the small maths
// every species' choreography shares.
//
// three.js is the page-global `THREE`, loaded before the page scripts; the layer binds it here
// when a renderer is built (`bindThree`), and the engine modules import this live binding.

export let THREE = null;

// Binds the page's three.js; throws before anything is built when the page has none.
export function bindThree() {
  const ns = globalThis.THREE;
  if (!ns) throw new Error('Three.js not loaded');
  THREE = ns;
}

export const clamp = (v, a, b) => Math.max(a, Math.min(b, v));
export const mix = (a, b, t) => a + (b - a) * t;
export function smoothstep(a, b, v) {
  const t = clamp((v - a) / (b - a), 0, 1);
  return t * t * (3 - 2 * t);
}
// Fraction of the way an exponentially smoothed value moves toward its goal in one visual step.
export const easeFactor = (dt, k) => 1 - Math.exp(-dt * k);

export const NEVER = -1e9;
export const nowMs = () => performance.now();

// One spring step: the new velocity under acceleration (goal − position) × K − velocity × C.
export const springVelocity = (pos, vel, goal, stiffness, damping, dt) => vel + ((goal - pos) * stiffness - vel * damping) * dt;

// Eases toward a goal at one rate while rising and another while falling.
export const easeTwoWay = (value, goal, dt, up, down) => value + (goal - value) * easeFactor(dt, goal > value ? up : down);
