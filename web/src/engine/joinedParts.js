// Drawing many parts as one mesh, in one draw call: the one way the layer, the species and the
// keyboard join parts.
//
// - `mergeGeometries`: parts that never move apart, joined once into one geometry.
// - `JoinedShapes`: shapes that move apart, laid into the slots of one buffer rewritten in place.
// - `JoinedParts`: parts of a model that keep their own objects as hidden stand-ins, where hit
//   tests, boxes and the frame's logic find them, drawn by one joined mesh that `sync()` brings
//   up to their places, shapes, colours and visibility, writing only what changed.

import { THREE } from './layerBasics.js';
import { markRewritten, markMoved } from './flatCel.js';

// Writes the points of `src` (a flat x, y, z list), moved by `matrix` when given, into `dst` from `at`.
function writePoints(dst, at, src, matrix) {
  if (!matrix) {
    dst.set(src, at);
    return;
  }
  const e = matrix.elements;
  for (let i = 0; i < src.length; i += 3) {
    const x = src[i];
    const y = src[i + 1];
    const z = src[i + 2];
    dst[at + i] = e[0] * x + e[4] * y + e[8] * z + e[12];
    dst[at + i + 1] = e[1] * x + e[5] * y + e[9] * z + e[13];
    dst[at + i + 2] = e[2] * x + e[6] * y + e[10] * z + e[14];
  }
}

// The joined index of several geometries laid one after the other (null when none of them is
// indexed; a geometry without an index among indexed ones draws its points in order), and where
// each one's points start.
function joinedLayout(geometries) {
  const indexed = geometries.some((g) => g.index);
  let vertices = 0;
  let indices = 0;
  for (const g of geometries) {
    vertices += g.attributes.position.count;
    indices += g.index ? g.index.count : g.attributes.position.count;
  }
  const starts = [];
  let v = 0;
  if (!indexed) {
    for (const g of geometries) {
      starts.push(v);
      v += g.attributes.position.count;
    }
    return { vertices, index: null, starts };
  }
  const index = vertices > 65535 ? new Uint32Array(indices) : new Uint16Array(indices);
  let i = 0;
  for (const g of geometries) {
    starts.push(v);
    const count = g.attributes.position.count;
    if (g.index) for (const k of g.index.array) index[i++] = k + v;
    else for (let k = 0; k < count; k += 1) index[i++] = k + v;
    v += count;
  }
  return { vertices, index: new THREE.BufferAttribute(index, 1), starts };
}

// One geometry (positions only) of parts that share a material and never move
// apart, each moved by its matrix when one is given: one draw call for all.
export function mergeGeometries(geometries, matrices = []) {
  const { vertices, index, starts } = joinedLayout(geometries);
  const position = new Float32Array(vertices * 3);
  geometries.forEach((g, n) => writePoints(position, starts[n] * 3, g.attributes.position.array, matrices[n] || null));
  const merged = new THREE.BufferGeometry();
  merged.setAttribute('position', new THREE.BufferAttribute(position, 3));
  if (index) merged.setIndex(index);
  merged.computeBoundingBox();
  merged.computeBoundingSphere();
  return merged;
}

// Parts of one material that move apart, drawn as one mesh rewritten in place.
// Each slot has the layout of its shape; `slots[n]` is a geometry whose
// positions view slot n of the joined buffer, so whatever lays a shape (a tube,
// a face patch) can write straight into it. Call `commit()` once the frame's
// slots are written; with `lazyBounds` it leaves the bounds to whoever asks (markMoved).
export class JoinedShapes {
  constructor(shapes, material, order = 0, { lazyBounds = false } = {}) {
    this.lazyBounds = lazyBounds;
    const { vertices, index, starts } = joinedLayout(shapes);
    const position = new Float32Array(vertices * 3);
    this.slots = shapes.map((shape, n) => {
      const count = shape.attributes.position.count;
      const view = position.subarray(starts[n] * 3, (starts[n] + count) * 3);
      view.set(shape.attributes.position.array);
      const slot = new THREE.BufferGeometry();
      slot.setAttribute('position', new THREE.BufferAttribute(view, 3));
      slot.setIndex(shape.index);
      return slot;
    });
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(position, 3));
    if (index) geometry.setIndex(index);
    this.mesh = new THREE.Mesh(geometry, material);
    this.mesh.frustumCulled = false;
    this.mesh.renderOrder = order;
    // Per slot, the matrix it was last placed by and whether it was shown.
    this._placed = shapes.map(() => new Float64Array(17).fill(NaN));
  }

  // Copies a shape's points (a flat x, y, z list), moved by `matrix` when given,
  // into slot n.
  write(n, points, matrix = null) {
    writePoints(this.slots[n].attributes.position.array, 0, points, matrix);
  }

  // Places slot n's shape by `matrix`, or folds it to a point, which draws nothing, when it
  // is not `shown`; does no work and answers false when nothing changed since the last time.
  place(n, points, matrix, shown = true) {
    const last = this._placed[n];
    const e = matrix.elements;
    let same = last[16] === (shown ? 1 : 0);
    for (let i = 0; same && shown && i < 16; i += 1) same = last[i] === e[i];
    if (same) return false;
    last.set(e);
    last[16] = shown ? 1 : 0;
    if (shown) this.write(n, points, matrix);
    else this.slots[n].attributes.position.array.fill(0);
    return true;
  }

  // Folds slot n to a point: it draws nothing until it is written again.
  fold(n) {
    this.slots[n].attributes.position.array.fill(0);
    this._placed[n].fill(NaN);
  }

  commit() {
    if (this.lazyBounds) markMoved(this.mesh.geometry);
    else markRewritten(this.mesh.geometry);
  }
}

