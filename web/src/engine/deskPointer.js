// The page's pointer on a species renderer: the cursor it shows over the canvas, the petting it
// follows, and the lift of the pet by a drag. A renderer owns one `DeskPointer` and one
// `DeskDrag`; what differs by species comes from its values (`cursor`, `drag`) and hooks.

import { clamp, easeFactor, springVelocity, easeTwoWay } from './layerBasics.js';

const inMode = (r, mode) => r.sm.mode === mode;

// Cursor rules of the pointer feedback; `cursor.rules` of a species picks and orders them. Each
// answers the cursor for the page point over renderer `r`, or null to leave it to the next
// rule; when none answers the cursor is "default".
export const CURSOR_RULES = Object.freeze({
  // Dragged or petted: "grabbing".
  held: (r) => (r.drag.isDragging || r.sm.pet ? 'grabbing' : null),
  // Petted: "grabbing" (a lift leaves the cursor alone).
  petted: (r) => (r.sm.pet ? 'grabbing' : null),
  // Asleep: "grab" over the sleeping body, else "default".
  sleepGrab: (r, x, y) => (inMode(r, 'sleepy') ? (r.hitTestSleepBody(x, y) ? 'grab' : 'default') : null),
  // Asleep: "pointer" over the sleeping body, else "default".
  sleepPointer: (r, x, y) => (inMode(r, 'sleepy') ? (r.hitTestSleepBody(x, y) ? 'pointer' : 'default') : null),
  // In a break: "pointer" over the break prop.
  breakProp: (r, x, y) => {
    if (!inMode(r, 'break_reminder')) return null;
    const prop = r._breakProp();
    return prop && prop.hitTest(x, y) ? 'pointer' : null;
  },
  // In a break: "pointer" over the break prop, "grab" over the head, else "default".
  breakPropHead: (r, x, y) => {
    if (!inMode(r, 'break_reminder')) return null;
    const prop = r._breakProp();
    if (prop && prop.hitTest(x, y)) return 'pointer';
    return r.hitTestHead(x, y) !== 0 ? 'grab' : 'default';
  },
  // Lying belly-up: "pointer" over torso or head.
  bellyUp: (r, x, y) => (r.sm.act === 'belly_up' && r.hits.rayHits([r.torsoGroup, r.headGroup], true, x, y).length > 0 ? 'pointer' : null),
  // "grab" over any solid part, else "default".
  solid: (r, x, y) => (r.hitTestAnySolid(x, y) ? 'grab' : 'default'),
  // "grab" over the head or any solid part, else "default".
  headOrSolid: (r, x, y) => (r.hitTestHead(x, y) !== 0 || r.hitTestAnySolid(x, y) ? 'grab' : 'default'),
  // "grab" over the head, "pointer" over a keycap or the mouse, else "default".
  headKeysMouse: (r, x, y) => {
    if (r.hitTestHead(x, y) !== 0) return 'grab';
    return r.hitTestKey(x, y) || r.hitTestMouse(x, y) ? 'pointer' : 'default';
  },
});

// The cursor over the canvas and the petting that follows the pointer. Every listener it adds
// goes when the renderer is disposed: the canvas may outlive the renderer (handed to the next).
export class DeskPointer {
  constructor(owner) {
    this.owner = owner;
    this._listening = new AbortController();
    this._last = null;
  }

  // Binds the canvas's pointer moves and leaves, and a release anywhere in the window.
  bind() {
    const r = this.owner;
    const { canvas } = r;
    const cursor = r.values.cursor;
    this.listenTo(canvas, 'pointermove', (e) => this._feedback(e.clientX, e.clientY));
    this.listenTo(canvas, 'pointerleave', () => {
      this._last = null;
      if (cursor.onLeave && !r.sm.pet) this.setCursor('default');
    });
    if (!cursor.windowRelease) return;
    const onWindowRelease = (e) => {
      if (canvas.style.cursor !== 'grabbing') return;
      this.setCursor(r.hitTestHead(e.clientX, e.clientY) !== 0 ? 'grab' : 'default');
    };
    this.listenTo(window, 'pointerup', onWindowRelease);
    this.listenTo(window, 'pointercancel', onWindowRelease);
  }

  listenTo(target, type, listener) {
    target.addEventListener(type, listener, { signal: this._listening.signal });
  }

  setCursor(cursor) {
    this.owner.canvas.style.cursor = cursor;
  }

