// The capybara: a seated capybara that types with short arms, works the mouse,
// munches slowly in idle moments and, during a break, daydreams with a rubber
// duck on its crown that quacks when tapped. Built on the shared renderer layer.

import { ZAMBRI_TIMING } from './liquidCatConfig.js';
import { computeVirtualDepthGaze } from './gazeMath.js';
import { CAPYBARA_SKINS, CAPYBARA_TIMING, QUACK_LABELS } from './capybaraConfig.js';
import {
  THREE, DeskRenderer, DeskProp, freeOnce, NEVER, nowMs, clamp, mix, smoothstep, easeFactor, springVelocity,
} from './deskRenderer.js';
import { mergeGeometries, JoinedShapes, JoinedParts } from './joinedParts.js';

// ---------------------------------------------------------------------------
// The capybara's tables.

// The petting spring: how far a pat presses the capybara down, its pop on release, stiffness,
// damping, range.
const CAPYBARA_PET_SPRING = Object.freeze({ press: -0.12, pop: 5.8, stiffness: 180, damping: 13.5, min: -0.3, max: 0.24 });

// The pear-shaped body: height, and its half width, front and back as [height, value] profiles.
const BODY_H = 2.38;
const BODY_HALF_WIDTH = [[0, 0.9], [0.08, 0.98], [0.34, 1.1], [0.68, 1.11], [1.04, 1.0], [1.4, 0.86], [1.76, 0.76],
  [2.05, 0.68], [2.38, 0.56]];
const BODY_FRONT_Z = [[0, 0.44], [0.1, 0.5], [0.36, 0.58], [0.7, 0.62], [1.06, 0.58], [1.44, 0.54], [1.82, 0.5],
  [2.12, 0.46], [2.38, 0.4]];
const BODY_BACK_Z = [[0, -1.16], [0.1, -1.24], [0.36, -1.36], [0.7, -1.38], [1.06, -1.24], [1.44, -1.02], [1.82, -0.8],
  [2.12, -0.66], [2.38, -0.54]];

const COAT_PX = 256;
// The head's centre above the seat, and the neck point the capybara hangs from while lifted.
const HEAD_Y = 2.18;
const NECK_Y = 2.05;
// The duck's headband-hiding and clock-lifting place on the crown: the clock's anchor and crown heights.
const CLOCK_OVER_DUCK = Object.freeze({ anchorUp: 1.62, crownUp: 1.35 });

// Arm anchors of the right side (x mirrored for the left): the shoulder before the lean, and
// the paw poised over the keyboard. The paw's rest point is the layer's REST.
const SHOULDER = Object.freeze([0.62, 1.32, 0.36]);
const PAW_UP = Object.freeze([0.5, 0.78, 0.88]);
// The arm's radius from the shoulder (0) to the paw (1): plump, without an elbow.
const armRadius = (t) => 0.136 * mix(1.28, 0.86, smoothstep(0, 0.84, t));

// A time field of the machine, or never when it is missing.
const timeOr = (t) => (Number.isFinite(t) ? t : NEVER);
const uniform = (spread) => (Math.random() * 2 - 1) * spread;

// The value of the first row whose condition holds for the frame's context.
function firstRow(rows, c, otherwise = 0) {
  for (const [when, value] of rows) if (when(c)) return value(c);
  return otherwise;
}

// Head turn, nod and tilt, from the frame's context (flags, gaze, petting).
const HEAD_TURN = [
  [(c) => c.flags.asleep, () => 0],
  [(c) => c.flags.happy, (c) => -c.petSide * 0.15 + 0.55 * c.wiggle],
  [(c) => c.flags.isBreak, (c) => (c.still ? 0 : Math.sin(c.now / 2600) * 0.045)],
  [(c) => c.follow, (c) => clamp(c.gaze.dirX * 0.4, -0.34, 0.34)],
  [(c) => c.flags.mousing, (c) => -0.3 * c.dir],
  [(c) => c.flags.looking, (c) => (c.lastSide === 'L' ? -0.24 : 0.24)],
  [(c) => c.act === 'lookL', () => -0.34],
  [(c) => c.act === 'lookR', () => 0.34],
  [(c) => c.gaze.valid && !c.flags.typing, (c) => clamp(c.gaze.dirX * 0.22, -0.2, 0.2)],
];
const HEAD_NOD = [
  [(c) => c.flags.asleep, () => 0.32],
  [(c) => c.flags.happy, (c) => -0.12 - Math.max(0, -c.spring) * 0.26],
  // Chin up, daydreaming.
  [(c) => c.flags.isBreak, () => -0.05],
  [(c) => c.flags.looking, () => 0.24],
  [(c) => c.follow, (c) => clamp(c.gaze.dirY * 0.3, -0.22, 0.3)],
  [(c) => c.flags.mousing, () => 0.18],
  [(c) => c.gaze.valid && !c.flags.typing, (c) => clamp(c.gaze.dirY * 0.18, -0.14, 0.16)],
];
const HEAD_TILT = [
  [(c) => c.flags.asleep, () => 0.14],
  [(c) => c.flags.isBreak, (c) => (c.still ? 0 : Math.sin(c.now / 3200) * 0.035)],
  [(c) => c.act === 'tilt', () => 0.16],
  [(c) => c.flags.happy, (c) => c.petSide * 0.15 + c.wiggle],
];
// Where the bar eyes look, [x, y]; dreamily past the viewer in a break.
const EYE_GAZE = [
  [(c) => c.flags.asleep || c.flags.happy, () => [0, 0]],
  [(c) => c.flags.isBreak, () => [0.22, -0.25]],
  [(c) => c.follow, (c) => [clamp(c.gaze.dirX * 1.1, -1, 1), clamp(c.gaze.dirY * 1.1, -1, 1)]],
  [(c) => c.flags.mousing, (c) => [-0.65 * c.dir, 0.65]],
  [(c) => c.flags.looking, (c) => [c.lastSide === 'L' ? -0.45 : 0.45, 0.65]],
  [(c) => c.act === 'lookL', () => [-0.65, 0]],
  [(c) => c.act === 'lookR', () => [0.65, 0]],
  [(c) => c.gaze.valid, (c) => [clamp(c.gaze.dirX * 0.9, -1, 1), clamp(c.gaze.dirY * 0.9, -1, 1)]],
];
const LOOK_AHEAD = Object.freeze([0, 0]);

// ---------------------------------------------------------------------------
// Drawing fewer, larger meshes. The desk alone takes most of the frame's draw
// calls; parts that share a material and never move apart are merged into one
// geometry, and rewritten shapes of one material (both arms, the face marks)
// share one mesh.

// Where a unit shape lands: scaled to `size`, turned by `turn`, moved to `at`.
function placing(size, at = [0, 0, 0], turn = [0, 0, 0]) {
  const turned = new THREE.Quaternion().setFromEuler(new THREE.Euler(...turn));
  return new THREE.Matrix4().compose(new THREE.Vector3(...at), turned, new THREE.Vector3(...size));
}

// A shape to merge: its geometry and where it lands.
const part = (geometry, size, at, turn) => [geometry, placing(size, at, turn)];

// One geometry of parts: each where its matrix places it.
const mergeParts = (parts) => mergeGeometries(parts.map(([g]) => g), parts.map(([, m]) => m));

// A geometry of its own holding the triangles of an indexed geometry that `keep(a, b, c)`
// (the triangle's corners, as indices) keeps.
function someTriangles(geometry, keep) {
  const index = geometry.index.array;
  const kept = [];
  for (let i = 0; i < index.length; i += 3) if (keep(index[i], index[i + 1], index[i + 2])) kept.push(index[i], index[i + 1], index[i + 2]);
  const out = new THREE.BufferGeometry();
  for (const [name, attribute] of Object.entries(geometry.attributes)) out.setAttribute(name, attribute.clone());
  out.setIndex(kept);
  out.boundingBox = geometry.boundingBox && geometry.boundingBox.clone();
  out.boundingSphere = geometry.boundingSphere && geometry.boundingSphere.clone();
  return out;
}

// Whether a triangle (its corners, as indices) of a closed geometry turns its outer side
// toward `eye` (in the geometry's frame), or away from it by less than acos(-margin): turned
// the pet's few degrees any way, those turned further away stay behind its front.
function facingEye(geometry, eye, margin) {
  const p = geometry.attributes.position;
  const [a, b, c, n, to] = [0, 1, 2, 3, 4].map(() => new THREE.Vector3());
  const normal = (i, j, k) => {
    a.fromBufferAttribute(p, i);
    b.fromBufferAttribute(p, j);
    c.fromBufferAttribute(p, k);
    return n.subVectors(b, a).cross(to.subVectors(c, a));
  };
  // The winding's sign: the signed volume is positive when it turns the normals outward.
  let volume = 0;
  const index = geometry.index.array;
  for (let i = 0; i < index.length; i += 3) volume += normal(index[i], index[i + 1], index[i + 2]).dot(a);
  const outward = Math.sign(volume);
  return (i, j, k) => {
    normal(i, j, k).multiplyScalar(outward).normalize();
    to.copy(a).add(b).add(c).divideScalar(3);
    return n.dot(to.subVectors(eye, to).normalize()) > -margin;
  };
}

