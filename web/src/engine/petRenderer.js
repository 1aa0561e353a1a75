// The facade the pages talk to: it holds one species renderer, forwards every
// call with a neutral answer where the renderer lacks the operation, and swaps
// the renderer when a skin change crosses into another series.

import { getSeriesForSkin } from './liquidCatConfig.js';
import { RariziVevuvCatRenderer } from './liquidCatRenderer.js';
import { CapybaraDeskRenderer } from './capybaraRenderer.js';
import { FrogDeskRenderer } from './frogRenderer.js';
import { SpiderPetRenderer } from './spiderPetRenderer.js';

// Series → renderer class. A series without its own renderer falls back to the cat.
export const SPECIES_RENDERERS = Object.freeze({
  cat: RariziVevuvCatRenderer,
  frog: FrogDeskRenderer,
  capybara: CapybaraDeskRenderer,
  spider: SpiderPetRenderer,
});

// Operations forwarded as they are, with the answer given when the renderer
// lacks the operation or there is no renderer.
const FORWARDED = Object.freeze({
  releaseAllSvgKeys: () => [],
  hitTestKey: () => null,
  hitTestHead: () => 0,
  hitTestTail: () => false,
  hitTestBelly: () => false,
  triggerPetImpact: () => undefined,
  updateDragMotion: () => undefined,
  hitTestMouse: () => false,
  hitTestSleepBody: () => false,
  hitTestYarnBall: () => false,
  pokeYarnBall: () => false,
  hitTestFirefly: () => false,
  hitTestCornerWeb: () => false,
  pokeCornerWeb: () => false,
  hitTestKeyboard: () => false,
  hitTestRubberDuck: () => false,
  pokeRubberDuck: () => false,
  hitTestAnySolid: () => false,
  getNormalizedHitRects: () => [],
});

export class PetRenderer {
  constructor(hostEl, stateMachine, initialConfig, handlers, rendererClasses = SPECIES_RENDERERS) {
    this.host = hostEl;
    this.sm = stateMachine;
    this.config = { ...(initialConfig || {}) };
    this.handlers = handlers || {};
    this.reduceMotion = false;
    this.species = getSeriesForSkin(this.config.skin);
    this.active = null;
    this._rendererClasses = rendererClasses;
    this._buildActive();
  }

  // `webgl`: the WebGL renderer the replaced species hands over, so that one context serves them all.
  _buildActive(webgl = null) {
    const classes = this._rendererClasses;
    const RendererClass = classes[this.species] || classes.cat;
    this.active = new RendererClass(this.host, this.sm, this.config, this.handlers, webgl);
    this.active.setReduceMotion(this.reduceMotion);
  }

  setStateMachine(nextSm) {
    this.sm = nextSm;
    if (this.active) this.active.sm = nextSm;
  }

  applyConfig(patch) {
    Object.assign(this.config, patch || {});
    const nextSpecies = getSeriesForSkin(this.config.skin);
    if (nextSpecies !== this.species) {
      const webgl = this.active ? this.active.renderer || null : null;
      if (this.active) this.active.dispose({ keepWebGL: true });
      this.active = null;
      this.species = nextSpecies;
      this._buildActive(webgl);
      return;
    }
    if (this.active) this.active.applyConfig(patch);
  }

  setReduceMotion(val) {
    this.reduceMotion = !!val;
    if (this.active) this.active.setReduceMotion(this.reduceMotion);
  }

  setDragState(active) {
    this._forward('setDragState', [!!active], undefined);
  }

  dispose() {
    if (this.active) this.active.dispose();
    this.active = null;
  }

  _forward(name, args, fallback) {
    const target = this.active;
    if (!target || typeof target[name] !== 'function') return fallback;
    return target[name](...args);
  }
}

for (const [name, neutral] of Object.entries(FORWARDED)) {
  PetRenderer.prototype[name] = function forward(...args) {
    return this._forward(name, args, neutral());
  };
}
