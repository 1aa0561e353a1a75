// Builds the renderer facade on the stage host with a chosen state machine,
// and offers the tests a few probes. Time is virtual (virtualClock.js): the
// facade draws its first frame at construction and further frames only when a
// test calls clock.frame().
import { PetRenderer, SPECIES_RENDERERS } from '/src/engine/petRenderer.js';
import { DEFAULT_CONFIG, getSeriesForSkin } from '/src/engine/liquidCatConfig.js';
import { SERIES_POSES } from './poses/index.js';
import { FakeMachine } from './fakeMachine.js';

const clock = window.__virtualClock;
const stage = document.getElementById('stage');

// 'series' builds the machine class the pages build for the config's skin.
async function makeMachine(kind, config) {
  if (kind === 'fake') return new FakeMachine(config);
  if (kind === 'frog' || (kind === 'series' && getSeriesForSkin(config.skin) === 'frog')) {
    const { FrogStateMachine } = await import('/src/engine/frogStateMachine.js');
    return new FrogStateMachine(config, {});
  }
  const { PetStateMachine } = await import('/src/engine/stateMachine.js');
  return new PetStateMachine(config, {});
}

const harness = {
  clock,
  stage,
  facade: null,
  sm: null,
  draws: 0,

  // machine: 'fake' (FakeMachine), 'pet' (PetStateMachine), 'frog' (FrogStateMachine) or 'series'
  // (the class the pages build for the skin).
  async build({ config = {}, machine = 'fake', handlers = {}, renderers = SPECIES_RENDERERS } = {}) {
    this.dispose();
    localStorage.clear();
    const full = { ...DEFAULT_CONFIG, ...config };
    this.sm = await makeMachine(machine, full);
    this.facade = new PetRenderer(stage, this.sm, full, { externalKeyPointer: true, ...handlers }, renderers);
    this.countDraws();
    return true;
  },

  // Builds a plain pet of the renderer layer (its desk and overlay, no model of its own)
  // with the given species values.
  async buildPlainSpecies(values, options = {}) {
    const { DeskRenderer } = await import('/src/engine/deskRenderer.js');
    class PlainSpecies extends DeskRenderer {
      static SPECIES_VALUES = values;
    }
    return this.build({ ...options, renderers: { cat: PlainSpecies } });
  },

  dispose() {
    if (this.facade) this.facade.dispose();
    if (this.sm && typeof this.sm.dispose === 'function') this.sm.dispose();
    this.facade = null;
    this.sm = null;
  },

  get renderer() {
    return this.facade && this.facade.active;
  },

  // Counts the scene draws of the active renderer from now on.
  countDraws() {
    const r = this.renderer;
    this.draws = 0;
    if (!r || !r.renderer) return;
    const gl = r.renderer;
    const draw = gl.render.bind(gl);
    gl.render = (scene, camera) => {
      if (scene === r.scene) this.draws += 1;
      draw(scene, camera);
    };
  },

  // Client coordinates of a world point, through the active renderer's camera.
  clientPointOfWorld(x, y, z) {
    const r = this.renderer;
    const v = new THREE.Vector3(x, y, z).project(r.camera);
    const rect = r.canvas.getBoundingClientRect();
    return { x: rect.left + ((v.x + 1) / 2) * rect.width, y: rect.top + ((1 - v.y) / 2) * rect.height };
  },

  // Client coordinates of the centre of a keycap's top.
  keyClientPoint(code) {
    const r = this.renderer;
    const k = r.keyMap.get(code);
    r.scene.updateMatrixWorld(true);
    const top = k.mesh.localToWorld(new THREE.Vector3(0, 0.05, 0));
    return this.clientPointOfWorld(top.x, top.y, top.z);
  },

  // Brings the machine into one of its series' poses (poses/index.js) and runs
  // frames until the pose has settled.
  reachPose(pose) {
    const series = getSeriesForSkin(this.sm.config.skin);
    const driver = SERIES_POSES[series] && SERIES_POSES[series][pose];
    if (!driver) throw new Error(`no pose "${pose}" for the ${series} series`);
    driver(this);
  },

  // Lifts the pet by the scruff as the pet window does, with a drag velocity and grab offset.
  liftPet(vx, vy, offsetX, offsetY) {
    if (typeof this.sm.setDragging === 'function') this.sm.setDragging(true);
    else this.sm.dragging = true;
    this.facade.setDragState(true);
    this.facade.updateDragMotion(vx, vy, offsetX, offsetY);
  },

  overlayCounts() {
    const layer = this.renderer.overlay.chipLayer;
    return {
      chips: layer.querySelectorAll('.floating-key-chip').length,
      particles: layer.querySelectorAll('.cat-heart-float, .cat-anger-float').length,
    };
  },
};

window.harness = harness;
window.harnessReady = true;
