// The procedural sounds of both pet pages: every sound is synthesised when it plays, from short
// oscillator notes with frequency sweeps and gain envelopes, a few through filters; no sound file
// exists. The pet window and the web showcase share the shapes; the showcase plays six of them
// louder (`SHOWCASE_PEAK_GAINS`).

import { resolveAudioGainScale } from './engine/liquidCatConfig.js';

// A chime that is switched on is never quieter than this, even at volume 0.
const CHIME_FLOOR = 0.28;

function createPageAudioContext() {
  const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
  return Context ? new Context() : null;
}

// Peak gains of the sounds whose loudness differs between the pages; every other peak is the same
// on both and sits in its note table below.
export const PET_WINDOW_PEAK_GAINS = Object.freeze({
  keyThock: 0.055,
  tailTap: 0.032,
  liftPop: 0.034,
  landPlop: 0.038,
  mouseTick: 0.04,
  heavySlam: 0.086,
  heavySlamSpace: 0.105,
});

export const SHOWCASE_PEAK_GAINS = Object.freeze({
  keyThock: 0.065,
  tailTap: 0.036,
  liftPop: 0.036,
  landPlop: 0.04,
  mouseTick: 0.048,
  heavySlam: 0.09,
  heavySlamSpace: 0.11,
});

const SINGLE_NOTES = Object.freeze({
  keyThock: { wave: 'triangle', f1: 78, sweep: 0.042, floor: 0.002, attack: 0.006, decay: 0.048, stop: 0.055 },
  tailTap: { wave: 'triangle', f1: 68, sweep: 0.046, floor: 0.0015, attack: 0.008, decay: 0.052, stop: 0.058 },
  tailPokeBoop: { wave: 'sine', f0: 320, f1: 540, sweep: 0.065, peak: 0.036, floor: 0.0015, attack: 0.009, decay: 0.085, stop: 0.095 },
  liftPop: { wave: 'sine', f0: 270, f1: 490, sweep: 0.07, floor: 0.0015, attack: 0.01, decay: 0.085, stop: 0.095 },
  landPlop: { wave: 'sine', f0: 240, f1: 115, sweep: 0.065, floor: 0.0015, attack: 0.008, decay: 0.075, stop: 0.085 },
  mouseTick: { wave: 'sine', f0: 660, f1: 220, sweep: 0.025, floor: 0.0015, attack: 0.004, decay: 0.03, stop: 0.035 },
  webPluck: { wave: 'triangle', sweep: 0.09, peak: 0.042, floor: 0.0015, attack: 0.008, decay: 0.11, stop: 0.12 },
});

const melody = (notes) => Object.freeze(notes.map((n) => Object.freeze({
  ...n, floor: 0.0015, attack: 0.012, decay: n.duration, stop: n.duration + 0.015,
})));

const YARN_NOTES = Object.freeze({
  poke: melody([
    { delay: 0, wave: 'sine', f0: 360, f1: 580, sweep: 0.08, peak: 0.06, duration: 0.12 },
    { delay: 0.065, wave: 'triangle', f0: 540, f1: 720, sweep: 0.06, peak: 0.035, duration: 0.095 },
  ]),
  bat: melody([
    { delay: 0, wave: 'triangle', f0: 250, f1: 155, sweep: 0.055, peak: 0.042, duration: 0.075 },
  ]),
  entry: melody([
    { delay: 0, wave: 'sine', f0: 392, f1: 523.25, sweep: 0.09, peak: 0.055, duration: 0.13 },
    { delay: 0.09, wave: 'sine', f0: 523.25, f1: 659.25, sweep: 0.085, peak: 0.045, duration: 0.14 },
  ]),
});

const PET_BOOP_NOTES = Object.freeze({
  spider: melody([
    { delay: 0, wave: 'triangle', f0: 350, f1: 520, sweep: 0.075, peak: 0.044, duration: 0.11 },
    { delay: 0.055, wave: 'sine', f0: 540, f1: 680, sweep: 0.06, peak: 0.026, duration: 0.095 },
  ]),
  other: melody([
    { delay: 0, wave: 'sine', f0: 295, f1: 435, sweep: 0.085, peak: 0.045, duration: 0.125 },
    { delay: 0.065, wave: 'sine', f0: 440, f1: 550, sweep: 0.07, peak: 0.028, duration: 0.105 },
  ]),
});

const CHIME_NOTES = Object.freeze({
  focus: Object.freeze([523.25, 659.25, 783.99]),
  break: Object.freeze([659.25, 523.25]),
});

