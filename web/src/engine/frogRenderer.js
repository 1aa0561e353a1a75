// The frog: a round rice-cake frog upright behind its keyboard and mouse. It types with two
// short arms and an elastic tongue, breathes and croaks with a belly made by moving the
// vertices of its body, hangs from a pinch of its crown while dragged, and catches a firefly
// during the rest reminder. Built on the shared renderer layer.

import { FROG_SKINS, FROG_TIMING } from './frogConfig.js';
import { ZAMBRI_TIMING } from './liquidCatConfig.js';
import { computeVirtualDepthGaze } from './gazeMath.js';
import {
  THREE,
  DeskRenderer,
  DeskProp,
  freeOnce,
  NEVER,
  clamp,
  mix,
  smoothstep,
  easeFactor,
  springVelocity,
  easeTwoWay,
} from './deskRenderer.js';
import { parametricGeometry, markMoved } from './flatCel.js';
import {
  mergeGeometries, JoinedShapes, JoinedParts, joinLaidMeshes,
} from './joinedParts.js';

const PALETTE = FROG_SKINS[0];
const F = FROG_TIMING;
const T = ZAMBRI_TIMING;

// Overshoots past 1 before it settles at 1.
function easeOutBack(t) {
  const x = clamp(t, 0, 1) - 1;
  return 1 + 2.35 * x ** 3 + 1.35 * x ** 2;
}

const approach = (value, goal, dt, rate) => value + (goal - value) * easeFactor(dt, rate);

// Where the head pinch bulges the lower cheeks, at a point (ax = |x|, y) of the unit sphere.
const cheekMask = (ax, y) => smoothstep(-0.55, -0.04, y) * (1 - smoothstep(0.1, 0.36, y)) * smoothstep(0.3, 0.86, ax);

// ---------------------------------------------------------------------------
// The frog's tables.

const BODY_H = 1.98;
const BODY_HALF_W = [[0, 0.78], [0.12, 0.94], [0.42, 1.08], [0.82, 1.06], [1.24, 0.92], [1.62, 0.74], [1.86, 0.56], [1.98, 0.36]];
const BODY_HALF_D = [[0, 0.62], [0.14, 0.76], [0.46, 0.86], [0.88, 0.84], [1.28, 0.74], [1.66, 0.6], [1.88, 0.45], [1.98, 0.3]];
const HEAD_AT = Object.freeze({ y: 1.84, z: -0.02 });
const BODY_PX = 256;

// Sphere segments (around, up). The head and throat sac are smooth; the smaller eye bumps, the
// feet, palms and their toes, a few pixels wide in the pet window, and the shoulder roots,
// buried in the body and arms but for a rim, need far fewer triangles.
const SEGMENTS = Object.freeze({
  frog: [36, 26], bump: [24, 18], paw: [16, 12], toe: [8, 6], root: [12, 8], tongue: [18, 12], spark: [10, 8], firefly: [20, 14],
});

// Toe places (x, z) of a hand, and the hind feet's toe x.
const HAND_TOES = [[-0.1, 0.145], [0, 0.185], [0.1, 0.145]];
const FOOT_TOES_X = [-0.085, 0.085];

const EYE_AT = Object.freeze({ x: 0.39, y: 0.24 });
const EYE_R = 0.132;
const ARC_DEPTH = 0.76 * Math.sqrt(Math.max(0.1, 1 - (0.39 / 0.94) ** 2 - (0.24 / 0.62) ** 2)) + 0.025;

const KEY_AIM_UP = { hand: 0.085, tongue: 0.045 };
const MAX_BURSTS = 8;
const SLAP_BURST_MS = 260;
const CAPTURE_BURST_MS = 300;

const SLAP_BURST_SVG = '<svg width="54" height="54" viewBox="0 0 64 64" xmlns="http://www.w3.org/2000/svg">'
  + '<circle class="slap-ring" cx="32" cy="34" r="14" fill="none" stroke="#ff8fab" stroke-width="3"/>'
  + '<g class="slap-tick" stroke-width="3" stroke-linecap="round">'
  + '<line x1="32" y1="12" x2="32" y2="3" stroke="#7bc950"/>'
  + '<line x1="16" y1="18" x2="9" y2="11" stroke="#ff8fab"/>'
  + '<line x1="48" y1="18" x2="55" y2="11" stroke="#ff8fab"/>'
  + '</g></svg>';

const CAPTURE_RAYS = [[32, 10, 32, 3, '#ffe37a'], [32, 54, 32, 61, '#ff8fab'], [12, 20, 6, 14, '#ff8fab'],
  [52, 20, 58, 14, '#ffe37a'], [12, 44, 6, 50, '#ffe37a'], [52, 44, 58, 50, '#ff8fab']];
const CAPTURE_BURST_SVG = '<svg width="60" height="60" viewBox="0 0 64 64" xmlns="http://www.w3.org/2000/svg">'
  + '<circle cx="32" cy="32" r="15" fill="none" stroke="#ffe37a" stroke-width="3.2"/>'
  + CAPTURE_RAYS.map(([x1, y1, x2, y2, c]) => `<line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}" stroke="${c}" stroke-width="3" stroke-linecap="round"/>`).join('')
  + '</svg>';

// A machine without the frog's fields (the shared machine during a swap, a test double) reads
// as a frog at rest: tongue in, no firefly, no croak and no petting released.
const TONGUE_AT_REST = Object.freeze({
  mode: 'rest', tapAt: NEVER, retractStartAt: 0, strikeSeq: 0, landedAt: NEVER, held: 0, sideHint: 'L', target: null,
});
const FIREFLY_AT_REST = Object.freeze({ phase: 'idle', phaseStartAt: NEVER, orbitSeed: 0 });
const timeOrNever = (t) => (Number.isFinite(t) ? t : NEVER);

const NO_GAZE = Object.freeze({ valid: false, dirX: 0, dirY: 0 });

// Headphones and glasses fitted around the frog's head and eye bumps: the band arches behind
// and above the bumps. The cups' slight outward tilt is left out; the extras below add the
// frog's band cushion, yokes, wire outlines, centre dots and sliders.
const FROG_ACCESSORY_FIT = Object.freeze({
  colours: {
    main: PALETTE.headphones,
    rim: '#242b22',
    cushion: '#282d26',
    accent: '#c6e6ce',
    metal: '#ccd2d8',
    lensOpacity: 0.16,
    gleamOpacity: 0.48,
    cushionOnDark: '#444b42',
    cushionOnLight: '#282d26',
  },
  classic: {
    band: [[0.95, -0.02, -0.04], [0.92, 0.44, -0.14], [0.54, 0.77, -0.18], [0, 0.86, -0.18]],
    bandR: 0.066,
    bandRimR: 0.08,
    bandSegments: [24, 8],
    cup: [0.95, -0.06, -0.03],
    cupRim: [0.155, 0.255, 0.22],
    cupSize: [0.14, 0.238, 0.204],
    cushion: { size: [0.076, 0.198, 0.172], at: [0.878, -0.06, -0.03] },
    badge: { size: [0.038, 0.105, 0.105], at: [1.062, -0.06, -0.03] },
  },
  retro: {
    wire: [[0.93, -0.04, -0.04], [0.9, 0.42, -0.14], [0.52, 0.75, -0.18], [0, 0.84, -0.18]],
    wireZ: [0.036, -0.036],
    wireR: 0.017,
    wireSegments: [16, 6],
    pad: [0.93, -0.07, -0.03],
    padSize: [0.19, 0.082],
    padRim: [0.205, 0.094],
    padSides: 16,
    back: { size: [0.132, 0.034], sides: 12, at: [0.982, -0.07, -0.03] },
  },
  glasses: {
    r: 0.232,
    at: [0.39, 0.245, 0.708],
    turn: [0.03, 0.24],
    frameTube: 0.017,
    rimTube: 0.022,
    gleams: [[0.036, 0.155, -0.072, 0.062], [0.016, 0.125, -0.032, 0.04]],
    rivet: { size: [0.022, 0.022, 0.018], at: [0.008, 0.024, 0.012] },
    temple: [[0.61, 0.245, 0.64], [0.85, 0.21, 0.36], [0.88, 0.18, 0.04], [0.82, 0.16, -0.2]],
    templeR: [0.018, 0.013],
    templeSegments: [16, 8],
    bridge: [[-0.168, 0.26, 0.772], [0, 0.292, 0.798], [0.168, 0.26, 0.772]],
    bridgeR: [0.0195, 0.0145],
    order: { lensRim: 7, lens: 7, frame: 8, gleam: 8, rivet: 9, templeRim: 6, temple: 7, bridgeRim: 7, bridge: 8 },
  },
});

// ---------------------------------------------------------------------------
// Geometry helpers.

function ellipsoid(segments, size, at = [0, 0, 0]) {
  return new THREE.SphereGeometry(1, ...segments).scale(...size).translate(...at);
}

function meshOf(geometry, material, order) {
  const mesh = new THREE.Mesh(geometry, material);
  mesh.renderOrder = order;
  return mesh;
}

function catmullTube(points, segments, radius, sides) {
  return new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points.map((p) => new THREE.Vector3(...p))), segments, radius, sides, false);
}

function bezierTube(points, segments, radius, sides) {
  return new THREE.TubeGeometry(new THREE.QuadraticBezierCurve3(...points.map((p) => new THREE.Vector3(...p))), segments, radius, sides, false);
}

// The bean-shaped open mouth for half-sizes (rx, ry), filled flat.
function beanGeometry(rx, ry) {
  const shape = new THREE.Shape();
  shape.moveTo(0, 0.86 * ry);
  shape.bezierCurveTo(0.72 * rx, 1.08 * ry, 1.12 * rx, 0.25 * ry, 0.96 * rx, -0.42 * ry);
  shape.bezierCurveTo(0.82 * rx, -1.08 * ry, -0.82 * rx, -1.08 * ry, -0.96 * rx, -0.42 * ry);
  shape.bezierCurveTo(-1.12 * rx, 0.25 * ry, -0.72 * rx, 1.08 * ry, 0, 0.86 * ry);
  return new THREE.ShapeGeometry(shape, 24);
}

// The body's coat: its horizontal axis runs around the body, its top edge is the neck.
function paintBodyTexture(ctx) {
  const size = BODY_PX;
  const gradient = ctx.createLinearGradient(0, 0, 0, size);
  gradient.addColorStop(0, PALETTE.body);
  gradient.addColorStop(0.68, PALETTE.body);
  gradient.addColorStop(1, PALETTE.bodyShade);
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, size, size);
  for (const [colour, cx, cy, rx, ry] of [['rgba(130, 185, 76, 0.22)', 0.25, 0.6, 0.22, 0.36], [PALETTE.belly, 0.75, 0.56, 0.158, 0.288]]) {
    ctx.fillStyle = colour;
    ctx.beginPath();
    ctx.ellipse(cx * size, cy * size, rx * size, ry * size, 0, 0, Math.PI * 2);
    ctx.fill();
  }
}

