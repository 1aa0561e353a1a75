// The flat-cel modelling toolkit: the geometric building blocks that every species and the desk
// are made of. Rounded slabs, spline profiles, parametric surfaces, tubes with a round end
// (sausages) and face patches lying on an ellipsoidal head. Shapes that change per frame are
// allocated once and rewritten in place.

import { THREE, clamp } from './layerBasics.js';

const SAUSAGE_SIDES = 14;
const SAUSAGE_CAP_CIRCLES = 5;
const PATCH_RINGS = 6;
const PATCH_STEPS = 32;
// The unit circle of a tube's cross-section and of a patch's rings, worked out once.
const circleTable = (steps, fn) => Float64Array.from({ length: steps }, (_, k) => fn((k / steps) * Math.PI * 2));
const SAUSAGE_COS = circleTable(SAUSAGE_SIDES, Math.cos);
const SAUSAGE_SIN = circleTable(SAUSAGE_SIDES, Math.sin);
const PATCH_COS = circleTable(PATCH_STEPS, Math.cos);
const PATCH_SIN = circleTable(PATCH_STEPS, Math.sin);

// Scratch vectors of the tube layer, made on first use: three.js is bound only when the first
// renderer is built.
let tube = null;

function tubeScratch() {
  if (!tube) {
    tube = {
      tan: new THREE.Vector3(),
      nrm: new THREE.Vector3(),
      bin: new THREE.Vector3(),
      pt: new THREE.Vector3(),
      endPt: new THREE.Vector3(),
      endTan: new THREE.Vector3(),
    };
  }
  return tube;
}

