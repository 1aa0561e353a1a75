// The cat: a seated cat at its keyboard and mouse in three skins, with its
// tail, forelimbs, yarn ball and face, built on the shared renderer layer.

import { computeVirtualDepthGaze } from './gazeMath.js';
import {
  THREE,
  DeskRenderer,
  DeskProp,
  freeOnce,
  NEVER,
  nowMs,
  clamp,
  mix,
  smoothstep,
  easeFactor,
  easeTwoWay,
} from './deskRenderer.js';
import { parametricGeometry } from './flatCel.js';
import {
  mergeGeometries, JoinedShapes, JoinedParts, joinLaidMeshes,
} from './joinedParts.js';

// ---------------------------------------------------------------------------
// The cat's tables.

const BODY_H = 2.5;
const BODY_HALF_WIDTH = [[0, 0.86], [0.07, 0.9], [0.3, 1.0], [0.62, 1.03], [0.95, 0.93], [1.3, 0.75], [1.6, 0.58],
  [1.85, 0.47], [2.02, 0.41], [2.5, 0.37]];
const BODY_FRONT_Z = [[0, 0.4], [0.07, 0.43], [0.3, 0.5], [0.6, 0.54], [0.95, 0.52], [1.3, 0.48], [1.6, 0.46],
  [1.9, 0.42], [2.02, 0.4], [2.5, 0.36]];
const BODY_BACK_Z = [[0, -1.14], [0.07, -1.19], [0.3, -1.32], [0.6, -1.38], [0.95, -1.24], [1.3, -1.0], [1.6, -0.76],
  [1.9, -0.56], [2.02, -0.5], [2.5, -0.44]];

// Ear profile: [height, radius].
const EAR_PROFILE = [[0, 0.32], [0.14, 0.3], [0.36, 0.225], [0.54, 0.135], [0.64, 0.064], [0.675, 0]];
const EAR_H = 0.675;
const EAR_T = 0.48;
// An ear is some twenty pixels across: this many sides and steps up its profile draw it smooth.
const EAR_SIDES = 24;
const EAR_STEPS = 20;

// Per `earStyle`: base turn about z, base tilt about x, group position (x mirrored per side), scale, inner ear.
const EAR_STYLES = Object.freeze({
  folded: Object.freeze({ rotZ: 1.15, rotX: 0.66, pos: [0.48, 0.42, 0.08], scale: [0.76, 0.58, 0.84], inner: false }),
  british: Object.freeze({ rotZ: 0.24, rotX: 0, pos: [0.44, 0.28, -0.04], scale: [1.02, 1.0, 1.02], inner: true }),
  sleek: Object.freeze({ rotZ: 0.23, rotX: 0, pos: [0.44, 0.28, -0.04], scale: [1.06, 1.06, 1.06], inner: false }),
});

function earStyleOf(skin) {
  const style = skin && skin.earStyle;
  return Object.hasOwn(EAR_STYLES, style) ? EAR_STYLES[style] : EAR_STYLES.sleek;
}

// Forehead and cheek stripes of the tabby coat: [cx, cy, rx, ry, turn].
const FOREHEAD_STRIPES = [
  [-0.25, 0.43, 0.028, 0.115, 0.34], [-0.09, 0.47, 0.026, 0.13, 0.11],
  [0.09, 0.47, 0.026, 0.13, -0.11], [0.25, 0.43, 0.028, 0.115, -0.34],
  [-0.63, 0.05, 0.105, 0.021, -0.18], [0.63, 0.05, 0.105, 0.021, 0.18],
  [-0.61, -0.06, 0.088, 0.018, -0.28], [0.61, -0.06, 0.088, 0.018, 0.28],
];

// The tail's key poses, seven points each in the tail group's frame.
const TAIL_UP = Object.freeze([[0.32, 0.34, -0.68], [0.88, 0.24, -0.58], [1.36, 0.42, -0.45],
  [1.62, 0.92, -0.34], [1.48, 1.48, -0.28], [1.06, 1.56, -0.26], [0.92, 1.3, -0.25]]);
const TAIL_DOWN = Object.freeze([[0.32, 0.34, -0.68], [0.84, 0.15, -0.6], [1.22, 0.12, -0.42],
  [1.44, 0.12, -0.1], [1.46, 0.12, 0.22], [1.36, 0.12, 0.44], [1.22, 0.12, 0.56]]);
const TAIL_DRAG = Object.freeze([[0.28, 0.3, -0.66], [0.56, 0.08, -0.72], [0.68, -0.22, -0.68],
  [0.6, -0.52, -0.6], [0.42, -0.76, -0.5], [0.2, -0.9, -0.4], [0.06, -0.94, -0.32]]);

const COAT_PX = 256;
const UNIT_SCALE = Object.freeze({ x: 1, y: 1, z: 1 });
const DEFAULT_NOSE = Object.freeze({ x: 0.036, y: 0.034 });

// A closed lens from (u0, v0) to (u1, v1) of a coat canvas, bulging th to one
// side and 0.9 th to the other; drawn three canvas widths apart so it wraps around.
function paintLeaf(ctx, color, u0, v0, u1, v1, th) {
  ctx.fillStyle = color;
  for (const shift of [-1, 0, 1]) {
    const x0 = (u0 + shift) * COAT_PX;
    const y0 = (1 - v0) * COAT_PX;
    const x1 = (u1 + shift) * COAT_PX;
    const y1 = (1 - v1) * COAT_PX;
    const len = Math.hypot(x1 - x0, y1 - y0) || 1;
    const nx = (-(y1 - y0) / len) * th * COAT_PX;
    const ny = ((x1 - x0) / len) * th * COAT_PX;
    const mx = (x0 + x1) / 2;
    const my = (y0 + y1) / 2;
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.quadraticCurveTo(mx + nx, my + ny, x1, y1);
    ctx.quadraticCurveTo(mx - 0.9 * nx, my - 0.9 * ny, x0, y0);
    ctx.closePath();
    ctx.fill();
  }
}

function paintEllipse(ctx, color, cx, cy, rx, ry) {
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.ellipse(cx * COAT_PX, cy * COAT_PX, rx * COAT_PX, ry * COAT_PX, 0, 0, Math.PI * 2);
  ctx.fill();
}

function paintRadialShadow(ctx, size, r0, r1, stops) {
  const g = ctx.createRadialGradient(size / 2, size / 2, r0, size / 2, size / 2, r1);
  for (const [at, color] of stops) g.addColorStop(at, color);
  ctx.clearRect(0, 0, size, size);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, size, size);
}

const setColorIf = (mat, value) => {
  if (value) mat.color.set(value);
};

// A time field of the machine, or the fallback when it is missing (now for act times, never for events).
const timeOr = (t, now) => (Number.isFinite(t) ? t : now);

// The petting spring: how far a pat presses the cat down, its pop on release, stiffness, damping, range.
const CAT_PET_SPRING = Object.freeze({ press: -0.14, pop: 6.4, stiffness: 185, damping: 13.5, min: -0.32, max: 0.26 });

// Forelimb anchors in the cat's frame at rest, and the poised point above the keys.
const LEG_SHOULDER = Object.freeze({ x: 0.26, y: 1.5, z: 0.2 });
const LEG_UP = Object.freeze({ x: 0.46, y: 1.08, z: 0.9 });
// Leg radius along its path: thick where it merges into the shoulder, tapering to the wrist.
const legRadius = (t) => 0.155 * mix(1.6, 0.8, smoothstep(0, 0.8, t));

// The yarn ball: radius, the depth of the lane it rolls along, and how far paws keep from its surface.
export const YARN_R = 0.23;
export const YARN_Z = 1.0;
export const YARN_PAW_CLEAR = 0.155;
// The loose strand: a rope of nodes a fixed length apart, drawn as a tube of rings.
const STRAND_NODES = 12;
const STRAND_SEG = 0.07;
const STRAND_SAMPLES = 23;
const STRAND_RING = 8;
const STRAND_FLOOR = 0.032;
const YARN_RIBBONS = Object.freeze([
  { color: '#f2816c', turn: [0.48, 0.08, 0.32] },
  { color: '#e46753', turn: [-0.62, 0.92, -0.38] },
  { color: '#f6937e', turn: [1.12, -0.66, 0.22] },
]);
// Wound bundles of the yarn texture: angle (degrees), vertical offset, spacing, count.
const YARN_BUNDLES = Object.freeze([[-30, -44, 21, 6], [26, 32, 21, 6], [-10, 82, 19, 4], [56, -24, 22, 5]]);
const YARN_BAT_REACH_MS = 78;
const YARN_BAT_MS = 280;

// ---------------------------------------------------------------------------
// The yarn ball: the cat's break prop. It rolls in when a break begins, is
// batted from paw to paw, trails a loose strand, is tossed by a poke, and rolls
// out when the break ends. The cat owns the break blend it scales with.

class YarnBall extends DeskProp {
  constructor(cat) {
    super(cat);
    const R = YARN_R;
    this._wasBreak = false;
    // The ball's state: position, velocity, rolling angles and the bat in progress.
    this.yarn = {
      x: 2.2,
      y: R,
      z: YARN_Z,
      vx: 0,
      vy: 0,
      spinZ: 0,
      spinX: 0,
      nextBatAt: 0,
      batSide: null,
      batAt: NEVER,
      batApplied: true,
      batCount: 0,
      pokeAt: NEVER,
      lastSide: 'R',
      leaving: false,
      onDesk: false,
    };
    this.yarnTailNodes = Array.from({ length: STRAND_NODES }, () => ({
      x: 2.2, y: STRAND_FLOOR, z: YARN_Z, px: 2.2, py: STRAND_FLOOR, pz: YARN_Z,
    }));

    this.object = new THREE.Group();
    this.object.visible = false;

    const { canvas, ctx, texture } = cat._makeCanvasTexture(512);
    paintYarn(ctx, canvas.width);
    texture.wrapS = THREE.RepeatWrapping;
    texture.wrapT = THREE.RepeatWrapping;
    texture.encoding = THREE.sRGBEncoding;
    texture.needsUpdate = true;
    const rimMat = cat._hullMat('#1e1d1b');

    const pivot = new THREE.Group();
    pivot.position.set(0, R, YARN_Z);
    const rimTorus = new THREE.TorusGeometry(0.945 * R, 0.041, 10, 36);
    const ribbonTorus = new THREE.TorusGeometry(0.945 * R, 0.029, 10, 36);
    for (const { color, turn } of YARN_RIBBONS) {
      const rim = new THREE.Mesh(rimTorus, rimMat);
      const ribbon = new THREE.Mesh(ribbonTorus, cat._flatMat(color));
      rim.rotation.set(...turn);
      ribbon.rotation.set(...turn);
      pivot.add(rim, ribbon);
    }
    pivot.add(new THREE.Mesh(new THREE.SphereGeometry(1.11 * R, 28, 22), rimMat));
    pivot.add(new THREE.Mesh(new THREE.SphereGeometry(R, 28, 22), cat._texturedMat(texture)));
    // Far larger than the ball, so a ball on the move is easy to click.
    pivot.add(new THREE.Mesh(new THREE.SphereGeometry(1.62 * R, 14, 12), cat._invisibleMat()));
    this.pivot = pivot;

    const shadow = new THREE.Mesh(new THREE.CircleGeometry(1.06 * R, 24), cat._softMat({ color: '#1e1d1b', opacity: 0.18 }));
    shadow.rotation.x = -Math.PI / 2;
    shadow.position.set(0, 0.015, YARN_Z);
    this.shadow = shadow;

    this.strandRim = makeStrandTube(cat._hullMat('#1e1d1b'));
    this.strand = makeStrandTube(cat._flatMat('#ef7560'));
    this.bead = new THREE.Group();
    const bead = new THREE.SphereGeometry(1, 12, 10);
    const beadRim = new THREE.Mesh(bead, rimMat);
    beadRim.scale.setScalar(0.034);
    const beadCore = new THREE.Mesh(bead, this.strand.material);
    beadCore.scale.setScalar(0.023);
    this.bead.add(beadRim, beadCore);
    this._strandPts = Array.from({ length: STRAND_SAMPLES }, () => new THREE.Vector3());
    this._strandTan = new THREE.Vector3();
    this._strandSide = new THREE.Vector3();
    this._strandUp = new THREE.Vector3();

    this.object.add(shadow, pivot, this.strandRim, this.strand, this.bead);
  }

  // The ball with its hit sphere; the strand trailing beside it is not a target.
  get hitObject() {
    return this.pivot;
  }

  // One step of the ball, its bats and its strand, after the cat's break blend moved.
  update(now, dt, flags) {
    const cat = this.owner;
    const isBreak = !!flags.isBreak;
    const R = YARN_R;
    const ball = this.yarn;
    const deskDir = cat.DESK_DIR;
    if (isBreak && !this._wasBreak) this._rollIn(now, deskDir);
    else if (!isBreak && this._wasBreak) {
      ball.leaving = true;
      ball.batSide = null;
      ball.vx = 4.2 * (ball.x >= 0 ? 1 : -1);
      ball.vy = 0.75;
    }
    this._wasBreak = isBreak;

    if (this.object.visible) {
      if (cat.reduceMotion) {
        ball.x = (isBreak ? 0.18 : 2.5) * deskDir;
        ball.y = R;
        ball.z = YARN_Z;
        this.object.visible = isBreak;
      } else {
        this._move(now, dt);
      }
    }
    if (this.object.visible) {
      this._stepStrand(now, dt);
      this._writeStrand();
      this._place();
    }
  }

