// The spider: a round black spider behind its keyboard that types with its
// four front legs while the four rear legs stand on the desk, naps hanging
// upside down from a short thread, dangles from a silk thread while dragged,
// and during a break weaves a small web in the stage's upper right corner. A
// mini spider with a fading silk trail stands in for the mouse. Built on the
// shared renderer layer; the corner web and the mini spider are its props.

import { HEADPHONE_COLORS, NUMPAD_GAP_U, NUMPAD_WIDTH_U, NUMPAD_TOTAL_U } from './liquidCatConfig.js';
import { computeVirtualDepthGaze } from './gazeMath.js';
import {
  THREE, DeskRenderer, DeskProp, freeOnce, NEVER, nowMs, clamp, mix, easeFactor, springVelocity,
} from './deskRenderer.js';
import { JoinedParts } from './joinedParts.js';

// ---------------------------------------------------------------------------
// Easings and small helpers.

const easeInOutCubic = (v) => {
  const t = clamp(v, 0, 1);
  return t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2;
};
const easeOutCubic = (v) => 1 - (1 - clamp(v, 0, 1)) ** 3;
const sideShift = (sigma) => (sigma > 0 ? Math.PI : 0);
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// ---------------------------------------------------------------------------
// The legs.

// root: the leg's root in the body's own space; out: the knee's outward push; homeNx: a typing
// leg's home across the keyboard (0 the viewer's left end, 1 the right end).
const LEG_TABLE = Object.freeze([
  { id: 'L0', side: 'L', slot: 0, role: 'type', homeNx: 0.18, root: [-0.40, -0.07, 0.25], out: [-0.78, 0.35] },
  { id: 'L1', side: 'L', slot: 1, role: 'type', homeNx: 0.38, root: [-0.46, -0.05, 0.10], out: [-0.95, 0.12] },
  { id: 'L2', side: 'L', slot: 2, role: 'support', homeNx: 0.08, root: [-0.46, -0.04, -0.08], out: [-0.96, -0.15] },
  { id: 'L3', side: 'L', slot: 3, role: 'support', homeNx: 0.16, root: [-0.38, -0.02, -0.22], out: [-0.82, -0.38] },
  { id: 'R0', side: 'R', slot: 0, role: 'type', homeNx: 0.82, root: [0.40, -0.07, 0.25], out: [0.78, 0.35] },
  { id: 'R1', side: 'R', slot: 1, role: 'type', homeNx: 0.62, root: [0.46, -0.05, 0.10], out: [0.95, 0.12] },
  { id: 'R2', side: 'R', slot: 2, role: 'support', homeNx: 0.92, root: [0.46, -0.04, -0.08], out: [0.96, -0.15] },
  { id: 'R3', side: 'R', slot: 3, role: 'support', homeNx: 0.84, root: [0.38, -0.02, -0.22], out: [0.82, -0.38] },
].map(Object.freeze));

// A strike of a typing leg, in ms from its tap: rise, fall onto the cap, dwell, retract.
const LEG_TIMING = Object.freeze({ RISE_MS: 28, FALL_MS: 44, STRIKE_MS: 72, DWELL_MS: 115, RETRACT_MS: 185 });
const LIT_MS = LEG_TIMING.STRIKE_MS + LEG_TIMING.DWELL_MS;
const TAP_MS = LIT_MS + LEG_TIMING.RETRACT_MS;
const LEG_REST_Y = 0.44;
// Half the 60 % base's width plus a margin: how far the standing legs may reach sideways.
const SUPPORT_REACH = 1.6775;

// ---------------------------------------------------------------------------
// The body and its face.

const BODY_R = 0.51;
const BODY_SCALE = [1.08, 0.78, 0.86];
const HALO_SCALE = [1.13, 0.83, 0.91];
const EYES = Object.freeze([
  { at: [-0.168, -0.02, 0.422], rx: 0.168, ry: 0.152, turn: -0.22, tilt: -0.08, pr: 0.064 },
  { at: [0.156, 0.03, 0.422], rx: 0.158, ry: 0.158, turn: 0.21, tilt: 0.06, pr: 0.061 },
]);
const BLUSH = Object.freeze([
  { at: [-0.32, -0.13, 0.35], turn: -0.45 },
  { at: [0.32, -0.1, 0.35], turn: 0.45 },
]);
// The petting spring: a pat presses the body down, and it pops back with overshoot.
const SPIDER_PET_SPRING = Object.freeze({ press: -0.145, pop: 6.8, stiffness: 190, damping: 13.5, min: -0.34, max: 0.28 });
// The analytic boxes of the hit rectangles: centre offsets and half sizes in world units.
const BODY_HALF = Object.freeze([0.72, 0.52, 0.52]);
const MINI_HALF = Object.freeze([0.28, 0.22, 0.28]);
const KEYBOARD_HALF = Object.freeze([1.65, 0.22, 0.72]);
const LEG_BOX_PAD = 0.045;
const SILK_BOX_PAD = 0.045;
// How far the 98 % board's centre lies from the main block's, in keyboard units.
const NUMPAD_SHIFT_U = -(NUMPAD_GAP_U + NUMPAD_WIDTH_U) / 2;

// ---------------------------------------------------------------------------
// The corner web (stage pixels, screen angles: from +x toward +y, downward).

const DEG = Math.PI / 180;
const WEB_SPOKE_ANGLES = Object.freeze([96, 115.5, 135, 154.5, 174].map((a) => a * DEG));
const WEB_RING_FRACS = Object.freeze([0.25, 0.48, 0.72, 0.95]);
const WEB_WEAVE_SEC = 4.5;
const WEB_FAST_SEC = 0.35;
const WEB_RING_SAG = 0.875;
const WEB_POKE_LIFE_MS = 850;
const WEB_RIPPLE_MS = 720;
const WEB_POKES_KEPT = 4;
const WEB_INSPECT_MS = 440;
const WEB_HIT_MARGIN_PX = 22;
const WEB_PERCH = Object.freeze({ angle: WEB_SPOKE_ANGLES[2], frac: 0.48 });
const WEB_PLANE_Z = 0.52;
const webInk = (alpha) => `rgba(26, 25, 24, ${alpha.toFixed(3)})`;

// ---------------------------------------------------------------------------
// The mini spider.

const MINI_TRAIL_LIFE_MS = 1850;
const MINI_TRAIL_MIN_STEP = 0.012;
const MINI_TRAIL_MAX_PTS = 64;
const MINI_RIPPLES_KEPT = 5;
const MINI_RIPPLE_MS = 520;
const MINI_Z = 1.34;
const MINI_POINTER_MS = 2800;
const MINI_CLAMP_Z = Object.freeze([0.66, 1.94]);
const MINI_EYES = Object.freeze([
  { at: [-0.053, 0.015, 0.138], r: 0.055, turn: -0.22 },
  { at: [0.051, 0.025, 0.138], r: 0.051, turn: 0.22 },
]);

// ---------------------------------------------------------------------------
// Headphones and glasses fitted to the spider's body (bodyGroup space).

function spiderLens(s, r, at, turnY) {
  const [x, y, z] = at;
  return {
    r,
    at,
    turnY,
    gleams: [[0.028, 0.115, -0.34 * r, 0.28 * r], [0.013, 0.09, -0.14 * r, 0.18 * r]],
    temple: [[x + s * 0.94 * r, y + 0.012, z - 0.04], [s * 0.51, y + 0.02, 0.24], [s * 0.52, y + 0.02, 0], [s * 0.45, y + 0.01, -0.18]],
  };
}

const SPIDER_ACCESSORY_FIT = Object.freeze({
  colours: {
    main: '#6fa382', rim: '#3d634d', cushion: '#314e3d', accent: '#e4efe8', metal: '#8e8b84', lensOpacity: 0.15, gleamOpacity: 0.46,
  },
  classic: {
    band: [[0.565, 0.01, -0.02], [0.525, 0.255, -0.02], [0.31, 0.412, -0.02], [0, 0.452, -0.02]],
    bandR: 0.044,
    bandRimR: 0.056,
    bandSegments: [28, 10],
    cup: [0.575, 0.005, -0.02],
    cupRim: [0.118, 0.192, 0.168],
    cupSize: [0.104, 0.176, 0.154],
    cushion: { size: [0.056, 0.148, 0.132], at: [0.524, 0.005, -0.02] },
    badge: { size: [0.028, 0.074, 0.074], at: [0.654, 0.005, -0.02] },
  },
  retro: {
    wire: [[0.555, 0], [0.515, 0.245], [0.3, 0.402], [0, 0.442]],
    wireZ: [-0.02 + 0.028, -0.02 - 0.028],
    wireR: 0.012,
    wireSegments: [28, 8],
    pad: [0.568, 0, -0.02],
    padSize: [0.136, 0.058],
    padRim: [0.148, 0.068],
    padSides: 24,
    back: { size: [0.096, 0.026], sides: 20, at: [0.608, 0, -0.02] },
  },
  glasses: {
    turn: [-0.06, 0],
    sides: {
      L: spiderLens(-1, 0.202, [-0.205, -0.018, 0.482], -0.22),
      R: spiderLens(1, 0.19, [0.195, 0.028, 0.482], 0.21),
    },
    frameTube: 0.0145,
    rimTube: 0.0195,
    rivet: { size: [0.018, 0.018, 0.014], at: [0.006, 0.018, 0.01] },
    templeR: [0.0155, 0.011],
    templeSegments: [14, 8],
    bridge: [[-0.015, 0.002, 0.528], [-0.002, 0.042, 0.542], [0.016, 0.024, 0.528]],
    bridgeR: [0.0175, 0.0125],
    order: { lensRim: 6, lens: 6, frame: 7, gleam: 7, rivet: 8, templeRim: 5, temple: 6, bridgeRim: 6, bridge: 7 },
  },
});
const SPIDER_HEADPHONE_HEX = /^#[0-9a-fA-F]{6}$/;

// ---------------------------------------------------------------------------
// Cylinders laid between two points: a unit cylinder (height 1 along y)
// turned onto the segment, its radius scaled by k; a segment too short to
// have a direction collapses to nothing.

// Scratch vectors, made on first use: three.js is bound only when the first renderer is built.
let cylDir = null;
let cylUp = null;

function layCylinder(a, b, k, pos, quat, scale) {
  if (!cylDir) {
    cylDir = new THREE.Vector3();
    cylUp = new THREE.Vector3(0, 1, 0);
  }
  const dir = cylDir.subVectors(b, a);
  const len = dir.length();
  if (len < 0.0005) {
    scale.set(0, 0, 0);
    return false;
  }
  pos.addVectors(a, b).multiplyScalar(0.5);
  quat.setFromUnitVectors(cylUp, dir.multiplyScalar(1 / len));
  scale.set(k, len, k);
  return true;
}

// One part of every leg (femurs, knees, shins, feet): one shape, laid by a matrix per leg. The
// legs are drawn by a joined mesh (JoinedParts) that copies the shape by these matrices.
class LegParts {
  constructor(geometry, count) {
    this.shape = geometry;
    this.local = Array.from({ length: count }, () => new THREE.Matrix4());
    this.world = Array.from({ length: count }, () => new THREE.Matrix4());
    this._p = new THREE.Vector3();
    this._q = new THREE.Quaternion();
    this._s = new THREE.Vector3();
  }

  segment(i, a, b, k) {
    layCylinder(a, b, k, this._p, this._q, this._s);
    this.local[i].compose(this._p, this._q, this._s);
  }

  ball(i, at, k) {
    this._q.identity();
    this.local[i].compose(at, this._q, this._s.set(k, k, k));
  }

  // Carries the legs' matrices into the world from the frame of `parent` (none: already there).
  toWorld(parent = null) {
    this.local.forEach((m, i) => {
      if (parent) this.world[i].multiplyMatrices(parent.matrixWorld, m);
      else this.world[i].copy(m);
    });
  }

  // The parts for a JoinedParts in world space, shown while `holder` is.
  drawnParts(holder = null) {
    return this.world.map((matrix) => ({ shape: this.shape, matrix, node: holder }));
  }
}

