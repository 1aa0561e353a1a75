// A state machine double with the public shape the renderers read: the fields
// of RENDERER_FIELDS, starting as a fresh machine's (its getters are the
// machine's own, reading the double's fields). Tests set fields and queues
// directly, and the double records every step it is given.
import { PetStateMachine, RENDERER_FIELDS } from '/src/engine/stateMachine.js';

const GETTERS = RENDERER_FIELDS.filter((name) => Object.getOwnPropertyDescriptor(PetStateMachine.prototype, name));

export class FakeMachine {
  constructor(config = {}) {
    this.config = { ...config };
    const fresh = new PetStateMachine(this.config, {}, performance.now());
    fresh.dispose();
    for (const name of RENDERER_FIELDS) if (!GETTERS.includes(name)) this[name] = fresh[name];
    this.dragging = false;
    this.pendingLandEvents = [];
    this.pendingChipReleases = [];
    this.pendingParticles = [];
    this.flagOverrides = {};
    this.steps = [];
    this.pauseToggles = 0;
  }

  computeFlags(now) {
    const asleep = this.mode === 'sleepy';
    const isBreak = this.mode === 'break_reminder';
    const dragging = this.dragging;
    const happy = !dragging && now < this.happyUntil;
    const typing = !dragging && now - this.lastKey < 3000;
    const free = !dragging && !asleep && !isBreak && !this.pet && !happy;
    const mousing = free && now - this.lastMouse < 2200 && this.lastMouse > this.lastKey;
    return {
      asleep,
      isBreak,
      isFocus: this.mode === 'focus',
      dragging,
      happy,
      bellyRub: false,
      typing,
      hover: !dragging && now - this.lastKey < 900,
      looking: typing && now - this.lastKey < 1000,
      mouseOn: free && now - this.lastMouse < 1600,
      mousing,
      calm: !dragging && !typing && !asleep && !isBreak && !happy && !mousing,
      demoMouseActive: false,
      follow: mousing && !!this.pointerClient,
      angry: false,
      mouseFocus: false,
      tailPoked: false,
      enterNod: false,
      postBurstSigh: false,
      anger: 0,
      ...this.flagOverrides,
    };
  }

  tick(dtSec, now) {
    this.steps.push({ dtSec, now });
    return this.computeFlags(now);
  }

  consumeLandEvents() {
    const items = this.pendingLandEvents;
    this.pendingLandEvents = [];
    return items;
  }

  consumeChipReleases() {
    const items = this.pendingChipReleases;
    this.pendingChipReleases = [];
    return items;
  }

  consumeParticles() {
    const items = this.pendingParticles;
    this.pendingParticles = [];
    return items;
  }

  togglePausePomodoro() {
    this.pauseToggles += 1;
  }

  dispose() {}

  // Test helpers: a key pressed, landed and released as the real machine reports them.
  press(code, now) {
    this.down.set(code, 'L');
    this.lastKey = now;
    this.lastInput = now;
  }

  land(code, label, now) {
    this.pendingLandEvents.push({ code, label, side: 'L', stillHeld: this.down.has(code), at: now });
    this.joltAt = now;
  }

  release(code, now) {
    if (!this.down.delete(code)) return;
    this.pendingChipReleases.push({ code, at: now });
  }
}

for (const name of GETTERS) {
  Object.defineProperty(FakeMachine.prototype, name, Object.getOwnPropertyDescriptor(PetStateMachine.prototype, name));
}