// ---------------------------------------------------------------------------
// The firefly: the frog's break prop. It loops in a figure eight above the head while the frog
// tracks it, is snapped by the tongue and reeled in, and the next one comes after a pause. The
// machine runs its phases; the flight, glow, wings and trail are drawn here.

class Firefly extends DeskProp {
  constructor(frog) {
    super(frog);
    const { M } = frog;
    const sphere = (r, mat, order, scale = [1, 1, 1], at = [0, 0, 0]) => {
      const mesh = meshOf(ellipsoid(SEGMENTS.firefly, [r, r, r]), mat, order);
      mesh.scale.set(...scale);
      mesh.position.set(...at);
      return mesh;
    };
    const group = new THREE.Group();
    group.visible = false;
    // A generous click target, never drawn: ray casts and boxes see hidden meshes too.
    this.hitMesh = sphere(0.32, M.fireflyHit, 0);
    this.hitMesh.visible = false;
    const lanternAt = [0, -0.012, -0.055];
    this.aura = sphere(0.165, M.fireflyAura, 7, [1, 1, 1], lanternAt);
    this.auraOuter = sphere(0.255, M.fireflyAuraOuter, 6, [1, 1, 1], lanternAt);
    this.wings = [-1, 1].map((s) => {
      const pivot = new THREE.Group();
      pivot.position.set(s * 0.032, 0.048, 0.012);
      pivot.add(sphere(0.066, M.fireflyWing, 9, [1.25, 0.14, 0.56], [s * 0.058, 0.006, -0.008]));
      return { s, pivot };
    });
    group.add(
      this.hitMesh,
      sphere(0.068, M.fireflyBody, 8, [0.88, 0.8, 1.15], [0, 0.008, 0.03]),
      sphere(0.068, M.fireflyGlow, 9, [0.94, 0.9, 1.12], lanternAt),
      this.aura,
      this.auraOuter,
      ...this.wings.map((w) => w.pivot),
    );
    this.object = group;
    this.motes = [0, 1, 2].map((i) => {
      const mat = new THREE.MeshBasicMaterial({ color: '#ffe88a', transparent: true, opacity: 0.65 - 0.18 * i, depthWrite: false });
      const mesh = meshOf(new THREE.SphereGeometry(0.026 - 0.005 * i, 10, 8), mat, 7);
      mesh.visible = false;
      return mesh;
    });
    this.pos = new THREE.Vector3(0, 2.55, 1.05);
    this.catchPos = this.pos.clone();
    this.trail = [];
  }

  hitTest(clientX, clientY) {
    return this.shown && this.owner.hits.rayHits([this.hitMesh], false, clientX, clientY).length > 0;
  }

  // The flight, early in the frame: the catch burst, the loop and the trail.
  update(now) {
    const frog = this.owner;
    const { sm, catching } = frog;
    const { phase, phaseStartAt, orbitSeed } = frog.fireflyState;
    if (catching && typeof sm.consumeFireflyBurst === 'function' && sm.consumeFireflyBurst()) {
      frog._spawnBurst(CAPTURE_BURST_SVG, this.catchPos, CAPTURE_BURST_MS, now);
    }
    if (!catching || phase === 'chew' || phase === 'respawn') {
      this.trail.length = 0;
      return;
    }
    if (phase !== 'orbit') return;
    const still = frog.reduceMotion;
    const t = still ? 0.8 + orbitSeed : 0.0022 * (now - phaseStartAt) + orbitSeed;
    this.pos.set(0.92 * Math.sin(t), 2.52 + 0.22 * Math.sin(2 * t) + 0.08 * Math.cos(0.7 * t), 0.98 + 0.28 * Math.cos(t));
    this.catchPos.copy(this.pos);
    if (still) return;
    const newest = this.trail[0];
    if (newest && newest.distanceTo(this.pos) <= 0.055) return;
    const point = this.trail.length >= 9 ? this.trail.pop() : new THREE.Vector3();
    this.trail.unshift(point.copy(this.pos));
  }

  // The drawing, once the head has turned. In "reel" the tongue's tip carries it (`ride`).
  draw(now, catching, phase, phaseStartAt) {
    const still = this.owner.reduceMotion;
    const shown = catching && (phase === 'orbit' || phase === 'shoot' || phase === 'reel');
    const group = this.object;
    group.visible = shown;
    const trailShown = shown && phase === 'orbit' && !still;
    this.motes.forEach((mote, i) => {
      const point = trailShown ? this.trail[2 * (i + 1)] : null;
      mote.visible = !!point;
      if (point) mote.position.copy(point);
    });
    if (!shown) return;
    const pulse = still ? 0.5 : 0.5 + 0.5 * Math.sin(now / 170);
    this.aura.scale.setScalar(0.86 + 0.38 * pulse);
    this.aura.material.opacity = 0.24 + 0.22 * pulse;
    this.auraOuter.scale.setScalar(0.88 + 0.32 * pulse);
    this.auraOuter.material.opacity = 0.1 + 0.12 * pulse;
    const flap = still ? 0.3 : 0.62 * Math.sin(now / 16);
    for (const { s, pivot } of this.wings) pivot.rotation.z = s * (0.28 + flap);
    group.rotation.y = 0.45 * Math.sin(now / 420);
    if (phase === 'orbit') {
      group.position.copy(this.pos);
      group.scale.setScalar(Math.max(0.01, smoothstep(0, 260, now - phaseStartAt)));
    } else if (phase === 'shoot') {
      group.position.copy(this.catchPos);
      group.scale.setScalar(1);
    }
  }

  ride(tip, scale) {
    this.object.position.copy(tip);
    this.object.scale.setScalar(scale);
  }

  dispose(freed = new Set()) {
    super.dispose(freed);
    for (const mote of this.motes) freeOnce(freed, mote.geometry, mote.material);
  }
}

// ---------------------------------------------------------------------------

export class FrogDeskRenderer extends DeskRenderer {
  static SPECIES_VALUES = {
    look: [0, 1.32, 0.45],
    viewport: { fovTall: 29, source: 'box', noSize: 'min', minW: 160, minH: 120 },
    visualStepCap: 0.05,
    drainQueues: 'every',
    calm: { since: ['lastInput'], flag: true, unpetted: false, particlesAsleep: false },
    fixedSkin: PALETTE.id,
    restL: [-0.46, 0.9, 0.67],
    restR: [0.46, 0.9, 0.67],
    caps: { pressed: 0.105 },
    keyPress: { rate: 32 },
    keyGlow: { held: 'fall', heldRate: 0.4, fall: 'linear', fallRate: 4.2 },
    desk: { shock: false },
    initialDesk: {
      base: PALETTE.deskTheme.base,
      plain: PALETTE.deskTheme.keyPlain,
      mod: PALETTE.deskTheme.keyMod,
      accent: PALETTE.deskTheme.keyAccent,
      mouseBody: PALETTE.deskTheme.mouseBody,
      mouseRim: PALETTE.deskTheme.mouseRim,
      mouseLine: PALETTE.deskTheme.mouseLine,
      mouseWheel: PALETTE.deskTheme.mouseWheel,
    },
    headR: [0.94, 0.62, 0.76],
    patchLimitX: [-0.84, 0.84],
    patchLimitY: [-0.54, 0.56],
    sausageSegments: 36,
    drag: { liftSwing: 1, dropBounce: -5.8 },
    tapImpact: false,
    cursor: { rules: ['held', 'solid'], followPetting: false, onLeave: false, windowRelease: false },
    particleKinds: ['heart', 'croak_note'],
    particles: { heart: { fade: 'swell' } },
    zzzOffset: [0.58, 0.46, 0],
    clock: { anchorUp: 1.15, crownUp: 0.86, hitPad: 0.012 },
    chips: {
      birth: 'frame', endOlder: false, stack: 'sameKey', stackPx: 12, stackMax: Infinity, tap: 'none', release: 'minTap', limit: 18, labelFallback: true,
    },
  };

  // ---- the model ---------------------------------------------------------------

  _buildModel() {
    this._initFrogState();
    this._buildMaterials();
    this.frog = new THREE.Group();
    this.frog.position.set(0, 0, 0.08);
    this.scene.add(this.frog);
    this.upper = new THREE.Group();
    this.upper.matrixAutoUpdate = false;
    this.torso = new THREE.Group();
    this.headFix = new THREE.Group();
    this.headFix.matrixAutoUpdate = false;
    this.upper.add(this.torso, this.headFix);
    this.frog.add(this.upper);

    this._buildBody();
    this._buildHindFeet();
    this._buildHead();
    this._buildFace();
    this._buildMouthShapes();
    this._buildAccessories(FROG_ACCESSORY_FIT);
    this._addAccessoryExtras();
    this._buildForelimbs3D();
    this._buildTongue3D();
    this.firefly = this._addProp(new Firefly(this));
    this.scene.add(this.firefly.object, ...this.firefly.motes);

    this.petGroup = this.frog;
    this.headGroup = this.head;
    this.torsoGroup = this.torso;
    this._batchParts();
  }

  // Every flat-coloured part is drawn through one of a few batches: the opaque parts, the
  // outlines (the accessories' parts among them) and two layers of face decals on the head,
  // the upper one (lids, eye sparks, mouth gloss) pushed further forward in depth, and the
  // opaque parts and outlines elsewhere (limbs, hind feet, tongue, the firefly's body). Each
  // part keeps its mesh, place and visibility in the model, where hit tests, boxes and the
  // frame's logic find them; its material is not drawn. Often hidden parts cost nothing.
  _batchParts() {
    const M = this.M;
    const kinds = {
      opaque: [M.skin, M.vocalSac, M.mouthLine, M.mouthRimTube, M.tongue, M.tongueTip, M.tongueSpark,
        M.fireflyBody, M.fireflyGlow, this.hpMain, this.hpCushion, this.hpAccent, this.hpMetal],
      outline: [M.line, M.tongueRim, this.hpRim],
      decal: [M.blush, M.eye, M.mouthRim, M.mouthBean],
      overDecal: [M.lid, M.eyeSpark, M.mouthGloss],
    };
    const templates = { opaque: M.skin, outline: M.line, decal: M.eye, overDecal: M.lid };
    const kindOf = new Map();
    for (const [kind, materials] of Object.entries(kinds)) for (const material of materials) kindOf.set(material, kind);
    const onHead = new Set();
    this.head.traverse((node) => onHead.add(node));
    const sets = new Map();
    this.scene.traverse((node) => {
      const kind = node.isMesh && kindOf.get(node.material);
      if (!kind) return;
      const space = onHead.has(node) ? this.head : this.scene;
      const key = `${kind} ${space.id}`;
      if (!sets.has(key)) sets.set(key, { kind, space, parts: [] });
      sets.get(key).parts.push(node);
    });
    this.batches = [...sets.values()].map(({ kind, space, parts }) => {
      // In the template's side and depth offset, each part in its own material's colour.
      const sorted = [...parts].sort((a, b) => a.renderOrder - b.renderOrder);
      const material = templates[kind].clone();
      material.vertexColors = true;
      material.color.set(0xffffff);
      material.visible = true;
      const order = Math.min(...sorted.map((part) => part.renderOrder));
      return new JoinedParts(sorted.map((node) => ({ node })), material, { space, order, colours: true, hiding: 'compact' });
    });
    for (const material of kindOf.keys()) material.visible = false;
  }