// Joins meshes that a toolkit method lays in place (face patches, sausage tubes) into one
// buffer: each keeps standing in for its part, its geometry now viewing its slot. They are
// rewritten in many frames and culled never, so their bounds wait until asked for.
export function joinLaidMeshes(meshes, material, order = 0) {
  const joined = new JoinedShapes(meshes.map((mesh) => mesh.geometry), material, order, { lazyBounds: true });
  meshes.forEach((mesh, n) => {
    mesh.geometry = joined.slots[n];
  });
  return joined;
}

// Asks for the upload of elements from..to of an attribute, joined with a range still waiting.
function markRange(attribute, from, to) {
  const range = attribute.updateRange;
  const start = range.count < 0 ? from : Math.min(from, range.offset);
  const end = range.count < 0 ? to : Math.max(to, range.offset + range.count);
  range.offset = start;
  range.count = end - start;
  attribute.needsUpdate = true;
}

// Whether an object and its parents up to `space` (not included; null: the root) are visible.
function shownUnder(node, space) {
  for (let o = node; o && o !== space; o = o.parent) if (!o.visible) return false;
  return true;
}

// The matrix that carries `node`'s shape into the frame of its ancestor `space`.
function placeUnder(node, space, out) {
  if (node.matrixAutoUpdate) node.updateMatrix();
  out.copy(node.matrix);
  for (let o = node.parent; o !== space; o = o.parent) {
    if (o.matrixAutoUpdate) o.updateMatrix();
    out.premultiply(o.matrix);
  }
  return out;
}