// A surface over (u, v) in 0..1 × 0..1, `slices` × `stacks` quads, uv = (u, v); the
// species' bodies are such surfaces, built once.
export function parametricGeometry(fn, slices, stacks) {
  const cols = slices + 1;
  const positions = new Float32Array(cols * (stacks + 1) * 3);
  const uvs = new Float32Array(cols * (stacks + 1) * 2);
  const p = new THREE.Vector3();
  for (let j = 0; j <= stacks; j += 1) {
    for (let i = 0; i <= slices; i += 1) {
      const u = i / slices;
      const v = j / stacks;
      fn(u, v, p);
      const k = j * cols + i;
      positions.set([p.x, p.y, p.z], k * 3);
      uvs.set([u, v], k * 2);
    }
  }
  const index = [];
  for (let j = 0; j < stacks; j += 1) {
    for (let i = 0; i < slices; i += 1) {
      const a = j * cols + i;
      const b = a + 1;
      const c = a + cols;
      const d = c + 1;
      index.push(a, b, d, a, d, c);
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('uv', new THREE.BufferAttribute(uvs, 2));
  geometry.setIndex(index);
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  return geometry;
}

// three.js keeps the bounding volumes of a geometry from when they were first
// computed; after rewriting the positions in place they must be computed again,
// or ray hits and world boxes silently miss the new shape.
export function markRewritten(geometry) {
  geometry.attributes.position.needsUpdate = true;
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
}

// For a geometry rewritten every frame that nothing culls: its bounding volumes are dropped
// instead, and three.js computes them again whenever a ray or a world box next asks.
export function markMoved(geometry) {
  geometry.attributes.position.needsUpdate = true;
  geometry.boundingBox = null;
  geometry.boundingSphere = null;
}

// A rounded rectangle w × d standing on y = 0 and reaching y = hgt, each corner of `corner` segments.
export function roundedSlab(w, d, r, hgt, corner = 6) {
  const x0 = -w / 2;
  const x1 = w / 2;
  const y0 = -d / 2;
  const y1 = d / 2;
  const shape = new THREE.Shape();
  shape.moveTo(x0 + r, y0);
  shape.lineTo(x1 - r, y0);
  shape.quadraticCurveTo(x1, y0, x1, y0 + r);
  shape.lineTo(x1, y1 - r);
  shape.quadraticCurveTo(x1, y1, x1 - r, y1);
  shape.lineTo(x0 + r, y1);
  shape.quadraticCurveTo(x0, y1, x0, y1 - r);
  shape.lineTo(x0, y0 + r);
  shape.quadraticCurveTo(x0, y0, x0 + r, y0);
  const geometry = new THREE.ExtrudeGeometry(shape, { depth: hgt, bevelEnabled: false, curveSegments: corner });
  geometry.rotateX(-Math.PI / 2);
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  return geometry;
}

// pts: [y, value] pairs with rising y. Returns value(y), held at the ends.
export function spline(pts) {
  const curve = new THREE.SplineCurve(pts.map(([y, v]) => new THREE.Vector2(y, v)));
  const samples = curve.getPoints(120);
  const last = samples.length - 2;
  return (y) => {
    let i = 0;
    while (i < last && samples[i + 1].x < y) i += 1;
    const a = samples[i];
    const b = samples[i + 1];
    const span = b.x - a.x;
    const f = span > 0 ? clamp((y - a.x) / span, 0, 1) : 0;
    return a.y + (b.y - a.y) * f;
  };
}

// A sausage tube of `segments` segments along its path, with empty positions until it is laid.
export function makeSausage(mat, order, segments) {
  const circles = segments + 1 + SAUSAGE_CAP_CIRCLES;
  const positions = new Float32Array(circles * SAUSAGE_SIDES * 3);
  const uvs = new Float32Array(circles * SAUSAGE_SIDES * 2);
  const index = [];
  for (let c = 0; c < circles; c += 1) {
    for (let k = 0; k < SAUSAGE_SIDES; k += 1) {
      const i = c * SAUSAGE_SIDES + k;
      uvs[i * 2] = k / SAUSAGE_SIDES;
      uvs[i * 2 + 1] = c / (circles - 1);
      if (c < circles - 1) {
        const a = i;
        const b = c * SAUSAGE_SIDES + ((k + 1) % SAUSAGE_SIDES);
        const cc = a + SAUSAGE_SIDES;
        const d = b + SAUSAGE_SIDES;
        index.push(a, b, cc, b, d, cc);
      }
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('uv', new THREE.BufferAttribute(uvs, 2));
  geometry.setIndex(index);
  const mesh = new THREE.Mesh(geometry, mat);
  mesh.frustumCulled = false;
  mesh.renderOrder = order;
  mesh.userData.sausageSegments = segments;
  return mesh;
}

// Lays the tube along `path` (a three.js curve) with radius radiusFn(t) and a round cap past
// its end; `ref` keeps the cross-sections from twisting, `flatten` squashes them along it. The
// positions are marked for upload; the bounds are left to the caller (a tube laid into a slot
// of a joined mesh has none of its own).
export function laySausage(mesh, path, radiusFn, ref, flatten = 1) {
  const s = tubeScratch();
  const seg = mesh.userData.sausageSegments;
  const arr = mesh.geometry.attributes.position.array;
  const endR = radiusFn(1);
  path.getPoint(1, s.endPt);
  path.getTangent(1, s.endTan);
  const circles = seg + 1 + SAUSAGE_CAP_CIRCLES;
  for (let c = 0; c < circles; c += 1) {
    let radius;
    if (c <= seg) {
      const t = c / seg;
      path.getPoint(t, s.pt);
      path.getTangent(t, s.tan);
      radius = radiusFn(t);
    } else {
      const a = ((c - seg) / SAUSAGE_CAP_CIRCLES) * (Math.PI / 2);
      s.pt.copy(s.endPt).addScaledVector(s.endTan, endR * Math.sin(a));
      s.tan.copy(s.endTan);
      radius = endR * Math.cos(a);
    }
    crossSectionAxes(s, ref);
    for (let k = 0; k < SAUSAGE_SIDES; k += 1) {
      const n = SAUSAGE_COS[k] * radius * flatten;
      const b = SAUSAGE_SIN[k] * radius;
      const o = (c * SAUSAGE_SIDES + k) * 3;
      arr[o] = s.pt.x + s.nrm.x * n + s.bin.x * b;
      arr[o + 1] = s.pt.y + s.nrm.y * n + s.bin.y * b;
      arr[o + 2] = s.pt.z + s.nrm.z * n + s.bin.z * b;
    }
  }
  mesh.geometry.attributes.position.needsUpdate = true;
}

// laySausage, then the bounds of the tube's own geometry.
export function shapeSausage(mesh, path, radiusFn, ref, flatten = 1) {
  laySausage(mesh, path, radiusFn, ref, flatten);
  markRewritten(mesh.geometry);
}

// Normal = ref without its part along the tangent; world up stands in when
// ref runs along the tangent, which would leave no direction at all.
function crossSectionAxes(s, ref) {
  const { tan, nrm } = s;
  nrm.copy(ref).addScaledVector(tan, -ref.dot(tan));
  if (nrm.lengthSq() < 1e-6) {
    nrm.set(0, 1, 0).addScaledVector(tan, -tan.y);
  }
  nrm.normalize();
  s.bin.crossVectors(tan, nrm);
}

// A face patch: a disc of a centre and rings, with empty positions until it is laid.
export function makePatch(mat, order) {
  const count = 1 + PATCH_RINGS * PATCH_STEPS;
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(count * 3), 3));
  const index = [];
  for (let k = 0; k < PATCH_STEPS; k += 1) index.push(0, 1 + k, 1 + ((k + 1) % PATCH_STEPS));
  for (let r = 1; r < PATCH_RINGS; r += 1) {
    const inner = 1 + (r - 1) * PATCH_STEPS;
    const outer = inner + PATCH_STEPS;
    for (let k = 0; k < PATCH_STEPS; k += 1) {
      const k1 = (k + 1) % PATCH_STEPS;
      index.push(inner + k, outer + k, inner + k1, inner + k1, outer + k, outer + k1);
    }
  }
  geometry.setIndex(index);
  const mesh = new THREE.Mesh(geometry, mat);
  mesh.frustumCulled = false;
  mesh.renderOrder = order;
  return mesh;
}

// Lays an ellipse (rx, ry) centred at (cx, cy) of the head's front onto the head ellipsoid,
// turned by `turn` and raised by `lift` along the surface normal. `head` holds the ellipsoid's
// radii `headR` and the limits of the centre, `patchLimitX` and `patchLimitY` (a species'
// values). The positions are marked for upload; the bounds are left to the caller.
export function layPatch(mesh, cx, cy, rx, ry, turn, lift, head) {
  const [Rx, Ry, Rz] = head.headR;
  const [minX, maxX] = head.patchLimitX;
  const [minY, maxY] = head.patchLimitY;
  const x0 = clamp(cx, minX, maxX);
  const y0 = clamp(cy, minY, maxY);
  const z0 = Rz * Math.sqrt(Math.max(0.03, 1 - (x0 / Rx) ** 2 - (y0 / Ry) ** 2));
  const slope = z0 / (Rz * Rz);
  const ax = 1;
  const az = -(x0 / (Rx * Rx)) / slope;
  const aLen = Math.hypot(ax, az);
  const by = 1;
  const bz = -(y0 / (Ry * Ry)) / slope;
  const bLen = Math.hypot(by, bz);
  const cosT = Math.cos(turn);
  const sinT = Math.sin(turn);
  const arr = mesh.geometry.attributes.position.array;
  const put = (i, lx, ly) => {
    let x = x0 + (ax / aLen) * lx;
    let y = y0 + (by / bLen) * ly;
    let z = z0 + (az / aLen) * lx + (bz / bLen) * ly;
    const k = Math.sqrt((x / Rx) ** 2 + (y / Ry) ** 2 + (z / Rz) ** 2) || 1;
    x /= k;
    y /= k;
    z /= k;
    const nx = x / (Rx * Rx);
    const ny = y / (Ry * Ry);
    const nz = z / (Rz * Rz);
    const nLen = Math.hypot(nx, ny, nz) || 1;
    arr[i * 3] = x + (nx / nLen) * lift;
    arr[i * 3 + 1] = y + (ny / nLen) * lift;
    arr[i * 3 + 2] = z + (nz / nLen) * lift;
  };
  put(0, 0, 0);
  for (let r = 1; r <= PATCH_RINGS; r += 1) {
    for (let k = 0; k < PATCH_STEPS; k += 1) {
      const u = PATCH_COS[k] * rx * (r / PATCH_RINGS);
      const v = PATCH_SIN[k] * ry * (r / PATCH_RINGS);
      put(1 + (r - 1) * PATCH_STEPS + k, u * cosT - v * sinT, u * sinT + v * cosT);
    }
  }
  mesh.geometry.attributes.position.needsUpdate = true;
}

// layPatch, then the bounds of the patch's own geometry.
export function fillPatch(mesh, cx, cy, rx, ry, turn, lift, head) {
  layPatch(mesh, cx, cy, rx, ry, turn, lift, head);
  markRewritten(mesh.geometry);
}