  _initFrogState() {
    Object.assign(this, {
      sleepBlend: 0, petSquash: 0, happyBlend: 0, bellyFront: 0, bellySide: 0, cheekPuff: 0,
      dragShakeIntensity: 0, phase: 0,
      mouthOpen: 0, mouseLean: 0, fwd: 0, sx: 0, fwdGoal: 0.14,
      turn: 0, nod: 0, tilt: 0, lid: 0, gazeX: 0, gazeY: 0,
      _liveScaleX: 1, _liveScaleY: 1, _liveScaleZ: 1, _liveBounceY: 0, _liveFrogZ: 0.08, _liveSx: 0, _liveFwd: 0,
    });
    this.bursts = [];
    this.bodyDeformTargets = [];
    this._bellyApplied = null;
    this._pinchApplied = { amount: 0, sway: 0 };
    this._bumpsAt = NaN;
    this._faceKeys = {};
    this._machineStep = 0.016;
    this.tongueState = TONGUE_AT_REST;
    this.fireflyState = FIREFLY_AT_REST;
    this.catching = false;
    this.pose = {};
    this._upperM = new THREE.Matrix4();
    this._partMatrix = new THREE.Matrix4();
    this._partTurn = new THREE.Quaternion();
    this._partEuler = new THREE.Euler();
    this._handScale = new THREE.Vector3(0.84, 0.84, 0.84);
    this._tipScale = new THREE.Vector3();
    this._fixM = new THREE.Matrix4();
    this._goal = new THREE.Vector3();
    this._shoulder = new THREE.Vector3();
    this._mouth = new THREE.Vector3();
    this._tipGoal = new THREE.Vector3();
    this._xAxis = new THREE.Vector3(1, 0, 0);
    this._upAxis = new THREE.Vector3(0, 1, 0);
    this._blushColour = new THREE.Color();
    this._blushRest = new THREE.Color(PALETTE.blush);
    this._blushPet = new THREE.Color(PALETTE.blushPet);
  }

  _buildMaterials() {
    const P = PALETTE;
    const see = (color, opacity, side = THREE.FrontSide) => new THREE.MeshBasicMaterial({
      color, transparent: true, opacity, depthWrite: false, side,
    });
    this.bodyCoat = this._makeCanvasTexture(BODY_PX);
    paintBodyTexture(this.bodyCoat.ctx);
    this.bodyCoat.texture.needsUpdate = true;
    this.M = {
      body: this._texturedMat(this.bodyCoat.texture, true),
      skin: this._flatMat(P.body, true),
      vocalSac: this._flatMat(P.vocalSac),
      line: this._hullMat(P.line),
      eye: this._decalMat(P.eye, 2),
      eyeSpark: this._decalMat(P.eyeSpark, 4),
      lid: this._decalMat(P.lid, 3),
      blush: this._decalMat(P.blush, 1),
      mouthLine: this._flatMat(P.mouthLine),
      mouthRim: this._decalMat(P.mouthRim, 1),
      mouthRimTube: this._flatMat(P.mouthRim),
      mouthBean: this._decalMat(P.mouthBean, 2),
      mouthGloss: this._decalMat(P.mouthGloss, 3),
      sleepBubble: see(P.sleepBubble, 0.72),
      sleepBubbleRim: see(P.sleepBubbleRim, 0.84, THREE.BackSide),
      sleepBubbleSpark: see('#ffffff', 0.94),
      tongue: this._flatMat(P.tongue),
      tongueTip: this._flatMat(P.tongueTip),
      tongueSpark: this._flatMat(P.tongueSpark),
      tongueRim: this._hullMat(P.tongueRim),
      fireflyBody: this._flatMat(P.fireflyBody),
      fireflyGlow: this._flatMat(P.fireflyGlow),
      fireflyAura: see(P.fireflyAura, 0.34),
      fireflyAuraOuter: see('#fff4c2', 0.14),
      fireflyWing: see(P.fireflyWing, 0.82, THREE.DoubleSide),
      fireflyHit: see('#ffffff', 0),
    };
  }

  _buildBody() {
    const halfW = this._spline(BODY_HALF_W);
    const halfD = this._spline(BODY_HALF_D);
    const geometry = parametricGeometry((u, v, out) => {
      const y = v * BODY_H;
      const a = -2 * Math.PI * u;
      const close = Math.sqrt(1 - (1 - Math.min(1, y / 0.14)) ** 2);
      const top = 1 - 0.52 * smoothstep(1.68, 1.98, y);
      out.set(Math.cos(a) * halfW(y) * close * top, y, -0.18 + Math.sin(a) * halfD(y) * close * top);
    }, 52, 40);
    this.bodyMesh = meshOf(geometry, this.M.body, 1);
    this.torso.add(this.bodyMesh);
    this._registerBellyDeformMesh(this.bodyMesh);
  }

  // Weights of each vertex for the belly's forward puff and sideways swell, from its place (u, v)
  // on the body surface: none at the feet and the neck, the puff on the front, the swell on the
  // flanks. Only vertices with a weight move.
  _registerBellyDeformMesh(mesh) {
    const geometry = mesh.geometry;
    const uv = geometry.attributes.uv;
    const moving = [];
    const weights = [];
    for (let i = 0; i < uv.count; i += 1) {
      const a = -2 * Math.PI * uv.getX(i);
      const v = uv.getY(i);
      const bell = smoothstep(0.06, 0.34, v) * (1 - smoothstep(0.56, 0.86, v));
      const front = bell * smoothstep(0.05, 0.92, Math.sin(a));
      const side = bell * Math.abs(Math.cos(a)) ** 1.15 * smoothstep(-0.45, 0.35, Math.sin(a));
      if (front === 0 && side === 0) continue;
      moving.push(i);
      weights.push(front, side, Math.cos(a), Math.sin(a));
    }
    this.bodyDeformTargets.push({
      geometry,
      count: geometry.attributes.position.count,
      rest: Float32Array.from(geometry.attributes.position.array),
      moving: Uint32Array.from(moving),
      weights: Float32Array.from(weights),
    });
  }

  _buildHindFeet() {
    const rim = mergeGeometries([
      ellipsoid(SEGMENTS.paw, [0.203, 0.112, 0.222], [0, -0.006, 0.008]),
      ...FOOT_TOES_X.map((x) => ellipsoid(SEGMENTS.toe, [0.074, 0.068, 0.08], [x, -0.01, 0.16])),
    ]);
    const pad = mergeGeometries([
      ellipsoid(SEGMENTS.paw, [0.185, 0.1, 0.205]),
      ...FOOT_TOES_X.map((x) => ellipsoid(SEGMENTS.toe, [0.062, 0.056, 0.068], [x, -0.008, 0.16])),
    ]);
    this.hindFeet = [-1, 1].map((s) => {
      const group = new THREE.Group();
      group.position.set(s * 0.5, 0.11, 0.36);
      group.rotation.y = s * 0.22;
      group.add(meshOf(rim, this.M.line, 0), meshOf(pad, this.M.skin, 1));
      this.frog.add(group);
      return { s, group };
    });
  }

  _buildHead() {
    const [Rx, Ry, Rz] = this.values.headR;
    this.head = new THREE.Group();
    this.head.position.set(0, HEAD_AT.y, HEAD_AT.z);
    this.headFix.add(this.head);
    this.headMesh = meshOf(new THREE.SphereGeometry(1, ...SEGMENTS.frog), this.M.skin, 1);
    this.headMesh.scale.set(Rx, Ry, Rz);
    this.headRest = Float32Array.from(this.headMesh.geometry.attributes.position.array);
    // Both eye bumps in one mesh; the pinch moves them together, mirrored.
    const bump = ellipsoid(SEGMENTS.bump, [0.295, 0.275, 0.285]);
    this.bumpRest = bump.attributes.position.array;
    this.eyeBumps = new JoinedShapes([bump, bump], this.M.skin, 1);
    this._placeEyeBumps(0);
    this.vocalSac = meshOf(new THREE.SphereGeometry(1, ...SEGMENTS.frog), this.M.vocalSac, 1);
    this.vocalSac.scale.set(0.36, 0.22, 0.22);
    this.vocalSac.position.set(0, -0.46, 0.38);
    this.vocalSac.visible = false;
    this.headphonesGroup = new THREE.Group();
    this.head.add(this.headMesh, this.eyeBumps.mesh, this.vocalSac, this.headphonesGroup);
  }

  // The face decals of both eyes (and both cheeks) lie in one mesh per kind: each half is laid
  // by _fillPatch through a stand-in patch whose positions view the pair's buffer.
  _makePatchPair(mat, order) {
    const halves = [this._makePatch(mat, order), this._makePatch(mat, order)];
    const joined = joinLaidMeshes(halves, mat, order);
    this.head.add(joined.mesh);
    return { joined, mesh: joined.mesh, halves };
  }

  _buildFace() {
    this.eyes = {
      dot: this._makePatchPair(this.M.eye, 3),
      spark: this._makePatchPair(this.M.eyeSpark, 4),
      lid: this._makePatchPair(this.M.lid, 5),
      blush: this._makePatchPair(this.M.blush, 2),
    };
    const arcs = (points, radius, y) => {
      const parts = [-1, 1].map((s) => bezierTube(points, 14, radius, 8).rotateY(s * 0.32).translate(s * EYE_AT.x, y, ARC_DEPTH));
      const mesh = meshOf(mergeGeometries(parts), this.M.mouthLine, 6);
      mesh.visible = false;
      this.head.add(mesh);
      return mesh;
    };
    this.happyArcs = arcs([[-0.12, -0.03, 0], [0, 0.095, 0.025], [0.12, -0.03, 0]], 0.026, 0.24);
    this.sleepArcs = arcs([[-0.12, 0.025, 0], [0, -0.055, 0.02], [0.12, 0.025, 0]], 0.024, 0.22);
  }