// Parts of a model drawn by one joined mesh hanging in `space`. Each part record holds:
// - `node`: its stand-in (a mesh or a group), which the owner keeps hidden from the renderer
//   (an invisible material) and places; the part is drawn while the node and its parents up to
//   `space` are visible (a part without a node always is);
// - `shape`: the geometry drawn (the node's own, or a coarser one), indexed or not;
// - `matrix`: where the shape lands in `space`, a matrix the owner keeps up to date; without it
//   the node's place relative to `space`, or with `world` its world matrix;
// - `laid`: the owner lays the shape straight into the part's slot (the node's geometry
//   becomes the slot), marking it for upload (the toolkit's lay methods do);
// - `colour`: with `colours`, the colour its points take (the node's material colour unless
//   given), read again in every sync.
// A part is written again when its place or visibility changed, its shape was rewritten (its
// positions' version moved on) or its colour changed; only the changed slots are uploaded.
// Hidden parts draw nothing: with `hiding` 'tail' the draw ends at the last shown part (parts
// often hidden come last) and a hidden part before it is folded to a point, with 'compact' the
// index is rewritten with the shown parts only. A laid part cannot be folded (its owner writes its
// slot, and may not write it again when it shows), so in 'tail' a hidden laid part before the last
// shown one is left out of the index as 'compact' would, until it shows again.
export class JoinedParts {
  constructor(parts, material, {
    space = null, order = 0, colours = false, hiding = 'tail', world = false,
  } = {}) {
    this.space = space;
    this.world = world;
    this.compact = hiding === 'compact';
    this.parts = parts.map(({ node = null, shape, matrix = null, laid = false, colour = null }) => ({
      node,
      shape: shape || node.geometry,
      matrix,
      laid,
      colour: colours ? colour || node.material.color : null,
      painted: colours ? new THREE.Color(NaN, NaN, NaN) : null,
      version: -1,
      shown: false,
    }));
    this.joined = new JoinedShapes(this.parts.map((part) => part.shape), material, order, { lazyBounds: true });
    this.mesh = this.joined.mesh;
    // Hit tests cast against the parts' own objects.
    this.mesh.raycast = () => {};
    const geometry = this.mesh.geometry;
    const indexed = !!geometry.index;
    // Leaving parts out of the draw needs an index to rewrite: parts drawn in order get one.
    if (!indexed && (this.compact || this.parts.some((part) => part.laid))) {
      const count = geometry.attributes.position.count;
      const order = count > 65535 ? new Uint32Array(count) : new Uint16Array(count);
      order.forEach((_, i) => {
        order[i] = i;
      });
      geometry.setIndex(new THREE.BufferAttribute(order, 1));
    }
    this.index = geometry.index;
    let vertex = 0;
    let element = 0;
    this.ranges = this.joined.slots.map((slot) => {
      const vertices = slot.attributes.position.count;
      const elements = indexed ? slot.index ? slot.index.count : vertices : vertices;
      const range = { vertex, vertices, element, elements };
      vertex += vertices;
      element += elements;
      return range;
    });
    // Leaving parts out of the draw needs the full index kept aside.
    if (this.compact || this.parts.some((part) => part.laid)) this.fullIndex = this.index.array.slice();
    this.leftOut = false;
    if (colours) geometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(vertex * 3), 3));
    this.parts.forEach((part, n) => {
      if (!part.node || !part.node.isMesh) return;
      // A stand-in is never drawn: the renderer need not test it against the view.
      part.node.frustumCulled = false;
      if (part.laid) part.node.geometry = this.joined.slots[n];
    });
    this._matrix = new THREE.Matrix4();
    this._drawShown();
    if (space) space.add(this.mesh);
  }

  // The points drawn for part n (its slot of the joined buffer).
  drawnPoints(n) {
    return this.joined.slots[n].attributes.position.array;
  }

  sync() {
    const { parts, joined } = this;
    let first = Infinity;
    let last = -1;
    let firstPainted = Infinity;
    let lastPainted = -1;
    let shownChanged = false;
    for (let n = 0; n < parts.length; n += 1) {
      const part = parts[n];
      const shown = !part.node || shownUnder(part.node, this.space);
      const points = part.laid ? joined.slots[n].attributes.position : part.shape.attributes.position;
      let moved = part.version !== points.version;
      if (!part.laid) {
        const matrix = part.matrix || (shown ? this._placeOf(part.node) : this._matrix);
        if (joined.place(n, points.array, matrix, shown)) moved = true;
        else if (moved && shown) joined.write(n, points.array, matrix);
        else moved = false;
      }
      part.version = points.version;
      if (moved) {
        first = Math.min(first, n);
        last = n;
      }
      if (shown !== part.shown) {
        part.shown = shown;
        shownChanged = true;
      }
      if (part.colour && shown && !part.painted.equals(part.colour)) {
        this._paint(n);
        firstPainted = Math.min(firstPainted, n);
        lastPainted = n;
      }
    }
    const { position, color } = this.mesh.geometry.attributes;
    if (last >= 0) {
      markRange(position, this.ranges[first].vertex * 3, (this.ranges[last].vertex + this.ranges[last].vertices) * 3);
      this.mesh.geometry.boundingBox = null;
      this.mesh.geometry.boundingSphere = null;
    }
    if (lastPainted >= 0) {
      markRange(color, this.ranges[firstPainted].vertex * 3, (this.ranges[lastPainted].vertex + this.ranges[lastPainted].vertices) * 3);
    }
    if (shownChanged) this._drawShown();
  }

  _placeOf(node) {
    if (!this.world) return placeUnder(node, this.space, this._matrix);
    node.updateWorldMatrix(true, false);
    return node.matrixWorld;
  }

  _paint(n) {
    const { colour, painted } = this.parts[n];
    painted.copy(colour);
    const { vertex, vertices } = this.ranges[n];
    const array = this.mesh.geometry.attributes.color.array;
    for (let i = vertex * 3, end = (vertex + vertices) * 3; i < end; i += 3) {
      array[i] = colour.r;
      array[i + 1] = colour.g;
      array[i + 2] = colour.b;
    }
  }

  // Draws the shown parts only: up to the last one shown, or the shown ones compacted.
  _drawShown() {
    const { parts } = this;
    const last = parts.findLastIndex((part) => part.shown);
    const hiddenLaid = parts.some((part, n) => n < last && part.laid && !part.shown);
    let count = 0;
    if (this.compact || hiddenLaid) {
      const array = this.index.array;
      this.ranges.forEach(({ element, elements }, n) => {
        if (!parts[n].shown) return;
        array.set(this.fullIndex.subarray(element, element + elements), count);
        count += elements;
      });
      this.index.needsUpdate = true;
      this.leftOut = !this.compact;
    } else {
      if (this.leftOut) {
        this.index.array.set(this.fullIndex);
        this.index.needsUpdate = true;
        this.leftOut = false;
      }
      if (last >= 0) count = this.ranges[last].element + this.ranges[last].elements;
    }
    this.mesh.geometry.setDrawRange(0, count);
    this.mesh.visible = count > 0;
  }
}