// A face patch's points drawn as one fan from its centre to its outer ring: as flat as the
// patch where the patch is only a few pixels across, with a tenth of its triangles.
function patchOutline(patch) {
  const { array } = patch.index;
  let steps = 0;
  for (let i = 0; i < array.length; i += 3) if (array[i] === 0) steps += 1;
  const outer = patch.attributes.position.count - steps;
  const index = [];
  for (let k = 0; k < steps; k += 1) index.push(0, outer + k, outer + ((k + 1) % steps));
  const outline = new THREE.BufferGeometry();
  outline.setAttribute('position', patch.attributes.position);
  outline.setIndex(index);
  return outline;
}

// Invisible stand-ins, one per side, for the materials of parts drawn by joined meshes: ray
// tests and bounds still find each part as it was, with the sides its own material showed,
// and the renderer skips it.
function invisibleStandIns(make) {
  const bySide = new Map();
  return (material) => {
    if (!bySide.has(material.side)) bySide.set(material.side, Object.assign(make(), { side: material.side }));
    return bySide.get(material.side);
  };
}

// Parts ([mesh, drawn shape or nothing] pairs) drawn by one joined mesh in the frame of
// `space`: in `material`, or without one each in its own material's colour. Each mesh stays as
// the part's stand-in, in an invisible material (`invisibleAs`) of its own material's side, so
// that ray tests and bounds find the part as it was. Parts shown seldom come last.
function drawJoined(parts, space, order, invisibleAs, material = null) {
  const joined = new JoinedParts(
    parts.map(([node, shape]) => ({ node, shape })),
    material || new THREE.MeshBasicMaterial({ vertexColors: true }),
    { space, order, colours: !material },
  );
  for (const [mesh] of parts) mesh.material = invisibleAs(mesh.material);
  return joined;
}

// ---------------------------------------------------------------------------
// The rubber duck: the capybara's break prop. It drops onto the crown when a
// break begins, quacks when poked and hops away when the break ends. It hangs
// from the capybara's head, so it follows every turn and nod.

class RubberDuck extends DeskProp {
  constructor(capy) {
    super(capy);
    // `visible`: on the crown (dropping, perched or leaving). The squash spring (negative
    // squashes the duck) and the nudge that dips the capybara's head; the poke that twitches
    // its ears; the quacks so far, for the labels.
    Object.assign(this, {
      visible: false, enteredAt: NEVER, exiting: false, exitAt: NEVER, quackAt: NEVER, landImpactApplied: true,
      springPos: 0, springVel: 0, headNudgePos: 0, headNudgeVel: 0, earTwitchAt: NEVER, quacks: 0,
    });
    this._wasBreak = false;
    this._headAt = new THREE.Vector3();
    this._build(capy);
    this._fold();
  }

  _build(capy) {
    const palette = CAPYBARA_SKINS[0];
    // Body and head round at 28 × 20; the small bill and wings, and the eyes, need fewer.
    // Drawn, the duck is a few dozen pixels across: coarser spheres show it as round.
    const round = new THREE.SphereGeometry(1, 28, 20);
    const drawnRound = new THREE.SphereGeometry(1, 20, 14);
    const { mid, small, tiny } = capy._sphere;
    this.M = {
      rim: capy._hullMat(palette.duckRim),
      body: capy._flatMat(palette.duckBody),
      shade: capy._flatMat(palette.duckShade),
      bill: capy._flatMat(palette.duckBill),
      billInner: capy._flatMat(palette.duckBillInner),
      eye: capy._flatMat(palette.duckEye),
      spark: capy._flatMat(palette.duckSpark),
      shadow: capy._softMat({ color: '#5a3d2b', opacity: 0.24 }),
    };
    const M = this.M;
    const mesh = (geometry, mat, order) => capy._mesh(geometry, mat, order);
    const ellipsoid = (mat, order, size, at, turn) => capy._ellipsoid(round, mat, order, size, at, turn);
    const midEllipsoid = (mat, order, size, at, turn) => capy._ellipsoid(mid, mat, order, size, at, turn);

    this.object = new THREE.Group();
    this.object.position.set(0, 0.65, 0.02);
    this.object.scale.setScalar(1.1);
    this.object.visible = false;

    this.shadow = mesh(new THREE.CircleGeometry(0.28, 22), M.shadow, 2);
    this.shadow.rotation.x = -Math.PI / 2;
    this.shadow.position.set(0, 0.02, 0.01);
    // The animated pivot at the duck's base: squash and stretch leave the base on the crown.
    this.pivot = new THREE.Group();
    this.object.add(this.shadow, this.pivot);

    // The model, three-quarters toward the viewer's left. Body and tail never move apart.
    const model = new THREE.Group();
    model.rotation.y = 0.24;
    this.pivot.add(model);
    const tailTurn = [0, 0, 0.52];
    const shell = [part(round, [0.345, 0.235, 0.275], [0.04, 0.2, 0]), part(round, [0.145, 0.095, 0.115], [0.31, 0.285, -0.02], tailTurn)];
    const core = [part(round, [0.325, 0.218, 0.258], [0.04, 0.2, 0]), part(round, [0.132, 0.082, 0.102], [0.31, 0.285, -0.02], tailTurn)];
    const coarse = (parts) => mergeParts(parts.map(([, place]) => [drawnRound, place]));
    const shellMesh = mesh(mergeParts(shell), M.rim, 2);
    const coreMesh = mesh(mergeParts(core), M.body, 3);
    model.add(shellMesh, coreMesh);

    this.head = new THREE.Group();
    this.head.position.set(-0.08, 0.46, 0.03);
    const eyesAt = [[-0.155, 0.032, 0.142], [-0.015, 0.032, 0.202]];
    const eyes = eyesAt.map((at) => part(tiny, [0.027, 0.029, 0.018], at));
    const sparks = eyesAt.map(([x, y, z]) => part(tiny, [0.009, 0.009, 0.008], [x - 0.005, y + 0.009, z + 0.013]));
    const headRim = ellipsoid(M.rim, 2, [0.232, 0.218, 0.218]);
    const headBody = ellipsoid(M.body, 3, [0.216, 0.202, 0.202]);
    const eyeDots = mesh(mergeParts(eyes), M.eye, 5);
    const sparkDots = mesh(mergeParts(sparks), M.spark, 6);
    this.head.add(headRim, headBody, eyeDots, sparkDots);

    // The two-part bill opens about its hinge.
    const bill = new THREE.Group();
    bill.position.set(-0.125, -0.03, 0.165);
    bill.rotation.y = -0.58;
    this.mouthInside = midEllipsoid(M.billInner, 4, [0.068, 0.042, 0.064], [0, -0.004, 0.042]);
    this.mouthInside.visible = false;
    this.upperBill = new THREE.Group();
    this.lowerBill = new THREE.Group();
    const upper = midEllipsoid(M.bill, 5, [0.098, 0.038, 0.092], [0, 0.014, 0.056]);
    const lower = midEllipsoid(M.bill, 5, [0.088, 0.03, 0.082], [0, -0.014, 0.048]);
    this.upperBill.add(upper);
    this.lowerBill.add(lower);
    bill.add(this.mouthInside, this.upperBill, this.lowerBill);
    this.head.add(bill);
    model.add(this.head);

    // Wings: the first on the viewer's side, the second behind.
    const wingParts = [1, -1].map((z) => {
      const wing = new THREE.Group();
      wing.position.set(0.06, 0.22, z * 0.235);
      const rim = midEllipsoid(M.rim, 3, [0.165, 0.098, 0.048], [0.04, -0.01, z * 0.012], [0, 0, 0.22]);
      const fill = midEllipsoid(M.shade, 4, [0.152, 0.086, 0.04], [0.04, -0.01, z * 0.018], [0, 0, 0.22]);
      wing.add(rim, fill);
      model.add(wing);
      return { wing, rim, fill };
    });
    this.wings = wingParts.map(({ wing }) => wing);

    // Drawn as two meshes, the outlines and the rest; the open bill's inside comes last.
    const invisibleAs = invisibleStandIns(() => capy._invisibleMat());
    const [near, far] = wingParts;
    this.drawn = [
      drawJoined([[shellMesh, coarse(shell)], [headRim, drawnRound], [near.rim, small], [far.rim, small]], model, 2, invisibleAs, M.rim),
      drawJoined(
        [[coreMesh, coarse(core)], [headBody, drawnRound], [eyeDots], [sparkDots], [upper, small], [lower, small],
          [near.fill, small], [far.fill, small], [this.mouthInside, small]],
        model,
        3,
        invisibleAs,
      ),
    ];

    // A generous target that makes the duck easy to tap. Never drawn: ray tests see hidden
    // meshes too.
    const target = new THREE.Mesh(new THREE.SphereGeometry(0.46, 14, 12), capy._invisibleMat());
    target.position.set(0, 0.34, 0.04);
    target.visible = false;
    this.pivot.add(target);
  }