  hitTest(clientX, clientY) {
    if (!this.object.visible || this.yarn.leaving) return false;
    return this.owner.hits.rayHits([this.pivot], true, clientX, clientY).length > 0;
  }

  // Tosses the ball toward the other side of the centre; the caller has hit-tested the point.
  poke() {
    const ball = this.yarn;
    if (!this.object.visible || ball.leaving) return false;
    const now = nowMs();
    ball.vx = (ball.x >= 0 ? -1 : 1) * (2.25 + Math.random() * 0.55);
    ball.vy = 3.25 + Math.random() * 0.55;
    ball.y = Math.max(ball.y, YARN_R + 0.04);
    // The ball jumped up: a paw beside it must not be left inside it.
    for (const leg of this.owner.vPaws) this.pushPawOutside(leg.pos, leg.s);
    ball.pokeAt = now;
    ball.nextBatAt = now + 380;
    ball.batSide = null;
    ball.batApplied = true;
    this.owner.spawnParticle('heart');
    this._sound('poke');
    return true;
  }

  // A break begins: the ball enters from the side away from the mouse.
  _rollIn(now, deskDir) {
    Object.assign(this.yarn, {
      x: 2.05 * deskDir,
      y: YARN_R + 0.12,
      z: YARN_Z,
      vx: -2.35 * deskDir,
      vy: 1.35,
      batSide: null,
      batAt: NEVER,
      batApplied: true,
      batCount: 0,
      nextBatAt: now + 720,
      leaving: false,
      onDesk: false,
    });
    this._layStrand(deskDir);
    this.object.visible = true;
  }

  _move(now, dt) {
    const R = YARN_R;
    const ball = this.yarn;
    ball.vy -= 10.2 * dt;
    ball.x += ball.vx * dt;
    ball.y += ball.vy * dt;
    ball.z = YARN_Z;
    if (ball.y <= R) {
      ball.y = R;
      if (ball.vy < -0.72) ball.vy = -ball.vy * 0.54;
      else if (ball.vy < 0) ball.vy = 0;
      ball.vx *= Math.exp(-1.42 * dt);
    } else {
      ball.vx *= Math.exp(-0.22 * dt);
    }

    if (!ball.leaving) {
      // The ball enters from beyond the wall; the wall holds it only once it has rolled in.
      if (Math.abs(ball.x) <= 0.88) ball.onDesk = true;
      if (ball.onDesk && ball.x > 0.88) {
        ball.x = 0.88;
        ball.vx = -(Math.abs(ball.vx) * 0.65 + 0.35);
      } else if (ball.onDesk && ball.x < -0.88) {
        ball.x = -0.88;
        ball.vx = Math.abs(ball.vx) * 0.65 + 0.35;
      }
      this._stepBat(now);
    } else if (Math.abs(ball.x) > 2.45 || this.owner.breakBlend < 0.02) {
      this.object.visible = false;
      return;
    }

    ball.spinZ -= (ball.vx * dt) / R;
    ball.spinX += (0.32 * Math.abs(ball.vx) + 0.4 * Math.max(0, ball.vy)) * dt;
  }

  _stepBat(now) {
    const ball = this.yarn;
    if (!ball.batSide) {
      const slowOrComing = Math.abs(ball.vx) < 0.82
        || (ball.x < -0.26 && ball.vx <= 0.15)
        || (ball.x > 0.26 && ball.vx >= -0.15);
      if (now >= ball.nextBatAt && ball.y <= YARN_R + 0.24 && Math.abs(ball.x) <= 0.86 && slowOrComing) {
        let side = ball.x < 0 ? 'L' : 'R';
        if (Math.abs(ball.x) < 0.16) side = ball.lastSide === 'L' ? 'R' : 'L';
        ball.batSide = side;
        ball.lastSide = side;
        ball.batAt = now;
        ball.batApplied = false;
      }
      return;
    }
    const age = now - ball.batAt;
    if (!ball.batApplied && age >= YARN_BAT_REACH_MS) {
      ball.batApplied = true;
      ball.batCount += 1;
      const away = ball.batSide === 'L' ? 1 : -1;
      if (ball.batCount % 3 === 0) {
        ball.vx = away * (1.65 + Math.random() * 0.45);
        ball.vy = 2.65 + Math.random() * 0.45;
      } else {
        ball.vx = away * (1.95 + Math.random() * 0.55);
        ball.vy = 0.72 + Math.random() * 0.35;
      }
      this._sound('bat');
    }
    if (age >= YARN_BAT_MS) {
      ball.batSide = null;
      ball.nextBatAt = now + 680 + Math.random() * 480;
    }
  }

  _sound(kind) {
    const { handlers } = this.owner;
    if (typeof handlers.onYarnSound === 'function') handlers.onYarnSound(kind);
  }

  // The paw's goal while the cat plays with the ball (rule of the break); answers its rate.
  playGoal(leg, now, goal) {
    const R = YARN_R;
    const ball = this.yarn;
    const { s } = leg;
    if (ball.batSide === leg.side) {
      if (now - ball.batAt < YARN_BAT_REACH_MS) {
        goal.set(clamp(ball.x + s * (R + 0.18), -1.05, 1.05), clamp(ball.y + 0.46, 0.68, 1.32), ball.z - 0.08);
        return 24;
      }
      goal.set(clamp(ball.x + s * (R + 0.145), -1.02, 1.02), Math.max(0.22, ball.y + 0.03), ball.z - 0.02);
      return 26;
    }
    const near = leg.side === 'L' ? ball.x < 0.08 : ball.x > -0.08;
    if (near) {
      goal.set(clamp(ball.x + s * (R + 0.24), -0.96, 0.96), clamp(0.48 + 0.45 * (ball.y - R), 0.44, 1.02), 0.74);
    } else {
      goal.set(s * 0.42, 0.22, 0.74);
    }
    return 11;
  }

  // Keeps a paw outside the ball while it is on stage.
  pushPawOutside(pawPos, sideSign) {
    const ball = this.yarn;
    if (!this.object.visible || ball.leaving) return;
    const reach = YARN_R + YARN_PAW_CLEAR;
    const dx = pawPos.x - ball.x;
    const dy = pawPos.y - ball.y;
    const dz = pawPos.z - ball.z;
    const d = Math.hypot(dx, dy, dz);
    if (d >= reach) return;
    if (d < 0.001) {
      pawPos.set(sideSign, 0.5, -0.35).normalize().multiplyScalar(reach);
    } else {
      pawPos.set(dx, dy, dz).multiplyScalar(reach / d);
    }
    pawPos.x += ball.x;
    pawPos.y = Math.max(0.11, pawPos.y + ball.y);
    pawPos.z += ball.z;
  }

  _layStrand(deskDir) {
    const R = YARN_R;
    const ball = this.yarn;
    this.yarnTailNodes.forEach((n, i) => {
      const t = i / (STRAND_NODES - 1);
      n.x = ball.x + deskDir * (0.85 * R + 0.94 * STRAND_SEG * i);
      n.y = i === 0 ? Math.max(0.055, ball.y - 0.42 * R) : STRAND_FLOOR;
      n.z = clamp(ball.z - 0.02 + 0.085 * Math.sin(1.65 * Math.PI * t), 0.76, 1.28);
      n.px = n.x;
      n.py = n.y;
      n.pz = n.z;
    });
  }

  // A Verlet rope pinned to the ball's underside, resting on the desk.
  _stepStrand(now, dt) {
    const R = YARN_R;
    const ball = this.yarn;
    const nodes = this.yarnTailNodes;
    const anchor = nodes[0];
    const ax = nodes[1].x - ball.x;
    const az = nodes[1].z - ball.z;
    const len = Math.hypot(ax, az) || 1;
    anchor.x = ball.x + (ax / len) * 0.86 * R;
    anchor.y = Math.max(0.055, ball.y - 0.44 * R);
    anchor.z = clamp(ball.z + (az / len) * 0.42 * R, 0.76, 1.28);
    anchor.px = anchor.x;
    anchor.py = anchor.y;
    anchor.pz = anchor.z;

    if (this.owner.reduceMotion) {
      for (let i = 1; i < STRAND_NODES; i += 1) {
        const n = nodes[i];
        const t = i / (STRAND_NODES - 1);
        n.x = anchor.x + 0.92 * STRAND_SEG * i;
        n.y = STRAND_FLOOR;
        n.z = clamp(ball.z + 0.085 * Math.sin(1.6 * Math.PI * t), 0.76, 1.28);
        n.px = n.x;
        n.py = n.y;
        n.pz = n.z;
      }
      return;
    }

    const keep = Math.exp(-5.4 * dt);
    const curl = 0.0014 * Math.sin(now / 520);
    for (let i = 1; i < STRAND_NODES; i += 1) {
      const n = nodes[i];
      const vx = (n.x - n.px) * keep;
      const vy = (n.y - n.py) * keep;
      const vz = (n.z - n.pz) * keep;
      n.px = n.x;
      n.py = n.y;
      n.pz = n.z;
      n.x += vx;
      n.y += vy - 7.8 * dt * dt;
      n.z += vz;
      if (i >= STRAND_NODES - 4) n.z += (i % 2 === 0 ? 0.0018 : -0.0018) + curl;
      if (n.y < STRAND_FLOOR) {
        n.y = STRAND_FLOOR;
        n.x += (n.px - n.x) * 0.22;
        n.z += (n.pz - n.z) * 0.22;
      }
    }

    const clearR = R + 0.034;
    for (let pass = 0; pass < 4; pass += 1) {
      for (let i = 0; i < STRAND_NODES - 1; i += 1) {
        const a = nodes[i];
        const b = nodes[i + 1];
        const dx = b.x - a.x;
        const dy = b.y - a.y;
        const dz = b.z - a.z;
        const d = Math.max(1e-4, Math.hypot(dx, dy, dz));
        const diff = (d - STRAND_SEG) / d;
        // Node 0 is pinned to the ball, so the first segment moves only its far end.
        const wa = i === 0 ? 0 : 0.45;
        const wb = i === 0 ? 1 : 0.55;
        a.x += dx * diff * wa;
        a.y += dy * diff * wa;
        a.z += dz * diff * wa;
        b.x -= dx * diff * wb;
        b.y -= dy * diff * wb;
        b.z -= dz * diff * wb;
      }
      for (let i = 1; i < STRAND_NODES; i += 1) {
        const n = nodes[i];
        n.y = Math.max(STRAND_FLOOR, n.y);
        n.z = clamp(n.z, 0.74, 1.3);
        const ox = n.x - ball.x;
        const oy = n.y - ball.y;
        const oz = n.z - ball.z;
        const d = Math.hypot(ox, oy, oz);
        if (d < clearR && d > 0) {
          const k = clearR / d;
          n.x = ball.x + ox * k;
          n.y = Math.max(STRAND_FLOOR, ball.y + oy * k);
          n.z = clamp(ball.z + oz * k, 0.74, 1.3);
        }
      }
    }
  }

  // Samples a uniform Catmull-Rom spline through the nodes and rings the strand's two tubes around it.
  _writeStrand() {
    const nodes = this.yarnTailNodes;
    const pts = this._strandPts;
    const last = STRAND_NODES - 1;
    const cr = (a, b, c, d, u) => 0.5 * (2 * b + (c - a) * u + (2 * a - 5 * b + 4 * c - d) * u * u
      + (3 * b - a - 3 * c + d) * u * u * u);
    for (let i = 0; i < STRAND_SAMPLES; i += 1) {
      const t = i / (STRAND_SAMPLES - 1);
      const j = Math.min(last - 1, Math.floor(last * t));
      const u = last * t - j;
      const p0 = nodes[Math.max(0, j - 1)];
      const p1 = nodes[j];
      const p2 = nodes[j + 1];
      const p3 = nodes[Math.min(last, j + 2)];
      pts[i].set(
        cr(p0.x, p1.x, p2.x, p3.x, u),
        Math.max(0.03, cr(p0.y, p1.y, p2.y, p3.y, u)),
        clamp(cr(p0.z, p1.z, p2.z, p3.z, u), 0.74, 1.3),
      );
    }
    const rim = this.strandRim.geometry.attributes.position.array;
    const core = this.strand.geometry.attributes.position.array;
    const tan = this._strandTan;
    const side = this._strandSide;
    const up = this._strandUp;
    for (let i = 0; i < STRAND_SAMPLES; i += 1) {
      tan.subVectors(pts[Math.min(STRAND_SAMPLES - 1, i + 1)], pts[Math.max(0, i - 1)]).normalize();
      side.set(tan.z, 0, -tan.x);
      if (side.length() < 0.001) side.set(1, 0, 0);
      else side.normalize();
      up.crossVectors(tan, side);
      const taper = 1 - (0.2 * i) / (STRAND_SAMPLES - 1);
      for (let j = 0; j < STRAND_RING; j += 1) {
        const a = (j / (STRAND_RING - 1)) * Math.PI * 2;
        const c = Math.cos(a);
        const sn = Math.sin(a);
        const o = (i * STRAND_RING + j) * 3;
        for (let k = 0; k < 3; k += 1) {
          const dir = side.getComponent(k) * c + up.getComponent(k) * sn;
          const centre = pts[i].getComponent(k);
          rim[o + k] = centre + dir * 0.041 * taper;
          core[o + k] = centre + dir * 0.027 * taper;
        }
      }
    }
    this.owner._markRewritten(this.strandRim.geometry);
    this.owner._markRewritten(this.strand.geometry);
    this.bead.position.copy(pts[STRAND_SAMPLES - 1]);
  }