  _buildMouthShapes() {
    const M = this.M;
    const [, , Rz] = this.values.headR;
    this.mouthGroup = new THREE.Group();
    this.mouthGroup.position.set(0, 0.14, Rz + 0.008);
    this.head.add(this.mouthGroup);

    this.smileGroup = new THREE.Group();
    this.smileGroup.add(meshOf(mergeGeometries([
      catmullTube([[-0.138, 0.022, -0.014], [-0.072, -0.042, 0.012], [0, 0.005, 0.018]], 14, 0.024, 8),
      catmullTube([[0, 0.005, 0.018], [0.072, -0.042, 0.012], [0.138, 0.022, -0.014]], 14, 0.024, 8),
    ]), M.mouthLine, 8));

    this.beanMouthGroup = new THREE.Group();
    this.beanMouthGroup.visible = false;
    const placed = (mesh, at) => {
      mesh.position.set(...at);
      return mesh;
    };
    const gloss = placed(meshOf(new THREE.CircleGeometry(0.095, 20), M.mouthGloss, 5), [0, -0.088, 0.014]);
    gloss.scale.set(1.18, 0.58, 1);
    this.beanMouthGroup.add(
      placed(meshOf(beanGeometry(0.18, 0.134), M.mouthRim, 4), [0, -0.035, 0.002]),
      placed(meshOf(beanGeometry(0.162, 0.118), M.mouthBean, 5), [0, -0.035, 0.01]),
      gloss,
      meshOf(bezierTube([[-0.148, 0.036, 0.01], [0, 0.064, 0.026], [0.148, 0.036, 0.01]], 14, 0.016, 8), M.mouthRimTube, 9),
    );

    this.sleepBubblePivot = new THREE.Group();
    this.sleepBubblePivot.position.set(0.11, -0.02, 0.038);
    this.sleepBubblePivot.visible = false;
    const bubble = new THREE.SphereGeometry(0.145, 22, 16);
    const rim = placed(meshOf(bubble, M.sleepBubbleRim, 9), [0.105, -0.015, 0.08]);
    rim.scale.setScalar(1.13);
    const spark = placed(meshOf(new THREE.SphereGeometry(0.035, 12, 10), M.sleepBubbleSpark, 11), [0.062, 0.042, 0.195]);
    spark.scale.set(1.25, 0.72, 0.55);
    this.sleepBubblePivot.add(placed(meshOf(bubble, M.sleepBubble, 10), [0.105, -0.015, 0.08]), rim, spark);

    this.mouthAnchor = new THREE.Object3D();
    this.mouthAnchor.position.set(0, -0.062, -0.006);

    this.dragBlepGroup = new THREE.Group();
    this.dragBlepGroup.position.set(0.035, -0.055, 0.048);
    this.dragBlepGroup.rotation.set(0.32, 0, -0.18);
    this.dragBlepGroup.visible = false;
    this.dragBlepGroup.add(
      meshOf(ellipsoid([16, 12], [0.088 * 1.12, 0.088 * 0.85, 0.088 * 0.72]), M.tongueRim, 9),
      meshOf(ellipsoid([16, 12], [0.075 * 1.12, 0.075 * 0.85, 0.075 * 0.72]), M.tongueTip, 10),
      meshOf(ellipsoid([10, 8], [0.022, 0.022, 0.022], [-0.024, 0.018, 0.044]), M.tongueSpark, 11),
    );

    this.mouthGroup.add(this.smileGroup, this.beanMouthGroup, this.sleepBubblePivot, this.mouthAnchor, this.dragBlepGroup);
  }

  // The frog's own parts of its headphones: a cushion pad under the band and metal yokes on the
  // classic pair; wire outlines, accent centre dots and sliders on the retro pair.
  _addAccessoryExtras() {
    const { classic, retro } = this.headphoneModels;
    const fit = FROG_ACCESSORY_FIT.retro;
    classic.add(meshOf(catmullTube([[-0.44, 0.75, -0.18], [0, 0.815, -0.18], [0.44, 0.75, -0.18]], 16, 0.044, 6), this.hpCushion, 0));
    for (const dz of fit.wireZ) retro.add(meshOf(new THREE.TubeGeometry(this._hpArch(fit.wire, dz), 16, 0.025, 6, false), this.hpRim, 0));
    for (const s of [-1, 1]) {
      const yoke = meshOf(new THREE.CylinderGeometry(0.024, 0.024, 0.14, 8), this.hpMetal, 0);
      yoke.position.set(s * 0.95, 0.13, -0.06);
      yoke.rotation.z = -s * 0.08;
      classic.add(yoke);
      retro.add(this._hpDisc(0.048, 0.038, 12, this.hpAccent, [s * 0.988, -0.07, -0.03]));
      const slider = new THREE.Group();
      slider.position.set(s * 0.91, 0.34, -0.12);
      slider.rotation.z = -s * 0.12;
      slider.add(meshOf(new THREE.BoxGeometry(0.072, 0.118, 0.128), this.hpRim, 0), meshOf(new THREE.BoxGeometry(0.055, 0.1, 0.11), this.hpMain, 0));
      retro.add(slider);
    }
  }

  _buildForelimbs3D() {
    const rimGeometry = mergeGeometries([
      ellipsoid(SEGMENTS.paw, [0.19, 0.112, 0.208], [0, -0.006, 0.008]),
      ...HAND_TOES.map(([x, z]) => ellipsoid(SEGMENTS.toe, [0.064, 0.06, 0.076], [x, -0.006, z])),
    ]);
    const palmGeometry = mergeGeometries([
      ellipsoid(SEGMENTS.paw, [0.172, 0.1, 0.19]),
      ...HAND_TOES.map(([x, z]) => ellipsoid(SEGMENTS.toe, [0.052, 0.048, 0.064], [x, -0.004, z])),
    ]);
    const rootGeometry = new THREE.SphereGeometry(1, ...SEGMENTS.root);
    // Both arms, both shoulder roots and both hands: one mesh per material and order, each part
    // laid into it every frame.
    this.vPaws = ['L', 'R'].map((side, slot) => {
      const rim = this._makeSausage(this.M.line, 1);
      const core = this._makeSausage(this.M.skin, 2);
      return Object.assign(this._limbTubes(core, rim, armRadius, 0.28, 0.58), {
        side,
        s: side === 'R' ? 1 : -1,
        slot,
        pos: this.REST[side].clone(),
        from: this.REST[side].clone(),
        restBlend: 1,
        lastStrikeSeq: 0,
      });
    });
    const pair = (geometry, material, order) => ({
      joined: new JoinedShapes([geometry, geometry], material, order, { lazyBounds: true }),
      rest: geometry.attributes.position.array,
    });
    this.handParts = {
      root: pair(rootGeometry, this.M.skin, 2),
      handRim: pair(rimGeometry, this.M.line, 2),
      palm: pair(palmGeometry, this.M.skin, 3),
    };
    this.arms = [
      joinLaidMeshes(this.vPaws.map((paw) => paw.rim), this.M.line, 1),
      joinLaidMeshes(this.vPaws.map((paw) => paw.core), this.M.skin, 2),
      ...Object.values(this.handParts).map((part) => part.joined),
    ];
    this.scene.add(...this.arms.map((joined) => joined.mesh));
  }

  _buildTongue3D() {
    const M = this.M;
    // The ribbon's contour and the tip's outline are one mesh: both are outlines in one colour.
    this.tongueRibbonRim = this._makeSausage(M.tongueRim, 6);
    const tipRim = ellipsoid(SEGMENTS.tongue, [0.115, 0.115, 0.115]);
    this.tongueTipRimRest = tipRim.attributes.position.array;
    this.tongueRims = new JoinedShapes([this.tongueRibbonRim.geometry, tipRim], M.tongueRim, 6, { lazyBounds: true });
    this.tongueRibbonRim.geometry = this.tongueRims.slots[0];
    this.tongueRim = this.tongueRims.mesh;
    this.tongueCore = this._makeSausage(M.tongue, 7);
    this.tongueTipGroup = new THREE.Group();
    this.tongueTipGroup.add(
      meshOf(ellipsoid(SEGMENTS.tongue, [0.102, 0.102, 0.102]), M.tongueTip, 7),
      meshOf(ellipsoid(SEGMENTS.spark, [0.026 * 1.25, 0.026 * 0.72, 0.026 * 0.95], [-0.036, 0.068, 0.048]), M.tongueSpark, 8),
    );
    for (const part of [this.tongueRim, this.tongueCore, this.tongueTipGroup]) part.visible = false;
    this.scene.add(this.tongueRim, this.tongueCore, this.tongueTipGroup);
    const start = new THREE.Vector3(0, 1.8, 0.8);
    this.vTongue = {
      tipPos: start.clone(),
      from: start.clone(),
      retractFrom: start.clone(),
      lastStrikeSeq: 0,
      active: false,
      wasRetracting: false,
      path: new THREE.QuadraticBezierCurve3(new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()),
      thin: 1,
    };
    this._tongueRadius = (t) => mix(0.04, 0.074, smoothstep(0.12, 0.95, t)) * this.vTongue.thin;
    this._tongueRimRadius = (t) => this._tongueRadius(t) + 0.013 * smoothstep(0.08, 0.26, t);
  }

  // ---- hooks of the frame ---------------------------------------------------------

  _everyFrame(now, step) {
    this._machineStep = step;
  }

  _speciesCalm() {
    const sm = this.sm;
    const near = (v) => Math.abs(v) <= 0.004;
    return near(this.drag.dragBlend) && near(this.drag.dragSwing) && near(this.drag.dragBounce)
      && (sm.tongue || TONGUE_AT_REST).mode === 'rest' && sm.act !== 'croak' && this.bursts.length === 0;
  }

  // Reads the machine's frog fields for this frame, then runs the drag physics.
  _updatePoseBlends(now, dt, flags) {
    const sm = this.sm;
    this.tongueState = sm.tongue || TONGUE_AT_REST;
    this.fireflyState = sm.firefly || FIREFLY_AT_REST;
    this.croakStartAt = timeOrNever(sm.croakStartAt);
    this.petReleaseAt = timeOrNever(sm.petReleaseAt);
    this.catching = sm.mode === 'break_reminder' && !flags.asleep;
    this._stepDrag(dt);
  }

