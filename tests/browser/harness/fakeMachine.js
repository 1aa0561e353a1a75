// A state machine double with the public shape the renderers read: tests set
// its fields and queues directly, and it records every step it is given.
const NEVER = -1e9;

function paw(side) {
  return { side, mode: 'rest', tapAt: NEVER, strikeSeq: 0, startedFromUp: false, landed: true, landedAt: NEVER, pending: null, target: null, held: 0 };
}

export class FakeMachine {
  constructor(config = {}) {
    const now = performance.now();
    this.config = { ...config };
    this.mode = 'awake';
    this.lastInput = now;
    this.lastKey = NEVER;
    this.lastMouse = NEVER;
    this.joltAt = NEVER;
    this.wokeAt = NEVER;
    this.bounceAt = NEVER;
    this.pet = false;
    this.petSide = -1;
    this.happyUntil = 0;
    this.dragging = false;
    this.thump = 0;
    this.thumpSide = 0;
    this.rate = 0;
    this.lastSide = 'L';
    this.down = new Map();
    this.paws = { L: paw('L'), R: paw('R') };
    this.mouseDown = false;
    this.wigX = 0;
    this.wigY = 0;
    this.pointerClient = null;
    this.keyboardShock = 0;
    this.act = null;
    this.tailAct = null;
    this.blinkUntil = 0;
    this.pomoPhase = 'idle';
    this.pomoPaused = false;
    this.focusRemainingSec = 0;
    this.pendingLandEvents = [];
    this.pendingChipReleases = [];
    this.pendingParticles = [];
    this.flagOverrides = {};
    this.steps = [];
    this.pauseToggles = 0;
  }

  get isPetting() {
    return this.pet;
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