// A mesh drawn by a joined mesh in world space: it keeps its place, visibility and ray casts,
// drawn no more. Its world matrix is brought up to date before the drawing syncs.
function drawnPart(mesh, hidden) {
  mesh.material = hidden;
  return { node: mesh, matrix: mesh.matrixWorld };
}

// ---------------------------------------------------------------------------
// The mini spider: the spider's stand-in for the mouse beside the keyboard. It
// crawls after the pointer, hops and sends an amber ripple on each click, and
// leaves a fading silk trail that the corner web's canvas draws.

class MiniSpider extends DeskProp {
  constructor(spider) {
    super(spider);
    const M = spider.M;
    this.x = 0;
    this.z = MINI_Z;
    this.vx = 0;
    this.vz = 0;
    this.heading = 0;
    this.walkPhase = 0;
    this.trail = [];
    this.ripples = [];
    this.lastClickSeen = NEVER;
    this.gazeX = 0;
    this.gazeY = 0;

    this.object = new THREE.Group();
    const sphere = new THREE.SphereGeometry(0.165, 22, 16);
    this.body = new THREE.Mesh(sphere, M.ink);
    this.body.scale.set(1.06, 0.78, 0.9);
    this.halo = new THREE.Mesh(sphere, M.halo);
    this.halo.scale.set(1.13, 0.85, 0.97);
    this.object.add(this.body, this.halo);

    const disc = new THREE.CircleGeometry(1, 20);
    this.pupils = MINI_EYES.map((eye) => {
      const group = new THREE.Group();
      group.position.set(...eye.at);
      group.rotation.set(-0.18, eye.turn, 0);
      const white = new THREE.Mesh(disc, M.eyeWhite);
      white.scale.set(eye.r, eye.r, 1);
      const pupil = new THREE.Mesh(disc, M.pupil);
      pupil.scale.set(0.44 * eye.r, 0.44 * eye.r, 1);
      pupil.position.z = 0.008;
      group.add(white, pupil);
      this.object.add(group);
      return { mesh: pupil, white, r: eye.r };
    });

    this.femurs = new LegParts(new THREE.CylinderGeometry(0.013, 0.015, 1, 7), 8);
    this.knees = new LegParts(new THREE.SphereGeometry(0.014, 8, 6), 8);
    this.shins = new LegParts(new THREE.CylinderGeometry(0.01, 0.013, 1, 7), 8);
    this._root = new THREE.Vector3();
    this._knee = new THREE.Vector3();
    this._tip = new THREE.Vector3();

    this.shadow = new THREE.Mesh(new THREE.CircleGeometry(0.17, 20), M.deskShadow);
    this.shadow.rotation.x = -Math.PI / 2;
    this.ground = new THREE.Group();
    this.ground.add(this.shadow);
    this._buildRipples(M);
    this._gazeAt = new THREE.Vector3();
    this._trailPt = new THREE.Vector3();
  }

  // The ripples' rings keep a mesh each for their place and showing; one mesh draws them all,
  // each ring faded by the alpha of its vertices (one colour: the order they blend in is moot).
  _buildRipples(M) {
    const ring = new THREE.RingGeometry(0.84, 1, 28);
    this.ripplePool = Array.from({ length: MINI_RIPPLES_KEPT }, () => {
      const make = () => {
        const mesh = new THREE.Mesh(ring, M.hidden);
        mesh.rotation.x = -Math.PI / 2;
        mesh.visible = false;
        this.ground.add(mesh);
        return mesh;
      };
      return { outer: make(), inner: make() };
    });
    const rings = this.ripplePool.flatMap(({ outer, inner }) => [outer, inner]);
    // The ground group is never moved: the drawing's world space is its own.
    this.rippleDrawing = new JoinedParts(rings.map((mesh) => drawnPart(mesh, M.hidden)), new THREE.MeshBasicMaterial({
      color: '#f4a236', vertexColors: true, transparent: true, depthWrite: false, side: THREE.DoubleSide,
    }), { space: this.ground });
    this._ringVertices = ring.attributes.position.count;
    const colours = new THREE.BufferAttribute(new Float32Array(rings.length * this._ringVertices * 4).fill(1), 4);
    this.rippleDrawing.mesh.geometry.setAttribute('color', colours);
  }

  get hitObject() {
    return this.body;
  }

  // Where it rests, on the mouse's side of the keyboard.
  home() {
    const spider = this.owner;
    const dir = spider.DESK_DIR;
    let x = -1.76 * dir;
    if (spider.config.showNumpad) x = dir === 1 ? -2.14 : 1.94;
    return { x, z: MINI_Z };
  }

  goHome() {
    const home = this.home();
    this.x = home.x;
    this.z = home.z;
    this.vx = 0;
    this.vz = 0;
    this.clearTrail();
  }

  clearTrail() {
    this.trail.length = 0;
    this.ripples.length = 0;
  }

  hitTest(clientX, clientY) {
    return this.owner.hits.rayHits([this.body], false, clientX, clientY).length > 0;
  }

  // The pointer as a fraction of the window, or null when it is unknown, not finite, or the
  // window has no size: a stray value would make the mini spider's position not a number.
  _pointerFraction() {
    const sm = this.owner.sm;
    const norm = sm.pointerNorm;
    if (norm && isFiniteNumber(norm.x) && isFiniteNumber(norm.y)) return norm;
    const client = sm.pointerClient;
    const w = globalThis.innerWidth;
    const h = globalThis.innerHeight;
    if (!client || !isFiniteNumber(client.x) || !isFiniteNumber(client.y) || !(w > 0 && h > 0)) return null;
    return { x: clamp(client.x / w, 0, 1), y: clamp(client.y / h, 0, 1) };
  }

  _target(now, flags) {
    const sm = this.owner.sm;
    const home = this.home();
    if (flags.isBreak) return home;
    const pointer = this._pointerFraction();
    if (pointer && now - (sm.lastMouse ?? NEVER) < MINI_POINTER_MS) {
      return { x: home.x - (pointer.x - 0.5) * 1.15, z: home.z - (pointer.y - 0.5) * 1.12 };
    }
    const wx = isFiniteNumber(sm.wigX) ? sm.wigX : 0;
    const wz = isFiniteNumber(sm.wigY) ? sm.wigY : 0;
    return { x: home.x + wx * 2.8, z: home.z + wz * 2.8 };
  }

  // Keeps clear of the keyboard, on the mouse's side.
  _clampToDesk(target) {
    const spider = this.owner;
    const u = spider.KB.unit;
    const numpad = !!spider.config.showNumpad;
    const c = spider.mainCentreX + (numpad ? NUMPAD_SHIFT_U * u : 0);
    const hw = ((numpad ? NUMPAD_TOTAL_U : 15) * u + 0.22) / 2;
    const x = spider.DESK_DIR === 1
      ? clamp(target.x, numpad ? -2.62 : -2.38, c - hw - 0.3)
      : clamp(target.x, c + hw + 0.3, numpad ? 2.48 : 2.38);
    return { x, z: clamp(target.z, MINI_CLAMP_Z[0], MINI_CLAMP_Z[1]) };
  }

  update(now, dt, flags) {
    const spider = this.owner;
    const sm = spider.sm;
    const target = this._clampToDesk(this._target(now, flags));
    this._walk(now, dt, target);

    const clickAt = isFiniteNumber(sm.mouseClickTime) ? sm.mouseClickTime : NEVER;
    if (clickAt > this.lastClickSeen) {
      this.lastClickSeen = clickAt;
      this.ripples.push({ x: this.x, z: this.z + 0.05, at: now });
      if (this.ripples.length > MINI_RIPPLES_KEPT) this.ripples.shift();
    }
    const clicking = !!sm.mouseDown || now - clickAt < 150;
    const hop = clicking ? Math.sin(clamp((now - clickAt) / 150, 0, 1) * Math.PI) * 0.075 : 0;

    const vis = clamp(spider._deskVisibility(), 0, 1);
    const shown = vis > 0.02;
    this.object.visible = shown;
    this.object.scale.setScalar(Math.max(0.001, vis));
    this.object.position.set(this.x, 0.15 + hop, this.z);
    this.object.rotation.y = 0.52 * Math.cos(this.heading);
    this.shadow.visible = shown;
    this.shadow.position.set(this.x, 0.006, this.z + 0.02);
    this.shadow.scale.setScalar(1 - 2.2 * hop);

    this._lookAround(dt, flags);
    this._walkLegs(clicking);
    this._showRipples(now);
  }

  _walk(now, dt, target) {
    const spider = this.owner;
    const k = easeFactor(dt, 12);
    const dx = (target.x - this.x) * k;
    const dz = (target.z - this.z) * k;
    const len = Math.hypot(dx, dz);
    if (len <= 0.0012) {
      this.vx *= 0.8;
      this.vz *= 0.8;
      return;
    }
    this.x += dx;
    this.z += dz;
    this.vx = dx / dt;
    this.vz = dz / dt;
    let turn = Math.atan2(dz, dx) - this.heading;
    turn = Math.atan2(Math.sin(turn), Math.cos(turn));
    this.heading += turn * easeFactor(dt, 14);
    this.walkPhase += len * 28;
    if (spider.drag.isDragging || spider.drag.dragBlend >= 0.05) return;
    const last = this.trail[this.trail.length - 1];
    if (last && Math.hypot(this.x - last.x, this.z - last.z) < MINI_TRAIL_MIN_STEP) return;
    this.trail.push({ x: this.x, z: this.z, at: now });
    if (this.trail.length > MINI_TRAIL_MAX_PTS) this.trail.shift();
  }

  _lookAround(dt, flags) {
    const spider = this.owner;
    let gx = Math.cos(this.heading);
    let gy = Math.sin(this.heading);
    const pointer = spider.sm.pointerClient;
    if (pointer && !flags.demoMouseActive) {
      const rect = spider.host.getBoundingClientRect();
      this._gazeAt.set(this.x, 0.15, this.z).project(spider.camera);
      const gaze = computeVirtualDepthGaze(pointer, rect, this._gazeAt.x, this._gazeAt.y);
      if (gaze.valid) {
        gx = clamp(gaze.dirX * 1.15, -1, 1);
        gy = clamp(gaze.dirY * 1.15, -1, 1);
      }
    }
    const k = easeFactor(dt, 11);
    this.gazeX += (gx - this.gazeX) * k;
    this.gazeY += (gy - this.gazeY) * k;
    for (const { mesh, r } of this.pupils) {
      const reach = 0.48 * r;
      let ox = this.gazeX * reach;
      let oy = -this.gazeY * reach;
      const len = Math.hypot(ox, oy);
      if (len > reach) {
        ox *= reach / len;
        oy *= reach / len;
      }
      mesh.position.set(ox, oy, 0.008);
    }
  }

  // Alternating pairs walk while it moves; the first right leg taps on a click.
  _walkLegs(clicking) {
    const speed = clamp(Math.hypot(this.vx, this.vz) / 1.35, 0, 1);
    let i = 0;
    for (const sigma of [-1, 1]) {
      for (let leg = 0; leg < 4; leg += 1) {
        const phase = this.walkPhase + (leg % 2 ? Math.PI : 0) + sideShift(sigma);
        const stepZ = Math.cos(phase) * 0.052 * speed;
        const lift = Math.max(0, Math.sin(phase)) * 0.042 * speed;
        const tap = clicking && leg === 0 && sigma > 0 ? 0.065 : 0;
        const along = (1.5 - leg) * 0.062;
        this._root.set(sigma * 0.135, -0.02, along);
        this._tip.set(sigma * (0.275 - Math.abs(leg - 1.5) * 0.018) + 0.4 * tap, -0.138 + lift - 0.25 * tap, (1.5 - leg) * 0.1 + stepZ + tap);
        this._knee.set(sigma * 0.235, 0.042 + 0.5 * lift, (this._root.z + this._tip.z) / 2);
        this.femurs.segment(i, this._root, this._knee, 1);
        this.shins.segment(i, this._knee, this._tip, 1);
        this.knees.ball(i, this._knee, 1);
        i += 1;
      }
    }
    this.object.updateMatrixWorld(true);
    for (const parts of [this.femurs, this.knees, this.shins]) parts.toWorld(this.object);
  }

