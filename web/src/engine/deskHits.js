// Hit testing of a species renderer: rays from page points into its scene, and the normalised hit
// rectangles that the pet window sends to the native side so that clicks pass through everywhere
// else. A renderer owns one and answers the contract's hit tests through it; the renderer's hooks
// say what is cast against (`_headHitObjects`, `_breakProp`, `_hitRectObjects`, `_deskHitBlocked`).

import { THREE, clamp } from './layerBasics.js';

const round4 = (v) => Math.round(v * 1e4) / 1e4;

// {x, y, w, h} of the edges padded by `pad` and clamped to 0..1, four decimals; null when no
// width or height is left.
function paddedRect(x0, y0, x1, y1, pad) {
  const left = clamp(x0 - pad, 0, 1);
  const top = clamp(y0 - pad, 0, 1);
  const right = clamp(x1 + pad, 0, 1);
  const bottom = clamp(y1 + pad, 0, 1);
  if (!(right > left && bottom > top)) return null;
  return { x: round4(left), y: round4(top), w: round4(right - left), h: round4(bottom - top) };
}

export class DeskHits {
  constructor(owner) {
    this.owner = owner;
    this.raycaster = new THREE.Raycaster();
    this.rayNdc = new THREE.Vector2();
    this._box = new THREE.Box3();
    this._point = new THREE.Vector3();
  }

  // Aims the ray caster through a page point; false when the canvas has no size.
  _aim(clientX, clientY) {
    const { canvas, camera } = this.owner;
    const rect = canvas.getBoundingClientRect();
    if (!(rect.width > 0 && rect.height > 0)) return false;
    this.rayNdc.set(((clientX - rect.left) / rect.width) * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1);
    this.raycaster.setFromCamera(this.rayNdc, camera);
    return true;
  }

  // What a ray through the page point meets of `objects` (and under them, when `recursive`), nearest first.
  rayHits(objects, recursive, clientX, clientY) {
    if (!this._aim(clientX, clientY)) return [];
    return this.raycaster.intersectObjects(objects.filter(Boolean), recursive);
  }

  // The keycap under the point as {code, label}, or null.
  key(clientX, clientY) {
    const r = this.owner;
    if (!r.board.visible || r._deskHitBlocked()) return null;
    const caps = r.config.showNumpad ? [...r.mainCaps, ...r.numpadCaps] : r.mainCaps;
    const hit = this.rayHits(caps, false, clientX, clientY)[0];
    return hit ? { code: hit.object.userData.code, label: hit.object.userData.label } : null;
  }

  mouse(clientX, clientY) {
    const r = this.owner;
    if (!r.mouseGroup || r._deskHitBlocked()) return false;
    return this.rayHits([r.mouseGroup], true, clientX, clientY).length > 0;
  }

  // The pet, the keyboard in use, the mouse or the break prop on stage.
  anySolid(clientX, clientY) {
    const r = this.owner;
    const objects = [r.petGroup, r._activeBase(), ...r.mainCaps, r.mouseGroup];
    if (r.config.showNumpad) objects.push(...r.numpadCaps);
    const prop = r._breakProp();
    if (prop) objects.push(prop.hitObject);
    return this.rayHits(objects, true, clientX, clientY).length > 0;
  }

  // −1 when the point lies right of the head's projected centre, +1 left of it; 0 off the
  // head, on the break prop, or in the modes of `headHitModes`.
  head(clientX, clientY) {
    const r = this.owner;
    if (r.values.headHitModes.includes(r.sm.mode) || !r.headGroup) return 0;
    const prop = r._breakProp();
    if (prop && prop.hitTest(clientX, clientY)) return 0;
    if (this.rayHits(r._headHitObjects(), true, clientX, clientY).length === 0) return 0;
    return clientX > this.headClientX() ? -1 : 1;
  }

  sleepBody(clientX, clientY) {
    const r = this.owner;
    if (r.sm.mode !== 'sleepy') return false;
    return this.rayHits([r.petGroup], true, clientX, clientY).length > 0;
  }

  // The page x of the head's projected centre (`_headWorld`).
  headClientX() {
    const { canvas, camera } = this.owner;
    const rect = canvas.getBoundingClientRect();
    this.owner._headWorld(this._point).project(camera);
    return rect.left + ((this._point.x + 1) / 2) * rect.width;
  }

  // The boxes of `_hitRectObjects` and the LED clock's, as rectangles of the stage.
  normalizedRects() {
    const r = this.owner;
    const rects = [];
    r.scene.updateMatrixWorld(true);
    for (const obj of r._hitRectObjects()) {
      this._box.setFromObject(obj);
      if (this._box.isEmpty()) continue;
      const rect = this.projectedRect(this._box, 0.015);
      if (rect) rects.push(rect);
    }
    const clockRect = this.clockRect();
    if (clockRect) rects.push(clockRect);
    return rects;
  }

  // The stage rectangle around a world box's projected corners, padded and clamped to 0..1,
  // four decimals; null when nothing of it is left.
  projectedRect(box, pad) {
    const { camera } = this.owner;
    const { min, max } = box;
    const v = this._point;
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (let i = 0; i < 8; i += 1) {
      v.set(i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z).project(camera);
      const fx = (v.x + 1) / 2;
      const fy = (1 - v.y) / 2;
      x0 = Math.min(x0, fx);
      x1 = Math.max(x1, fx);
      y0 = Math.min(y0, fy);
      y1 = Math.max(y1, fy);
    }
    return paddedRect(x0, y0, x1, y1, pad);
  }

  // The LED clock's rectangle while it shows: its own box, or padded by the values' `hitPad`.
  clockRect() {
    const r = this.owner;
    const clock = r.overlay.pomoLedEl;
    if (clock.style.display === 'none') return null;
    const hr = r.host.getBoundingClientRect();
    const cr = clock.getBoundingClientRect();
    if (!(hr.width > 0 && hr.height > 0 && cr.width > 0 && cr.height > 0)) return null;
    const x = (cr.left - hr.left) / hr.width;
    const y = (cr.top - hr.top) / hr.height;
    const w = cr.width / hr.width;
    const h = cr.height / hr.height;
    const pad = r.values.clock.hitPad;
    if (pad !== null) return paddedRect(x, y, x + w, y + h, pad);
    const f = (v) => round4(clamp(v, 0, 1));
    return { x: f(x), y: f(y), w: f(w), h: f(h) };
  }
}