  _place() {
    const R = YARN_R;
    const ball = this.yarn;
    const sc = clamp(1.15 * this.owner.breakBlend, 0.01, 1);
    this.pivot.position.set(ball.x, ball.y, ball.z);
    this.pivot.rotation.set(ball.spinX, 0.25 * Math.sin(0.5 * ball.spinZ), ball.spinZ);
    this.pivot.scale.setScalar(sc);
    this.bead.scale.setScalar(sc);
    const h = Math.max(0, ball.y - R);
    const f = clamp(1 - 0.42 * h, 0.35, 1) * sc;
    this.shadow.position.set(ball.x, 0.015, ball.z);
    this.shadow.scale.set(1.12 * f, 0.82 * f, 1);
    this.shadow.material.opacity = clamp(0.19 * (1 - 0.55 * h), 0.04, 0.19) * sc;
  }
}

function paintYarn(ctx, size) {
  ctx.fillStyle = '#ef7560';
  ctx.fillRect(0, 0, size, size);
  const shade = ctx.createLinearGradient(0, 0, 0, size);
  shade.addColorStop(0, 'rgba(255, 220, 208, 0.34)');
  shade.addColorStop(0.55, 'rgba(239, 117, 96, 0)');
  shade.addColorStop(1, 'rgba(150, 44, 30, 0.24)');
  ctx.fillStyle = shade;
  ctx.fillRect(0, 0, size, size);
  const stroke = (color, width, y, c1, c2) => {
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.beginPath();
    ctx.moveTo(-420, y);
    ctx.bezierCurveTo(-150, y + c1, 150, y + c2, 420, y);
    ctx.stroke();
  };
  ctx.lineCap = 'round';
  for (const [angle, offset, spacing, count] of YARN_BUNDLES) {
    ctx.save();
    ctx.translate(size / 2, size / 2 + offset);
    ctx.rotate((angle * Math.PI) / 180);
    for (let i = -count; i <= count; i += 1) {
      const y = i * spacing;
      stroke('#b44030', 5.4, y + 4, -12, 6);
      stroke(i % 2 === 0 ? '#f3826d' : '#ea6d58', 8.4, y, -12, 8);
      stroke('rgba(255, 224, 212, 0.62)', 2.6, y - 2.6, -12, 8);
    }
    ctx.restore();
  }
}

