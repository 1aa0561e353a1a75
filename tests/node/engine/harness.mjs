import { DEFAULT_CONFIG } from '../../../web/src/engine/liquidCatConfig.js';
import { PetStateMachine } from '../../../web/src/engine/stateMachine.js';

const CALLBACK_NAMES = [
  'onStateChange',
  'onTimerTick',
  'onPhaseComplete',
  'onBreakStart',
  'onKeyActivity',
  'onMouseClickActivity',
  'onTailPoke',
  'onFireflyShoot',
];

// A machine of class `Machine` built at time `now` whose callbacks record every call in order.
export function makeMachine(overrides = {}, now = 0, Machine = PetStateMachine) {
  const calls = [];
  const callbacks = {};
  for (const name of CALLBACK_NAMES) callbacks[name] = (...args) => calls.push({ name, args });
  const sm = new Machine({ ...DEFAULT_CONFIG, ...overrides }, callbacks, now);
  const named = (name) => calls.filter((c) => c.name === name);
  return { sm, calls, named };
}

// Steps the machine from `from` (exclusive) to `to` (inclusive) in frames of `stepMs`.
export function runFrames(sm, from, to, stepMs = 16) {
  let t = from;
  let flags = null;
  while (t + stepMs <= to + 1e-9) {
    t += stepMs;
    flags = sm.tick(stepMs / 1000, t);
  }
  return { t, flags };
}

// Replaces Math.random with a fixed sequence (repeating its last value) until restored.
export function stubRandom(values) {
  const original = Math.random;
  let i = 0;
  Math.random = () => values[Math.min(i++, values.length - 1)];
  return () => {
    Math.random = original;
  };
}

// Runs `fn` with Math.random stubbed as in stubRandom, restoring it however `fn` ends.
export function withRandom(values, fn) {
  const restore = stubRandom(values);
  try {
    return fn();
  } finally {
    restore();
  }
}

export function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => (data.has(key) ? data.get(key) : null),
    setItem: (key, value) => data.set(key, String(value)),
    removeItem: (key) => data.delete(key),
  };
}

// Installs `storage` as globalThis.localStorage (a getter, so it may also throw) until restored.
export function installStorage(getter) {
  const previous = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: getter });
  return () => {
    if (previous) Object.defineProperty(globalThis, 'localStorage', previous);
    else delete globalThis.localStorage;
  };
}