const DUCK_BURSTS = Object.freeze({
  entry: Object.freeze([{ delay: 0.06, f0: 410, f1: 310, duration: 0.11, peak: 0.065 }]),
  poke: Object.freeze([
    { delay: 0, f0: 405, f1: 290, duration: 0.125, peak: 0.095 },
    { delay: 0.145, f0: 445, f1: 325, duration: 0.115, peak: 0.082 },
  ]),
});

function scheduleNote(ctx, t, note, f0, f1, peak) {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = note.wave;
  osc.frequency.setValueAtTime(f0, t);
  osc.frequency.exponentialRampToValueAtTime(f1, t + note.sweep);
  gain.gain.setValueAtTime(0.001, t);
  gain.gain.exponentialRampToValueAtTime(Math.max(note.floor, peak), t + note.attack);
  gain.gain.exponentialRampToValueAtTime(0.0008, t + note.decay);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(t);
  osc.stop(t + note.stop);
}

// Every sound is built at the moment it plays from fresh nodes of one audio context, which the page
// prepares as soon as some sound is switched on (else the first sound makes it). Each takes its
// switch first and its volume last; a switched-off or silent sound builds nothing.
export class ProceduralSounds {
  constructor({ createContext = createPageAudioContext, random = () => Math.random(), peaks = PET_WINDOW_PEAK_GAINS } = {}) {
    this.createContext = createContext;
    this.random = random;
    this.peaks = peaks;
    this.ctx = null;
  }

  _context() {
    if (!this.ctx) this.ctx = this.createContext() || null;
    return this.ctx;
  }

  _running() {
    const ctx = this._context();
    if (ctx && ctx.state === 'suspended') Promise.resolve(ctx.resume()).catch(() => {});
    return ctx;
  }

  // Makes the context and asks it to start. Starting holds the page's thread for a good while
  // in some web views (WebKitGTK sets up its audio pipeline then); done ahead, no key press waits.
  prepare() {
    try {
      this._running();
    } catch {
      // Audio the web view refuses stays off; each sound tries again.
    }
  }

  // Jitter of ± range from one fresh uniform draw.
  _jitter(range) {
    return (this.random() - 0.5) * 2 * range;
  }

  _play(scale, build) {
    if (!(scale > 0)) return;
    try {
      const ctx = this._running();
      if (ctx) build(ctx, ctx.currentTime);
    } catch {
      // Audio the web view refuses is skipped; the pet goes on silently.
    }
  }

  _single(name, on, volume, f0, f1) {
    const note = SINGLE_NOTES[name];
    const scale = resolveAudioGainScale(on, volume, 0);
    const peak = (this.peaks[name] ?? note.peak) * scale;
    this._play(scale, (ctx, t) => scheduleNote(ctx, t, note, f0 ?? note.f0, f1 ?? note.f1, peak));
  }

  _melody(notes, on, volume) {
    const scale = resolveAudioGainScale(on, volume, 0);
    this._play(scale, (ctx, t) => {
      for (const note of notes) scheduleNote(ctx, t + note.delay, note, note.f0, note.f1, note.peak * scale);
    });
  }

  playKeyThock(on, pitchOffset, volume) {
    const f0 = 215 + 18 * (Number(pitchOffset) || 0) + this._jitter(12);
    this._single('keyThock', on, volume, f0);
  }

  playTailTapThock(on, volume) {
    this._single('tailTap', on, volume, 175 + this._jitter(9));
  }

  playTailPokeBoop(on, volume) {
    this._single('tailPokeBoop', on, volume);
  }

  playLiftPop(on, volume) {
    this._single('liftPop', on, volume);
  }

  playLandPlop(on, volume) {
    this._single('landPlop', on, volume);
  }

  playMouseTick(on, volume) {
    this._single('mouseTick', on, volume);
  }

  playWebPluck(on, volume) {
    const base = 620 + this._jitter(45);
    this._single('webPluck', on, volume, base, base * 0.72);
  }

  playYarnBounce(on, kind, volume) {
    this._melody(YARN_NOTES[kind === 'poke' || kind === 'bat' ? kind : 'entry'], on, volume);
  }

  playPetBoop(on, series, volume) {
    this._melody(PET_BOOP_NOTES[series === 'spider' ? 'spider' : 'other'], on, volume);
  }