  _feedback(clientX, clientY) {
    const r = this.owner;
    const last = this._last;
    this._last = { x: clientX, y: clientY };
    const { rules, followPetting } = r.values.cursor;
    for (const rule of rules) {
      const cursor = CURSOR_RULES[rule](r, clientX, clientY);
      if (cursor === null) continue;
      this.setCursor(cursor);
      if (cursor === 'grabbing' && r.sm.pet && followPetting) this._followPetting(clientX, clientY, last);
      return;
    }
    this.setCursor('default');
  }

  // The head's projected centre splits the canvas into the two petting sides.
  _followPetting(clientX, clientY, last) {
    const r = this.owner;
    const sign = r.values.cursor.petSideSign;
    if (r.headGroup) r.sm.petSide = sign * (clientX > r.hits.headClientX() ? -1 : 1);
    const distance = last ? Math.hypot(clientX - last.x, clientY - last.y) : 0;
    if (distance > 0.5) r._onPettingMove(clientX, clientY, distance);
  }

  dispose() {
    this._listening.abort();
  }
}

// The lift: whether the pet is held, the drag motion the page reports (velocity in stage widths
// per second, offset in −1..1 of the stage), and the springs that follow them (blend, swing,
// stretch, bounce, with their speeds), after the species' `drag` values.
export class DeskDrag {
  constructor(values) {
    this.values = values;
    this.isDragging = false;
    this.dragVx = 0;
    this.dragVy = 0;
    this.dragOffsetX = 0;
    this.dragOffsetY = 0;
    this.dragSwing = 0;
    this.dragSwingVel = 0;
    this.dragBounce = 0;
    this.dragBounceVel = 0;
    this.dragBlend = 0;
    this.dragStretch = 0;
  }

  // Lifts the pet or sets it down, with the kicks of the values; answers whether that changed anything.
  hold(held) {
    const drag = this.values;
    if (held === this.isDragging) return false;
    if (!held) {
      this.dragBounceVel = drag.dropAdds ? this.dragBounceVel + drag.dropBounce : drag.dropBounce;
      this.dragVx = 0;
      this.dragVy = 0;
      this.dragOffsetX = 0;
      this.dragOffsetY = 0;
    } else {
      if (drag.liftSwing) this.dragSwingVel += (Math.random() - 0.5) * drag.liftSwing;
      if (drag.liftBounce) this.dragBounceVel += drag.liftBounce;
    }
    this.isDragging = held;
    return true;
  }

  // The page's drag motion, each value taken as a number (anything else as 0) and clamped.
  move(vx, vy, offsetX, offsetY) {
    const { maxSpeed, maxOffset } = this.values;
    const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    this.dragVx = clamp(num(vx), -maxSpeed, maxSpeed);
    this.dragVy = clamp(num(vy), -maxSpeed, maxSpeed);
    this.dragOffsetX = clamp(num(offsetX), -maxOffset, maxOffset);
    this.dragOffsetY = clamp(num(offsetY), -maxOffset, maxOffset);
  }

  // One step of the springs: set down, the drag velocity and the offset die away; the swing
  // follows the sideways velocity and the stretch the vertical one while lifted; the bounce
  // springs back to rest.
  step(dt) {
    const { blend, settle, swing, stretch, bounce } = this.values;
    const dragging = this.isDragging;
    this.dragBlend = easeTwoWay(this.dragBlend, dragging ? 1 : 0, dt, blend[0], blend[1]);
    if (!dragging) {
      const v = Math.exp(-settle[0] * dt);
      const o = Math.exp(-settle[1] * dt);
      this.dragVx *= v;
      this.dragVy *= v;
      this.dragOffsetX *= o;
      this.dragOffsetY *= o;
    }
    const swingGoal = dragging ? clamp(-swing.gain * this.dragVx, -swing.max, swing.max) : 0;
    this.dragSwingVel = springVelocity(this.dragSwing, this.dragSwingVel, swingGoal, swing.stiffness, swing.damping, dt);
    this.dragSwing = clamp(this.dragSwing + this.dragSwingVel * dt, -swing.limit, swing.limit);
    const stretchGoal = dragging ? clamp(stretch.gain * this.dragVy, stretch.min, stretch.max) : 0;
    this.dragStretch += (stretchGoal - this.dragStretch) * easeFactor(dt, stretch.rate);
    this.dragBounceVel = springVelocity(this.dragBounce, this.dragBounceVel, 0, bounce.stiffness, bounce.damping, dt);
    this.dragBounce = clamp(this.dragBounce + this.dragBounceVel * dt, -bounce.limit, bounce.limit);
  }
}