  setColours(palette) {
    const M = this.M;
    M.rim.color.set(palette.duckRim);
    M.body.color.set(palette.duckBody);
    M.shade.color.set(palette.duckShade);
    M.bill.color.set(palette.duckBill);
    M.billInner.color.set(palette.duckBillInner);
    M.eye.color.set(palette.duckEye);
  }

  // The duck with its tap target.
  get hitObject() {
    return this.pivot;
  }

  // On the crown: shown, or about to drop in this break. The headband and the clock make room.
  onCrown(flags) {
    return this.visible || !!flags.isBreak;
  }

  // Still moving on its own: the half-rate rule waits for it.
  busy(now) {
    return this.visible && (now - this.quackAt < 800 || now - this.enteredAt < 900 || this.exiting);
  }

  update(now, dt, flags) {
    const isBreak = !!flags.isBreak;
    if (isBreak && !this._wasBreak) this._drop(now);
    else if (!isBreak && this._wasBreak && this.visible) {
      this.exiting = true;
      this.exitAt = now;
    }
    this._wasBreak = isBreak;

    this.headNudgeVel = springVelocity(this.headNudgePos, this.headNudgeVel, 0, 165, 14.5, dt);
    this.headNudgePos = clamp(this.headNudgePos + this.headNudgeVel * dt, -0.14, 0.08);
    if (!this.visible) {
      this.object.visible = false;
      return;
    }
    this.springVel = springVelocity(this.springPos, this.springVel, 0, 230, 13.5, dt);
    this.springPos = clamp(this.springPos + this.springVel * dt, -0.42, 0.35);

    const place = this.exiting ? this._exitPlace(now) : this._dropPlace(now);
    if (!place) {
      this._hide();
      return;
    }
    this._pose(now, place);
    for (const joined of this.drawn) joined.sync();
  }

  _drop(now) {
    Object.assign(this, { visible: true, exiting: false, enteredAt: now, landImpactApplied: false, springPos: 0, springVel: 0 });
    this.object.visible = true;
  }

  // Height above the crown, overall scale and shadow opacity of the exit hop; null once it is over.
  _exitPlace(now) {
    const p = (now - this.exitAt) / CAPYBARA_TIMING.DUCK_EXIT_MS;
    if (p >= 1) return null;
    return { y: Math.sin(0.75 * Math.PI * p) * 0.42 + 0.35 * p, k: Math.max(0.01, 1 - p * p), a: 0.24 * (1 - p) };
  }

  // The accelerating fall from 1.18 above the crown, then the landing thump once per drop.
  _dropPlace(now) {
    const still = this.owner.reduceMotion;
    const p = still ? 1 : (now - this.enteredAt) / CAPYBARA_TIMING.DUCK_DROP_MS;
    if (p < 1) {
      return { y: 1.18 * (1 - p) ** 2, k: mix(0.68, 1, smoothstep(0, 0.55, p)), a: 0.24 * smoothstep(0.35, 1, p) };
    }
    if (!this.landImpactApplied) {
      this.landImpactApplied = true;
      if (!still) {
        this.springPos = -0.18;
        this.springVel = -5.5;
        this.headNudgePos = -0.045;
        this.headNudgeVel = -2.6;
      }
    }
    return { y: 0, k: 1, a: 0.24 };
  }

  _pose(now, { y, k, a }) {
    const still = this.owner.reduceMotion;
    const q = (now - this.quackAt) / CAPYBARA_TIMING.DUCK_QUACK_MS;
    const quacking = !still && now >= this.quackAt && q < 1;
    // Two claps of the bill per quack.
    const E = quacking ? Math.max(0, Math.sin(Math.PI * q) * (0.68 + 0.32 * Math.abs(Math.sin(2.1 * Math.PI * q)))) : 0;
    this.upperBill.rotation.x = -0.36 * E;
    this.lowerBill.rotation.x = 0.44 * E;
    this.mouthInside.visible = E > 0.16;
    const flap = Math.abs(0.58 * E * Math.sin(4 * Math.PI * q));
    this.wings[0].rotation.set(-0.85 * flap, 0.35 * flap, 0);
    this.wings[1].rotation.set(0.85 * flap, -0.35 * flap, 0);
    this.head.rotation.set(-0.12 * E, 0, -0.18 * E);

    const r = this.springPos;
    this.pivot.scale.set(k * (1 - 0.44 * r), k * (1 + 0.54 * r), k * (1 - 0.36 * r));
    const hop = quacking ? Math.sin(Math.PI * q) * 0.065 : 0;
    this.pivot.position.set(0, y + hop, 0);
    this.pivot.rotation.z = (still ? 0 : Math.sin(now / 1150) * 0.045) + (quacking ? Math.sin(2 * Math.PI * q) * 0.09 : 0);
    this.shadow.scale.setScalar(clamp(k * (1 - 0.38 * y), 0.35, 1.15));
    this.shadow.material.opacity = clamp(a, 0, 0.24);
  }

  _hide() {
    this.visible = false;
    this.exiting = false;
    this.object.visible = false;
    this._fold();
  }

  // A hidden duck is folded onto its anchor, as small as its exit leaves it: ray tests and
  // boxes count hidden parts too, and a full-size hidden duck (its tap target above all)
  // would make the empty air over the head solid.
  _fold() {
    this.pivot.position.set(0, 0, 0);
    this.pivot.scale.setScalar(0.01);
    this.shadow.scale.setScalar(0.35);
  }

  hitTest(clientX, clientY) {
    if (!this.visible || this.exiting || !this.object.visible) return false;
    return this.owner.hits.rayHits([this.pivot], true, clientX, clientY).length > 0;
  }

  // A quack: the duck squashes and springs back, the capybara's head dips and its ears
  // twitch, a label floats up from the tap point and the page plays the sound.
  poke(clientX, clientY) {
    if (!this.visible || this.exiting) return false;
    const t = nowMs();
    this.quackAt = t;
    this.springPos = Math.min(this.springPos, -0.22);
    this.springVel = -7.8;
    this.headNudgePos = Math.min(this.headNudgePos, -0.055);
    this.headNudgeVel = -3.6;
    this.earTwitchAt = t;
    this._spawnQuackNote(clientX, clientY);
    const { handlers } = this.owner;
    if (typeof handlers.onDuckQuack === 'function') handlers.onDuckQuack('poke');
    return true;
  }

  // A label of the overlay layer that floats up from the tap point (else from over the
  // duck's head), grows, shrinks back and fades.
  _spawnQuackNote(clientX, clientY) {
    const owner = this.owner;
    const el = document.createElement('div');
    el.className = 'duck-quack-note';
    el.textContent = QUACK_LABELS[this.quacks % QUACK_LABELS.length];
    this.quacks += 1;
    const host = owner.host.getBoundingClientRect();
    const tapX = clientX - host.left;
    const tapY = clientY - host.top;
    let x;
    let y;
    if (Number.isFinite(tapX) && Number.isFinite(tapY) && host.width > 0 && host.height > 0) {
      x = tapX - 14 + uniform(8);
      y = tapY - 28;
    } else {
      this.head.getWorldPosition(this._headAt);
      this._headAt.y += 0.36;
      const at = owner._projectToStage(this._headAt);
      x = at.x - 12 + uniform(7);
      y = at.y - 18;
    }
    const drift = uniform(14);
    const place = (g) => {
      const grow = g < 0.18 ? mix(0.55, 1.18, g / 0.18) : mix(1.18, 0.92, (g - 0.18) / 0.82);
      const s = el.style;
      s.left = `${(x + drift * g).toFixed(1)}px`;
      s.top = `${(y - 42 * Math.sin((Math.min(1, 1.15 * g) * Math.PI) / 2)).toFixed(1)}px`;
      s.transform = `translate(-50%, -50%) scale(${grow.toFixed(3)})`;
      s.opacity = (1 - g ** 1.8).toFixed(2);
    };
    place(0);
    owner.overlay.chipLayer.appendChild(el);
    owner.overlay.particles.push({ el, kind: 'quack', ox: 0, age: 0, life: 0.78, place });
  }
}

// ---------------------------------------------------------------------------
// The capybara, posed each frame from the machine's flags and acts and the
// page's drag and petting input.