  _showRipples(now) {
    const n = this.ripples.length;
    const colours = this.rippleDrawing.mesh.geometry.attributes.color;
    this.ripplePool.forEach((slot, i) => {
      const ripple = i < n ? this.ripples[n - 1 - i] : null;
      const age = ripple ? now - ripple.at : Infinity;
      const live = age < MINI_RIPPLE_MS;
      slot.outer.visible = live;
      slot.inner.visible = live;
      if (!live) return;
      const t = age / MINI_RIPPLE_MS;
      const o = easeOutCubic(t);
      [[slot.outer, 0.07 + 0.26 * o, 1], [slot.inner, 0.04 + 0.15 * o, 0.62]].forEach(([mesh, size, share], k) => {
        mesh.position.set(ripple.x, 0.016, ripple.z);
        mesh.scale.set(size, size, 1);
        const from = (2 * i + k) * this._ringVertices;
        for (let v = from; v < from + this._ringVertices; v += 1) colours.setW(v, 0.85 * (1 - t) * share);
      });
      colours.needsUpdate = true;
    });
    // The shadow's too, which the spider's drawing of the shadows copies.
    this.ground.updateMatrixWorld(true);
    this.rippleDrawing.sync();
  }

  dropOldTrail(now) {
    while (this.trail.length && now - this.trail[0].at >= MINI_TRAIL_LIFE_MS) this.trail.shift();
  }

  // The trail, first on the cleared web canvas: a smooth line through the samples and the
  // mini spider that thins and fades toward its old end.
  drawTrail(ctx, now) {
    if (this.trail.length === 0) return;
    const spider = this.owner;
    const pts = [...this.trail, { x: this.x, z: this.z, at: now }].map((p) => {
      const at = spider._projectToStage(this._trailPt.set(p.x, 0.02, p.z));
      return { x: at.x, y: at.y, at: p.at };
    });
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    const last = pts.length - 2;
    for (let i = 0; i <= last; i += 1) {
      const p0 = pts[i];
      const p1 = pts[i + 1];
      const fade = clamp(1 - (now - p1.at) / MINI_TRAIL_LIFE_MS, 0, 1) ** 1.2;
      if (fade <= 0.01) continue;
      const from = i === 0 ? p0 : midpoint(pts[i - 1], p0);
      const to = i === last ? p1 : midpoint(p0, p1);
      ctx.strokeStyle = webInk(0.82 * fade);
      ctx.lineWidth = 0.65 + 1.45 * fade;
      ctx.beginPath();
      ctx.moveTo(from.x, from.y);
      ctx.quadraticCurveTo(p0.x, p0.y, to.x, to.y);
      ctx.stroke();
    }
  }

  dispose(freed = new Set()) {
    super.dispose(freed);
    const drawn = this.rippleDrawing.mesh;
    freeOnce(freed, drawn.geometry, drawn.material, this.ripplePool[0].outer.geometry, this.shadow.geometry);
  }
}

const midpoint = (a, b) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });

// ---------------------------------------------------------------------------
// The corner web: woven during a break on the 2D canvas under the WebGL
// canvas, spoke by spoke and arc by arc, with the spider always at the point
// being spun; once woven a tap plucks it. Its update also draws the mini
// spider's trail and yields the spider's pixel target on the web.

class CornerWeb extends DeskProp {
  constructor(spider, canvas) {
    super(spider);
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.weaveProgress = 0;
    this.webFade = 0;
    this.webFastFinish = false;
    this.webTargetPolar = { ...WEB_PERCH };
    this.webCurPx = null;
    this.webPokes = [];
    this.webArriveAt = NEVER;
    this.webTravelAngle = 0;
    this._wasWebCrawling = false;
    this._webRadiusPx = 150;
    this._origin = { x: 0, y: 0 };
    this.target = { x: 0, y: 0, crawling: false, inspecting: false, angle: 0 };
    this._backing = { w: 0, h: 0 };
    this._blank = true;
  }

  // The web is on stage while it is more than faintly drawn (it has no 3D object).
  get shown() {
    return this.webFade > 0.15;
  }

  update(now, dt, flags) {
    if (flags.isBreak) {
      this.webFade = Math.min(1, this.webFade + 4.5 * dt);
      this.weaveProgress = Math.min(1, this.weaveProgress + dt / (this.webFastFinish ? WEB_FAST_SEC : WEB_WEAVE_SEC));
      if (this.weaveProgress >= 1) this.webFastFinish = false;
    } else {
      this.webFade = Math.max(0, this.webFade - 3.2 * dt);
      if (this.webFade <= 0.01) this._reset();
    }
    this._drawAndAim(now, dt);
  }

  _reset() {
    this.weaveProgress = 0;
    this.webFastFinish = false;
    this.webCurPx = null;
    this.webPokes.length = 0;
    this._wasWebCrawling = false;
    this.webTargetPolar = { ...WEB_PERCH };
  }

  // Sizes the canvas to the stage and clears it; a canvas already blank with nothing to draw
  // is left alone, so an idle spider costs the page no canvas work.
  _prepareCanvas(w, h, drawing) {
    const p = this.owner._pixelRatio;
    const bw = Math.round(w * p);
    const bh = Math.round(h * p);
    if (bw !== this._backing.w || bh !== this._backing.h) {
      this.canvas.width = bw;
      this.canvas.height = bh;
      this._backing = { w: bw, h: bh };
      this._blank = true;
    }
    if (this._blank && !drawing) return;
    this.ctx.setTransform(p, 0, 0, p, 0, 0);
    this.ctx.clearRect(0, 0, w, h);
    this._blank = !drawing;
  }

  _polarPoint(angle, dist) {
    return { x: this._origin.x + Math.cos(angle) * dist, y: this._origin.y + Math.sin(angle) * dist };
  }

  // Each drawn frame: the trail, then the web, and the spider's target on it.
  _drawAndAim(now, dt) {
    const spider = this.owner;
    const still = spider.reduceMotion;
    const w = spider._lastW;
    const h = spider._lastH;
    const ctx = this.ctx;
    const mini = spider.miniSpider;
    mini.dropOldTrail(now);
    const webShown = this.webFade > 0.01 || this.weaveProgress > 0.001;
    this._prepareCanvas(w, h, webShown || mini.trail.length > 0);
    mini.drawTrail(ctx, now);
    this.webPokes = this.webPokes.filter((p) => now - p.at < WEB_POKE_LIFE_MS);

    this._origin = { x: w - 2, y: 2 };
    const R = Math.min(0.38 * w, 0.56 * h);
    this._webRadiusPx = R;
    const polar = this.webTargetPolar;
    const base = this._polarPoint(polar.angle, polar.frac * R);
    const shiver = this._evalWebVibration(base.x, base.y, now);
    const perch = {
      x: base.x + (still ? 0 : Math.sin(now * 0.002) * 3.8) + 0.55 * shiver.x,
      y: base.y + (still ? 0 : Math.cos(now * 0.0028) * 2.6) + 0.55 * shiver.y,
    };
    if (!webShown) {
      this._aim(perch, false, now);
      return;
    }
    this._aimByPhase(perch, R, w, h, now, dt);
    const fade = clamp(this.webFade, 0, 1);
    this._drawSpokes(ctx, R, fade, now);
    this._drawRings(ctx, R, fade, now);
    this._drawRipples(ctx, R, fade, now);
  }

  _aim(point, crawling, now) {
    const t = this.target;
    t.x = point.x;
    t.y = point.y;
    t.crawling = crawling;
    t.inspecting = now - this.webArriveAt < WEB_INSPECT_MS;
    t.angle = this.webTravelAngle;
  }

  // The point on the sagging arc of ring `ring` between spokes `slot` and `slot + 1`, at `t`.
  _arcPoint(ring, slot, t) {
    const r = WEB_RING_FRACS[ring] * this._webRadiusPx;
    const a = this._polarPoint(WEB_SPOKE_ANGLES[slot], r);
    const b = this._polarPoint(WEB_SPOKE_ANGLES[slot + 1], r);
    const c = this._polarPoint((WEB_SPOKE_ANGLES[slot] + WEB_SPOKE_ANGLES[slot + 1]) / 2, WEB_RING_SAG * r);
    return bezierPoint(a, c, b, t);
  }

  _aimByPhase(perch, R, w, h, now, dt) {
    const p = this.weaveProgress;
    const origin = this._origin;
    let point;
    let crawling = true;
    if (p < 0.1) {
      const e = easeInOutCubic(p / 0.1);
      point = { x: mix(0.56 * w, origin.x - 0.14 * R, e), y: mix(0.54 * h, origin.y + 0.14 * R, e) };
    } else if (p < 0.44) {
      const k = ((p - 0.1) / 0.34) * 5;
      const i = Math.min(4, Math.floor(k));
      const l = k - i;
      const e = l < 0.58 ? easeOutCubic(l / 0.58) : 1 - easeInOutCubic((l - 0.58) / 0.42);
      point = this._polarPoint(WEB_SPOKE_ANGLES[i], mix(0.12 * R, 0.96 * R, e));
    } else if (p < 0.9) {
      const k = ((p - 0.44) / 0.46) * 16;
      const j = Math.min(15, Math.floor(k));
      const t = k - j;
      const ring = Math.floor(j / 4);
      const m = j % 4;
      point = ring % 2 ? this._arcPoint(ring, 3 - m, 1 - t) : this._arcPoint(ring, m, t);
    } else if (p < 0.995) {
      const s = easeInOutCubic((p - 0.9) / 0.095);
      const from = this._polarPoint(WEB_SPOKE_ANGLES[0], 0.95 * R);
      point = { x: mix(from.x, perch.x, s), y: mix(from.y, perch.y, s) };
      crawling = s < 0.72;
    } else {
      this._scurry(perch, now, dt);
      return;
    }
    this.webCurPx = point;
    this._aim(point, crawling, now);
  }

  // The woven web: the spider eases to its perch point, at least 460 px a second.
  _scurry(perch, now, dt) {
    if (!this.webCurPx) this.webCurPx = { ...perch };
    const cur = this.webCurPx;
    const dx = perch.x - cur.x;
    const dy = perch.y - cur.y;
    const d = Math.hypot(dx, dy);
    if (d > 3.5) {
      const move = Math.min(d, Math.max(d * (1 - Math.exp(-10 * dt)), 460 * dt));
      cur.x += (dx / d) * move;
      cur.y += (dy / d) * move;
      this.webTravelAngle = Math.atan2(dy, dx);
      this._wasWebCrawling = true;
      this._aim(cur, true, now);
      return;
    }
    cur.x = perch.x;
    cur.y = perch.y;
    if (this._wasWebCrawling) {
      this._wasWebCrawling = false;
      this.webArriveAt = now;
    }
    this._aim(cur, false, now);
  }

  _strokeStyle(ctx, alpha, width) {
    ctx.strokeStyle = webInk(alpha);
    ctx.lineWidth = width;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
  }

  _drawSpokes(ctx, R, fade, now) {
    const sp = clamp((this.weaveProgress - 0.1) / 0.34, 0, 1);
    this._strokeStyle(ctx, 0.86 * fade, 1.4);
    const o = this._origin;
    WEB_SPOKE_ANGLES.forEach((angle, i) => {
      const l = clamp(sp * 5 - i, 0, 1);
      const e = l < 0.58 ? easeOutCubic(l / 0.58) : 1;
      if (e <= 0.01) return;
      const end = this._polarPoint(angle, R * e);
      const mx = (o.x + end.x) / 2;
      const my = (o.y + end.y) / 2;
      const shiver = this._evalWebVibration(mx, my, now);
      ctx.beginPath();
      ctx.moveTo(o.x, o.y);
      ctx.quadraticCurveTo(mx + shiver.x, my + shiver.y, end.x, end.y);
      ctx.stroke();
    });
  }