  // The lift: a pendulum swing from the crown, a landing bounce, a stretch with vertical speed and
  // a shake with sideways speed or a wide swing.
  _stepDrag(dt) {
    const d = this.drag;
    const dragging = d.isDragging;
    d.dragBlend = easeTwoWay(d.dragBlend, dragging ? 1 : 0, dt, 14, 11);
    if (!dragging) {
      const speedKept = Math.exp(-12 * dt);
      const offsetKept = Math.exp(-14 * dt);
      d.dragVx *= speedKept;
      d.dragVy *= speedKept;
      d.dragOffsetX *= offsetKept;
      d.dragOffsetY *= offsetKept;
    }
    const swingGoal = dragging ? clamp(-0.22 * d.dragVx, -0.52, 0.52) : 0;
    d.dragSwingVel = springVelocity(d.dragSwing, d.dragSwingVel, swingGoal, 145, 11.5, dt);
    d.dragSwing = clamp(d.dragSwing + d.dragSwingVel * dt, -0.68, 0.68);
    d.dragBounceVel = springVelocity(d.dragBounce, d.dragBounceVel, 0, 195, 11.8, dt);
    d.dragBounce = clamp(d.dragBounce + d.dragBounceVel * dt, -0.38, 0.38);
    d.dragStretch = approach(d.dragStretch, dragging ? clamp(0.09 * d.dragVy, -0.16, 0.28) : 0, dt, 12);
    const shake = dragging ? Math.max(smoothstep(1.1, 3.0, Math.abs(d.dragVx)), smoothstep(0.22, 0.46, Math.abs(d.dragSwing))) : 0;
    this.dragShakeIntensity = easeTwoWay(this.dragShakeIntensity, shake, dt, 14, 6);
  }

  _deskVisibility() {
    return clamp(1 - smoothstep(0, 0.72, this.drag.dragBlend), 0, 1);
  }

  _updatePet(now, dt, flags) {
    const pose = this._breathe(now, dt, flags);
    this._leanTowardKeys(now, dt, flags, pose);
    this._placeBody(now, pose);
    this._turnHead(now, dt, flags, pose);
    this._puffThroatSac();
    this._updateAccessories(flags);
    const { phase, phaseStartAt } = this.fireflyState;
    this.firefly.draw(now, this.catching, phase, phaseStartAt);
    this._updateEyes(now, dt, flags, pose);
    this._poseHands(now, dt, flags, pose);
    this._updateTongueAndMouth(now, dt, flags, pose);
    this._updateSleepBubble(now, pose);
    for (const batch of this.batches) batch.sync();
  }

  // ---- breath, puffs and belly --------------------------------------------------------

  _breathe(now, dt, flags) {
    const sm = this.sm;
    const still = this.reduceMotion;
    const asleep = !!flags.asleep;
    const firefly = this.fireflyState;
    const ff = this.catching ? firefly.phase : 'idle';
    const chewing = ff === 'chew';
    const tongue = this.tongueState;
    const db = smoothstep(0, 1, this.drag.dragBlend);

    this.phase += dt * (asleep ? 1.65 : 2.55);
    const breath = still ? 0 : Math.sin(this.phase);
    const breath01 = still ? 0 : 0.5 + 0.5 * breath;
    const sleepBreath = still ? 0.5 : breath01 ** 1.12;

    this.sleepBlend = approach(this.sleepBlend, asleep ? 1 : 0, dt, 6.5);
    this.petSquash = approach(this.petSquash, sm.pet ? 1 : flags.happy ? 0.35 : 0, dt, 12);
    this.happyBlend = approach(this.happyBlend, flags.happy || chewing ? 1 : 0, dt, 11);

    const chewProgress = clamp((now - firefly.phaseStartAt) / F.FIREFLY_CHEW_MS, 0, 1);
    const chewWave = chewing && !still ? Math.max(0, Math.sin(5 * Math.PI * chewProgress)) ** 1.4 : 0;
    const E = this._computeCroakEnvelope(now);
    const r = (now - this.petReleaseAt) / F.PET_REBOUND_MS;
    const R = r >= 0 && r < 1 && !still ? 0.14 * Math.sin(2.2 * Math.PI * r) * Math.exp(-3.4 * r) : 0;
    const sinceLanding = now - tongue.landedAt;
    let tuck = 0;
    if (tongue.mode === 'shoot' || tongue.mode === 'dwell' || ff === 'shoot' || ff === 'reel') tuck = -0.065;
    else if (tongue.mode === 'retract' || (sinceLanding >= 80 && sinceLanding <= 280)) tuck = 0.085;

    const steady = asleep ? 0.155 * sleepBreath : 0.06 * breath01;
    const chewBelly = chewing ? 0.095 + 0.06 * chewWave : 0;
    const dragFront = db * (0.065 + 0.1 * Math.max(0, this.drag.dragStretch));
    const frontGoal = clamp(steady + 0.22 * E + R + tuck + chewBelly + dragFront, -0.07, 0.3);
    const sideBase = asleep ? 0.115 * sleepBreath : 0.72 * steady;
    const sideGoal = clamp(sideBase + 0.16 * E + 0.13 * this.petSquash + 0.7 * R + 0.08 * chewWave + 0.055 * db, -0.05, 0.26);
    this.bellyFront = approach(this.bellyFront, frontGoal, dt, 14);
    this.bellySide = approach(this.bellySide, sideGoal, dt, 14);
    this._deformBelly(this.bellyFront, this.bellySide);

    const cheekGoal = Math.max(0, E, 0.92 * chewWave, db * (0.62 + 0.34 * this.dragShakeIntensity));
    this.cheekPuff = approach(this.cheekPuff, cheekGoal, dt, 14);
    const w = (now - timeOrNever(sm.bounceAt)) / T.WAKE_BOUNCE_MS;
    const bounce = w >= 0 && w < 1 ? Math.sin(Math.PI * w) : 0;

    const pose = this.pose;
    Object.assign(pose, {
      asleep, db, breath, sleepBreath, E, R, chewWave, chewProgress, bounce, chewing,
      tracking: ff === 'orbit' || ff === 'shoot',
      keyTongueOut: tongue.mode !== 'rest' && !asleep && !this.catching,
    });
    return pose;
  }

  // The croak's swell, held peak and exhale with a small jelly rebound; 0 outside a croak.
  _computeCroakEnvelope(now) {
    if (this.sm.act !== 'croak' || this.reduceMotion) return 0;
    const p = clamp((now - this.croakStartAt) / F.CROAK_MS, 0, 1);
    if (p < 0.44) return 1 - (1 - p / 0.44) ** 3;
    if (p < 0.62) return 1 + 0.06 * Math.sin((Math.PI * (p - 0.44)) / 0.18);
    const t = (p - 0.62) / 0.38;
    return Math.max(-0.08, (1 - t) ** 2.2 + 0.12 * (1 - t) * Math.sin(2.2 * Math.PI * t));
  }

  // Moves the registered body vertices from rest by the puff (forward) and the swell (sideways);
  // amounts that hardly changed since the last write leave the buffer alone.
  _deformBelly(front, side) {
    const last = this._bellyApplied;
    if (last && Math.abs(front - last.front) < 0.0006 && Math.abs(side - last.side) < 0.0006) return;
    this._bellyApplied = { front, side };
    for (const target of this.bodyDeformTargets) {
      const arr = target.geometry.attributes.position.array;
      const { rest, moving, weights } = target;
      for (let k = 0; k < moving.length; k += 1) {
        const o = moving[k] * 3;
        const f = weights[k * 4] * front;
        const s = weights[k * 4 + 1] * side;
        arr[o] = rest[o] + weights[k * 4 + 2] * (s + 0.48 * f);
        arr[o + 1] = rest[o + 1] + 0.085 * f;
        arr[o + 2] = rest[o + 2] + weights[k * 4 + 3] * (f + 0.24 * s);
      }
      this._markRewritten(target.geometry);
    }
  }

  // The point on the live belly where a resting hand lies.
  _getBellyRestPos(side, out, hopY = 0) {
    const s = side === 'R' ? 1 : -1;
    const bf = Math.max(0, this.bellyFront);
    const bs = Math.max(0, this.bellySide);
    const sx = this._liveSx;
    const fwd = this._liveFwd;
    const y0 = 0.9 + 0.095 * bf + hopY;
    const y1 = y0 * (1 - 0.35 * fwd * fwd);
    return out.set(
      (s * (0.46 + 0.24 * bs + 0.22 * bf) + 0.9 * sx) * this._liveScaleX,
      y1 * this._liveScaleY + this._liveBounceY,
      (0.67 + 0.95 * bf + 0.16 * bs + 0.9 * fwd) * this._liveScaleZ + this._liveFrogZ,
    );
  }

  // ---- lean, body and pendulum --------------------------------------------------------

  _leanTowardKeys(now, dt, flags, pose) {
    const sm = this.sm;
    const paws = sm.paws || {};
    const tongue = this.tongueState;
    let reach = 0;
    let far = -Infinity;
    for (const paw of this.vPaws) {
      if (paw.pos.z > 0.86) reach += paw.pos.x - this.REST[paw.side].x;
      const p = paws[paw.side];
      if (p && (p.held || now - p.tapAt < 260)) far = Math.max(far, this._resolveTarget3D(p.target, paw.side).z);
    }
    if (tongue.mode !== 'rest' && this.vTongue.active) reach += 0.55 * this.vTongue.tipPos.x;
    if (pose.keyTongueOut && tongue.target) far = Math.max(far, this._resolveTarget3D(tongue.target, tongue.sideHint).z);
    if (far > -Infinity) this.fwdGoal = clamp(0.14 + 0.32 * (far - this.KB.z0), 0.14, 0.42);

    this.mouseLean = approach(this.mouseLean, flags.mousing ? 1 : 0, dt, 6);
    const fireflyX = this.firefly.pos.x;
    let fwdGoal = 0;
    let sxGoal = clamp(0.13 * reach, -0.2, 0.2) - 0.24 * this.DESK_DIR * this.mouseLean;
    if (pose.asleep) sxGoal = 0;
    else if (pose.tracking) {
      fwdGoal = 0.04;
      sxGoal = clamp(0.12 * fireflyX, -0.14, 0.14);
    } else if (flags.mousing) fwdGoal = 0.2;
    else if (flags.hover || pose.keyTongueOut) fwdGoal = this.fwdGoal;
    this.fwd = approach(this.fwd, fwdGoal, dt, 7);
    this.sx = approach(this.sx, sxGoal, dt, 9);
  }