  playHeavyTailSlam(on, isSpace, volume) {
    const scale = resolveAudioGainScale(on, volume, 0);
    const jitter = this._jitter(6);
    this._play(scale, (ctx, t) => {
      const filter = ctx.createBiquadFilter();
      filter.type = 'lowpass';
      filter.frequency.setValueAtTime(isSpace ? 420 : 520, t);
      filter.frequency.exponentialRampToValueAtTime(120, t + 0.095);
      const gain = ctx.createGain();
      gain.gain.setValueAtTime(0.001, t);
      gain.gain.exponentialRampToValueAtTime(Math.max(0.0025, (isSpace ? this.peaks.heavySlamSpace : this.peaks.heavySlam) * scale), t + 0.007);
      gain.gain.exponentialRampToValueAtTime(0.0008, t + 0.105);
      const body = ctx.createOscillator();
      body.type = 'triangle';
      body.frequency.setValueAtTime((isSpace ? 132 : 148) + jitter, t);
      body.frequency.exponentialRampToValueAtTime(42, t + 0.088);
      const sub = ctx.createOscillator();
      sub.type = 'sine';
      sub.frequency.setValueAtTime(isSpace ? 86 : 96, t);
      sub.frequency.exponentialRampToValueAtTime(34, t + 0.092);
      body.connect(filter);
      sub.connect(filter);
      filter.connect(gain);
      gain.connect(ctx.destination);
      for (const osc of [body, sub]) {
        osc.start(t);
        osc.stop(t + 0.115);
      }
    });
  }

  playPomodoroChime(on, finishedPhase, volume) {
    const scale = resolveAudioGainScale(on, volume, CHIME_FLOOR);
    const notes = finishedPhase === 'focus' ? CHIME_NOTES.focus : CHIME_NOTES.break;
    this._play(scale, (ctx, t) => {
      notes.forEach((frequency, i) => {
        const start = t + 0.13 * i;
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = 'sine';
        osc.frequency.setValueAtTime(frequency, start);
        gain.gain.setValueAtTime(0.001, start);
        gain.gain.exponentialRampToValueAtTime(Math.max(0.002, 0.075 * scale), start + 0.018);
        gain.gain.exponentialRampToValueAtTime(0.0008, start + 0.38);
        osc.connect(gain);
        gain.connect(ctx.destination);
        osc.start(start);
        osc.stop(start + 0.4);
      });
    });
  }

  playDuckQuack(on, kind, volume) {
    const scale = resolveAudioGainScale(on, volume, 0);
    const j = this._jitter(23);
    const bursts = DUCK_BURSTS[kind === 'entry' ? 'entry' : 'poke'];
    this._play(scale, (ctx, t) => {
      for (const burst of bursts) scheduleQuackBurst(ctx, t + burst.delay, burst, j, scale);
    });
  }
}

function scheduleQuackBurst(ctx, t, burst, j, scale) {
  const d = burst.duration;
  const f0 = burst.f0 + j;
  const f1 = burst.f1 + 0.6 * j;
  const saw = ctx.createOscillator();
  saw.type = 'sawtooth';
  saw.frequency.setValueAtTime(f0, t);
  saw.frequency.exponentialRampToValueAtTime(Math.max(120, f1), t + d);
  const tri = ctx.createOscillator();
  tri.type = 'triangle';
  tri.frequency.setValueAtTime(2.02 * f0, t);
  tri.frequency.exponentialRampToValueAtTime(Math.max(240, 1.92 * f1), t + d);
  const triGain = ctx.createGain();
  triGain.gain.setValueAtTime(0.32, t);
  const bandA = ctx.createBiquadFilter();
  bandA.type = 'bandpass';
  bandA.Q.setValueAtTime(4.8, t);
  bandA.frequency.setValueAtTime(1180 + 1.4 * j, t);
  bandA.frequency.exponentialRampToValueAtTime(640, t + d);
  const bandB = ctx.createBiquadFilter();
  bandB.type = 'bandpass';
  bandB.Q.setValueAtTime(5.4, t);
  bandB.frequency.setValueAtTime(2420 + 2.0 * j, t);
  bandB.frequency.exponentialRampToValueAtTime(1380, t + d);
  const out = ctx.createGain();
  const peak = burst.peak * scale;
  out.gain.setValueAtTime(0.0008, t);
  out.gain.exponentialRampToValueAtTime(Math.max(0.0015, peak), t + 0.014);
  out.gain.exponentialRampToValueAtTime(Math.max(0.001, 0.55 * peak), t + 0.65 * d);
  out.gain.exponentialRampToValueAtTime(0.0008, t + d + 0.02);
  saw.connect(bandA);
  saw.connect(bandB);
  tri.connect(triGain);
  triGain.connect(bandB);
  bandA.connect(out);
  bandB.connect(out);
  out.connect(ctx.destination);
  for (const osc of [saw, tri]) {
    osc.start(t);
    osc.stop(t + d + 0.03);
  }
}