  _drawRings(ctx, R, fade, now) {
    const rp = clamp((this.weaveProgress - 0.44) / 0.46, 0, 1);
    if (rp <= 0) return;
    this._strokeStyle(ctx, 0.78 * fade, 1.15);
    const shifted = (pt, share) => {
      const s = this._evalWebVibration(pt.x, pt.y, now);
      return { x: pt.x + s.x * share, y: pt.y + s.y * share };
    };
    WEB_RING_FRACS.forEach((frac, ring) => {
      const r = frac * R;
      for (let m = 0; m < 4; m += 1) {
        const share = clamp(rp * 16 - (4 * ring + m), 0, 1);
        if (share <= 0.001) continue;
        const slot = ring % 2 ? 3 - m : m;
        const a = shifted(this._polarPoint(WEB_SPOKE_ANGLES[slot], r), 0.5);
        const b = shifted(this._polarPoint(WEB_SPOKE_ANGLES[slot + 1], r), 0.5);
        const c = shifted(this._polarPoint((WEB_SPOKE_ANGLES[slot] + WEB_SPOKE_ANGLES[slot + 1]) / 2, WEB_RING_SAG * r), 1.15);
        const [start, end] = ring % 2 ? [b, a] : [a, b];
        const control = { x: mix(start.x, c.x, share), y: mix(start.y, c.y, share) };
        const stop = bezierPoint(start, c, end, share);
        ctx.beginPath();
        ctx.moveTo(start.x, start.y);
        ctx.quadraticCurveTo(control.x, control.y, stop.x, stop.y);
        ctx.stroke();
      }
    });
  }

  _drawRipples(ctx, R, fade, now) {
    for (const poke of this.webPokes) {
      const age = now - poke.at;
      if (age >= WEB_RIPPLE_MS) continue;
      const t = age / WEB_RIPPLE_MS;
      const at = this._polarPoint(poke.angle, poke.frac * R);
      this._circle(ctx, at, 4 + easeOutCubic(t) * 26, 0.58 * (1 - t) * fade, 1.25 - 0.75 * t);
      if (t > 0.12) {
        const t2 = (t - 0.12) / 0.88;
        this._circle(ctx, at, 2 + easeOutCubic(t2) * 16, 0.34 * (1 - t2) * fade, 0.9 - 0.45 * t2);
      }
    }
  }

  _circle(ctx, at, radius, alpha, width) {
    ctx.strokeStyle = webInk(alpha);
    ctx.lineWidth = width;
    ctx.beginPath();
    ctx.arc(at.x, at.y, radius, 0, Math.PI * 2);
    ctx.stroke();
  }

  // How far a strand at a pixel point is displaced by the live plucks: a damped shake across
  // each poked spoke's direction, strongest near the poke.
  _evalWebVibration(x, y, now) {
    const out = { x: 0, y: 0 };
    if (this.webPokes.length === 0 || this.owner.reduceMotion) return out;
    const R = this._webRadiusPx;
    const sigma2 = Math.max(1, (0.36 * R) ** 2);
    for (const poke of this.webPokes) {
      const age = now - poke.at;
      if (age < 0 || age > WEB_POKE_LIFE_MS) continue;
      const at = this._polarPoint(poke.angle, poke.frac * R);
      const prox = Math.exp(-((x - at.x) ** 2 + (y - at.y) ** 2) / sigma2);
      if (prox < 0.02) continue;
      const amp = Math.sin(age * 0.038) * Math.exp(-age / 240) * 5.2 * prox;
      out.x += -Math.sin(poke.angle) * amp;
      out.y += Math.cos(poke.angle) * amp;
    }
    return out;
  }

  // The page point in stage pixels with its distance and screen angle from the web's origin,
  // or null when it lies off the canvas.
  _webPolarOf(clientX, clientY) {
    const rect = this.owner.canvas.getBoundingClientRect();
    const x = clientX - rect.left;
    const y = clientY - rect.top;
    if (!(x >= 0 && y >= 0 && x <= rect.width && y <= rect.height)) return null;
    const dx = x - (rect.width - 2);
    const dy = y - 2;
    let angle = Math.atan2(dy, dx);
    if (angle < 0) angle += 2 * Math.PI;
    return { dist: Math.hypot(dx, dy), angle };
  }

  hitTest(clientX, clientY) {
    if (this.webFade < 0.12 && this.owner.breakBlend < 0.12) return false;
    const at = this._webPolarOf(clientX, clientY);
    if (!at || at.dist > this._webRadiusPx + WEB_HIT_MARGIN_PX) return false;
    const first = WEB_SPOKE_ANGLES[0];
    const last = WEB_SPOKE_ANGLES[WEB_SPOKE_ANGLES.length - 1];
    return at.angle >= first - 0.18 && at.angle <= last + 0.18;
  }

  // Plucks the web at the point: the strands there shiver, a ripple spreads and the spider
  // scurries to the spot (a weave still under way finishes fast).
  poke(clientX, clientY) {
    if (!this.hitTest(clientX, clientY)) return false;
    const at = this._webPolarOf(clientX, clientY);
    const first = WEB_SPOKE_ANGLES[0];
    const last = WEB_SPOKE_ANGLES[WEB_SPOKE_ANGLES.length - 1];
    const angle = clamp(at.angle, first + 0.05, last - 0.05);
    const frac = clamp(at.dist / Math.max(40, this._webRadiusPx), 0.2, 0.9);
    this.webTargetPolar = { angle, frac };
    this.webPokes.push({ angle, frac, at: nowMs() });
    while (this.webPokes.length > WEB_POKES_KEPT) this.webPokes.shift();
    if (this.weaveProgress < 0.995) this.webFastFinish = true;
    this._wasWebCrawling = true;
    return true;
  }

  // How far the drawn web reaches from its origin in pixels: its radius, the strands' width
  // and shiver, and the live ripples around their pokes.
  reachPx(now) {
    let reach = this._webRadiusPx + (this.webPokes.length ? 7 : 2);
    for (const poke of this.webPokes) {
      if (now - poke.at < WEB_RIPPLE_MS) reach = Math.max(reach, poke.frac * this._webRadiusPx + 32);
    }
    return reach;
  }

  // The web's place on the stage: its origin (stage pixels) and radius, as last laid out.
  layout() {
    return { origin: { ...this._origin }, radius: this._webRadiusPx };
  }
}

function bezierPoint(a, c, b, t) {
  const u = 1 - t;
  return { x: u * u * a.x + 2 * u * t * c.x + t * t * b.x, y: u * u * a.y + 2 * u * t * c.y + t * t * b.y };
}

// ---------------------------------------------------------------------------
// The spider.

export class SpiderPetRenderer extends DeskRenderer {
  static SPECIES_VALUES = {
    cam: [0, 4.95, 10.35],
    look: [0, 1.15, 0.45],
    viewport: { fovTall: 29, noSize: 'fallback', minW: 0, minH: 0 },
    visualStepCap: 0.06,
    drainQueues: 'every',
    calm: { since: ['lastInput'], flag: true, unpetted: true, particlesAsleep: false },
    fixedSkin: 'ink_spider',
    halo: false,
    unit: 0.185,
    z0: 0.96,
    keyTop: 0.205,
    deskDx: 0.32,
    mouse: false,
    base: { height: 0.105, y: 0.01 },
    caps: { inset: 0.034, radius: 0.034, rest: 0.15, pressed: 0.1, ownColours: true },
    keyPress: { rate: 28 },
    keyGlow: { held: 'rise', heldRate: 0.65, fall: 'ease', fallRate: 12 },
    landLights: false,
    keysClearWithChips: false,
    deskChangeClears: false,
    privacyClears: 'while',
    desk: { jolt: false, shock: false, sink: 0.24, thump: 0.02 },
    drag: { liftSwing: 1.4, dropBounce: -4.6 },
    cursor: { rules: ['held', 'sleepGrab', 'headOrSolid'], petSideSign: -1 },
    particleKinds: ['heart'],
    particles: { heart: { anchor: [0, 0.52, 0.1], rise: 46 } },
    sparkles: [
      { dx: -16, dy: -12, delay: 0, text: '✦', heart: false },
      { dx: 18, dy: -16, delay: 65, text: '♥', heart: true },
      { dx: null, dy: -22, delay: 110, text: '✦', heart: false },
    ],
    sparkleJitter: 12,
    sparkleFallback: { y: 0.45, lastStage: true },
    zzzOffset: [0.58, 0.22, 0.1],
    zzzFontRatio: 0.052,
    clock: { ratio: 0.36, hitPad: 0.012 },
    chips: { birth: 'frame', match: 'key', stack: 'none', tap: 'endTime', release: 'minTap', labelFallback: true },
  };

  // ---- construction --------------------------------------------------------------

  _buildUnderlay() {
    this.webCanvas = document.createElement('canvas');
    this.webCanvas.className = 'spider-web-canvas';
    this.host.appendChild(this.webCanvas);
  }

  _buildModel() {
    this._initSpiderState();
    this._buildSpiderMaterials();
    this._buildDeskShadows();
    this._buildBody();
    this._buildThreads();
    this._buildLegRig();
    this.miniSpider = this._addProp(new MiniSpider(this));
    this.scene.add(this.miniSpider.object, this.miniSpider.ground);
    this.cornerWeb = this._addProp(new CornerWeb(this, this.webCanvas));
    this._joinDrawnParts();
    this.petGroup = this.spiderGroup;
    this.headGroup = this.bodyGroup;
    this.torsoGroup = null;
    // The rub of a petting stroke is the pointer's own movement; the layer's listener, bound
    // after this one, reads it when it reports the stroke.
    this._pointerMovePx = 0;
    this.pointer.listenTo(this.canvas, 'pointermove', (e) => {
      this._pointerMovePx = Math.hypot(Number(e.movementX) || 0, Number(e.movementY) || 0);
    });
  }

  _initSpiderState() {
    this.spiderPos = new THREE.Vector3(this.DESK_DX * this.DESK_DIR, 1.08, 0.06);
    this.spiderScale = 1;
    this.spiderRotX = 0.14;
    this.spiderRotY = 0;
    this.spiderRotZ = -0.04;
    this.sleepBlend = 0;
    this.breakBlend = 0;
    this.dragSpin = 0;
    this.dragSpinVel = 0;
    this._squash = 0;
    this.petSpringPos = 0;
    this.petSpringVel = 0;
    this.petSideSmooth = 0;
    this.petRubImpulse = 0;
    this._wasPetted = false;
    this.bodyShiftX = 0;
    this.turn = 0;
    this.nod = 0;
    this.gazeX = 0;
    this.gazeY = 0;
    this._lastStruckNx = 0.5;
    this._lastStruckRow = 2;
    this._deskPlaced = false;
    this.legStates = LEG_TABLE.map((leg) => ({
      ...leg, tapAt: NEVER, held: false, code: null, targetNx: leg.homeNx, targetRow: 1,
    }));
    this.typingLegs = this.legStates.filter((leg) => leg.role === 'type');
    this.legByCode = new Map();
    this._prevDownCodes = new Set();
    this._webWorld = new THREE.Vector3();
    this._silkTop = new THREE.Vector3();
    this._silkBottom = new THREE.Vector3();
    this._goal = new THREE.Vector3();
    this._legBox = new THREE.Box3();
    this._silkBox = new THREE.Box3();
    this._rectBox = new THREE.Box3();
  }