  _placeBody(now, pose) {
    const sm = this.sm;
    const still = this.reduceMotion;
    const { asleep, db, breath, E, R, bounce } = pose;
    const thump = sm.thump || 0;
    const sx = this.sx + 0.012 * thump * (sm.thumpSide || 0);
    const fwd = this.fwd;
    const sb = this.sleepBlend;
    const stretch = this.drag.dragStretch;
    const q = 0.022 * thump;
    const puff = Math.max(0, E);
    const breathLift = asleep ? 0.028 * breath : -0.015 * breath;
    const breathSwell = (asleep ? 0.026 : 0.022) * breath;
    const scaleX = mix(1, 1.05, sb) * mix(1, 1.1, this.petSquash) * mix(1, 1.02 - 0.06 * Math.max(0, stretch), db)
      * (1 + breathSwell + 0.035 * puff + q - 0.22 * this.drag.dragBounce);
    const scaleY = mix(1, 0.91, sb) * mix(1, 0.87, this.petSquash) * mix(1, 1.04 + 0.14 * Math.max(-0.04, stretch), db)
      * (1 + breathLift + 0.042 * puff - 1.1 * q + 0.06 * bounce + 0.22 * R + 0.25 * this.drag.dragBounce);
    const scaleZ = mix(1, 1.04, sb) * mix(1, 1.01, db) * (1 + breath * (asleep ? 0.024 : 0.018) + 0.03 * puff);

    // Held by the crown: the point at pivot height stays under the invisible hand while the
    // feet swing beneath it.
    const pivot = 1.87 * scaleY;
    const theta = 0.58 * this.drag.dragSwing * db;
    const handX = 0.62 * this.drag.dragOffsetX * db;
    const handY = db * (0.38 - 0.3 * this.drag.dragOffsetY + (still ? 0 : 0.025 * Math.sin(0.009 * now))) + 0.16 * this.drag.dragBounce;
    const frog = this.frog;
    frog.position.set(handX + pivot * Math.sin(theta), 0.08 * bounce + handY + pivot * (1 - Math.cos(theta)), 0.08 + 0.04 * sb + 0.3 * db);
    frog.rotation.set(db * clamp(-0.04 * this.drag.dragVy, -0.14, 0.14), -0.22 * this.drag.dragSwing * db, theta);
    frog.scale.set(scaleX, scaleY, scaleZ);
    Object.assign(this, {
      _liveScaleX: scaleX, _liveScaleY: scaleY, _liveScaleZ: scaleZ, _liveBounceY: frog.position.y, _liveFrogZ: frog.position.z, _liveSx: sx, _liveFwd: fwd,
    });
    pose.theta = theta;

    // The upper body leans by a shear (and sinks a little leaning forward); the head's own
    // matrix undoes the shear around its height, so it moves with the lean but stays round.
    const s = sx * (1 - db);
    const f = fwd * (1 - db);
    this._upperM.set(1, s, 0, 0, 0, 1 - 0.35 * fwd * fwd * (1 - db), 0, 0, 0, f, 1, 0, 0, 0, 0, 1);
    this.upper.matrix.copy(this._upperM);
    this.upper.matrixWorldNeedsUpdate = true;
    const h = HEAD_AT.y + 0.018 * breath + 0.06 * bounce - 0.02 * thump + 0.03 * db;
    this.head.position.set(0, h, HEAD_AT.z - 0.42 * fwd * (1 - db));
    this._fixM.set(1, -s, 0, s * h, 0, 1, 0, 0, 0, -f, 1, f * h, 0, 0, 0, 1);
    this.headFix.matrix.copy(this._fixM);
    this.headFix.matrixWorldNeedsUpdate = true;

    this._deformHeadPinch(db * (1 + 0.35 * Math.max(0, stretch)), 1.2 * this.drag.dragSwing);
    this._placeEyeBumps(db);
    const cp = this.cheekPuff;
    this.head.scale.set(1 + 0.072 * cp, 1 + 0.022 * cp, 1 + 0.042 * cp);
    this._kickHindFeet(now, db, sb);
  }

  // Dents the temples where the invisible fingers hold, bulges the lower cheeks and flattens the
  // crown a little; the head mesh's own scale applies after.
  _deformHeadPinch(amount, sway) {
    const a = clamp(amount, 0, 1.15);
    const w = clamp(sway, -1, 1);
    const last = this._pinchApplied;
    if (Math.abs(a - last.amount) < 0.002 && Math.abs(w - last.sway) < 0.004) return;
    last.amount = a;
    last.sway = w;
    const geometry = this.headMesh.geometry;
    const arr = geometry.attributes.position.array;
    const rest = this.headRest;
    if (a < 0.002) {
      arr.set(rest);
    } else {
      for (let o = 0; o < rest.length; o += 3) {
        const x = rest[o];
        const y = rest[o + 1];
        const z = rest[o + 2];
        const ax = Math.abs(x);
        const sign = x >= 0 ? 1 : -1;
        const dent = Math.exp(-((ax - 0.86) ** 2 / 0.14 + (y - 0.34) ** 2 / 0.17 + (z - 0.08) ** 2 / 0.38));
        const cheek = cheekMask(ax, y);
        const crown = -0.025 * smoothstep(0.55, 0.98, y);
        arr[o] = x + sign * (-0.16 * dent + 0.095 * cheek) * a - 0.022 * w * dent * a;
        arr[o + 1] = y + (0.024 * dent + crown) * a;
        arr[o + 2] = z + 0.045 * cheek * a;
      }
    }
    this._markRewritten(geometry);
  }

  // Both bumps squeeze together and roll inward under the pinch.
  _placeEyeBumps(db) {
    const d = db < 0.002 ? 0 : db;
    if (Math.abs(d - this._bumpsAt) < 0.002 && (d > 0 || this._bumpsAt === 0)) return;
    this._bumpsAt = d;
    const m = this._partMatrix;
    [-1, 1].forEach((sb, i) => {
      m.makeRotationZ(-0.12 * sb * d).setPosition(sb * mix(0.4, 0.355, d), mix(0.37, 0.385, d), 0.08);
      this.eyeBumps.write(i, this.bumpRest, m);
    });
    this.eyeBumps.commit();
  }

  // The hind feet paddle alternately, half a turn apart, while the frog hangs.
  _kickHindFeet(now, db, sb) {
    const kicking = db > 0.05 && !this.reduceMotion;
    this.hindFeet.forEach(({ s, group }, i) => {
      const angle = 0.024 * now + i * Math.PI;
      const kickY = kicking ? 0.11 * db * Math.sin(angle) : 0;
      const kickTurn = kicking ? 0.44 * db * Math.cos(angle) : 0;
      group.position.set(
        s * mix(mix(0.5, 0.53, sb), 0.46, db),
        mix(mix(0.11, 0.105, sb), -0.05, db) + kickY,
        mix(mix(0.36, 0.34, sb), 0.3, db),
      );
      group.rotation.set(0.56 * db + kickTurn, s * 0.22, 0.12 * s * db);
      group.scale.setScalar(mix(1, 0.96, sb));
    });
  }

  _puffThroatSac() {
    const a = Math.max(0, this.cheekPuff);
    this.vocalSac.visible = a > 0.06;
    if (!this.vocalSac.visible) return;
    this.vocalSac.scale.set(0.34 + 0.26 * a, 0.16 + 0.22 * a, 0.18 + 0.28 * a);
    this.vocalSac.position.set(0, -0.45 - 0.06 * a, 0.42 + 0.18 * a);
  }

  // ---- gaze and eyes -------------------------------------------------------------------

  _pointerGaze() {
    const pointer = this.sm.pointerClient;
    if (!pointer) return NO_GAZE;
    this.head.getWorldPosition(this.proj).project(this.camera);
    return computeVirtualDepthGaze(pointer, this.host.getBoundingClientRect(), this.proj.x, this.proj.y);
  }

  _turnHead(now, dt, flags, pose) {
    const sm = this.sm;
    const { asleep, db, tracking, chewing } = pose;
    const g = this._pointerGaze();
    pose.gaze = g;
    const fly = this.firefly.pos;
    const tongue = this.tongueState;
    const act = sm.act;
    let turn = 0;
    let nod = 0;
    let tilt = 0;
    if (asleep) {
      nod = 0.16 - 0.048 * pose.breath;
      tilt = 0.16 + (this.reduceMotion ? 0 : 0.02 * Math.sin(0.5 * this.phase));
    } else if (tracking) {
      turn = clamp(0.42 * fly.x, -0.38, 0.38);
      nod = clamp(-0.32 * (fly.y - 1.92), -0.28, 0.2);
      tilt = clamp(-0.14 * fly.x, -0.16, 0.16);
    } else if (chewing) {
      nod = -0.05 + 0.07 * pose.chewWave;
      tilt = 0.12 * Math.sin(2.5 * Math.PI * pose.chewProgress);
    } else if (sm.pet || flags.happy) {
      nod = -0.12;
      tilt = 0.1 * (sm.petSide || -1) + 0.06 * Math.sin(now / 330);
    } else if (pose.keyTongueOut && tongue.target) {
      turn = clamp(0.28 * this._resolveTarget3D(tongue.target, tongue.sideHint).x, -0.32, 0.32);
      nod = 0.26;
    } else if (act === 'croak') {
      nod = -0.1 * Math.max(0, pose.E);
      tilt = 0.05 * Math.sin(now / 420);
    } else if (flags.follow && g.valid) {
      turn = clamp(0.46 * g.dirX, -0.4, 0.4);
      nod = clamp(0.34 * g.dirY, -0.26, 0.34);
    } else if (flags.mousing) {
      turn = -0.36 * this.DESK_DIR;
      nod = 0.22;
    } else if (flags.looking) {
      turn = sm.lastSide === 'L' ? -0.3 : 0.3;
      nod = 0.3;
    } else if (act === 'lookL' || act === 'lookR') {
      turn = act === 'lookL' ? -0.45 : 0.45;
    } else if (act === 'tilt') {
      tilt = 0.2;
    } else if (g.valid && !flags.typing) {
      turn = clamp(0.26 * g.dirX, -0.24, 0.24);
      nod = clamp(0.2 * g.dirY, -0.16, 0.2);
    }
    this.turn = approach(this.turn, turn, dt, 7);
    this.nod = approach(this.nod, nod, dt, 6);
    this.tilt = approach(this.tilt, tilt, dt, 5);

    const w = (now - timeOrNever(sm.wokeAt)) / T.WAKE_SHAKE_MS;
    const shake = w > 0.15 && w < 1 ? 0.16 * (1 - w) * Math.sin(26 * w) : 0;
    this.head.rotation.set(
      mix(this.nod + 0.05 * (sm.thump || 0), -0.05, db),
      this.turn * (1 - 0.7 * db) + shake,
      this.tilt * (1 - db) - 0.72 * pose.theta,
    );
  }