export class CapybaraDeskRenderer extends DeskRenderer {
  static SPECIES_VALUES = {
    look: [0, 1.38, 0.45],
    viewport: { fovTall: 29, noSize: 'fallback', minW: 0, minH: 0 },
    visualStepCap: 0.05,
    drainQueues: 'every',
    calm: { since: ['lastInput'], particlesAsleep: false },
    defaultSkin: 'zen_capybara',
    restL: [-0.34, 1.04, 0.68],
    restR: [0.34, 1.04, 0.68],
    keyPress: { rate: 30, squash: 0.55 },
    keyGlow: { held: 'full' },
    deskChangeClears: false,
    initialDesk: {
      base: '#46382f',
      plain: '#fffcf5',
      mod: '#efe6d8',
      accent: '#f2b640',
      mouseBody: '#fffcf5',
      mouseRim: '#46382f',
      mouseLine: '#46382f',
      mouseWheel: '#f2b640',
    },
    desk: { jolt: false, shock: false, mouseEase: 18, pressTint: 0.4, pressSquash: 0.88 },
    headR: [0.88, 0.7, 0.76],
    patchLimitX: [-0.82, 0.82],
    patchLimitY: [-0.6, 0.6],
    sausageSegments: 44,
    headHitModes: ['sleepy'],
    // Hanging from the neck: slow clamps, a bounce on lift and set-down, a gentle swing.
    drag: {
      maxSpeed: 4,
      maxOffset: 0.45,
      liftSwing: 0,
      liftBounce: 3.2,
      dropBounce: -4.2,
      dropAdds: true,
      swing: { gain: 0.16, max: 0.36, stiffness: 120, damping: 11.5, limit: 0.46 },
      stretch: { gain: 0.07, min: -0.1, max: 0.18, rate: 11 },
      bounce: { stiffness: 185, damping: 12.2, limit: 0.32 },
    },
    cursor: { rules: ['petted', 'sleepPointer', 'breakPropHead', 'headKeysMouse'], onDrag: false },
    particleKinds: ['heart'],
    particles: { heart: { anchor: [0, 0.82, 0] } },
    zzzOffset: [0.55, 0.48, 0],
    clock: { anchorUp: 1.18, crownUp: 0.84 },
    chips: {
      reuse: true, endOlder: false, stack: 'near', stackPx: 20, stackMax: Infinity, held: 'event', release: 'timer', labelFallback: true,
    },
    // The headphones sit a little wider on the capybara's head; its glasses sit low, just above
    // the snout, the bridge resting over it.
    accessory: {
      colours: { main: CAPYBARA_SKINS[0].headphones, rim: '#241c17', lensOpacity: 0.16, gleamOpacity: 0.48 },
      classic: {
        band: [[0.95, -0.02, 0], [0.9, 0.56, 0], [0.46, 0.88, 0], [0, 0.94, 0]],
        cup: [0.95, -0.05, 0],
        cushion: { at: [0.88, -0.05, 0] },
        badge: { at: [1.06, -0.05, 0] },
      },
      retro: {
        wire: [[0.93, -0.04], [0.88, 0.54], [0.44, 0.86], [0, 0.92]],
        pad: [0.93, -0.06, 0],
        back: { at: [0.985, -0.06, 0] },
      },
      glasses: {
        r: 0.218,
        at: [0.405, 0.088, 0.775],
        turn: [0.04, 0.23],
        gleams: [[0.036, 0.155, -0.068, 0.056], [0.016, 0.125, -0.028, 0.034]],
        rivet: { size: [0.022, 0.022, 0.018], at: [0.008, 0.022, 0.012] },
        temple: [[0.615, 0.105, 0.715], [0.835, 0.115, 0.44], [0.855, 0.12, 0.08], [0.79, 0.095, -0.18]],
        templeR: [0.018, 0.013],
        bridge: [[-0.195, 0.102, 0.838], [0, 0.132, 0.868], [0.195, 0.102, 0.838]],
        bridgeR: [0.02, 0.015],
        order: { lensRim: 6, lens: 6, frame: 7, gleam: 7, rivet: 8, templeRim: 5, temple: 6, bridgeRim: 6, bridge: 7 },
      },
    },
  };

  _buildModel() {
    this._initChoreography();
    this._buildMaterials();
    this._sphere = {
      fine: new THREE.SphereGeometry(1, 40, 28),
      mid: new THREE.SphereGeometry(1, 24, 16),
      // For parts a dozen pixels across, and those mostly hidden inside others.
      small: new THREE.SphereGeometry(1, 16, 12),
      tiny: new THREE.SphereGeometry(1, 12, 8),
    };
    this._invisibleAs = invisibleStandIns(() => this._invisibleMat());
    this.capy = this._buildSeatedFrame(0.08);
    this._buildBody();
    this._buildHindFeet();
    this._buildHead();
    this.headGroup = this.head;
    this._buildArms();
    this.duck = this._addProp(new RubberDuck(this));
    this.head.add(this.duck.object);
    this._buildAccessories();
  }

  _initChoreography() {
    Object.assign(this, {
      phase: 0, turn: 0, nod: 0, tilt: 0, lid: 0, gazeX: 0, gazeY: 0, mouseLean: 0, sx: 0, fwd: 0, fwdGoal: 0.15,
      happyBlend: 0, petSpringPos: 0, petSpringVel: 0, petSideSmooth: 0, petRubImpulse: 0, breakBlend: 0,
      db: 0, leanX: 0, leanF: 0,
    });
    this._wasPetted = false;
    this._logicStep = 0.016;
    this._duckOnCrown = false;
    this._eyeKey = '';
    this._blushKey = '';
    this._gaze = { valid: false, dirX: 0, dirY: 0 };
    this._stageRect = { left: 0, top: 0, width: 0, height: 0 };
  }

  _buildMaterials() {
    const p = CAPYBARA_SKINS[0];
    this.coat = { body: this._makeCanvasTexture(COAT_PX), head: this._makeCanvasTexture(COAT_PX) };
    const blush = this._decalMat(p.blush, 1);
    const blushMark = this._decalMat(p.blushMark, 2);
    for (const [mat, opacity] of [[blush, 0.72], [blushMark, 0.78]]) {
      mat.transparent = true;
      mat.opacity = opacity;
      mat.depthWrite = false;
    }
    this.M = {
      body: this._texturedMat(this.coat.body.texture, true),
      head: this._texturedMat(this.coat.head.texture),
      fur: this._flatMat(p.fur, true),
      snout: this._flatMat(p.snout),
      snoutShade: this._flatMat(p.snoutShade),
      noseInk: this._flatMat(p.noseInk),
      munchMouth: this._flatMat(p.munchMouth),
      earOuter: this._flatMat(p.earOuter),
      paw: this._flatMat(p.paw),
      earRim: this._hullMat(p.earRim),
      line: this._hullMat(p.line),
      earInner: this._decalMat(p.earInner, 1),
      eye: this._decalMat(p.eye, 3),
      happyArc: this._flatMat(p.eye),
      blush,
      blushMark,
    };
    this._blushRest = new THREE.Color(p.blush);
    this._blushPet = new THREE.Color(p.blushPet);
  }

  _mesh(geometry, mat, order = 0) {
    const mesh = new THREE.Mesh(geometry, mat);
    mesh.renderOrder = order;
    return mesh;
  }

  // A unit sphere scaled to an ellipsoid (a, b, c) at a place, turned.
  _ellipsoid(sphere, mat, order, size, at = [0, 0, 0], turn = [0, 0, 0]) {
    const mesh = this._mesh(sphere, mat, order);
    mesh.scale.set(...size);
    mesh.position.set(...at);
    mesh.rotation.set(...turn);
    return mesh;
  }

  // The pear: widest and deepest around y 0.7, the back bulging far behind, the seat
  // rounded and the top drawn in toward the neck.
  _buildBody() {
    const profiles = { height: BODY_H, halfWidth: BODY_HALF_WIDTH, front: BODY_FRONT_Z, back: BODY_BACK_Z, seat: 0.13 };
    const geometry = this._seatedBodyGeometry(profiles, (y) => [1, 1, 1 - 0.74 * smoothstep(2.08, BODY_H, y), 0.08]);
    this.bodyMesh = this._mesh(geometry, this.M.body);
    this.torso.add(this.bodyMesh);
    // Its top, inside the head, stays whole.
    const y = geometry.attributes.position;
    this._drawFrontOnly(this.bodyMesh, 0.5, (i, j, k) => Math.max(y.getY(i), y.getY(j), y.getY(k)) > 2);
  }

  // Draws a closed mesh without the back that its front hides in every pose (see facingEye),
  // nor what `alsoKeep` does not keep; the whole mesh stays, invisible, for hit tests and bounds.
  _drawFrontOnly(mesh, margin, alsoKeep = () => false) {
    this.capy.updateMatrixWorld(true);
    const facing = facingEye(mesh.geometry, mesh.worldToLocal(this.CAM.clone()), margin);
    const drawn = this._mesh(someTriangles(mesh.geometry, (i, j, k) => facing(i, j, k) || alsoKeep(i, j, k)), mesh.material);
    drawn.raycast = () => {};
    for (const key of ['position', 'quaternion', 'scale']) drawn[key].copy(mesh[key]);
    drawn.renderOrder = mesh.renderOrder;
    mesh.material = this._invisibleAs(mesh.material);
    mesh.parent.add(drawn);
  }