// A tube of STRAND_SAMPLES rings of STRAND_RING vertices (the last at the
// place of the first), rewritten every frame.
function makeStrandTube(mat) {
  const positions = new Float32Array(STRAND_SAMPLES * STRAND_RING * 3);
  const index = [];
  for (let i = 0; i < STRAND_SAMPLES - 1; i += 1) {
    for (let j = 0; j < STRAND_RING - 1; j += 1) {
      const a = i * STRAND_RING + j;
      const b = a + STRAND_RING;
      index.push(a, a + 1, b, a + 1, b + 1, b);
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setIndex(index);
  const mesh = new THREE.Mesh(geometry, mat);
  mesh.frustumCulled = false;
  return mesh;
}

// ---------------------------------------------------------------------------
// The cat: a seated cat behind its keyboard in one of three skins, posed each
// frame from the machine's flags, acts and the page's drag and petting input.

export class RariziVevuvCatRenderer extends DeskRenderer {
  _buildModel() {
    this._buildMaterials();
    this.cat = this._buildSeatedFrame(0.08);

    this._unitSphere = new THREE.SphereGeometry(1, 40, 28);
    // Paws and muzzle pads are a few pixels across: a coarser sphere draws them as round.
    this._pawSphere = new THREE.SphereGeometry(1, 24, 16);
    // Parts drawn by a joined mesh keep a mesh of their own in this material, for hit tests and poses.
    this._hidden = this._invisibleMat();
    this._buildBody();
    this._buildHindFeet();
    this._buildHead();
    this._buildMat();
    this._buildTail();

    this.headGroup = this.head;
    this._initChoreography();
    this.pose = { db: 0, stage: 0, pushUp: 0, stretch: 0, roll: 0, lean: 0, sx: 0, breath: 0, bounce: 0 };
    this.breakBlend = 0;
    this._buildLegs();
    this._joinLimbs();
    this.yarnBall = this._addProp(new YarnBall(this));
    this.scene.add(this.yarnBall.object);
    this._buildHeadphones();
  }

  _buildMaterials() {
    this.coat = { body: this._makeCanvasTexture(COAT_PX), head: this._makeCanvasTexture(COAT_PX), tail: this._makeCanvasTexture(COAT_PX) };
    this.M = {
      body: this._texturedMat(this.coat.body.texture, true),
      head: this._texturedMat(this.coat.head.texture),
      tail: this._texturedMat(this.coat.tail.texture),
      fur: this._flatMat('#111111', true),
      ear: this._flatMat('#111111', true),
      earInner: this._decalMat('#9e959a', 1),
      paw: this._flatMat('#111111'),
      muzzle: this._flatMat('#f7f5ef'),
      line: this._hullMat('#6d6b65'),
      eyeRing: this._decalMat('#ffffff', 1),
      eyeShut: this._decalMat('#ffffff', 1),
      eyeHole: this._decalMat('#111111', 2),
      eyeSpark: this._decalMat('#ffffff', 4),
      lid: this._decalMat('#111111', 3),
      nose: this._decalMat('#ffffff', 2),
      stripe: this._decalMat('#585652', 1),
      blush: this._decalMat('#f08f9c', 1),
      whisker: this._flatMat('#f7f5ef'),
      whiskerOut: this._flatMat('#7d7a74'),
      tongue: this._flatMat('#f08a98'),
    };
  }

  _buildBody() {
    const profiles = { height: BODY_H, halfWidth: BODY_HALF_WIDTH, front: BODY_FRONT_Z, back: BODY_BACK_Z, seat: 0.12 };
    // Chest and shoulders widen and flare toward the neck; the depth follows a little.
    const geometry = this._seatedBodyGeometry(profiles, (y) => {
      const flare = 1 + 0.34 * smoothstep(1.72, 2.2, y);
      const f = (1 + 0.24 * smoothstep(1.15, 1.95, y))
        * (1 + 0.12 * smoothstep(0.55, 1.4, y) * (1 - smoothstep(1.6, 2.25, y))) * flare;
      return [f, 1 + (f / flare - 1) * 0.3, 1 - 0.8 * smoothstep(2.17, 2.46, y), 0.1];
    });
    this.bodyMesh = new THREE.Mesh(geometry, this.M.body);
    this.bodyRest = Float32Array.from(geometry.attributes.position.array);
    this.torso.add(this.bodyMesh);
  }

  _buildHindFeet() {
    this.hindFeet = [-1, 1].map((s) => {
      const group = new THREE.Group();
      group.position.set(s * 0.56, 0.1, 0.28);
      group.scale.setScalar(0.92);
      const thigh = new THREE.Mesh(this._pawSphere, this._hidden);
      thigh.position.set(-s * 0.07, 0.03, -0.14);
      thigh.scale.setScalar(0.001);
      thigh.visible = false;
      const { rim, pad } = this._makePaw([0.218, 0.12, 0.33], [0, -0.012, 0.024]);
      group.add(thigh, rim, pad);
      this.cat.add(group);
      return { s, group, thigh, rim, pad };
    });
  }

  // A paw: its outline around the pad (both drawn by the limbs' joined meshes).
  _makePaw(rimSize, rimAt) {
    const rim = new THREE.Mesh(this._pawSphere, this._hidden);
    rim.scale.set(...rimSize);
    rim.position.set(...rimAt);
    const pad = new THREE.Mesh(this._pawSphere, this._hidden);
    pad.scale.set(0.2, 0.11, 0.31);
    return { rim, pad };
  }

  _buildHead() {
    const [Rx, Ry, Rz] = this.values.headR;
    const sphere = this._unitSphere;
    this.head = new THREE.Group();
    this.head.position.set(0, 2.28, 0.1);
    this.headFix.add(this.head);
    this.headMesh = new THREE.Mesh(sphere, this.M.head);
    this.headMesh.scale.set(Rx, Ry, Rz);
    this.head.add(this.headMesh);

    this.muzzleGroup = new THREE.Group();
    const pads = [[0.16, 0.11, 0.1, -0.105, -0.185, 0.61], [0.16, 0.11, 0.1, 0.105, -0.185, 0.61], [0.12, 0.085, 0.095, 0, -0.245, 0.59]];
    const padPlaces = pads.map(([sx, sy, sz, x, y, z]) => new THREE.Matrix4().makeScale(sx, sy, sz).setPosition(x, y, z));
    this.muzzleGroup.add(new THREE.Mesh(mergeGeometries(pads.map(() => this._pawSphere), padPlaces), this.M.muzzle));
    this.muzzleGroup.visible = false;
    this.tongue = new THREE.Mesh(this._pawSphere, this.M.tongue);
    this.tongue.scale.set(0.06, 0.085, 0.04);
    this.tongue.position.set(0.02, -0.36, 0.62);
    this.tongue.visible = false;
    this.head.add(this.muzzleGroup, this.tongue);

    this._buildEars();
    this._buildWhiskers();
    this._buildFace();
    this.headphonesGroup = new THREE.Group();
    this.head.add(this.headphonesGroup);
  }

  _buildEars() {
    const profile = this._spline(EAR_PROFILE);
    const points = [];
    for (let i = 0; i <= EAR_STEPS; i += 1) {
      const h = (i / EAR_STEPS) * EAR_H;
      points.push(new THREE.Vector2(Math.max(0, profile(h)), h));
    }
    const shell = new THREE.LatheGeometry(points, EAR_SIDES);
    shell.scale(1, 1, EAR_T);
    const inner = parametricGeometry((u, v, out) => {
      const y = mix(0.08, 0.52, v);
      const r = Math.max(0, profile(y));
      const a = (u - 0.5) * 2 * 0.74 * Math.sqrt(Math.max(0, 1 - v ** 5)) * (0.72 + 0.28 * Math.min(1, 6 * v));
      out.set(r * Math.sin(a), y, r * Math.cos(a) * EAR_T + 0.015);
    }, 18, 24);
    this.ears = new THREE.Group();
    this.earParts = [-1, 1].map((s) => {
      const group = new THREE.Group();
      group.position.set(s * 0.44, 0.28, -0.04);
      group.rotation.z = -s * 0.23;
      const innerMesh = new THREE.Mesh(inner, this._hidden);
      group.add(new THREE.Mesh(shell, this._hidden), innerMesh);
      this.ears.add(group);
      return { s, group, inner: innerMesh };
    });
    // Both shells, and both inner ears, drawn as one mesh each in the frame of `ears`.
    this._earShells = new JoinedShapes([shell, shell], this.M.ear);
    this._earInners = new JoinedShapes([inner, inner], this.M.earInner, 3);
    this._earPoints = { shell: shell.attributes.position.array, inner: inner.attributes.position.array };
    for (const joined of [this._earShells, this._earInners]) {
      joined.mesh.raycast = () => {};
      this.ears.add(joined.mesh);
    }
    this.earBaseRotZ = 0.23;
    this.earBaseRotX = 0;
    this.head.add(this.ears);
  }

  // Copies the ears that moved into their joined meshes.
  _drawEars() {
    let shells = false;
    let inners = false;
    this.earParts.forEach(({ group, inner }, n) => {
      group.updateMatrix();
      if (this._earShells.place(n, this._earPoints.shell, group.matrix)) shells = true;
      if (this._earInners.place(n, this._earPoints.inner, group.matrix, inner.visible)) inners = true;
    });
    if (shells) this._earShells.commit();
    if (inners) this._earInners.commit();
    this._earInners.mesh.visible = this.earParts.some(({ inner }) => inner.visible);
  }

  _buildWhiskers() {
    this.whiskerGroup = new THREE.Group();
    this.whiskerGroup.visible = false;
    const roots = [];
    const tips = [];
    const places = [];
    for (const s of [-1, 1]) {
      const curve = new THREE.QuadraticBezierCurve3(
        new THREE.Vector3(0, 0, 0), new THREE.Vector3(s * 0.25, 0.005, 0), new THREE.Vector3(s * 0.48, -0.07, 0));
      const pts = curve.getPoints(14);
      const root = new THREE.TubeGeometry(new THREE.CatmullRomCurve3(pts.slice(0, 7)), 8, 0.01, 5);
      const tip = new THREE.TubeGeometry(new THREE.CatmullRomCurve3(pts.slice(6)), 10, 0.009, 5);
      for (let i = 0; i < 3; i += 1) {
        const x = s * 0.42;
        const y = -0.12 - 0.075 * i;
        const pivot = new THREE.Group();
        pivot.position.set(x, y, 0.72 * Math.sqrt(Math.max(0.03, 1 - (x / 0.88) ** 2 - (y / 0.68) ** 2)) + 0.01);
        pivot.rotation.set(0, -s * 0.46, s * (0.16 - 0.18 * i));
        pivot.scale.setScalar(0.88);
        pivot.updateMatrix();
        roots.push(root);
        tips.push(tip);
        places.push(pivot.matrix);
      }
    }
    this.whiskerGroup.add(
      new THREE.Mesh(mergeGeometries(roots, places), this.M.whisker),
      new THREE.Mesh(mergeGeometries(tips, places), this.M.whiskerOut),
    );
    this.head.add(this.whiskerGroup);
  }

  _buildFace() {
    // The eye patches stay out of the scene: each pair (and the four lids) of one material
    // is drawn by a joined mesh whose slots the patches are laid into.
    const patch = (mat, order) => this._makePatch(mat, order);
    this.eyes = [-1, 1].map((s) => ({
      s,
      ring: patch(this.M.eyeRing, 3),
      hole: patch(this.M.eyeHole, 4),
      spark: patch(this.M.eyeSpark, 5),
      lid: patch(this.M.lid, 6),
      angryLid: patch(this.M.lid, 6),
      blush: patch(this.M.blush, 4),
    }));
    const [L, R] = this.eyes;
    this._faceJoins = [['ring'], ['hole'], ['spark'], ['lid', 'angryLid'], ['blush']].map((names) => {
      const parts = [L, R].flatMap((eye) => names.map((name) => eye[name]));
      const joined = joinLaidMeshes(parts, parts[0].material, parts[0].renderOrder);
      this.head.add(joined.mesh);
      return { joined, parts };
    });
    this.nosePatch = patch(this.M.nose, 5);
    this.head.add(this.nosePatch);
    const stripes = FOREHEAD_STRIPES.map(([cx, cy, rx, ry, turn]) => {
      const mesh = this._makePatch(this.M.stripe, 2);
      this._fillPatch(mesh, cx, cy, rx, ry, turn, 0.006);
      return mesh.geometry;
    });
    const stripeMesh = new THREE.Mesh(mergeGeometries(stripes), this.M.stripe);
    stripeMesh.renderOrder = 2;
    this.foreheadStripes = new THREE.Group();
    this.foreheadStripes.add(stripeMesh);
    this.foreheadStripes.visible = false;
    this.head.add(this.foreheadStripes);
  }

  // After the eye patches were laid: folds the hidden ones and shows each joined mesh that
  // has a patch to draw, in its patches' material.
  _drawFaceJoins() {
    for (const { joined, parts } of this._faceJoins) {
      parts.forEach((mesh, n) => {
        if (!mesh.visible) joined.fold(n);
      });
      joined.mesh.visible = parts.some((mesh) => mesh.visible);
      joined.mesh.material = parts[0].material;
      joined.commit();
    }
  }

  _buildMat() {
    this.matTex = this._makeCanvasTexture(512);
    this.matShadowTex = this._makeCanvasTexture(128);
    this.floorShadowTex = this._makeCanvasTexture(128);
    paintRadialShadow(this.matShadowTex.ctx, 128, 24, 62,
      [[0, 'rgba(46, 36, 26, 0.16)'], [0.76, 'rgba(46, 36, 26, 0.09)'], [1, 'rgba(46, 36, 26, 0.0)']]);
    paintRadialShadow(this.floorShadowTex.ctx, 128, 6, 60,
      [[0, 'rgba(34, 27, 20, 0.30)'], [0.54, 'rgba(34, 27, 20, 0.14)'], [1, 'rgba(34, 27, 20, 0.0)']]);
    this._paintMatTop(this.matTex.ctx);

    this.matShadowMat = this._softMat({ map: this.matShadowTex.texture, opacity: 0 });
    this.matTopMat = new THREE.MeshBasicMaterial({ map: this.matTex.texture, transparent: true, opacity: 0 });
    this.matSideMat = new THREE.MeshBasicMaterial({ color: '#d6c3a5', transparent: true, opacity: 0 });
    this.catMatGroup = new THREE.Group();
    this.catMatGroup.position.set(0.08, 0, 0.9);
    this.catMatGroup.visible = false;
    const shadowGeo = new THREE.PlaneGeometry(5.05, 3.22);
    shadowGeo.rotateX(-Math.PI / 2);
    const shadow = new THREE.Mesh(shadowGeo, this.matShadowMat);
    shadow.position.set(0, 0.004, 0.04);
    shadow.renderOrder = -4;
    const disc = new THREE.Mesh(new THREE.CylinderGeometry(1, 1.03, 0.056, 48),
      [this.matSideMat, this.matTopMat, this.matSideMat]);
    disc.scale.set(2.32, 1, 1.42);
    disc.position.set(0, 0.028, 0);
    disc.renderOrder = -3;
    this.catMatGroup.add(shadow, disc);
    this.scene.add(this.catMatGroup);

    this.floorShadowMat = this._softMat({ map: this.floorShadowTex.texture, opacity: 0 });
    const floorGeo = new THREE.PlaneGeometry(2.85, 1.58);
    floorGeo.rotateX(-Math.PI / 2);
    this.catFloorShadow = new THREE.Mesh(floorGeo, this.floorShadowMat);
    this.catFloorShadow.position.set(0, 0.062, 0.92);
    this.catFloorShadow.renderOrder = -1;
    this.catFloorShadow.visible = false;
    this.scene.add(this.catFloorShadow);
  }

  _paintMatTop(ctx) {
    const g = ctx.createRadialGradient(256, 240, 40, 256, 256, 252);
    g.addColorStop(0, '#f7efe0');
    g.addColorStop(0.74, '#f0e4cf');
    g.addColorStop(0.9, '#e3d3b9');
    g.addColorStop(1, '#d8c5a8');
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.arc(256, 256, 250, 0, Math.PI * 2);
    ctx.fill();
    ctx.setLineDash([12, 10]);
    ctx.lineWidth = 4;
    ctx.strokeStyle = 'rgba(154, 128, 98, 0.42)';
    ctx.beginPath();
    ctx.arc(256, 256, 212, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.lineWidth = 3;
    ctx.strokeStyle = 'rgba(255, 252, 245, 0.55)';
    ctx.beginPath();
    ctx.arc(256, 256, 174, 0, Math.PI * 2);
    ctx.stroke();
  }

  _buildTail() {
    this.tailGroup = new THREE.Group();
    this.cat.add(this.tailGroup);
    this.tailPts = TAIL_UP.map(([x, y, z]) => new THREE.Vector3(x, y, z));
    this.tailCurve = new THREE.CatmullRomCurve3(this.tailPts, false, 'catmullrom', 0.5);
    this.tailMesh = this._makeSausage(this.M.tail, 1);
    this.tailGroup.add(this.tailMesh);
    this._tailRef = new THREE.Vector3(0, 0, 1);
    this._tailRoot = new THREE.Vector3();
    this._tailInv = new THREE.Matrix4();
    this._tailWorld = new THREE.Vector3();
    this._tailFluff = 0;
    this._tailK = NaN;
    this._tailLayersWere = false;
    this._tailRadius = (t) => {
      const puff = 1 + 0.26 * clamp(this._tailFluff, 0, 1);
      return 0.145 * (1 + (puff - 1) * smoothstep(0.15, 0.85, t))
        * (1 + 0.55 * (1 - smoothstep(0, 0.2, t)) ** 2 + 0.18 * smoothstep(0.75, 1, t));
    };
    this._tailLayers = {
      drag: 0, lag: 0, sweep: 0, sweepPhase: 0, flick: 0, flickPhase: 0, poke: 0, pokePhase: 0,
      windUp: 0, tap: 0, heavy: 0, target: new THREE.Vector3(), fluff: 0, stretch: 0, flop: 0, wagZ: 0, lift: 0,
    };
    this._poseTail(0, null);
  }

  // ---- skins -----------------------------------------------------------------

  _applySkinToModel(skin) {
    const M = this.M;
    this._paintSkinTextures(skin);
    M.fur.color.set(skin.fur);
    M.ear.color.set(skin.fur);
    M.lid.color.set(skin.fur);
    M.earInner.color.set(skin.earInner || skin.fur);
    M.muzzle.color.set(skin.patch || skin.fur);
    setColorIf(M.paw, skin.paw);
    setColorIf(M.line, skin.line);
    setColorIf(M.eyeRing, skin.eyeColor);
    setColorIf(M.eyeShut, skin.shutColor);
    setColorIf(M.eyeHole, skin.pupilColor);
    setColorIf(M.nose, skin.noseColor);
    setColorIf(M.stripe, skin.stripe);
    setColorIf(M.whisker, skin.whiskerColor);
    setColorIf(M.whiskerOut, skin.whiskerOut);

    const hs = skin.headScale || { x: 1, y: 1, z: 1 };
    this.head.scale.set(hs.x, hs.y, hs.z);
    const ear = earStyleOf(skin);
    this.earBaseRotZ = ear.rotZ;
    this.earBaseRotX = ear.rotX;
    for (const { s, group, inner } of this.earParts) {
      group.position.set(s * ear.pos[0], ear.pos[1], ear.pos[2]);
      group.scale.set(...ear.scale);
      group.rotation.set(ear.rotX, 0, -s * ear.rotZ);
      inner.visible = ear.inner;
    }
    this.muzzleGroup.visible = !!skin.hasMuzzle;
    this.whiskerGroup.visible = !!skin.hasWhiskers;
    this.foreheadStripes.visible = skin.pattern === 'silver_tabby_bi';
    this._faceKey = '';
  }

  _paintSkinTextures(skin) {
    const { body, head, tail } = this.coat;
    for (const c of [body, head, tail]) {
      c.ctx.fillStyle = skin.fur;
      c.ctx.fillRect(0, 0, COAT_PX, COAT_PX);
    }
    if (skin.pattern === 'silver_tabby_bi') {
      const stripe = skin.stripe || skin.fur;
      const patch = skin.patch || skin.fur;
      for (const [v, length, droop] of [[0.2, 0.18, 0.05], [0.3, 0.14, 0.035], [0.4, 0.2, 0.06], [0.5, 0.14, 0.035], [0.6, 0.18, 0.05]]) {
        paintLeaf(body.ctx, stripe, 0.86, v + 0.02, 0.86 + length + 0.1, v - droop, 0.022);
        paintLeaf(body.ctx, stripe, 0.64, v + 0.02, 0.64 - length - 0.1, v - droop, 0.022);
      }
      paintLeaf(body.ctx, stripe, 0.75, 0.12, 0.75, 0.72, 0.024);
      paintEllipse(body.ctx, patch, 0.25, 0.56, 0.175, 0.36);
      paintEllipse(body.ctx, patch, 0.25, 0.28, 0.12, 0.15);
      paintLeaf(head.ctx, stripe, 0.75, 0.35, 0.75, 0.86, 0.024);
      paintLeaf(head.ctx, stripe, 0.67, 0.45, 0.61, 0.74, 0.018);
      paintLeaf(head.ctx, stripe, 0.83, 0.45, 0.89, 0.74, 0.018);
      paintEllipse(head.ctx, patch, 0.25, 0.72, 0.175, 0.155);
      paintEllipse(head.ctx, patch, 0.25, 0.84, 0.24, 0.13);
    } else if (skin.pattern === 'british_plush') {
      paintEllipse(body.ctx, '#797d85', 0.25, 0.52, 0.18, 0.3);
      paintEllipse(head.ctx, '#787c84', 0.25, 0.62, 0.19, 0.16);
      tail.ctx.fillStyle = '#5c6067';
      tail.ctx.fillRect(0, 0, COAT_PX, 0.14 * COAT_PX);
    }
    for (const c of [body, head, tail]) c.texture.needsUpdate = true;
  }

  _applyDeskDir() {
    this.tailGroup.scale.x = this.DESK_DIR;
  }

  // ---- tail ------------------------------------------------------------------

  // k: 0 seated to 1 asleep; layers: the dynamic layers, or null when none is active.
  _poseTail(k, layers) {
    const active = !!layers;
    if (!active && !this._tailLayersWere && Math.abs(k - this._tailK) < 0.002) return;
    this._tailK = k;
    this._tailLayersWere = active;
    const e = k * k * (3 - 2 * k);
    const L = layers;
    const flop = active && L.flop > 0.005;
    if (flop) {
      this._tailRoot.set(...TAIL_UP[0]).applyMatrix4(this.tailGroup.matrixWorld);
      this._tailInv.copy(this.tailGroup.matrixWorld).invert();
    }
    for (let i = 0; i < 7; i += 1) {
      const frac = i / 6;
      const up = TAIL_UP[i];
      const down = TAIL_DOWN[i];
      let x = mix(up[0], down[0], e);
      let y = mix(up[1], down[1], e);
      let z = mix(up[2], down[2], e);
      if (active) [x, y, z] = this._tailLayerPoint(L, i, frac, x, y, z, flop);
      this.tailPts[i].set(x, y, z);
    }
    this._tailFluff = active ? L.fluff : 0;
    this._shapeSausage(this.tailMesh, this.tailCurve, this._tailRadius, this._tailRef);
  }

  _tailLayerPoint(L, i, frac, x0, y0, z0, flop) {
    let x = x0;
    let y = y0;
    let z = z0;
    if (L.stretch > 0.005) {
      y += 0.36 * L.stretch * frac * frac;
      x -= 0.22 * L.stretch * frac;
    }
    if (L.sweep > 0.005) {
      const A = L.sweep;
      const ph = L.sweepPhase;
      x += Math.sin(ph - 2.45 * frac) * 0.56 * A * frac;
      y += (0.18 * Math.cos(0.7 * ph - 1.6 * frac) - 0.14) * A * frac;
      z += Math.sin(ph - 1.8 * frac) * 0.32 * A * frac;
    }
    if (L.flick > 0.005 && i >= 3) {
      const tf = (i - 2) / 4;
      const w = Math.sin(L.flickPhase - 1.3 * tf);
      x += 0.26 * w * L.flick * tf * tf;
      y += 0.1 * Math.abs(w) * L.flick * tf;
    }
    if (L.poke > 0.005) {
      const A = L.poke;
      y += (0.44 * frac + 0.16 * Math.sin(Math.PI * frac)) * A;
      x += Math.sin(L.pokePhase - 3.1 * frac) * 0.34 * A * frac;
      z -= 0.18 * A * frac;
    }
    if (L.windUp > 0.005) {
      const W = L.windUp;
      y += 0.84 * W * frac ** 1.15;
      x += 0.34 * W * Math.sin(Math.PI * frac);
      z -= 0.24 * W * frac ** 1.15;
    }
    if (L.tap > 0.005) {
      const H = L.heavy;
      const P = L.target;
      const arc = Math.sin(Math.PI * frac);
      const boost = H > 0 ? 1 + 0.56 * H : 1;
      const gx = mix(x, P.x, frac ** 1.28) + 0.48 * arc * boost;
      const gy = mix(y, P.y - 0.04 * H, frac ** 1.18) + arc * (0.36 + 0.34 * H);
      const gz = mix(z, P.z, frac ** 1.05) + arc * (0.18 + 0.16 * H);
      x += (gx - x) * L.tap;
      y += (gy - y) * L.tap;
      z += (gz - z) * L.tap;
    }
    if (L.drag > 0.005) {
      const d = TAIL_DRAG[i];
      x += (d[0] - x) * L.drag + 0.72 * L.lag * frac * frac;
      y += (d[1] - y) * L.drag;
      z += (d[2] - z) * L.drag + 0.14 * Math.abs(L.lag) * frac;
    }
    if (flop) {
      const R = this._tailRoot;
      const w = this._tailWorld.set(
        R.x + 1.16 * frac - 0.09 * Math.sin(0.85 * Math.PI * frac),
        Math.max(0.13, mix(R.y, 0.145, smoothstep(0, 0.4, frac)) + L.lift * frac * frac),
        R.z + 0.12 * frac + 0.26 * Math.sin(1.25 * Math.PI * frac) + L.wagZ * frac * frac,
      ).applyMatrix4(this._tailInv);
      x += (w.x - x) * L.flop;
      y += (w.y - y) * L.flop;
      z += (w.z - z) * L.flop;
    }
    return [x, y, z];
  }

  hitTestTail(clientX, clientY) {
    const mode = this.sm.mode;
    if (mode === 'sleepy' || mode === 'break_reminder' || this.bellyBlend > 0.25 || !this.tailMesh) return false;
    return this.hits.rayHits([this.tailMesh], false, clientX, clientY).length > 0;
  }

  // ---- choreography state ------------------------------------------------------

  _initChoreography() {
    Object.assign(this, {
      turn: 0, nod: 0, tilt: 0, lid: 0, lidDir: 1, gazeX: 0, gazeY: 0, mouseLean: 0, sx: 0, fwd: 0, fwdGoal: 0.16,
      happyBlend: 0, angryBlend: 0, mouseFocusBlend: 0, dragShakeIntensity: 0,
      tailDragLag: 0, bellyBlend: 0, stretchBlend: 0, bellyRubBlend: 0, petSideSmooth: 0, petRubImpulse: 0,
      phase: 0, tailSleepBlend: 0, tailFluffBlend: 0,
      petSpringPos: 0, petSpringVel: 0,
    });
    this._wasPetted = false;
    this._lastDeform = { sag: -1, sway: -999, flop: -1, breath: -999 };
    this._prevFrameAt = nowMs();
    this._stageRect = { left: 0, top: 0, width: 0, height: 0 };
    this._gaze = { valid: false, dirX: 0, dirY: 0 };
    this._faceKey = '';
    this._upperM = new THREE.Matrix4();
    Object.assign(this, { db: 0, stage: 0, stretchAmt: 0, bigPose: 0, matAmount: 0, actElapsed: 0, actRemaining: 0, realStep: 0.016 });
  }

  // Emotion, drag, pose and break blends: they run before the queues are drained.
  _updatePoseBlends(now, dt, flags) {
    const sm = this.sm;
    this.realStep = clamp((now - this._prevFrameAt) / 1000, 0.001, 1);
    this._prevFrameAt = now;

    this.angryBlend = easeTwoWay(this.angryBlend, flags.angry ? 1 : 0, dt, 12, 5.5);
    this.mouseFocusBlend = easeTwoWay(this.mouseFocusBlend, flags.mouseFocus ? 1 : 0, dt, 10, 5);
    // Under reduced motion a tail act leaves the tail's shape alone, its puff included.
    const actFluffs = !this.reduceMotion && (sm.tailAct === 'slam_key' || sm.tailAct === 'poke_fluff');
    const fluffUp = flags.angry || actFluffs;
    this.tailFluffBlend += ((fluffUp ? 1 : 0) - this.tailFluffBlend) * easeFactor(dt, fluffUp ? 16 : 5.5);

    const dragging = this.drag.isDragging;
    this.drag.step(dt);
    const swing = this.drag.dragSwing;
    const shakeGoal = dragging ? Math.max(smoothstep(1.5, 3.6, Math.abs(this.drag.dragVx)), smoothstep(0.28, 0.5, Math.abs(swing))) : 0;
    this.dragShakeIntensity = easeTwoWay(this.dragShakeIntensity, shakeGoal, dt, 12, 6);
    this.tailDragLag += (1.2 * swing - this.tailDragLag) * easeFactor(dt, 7.5);
    this.db = smoothstep(0, 1, this.drag.dragBlend);

    const elapsed = Math.max(0, now - timeOr(sm.actStartAt, now));
    const remaining = Math.max(0, timeOr(sm.actUntil, now) - now);
    this.actElapsed = elapsed;
    this.actRemaining = remaining;
    let bellyGoal = 0;
    if (sm.act === 'belly_up') bellyGoal = smoothstep(180, 880, elapsed) * (flags.bellyRub ? 1 : smoothstep(0, 680, remaining));
    this.bellyBlend = easeTwoWay(this.bellyBlend, bellyGoal, dt, 8.5, 10.5);
    if (bellyGoal === 0 && this.bellyBlend < 0.001) this.bellyBlend = 0;
    const stretching = sm.act === 'stretch';
    this.stretchBlend += ((stretching ? 1 : 0) - this.stretchBlend) * easeFactor(dt, stretching ? 5.8 : 12);
    this.bellyRubBlend += ((flags.bellyRub ? 1 : 0) - this.bellyRubBlend) * easeFactor(dt, 10);
    this.stage = smoothstep(0, 1, this.bellyBlend);
    this.stretchAmt = smoothstep(0, 1, this.stretchBlend);
    this.bigPose = Math.max(this.stage, this.db);
    this.matAmount = smoothstep(0.28, 0.9, this.stage) * clamp(1 - smoothstep(0, 0.5, this.drag.dragBlend), 0, 1);
    this.breakBlend += ((flags.isBreak ? 1 : 0) - this.breakBlend) * easeFactor(dt, 7.5);
  }

  _deskVisibility() {
    return 1 - Math.max(smoothstep(0, 0.68, this.drag.dragBlend), smoothstep(0, 0.42, this.stage));
  }

  _mouseWiggleBlocked(flags) {
    return !!flags.isBreak || this.stage > 0.05;
  }

  _deskHitBlocked() {
    return this.bellyBlend > 0.25;
  }

  // Besides the layer's rule: no idle or tail act, no keyboard shock, no sigh, tail poke or
  // entry nod, no happiness left, every blend and spring at rest and no cap glowing.
  _speciesCalm(now, flags) {
    const sm = this.sm;
    if (sm.act || sm.tailAct || (sm.keyboardShock || 0) > 0.004) return false;
    if (flags.postBurstSigh || flags.tailPoked || flags.enterNod) return false;
    if (now < (sm.happyUntil || 0)) return false;
    const near = (v, tol) => Math.abs(v) <= tol;
    return near(this.drag.dragBlend, 0.004) && near(this.drag.dragSwing, 0.004) && near(this.drag.dragBounce, 0.004)
      && this.bellyBlend <= 0.004 && this.stretchBlend <= 0.004 && this.angryBlend <= 0.004
      && this.mouseFocusBlend <= 0.004 && this.tailFluffBlend <= 0.004
      && near(this.petSpringPos, 0.004) && near(this.petSpringVel, 0.01)
      && !this.uniqueKeys.some((k) => k.glow > 0);
  }

  // The drawn tail, and the mat while the cat lies on it, catch clicks like the body.
  _hitRectObjects() {
    const objects = [this.head, this.torso, this.tailGroup, this._activeBase(), this.mouseGroup];
    if (this.catMatGroup.visible) objects.push(this.catMatGroup);
    // The whole yarn group, not just the ball: its strand trails along the desk
    // beside the ball and would otherwise let clicks through to the desktop.
    if (this._breakProp()) objects.push(this.yarnBall.object);
    return objects;
  }

  // ---- one drawn frame ---------------------------------------------------------

  _updatePet(now, dt, flags) {
    const sm = this.sm;
    const still = this.reduceMotion;
    const db = this.db;
    const stage = this.stage;
    const stretch = this.stretchAmt;
    const swing = this.drag.dragSwing;

    this._updateMat();
    const P = this._updatePetSpring(dt, flags);

    // Breathing and pulses.
    this.phase += dt * (flags.asleep ? 0.9 : 1.7 + Math.min(1.4, 0.14 * (sm.rate || 0)) + 0.85 * this.angryBlend);
    const sighProgress = flags.postBurstSigh ? clamp((now - timeOr(sm.postBurstSighAt, now)) / 1050, 0, 1) : -1;
    const sighWave = sighProgress >= 0 && !still ? 1.85 * Math.sin(Math.PI * sighProgress) : 0;
    const breath = (still ? 0 : Math.sin(this.phase)) + sighWave;
    const shock = still ? 0 : (sm.keyboardShock || 0);
    const tremor = this.angryBlend > 0.15 && !still ? 0.012 * Math.sin(now * 0.058) * this.angryBlend * (0.4 + 0.8 * shock) : 0;
    const be = (now - timeOr(sm.bounceAt, NEVER)) / 420;
    const bounce = be >= 0 && be < 1 ? Math.sin(Math.PI * be) : 0;
    const belly = sm.act === 'belly_up';
    const elapsed = this.actElapsed;
    const remaining = this.actRemaining;
    const crouch = belly && !still ? Math.sin(Math.PI * clamp(elapsed / 520, 0, 1)) * (1 - smoothstep(260, 720, elapsed)) : 0;
    const land = belly && !still && elapsed > 820 && elapsed < 1180 ? 0.055 * Math.sin(Math.PI * clamp((elapsed - 820) / 360, 0, 1)) : 0;
    const pushUp = belly && remaining > 0 && remaining < 680 && !flags.bellyRub
      ? Math.sin(Math.PI * (1 - clamp(remaining / 680, 0, 1))) : 0;

    const sag = db * (1 + 0.45 * Math.max(0, this.drag.dragStretch));
    const bellyBreath = stage > 0.01 && !still ? 0.65 * breath + 0.38 * Math.sin(now / 150) * this.bellyRubBlend : 0;
    this._deformCatBody(sag, 1.3 * swing, stage, bellyBreath);

    this._scaleTorso(now, { db, stretch, breath, bounce, P, crouch, land, stage });
    const roll = this._placeCat(now, db, stage, swing, crouch, land);
    this._updateFloorShadow(stage);
    this._poseHindFeet(now, db, stage, flags);
    const playing = this._isPlaying(flags);
    const S = this._leanAndShift(now, dt, flags, { db, stretch, tremor, playing });
    this._updateTail(now, dt, flags, playing);

    this._turnHead(now, dt, flags, { db, stage, stretch, crouch, swing, P, playing });
    this._placeHead(P, breath, bounce, crouch, flags, S);
    this._updateAccessories(flags);
    const justPoked = playing && now - timeOr(this.yarnBall.yarn.pokeAt, NEVER) < 340;
    this._moveEars(now, dt, flags, { db, stretch, playing, justPoked, sighProgress, shock });
    this._drawEars();
    this._updateLidsAndGaze(now, dt, flags, { db, swing, playing, justPoked });
    this._layFace(flags);

    Object.assign(this.pose, { db, stage, pushUp, stretch, roll, lean: this.fwd, sx: this.sx, breath, bounce });
    this.cat.updateMatrixWorld(true);
    this._poseLegs(now, dt, flags);
    for (const joined of this._limbJoins) joined.sync();

    const licking = sm.act === 'lick' && sm.paws && sm.paws.R && sm.paws.R.mode === 'lick';
    this.tongue.visible = !!licking;
    if (licking) {
      const k = Math.sin(now / 140);
      this.tongue.position.set(0.02, -0.38 - 0.05 * k, 0.62);
      this.tongue.scale.set(0.06, 0.085 + 0.03 * k, 0.04);
    }
  }

  _updateMat() {
    const a = this.matAmount;
    const shown = a > 0.015;
    this.catMatGroup.visible = shown;
    if (!shown) return;
    const m = mix(0.72, 1.0, a);
    this.catMatGroup.scale.set(m, 1, m);
    this.matTopMat.opacity = 0.98 * Math.min(1, a);
    this.matSideMat.opacity = 0.96 * Math.min(1, a);
    this.matShadowMat.opacity = 0.92 * Math.min(1, a);
  }

  _updatePetSpring(dt, flags) {
    const sm = this.sm;
    this._stepPetSpring(dt, !!sm.pet, CAT_PET_SPRING);
    const sideGoal = flags.happy ? (Number.isFinite(sm.petSide) ? sm.petSide : -1) : 0;
    this.petSideSmooth += (sideGoal - this.petSideSmooth) * easeFactor(dt, 11);
    return this.petSpringPos;
  }

  // Hanging by the scruff the chest narrows and the belly sags into a
  // teardrop; lying on its side the seat rounds and the spine curves.
  _deformCatBody(sagIn, swayIn, flopIn, breathIn) {
    const sag = clamp(sagIn, 0, 1.2);
    const sway = clamp(swayIn, -1, 1);
    const flop = clamp(flopIn, 0, 1);
    const bb = clamp(breathIn, -1, 1);
    const last = this._lastDeform;
    if (Math.abs(sag - last.sag) < 0.002 && Math.abs(sway - last.sway) < 0.004
      && Math.abs(flop - last.flop) < 0.002 && Math.abs(bb - last.breath) < 0.008) return;
    last.sag = sag;
    last.sway = sway;
    last.flop = flop;
    last.breath = bb;
    const geometry = this.bodyMesh.geometry;
    const arr = geometry.attributes.position.array;
    const rest = this.bodyRest;
    if (sag < 0.002 && flop < 0.002) {
      arr.set(rest);
      this._markRewritten(geometry);
      return;
    }
    for (let i = 0; i < arr.length; i += 3) {
      let x = rest[i];
      let y = rest[i + 1];
      let z = rest[i + 2];
      const u = smoothstep(1.15, 2.35, y);
      const l = Math.sin(Math.PI * clamp(y / 1.35, 0, 1));
      x = x * (1 - 0.14 * u * sag + 0.1 * l * sag) + sway * (1 - clamp(y / 2.3, 0, 1)) * 0.16 * sag;
      y += (0.12 * u - 0.16 * l) * sag;
      z = z * (1 - 0.08 * u * sag + 0.06 * l * sag) + 0.09 * l * sag;
      if (flop > 0) {
        const b = 1 - smoothstep(0, 0.72, y);
        if (b > 0.001) {
          const taper = 1 - 0.46 * b * b * flop;
          x *= taper;
          z = -0.34 + (z + 0.34) * taper;
          y -= Math.max(0, 1 - 0.92 * Math.sqrt(x * x + (z + 0.34) ** 2)) * b * 0.26 * flop;
        }
        const c = Math.sin(Math.PI * clamp(y / 2.45, 0, 1));
        x -= 0.16 * c * flop;
        z += (0.14 + 0.055 * bb) * c * flop;
        x *= 1 + (0.07 + 0.025 * bb) * c * flop;
        const t = smoothstep(-0.22, -0.9, x) * flop;
        if (t > 0.001) {
          x += 0.16 * t;
          z += 0.07 * t;
        }
      }
      arr[i] = x;
      arr[i + 1] = y;
      arr[i + 2] = z;
    }
    this._markRewritten(geometry);
  }

  _scaleTorso(now, { db, stretch, breath, bounce, P, crouch, land, stage }) {
    const bs = this.skin.bodyScale || UNIT_SCALE;
    const squish = this.reduceMotion ? 0 : 0.028 * Math.sin(now / 150) * this.bellyRubBlend;
    const ds = this.drag.dragStretch;
    const kick = this.drag.dragBounce;
    const thump = this.sm.thump || 0;
    this.torso.scale.set(
      bs.x * mix(1, 0.96 - 0.05 * Math.max(0, ds), db) * (1 - 0.07 * stretch)
        * (1 + 0.012 * breath - 0.03 * bounce - 0.18 * P - 0.18 * kick + 0.08 * crouch + 0.9 * land + squish),
      bs.y * mix(1, 1.08 + 0.16 * Math.max(-0.05, ds), db) * (1 + 0.16 * stretch)
        * (1 + 0.012 * breath + 0.05 * bounce - 0.014 * thump + 0.22 * P + 0.22 * kick - 0.11 * crouch - 0.7 * land - 0.65 * squish),
      bs.z * mix(1, 0.97, db) * (1 + 0.02 * breath - 0.14 * P + 0.05 * crouch + 0.05 * stage),
    );
  }

  // Places the whole cat; returns its drag roll.
  _placeCat(now, db, stage, swing, crouch, land) {
    const still = this.reduceMotion;
    const bellySway = still ? 0 : 0.05 * Math.sin(now / 760) + 0.042 * Math.sin(now / 160) * this.bellyRubBlend;
    const roll = 0.62 * swing * db;
    const cat = this.cat;
    cat.rotation.set(
      clamp(-0.042 * this.drag.dragVy, -0.14, 0.14) * db - (0.56 + (still ? 0 : 0.038 * Math.sin(now / 760))) * stage,
      -0.2 * swing * db - 0.14 * stage,
      roll + (1.45 + bellySway) * stage,
    );
    cat.position.set(
      0.62 * this.drag.dragOffsetX * db + 0.48 * Math.sin(roll) + 1.16 * stage,
      db * (0.44 - 0.34 * this.drag.dragOffsetY + (still ? 0 : 0.03 * Math.sin(now * 0.0085)))
        + 0.15 * this.drag.dragBounce + (0.54 - 0.8 * land) * stage - 0.04 * crouch,
      0.08 * (1 - stage) + 0.28 * db + 0.94 * stage,
    );
    cat.updateMatrixWorld(true);
    return roll;
  }

  _updateFloorShadow(stage) {
    const shadow = this.catFloorShadow;
    shadow.visible = stage > 0.02;
    if (!shadow.visible) return;
    const cat = this.cat;
    shadow.position.set(cat.position.x - 1.12 * Math.sin(cat.rotation.z), 0.062, cat.position.z - 0.08);
    const k = mix(0.68, 1.02, stage);
    shadow.scale.set(k, 1, k);
    this.floorShadowMat.opacity = 0.94 * stage;
  }

  // Lifted, the feet tuck in and paddle; lying, they sit at the hips and kick.
  _poseHindFeet(now, db, stage, flags) {
    const still = this.reduceMotion;
    const rub = !!flags.bellyRub;
    for (const { s, group, thigh } of this.hindFeet) {
      const offset = s < 0 ? 0 : Math.PI;
      const dragKick = db > 0.05 && !still ? 0.055 * Math.sin(now * 0.018 + offset) * db : 0;
      const bellyKick = stage > 0.05 && !still
        ? Math.sin(now / (rub ? 145 : 300) + offset) * (rub ? 0.085 : 0.042) * stage : 0;
      const curl = stage;
      group.position.set(
        s * mix(mix(0.56, 0.38, 0.9 * db), 0.64, curl),
        mix(0.1 + 0.04 * db + dragKick, 0.34 + bellyKick, curl),
        mix(0.28 + 0.12 * db, 0.22 + 0.5 * Math.abs(bellyKick), curl),
      );
      group.rotation.set(db * (0.28 + 1.6 * dragKick) - 0.52 * curl + 1.6 * bellyKick, 0.28 * s * curl, -0.18 * s * db + 0.42 * s * curl);
      thigh.visible = curl > 0.05;
      if (thigh.visible) thigh.scale.set(0.24 * curl, 0.19 * curl, 0.26 * curl);
      else thigh.scale.setScalar(0.001);
    }
  }

  _isPlaying(flags) {
    return !!flags.isBreak && this.breakBlend > 0.12 && this.yarnBall.shown;
  }

  // Leans the upper body toward far keys and the mouse; returns the effective sideways shift.
  _leanAndShift(now, dt, flags, { stretch, tremor, playing }) {
    const sm = this.sm;
    const reach = this._pawReach(this.vPaws);
    const far = this._farKeyDepth(now);
    if (far !== null) this.fwdGoal = clamp(0.14 + 0.32 * (far - this.KB.z0), 0.14, 0.42);
    const yarnLean = playing ? clamp(0.08 * this.yarnBall.yarn.x, -0.08, 0.08) : 0;
    this.mouseLean += ((flags.mousing ? 1 : 0) - this.mouseLean) * easeFactor(dt, 6);

    let leanGoal = 0;
    if (this.bigPose > 0.15) leanGoal = 0;
    else if (stretch > 0.05) leanGoal = 0.3 * stretch;
    else if (flags.asleep) leanGoal = 0;
    else if (flags.isBreak) leanGoal = 0.08;
    else if (flags.mousing) leanGoal = 0.2 + 0.09 * this.mouseFocusBlend;
    else if (flags.hover) leanGoal = this.fwdGoal + 0.08 * this.angryBlend;
    this.fwd += (leanGoal - this.fwd) * easeFactor(dt, 7);

    let shiftGoal = 0;
    if (this.bigPose > 0.15) shiftGoal = 0;
    else if (flags.isBreak) shiftGoal = yarnLean;
    else shiftGoal = clamp(0.13 * reach, -0.2, 0.2) - 0.24 * this.DESK_DIR * this.mouseLean;
    this.sx += (shiftGoal - this.sx) * easeFactor(dt, 9);

    const S = this.sx + 0.014 * (sm.thump || 0) * (sm.thumpSide || 0) + tremor;
    const f = this.fwd;
    this.upper.matrix.set(1, S, 0, 0, 0, 1 - 0.35 * f * f, 0, 0, 0, f, 1, 0, 0, 0, 0, 1);
    this.upper.matrixWorldNeedsUpdate = true;
    return S;
  }

  _updateTail(now, dt, flags, playing) {
    const sm = this.sm;
    const still = this.reduceMotion;
    const act = sm.tailAct;
    this.tailSleepBlend += ((flags.asleep ? 1 : 0) - this.tailSleepBlend) * easeFactor(dt, 2.6);
    const flop = this.stage;
    const L = this._tailLayers;
    L.sweep = 0;
    L.flick = 0;
    L.poke = 0;
    L.windUp = 0;
    L.tap = 0;
    L.heavy = 0;
    if (act && !still) this._tailActLayers(now, act, L);
    L.wagZ = 0;
    L.lift = 0;
    if (flop > 0.01 && !still) {
      const rub = !!flags.bellyRub;
      L.wagZ = Math.sin(now / (rub ? 260 : 520)) * (rub ? 0.28 : 0.2) * flop;
      L.lift = Math.abs(Math.sin(now / (rub ? 240 : 480))) * (rub ? 0.06 : 0.038) * flop;
    }
    const keep = 1 - flop;
    L.drag = this.drag.dragBlend;
    L.lag = this.tailDragLag * this.DESK_DIR;
    L.sweep *= keep;
    L.flick *= keep;
    L.tap *= keep;
    L.windUp *= keep;
    L.heavy *= keep;
    L.poke *= keep;
    L.fluff = this.tailFluffBlend * keep;
    L.stretch = this.stretchAmt;
    L.flop = flop;
    const dynamic = this.drag.dragBlend > 0.01 || !!act || this.stretchAmt > 0.01 || flop > 0.01 || this.tailFluffBlend > 0.01;

    let turn = 0;
    if (!still) {
      let sway = playing ? Math.sin(now / 420) * 0.095 : Math.sin(now / 900) * 0.05;
      if (this.happyBlend > 0.02) sway += Math.sin(now / 260) * 0.14 * this.happyBlend;
      if (this.angryBlend > 0.05 && act !== 'slam_key' && act !== 'tap_key') sway += Math.sin(now / 95) * 0.16 * this.angryBlend;
      turn = sway * (1 - this.tailSleepBlend) * (1 - this.drag.dragBlend) + (flags.typing ? Math.sin(now / 160) * 0.03 : 0);
    }
    this.tailGroup.rotation.z = turn * keep * this.DESK_DIR;
    if (flop > 0.005) this.tailGroup.updateMatrixWorld(true);

    const s = this.tailSleepBlend;
    this._poseTail(s < 0.003 ? 0 : s > 0.997 ? 1 : s, dynamic ? L : null);
  }

  _tailActLayers(now, act, L) {
    const sm = this.sm;
    const start = timeOr(sm.tailActStartAt, now);
    const p = clamp((now - start) / Math.max(1, timeOr(sm.tailActUntil, now) - start), 0, 1);
    if (act === 'sweep') {
      L.sweep = smoothstep(0, 0.18, p) * (1 - smoothstep(0.82, 1, p));
      L.sweepPhase = 3.4 * Math.PI * p;
    } else if (act === 'flick') {
      L.flick = Math.sin(Math.PI * p);
      L.flickPhase = 10 * Math.PI * p;
    } else if (act === 'poke_fluff') {
      L.poke = Math.sin(Math.PI * p ** 0.68);
      L.pokePhase = 7.5 * Math.PI * p;
    } else if (act === 'slam_key' && sm.tailTapKey) {
      L.heavy = 1;
      if (p < 0.2) {
        L.windUp = Math.sin((p / 0.2) * (Math.PI / 2));
      } else if (p < 0.34) {
        const u = (p - 0.2) / 0.14;
        L.windUp = (1 - u) ** 2;
        L.tap = u ** 1.75;
      } else if (p < 0.7) {
        L.tap = 1;
      } else {
        L.tap = (1 - (p - 0.7) / 0.3) ** 1.3;
      }
      this._tailTapTarget(L.target, true);
    } else if (act === 'tap_key' && sm.tailTapKey) {
      if (p < 0.32) L.tap = (p / 0.32) ** 0.72;
      else if (p < 0.52) L.tap = 1;
      else L.tap = (1 - (p - 0.52) / 0.48) ** 1.25;
      this._tailTapTarget(L.target, false);
    }
  }

  // The keycap the tail taps, in the tail group's mirrored frame; a fixed
  // point beside the board when the key is unknown (privacy mode).
  _tailTapTarget(out, slam) {
    const k = this._getKeyObj(this.sm.tailTapKey.code);
    if (!k) return out.set(0.82, this.KEY_TOP + 0.05, this.KB.z0 + 2.2 * this.KB.unit);
    const dir = this.DESK_DIR;
    const x = (k.x + (k.code === 'Space' ? 0.14 * dir : 0)) * dir;
    return out.set(x, this.KEY_TOP + (slam ? 0.03 : 0.06), k.z + this.board.position.z);
  }

  // ---- head and face -----------------------------------------------------------

  _updateGaze() {
    const g = this._gaze;
    g.valid = false;
    g.dirX = 0;
    g.dirY = 0;
    const pointer = this.sm.pointerClient;
    if (!pointer) return g;
    const r = this.host.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return g;
    const rect = this._stageRect;
    rect.left = r.left;
    rect.top = r.top;
    rect.width = r.width;
    rect.height = r.height;
    this.head.getWorldPosition(this.proj).project(this.camera);
    const gaze = computeVirtualDepthGaze(pointer, rect, this.proj.x, this.proj.y);
    g.valid = gaze.valid;
    g.dirX = gaze.dirX;
    g.dirY = gaze.dirY;
    return g;
  }

  _turnHead(now, dt, flags, { db, stage, stretch, crouch, swing, P, playing }) {
    const sm = this.sm;
    const still = this.reduceMotion;
    const dir = this.DESK_DIR;
    const g = this._updateGaze();
    const ball = this.yarnBall.yarn;
    const act = sm.act;
    const rubWiggle = still ? 0 : Math.sin(now / 230) * (0.045 + 0.085 * this.petRubImpulse);
    const enterPulse = flags.enterNod && !still
      ? 0.22 * Math.sin(Math.PI * clamp((now - timeOr(sm.enterNodAt, now)) / 260, 0, 1)) : 0;
    const followGaze = flags.follow && g.valid;

    let turn = 0;
    if (flags.asleep) turn = 0;
    else if (db > 0.2) turn = clamp(-0.42 * swing, -0.35, 0.35);
    else if (stage > 0.2) turn = 0.28 + 0.07 * Math.sin(now / 740);
    else if (flags.happy || flags.bellyRub) turn = -0.18 * this.petSideSmooth + 0.65 * rubWiggle;
    else if (flags.isBreak) turn = clamp(0.46 * ball.x, -0.44, 0.44);
    else if (flags.tailPoked) turn = 0.48 * dir;
    else if (followGaze) turn = clamp(0.48 * g.dirX, -0.42, 0.42);
    else if (flags.mousing) turn = -0.36 * dir;
    else if (flags.looking) turn = sm.lastSide === 'L' ? -0.3 : 0.3;
    else if (act === 'lookL') turn = -0.45;
    else if (act === 'lookR') turn = 0.45;
    else if (g.valid && !flags.typing) turn = clamp(0.28 * g.dirX, -0.26, 0.26);

    let nod = enterPulse;
    if (flags.asleep) nod = 0.36;
    else if (db > 0.2) nod = 0.24 + clamp(-0.05 * this.drag.dragVy, -0.14, 0.16);
    else if (crouch > 0.15) nod = 0.28 * crouch;
    else if (stage > 0.2) nod = 0.22;
    else if (stretch > 0.2) nod = -0.22 * stretch;
    else if (flags.happy) nod = -0.15 - 0.32 * Math.max(0, -P);
    else if (flags.isBreak) nod = clamp(0.36 - 0.58 * (ball.y - YARN_R), -0.18, 0.38);
    else if (flags.tailPoked) nod = -0.06;
    else if (act === 'lick') nod = 0.34 + 0.09 * Math.sin(now / 140);
    else if (flags.looking) nod = 0.3 + 0.06 * this.angryBlend + enterPulse;
    else if (followGaze) nod = clamp(0.36 * g.dirY, -0.28, 0.36) + 0.06 * this.mouseFocusBlend;
    else if (flags.mousing) nod = 0.22 + 0.06 * this.mouseFocusBlend;
    else if (g.valid && !flags.typing) nod = clamp(0.22 * g.dirY, -0.18, 0.22) + enterPulse;

    let tilt = 0;
    if (flags.asleep) tilt = 0.16;
    else if (db > 0.2) tilt = -0.25 * swing;
    else if (stage > 0.2) tilt = -0.52 + 0.1 * Math.sin(now / 620);
    else if (flags.isBreak) tilt = clamp(-0.15 * ball.x, -0.15, 0.15);
    else if (flags.tailPoked) tilt = -0.16 * dir;
    else if (act === 'lick') tilt = -0.12;
    else if (act === 'tilt') tilt = 0.2;
    else if (flags.happy) tilt = 0.18 * this.petSideSmooth + rubWiggle;

    const [turnRate, nodRate, tiltRate] = playing ? [12, 11, 9] : flags.happy ? [10, 10, 9] : [7, 6, 5];
    this.turn += (turn - this.turn) * easeFactor(dt, turnRate);
    this.nod += (nod - this.nod) * easeFactor(dt, nodRate);
    this.tilt += (tilt - this.tilt) * easeFactor(dt, tiltRate);
    const w = (now - timeOr(sm.wokeAt, NEVER)) / 750;
    const shake = w > 0.15 && w < 1 ? 0.16 * Math.sin(26 * w) * (1 - w) : 0;
    this.head.rotation.set(this.nod + 0.05 * (sm.thump || 0), this.turn + shake, this.tilt);
  }

  // A petted head squashes flat and wide; the head leans with the neck without being sheared.
  _placeHead(P, breath, bounce, crouch, flags, S) {
    const hs = this.skin.headScale || UNIT_SCALE;
    const thump = this.sm.thump || 0;
    this.head.scale.set(hs.x * (1 - 0.48 * P), hs.y * (1 + 0.56 * P), hs.z * (1 - 0.36 * P));
    const h = 2.28 + 0.018 * breath + 0.09 * bounce + 0.36 * P - (flags.asleep ? 0.14 : 0) - 0.06 * this.db
      - 0.14 * crouch - 0.02 * thump;
    this.head.position.set(-0.05 * this.stage, h, 0.1 - 0.5 * this.fwd + 0.08 * this.db + 0.06 * this.stage);
    const f = this.fwd;
    this.headFix.matrix.set(1, -S, 0, S * h, 0, 1, 0, 0, 0, -f, 1, f * h, 0, 0, 0, 1);
    this.headFix.matrixWorldNeedsUpdate = true;
  }

  _moveEars(now, dt, flags, { db, stretch, playing, justPoked, sighProgress, shock }) {
    const sm = this.sm;
    const still = this.reduceMotion;
    const folded = this.skin.earStyle === 'folded';
    const pick = (foldedValue, otherValue) => (folded ? foldedValue : otherValue);
    const happyGoal = flags.happy || flags.bellyRub || stretch > 0.35;
    this.happyBlend += ((happyGoal ? 1 : 0) - this.happyBlend) * easeFactor(dt, 11);
    const relax = this.happyBlend * pick(0.1, 0.22);
    const perk = playing ? (justPoked ? -0.14 : -0.05) * pick(0.5, 1) : 0;
    const airplane = db * (folded ? 0.18 : 0.42 + 0.22 * this.dragShakeIntensity);
    const anger = this.angryBlend * (pick(0.24, 0.52) + (still ? 0 : 0.045 * Math.sin(now * 0.07) * shock));
    const focus = this.mouseFocusBlend * pick(-0.05, -0.1);
    const sighFlick = sighProgress >= 0.28 && sighProgress <= 0.72 && !still
      ? Math.sin(((sighProgress - 0.28) / 0.44) * 3 * Math.PI) * pick(0.11, 0.22) : 0;
    const pokeTwitch = flags.tailPoked && !still ? Math.sin(now / 45) * pick(0.08, 0.16) : 0;
    const flick = sm.act === 'ear' ? Math.sin(((timeOr(sm.actUntil, now) - now) / 420) * 2 * Math.PI) * pick(0.14, 0.28) : 0;
    const common = this.earBaseRotZ + relax + perk + airplane + anger + focus;
    const [left, right] = this.earParts;
    left.group.rotation.set(this.earBaseRotX, 0, common + flick + sighFlick + pokeTwitch);
    right.group.rotation.set(this.earBaseRotX, 0, -common - 0.5 * flick - 0.4 * sighFlick - 0.6 * pokeTwitch);
  }

  _updateLidsAndGaze(now, dt, flags, { db, swing, playing, justPoked }) {
    const sm = this.sm;
    const dir = this.DESK_DIR;
    const act = sm.act;
    const blink = !justPoked && !flags.angry && db < 0.15 && now < (sm.blinkUntil || 0);
    let lidGoal;
    if (db > 0.18) lidGoal = db > 0.25 ? 0.72 * this.dragShakeIntensity : 0;
    else if (flags.asleep || blink || flags.happy || act === 'lick' || flags.bellyRub || this.stretchAmt > 0.38) lidGoal = 1;
    else lidGoal = 0.26 * this.mouseFocusBlend;
    this.lid += (lidGoal - this.lid) * easeFactor(this.realStep, lidGoal > this.lid ? 34 : 16);
    this.lidDir = this.happyBlend > 0.25 ? -1 : 1;

    const g = this._gaze;
    const ball = this.yarnBall.yarn;
    let gx = 0;
    let gy = 0;
    if (flags.asleep || flags.happy) {
      gx = 0;
    } else if (db > 0.18) {
      gx = clamp(-1.8 * swing, -0.88, 0.88);
      gy = -0.58 + clamp(-0.08 * this.drag.dragVy, -0.22, 0.26);
    } else if (flags.tailPoked) {
      gx = 0.85 * dir;
      gy = -0.22;
    } else if (playing) {
      gx = clamp(1.05 * ball.x, -1, 1);
      gy = clamp(0.85 - 1.15 * (ball.y - YARN_R), -0.35, 0.95);
    } else if (flags.follow && g.valid) {
      gx = clamp(1.15 * g.dirX, -1, 1);
      gy = clamp(1.15 * g.dirY, -1, 1);
    } else if (flags.mousing) {
      gx = -0.8 * dir;
      gy = 0.9;
    } else if (flags.looking) {
      gx = sm.lastSide === 'L' ? -0.5 : 0.5;
      gy = 0.9;
    } else if (act === 'lookL' || act === 'lookR') {
      gx = act === 'lookL' ? -0.75 : 0.75;
    } else if (act === 'lick') {
      gx = 0.25;
      gy = 0.85;
    } else if (g.valid) {
      gx = clamp(0.95 * g.dirX, -1, 1);
      gy = clamp(0.95 * g.dirY, -1, 1);
    }
    const k = easeFactor(dt, 9);
    this.gazeX += (gx - this.gazeX) * k;
    this.gazeY += (gy - this.gazeY) * k;
  }

  // Re-lays the face patches when an eye, lid or the gaze changed.
  _layFace(flags) {
    const face = [this.lid, this.lidDir, this.gazeX, this.gazeY, this.angryBlend, this.happyBlend]
      .map((v) => v.toFixed(4)).join('|') + (flags.looking ? 'L' : '') + (flags.asleep ? 'S' : '');
    if (face === this._faceKey) return;
    this._faceKey = face;
    const c = this.lid;
    const d = this.lidDir;
    const eye = {
      c,
      d,
      A: this.angryBlend,
      arc: d < 0,
      shut: c > 0.65,
      lift: flags.asleep ? 0.06 : 0,
      looking: !!flags.looking,
      joy: this.happyBlend * smoothstep(0.35, 1, c),
      nose: this.skin.noseScale || DEFAULT_NOSE,
    };
    if (this.skin.eyeStyle === 'solid_iris') this._layIrisEyes(eye);
    else this._layRingEyes(eye);
    this._drawFaceJoins();
  }

  _showPatch(mesh, shown, cx, cy, rx, ry, turn, lift) {
    mesh.visible = shown;
    if (shown) this._fillPatch(mesh, cx, cy, rx, ry, turn, lift);
  }

  // Hollow rings: the whole eye and the nose follow the gaze.
  _layRingEyes({ c, d, A, arc, shut, lift, looking, joy, nose }) {
    const r = 0.215 * (looking ? 1.06 : 1);
    const shiftX = clamp(0.085 * this.gazeX, -0.09, 0.09);
    const shiftY = clamp(-0.065 * this.gazeY, -0.07, 0.07);
    const h = r * mix(1, arc ? 0.62 : 0.34, smoothstep(0, 0.8, c)) * (1 - 0.12 * A);
    const e = 0.14 + shiftY + lift + (d * h * (arc ? 0.75 : 0.62) - 0.85 * r) * smoothstep(0.35, 0.7, c);
    const hole = 0.72 * (1 - 0.1 * A);
    for (const { s, ring, hole: holeMesh, spark, lid, angryLid, blush } of this.eyes) {
      const x = s * 0.34 + shiftX;
      ring.material = this.M.eyeRing;
      this._fillPatch(ring, x, e, r * (shut ? (arc ? 0.82 : 0.9) : 1), h, 0, 0.008);
      this._showPatch(holeMesh, !shut, x, e, hole * r, hole * h, 0, 0.013);
      spark.visible = false;
      this._showPatch(lid, shut, x, e + d * h * (arc ? 0.38 : 0.56), r * (arc ? 0.82 : 1.02), 0.92 * h, 0, 0.018);
      this._showPatch(angryLid, !shut && A > 0.04, x - s * 0.14 * r * A, e + mix(1.42 * h, 0.72 * h, A),
        1.24 * r, 0.72 * h, s * 0.42 * A, 0.019);
      this._showPatch(blush, joy > 0.02, s * 0.34 * 1.48, 0.14 - 1.15 * r, 0.44 * r * joy, 0.23 * r * joy, 0, 0.007);
    }
    this._fillPatch(this.nosePatch, 1.25 * shiftX, 0.14 - 0.16 + 1.25 * shiftY, nose.x, nose.y, 0, 0.012);
  }

  // Irises stay in place; the pupil and its catch-light glide inside them.
  _layIrisEyes({ c, d, A, arc, shut, lift, looking, joy, nose }) {
    const r = 0.215;
    const i = 0.88 * r;
    const widen = (looking ? 1.18 : 1) * (1 - 0.22 * A);
    const h = i * mix(1, arc ? 0.66 : 0.32, smoothstep(0, 0.8, c)) * (1 - 0.1 * A);
    const e = 0.14 + lift + (d * h * (arc ? 0.82 : 0.68) - i) * smoothstep(0.35, 0.7, c);
    const p = 0.44 * r * widen;
    const offX = clamp(0.42 * r * this.gazeX, -(0.88 * r - p), 0.88 * r - p);
    const room = h * Math.sqrt(Math.max(0, 1 - ((Math.abs(offX) + 0.65 * p) / r) ** 2));
    const q = Math.min(0.56 * r * widen, 0.78 * room);
    const offY = clamp(-0.36 * i * this.gazeY, -(room - q), room - q);
    for (const { s, ring, hole, spark, lid, angryLid, blush } of this.eyes) {
      const x = s * 0.34;
      ring.material = shut ? this.M.eyeShut : this.M.eyeRing;
      this._fillPatch(ring, x, e, r * (shut ? (arc ? 0.82 : 0.92) : 1), h, 0, 0.008);
      const px = x + offX;
      const py = e + offY;
      this._showPatch(hole, c < 0.48, px, py, p, q, 0, 0.013);
      this._showPatch(spark, c < 0.42 && q > 0.035, px - 0.42 * p, py + 0.38 * q, 0.145 * r, 0.92 * 0.145 * r, 0, 0.017);
      this._showPatch(lid, shut, x, e + d * h * (arc ? 0.34 : 0.58), r * (arc ? 0.84 : 1.06), 0.95 * h, 0, 0.018);
      this._showPatch(angryLid, !shut && A > 0.04, x - s * 0.14 * r * A, e + mix(1.42 * h, 0.72 * h, A),
        1.24 * r, 0.72 * h, s * 0.42 * A, 0.019);
      this._showPatch(blush, joy > 0.02, s * 0.34 * 1.56, 0.14 - 0.92 * r, 0.44 * r * joy, 0.22 * r * joy, 0, 0.012);
    }
    this._fillPatch(this.nosePatch, 0, 0.14 - 0.19, nose.x, nose.y, 0, 0.018);
  }

  // ---- drag, petting and body hit tests -----------------------------------------

  _onPetImpact(side) {
    this.petSpringPos = Math.min(this.petSpringPos, -0.1);
    this.petSpringVel -= 8.0;
    this.petRubImpulse = Math.max(this.petRubImpulse, 0.78);
    if (side !== 0 && Number.isFinite(side)) this.petSideSmooth += (side - this.petSideSmooth) * 0.45;
  }

  _onPettingMove(clientX, clientY, distancePx) {
    this.petRubImpulse = clamp(this.petRubImpulse + Math.min(0.35, 0.018 * distancePx), 0, 1);
  }

  // A generous belly target: torso or head, while the cat lies belly-up.
  hitTestBelly(clientX, clientY) {
    if (this.sm.act !== 'belly_up' && this.bellyBlend < 0.32) return false;
    return this.hits.rayHits([this.torso, this.head], true, clientX, clientY).length > 0;
  }

  _disposeSpeciesResources(freed) {
    const painted = [this.coat.body, this.coat.head, this.coat.tail, this.floorShadowTex, this.matTex, this.matShadowTex];
    freeOnce(freed, ...painted.map((c) => c.texture));
  }

  // Forelimbs and accessories.

  _buildHeadphones() {
    this._buildAccessories();
  }

  _buildLegs() {
    const rootSphere = new THREE.SphereGeometry(1, 20, 14);
    this._legGoalPt = new THREE.Vector3();
    this._legShoulder = new THREE.Vector3();
    this._legBend = new THREE.Vector3();
    this._legRef = new THREE.Vector3(1, 0, 0);
    this._catQuat = new THREE.Quaternion();
    this.vPaws = ['L', 'R'].map((side) => {
      const s = side === 'R' ? 1 : -1;
      const rim = this._makeSausage(this._hidden, 1);
      const core = this._makeSausage(this._hidden, 2);
      const root = new THREE.Mesh(rootSphere, this._hidden);
      const foot = new THREE.Group();
      foot.scale.setScalar(0.92);
      const { rim: footRim, pad } = this._makePaw([0.216, 0.118, 0.325], [0, -0.012, 0.022]);
      foot.add(footRim, pad);
      this.scene.add(rim, core, root, foot);
      const rest = this.REST[side];
      return Object.assign(this._limbTubes(core, rim, legRadius, 0.3, 0.6), {
        side,
        s,
        root,
        foot,
        footRim,
        pad,
        pos: rest.clone(),
        from: rest.clone(),
        lastStrikeSeq: 0,
        up: new THREE.Vector3(s * LEG_UP.x, LEG_UP.y, LEG_UP.z),
      });
    });
  }

  // The limbs drawn as one mesh per material in world space: the leg tubes are laid straight
  // into their slots; paws and shoulders are copied from their own meshes when they moved. The
  // thighs come last, so the paws' mesh leaves them out of the draw while they are hidden.
  _joinLimbs() {
    const [L, R] = this.vPaws;
    const [hindL, hindR] = this.hindFeet;
    const join = (tubes, parts, material, order) => new JoinedParts(
      [...tubes.map((node) => ({ node, laid: true })), ...parts.map((node) => ({ node }))],
      material,
      { space: this.scene, order, world: true },
    );
    this._limbJoins = [
      join([L.rim, R.rim], [hindL.rim, hindR.rim, L.footRim, R.footRim], this.M.line, 1),
      join([L.core, R.core], [L.root, R.root], this.M.fur, 2),
      join([], [hindL.pad, hindR.pad, L.pad, R.pad, hindL.thigh, hindR.thigh], this.M.paw, 3),
    ];
  }

  // Each drawn frame, after the body has posed the cat and refreshed its world matrix.
  _poseLegs(now, dt, flags) {
    const pose = this.pose;
    const paws = this.sm.paws || {};
    const toWorld = this.cat.matrixWorld;
    this.cat.getWorldQuaternion(this._catQuat);
    for (const leg of this.vPaws) {
      const p = paws[leg.side] || null;
      if (p && p.strikeSeq !== leg.lastStrikeSeq) {
        const poised = p.startedFromUp && leg.pos.distanceTo(leg.up) < 0.65;
        leg.from.copy(poised ? leg.up : leg.pos);
        leg.lastStrikeSeq = p.strikeSeq;
      }
      const rate = this._legGoal(leg, p, now, flags);
      if (rate > 0) leg.pos.lerp(this._legGoalPt, easeFactor(dt, rate));
      this.yarnBall.pushPawOutside(leg.pos, leg.s);

      const sh = this._legShoulder.set(leg.s * LEG_SHOULDER.x, LEG_SHOULDER.y, LEG_SHOULDER.z);
      sh.x += pose.sx * sh.y;
      sh.z += pose.lean * sh.y;
      sh.y = sh.y * (1 - 0.35 * pose.lean * pose.lean) + 0.02 * pose.breath + 0.06 * pose.bounce;
      sh.applyMatrix4(toWorld);
      this._drawLimb(leg, sh, Math.max(pose.db, pose.stage));
    }
  }

  // Writes the paw's goal into _legGoalPt and returns its easing rate; a strike
  // in flight places the paw itself and returns 0.
  _legGoal(leg, p, now, flags) {
    const pose = this.pose;
    const goal = this._legGoalPt;
    const toWorld = this.cat.matrixWorld;
    const { s } = leg;
    const left = leg.side === 'L';
    const still = this.reduceMotion;
    if (pose.db > 0.16) {
      const kick = still ? 0 : 0.11 * Math.sin(now * 0.017 + (left ? 0 : Math.PI));
      const paddle = 0.06 * Math.cos(now * 0.015 + (left ? 0 : 1.7));
      goal.set(s * 0.34 + Math.sin(pose.roll) * 0.14, 0.64 + kick, 0.62 + paddle).applyMatrix4(toWorld);
      return 22;
    }
    if (pose.stage > 0.15 || pose.pushUp > 0.15) {
      if (pose.pushUp > 0.22) {
        goal.set(s * 0.42, 0.32, 0.86).applyMatrix4(toWorld);
        goal.y = Math.max(goal.y, 0.08);
      } else {
        const rub = !!flags.bellyRub;
        const amp = rub ? 0.11 : 0.08;
        const knead = still ? 0 : amp * Math.sin(now / (rub ? 145 : 290) + (left ? 0 : Math.PI));
        goal.set(s * 0.38, 1.36 + knead, 0.78 + 0.46 * Math.abs(knead)).applyMatrix4(toWorld);
      }
      return 18;
    }
    if (pose.stretch > 0.18) {
      goal.set(s * 0.56, 0.52 + 0.18 * pose.stretch, 1.12).applyMatrix4(toWorld);
      return 14;
    }

    const atKeys = this._keyPawGoal(leg, p, now, goal, 0.7);
    if (atKeys !== null) return atKeys;
    if (flags.isBreak) return this.yarnBall.playGoal(leg, now, goal);
    const sm = this.sm;
    if (sm.mousePaw === leg.side && flags.mouseOn) {
      const at = this.mouseGroup.position;
      goal.set(at.x, sm.mouseDown ? 0.25 : 0.3, at.z + 0.02);
      return 16;
    }
    if (sm.act === 'lick' && !left) {
      this.head.getWorldPosition(goal);
      goal.x += 0.06;
      goal.y += -0.44 - 0.06 * Math.sin(now / 140);
      goal.z += 0.58;
      return 12;
    }
    if (flags.hover) {
      goal.copy(leg.up);
      goal.z += 0.6 * pose.lean;
      if (!still) goal.y += 0.004 * Math.sin(now / 240 + (left ? 0 : 1.8));
      return 20;
    }
    goal.copy(this.REST[leg.side]);
    return 9;
  }

  // Re-lays one leg from a world shoulder point to its paw; pose 0..1 is how far
  // the cat is lifted or lying.
  _drawLimb(leg, shoulder, pose) {
    const { s, pos, path } = leg;
    leg.foot.position.copy(pos);
    if (pose > 0.01) leg.foot.quaternion.identity().slerp(this._catQuat, pose);
    else leg.foot.quaternion.identity();

    const tip = path.v2.set(pos.x, pos.y + 0.046 * (1 - 0.6 * pose), pos.z - 0.092 * (1 - 0.5 * pose));
    path.v0.copy(shoulder);
    const dx = tip.x - shoulder.x;
    const dz = tip.z - shoulder.z;
    const drop = shoulder.y - tip.y;
    const slack = clamp(1 - drop / 1.25, 0, 1);
    const far = Math.hypot(dx, dz);
    const elbow = path.v1.set(
      shoulder.x + dx / 2 + s * (0.1 * slack + 0.04 * far),
      tip.y + drop * (0.5 - 0.35 * slack) + 0.16 * far,
      shoulder.z + dz / 2 + 0.08 + 0.45 * slack + 0.1 * far,
    );
    if (pose > 0.05) {
      // Turned with the cat, so the elbows never fold backward while it lies or dangles.
      const bend = this._legBend.set(s * 0.16, 0.04, 0.24).applyQuaternion(this._catQuat);
      bend.x += (shoulder.x + tip.x) / 2;
      bend.y += (shoulder.y + tip.y) / 2;
      bend.z += (shoulder.z + tip.z) / 2;
      elbow.lerp(bend, pose);
    }

    const out = smoothstep(0.6, 1.0, far);
    const lifted = Math.max(smoothstep(0.25, 0.7, pos.y), pose);
    leg.footRim.position.set(0, -0.012 - 0.024 * lifted, 0.022 * (1 - lifted));
    leg.footRim.scale.set(0.216 - 0.01 * lifted, 0.118, 0.325 - 0.01 * lifted);
    if (pose < 0.5) elbow.z = mix(Math.max(elbow.z, tip.z + 0.32), elbow.z, Math.max(out, lifted));

    this._layLimb(leg, mix(0.028, 0.013, Math.max(out, lifted)), this._legRef);
    leg.root.position.copy(shoulder);
    leg.root.scale.setScalar(1.02 * legRadius(0));
  }

  // ---- the yarn ball (a prop; see YarnBall) ------------------------------------

  _deskBreakEase() {
    return smoothstep(0, 1, this.breakBlend);
  }

  _breakProp() {
    return this.yarnBall.shown ? this.yarnBall : null;
  }

  hitTestYarnBall(clientX, clientY) {
    return this.yarnBall.hitTest(clientX, clientY);
  }

  // The page has hit-tested the point before it pokes.
  pokeYarnBall() {
    return this.yarnBall.poke();
  }

  // ---- test surface (see the layer's) ---------------------------------------------------

  // How far the tail has curled from its seated pose (0) to its sleeping one (1), as last laid.
  tailCurl() {
    return this._tailK;
  }
}