  _eyeLookGoal(flags, pose) {
    const { asleep, db, tracking, chewing, gaze: g } = pose;
    const act = this.sm.act;
    const fly = this.firefly.pos;
    if (asleep || flags.happy || chewing) return [0, 0];
    if (db > 0.2) return [clamp(-1.45 * this.drag.dragSwing, -0.78, 0.78), -0.82];
    if (tracking) return [clamp(1.15 * fly.x, -1, 1), clamp(-1.35 * (fly.y - 1.95), -1, 1)];
    if (flags.follow && g.valid) return [clamp(1.15 * g.dirX, -1, 1), clamp(1.15 * g.dirY, -1, 1)];
    if (flags.mousing) return [-0.8 * this.DESK_DIR, 0.9];
    if (flags.looking) return [this.sm.lastSide === 'L' ? -0.5 : 0.5, 0.9];
    if (act === 'lookL' || act === 'lookR') return [act === 'lookL' ? -0.75 : 0.75, 0];
    if (g.valid) return [clamp(0.95 * g.dirX, -1, 1), clamp(0.95 * g.dirY, -1, 1)];
    return [0, 0];
  }

  _updateEyes(now, dt, flags, pose) {
    const sm = this.sm;
    const { asleep, db, chewing, tracking } = pose;
    const happy = flags.happy || chewing;
    let lidGoal = 0;
    if (asleep || (now < (sm.blinkUntil || 0) && db < 0.15) || happy) lidGoal = 1;
    else if (db > 0.25) lidGoal = clamp(0.72 * (this.dragShakeIntensity - 0.18), 0, 0.44);
    this.lid += (lidGoal - this.lid) * easeFactor(this._machineStep, lidGoal > this.lid ? 34 : 16);
    const [gx, gy] = this._eyeLookGoal(flags, pose);
    this.gazeX = approach(this.gazeX, gx, dt, 9);
    this.gazeY = approach(this.gazeY, gy, dt, 9);

    const r = EYE_R * (pose.keyTongueOut || tracking ? 1.08 : 1) * (1 + 0.1 * db);
    const shiftX = clamp(0.068 * this.gazeX, -0.075, 0.075);
    const shiftY = clamp(-0.056 * this.gazeY, -0.062, 0.062);
    const lid = this.lid;
    const arcs = lid > 0.48 && (happy || asleep);
    this.happyArcs.visible = arcs && happy;
    this.sleepArcs.visible = arcs && !happy;
    const { dot, spark, lid: lidPatch, blush } = this.eyes;
    dot.mesh.visible = !arcs;
    spark.mesh.visible = !arcs && lid < 0.35;
    lidPatch.mesh.visible = !arcs && lid > 0.06;
    const cy = EYE_AT.y + shiftY;
    const cxOf = (s) => s * EYE_AT.x + shiftX;
    if (dot.mesh.visible) this._layPair(dot, (s) => [cxOf(s), cy, 0.96 * r, 1.08 * r, 0, 0.012]);
    if (spark.mesh.visible) this._layPair(spark, (s) => [cxOf(s) - 0.28 * r, cy + 0.3 * r, 0.24 * r, 0.24 * r, 0, 0.018]);
    if (lidPatch.mesh.visible) {
      const L = 1.2 * r * lid;
      this._layPair(lidPatch, (s) => [cxOf(s), cy + 1.1 * r - L, 1.12 * r, Math.max(0.01, L), 0, 0.022]);
    }

    const cp = this.cheekPuff;
    this._blushColour.copy(this._blushRest).lerp(this._blushPet, Math.max(this.happyBlend, 0.45 * cp));
    blush.mesh.material.color.copy(this._blushColour);
    const b = 1 + 0.24 * this.happyBlend + 0.16 * cp;
    const bx = 0.55 + 0.035 * cp;
    const lift = 0.008 + this._pinchBulgeAt(bx, -0.02);
    this._layPair(blush, (s) => [s * bx, -0.02, 0.135 * b, 0.078 * b, -0.14 * s, lift]);
  }

  // How far the pinch has pushed the cheek's surface out at a face point: the blush rides on top
  // of the bulge instead of sinking under it.
  _pinchBulgeAt(x, y) {
    const [Rx, Ry] = this.values.headR;
    return 0.1 * cheekMask(Math.abs(x) / Rx, y / Ry) * this._pinchApplied.amount;
  }

  // Lays both halves of a decal pair from placement(side) = [cx, cy, rx, ry, turn, lift], unless
  // the placement is the one laid last.
  _layPair(pair, placement) {
    const left = placement(-1);
    const right = placement(1);
    const key = [...left, ...right].map((v) => v.toFixed(4)).join(' ');
    if (this._faceKeys[pair.mesh.id] === key) return;
    this._faceKeys[pair.mesh.id] = key;
    this._layPatch(pair.halves[0], ...left);
    this._layPatch(pair.halves[1], ...right);
    pair.joined.commit();
  }

  // ---- hands -------------------------------------------------------------------------

  _resolveTarget3D(target, side) {
    const z0 = this.KB.z0;
    const unit = this.KB.unit;
    const centre = this.DESK_DX * this.DESK_DIR;
    if (!target) return { x: this.REST[side === 'R' ? 'R' : 'L'].x, z: z0 + 2.5 * unit };
    if (Number.isFinite(target.privX) && Number.isFinite(target.privY)) {
      const u = clamp((target.privX - 300) / 460, 0, 1);
      const v = clamp((target.privY - 670) / 100, 0, 1);
      return { x: centre + (u - 0.5) * 2.2, z: z0 + (0.6 + v * 3.8) * unit };
    }
    const k = this._getKeyObj(target.code);
    if (k) return { x: k.x + (target.spaceOffsetDir || 0) * 0.4, z: k.z };
    return { x: centre + (side === 'R' ? 0.5 : -0.5), z: z0 + 2.4 * unit };
  }

  _poseHands(now, dt, flags, pose) {
    const paws = this.sm.paws || {};
    for (const paw of this.vPaws) {
      const p = paws[paw.side] || null;
      if (p && p.strikeSeq !== paw.lastStrikeSeq) {
        paw.from.copy(paw.pos);
        paw.lastStrikeSeq = p.strikeSeq;
      }
      const rest = this._handGoal(paw, p, now, dt, flags, pose);
      if (rest) {
        const onBelly = this._getBellyRestPos(paw.side, this._goal, rest.hop);
        if (paw.restBlend > 0.95) paw.pos.copy(onBelly);
        else paw.pos.lerp(onBelly, easeFactor(dt, 20));
      }
      paw.restBlend = approach(paw.restBlend, rest ? 1 : 0, dt, 18);
      this._drawLimb(paw, this._shoulderOf(paw, pose.db));
    }
    for (const joined of this.arms) joined.commit();
  }

  // Moves the hand for its branch; answers {hop} when the hand rests on the belly, else null.
  _handGoal(paw, p, now, dt, flags, pose) {
    const sm = this.sm;
    const { db } = pose;
    const pos = paw.pos;
    if (db > 0.18) {
      const angle = 0.028 * now + (paw.side === 'R' ? Math.PI : 0);
      const wave = this.reduceMotion ? 0 : 1;
      const frog = this.frog;
      const x = (paw.s * 0.66 + wave * 0.08 * Math.cos(angle)) * frog.scale.x;
      const y = (1.16 + wave * 0.17 * Math.sin(angle)) * frog.scale.y;
      const roll = frog.rotation.z;
      this._goal.set(
        x * Math.cos(roll) - y * Math.sin(roll) + frog.position.x,
        x * Math.sin(roll) + y * Math.cos(roll) + frog.position.y,
        (0.76 + wave * 0.12 * Math.cos(angle)) * frog.scale.z + frog.position.z,
      );
      pos.lerp(this._goal, easeFactor(dt, 24));
      return null;
    }
    const age = p ? now - p.tapAt : Infinity;
    const keyY = this.KEY_TOP + KEY_AIM_UP.hand;
    if (age < T.STRIKE_MS) {
      const target = this._resolveTarget3D(p.target, paw.side);
      // A strike the machine started poised skips its 30 ms rise to land 46 ms after the press;
      // the frog has no raised pose to skip from, so its hand flies the whole arc in that time
      // instead of jumping most of the way in one frame.
      const a = p.startedFromUp ? ((age - T.RISE_MS) * T.STRIKE_MS) / T.FALL_MS : age;
      const k = 1 - (1 - Math.min(1, Math.max(0, a) / 60)) ** 3;
      const apex = Math.max(paw.from.y, keyY + 0.42);
      const y = a < T.RISE_MS
        ? mix(paw.from.y, apex, Math.max(0, a) / T.RISE_MS)
        : mix(apex, keyY - 0.025, ((a - T.RISE_MS) / T.FALL_MS) ** 2);
      pos.set(mix(paw.from.x, target.x, k), y, mix(paw.from.z, target.z, k));
      return null;
    }
    if (p && (p.held || age <= T.STRIKE_MS + T.DWELL_MS)) {
      const target = this._resolveTarget3D(p.target, paw.side);
      pos.lerp(this._goal.set(target.x, keyY - (p.held ? 0.035 : 0.025), target.z), easeFactor(dt, p.held ? 30 : 26));
      return null;
    }
    if (pose.asleep) return { hop: 0 };
    if (sm.mode === 'break_reminder') return { hop: pose.chewing ? 0.055 * pose.chewWave : 0 };
    if (sm.mousePaw === paw.side && flags.mouseOn && this.mouseGroup) {
      const at = this.mouseGroup.position;
      pos.lerp(this._goal.set(at.x, sm.mouseDown ? 0.23 : 0.28, at.z + 0.02), easeFactor(dt, 16));
      return null;
    }
    return { hop: 0 };
  }

  // The shoulder in the world: on the live belly, leaning with the body, turned and moved with
  // the frog.
  _shoulderOf(paw, db) {
    const frog = this.frog;
    const bf = Math.max(0, this.bellyFront);
    const bs = Math.max(0, this.bellySide);
    const sx = this._liveSx;
    const fwd = this._liveFwd;
    const x = (paw.s * (0.64 + 0.42 * bs + 0.28 * bf) + 1.14 * sx * (1 - db)) * this._liveScaleX;
    const y = (1.14 + 0.045 * bf) * (1 - 0.35 * fwd * fwd * (1 - db)) * this._liveScaleY;
    const z = (0.42 + 0.66 * bf + 0.14 * bs + 1.14 * fwd * (1 - db)) * this._liveScaleZ;
    const roll = frog.rotation.z;
    return this._shoulder.set(
      x * Math.cos(roll) - y * Math.sin(roll) + frog.position.x,
      x * Math.sin(roll) + y * Math.cos(roll) + frog.position.y,
      z + frog.position.z,
    );
  }