  _buildHindFeet() {
    const rims = [];
    const pads = [];
    for (const s of [-1, 1]) {
      const foot = placing([1, 1, 1], [s * 0.69, 0.105, 0.34], [0, s * 0.22, 0]);
      const [sphere, rim] = part(this._sphere.mid, [0.235, 0.125, 0.295], [0, -0.012, 0.018]);
      const [, pad] = part(this._sphere.mid, [0.215, 0.115, 0.275]);
      rims.push([sphere, rim.premultiply(foot)]);
      pads.push([sphere, pad.premultiply(foot)]);
    }
    this.hindFeet = new THREE.Group();
    this._hindRims = this._mesh(mergeParts(rims), this.M.line, 0);
    this._hindPads = this._mesh(mergeParts(pads), this.M.paw, 1);
    this.hindFeet.add(this._hindRims, this._hindPads);
    this.capy.add(this.hindFeet);
  }

  _buildHead() {
    const { fine, mid, tiny } = this._sphere;
    const M = this.M;
    this.head = new THREE.Group();
    this.head.position.set(0, HEAD_Y, 0.1);
    this.headFix.add(this.head);
    this.headMesh = this._ellipsoid(fine, M.head, 0, this.values.headR);
    const cheekPlaces = [-1, 1].map((s) => placing([0.56, 0.44, 0.52], [s * 0.42, -0.17, 0.05]));
    const cheeks = this._mesh(mergeGeometries([fine, fine], cheekPlaces), M.fur);
    this.head.add(this.headMesh, cheeks);
    // The head turns further than the body: only the back it hides at any turn is left out.
    this._drawFrontOnly(this.headMesh, 0.6);

    // The dark snout with an inverted Y of a mouth under its nostrils.
    this.snoutGroup = new THREE.Group();
    this.snoutGroup.position.set(0, -0.14, 0.62);
    const block = this._ellipsoid(mid, M.snout, 1, [0.305, 0.285, 0.225]);
    const chin = this._ellipsoid(mid, M.snoutShade, 1, [0.255, 0.145, 0.195], [0, -0.135, -0.015]);
    const nostrils = [-1, 1].map((s) => part(tiny, [0.034, 0.026, 0.018], [s * 0.074, 0.092, 0.205], [0.18, s * 0.24, -s * 0.35]));
    this.mouthGroup = new THREE.Group();
    const stem = new THREE.QuadraticBezierCurve3(
      new THREE.Vector3(0, 0.068, 0.224), new THREE.Vector3(0, -0.008, 0.233), new THREE.Vector3(0, -0.088, 0.218));
    const mouth = [part(new THREE.TubeGeometry(stem, 12, 0.02, 8), [1, 1, 1]), part(tiny, [0.022, 0.022, 0.016], [0, 0.068, 0.223])];
    for (const s of [-1, 1]) {
      const end = [s * 0.084, -0.146, 0.194];
      const branch = new THREE.CatmullRomCurve3([[0, -0.085, 0.219], [s * 0.044, -0.116, 0.21], end].map((p) => new THREE.Vector3(...p)));
      mouth.push(part(new THREE.TubeGeometry(branch, 10, 0.019, 8), [1, 1, 1]), part(tiny, [0.019, 0.019, 0.016], end));
    }
    this.munchDot = this._mesh(new THREE.SphereGeometry(0.03, 16, 12), M.munchMouth, 3);
    this.munchDot.position.set(0, -0.124, 0.204);
    this.munchDot.visible = false;
    const mouthLines = this._mesh(mergeParts(mouth), M.noseInk, 4);
    const nostrilDots = this._mesh(mergeParts(nostrils), M.noseInk, 4);
    this.mouthGroup.add(mouthLines, this.munchDot);
    this.snoutGroup.add(block, chin, nostrilDots, this.mouthGroup);
    this.head.add(this.snoutGroup);

    // Small round ears; 0.56 is their base tilt.
    const earParts = [-1, 1].map((s) => {
      const group = new THREE.Group();
      group.position.set(s * 0.58, 0.455, -0.03);
      group.rotation.set(0.08, -s * 0.24, -s * 0.56);
      const rim = this._ellipsoid(mid, M.earRim, 0, [0.19, 0.18, 0.125], [0, 0, -0.008]);
      const outer = this._ellipsoid(mid, M.earOuter, 1, [0.178, 0.168, 0.112]);
      const inner = this._ellipsoid(mid, M.earInner, 2, [0.106, 0.104, 0.05], [0, -0.018, 0.068]);
      group.add(rim, outer, inner);
      this.head.add(group);
      return { group, rim, outer, inner };
    });
    this.ears = earParts.map(({ group }) => group);

    this._buildFace();
    this.headphonesGroup = new THREE.Group();
    this.head.add(this.headphonesGroup);

    // The head's parts drawn as one mesh per way of drawing; the ears a dozen pixels across
    // drawn coarser, the cheeks coarser too and without what lies inside the head.
    const { small } = this._sphere;
    const [L, R] = earParts;
    const head = this.head;
    this.drawnHead = [
      drawJoined([[L.rim, small], [R.rim, small]], head, 0, this._invisibleAs, M.earRim),
      drawJoined([[L.inner, tiny], [R.inner, tiny]], head, 2, this._invisibleAs, M.earInner),
    ];
    const coarseCheeks = mergeGeometries([mid, mid], cheekPlaces);
    const [Rx, Ry, Rz] = this.values.headR;
    const p = coarseCheeks.attributes.position;
    const inHead = (i) => (p.getX(i) / Rx) ** 2 + (p.getY(i) / Ry) ** 2 + (p.getZ(i) / Rz) ** 2 < 0.96;
    const cheekRims = someTriangles(coarseCheeks, (i, j, k) => !(inHead(i) && inHead(j) && inHead(k)));
    this.drawnHead.push(drawJoined(
      [[cheeks, cheekRims], [block], [chin], [nostrilDots], [mouthLines], [L.outer, small], [R.outer, small], [this.munchDot], [this.happyArcs]],
      head,
      1,
      this._invisibleAs,
    ));
  }