  _buildSpiderMaterials() {
    const halo = this._hullMat('#6d6b65');
    // Without depth writes the grey shell never cuts through the rear legs.
    halo.depthWrite = false;
    const clear = new THREE.MeshBasicMaterial({ colorWrite: false, depthWrite: false });
    this.M = {
      ink: this._flatMat('#111111'),
      halo,
      hit: clear,
      // Parts drawn by a joined mesh keep a mesh of their own in this material.
      hidden: this._invisibleMat(),
      eyeWhite: this._decalMat('#ffffff', 1),
      pupil: this._decalMat('#111111', 2),
      shutWhite: this._decalMat('#ffffff', 2),
      shutInk: this._decalMat('#111111', 3),
      blush: this._decalMat('#f08f9c', 1),
      napThread: this._softMat({ color: '#1e1d1b', opacity: 0.88 }),
      deskShadow: this._softMat({ color: '#e8e0cf', opacity: 0.52 }),
      silkRim: this._softMat({ color: '#5a5650', opacity: 0.56 }),
      silkCore: this._softMat({ color: '#ffffff', opacity: 0.96 }),
    };
  }

  // A flat shadow slab under each keyboard base, shown with its base.
  _buildDeskShadows() {
    const u = this.KB.unit;
    const depth = 5 * u + 0.22 + 0.14;
    this.deskShadows = [this.boardBase, this.boardBase98].map((base, i) => {
      const width = (i === 0 ? 15 : NUMPAD_TOTAL_U) * u + 0.22 + 0.14;
      const slab = new THREE.Mesh(this._roundedSlab(width, depth, 0.16, 0.008), this.M.deskShadow);
      slab.position.set(base.position.x, 0.002, base.position.z + 0.05);
      this.board.add(slab);
      return { slab, base };
    });
  }

  _buildBody() {
    const M = this.M;
    this.spiderGroup = new THREE.Group();
    this.bodyGroup = new THREE.Group();
    this.spiderGroup.add(this.bodyGroup);
    this.scene.add(this.spiderGroup);

    const sphere = new THREE.SphereGeometry(BODY_R, 32, 22);
    this.bodyMesh = new THREE.Mesh(sphere, M.ink);
    this.bodyMesh.scale.set(...BODY_SCALE);
    this.bodyHalo = new THREE.Mesh(sphere, M.halo);
    this.bodyHalo.scale.set(...HALO_SCALE);
    // Larger than the body so hovers and quick taps never miss its silhouette. It is never
    // drawn: rays and boxes take hidden objects too.
    this.bodyHitMesh = new THREE.Mesh(new THREE.SphereGeometry(0.57, 16, 12), M.hit);
    this.bodyHitMesh.scale.set(1.15, 0.88, 0.95);
    this.bodyHitMesh.visible = false;
    this.bodyGroup.add(this.bodyHalo, this.bodyMesh, this.bodyHitMesh);

    this.deskShadow = new THREE.Mesh(new THREE.CircleGeometry(0.52, 24), M.deskShadow);
    this.deskShadow.rotation.x = -Math.PI / 2;
    this.scene.add(this.deskShadow);

    this._buildEyes();
    this.blush = BLUSH.map(({ at, turn }) => {
      const mesh = new THREE.Mesh(new THREE.CircleGeometry(1, 20), M.blush);
      mesh.position.set(...at);
      mesh.rotation.y = turn;
      mesh.visible = false;
      this.bodyGroup.add(mesh);
      return mesh;
    });

    this.headphonesGroup = new THREE.Group();
    this.bodyGroup.add(this.headphonesGroup);
    this._buildAccessories(SPIDER_ACCESSORY_FIT);
  }

  _buildEyes() {
    const M = this.M;
    const disc = new THREE.CircleGeometry(1, 28);
    const arc = new THREE.TorusGeometry(0.1, 0.023, 8, 20, 0.82 * Math.PI);
    this.eyes = EYES.map((shape) => {
      const group = new THREE.Group();
      group.position.set(...shape.at);
      group.rotation.set(-0.1, shape.turn, shape.tilt);
      const sclera = new THREE.Mesh(disc, M.eyeWhite);
      sclera.scale.set(shape.rx, shape.ry, 1);
      const pupil = new THREE.Mesh(disc, M.pupil);
      pupil.scale.set(shape.pr, shape.pr, 1);
      pupil.position.z = 0.012;
      const happy = new THREE.Mesh(arc, M.shutWhite);
      happy.rotation.z = 0.09 * Math.PI;
      happy.position.set(0, -0.028, 0.016);
      const sleep = new THREE.Mesh(arc, M.shutInk);
      sleep.scale.setScalar(0.84);
      sleep.rotation.z = 0.09 * Math.PI;
      sleep.position.set(0, -0.02, 0.018);
      const blink = new THREE.Mesh(new THREE.PlaneGeometry(1.45 * shape.rx, 0.036), M.shutWhite);
      blink.position.z = 0.016;
      for (const mesh of [happy, sleep, blink]) mesh.visible = false;
      group.add(sclera, pupil, happy, sleep, blink);
      this.bodyGroup.add(group);
      return { shape, sclera, pupil, happy, sleep, blink };
    });
  }

  _buildThreads() {
    const M = this.M;
    this.sleepSilk = new THREE.Mesh(new THREE.CylinderGeometry(0.013, 0.013, 1, 6), M.napThread);
    this.sleepSilk.visible = false;
    this.dragSilkRim = this._makeSilkTube(M.silkRim, 2);
    this.dragSilkCore = this._makeSilkTube(M.silkCore, 3);
    this.silkKnot = new THREE.Mesh(new THREE.SphereGeometry(0.042, 10, 8), M.silkCore);
    this.silkKnot.visible = false;
    this.scene.add(this.sleepSilk, this.dragSilkRim, this.dragSilkCore, this.silkKnot);
    this._silkPts = Array.from({ length: 13 }, () => new THREE.Vector3());
    this._silkCtrl = new THREE.Vector3();
    this._silkTan = new THREE.Vector3();
    this._silkNrm = new THREE.Vector3();
    this._silkBin = new THREE.Vector3();
    this._cylPos = new THREE.Vector3();
    this._cylQuat = new THREE.Quaternion();
    this._cylScale = new THREE.Vector3();
  }