  // A plump short arc from the shoulder to the hand, without an elbow; the hand hugs the belly
  // at rest and lies flat on keys and mouse.
  _drawLimb(paw, shoulder) {
    const { s, pos, path } = paw;
    const rb = paw.restBlend;
    const { root, handRim, palm } = this.handParts;
    const hand = this._partMatrix.compose(pos, this._partTurn.setFromEuler(this._partEuler.set(0.36 * rb, -0.44 * s * rb, 0.2 * s * rb)), this._handScale);
    handRim.joined.write(paw.slot, handRim.rest, hand);
    palm.joined.write(paw.slot, palm.rest, hand);
    const end = path.v2.set(pos.x, pos.y + mix(0.032, 0.024, rb), pos.z - mix(0.068, 0.042, rb));
    path.v0.copy(shoulder);
    const dx = end.x - shoulder.x;
    const reach = Math.hypot(dx, end.z - shoulder.z);
    const drop = shoulder.y - end.y;
    path.v1.set(
      shoulder.x + 0.46 * dx + s * (0.055 + 0.03 * reach),
      mix(shoulder.y, end.y, 0.48) + 0.035 + 0.08 * Math.max(0, drop),
      mix(shoulder.z, end.z, 0.5) + 0.075 + 0.05 * rb,
    );
    this._layLimb(paw, mix(0.021, 0.012, smoothstep(0.45, 0.9, reach)), this._xAxis);
    const r = 0.96 * armRadius(0);
    root.joined.write(paw.slot, root.rest, this._partMatrix.makeScale(r, r, r).setPosition(shoulder));
  }

  // ---- tongue and mouth ----------------------------------------------------------------

  _updateTongueAndMouth(now, dt, flags, pose) {
    const vt = this.vTongue;
    const tongue = this.tongueState;
    const { phase: ff, phaseStartAt } = this.fireflyState;
    const m = this.mouthAnchor.getWorldPosition(this._mouth);
    let mouthGoal = 0;
    let drawn = null;
    if (pose.keyTongueOut) {
      mouthGoal = 1;
      const target = this._resolveTarget3D(tongue.target, tongue.sideHint);
      const aim = this._tipGoal.set(target.x, this.KEY_TOP + KEY_AIM_UP.tongue, target.z);
      if (tongue.strikeSeq !== vt.lastStrikeSeq) {
        vt.from.copy(vt.active ? vt.tipPos : m);
        vt.tipPos.copy(vt.from);
        vt.lastStrikeSeq = tongue.strikeSeq;
        vt.wasRetracting = false;
      }
      if (tongue.mode === 'shoot') {
        const u = clamp((now - tongue.tapAt) / F.TONGUE_SHOOT_MS, 0, 1);
        vt.tipPos.lerpVectors(vt.from, aim, Math.min(1.06, easeOutBack(u)));
        vt.tipPos.y += 0.18 * Math.sin(Math.PI * u);
        drawn = [0.25 * (1 - 0.42 * u), 0.48 * u, 0];
      } else if (tongue.mode === 'dwell') {
        vt.tipPos.lerp(aim, easeFactor(dt, 36));
        drawn = [0.13, 1, 0];
      } else {
        if (!vt.wasRetracting) vt.retractFrom.copy(vt.tipPos);
        vt.wasRetracting = true;
        const u = clamp((now - tongue.retractStartAt) / F.TONGUE_RETRACT_MS, 0, 1);
        vt.tipPos.lerpVectors(vt.retractFrom, m, u * u);
        mouthGoal = 1 - 0.88 * u;
        if (u < 0.96) drawn = [0.19 * (1 - u), 0.18 * (1 - u), 0.08 * (1 - u) * Math.sin(2.5 * Math.PI * u)];
      }
    } else if (this.catching && (ff === 'shoot' || ff === 'reel')) {
      const catchPos = this.firefly.catchPos;
      if (ff === 'shoot') {
        const u = clamp((now - phaseStartAt) / F.FIREFLY_SHOOT_MS, 0, 1);
        vt.tipPos.lerpVectors(m, catchPos, Math.min(1.03, easeOutBack(u)));
        mouthGoal = 1;
        drawn = [0.14 * (1 - 0.5 * u), 0.55 * u, 0];
      } else {
        const u = clamp((now - phaseStartAt) / F.FIREFLY_REEL_MS, 0, 1);
        vt.tipPos.lerpVectors(catchPos, m, u * u);
        mouthGoal = 1 - 0.85 * u;
        this.firefly.ride(vt.tipPos, Math.max(0.15, 1 - 0.72 * u));
        if (u < 0.96) drawn = [0.1 * (1 - u), 0.45 * (1 - u), 0];
      }
    }
    if (!pose.keyTongueOut) vt.wasRetracting = false;
    vt.active = !!drawn && this._drawTongue(m, vt.tipPos, ...drawn);
    if (!vt.active) for (const part of [this.tongueRim, this.tongueCore, this.tongueTipGroup]) part.visible = false;

    // Shaken hard while hanging, the mouth opens a little and a pink blep peeks out.
    const blep = pose.db > 0.35 ? this.dragShakeIntensity : 0;
    if (blep > 0.18) mouthGoal = Math.max(mouthGoal, 0.45 * blep);
    const blepShown = blep > 0.12 && !vt.active && !pose.asleep;
    this.dragBlepGroup.visible = blepShown;
    if (blepShown) {
      this.dragBlepGroup.scale.setScalar(0.55 + 0.58 * blep);
      this.dragBlepGroup.rotation.z = -0.18 + (this.reduceMotion ? 0 : 0.18 * Math.sin(0.028 * now));
    }

    this.mouthOpen = approach(this.mouthOpen, mouthGoal, dt, 28);
    const o = clamp(this.mouthOpen, 0, 1);
    const open = o > 0.1;
    this.beanMouthGroup.visible = open;
    this.smileGroup.visible = !open;
    if (open) this.beanMouthGroup.scale.set(0.58 + 0.42 * o, 0.2 + 0.8 * o, 1);
    else this.smileGroup.scale.set(1 - 0.08 * this.cheekPuff - 0.12 * pose.db, 1 + 0.06 * this.cheekPuff + 0.08 * pose.db, 1);
    pose.mouthOpen = open;
  }

  // Lays the tongue ribbon from the mouth to the tip, widening toward the tip like a drop;
  // answers whether it is drawn (a tip inside the mouth is not).
  _drawTongue(m, tip, arch, squash, wave) {
    const length = m.distanceTo(tip);
    if (length < 0.045) return false;
    const vt = this.vTongue;
    const path = vt.path;
    path.v0.copy(m);
    path.v1.set(mix(m.x, tip.x, 0.48) + wave, mix(m.y, tip.y, 0.36) + arch, mix(m.z, tip.z, 0.52) + 0.14);
    path.v2.copy(tip);
    vt.thin = clamp(1.02 - 0.08 * length, 0.72, 1.02);
    this._layTube(this.tongueCore, path, this._tongueRadius, this._upAxis, 0.7);
    markMoved(this.tongueCore.geometry);
    this._layTube(this.tongueRibbonRim, path, this._tongueRimRadius, this._upAxis, 0.72);
    const tipScale = this._tipScale.set(1.18 * (1 + 0.34 * squash), 0.84 * (1 - 0.36 * squash), 1.24 * (1 + 0.28 * squash));
    this.tongueTipGroup.position.copy(tip);
    this.tongueTipGroup.scale.copy(tipScale);
    this.tongueRims.write(1, this.tongueTipRimRest, this._partMatrix.makeScale(tipScale.x, tipScale.y, tipScale.z).setPosition(tip));
    this.tongueRims.commit();
    for (const part of [this.tongueRim, this.tongueCore, this.tongueTipGroup]) part.visible = true;
    return true;
  }

  // The bubble grows as the sleeping belly falls.
  _updateSleepBubble(now, pose) {
    const pivot = this.sleepBubblePivot;
    pivot.visible = this.sleepBlend > 0.08 && !pose.mouthOpen;
    if (!pivot.visible) return;
    const exhale = this.reduceMotion ? 0.65 : 1 - pose.sleepBreath;
    pivot.scale.setScalar(Math.max(0.01, this.sleepBlend * (0.36 + 0.84 * exhale)));
    pivot.rotation.z = this.reduceMotion ? 0 : 0.08 * Math.sin(now / 650);
  }

  // ---- landings, bursts and overlay ------------------------------------------------------

  _onKeyLanded(ev, k, now) {
    if (ev.side === 'tongue') this._spawnBurst(SLAP_BURST_SVG, this._goal.set(k.x, 0.24, k.z), SLAP_BURST_MS, now);
  }

  _spawnBurst(svg, at, ttl, now) {
    if (this.reduceMotion) return;
    const el = document.createElement('div');
    el.className = 'frog-slap-burst';
    el.innerHTML = svg;
    el.style.opacity = '0';
    this.overlay.chipLayer.appendChild(el);
    this.bursts.push({ pos: at.clone(), el, born: now, ttl });
    while (this.bursts.length > MAX_BURSTS) this.bursts.shift().el.remove();
  }

  _updateSpeciesOverlay(now) {
    for (let i = this.bursts.length - 1; i >= 0; i -= 1) {
      const burst = this.bursts[i];
      const p = (now - burst.born) / burst.ttl;
      if (p >= 1) {
        burst.el.remove();
        this.bursts.splice(i, 1);
        continue;
      }
      const at = this._projectToStage(this._v1.copy(burst.pos));
      const s = burst.el.style;
      s.left = `${at.x.toFixed(1)}px`;
      s.top = `${at.y.toFixed(1)}px`;
      s.transform = `translate(-50%, -62%) scale(${(0.55 + 0.82 * p).toFixed(3)})`;
      s.opacity = (1 - Math.max(0, p) ** 1.4).toFixed(3);
    }
  }

  _onClearKeysAndChips() {
    for (const burst of this.bursts) burst.el.remove();
    this.bursts = [];
  }

  // ---- hit tests ---------------------------------------------------------------------

  _headHitObjects() {
    return [this.head, this.torso];
  }

  _breakProp() {
    return this.firefly.shown ? this.firefly : null;
  }

  _hitRectObjects() {
    const objects = [this.head, this.torso, this._activeBase(), this.mouseGroup];
    if (this.firefly.shown) objects.push(this.firefly.object);
    return objects;
  }

  hitTestFirefly(clientX, clientY) {
    return this.firefly.hitTest(clientX, clientY);
  }

  _disposeSpeciesResources(freed) {
    freeOnce(freed, this.bodyCoat.texture);
  }

  // ---- test surface (see the layer's) ---------------------------------------------------

  // The croak's envelope at `now`: 0 outside a croak, about 1 at its held peak.
  croakEnvelope(now) {
    return this._computeCroakEnvelope(now);
  }

  // Where a resting hand lies on the live belly.
  bellyRestPoint(side) {
    return this._getBellyRestPos(side, new THREE.Vector3());
  }

  // Copies of the tongue tip's place and of where its last strike started.
  tongueTip() {
    return { tip: this.vTongue.tipPos.clone(), from: this.vTongue.from.clone() };
  }
}

function armRadius(t) {
  return 0.13 * mix(1.24, 0.84, smoothstep(0, 0.85, t));
}