  // Face marks laid on the head every frame they change: the bar eyes, the blush and its
  // strokes, each kind one mesh; the closed happy eyes are fixed arcs.
  _buildFace() {
    const [Rx, Ry, Rz] = this.values.headR;
    // Every mark is laid through this one patch, then copied into its mesh.
    this._patch = this._makePatch(this.M.eye, 5);
    const marks = (mat, order, count) => {
      const merged = new JoinedShapes(Array(count).fill(this._patch.geometry), mat, order);
      this.head.add(merged.mesh);
      return merged;
    };
    this.eyeBars = marks(this.M.eye, 5, 2);
    this.blushPatches = marks(this.M.blush, 2, 2);
    // A stroke is a few pixels across.
    const stroke = patchOutline(this._patch.geometry);
    this.blushStrokes = new JoinedShapes(Array(6).fill(stroke), this.M.blushMark, 3);
    this.head.add(this.blushStrokes.mesh);
    const arcs = [-1, 1].map((s) => {
      const points = [];
      for (let i = 0; i <= 12; i += 1) {
        const t = i / 6 - 1;
        const x = s * 0.43 + 0.115 * t;
        const y = 0.095 + 0.056 * (1 - t * t) - 0.018;
        points.push(new THREE.Vector3(x, y, Rz * Math.sqrt(Math.max(0.03, 1 - (x / Rx) ** 2 - (y / Ry) ** 2)) + 0.024));
      }
      return part(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points), 16, 0.023, 8), [1, 1, 1]);
    });
    this.happyArcs = this._mesh(mergeParts(arcs), this.M.happyArc, 6);
    this.happyArcs.visible = false;
    this.head.add(this.happyArcs);
  }

  // The limbs are two meshes in world space: the outlines (arm tubes, paws' and hind feet's
  // outlines) and the rest (fur tubes, shoulder spheres, paws, hind feet). The tubes are laid
  // straight into their slots; each paw is placed by its own group, which is not drawn itself;
  // the hind feet keep their meshes for hit tests and are copied when the body moved.
  _buildArms() {
    const { mid: sphere, small } = this._sphere;
    const M = this.M;
    const tube = (material) => this._makeSausage(this._invisibleAs(material), 0);
    this._rootScale = new THREE.Vector3().setScalar(0.96 * armRadius(0));
    this._noTurn = new THREE.Quaternion();
    this._armRef = new THREE.Vector3(1, 0, 0);
    this._armGoal = new THREE.Vector3();
    this._shoulder = new THREE.Vector3();
    this.vPaws = ['L', 'R'].map((side, slot) => {
      const s = side === 'R' ? 1 : -1;
      const paw = new THREE.Group();
      paw.scale.setScalar(0.8);
      const pawRim = new THREE.Object3D();
      pawRim.scale.set(0.206, 0.124, 0.252);
      pawRim.position.set(0, -0.01, 0.014);
      const pad = new THREE.Object3D();
      pad.scale.set(0.188, 0.114, 0.234);
      paw.add(pawRim, pad);
      const rest = this.REST[side];
      return Object.assign(this._limbTubes(tube(M.fur), tube(M.line), armRadius, 0.28, 0.58), {
        side,
        s,
        slot,
        paw,
        pawRim,
        pad,
        // The shoulder sphere's place.
        root: new THREE.Matrix4(),
        pos: rest.clone(),
        from: rest.clone(),
        restBlend: 1,
        lastStrikeSeq: 0,
        up: new THREE.Vector3(s * PAW_UP[0], PAW_UP[1], PAW_UP[2]),
      });
    });
    const [L, R] = this.vPaws;
    const hind = [this._hindRims, this._hindPads];
    const laid = (node) => ({ node, laid: true });
    const world = { space: this.scene, world: true };
    this.limbRims = new JoinedParts(
      [laid(L.rim), laid(R.rim), { node: L.pawRim, shape: sphere }, { node: R.pawRim, shape: sphere }, { node: this._hindRims }],
      M.line,
      { ...world, order: 1 },
    );
    // The shoulders sit mostly inside the body: a coarser sphere shows the same.
    const fur = M.fur.color;
    const paw = M.paw.color;
    this.limbFills = new JoinedParts(
      [
        { ...laid(L.core), colour: fur }, { ...laid(R.core), colour: fur },
        { shape: small, matrix: L.root, colour: fur }, { shape: small, matrix: R.root, colour: fur },
        { node: L.pad, shape: sphere, colour: paw }, { node: R.pad, shape: sphere, colour: paw },
        { node: this._hindPads, colour: paw },
      ],
      new THREE.MeshBasicMaterial({ vertexColors: true, side: THREE.DoubleSide }),
      { ...world, order: 2, colours: true },
    );
    for (const mesh of hind) mesh.material = this._invisibleAs(mesh.material);
  }

  // ---- skin ----------------------------------------------------------------------

  // One skin: an id the palette lacks takes its only record.
  _skinRecord(skinId) {
    return CAPYBARA_SKINS.find((skin) => skin.id === skinId) || CAPYBARA_SKINS[0];
  }

  _applySkinToModel(skin) {
    this._paintSkinTextures(skin);
    const M = this.M;
    const colours = [
      [M.fur, skin.fur], [M.snout, skin.snout], [M.snoutShade, skin.snoutShade], [M.noseInk, skin.noseInk],
      [M.munchMouth, skin.munchMouth], [M.earOuter, skin.earOuter], [M.earRim, skin.earRim], [M.earInner, skin.earInner],
      [M.paw, skin.paw], [M.line, skin.line], [M.eye, skin.eye], [M.happyArc, skin.eye], [M.blushMark, skin.blushMark],
    ];
    for (const [mat, colour] of colours) mat.color.set(colour);
    // The blush glides between these two while petted.
    this._blushRest.set(skin.blush);
    this._blushPet.set(skin.blushPet);
    M.blush.color.copy(this._blushRest).lerp(this._blushPet, this.happyBlend);
    this.duck.setColours(skin);
  }

  // The coat lightens toward the neck and darkens toward the seat, with a warm belly patch at
  // mid height on the front (u 0.25 faces the viewer); the head shades softly under the chin.
  _paintSkinTextures(skin) {
    const paint = ({ ctx, texture }, stops) => {
      ctx.globalAlpha = 1;
      ctx.fillStyle = skin.fur;
      ctx.fillRect(0, 0, COAT_PX, COAT_PX);
      const shade = ctx.createLinearGradient(0, 0, 0, COAT_PX);
      for (const [at, colour] of stops) shade.addColorStop(at, colour);
      ctx.fillStyle = shade;
      ctx.fillRect(0, 0, COAT_PX, COAT_PX);
      texture.needsUpdate = true;
      return ctx;
    };
    const body = paint(this.coat.body, [[0, 'rgba(255, 240, 220, 0.08)'], [0.65, 'rgba(198, 154, 111, 0)'], [1, 'rgba(155, 108, 72, 0.24)']]);
    body.globalAlpha = 0.36;
    body.fillStyle = skin.bellyWarm;
    body.beginPath();
    body.ellipse(0.25 * COAT_PX, 0.58 * COAT_PX, 0.18 * COAT_PX, 0.34 * COAT_PX, 0, 0, Math.PI * 2);
    body.fill();
    body.globalAlpha = 1;
    paint(this.coat.head, [[0, 'rgba(255, 244, 228, 0.10)'], [0.7, 'rgba(219, 179, 137, 0)'], [1, 'rgba(158, 110, 74, 0.20)']]);
  }

  // ---- frame -------------------------------------------------------------------------

  _everyFrame(now, step) {
    this._logicStep = step;
  }

  // The drag springs and the break blend; the duck steps right after them.
  _updatePoseBlends(now, dt, flags) {
    this.drag.step(dt);
    this.db = smoothstep(0, 1, this.drag.dragBlend);
    this.breakBlend += ((flags.isBreak ? 1 : 0) - this.breakBlend) * easeFactor(dt, 7);
  }

  // Besides the layer's rule: not happy, the duck at rest, the lift settled and the mouse still.
  _speciesCalm(now, flags) {
    if (flags.happy || this.duck.busy(now)) return false;
    const near = (v, tol) => Math.abs(v || 0) <= tol;
    return this.drag.dragBlend <= 0.008 && near(this.drag.dragSwing, 0.005) && near(this.drag.dragBounce, 0.005)
      && near(this.sm.wigX, 0.002) && near(this.sm.wigY, 0.002);
  }

  // The keyboard and the mouse shrink away while the capybara is lifted.
  _deskVisibility() {
    return 1 - smoothstep(0, 0.72, this.drag.dragBlend);
  }

  _resolveTarget3D(target, side) {
    const z0 = this.KB.z0;
    const centre = this.DESK_DX * this.DESK_DIR;
    if (!target) return { x: centre, z: z0 + 0.45 };
    if (target.code) {
      const k = this._getKeyObj(target.code);
      if (k) return { x: k.x + (target.spaceOffsetDir || 0) * 0.25, z: k.z };
      const home = this.keyMap.get(side === 'L' ? 'KeyJ' : 'KeyF');
      return { x: home.x, z: home.z };
    }
    // Privacy: beside the middle of the board, trembling a little on every call.
    const s = side === 'R' ? 1 : -1;
    return { x: centre + s * 0.58 + uniform(0.04), z: z0 + 0.45 };
  }

  _updatePet(now, dt, flags) {
    const sm = this.sm;
    const still = this.reduceMotion;
    const rate = flags.asleep ? 0.82 : flags.isBreak ? 0.95 : 1.45 + Math.min(1.1, (sm.rate || 0) * 0.11);
    this.phase += dt * rate;
    const breath = still ? 0 : Math.sin(this.phase);
    const b = (now - timeOr(sm.bounceAt)) / ZAMBRI_TIMING.WAKE_BOUNCE_MS;
    const bounce = b >= 0 && b <= 1 ? Math.sin(Math.PI * b) : 0;
    const spring = this._settlePetting(dt, flags);
    const pose = { breath, bounce, spring };

    this._scaleTorso(pose);
    pose.rz = this._hangFromNeck(now);
    this._lean(now, dt, flags);
    this._duckOnCrown = this.duck.onCrown(flags);
    this._turnHead(now, dt, flags, spring);
    this._placeHead(now, flags, pose);
    this._munch(now, flags);
    this._updateAccessories(flags);
    this._moveEars(now, dt, flags);
    this._moveEyes(now, dt, flags);
    this._layFace(flags);
    this.capy.updateMatrixWorld(true);
    for (const joined of this.drawnHead) joined.sync();
    this._poseArms(now, dt, flags, pose);
  }

  // Returns the spring the body feels: the petting spring plus part of the duck's head nudge.
  _settlePetting(dt, flags) {
    const sm = this.sm;
    this._stepPetSpring(dt, !!sm.isPetting, CAPYBARA_PET_SPRING);
    const side = flags.happy ? (Number.isFinite(sm.petSide) ? sm.petSide : -1) : 0;
    this.petSideSmooth += (side - this.petSideSmooth) * easeFactor(dt, 11);
    return this.petSpringPos + 0.55 * this.duck.headNudgePos;
  }

  _scaleTorso({ breath, bounce, spring: s }) {
    const S = this.drag.dragStretch;
    const b = this.drag.dragBounce;
    const db = this.db;
    const thump = this.sm.thump || 0;
    this.torso.scale.set(
      0.92 * mix(1, 0.97 - Math.max(0, S) * 0.04, db) * (1 + breath * 0.015 - bounce * 0.03 - s * 0.16 - b * 0.18),
      0.98 * mix(1, 1.05 + Math.max(-0.04, S) * 0.12, db) * (1 + breath * 0.014 + bounce * 0.05 - thump * 0.012 + s * 0.2 + b * 0.22),
      mix(1, 0.98, db) * (1 + breath * 0.02 - s * 0.12),
    );
  }

  // Lifted, the capybara hangs from a point at its neck and swings about it; returns the swing's roll.
  _hangFromNeck(now) {
    const db = this.db;
    const swing = this.drag.dragSwing;
    const rz = swing * 0.48 * db;
    const float = this.reduceMotion ? 0 : Math.sin(now * 0.0052) * 0.028;
    const handX = this.drag.dragOffsetX * 0.55 * db;
    const handY = db * (0.36 - this.drag.dragOffsetY * 0.26 + float) + this.drag.dragBounce * 0.14;
    this.capy.position.set(handX + Math.sin(rz) * NECK_Y, handY + (1 - Math.cos(rz)) * NECK_Y, 0.08 + db * 0.24);
    this.capy.rotation.set(clamp(-this.drag.dragVy * 0.035, -0.1, 0.1) * db, -swing * 0.16 * db, rz);
    this.capy.updateMatrixWorld(true);
    return rz;
  }

  // The upper body shears toward its work: forward over far keys and the mouse, sideways
  // toward the paws' reach and the mouse's side.
  _lean(now, dt, flags) {
    const sm = this.sm;
    const reach = this._pawReach(this.vPaws);
    const far = this._farKeyDepth(now);
    if (far !== null) this.fwdGoal = clamp(0.12 + (far - this.KB.z0) * 0.28, 0.12, 0.36);
    const resting = flags.isBreak || this.drag.isDragging;
    let forward = 0;
    if (!resting && !flags.asleep) forward = flags.mousing ? 0.17 : flags.hover ? this.fwdGoal : 0;
    this.fwd += (forward - this.fwd) * easeFactor(dt, 7);
    this.mouseLean += ((flags.mousing ? 1 : 0) - this.mouseLean) * easeFactor(dt, 6);
    const sideways = resting ? 0 : clamp(reach * 0.11, -0.18, 0.18) - this.DESK_DIR * this.mouseLean * 0.2;
    this.sx += (sideways - this.sx) * easeFactor(dt, 9);

    const x = (this.sx + (sm.thump || 0) * (sm.thumpSide || 0) * 0.01) * (1 - this.db);
    const f = this.fwd * (1 - this.db);
    this.leanX = x;
    this.leanF = f;
    this.upper.matrix.set(1, x, 0, 0, 0, 1 - 0.35 * f * f, 0, 0, 0, f, 1, 0, 0, 0, 0, 1);
    this.upper.matrixWorldNeedsUpdate = true;
  }

  // The frame's context for the head and eye tables.
  _lookContext(now, flags, spring) {
    const sm = this.sm;
    const gaze = this._pointerGaze();
    const still = this.reduceMotion;
    return {
      now,
      flags,
      still,
      gaze,
      spring,
      follow: !!flags.follow && gaze.valid,
      act: sm.act,
      lastSide: sm.lastSide,
      dir: this.DESK_DIR,
      petSide: this.petSideSmooth,
      wiggle: still ? 0 : Math.sin(now / 250) * (0.04 + this.petRubImpulse * 0.075),
    };
  }

  // The pointer's direction from the head (the shared depth gaze), when both are known.
  _pointerGaze() {
    const g = this._gaze;
    g.valid = false;
    const pointer = this.sm.pointerClient;
    const r = this.host.getBoundingClientRect();
    if (!pointer || !(r.width > 0 && r.height > 0)) return g;
    Object.assign(this._stageRect, { left: r.left, top: r.top, width: r.width, height: r.height });
    this.head.getWorldPosition(this.proj).project(this.camera);
    Object.assign(g, computeVirtualDepthGaze(pointer, this._stageRect, this.proj.x, this.proj.y));
    return g;
  }

  _turnHead(now, dt, flags, spring) {
    const c = this._lookContext(now, flags, spring);
    this._look = c;
    const happy = !!flags.happy;
    this.turn += (firstRow(HEAD_TURN, c) - this.turn) * easeFactor(dt, happy ? 9 : 6);
    this.nod += (firstRow(HEAD_NOD, c) - this.nod) * easeFactor(dt, happy ? 9 : 5.5);
    this.tilt += (firstRow(HEAD_TILT, c) - this.tilt) * easeFactor(dt, happy ? 8 : 4.5);
  }

  // The head rides the lean as a whole (headFix undoes the shear about the head's height),
  // dips with the duck's nudge and squashes while petted.
  _placeHead(now, flags, { breath, bounce, rz }) {
    const sm = this.sm;
    const db = this.db;
    const thump = sm.thump || 0;
    const n = this.duck.headNudgePos;
    const h = this.petSpringPos + n;
    const u = (now - timeOr(sm.wokeAt)) / ZAMBRI_TIMING.WAKE_SHAKE_MS;
    const shake = u > 0.15 && u < 1 ? Math.sin(24 * u) * 0.14 * (1 - u) : 0;
    this.head.rotation.set(mix(this.nod + thump * 0.04 - n * 0.65, -0.04, db), (this.turn + shake) * (1 - 0.72 * db), this.tilt * (1 - db) - rz * 0.62);
    this.head.scale.set(0.86 * (1 - 0.42 * h), 0.88 * (1 + 0.48 * h), 0.86 * (1 - 0.32 * h));
    const y = HEAD_Y + breath * 0.018 + bounce * 0.08 + h * 0.34 - (flags.asleep ? 0.13 : 0) - thump * 0.018;
    this.head.position.set(0, y, 0.1 - this.leanF * 0.45);
    const x = this.leanX;
    const f = this.leanF;
    this.headFix.matrix.set(1, -x, 0, x * y, 0, 1, 0, 0, 0, -f, 1, f * y, 0, 0, 0, 1);
    this.headFix.matrixWorldNeedsUpdate = true;
  }

  // The idle act `lick` is a slow munch: the mouth opens in the first half of each cycle,
  // showing a dark dot, and stays shut in the second.
  _munch(now, flags) {
    const munching = this.sm.act === 'lick' && !flags.asleep && !flags.isBreak && !flags.happy && !this.drag.isDragging;
    let e = 0;
    if (munching && !this.reduceMotion) {
      const open = Math.max(0, Math.sin((2 * Math.PI * now) / CAPYBARA_TIMING.MUNCH_PERIOD_MS));
      e = open * open * (3 - 2 * open);
    }
    this.mouthGroup.position.y = -0.015 * e;
    this.snoutGroup.scale.set(1 + 0.028 * e, 1 - 0.024 * e, 1);
    this.munchDot.visible = e > 0.08;
    this.munchDot.scale.set(0.78 + 0.35 * e, 0.35 + 0.52 * e, 0.55);
  }

  // Classic and retro headphones make room for the duck on the crown; glasses stay.
  _updateAccessories(flags) {
    super._updateAccessories(flags);
    const style = this.config.headphoneStyle;
    for (const [id, model] of Object.entries(this.headphoneModels)) {
      model.visible = id === style && (id === 'glasses' || !this._duckOnCrown);
    }
  }

  _moveEars(now, dt, flags) {
    const sm = this.sm;
    this.happyBlend += ((flags.happy ? 1 : 0) - this.happyBlend) * easeFactor(dt, 10);
    const flick = sm.act === 'ear' ? Math.sin((2 * Math.PI * (timeOr(sm.actUntil) - now)) / 420) * 0.2 : 0;
    const poked = now - this.duck.earTwitchAt;
    const twitch = !this.reduceMotion && poked >= 0 && poked < 320 ? Math.sin((2 * Math.PI * poked) / 320) * 0.16 : 0;
    const relax = this.happyBlend * 0.18 + (flags.asleep ? 0.12 : 0);
    // The ears fold outward when relaxed; the right one answers a flick and a twitch more weakly.
    const [left, right] = this.ears;
    left.rotation.set(0.08, 0.24, 0.56 + relax + flick + twitch);
    right.rotation.set(0.08, -0.24, -0.56 - relax - 0.5 * flick - 0.85 * twitch);
  }

  _moveEyes(now, dt, flags) {
    const shut = flags.asleep || now < (this.sm.blinkUntil || 0) ? 1 : 0;
    this.lid += (shut - this.lid) * easeFactor(this._logicStep, shut > this.lid ? 30 : 14);
    const [gx, gy] = firstRow(EYE_GAZE, this._look, LOOK_AHEAD);
    const k = easeFactor(dt, 7);
    this.gazeX += (gx - this.gazeX) * k;
    this.gazeY += (gy - this.gazeY) * k;
  }

  // Re-lays the bar eyes and the blush, each only when it changed: the eyes follow the gaze
  // in most frames, the blush changes only with the happy blend.
  _layFace(flags) {
    const happy = this.happyBlend;
    const joyful = happy > 0.35;
    this.happyArcs.visible = joyful;
    this.eyeBars.mesh.visible = !joyful;
    const eyeKey = joyful ? 'joyful' : [this.lid, this.gazeX, this.gazeY].map((v) => v.toFixed(4)).join('|')
      + (flags.asleep ? 'S' : '') + (flags.isBreak ? 'B' : '');
    if (eyeKey !== this._eyeKey) {
      this._eyeKey = eyeKey;
      if (!joyful) this._layEyeBars(flags);
    }
    const blushKey = happy.toFixed(4);
    if (blushKey !== this._blushKey) {
      this._blushKey = blushKey;
      this._layBlush(happy);
    }
  }

  // The whole bar follows the gaze (there are no pupils) and thins to a line as the lid shuts.
  _layEyeBars(flags) {
    const patch = this._patch;
    const points = patch.geometry.attributes.position.array;
    const shiftX = clamp(this.gazeX * 0.042, -0.045, 0.045);
    const shiftY = clamp(-this.gazeY * 0.032, -0.035, 0.035);
    const asleep = !!flags.asleep;
    const thickness = mix(flags.isBreak ? 0.025 : 0.03, 0.013, this.lid);
    for (const [i, s] of [[0, -1], [1, 1]]) {
      this._fillPatch(patch, s * 0.43 + shiftX, 0.095 + shiftY - (asleep ? 0.025 : 0), 0.112 * (asleep ? 1.06 : 1),
        thickness, s * (asleep ? -0.06 : 0.045), 0.012);
      this.eyeBars.write(i, points);
    }
    this.eyeBars.commit();
  }

  _layBlush(happy) {
    const patch = this._patch;
    const points = patch.geometry.attributes.position.array;
    const k = 1 + 0.16 * happy;
    for (const [i, s] of [[0, -1], [1, 1]]) {
      this._fillPatch(patch, s * 0.545, -0.075, 0.162 * k, 0.112 * k, -s * 0.1, 0.008);
      this.blushPatches.write(i, points);
      for (let j = 0; j < 3; j += 1) {
        this._fillPatch(patch, s * 0.545 + (j - 1) * 0.052 * k, -0.071, 0.011 * k, 0.038 * k, -0.28, 0.012);
        this.blushStrokes.write(i * 3 + j, points);
      }
    }
    this.blushPatches.commit();
    this.blushStrokes.commit();
    this.M.blush.color.copy(this._blushRest).lerp(this._blushPet, happy);
    this.M.blush.opacity = mix(0.68, 0.92, happy);
  }

  // ---- arms ----------------------------------------------------------------------

  // Each drawn frame, after the body has posed the capybara and refreshed its world matrix.
  _poseArms(now, dt, flags, pose) {
    const paws = this.sm.paws || {};
    for (const arm of this.vPaws) {
      const p = paws[arm.side] || null;
      if (p && p.strikeSeq !== arm.lastStrikeSeq) {
        arm.from.copy(p.startedFromUp && arm.pos.distanceTo(arm.up) < 0.65 ? arm.up : arm.pos);
        arm.lastStrikeSeq = p.strikeSeq;
      }
      let rate = this._workGoal(arm, p, now, flags);
      const resting = rate === null;
      if (resting) rate = this._restGoal(arm, now, flags, pose);
      if (rate > 0) arm.pos.lerp(this._armGoal, easeFactor(dt, rate));
      arm.restBlend += ((resting ? 1 : 0) - arm.restBlend) * easeFactor(dt, 11);
      this._drawArm(arm, this._shoulderOf(arm, pose));
    }
    this.limbRims.sync();
    this.limbFills.sync();
  }

  // A paw at work: writes its goal into _armGoal and answers the easing rate, 0 when a strike
  // in flight placed the paw itself, null when the paw rests (also while lifted and in a break).
  // Its strikes peak 0.55 over the keys.
  _workGoal(arm, p, now, flags) {
    const sm = this.sm;
    const goal = this._armGoal;
    if (this.db > 0.05) return null;
    const atKeys = this._keyPawGoal(arm, p, now, goal, 0.55);
    if (atKeys !== null) return atKeys;
    if (flags.isBreak) return null;
    if (sm.mousePaw === arm.side && flags.mouseOn) {
      const at = this.mouseGroup.position;
      goal.set(at.x, sm.mouseDown ? 0.23 : 0.28, at.z + 0.02);
      return 16;
    }
    if (flags.hover) {
      goal.copy(arm.up);
      goal.z += this.leanF * 0.45;
      if (!this.reduceMotion) goal.y += Math.sin(now / 250 + (arm.s > 0 ? 1.8 : 0)) * 0.004;
      return 20;
    }
    return null;
  }

  // A resting paw: lifted, tucked on the chest and swaying a little with the swing; else on
  // the chest, riding the breathing and the lean. Answers the easing rate.
  _restGoal(arm, now, flags, { breath, bounce, spring }) {
    const rest = this.REST[arm.side];
    if (this.db > 0.05) {
      const sway = this.reduceMotion ? 0 : Math.sin(now * 0.0065 + (arm.s > 0 ? 1.1 : 0)) * 0.026;
      this._armGoal.set(rest.x + arm.s * 0.02 + this.drag.dragSwing * 0.08 * this.db, rest.y - 0.04 + sway, rest.z - 0.08)
        .applyMatrix4(this.capy.matrixWorld);
      return 18;
    }
    this._armGoal.set(
      rest.x + this.leanX * rest.y,
      rest.y + breath * 0.018 + bounce * 0.05 + spring * 0.14 - (flags.asleep ? 0.04 : 0),
      rest.z + breath * 0.012 + this.leanF * rest.y * 0.5,
    );
    return 9;
  }

  _shoulderOf(arm, { breath, bounce }) {
    const [x, y, z] = SHOULDER;
    const f = this.leanF;
    return this._shoulder
      .set(arm.s * x + this.leanX * y, y * (1 - 0.35 * f * f) + breath * 0.02 + bounce * 0.05, z + f * y - 0.08)
      .applyMatrix4(this.capy.matrixWorld);
  }

  // A plump arc without an elbow from the shoulder to the paw, bowed outward and forward; a
  // resting paw tucks inward against the chest, a working paw lies flat.
  _drawArm(arm, shoulder) {
    const { s, pos, path } = arm;
    const b = arm.restBlend;
    arm.paw.position.copy(pos);
    arm.paw.rotation.set(0.34 * b, -s * 0.44 * b, s * 0.22 * b);
    const end = path.v2.set(pos.x, pos.y + mix(0.036, 0.022, b), pos.z - mix(0.072, 0.044, b));
    path.v0.copy(shoulder);
    const dx = end.x - shoulder.x;
    const dz = end.z - shoulder.z;
    const far = Math.hypot(dx, dz);
    const drop = shoulder.y - end.y;
    path.v1.set(
      shoulder.x + 0.46 * dx + s * (0.06 + 0.032 * far),
      mix(shoulder.y, end.y, 0.48) + 0.032 + Math.max(0, drop) * 0.08,
      mix(shoulder.z, end.z, 0.5) + 0.075 + 0.055 * b,
    );
    const out = smoothstep(0.48, 0.92, far);
    const lifted = smoothstep(0.25, 0.72, pos.y);
    const raised = lifted * (1 - b);
    arm.pawRim.position.set(0, -0.01 - 0.014 * raised, 0.014 * (1 - raised));
    arm.pawRim.scale.set(0.206 - 0.008 * lifted, 0.124, 0.252 - 0.008 * lifted);
    arm.root.compose(shoulder, this._noTurn, this._rootScale);
    // The outline thins when the arm stretches or lifts.
    this._layLimb(arm, mix(0.02, 0.011, Math.max(out, raised)), this._armRef);
  }

  // ---- overlay anchors, hit tests and interaction -------------------------------------

  // The LED clock stands higher while the duck sits on the crown.
  _clockPoints(anchor, crown) {
    const head = this._headWorld(this._v2);
    const { anchorUp, crownUp } = this._duckOnCrown ? CLOCK_OVER_DUCK : this.values.clock;
    anchor.set(head.x, head.y + anchorUp, head.z);
    crown.set(head.x, head.y + crownUp, head.z);
  }

  _headHitObjects() {
    return [this.headMesh, this.snoutGroup, ...this.ears];
  }

  _breakProp() {
    return this.duck.shown ? this.duck : null;
  }

  _hitRectObjects() {
    const objects = [this.head, this.torso, this._activeBase(), this.mouseGroup];
    if (this._breakProp()) objects.push(this.duck.hitObject);
    return objects;
  }

  hitTestRubberDuck(clientX, clientY) {
    return this.duck.hitTest(clientX, clientY);
  }

  // The page has hit-tested the point before it pokes.
  pokeRubberDuck(clientX, clientY) {
    return this.duck.poke(clientX, clientY);
  }

  _onPetImpact(side) {
    this.petSpringPos = Math.min(this.petSpringPos, -0.09);
    this.petSpringVel -= 7.2;
    this.petRubImpulse = Math.max(this.petRubImpulse, 0.72);
    if (side !== 0 && Number.isFinite(side)) this.petSideSmooth = mix(this.petSideSmooth, side, 0.45);
  }

  _onPettingMove(clientX, clientY, distancePx) {
    this.petRubImpulse = clamp(this.petRubImpulse + Math.min(0.35, distancePx * 0.018), 0, 1);
  }

  _disposeSpeciesResources(freed) {
    freeOnce(freed, this.coat.body.texture, this.coat.head.texture);
  }
}