  // A tube of 12 segments by 6 sides (13 rings of 7 vertices, the last repeating the first),
  // rewritten in place every frame.
  _makeSilkTube(material, order) {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(13 * 7 * 3), 3));
    const index = [];
    for (let i = 0; i < 12; i += 1) {
      for (let j = 0; j < 6; j += 1) {
        const a = i * 7 + j;
        const b = a + 7;
        index.push(a, b, a + 1, a + 1, b, b + 1);
      }
    }
    geometry.setIndex(index);
    const mesh = new THREE.Mesh(geometry, material);
    mesh.frustumCulled = false;
    mesh.renderOrder = order;
    mesh.visible = false;
    return mesh;
  }

  _buildLegRig() {
    this.legParts = {
      femur: new LegParts(new THREE.CylinderGeometry(0.034, 0.04, 1, 10), 8),
      knee: new LegParts(new THREE.SphereGeometry(0.038, 10, 8), 8),
      tibia: new LegParts(new THREE.CylinderGeometry(0.026, 0.034, 1, 10), 8),
      foot: new LegParts(new THREE.SphereGeometry(0.03, 10, 8), 8),
    };
    this.legRig = new Map(LEG_TABLE.map((leg) => [leg.id, { curTip: new THREE.Vector3(), placed: false }]));
    this._legRoot = new THREE.Vector3();
    this._legKnee = new THREE.Vector3();
    this._legTip = new THREE.Vector3();
    this._legHang = new THREE.Vector3();
    this._legPush = new THREE.Vector3();
  }

  // ---- desk ------------------------------------------------------------------------

  get kbCenterX() {
    return this.mainCentreX;
  }

  _applyDeskDir() {
    for (const { slab, base } of this.deskShadows) {
      slab.visible = base.visible;
      slab.position.x = base.position.x;
    }
    // The first placement, at construction: the spider perches and its mini spider rests on
    // the sides the config chose.
    if (!this._deskPlaced) {
      this._deskPlaced = true;
      this.spiderPos.x = this.kbCenterX;
      this.miniSpider.goHome();
    }
  }

  _onDeskChange() {
    this.miniSpider.goHome();
  }

  _deskVisibility() {
    return clamp(1 - easeInOutCubic(this.drag.dragBlend / 0.72), 0, 1);
  }

  // Keys the typing legs struck light for the strike and dwell, also after a quick release.
  _addPressedKeys(pressed, now) {
    if (this.config.privacyMode) return;
    for (const leg of this.typingLegs) {
      if (!leg.code || now - leg.tapAt >= LIT_MS) continue;
      const k = this._getKeyObj(leg.code);
      if (k) pressed.add(k);
    }
  }

  // ---- legs: dispatch ------------------------------------------------------------------

  _everyFrame(now) {
    this._syncKeysFromStateMachine(now);
  }

  // Gives every newly held key to a typing leg and frees the legs of released keys.
  _syncKeysFromStateMachine(now) {
    const down = this.sm.down;
    const prev = this._prevDownCodes;
    for (const code of [...prev]) {
      if (down && down.has(code)) continue;
      prev.delete(code);
      const leg = this.legByCode.get(code);
      this.legByCode.delete(code);
      if (leg && ![...this.legByCode.values()].includes(leg)) leg.held = false;
    }
    if (!down) return;
    for (const code of down.keys()) {
      if (prev.has(code)) continue;
      prev.add(code);
      this._strikeFor(code, now);
    }
  }

  _strikeFor(heldCode, now) {
    let nx;
    let row;
    let code = null;
    if (this.config.privacyMode) {
      nx = 0.15 + Math.random() * 0.7;
      row = Math.floor(Math.random() * 5);
    } else {
      const k = this._getKeyObj(heldCode);
      if (k) {
        nx = k.nx;
        row = k.row;
        code = k.code;
      } else {
        nx = 0.2 + Math.random() * 0.6;
        row = 2;
      }
    }
    const leg = this._chooseFrontLeg(nx, now);
    Object.assign(leg, { tapAt: now, held: true, code, targetNx: nx, targetRow: row });
    this.legByCode.set(heldCode, leg);
    this._lastStruckNx = nx;
    this._lastStruckRow = row;
    this._squash = Math.min(1, Math.max(this._squash, 0.85));
  }

  // The typing leg of the target's side whose home is nearest, passing over legs that hold a
  // key or struck just now: quick repeats on one side alternate between its two legs.
  _chooseFrontLeg(nx, now) {
    const side = nx < 0.5 ? 'L' : 'R';
    let best = null;
    let bestScore = Infinity;
    for (const leg of this.typingLegs) {
      if (leg.side !== side) continue;
      const since = now - leg.tapAt;
      let busy = 0;
      if (leg.held) busy = 1.5;
      else if (since < LIT_MS) busy = 0.9;
      const recent = since < 300 ? (1 - since / 300) * 0.28 : 0;
      const score = Math.abs(leg.homeNx - nx) + busy + recent;
      if (score < bestScore) {
        best = leg;
        bestScore = score;
      }
    }
    return best;
  }

  // ---- blends and springs ----------------------------------------------------------------

  _updatePoseBlends(now, dt, flags) {
    const sm = this.sm;
    const wave = (v) => (this.reduceMotion ? 0 : v);
    this._squash *= Math.exp(-14 * dt);

    this._stepPetSpring(dt, !!sm.pet, SPIDER_PET_SPRING);
    const side = isFiniteNumber(sm.petSide) && sm.petSide !== 0 ? sm.petSide : -1;
    this.petSideSmooth += ((flags.happy ? side : 0) - this.petSideSmooth) * easeFactor(dt, 11);

    const d = this.drag;
    const dragging = d.isDragging;
    d.dragBlend += ((dragging ? 1 : 0) - d.dragBlend) * easeFactor(dt, dragging ? 13 : 11);
    if (!dragging) {
      d.dragVx *= Math.exp(-12 * dt);
      d.dragVy *= Math.exp(-12 * dt);
      d.dragOffsetX *= Math.exp(-14 * dt);
      d.dragOffsetY *= Math.exp(-14 * dt);
    }
    const swingGoal = dragging ? clamp(-d.dragVx * 0.24, -0.58, 0.58) : 0;
    d.dragSwingVel = springVelocity(d.dragSwing, d.dragSwingVel, swingGoal, 135, 10.5, dt);
    d.dragSwing = clamp(d.dragSwing + d.dragSwingVel * dt, -0.78, 0.78);
    const spinGoal = dragging ? clamp(-d.dragVx * 0.22 + Math.sin(now * 0.004) * 0.14, -0.55, 0.55) : 0;
    this.dragSpinVel = springVelocity(this.dragSpin, this.dragSpinVel, spinGoal, 48, 5.2, dt);
    this.dragSpin = clamp(this.dragSpin + this.dragSpinVel * dt, -0.68, 0.68);
    const stretchGoal = dragging ? clamp(d.dragVy * 0.09, -0.18, 0.28) : 0;
    d.dragStretch += (stretchGoal - d.dragStretch) * easeFactor(dt, 12);
    d.dragBounceVel = springVelocity(d.dragBounce, d.dragBounceVel, 0, 210, 14, dt);
    d.dragBounce = clamp(d.dragBounce + d.dragBounceVel * dt, -0.35, 0.35);

    this.sleepBlend += ((flags.asleep ? 1 : 0) - this.sleepBlend) * easeFactor(dt, 7.5);
    this.breakBlend += ((flags.isBreak ? 1 : 0) - this.breakBlend) * easeFactor(dt, 6.5);
    this._rubWiggle = wave(Math.sin(now * 0.015) * (0.045 + this.petRubImpulse * 0.085));
  }

  _speciesCalm() {
    const near = (v, tol) => Math.abs(v) <= tol;
    return near(this.drag.dragBlend, 0.004) && near(this.drag.dragSwing, 0.004) && near(this.drag.dragBounce, 0.004)
      && near(this.petSpringPos, 0.004) && near(this.petSpringVel, 0.01)
      && this.miniSpider.trail.length === 0 && this.cornerWeb.webPokes.length === 0;
  }

  // ---- one drawn frame: body, threads, eyes, legs ----------------------------------------

  _updatePet(now, dt, flags) {
    const gaze = this._spiderGaze();
    const web = this.cornerWeb.target;
    this._steerBody(now, dt, flags, gaze, web);
    this._placeBody(now, dt, flags, web);
    this.spiderGroup.updateMatrixWorld(true);
    this._layThreads(now);
    this._updateAccessories(flags);
    this._layFace(now, dt, flags, gaze);
    this._placeLegs(now, dt, flags);
    this._drawJoined();
  }

  // The spider and its mini spider drawn as one mesh per material: ink (bodies and legs),
  // halos, eye whites, pupils, closed eyes, blushes, and the shadows on the desk.
  _joinDrawnParts() {
    const { M } = this;
    const mini = this.miniSpider;
    const part = (mesh) => drawnPart(mesh, M.hidden);
    const legs = Object.values(this.legParts).flatMap((parts) => parts.drawnParts());
    const miniLegs = [mini.femurs, mini.knees, mini.shins].flatMap((parts) => parts.drawnParts(mini.object));
    const shadows = [this.deskShadow, mini.shadow, ...this.deskShadows.map(({ slab }) => slab)];
    const join = (parts, material, order = 0) => new JoinedParts(parts, material, { space: this.scene, order });
    this.drawings = [
      join([part(this.bodyMesh), ...legs, part(mini.body), ...miniLegs], M.ink),
      join([part(this.bodyHalo), part(mini.halo)], M.halo, -2),
      join([...this.eyes.map((eye) => part(eye.sclera)), ...mini.pupils.map(({ white }) => part(white))], M.eyeWhite),
      join([...this.eyes.map((eye) => part(eye.pupil)), ...mini.pupils.map(({ mesh }) => part(mesh))], M.pupil),
      join(this.eyes.flatMap((eye) => [part(eye.happy), part(eye.blink)]), M.shutWhite),
      join(this.eyes.map((eye) => part(eye.sleep)), M.shutInk),
      join(this.blush.map(part), M.blush),
      join(shadows.map(part), M.deskShadow, -1),
    ];
  }

  // After the frame's posing: brings the parts' world matrices up to date and copies the
  // parts that moved into their drawings.
  _drawJoined() {
    this.spiderGroup.updateMatrixWorld(true);
    this.deskShadow.updateMatrixWorld();
    for (const { slab } of this.deskShadows) slab.updateWorldMatrix(true, false);
    for (const drawing of this.drawings) drawing.sync();
  }

  _spiderGaze() {
    const pointer = this.sm.pointerClient;
    const rect = this.host.getBoundingClientRect();
    if (!pointer || !(rect.width > 0 && rect.height > 0)) return { valid: false, dirX: 0, dirY: 0 };
    this.proj.copy(this.spiderPos).project(this.camera);
    return computeVirtualDepthGaze(pointer, rect, this.proj.x, this.proj.y);
  }

  _turnGoal(flags, gaze, web) {
    const act = this.sm.act;
    if (flags.asleep) return 0;
    if (flags.happy) return this.petSideSmooth * 0.22 + this._rubWiggle;
    if (flags.isBreak) return !web.crawling && gaze.valid ? clamp(gaze.dirX * 0.28, -0.26, 0.22) : 0;
    if (flags.follow && gaze.valid) return clamp(gaze.dirX * 0.4, -0.34, 0.34);
    if (flags.mousing) return -0.24 * this.DESK_DIR;
    if (flags.looking) return clamp((this._lastStruckNx - 0.5) * 0.34, -0.24, 0.24);
    if (act === 'lookL' || act === 'lookR') return act === 'lookL' ? -0.34 : 0.34;
    if (gaze.valid && !flags.typing) return clamp(gaze.dirX * 0.24, -0.22, 0.22);
    return 0;
  }

  _nodGoal(flags, gaze, web) {
    if (flags.asleep) return 0;
    if (flags.happy) return -0.09 - Math.max(0, -this.petSpringPos) * 0.38;
    if (flags.isBreak) return !web.crawling && gaze.valid ? clamp(gaze.dirY * 0.22, -0.16, 0.2) : 0;
    if (flags.looking) return 0.18;
    if (flags.follow && gaze.valid) return clamp(gaze.dirY * 0.3, -0.2, 0.28);
    if (flags.mousing) return 0.16;
    if (gaze.valid && !flags.typing) return clamp(gaze.dirY * 0.18, -0.14, 0.18);
    return 0;
  }

  _steerBody(now, dt, flags, gaze, web) {
    const happy = !!flags.happy;
    this.turn += (this._turnGoal(flags, gaze, web) - this.turn) * easeFactor(dt, happy ? 10 : 7);
    this.nod += (this._nodGoal(flags, gaze, web) - this.nod) * easeFactor(dt, happy ? 10 : 6);
    const leaning = flags.typing && !flags.asleep && !flags.isBreak;
    const shiftGoal = leaning ? clamp((this._lastStruckNx - 0.5) * 0.62, -0.38, 0.38) : 0;
    this.bodyShiftX += (shiftGoal - this.bodyShiftX) * easeFactor(dt, 7.5);
  }

  // Blends the four postures (perched, web, nap, thread) into the body's goal and eases there.
  _placeBody(now, dt, flags, web) {
    const wave = (v) => (this.reduceMotion ? 0 : v);
    const happy = !!flags.happy;
    const kb = this.kbCenterX;
    const bb = easeInOutCubic(this.breakBlend);
    const sb = easeInOutCubic(this.sleepBlend);
    const db = easeInOutCubic(this.drag.dragBlend);
    const d = this.petSpringPos * 0.42;

    const perchX = kb + this.bodyShiftX + (happy ? this.petSideSmooth * 0.04 : 0);
    const perchY = 1.08 - this._squash * 0.07 + d + wave(Math.sin(now * 0.0038) * 0.016);
    const sway = wave(Math.sin(now * 0.0018) * 0.11);
    const bob = wave(Math.cos(now * 0.0024) * 0.035);
    const webAt = this._cssToWorldOnZ(web.x, web.y, WEB_PLANE_Z, this._webWorld);
    const goal = this._goal.set(mix(perchX, webAt.x, bb), mix(perchY, webAt.y + d * 0.65, bb), mix(0.06, webAt.z, bb));
    goal.set(mix(goal.x, kb + sway, sb), mix(goal.y, 1.78 + bob, sb), mix(goal.z, 0.38, sb));
    const anchor = this._silkAnchor(this._silkTop);
    const L = 1.54 + this.drag.dragStretch * 0.45;
    const hangX = anchor.x + Math.sin(this.drag.dragSwing) * L * 0.92;
    const hangY = anchor.y - Math.cos(this.drag.dragSwing) * L + wave(Math.sin(now * 0.0085) * 0.038);
    goal.set(mix(goal.x, hangX, db), mix(goal.y, hangY, db) + this.drag.dragBounce * 0.16, mix(goal.z, 0.44, db));

    const petTilt = happy ? this.petSideSmooth * 0.22 + this._rubWiggle * 0.85 : 0;
    let webZ;
    if (web.crawling) webZ = clamp(Math.cos(web.angle) * 0.22, -0.22, 0.22) + wave(Math.sin(now * 0.022) * 0.12);
    else {
      const a = clamp((now - this.cornerWeb.webArriveAt) / WEB_INSPECT_MS, 0, 1);
      webZ = 0.12 + wave(Math.sin(2 * Math.PI * a) * 0.16 * (1 - a)) + wave(Math.sin(now * 0.002) * 0.05);
    }
    webZ += petTilt * 0.75;
    const rotY = mix(mix(mix(this.turn, -0.14 + this.turn + wave(Math.sin(now * 0.0018) * 0.06), bb), sway * 0.8, sb), this.dragSpin, db);
    const rotX = mix(mix(mix(0.12 + this.nod, -0.06 + this.nod, bb), 0.04, sb), 0.06 + clamp(-this.drag.dragVy * 0.055, -0.18, 0.18), db);
    const perchZ = -0.04 - this.bodyShiftX * 0.08 + petTilt;
    const rotZ = mix(mix(mix(perchZ, webZ, bb), Math.PI - sway * 0.45, sb), this.drag.dragSwing * 0.88, db);

    const scaleGoal = mix(mix(1, 0.76, bb * (1 - sb)), 1.02, db);
    this.spiderScale += (scaleGoal - this.spiderScale) * easeFactor(dt, 10);
    let rate = 12;
    if (db > 0.05) rate = 20;
    else if (flags.isBreak && web.crawling) rate = 16;
    const p = easeFactor(dt, rate);
    this.spiderPos.lerp(goal, p);
    this.spiderRotX += (rotX - this.spiderRotX) * p;
    this.spiderRotY += (rotY - this.spiderRotY) * p;
    this.spiderRotZ += (rotZ - this.spiderRotZ) * p;
    this.spiderGroup.position.copy(this.spiderPos);
    this.spiderGroup.rotation.set(this.spiderRotX, this.spiderRotY, this.spiderRotZ);

    const s = this.spiderScale;
    const sq = this._squash;
    const pet = this.petSpringPos;
    const b = this.drag.dragBounce;
    this.bodyGroup.scale.set(
      s * (1 + sq * 0.085 - pet * 0.68 - db * 0.06 - b * 0.22),
      s * (1 - sq * 0.105 + pet * 0.82 + db * (0.1 + Math.max(0, this.drag.dragStretch) * 0.28) + b * 0.26),
      s * (1 + sq * 0.06 - pet * 0.46 - db * 0.04),
    );

    const shadow = this.deskShadow;
    shadow.visible = this.breakBlend < 0.72 && this.drag.dragBlend < 0.62;
    shadow.position.set(this.spiderPos.x, 0.01, clamp(this.spiderPos.z, -0.25, 1.4));
    const f = Math.max(0.001, clamp(1.06 - (this.spiderPos.y - 1.08) * 0.3, 0.42, 1.08) * (1 - bb) * (1 - db));
    shadow.scale.set(1.05 * f, 0.72 * f, 1);
  }

  // Where the drag silk hangs from: above the keyboard, shifted by the grab offset.
  _silkAnchor(out) {
    return out.set(this.kbCenterX + this.drag.dragOffsetX * 0.65, 3.02 - this.drag.dragOffsetY * 0.25, 0.44);
  }

  // A stage pixel of the web canvas taken into the scene, onto the plane at depth z.
  _cssToWorldOnZ(px, py, planeZ, out) {
    const x = (px / Math.max(1, this._lastW)) * 2 - 1;
    const y = -(py / Math.max(1, this._lastH)) * 2 + 1;
    const dir = this._v1.set(x, y, 0.5).unproject(this.camera).sub(this.camera.position).normalize();
    if (Math.abs(dir.z) < 1e-5) return out.set(0, 1.5, planeZ);
    return out.copy(this.camera.position).addScaledVector(dir, (planeZ - this.camera.position.z) / dir.z);
  }

  _layThreads() {
    const db = easeInOutCubic(this.drag.dragBlend);
    const lifted = this.drag.dragBlend > 0.04;
    this._silkBox.makeEmpty();
    this.dragSilkRim.visible = lifted;
    this.dragSilkCore.visible = lifted;
    this.silkKnot.visible = lifted;
    if (lifted) {
      this.sleepSilk.visible = false;
      this.M.silkCore.opacity = 0.96 * db;
      this.M.silkRim.opacity = 0.54 * db;
      const top = this._silkAnchor(this._silkTop);
      const crown = this.bodyGroup.localToWorld(this._silkBottom.set(0, 0.36, -0.04));
      const bowX = clamp(-this.drag.dragSwing * 0.42 - this.drag.dragVx * 0.055, -0.45, 0.45);
      const bowZ = clamp(Math.abs(this.drag.dragSwing) * 0.14, 0, 0.18);
      this._updateCurvedDragSilk(top, crown, bowX, bowZ);
      this._silkBox.setFromPoints(this._silkPts).expandByScalar(SILK_BOX_PAD);
      this.silkKnot.position.copy(crown);
      this.silkKnot.scale.setScalar(0.65 + 0.35 * db);
      return;
    }
    const napping = this.sleepBlend > 0.05;
    this.sleepSilk.visible = napping;
    if (!napping) return;
    this.M.napThread.opacity = 0.88 * easeInOutCubic(this.sleepBlend);
    const top = this._silkTop.set(this.kbCenterX, 2.75, 0.38);
    const bottom = this.bodyGroup.localToWorld(this._silkBottom.set(0, -0.34, 0));
    this._alignCylinder(this.sleepSilk, top, bottom, 1);
    this._silkBox.setFromPoints([top, bottom]).expandByScalar(SILK_BOX_PAD);
  }

  _alignCylinder(mesh, a, b, k) {
    mesh.visible = layCylinder(a, b, k, mesh.position, mesh.quaternion, mesh.scale);
  }

  // Rewrites both silk tubes along a quadratic curve from top to bottom, bowed sideways.
  _updateCurvedDragSilk(top, bottom, bowX, bowZ) {
    const pts = this._silkPts;
    const ctrl = this._silkCtrl.addVectors(top, bottom).multiplyScalar(0.5);
    ctrl.x += bowX;
    ctrl.z += bowZ;
    pts.forEach((p, i) => {
      const t = i / 12;
      const u = 1 - t;
      p.set(0, 0, 0).addScaledVector(top, u * u).addScaledVector(ctrl, 2 * u * t).addScaledVector(bottom, t * t);
    });
    for (const [mesh, radius] of [[this.dragSilkRim, 0.024], [this.dragSilkCore, 0.015]]) {
      const arr = mesh.geometry.attributes.position.array;
      pts.forEach((p, i) => {
        const tan = this._silkTan.subVectors(pts[Math.min(12, i + 1)], pts[Math.max(0, i - 1)]).normalize();
        const nrm = this._silkNrm.set(tan.y, -tan.x, 0);
        if (nrm.lengthSq() < 1e-12) nrm.set(1, 0, 0);
        nrm.normalize();
        const bin = this._silkBin.crossVectors(tan, nrm);
        for (let j = 0; j < 7; j += 1) {
          const a = (2 * Math.PI * j) / 6;
          const c = Math.cos(a) * radius;
          const s = Math.sin(a) * radius;
          const o = (i * 7 + j) * 3;
          arr[o] = p.x + nrm.x * c + bin.x * s;
          arr[o + 1] = p.y + nrm.y * c + bin.y * s;
          arr[o + 2] = p.z + nrm.z * c + bin.z * s;
        }
      });
      mesh.geometry.attributes.position.needsUpdate = true;
    }
  }

  _gazeGoals(now, flags, gaze) {
    const act = this.sm.act;
    const mini = this.miniSpider;
    let x = 0;
    if (flags.asleep || flags.happy) x = 0;
    else if (this.drag.dragBlend > 0.25) x = clamp(-this.drag.dragSwing * 1.9, -0.9, 0.9);
    else if (flags.isBreak) x = gaze.valid ? clamp(gaze.dirX * 1.1, -1, 1) : -0.28 + Math.sin(now * 0.0012) * 0.16;
    else if (flags.follow && gaze.valid) x = clamp(gaze.dirX * 1.15, -1, 1);
    else if (flags.mousing) x = clamp((mini.x - this.spiderPos.x) * 0.55, -1, 1);
    else if (flags.looking) x = clamp((this._lastStruckNx - 0.5) * 1.5, -1, 1);
    else if (act === 'lookL' || act === 'lookR') x = act === 'lookL' ? -0.75 : 0.75;
    else if (gaze.valid) x = clamp(gaze.dirX * 0.95, -1, 1);

    let y = 0;
    if (flags.asleep || flags.happy) y = 0;
    else if (this.drag.dragBlend > 0.25) y = -0.45 + clamp(-this.drag.dragVy * 0.08, -0.25, 0.35);
    else if (flags.isBreak) y = gaze.valid ? clamp(gaze.dirY * 1.1, -1, 1) : 0.22;
    else if (flags.follow && gaze.valid) y = clamp(gaze.dirY * 1.15, -1, 1);
    else if (flags.looking) y = clamp(0.42 + (this._lastStruckRow / 4) * 0.45, -1, 1);
    else if (flags.mousing) y = 0.72;
    else if (act === 'lookL' || act === 'lookR') y = 0;
    else if (gaze.valid) y = clamp(gaze.dirY * 0.95, -1, 1);
    return { x, y };
  }

  _layFace(now, dt, flags, gaze) {
    const asleep = !!flags.asleep;
    const happy = !!flags.happy;
    const blinking = !asleep && !happy && now < (this.sm.blinkUntil || 0);
    const p = 1 + (this.reduceMotion ? 0 : Math.sin(now * 0.012) * 0.14) + Math.max(0, -this.petSpringPos) * 0.55;
    for (const mesh of this.blush) {
      mesh.visible = happy;
      mesh.scale.set(0.065 * p, 0.04 * p, 1);
    }
    const goal = this._gazeGoals(now, flags, gaze);
    const k = easeFactor(dt, 10);
    this.gazeX += (goal.x - this.gazeX) * k;
    this.gazeY += (goal.y - this.gazeY) * k;
    for (const eye of this.eyes) {
      const { rx, ry, pr } = eye.shape;
      eye.sclera.visible = !happy && !blinking;
      eye.pupil.visible = !happy && !blinking && !asleep;
      eye.happy.visible = happy;
      eye.sleep.visible = asleep;
      eye.blink.visible = blinking;
      const mx = Math.max(0.01, rx - 1.08 * pr);
      const my = Math.max(0.01, ry - 1.08 * pr);
      let dx = clamp(this.gazeX * mx * 0.92, -mx, mx);
      let dy = clamp(-this.gazeY * my * 0.92, -my, my);
      const e = (dx / mx) ** 2 + (dy / my) ** 2;
      if (e > 1) {
        dx /= Math.sqrt(e);
        dy /= Math.sqrt(e);
      }
      eye.pupil.position.set(dx, dy, 0.012);
    }
  }

  // ---- legs: placement --------------------------------------------------------------------

  _placeLegs(now, dt, flags) {
    const db = easeInOutCubic(this.drag.dragBlend);
    const parts = this.legParts;
    this._legBox.makeEmpty();
    this.legStates.forEach((leg, i) => {
      const pose = this._legPose(leg, now, flags, db);
      const rig = this.legRig.get(leg.id);
      if (!rig.placed) {
        rig.curTip.copy(pose.tip);
        rig.placed = true;
      } else {
        let rate = 18;
        if (db > 0.05) rate = 42;
        else if (leg.role === 'type' && !flags.asleep && !flags.isBreak) rate = 36;
        rig.curTip.lerp(pose.tip, easeFactor(dt, rate));
      }
      const s = this.spiderScale;
      const knee = this._placeLegIK(leg, pose.root, rig.curTip, pose.kneeLift, pose.bias, db);
      parts.femur.segment(i, pose.root, knee, s);
      parts.tibia.segment(i, knee, rig.curTip, s);
      parts.knee.ball(i, knee, s);
      parts.foot.ball(i, rig.curTip, s);
      for (const p of [pose.root, knee, rig.curTip]) this._legBox.expandByPoint(p);
    });
    for (const part of Object.values(parts)) part.toWorld();
    this._legBox.expandByScalar(LEG_BOX_PAD * this.spiderScale);
  }

  // The knee between root and tip, raised and pushed outward; a negative lift folds the leg.
  _placeLegIK(leg, root, tip, kneeLift, bias, db) {
    const knee = this._legKnee.lerpVectors(root, tip, 0.44);
    knee.y = Math.max(root.y, tip.y) + kneeLift;
    const push = this._legPush.set(leg.out[0] * bias, 0, leg.out[1] * bias * 0.65);
    // A dangling body carries the push round with its twist.
    if (db > 0.15) push.applyQuaternion(this.spiderGroup.quaternion);
    return knee.add(push);
  }

  // The leg's root, wanted tip, knee lift and outward bias in this frame's posture.
  _legPose(leg, now, flags, db) {
    const s = this.spiderScale;
    const root = this.bodyGroup.localToWorld(this._legRoot.set(...leg.root).multiplyScalar(mix(0.84, 0.68, db)));
    const pose = { root, tip: this._legTip, kneeLift: 0.26 * s, bias: 0.2 * s };
    if (db < 0.995) {
      if (this.sleepBlend > 0.5) this._napLeg(leg, now, pose);
      else if (this.breakBlend > 0.35) this._webLeg(leg, now, pose);
      else this._perchLeg(leg, now, flags, pose);
    }
    if (db > 0.005) this._hangLeg(leg, now, pose, db);
    return pose;
  }

  _napLeg(leg, now, pose) {
    const sigma = leg.side === 'R' ? 1 : -1;
    const { slot } = leg;
    const wave = this.reduceMotion ? 0 : Math.sin(now * 0.002 + slot) * 0.02;
    pose.tip.copy(this.spiderPos).add(this._legHang.set(sigma * (0.58 - slot * 0.04), 0.16 - slot * 0.09 + wave, (1.5 - slot) * 0.14));
    pose.kneeLift = -0.14;
    pose.bias = 0.12;
  }

  _webLeg(leg, now, pose) {
    const s = this.spiderScale;
    const sigma = leg.side === 'R' ? 1 : -1;
    const { slot } = leg;
    const web = this.cornerWeb.target;
    const still = this.reduceMotion;
    const inspecting = slot === 0 && web.inspecting && !still;
    let step;
    if (web.crawling && !still) step = Math.sin(now * 0.026 + slot * 1.55 + sideShift(sigma));
    else if (inspecting) step = Math.sin((now - this.cornerWeb.webArriveAt) * 0.032 + sideShift(sigma)) * 0.55;
    else step = Math.sin(now * 0.0025 + slot) * 0.12;
    const angle = sigma > 0 ? mix(0.75, -0.95, slot / 3) : mix(Math.PI - 0.75, Math.PI + 0.95, slot / 3);
    const reach = (0.76 + (slot % 2) * 0.08 + step * 0.08) * s;
    pose.tip.copy(this.spiderPos).add(this._legHang.set(
      Math.cos(angle) * reach,
      Math.sin(angle) * reach * 0.85 + Math.abs(step) * 0.065 * s,
      -0.04 + (inspecting ? Math.abs(step) * 0.09 * s : 0),
    ));
    pose.kneeLift = (web.crawling ? 0.16 : 0.12) * s;
    pose.bias = 0.14 * s;
  }

  _perchLeg(leg, now, flags, pose) {
    const sigma = leg.side === 'R' ? 1 : -1;
    const { slot } = leg;
    const happy = !!flags.happy;
    const press = Math.max(0, -this.petSpringPos);
    const w = this.reduceMotion ? 0
      : Math.sin(now * (happy ? 0.022 : 0.004) + slot * 1.35 + sideShift(sigma)) * (happy ? 0.18 : 0.025);
    const kb = this.kbCenterX;
    if (leg.role === 'support') {
      const x = this.spiderPos.x + sigma * (slot === 2 ? 1.04 : 0.84) + (happy ? sigma * press * 0.14 : 0);
      pose.tip.set(clamp(x, kb - SUPPORT_REACH, kb + SUPPORT_REACH), 0.03 + (happy ? Math.abs(w) * 0.85 : 0), slot === 2 ? 0.4 : -0.18);
      pose.kneeLift = 0.34 + this._squash * 0.05 + press * 0.24;
      pose.bias = 0.28 + press * 0.12;
      return;
    }
    const rest = this._legRest(leg, this._legHang);
    if (happy) pose.tip.set(rest.x + sigma * Math.abs(w) * 0.35, LEG_REST_Y + 0.08 + Math.abs(w) * 1.15, rest.z - Math.abs(w) * 0.15);
    else pose.tip.set(rest.x, LEG_REST_Y + w, rest.z);
    pose.bias = 0.18;
    const since = now - leg.tapAt;
    if (leg.held || since < TAP_MS) this._strikeLeg(leg, since, rest, pose);
  }

  // A typing leg's rest point over its home, without the idle wave.
  _legRest(leg, out) {
    const u = this.KB.unit;
    return out.set(this.kbCenterX + (leg.homeNx - 0.5) * 15 * u, LEG_REST_Y, this.KB.z0 + (leg.slot === 0 ? 0.85 : 1.55) * u);
  }

  // The strike: rise and swing most of the way, drop onto the cap, dwell, and arc back.
  _strikeLeg(leg, since, rest, pose) {
    const u = this.KB.unit;
    const k = leg.code ? this._getKeyObj(leg.code) : null;
    const tx = k ? k.x : this.kbCenterX + (leg.targetNx - 0.5) * 15 * u;
    const tz = k ? k.z : this.KB.z0 + (leg.targetRow + 0.5) * u;
    const keyY = this.KEY_TOP - 0.03;
    const { RISE_MS, FALL_MS, STRIKE_MS } = LEG_TIMING;
    let reach;
    let y;
    let lift;
    if (since < RISE_MS) {
      const e = easeOutCubic(since / RISE_MS);
      reach = 0.85 * e;
      y = mix(LEG_REST_Y, 0.74, e);
      lift = mix(0.34, 0.52, e);
    } else if (since < STRIKE_MS) {
      const q = ((since - RISE_MS) / FALL_MS) ** 2;
      reach = mix(0.85, 1, q);
      y = mix(0.74, keyY, q);
      lift = mix(0.52, 0.38, q);
    } else if (leg.held || since < LIT_MS) {
      reach = 1;
      y = keyY;
      lift = 0.38;
    } else {
      const r = easeInOutCubic((since - LIT_MS) / LEG_TIMING.RETRACT_MS);
      reach = 1 - r;
      y = mix(keyY, LEG_REST_Y, r) + Math.sin(Math.PI * r) * 0.14;
      lift = mix(0.38, 0.34, r);
    }
    pose.tip.set(mix(rest.x, tx, reach), y, mix(rest.z, tz, reach));
    pose.kneeLift = lift;
  }

  // Hanging from the silk: the front pair climbs the thread, the other six tuck under the body.
  _hangLeg(leg, now, pose, db) {
    const s = this.spiderScale;
    const sigma = leg.side === 'R' ? 1 : -1;
    const { slot } = leg;
    const wave = (v) => (this.reduceMotion ? 0 : v);
    let kneeLift;
    let bias;
    if (slot === 0) {
      this._legHang.set(sigma * 0.055, 0.56 + wave(Math.sin(now * 0.022 + sideShift(sigma)) * 0.1), 0.02);
      kneeLift = 0.08 * s;
      bias = 0.16 * s;
    } else {
      const i = slot - 1;
      const kick = wave(Math.sin(now * 0.022 + slot * 1.55 + sideShift(sigma)) * 0.08);
      this._legHang.set(sigma * (0.44 - i * 0.05), -0.4 - i * 0.05 + kick, 0.14 - i * 0.15 + wave(Math.cos(now * 0.017 + slot) * 0.035));
      kneeLift = (0.05 + Math.abs(kick) * 0.25) * s;
      bias = 0.14 * s;
    }
    const hang = this.bodyGroup.localToWorld(this._legHang);
    const t = db >= 0.995 ? 1 : db;
    pose.tip.lerp(hang, t);
    pose.kneeLift = mix(pose.kneeLift, kneeLift, t);
    pose.bias = mix(pose.bias, bias, t);
  }

  // ---- overlay anchors -----------------------------------------------------------------

  _headWorld(target) {
    return target.copy(this.spiderPos);
  }

  // The clock floats over the spider, and moves toward the keyboard's centre as it climbs the web.
  _clockPoints(anchor, crown) {
    const k = 0.85 * easeInOutCubic(this.breakBlend);
    const p = this.spiderPos;
    const s = this.spiderScale;
    const x = mix(p.x, this.kbCenterX, k);
    const z = mix(p.z, 0.12, k);
    anchor.set(x, mix(p.y + 0.88 * s, 1.88, k), z);
    crown.set(x, mix(p.y + 0.65 * s, 1.6, k), z);
  }

  // ---- hit tests ------------------------------------------------------------------------

  // −1 for the viewer's left half of the body, +1 for the right; 0 off the body.
  hitTestHead(clientX, clientY) {
    const targets = [this.bodyHitMesh, this.bodyMesh];
    if (this.headphonesGroup.visible) targets.push(this.headphonesGroup);
    const hit = this.hits.rayHits(targets, true, clientX, clientY)[0];
    if (!hit) return 0;
    return hit.point.x < this.spiderPos.x ? -1 : 1;
  }

  hitTestSleepBody(clientX, clientY) {
    return this.hitTestHead(clientX, clientY) !== 0;
  }

  hitTestMouse(clientX, clientY) {
    return this.miniSpider.hitTest(clientX, clientY);
  }

  _keyboardTargets() {
    const targets = [this._activeBase(), ...this.mainCaps];
    if (this.config.showNumpad) targets.push(...this.numpadCaps);
    return targets;
  }

  hitTestKeyboard(clientX, clientY) {
    return this.hits.rayHits(this._keyboardTargets(), false, clientX, clientY).length > 0;
  }

  hitTestAnySolid(clientX, clientY) {
    if (this.cornerWeb.hitTest(clientX, clientY)) return true;
    if (this.breakBlend > 0.12 && this.hitTestHead(clientX, clientY) !== 0) return true;
    const targets = [this.bodyMesh, this.miniSpider.body, ...this._keyboardTargets()];
    return this.hits.rayHits(targets, false, clientX, clientY).length > 0;
  }

  hitTestCornerWeb(clientX, clientY) {
    return this.cornerWeb.hitTest(clientX, clientY);
  }

  pokeCornerWeb(clientX, clientY) {
    return this.cornerWeb.poke(clientX, clientY);
  }

  // Analytic boxes rather than the scene's: the keyboard, the body wherever it is, the legs
  // around their joints (the standing legs reach past the body's box), the thread it hangs
  // from while one shows, the mini spider, the web's corner while it shows, and the clock.
  getNormalizedHitRects() {
    const u = this.KB.unit;
    const numpad = !!this.config.showNumpad;
    const rects = [];
    const add = (box) => {
      const rect = box.isEmpty() ? null : this.hits.projectedRect(box, 0);
      if (rect && rect.w > 0.01 && rect.h > 0.01) rects.push(rect);
    };
    const around = (x, y, z, [hx, hy, hz]) => this._rectBox.set(this._v2.set(x - hx, y - hy, z - hz), this._v1.set(x + hx, y + hy, z + hz));
    const kbHalf = numpad ? [(NUMPAD_TOTAL_U * u + 0.22) / 2 + 0.18, KEYBOARD_HALF[1], KEYBOARD_HALF[2]] : KEYBOARD_HALF;
    add(around(this.kbCenterX + (numpad ? NUMPAD_SHIFT_U * u : 0), 0.14, this.KB.z0 + 2.5 * u, kbHalf));
    const p = this.spiderPos;
    add(around(p.x, p.y, p.z, BODY_HALF));
    add(this._legBox);
    add(this._silkBox);
    const mini = this.miniSpider;
    add(around(mini.x, 0.16, mini.z, MINI_HALF));
    if (this.cornerWeb.shown) rects.push(this._webRect());
    const clock = this.hits.clockRect();
    if (clock) rects.push(clock);
    return rects;
  }

  // The top-right corner the web is drawn in.
  _webRect() {
    const w = Math.max(1, this._lastW);
    const h = Math.max(1, this._lastH);
    const reach = this.cornerWeb.reachPx(nowMs());
    const round4 = (v) => Math.round(v * 1e4) / 1e4;
    const rw = round4(clamp(reach / w, 0.12, 0.45));
    const rh = round4(clamp(reach / h, 0.12, 0.6));
    return { x: round4(1 - rw), y: 0, w: rw, h: rh };
  }

  // ---- interaction ------------------------------------------------------------------------

  _onPetImpact(side) {
    this.petSpringPos = Math.min(this.petSpringPos, -0.11);
    this.petSpringVel -= 8.4;
    this._squash = Math.max(this._squash, 0.96);
    this.petRubImpulse = Math.max(this.petRubImpulse, 0.78);
    if (side !== 0 && isFiniteNumber(side)) this.petSideSmooth = mix(this.petSideSmooth, side, 0.45);
  }

  _onPettingMove() {
    const m = this._pointerMovePx;
    if (m > 0.5) this.petRubImpulse = clamp(this.petRubImpulse + Math.min(0.35, m * 0.018), 0, 1);
  }

  _onDragStateChange(lifted) {
    if (lifted) this.miniSpider.clearTrail();
  }

  // ---- the accessory -------------------------------------------------------------------------

  // A preset's id stands for its colour; otherwise only six hexadecimal digits are taken.
  _accessoryColour(text) {
    if (typeof text !== 'string') return null;
    const preset = HEADPHONE_COLORS.find((c) => c.id === text);
    const hex = preset ? preset.hex : text;
    return SPIDER_HEADPHONE_HEX.test(hex) ? new THREE.Color(hex) : null;
  }

  // A dark accessory gets a light contour so it stays visible on the black spider.
  _tintAccessory(main) {
    this.hpMain.color.copy(main);
    const luminance = 0.2126 * main.r + 0.7152 * main.g + 0.0722 * main.b;
    if (luminance < 0.16) {
      this.hpRim.color.set('#ded8cb');
      this.hpCushion.color.set('#3a3834');
      this.hpAccent.color.set('#d8d2c5');
      return;
    }
    this.hpRim.color.copy(main).multiplyScalar(0.58);
    this.hpCushion.color.copy(main).multiplyScalar(0.44);
    this.hpAccent.color.copy(main).lerp(this._hpWhite, 0.55);
  }

  // ---- test surface (see the layer's) ---------------------------------------------------

  // The typing and tap squash pulse, 0..1.
  squashAmount() {
    return this._squash;
  }
}
