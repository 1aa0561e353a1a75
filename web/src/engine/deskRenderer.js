// The renderer layer every species shares: the shell and its frame loop, the
// flat-cel modelling toolkit, the desk gear, the HTML overlay, and the
// headphones and glasses. Species renderers subclass `DeskRenderer`.
//
// three.js is the page-global `THREE`, loaded before the page scripts; the
// layer binds it here when a renderer is built, and species modules import
// this live binding.

import {
  getSkinById,
  resolveDeskTheme,
  NUMPAD_GAP_U,
  NUMPAD_WIDTH_U,
  NUMPAD_TOTAL_U,
  NUMPAD_KEYS_3D,
  NUMPAD_FALLBACK_MAP,
  ZAMBRI_TIMING,
  HEADPHONE_MODES,
} from './liquidCatConfig.js';
import { renderElectronicClockSVG, computeElectronicClockLayout } from './electronicClock.js';

export let THREE = null;

// ---------------------------------------------------------------------------
// Small maths shared by every species' choreography.

export const clamp = (v, a, b) => Math.max(a, Math.min(b, v));
export const mix = (a, b, t) => a + (b - a) * t;
export function smoothstep(a, b, v) {
  const t = clamp((v - a) / (b - a), 0, 1);
  return t * t * (3 - 2 * t);
}
// Fraction of the way an exponentially smoothed value moves toward its goal in one visual step.
export const easeFactor = (dt, k) => 1 - Math.exp(-dt * k);

export const NEVER = -1e9;
export const nowMs = () => performance.now();

// One spring step: the new velocity under acceleration (goal − position) × K − velocity × C.
export const springVelocity = (pos, vel, goal, stiffness, damping, dt) => vel + ((goal - pos) * stiffness - vel * damping) * dt;

// Eases toward a goal at one rate while rising and another while falling.
export const easeTwoWay = (value, goal, dt, up, down) => value + (goal - value) * easeFactor(dt, goal > value ? up : down);

// ---------------------------------------------------------------------------
// Desk tables.

// Rows listed from the one nearest the viewer (number row) to the one nearest
// the pet (Space row); each entry is [code, width in keyboard units, label].
export const ROWS_3D = Object.freeze([
  [['Escape', 1, 'Esc'], ['Digit1', 1, '1'], ['Digit2', 1, '2'], ['Digit3', 1, '3'], ['Digit4', 1, '4'],
    ['Digit5', 1, '5'], ['Digit6', 1, '6'], ['Digit7', 1, '7'], ['Digit8', 1, '8'], ['Digit9', 1, '9'],
    ['Digit0', 1, '0'], ['Minus', 1, '-'], ['Equal', 1, '='], ['Backspace', 2, '⌫']],
  [['Tab', 1.5, '⇥'], ['KeyQ', 1, 'Q'], ['KeyW', 1, 'W'], ['KeyE', 1, 'E'], ['KeyR', 1, 'R'],
    ['KeyT', 1, 'T'], ['KeyY', 1, 'Y'], ['KeyU', 1, 'U'], ['KeyI', 1, 'I'], ['KeyO', 1, 'O'],
    ['KeyP', 1, 'P'], ['BracketLeft', 1, '['], ['BracketRight', 1, ']'], ['Backslash', 1.5, '\\']],
  [['CapsLock', 1.75, '⇪'], ['KeyA', 1, 'A'], ['KeyS', 1, 'S'], ['KeyD', 1, 'D'], ['KeyF', 1, 'F'],
    ['KeyG', 1, 'G'], ['KeyH', 1, 'H'], ['KeyJ', 1, 'J'], ['KeyK', 1, 'K'], ['KeyL', 1, 'L'],
    ['Semicolon', 1, ';'], ['Quote', 1, "'"], ['Enter', 2.25, '⏎']],
  [['ShiftLeft', 2.25, '⇧'], ['KeyZ', 1, 'Z'], ['KeyX', 1, 'X'], ['KeyC', 1, 'C'], ['KeyV', 1, 'V'],
    ['KeyB', 1, 'B'], ['KeyN', 1, 'N'], ['KeyM', 1, 'M'], ['Comma', 1, ','], ['Period', 1, '.'],
    ['Slash', 1, '/'], ['ShiftRight', 2.75, '⇧']],
  [['ControlLeft', 1.25, '⌃'], ['AltLeft', 1.25, '⌥'], ['MetaLeft', 1.25, '⌘'], ['Space', 7.5, 'space'],
    ['MetaRight', 1.25, '⌘'], ['AltRight', 1.25, '⌥'], ['ControlRight', 1.25, '⌃']],
].map((row) => Object.freeze(row.map(Object.freeze))));

function keyRole(code, width) {
  if (code === 'Escape' || code === 'Backquote') return 'accent';
  if (width > 1 && code !== 'Space') return 'mod';
  if (code.startsWith('Alt') || code.startsWith('Meta') || code.startsWith('Control')) return 'mod';
  return 'plain';
}

const DESK_CONFIG_KEYS = ['deskThemePreset', 'deskBaseColor', 'deskKeyColor', 'deskAccentColor', 'deskMouseColor'];
const HEADPHONE_CONFIG_KEYS = ['headphoneStyle', 'headphoneColor', 'headphoneMode'];

const CAP_TOP_REST = 0.145;
const CAP_TOP_PRESSED = 0.1;

const ANGER_MARK_PATH = 'M5 10.5 Q10.5 10.5 10.5 5 M23 10.5 Q17.5 10.5 17.5 5 M5 17.5 Q10.5 17.5 10.5 23 M23 17.5 Q17.5 17.5 17.5 23';
const ANGER_MARK_SVG = '<svg width="22" height="22" viewBox="0 0 28 28" xmlns="http://www.w3.org/2000/svg">'
  + `<path d="${ANGER_MARK_PATH}" fill="none" stroke="#1e1d1b" stroke-width="5.2" stroke-linecap="round"/>`
  + `<path d="${ANGER_MARK_PATH}" fill="none" stroke="#e85a4f" stroke-width="2.7" stroke-linecap="round"/>`
  + '</svg>';

const SPARKLES = Object.freeze([
  { dx: -18, dy: -12, delay: 0, text: '✦', heart: false },
  { dx: 18, dy: -18, delay: 65, text: '♥', heart: true },
  { dx: null, dy: -24, delay: 110, text: '✦', heart: false },
]);

const SAUSAGE_SIDES = 14;
const SAUSAGE_CAP_CIRCLES = 5;
const PATCH_RINGS = 6;
const PATCH_STEPS = 32;

function prefersReducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

const pad2 = (n) => String(n).padStart(2, '0');

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

// A colour text as three.js reads it, or null for text it cannot read (which
// three.js would only warn about, leaving a colour unchanged).
function readColour(text) {
  const t = text.trim();
  if (HEX_COLOUR.test(t)) return new THREE.Color(t);
  const name = t.toLowerCase();
  return Object.prototype.hasOwnProperty.call(THREE.Color.NAMES, name) ? new THREE.Color(name) : null;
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

// ---------------------------------------------------------------------------
// DeskRenderer: the shell shared by every species.
//
// The base constructor builds everything and draws the first frame, so a
// species subclass sets up its own state inside `_buildModel` (class fields of
// a subclass would only be assigned after that first frame). Species override:
//   static SHELL                      per-species constants (camera, desk, overlay anchors)
//   _buildUnderlay()                  layers under the WebGL canvas
//   _buildModel()                     materials, model and props; sets petGroup, headGroup, torsoGroup
//   _afterInitialConfig()             what follows the first applyConfig (skin and headphones)
//   _applySkinToModel(skin)           coat, colours and shapes of a skin
//   _updateAccessories(flags)         where a species hides its accessory by rules of its own
//   _applyDeskDir()                   mirror species parts by DESK_DIR
//   _updatePoseBlends(now, dt, flags) blends run before the queues are drained
//   _updatePet(now, dt, flags)        the model's motion after the desk moved
//   _deskVisibility(), _deskBreakEase(), _mouseWiggleBlocked(flags), _bellyUpBlend()
//   _speciesCalm(now)                 the species' own conditions of a calm frame
//   _breakProp()                      the break prop while it is shown, else null
//   _hitRectObjects()                 objects reported as hit rectangles
//   _onPetImpact(side), _onPettingMove(clientX, clientY, distancePx)
//   _headWorld(target)                the point the overlay anchors above
//   _resolveTarget3D(target, side), _updateDesk(now, dt, flags) where a species' desk differs
//   _disposeSpeciesResources()        textures the species painted
// A species with an accessory builds its three models with _buildAccessories(fit)
// into its `headphonesGroup` and calls _updateAccessories(flags) every drawn frame;
// species add their own hit tests (hitTestTail, hitTestBelly, hitTestYarnBall, ...).

export class DeskRenderer {
  static SHELL = Object.freeze({
    cam: [0, 5.0, 10.2],
    look: [0, 1.35, 0.45],
    visualStepCap: 0.08,
    unit: 0.18,
    z0: 0.92,
    keyTop: 0.2,
    deskDx: 0.2825,
    mouseZ: 1.08,
    headR: [0.88, 0.68, 0.72],
    patchLimitX: [-0.78, 0.78],
    patchLimitY: [-0.58, 0.58],
    sausageSegments: 48,
    restL: [-0.24, 0.11, 0.76],
    restR: [0.24, 0.11, 0.76],
    initialDesk: {
      base: '#1e1d1b', plain: '#fffdf9', mod: '#f1ece0', accent: '#f39c2b',
      mouseBody: '#fffdf9', mouseRim: '#1e1d1b', mouseLine: '#1e1d1b', mouseWheel: '#f39c2b',
    },
    particleKinds: ['heart', 'anger'],
    heartUp: 0.85,
    angerUp: 0.56,
    zzzOffset: [0.55, 0.5, 0],
    zzzFontRatio: 0.055,
    clockAnchorUp: 1.24,
    clockCrownUp: 0.92,
    clockRatio: 0.34,
  });

  constructor(hostEl, stateMachine, initialConfig, handlers) {
    this.host = hostEl;
    this.sm = stateMachine;
    this.config = { ...(initialConfig || {}) };
    this.handlers = handlers || {};
    this.disposed = false;
    this._halfToggle = false;
    this.reduceMotion = prefersReducedMotion();

    const ns = globalThis.THREE;
    if (!ns) throw new Error('Three.js not loaded');
    THREE = ns;

    const shell = this.constructor.SHELL;
    this.shell = shell;
    this.KB = { unit: shell.unit, z0: shell.z0 };
    this.KEY_TOP = shell.keyTop;
    this.DESK_DX = shell.deskDx;
    this.DESK_DIR = 1;
    this.MOUSE_AT = new THREE.Vector3(-1.795 + shell.deskDx, 0, shell.mouseZ);
    this.REST = { L: new THREE.Vector3(...shell.restL), R: new THREE.Vector3(...shell.restR) };
    this.CAM = new THREE.Vector3(...shell.cam);
    this.LOOK = new THREE.Vector3(...shell.look);
    this.skin = getSkinById(this.config.skin);
    this.hitColor = new THREE.Color('#ffd166');
    this.isDragging = false;
    this.dragVx = 0;
    this.dragVy = 0;
    this.dragOffsetX = 0;
    this.dragOffsetY = 0;
    this.chips = [];
    this.particles = [];
    this._lastPomoLedKey = '';
    this._lastW = 0;
    this._lastH = 0;
    this._lastDpr = 0;
    this._heldKeyObjs = new Set();

    this.host.replaceChildren();
    this._buildUnderlay();
    this._createWebGL();
    this._createOverlay();
    this._createSceneAndCamera();
    this._createScratch();
    this._buildDesk();
    this._buildModel();
    this._bindPointer();

    this.applyConfig(this.config);
    this._afterInitialConfig();

    const initW = this.host.clientWidth || 480;
    const initH = this.host.clientHeight || Math.round(initW * 0.72);
    this._syncViewport(initW, initH);
    this.scene.updateMatrixWorld(true);
    this.camera.updateMatrixWorld(true);

    const start = nowMs();
    this._lastTime = start;
    this._lastRenderTime = start;
    this._renderedOnce = false;
    this._loop = (t) => this._animate(t, false);
    this._animate(start, true);
    this._rafId = requestAnimationFrame(this._loop);
  }

  // ---- construction steps ------------------------------------------------

  _buildUnderlay() {}

  _createWebGL() {
    this.renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
    this._pixelRatio = Math.min(2, globalThis.devicePixelRatio || 1);
    this.renderer.setPixelRatio(this._pixelRatio);
    this.canvas = this.renderer.domElement;
    this.canvas.classList.add('cat-3d-canvas');
    this.host.appendChild(this.canvas);
  }

  _createOverlay() {
    this.chipLayer = document.createElement('div');
    this.chipLayer.className = 'key-chip-layer';
    this.host.appendChild(this.chipLayer);

    this.zzzEl = document.createElement('div');
    this.zzzEl.className = 'cat-zzz';
    for (let i = 0; i < 3; i += 1) {
      const z = document.createElement('span');
      z.textContent = 'Z';
      this.zzzEl.appendChild(z);
    }
    this.zzzEl.style.display = 'none';
    this.chipLayer.appendChild(this.zzzEl);

    const clock = document.createElement('button');
    clock.type = 'button';
    clock.className = 'pomo-led-clock';
    clock.title = '点击暂停 / 继续番茄钟';
    clock.style.display = 'none';
    clock.addEventListener('pointerdown', (e) => e.stopPropagation());
    clock.addEventListener('click', (e) => {
      e.stopPropagation();
      clock.blur();
      this._onPomoClockClick();
    });
    this.pomoLedEl = clock;
    this.chipLayer.appendChild(clock);
  }

  _onPomoClockClick() {
    if (typeof this.handlers.onPomoClockClick === 'function') this.handlers.onPomoClockClick();
    else this.sm.togglePausePomodoro();
  }

  _createSceneAndCamera() {
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(29, 1, 0.1, 100);
    this.camera.position.copy(this.CAM);
    this.camera.lookAt(this.LOOK);
  }

  _createScratch() {
    this.raycaster = new THREE.Raycaster();
    this.rayNdc = new THREE.Vector2();
    this.proj = new THREE.Vector3();
    this._v1 = new THREE.Vector3();
    this._v2 = new THREE.Vector3();
    this._box = new THREE.Box3();
    this._tan = new THREE.Vector3();
    this._nrm = new THREE.Vector3();
    this._bin = new THREE.Vector3();
    this._pt = new THREE.Vector3();
    this._endPt = new THREE.Vector3();
    this._endTan = new THREE.Vector3();
  }

  _afterInitialConfig() {
    this.setSkin(this.config.skin || 'liquid_black');
    this._applyHeadphoneConfig();
  }

  // ---- species hooks with the values of a plain pet ----------------------

  _buildModel() {
    this.petGroup = new THREE.Group();
    this.headGroup = null;
    this.torsoGroup = null;
    this.scene.add(this.petGroup);
  }

  _applySkinToModel() {}

  _applyDeskDir() {}

  _updatePoseBlends() {}

  _updatePet() {}

  _deskVisibility() {
    return 1;
  }

  _deskBreakEase() {
    return 0;
  }

  _mouseWiggleBlocked(flags) {
    return !!flags.isBreak;
  }

  _bellyUpBlend() {
    return 0;
  }

  _speciesCalm() {
    return true;
  }

  _breakProp() {
    return null;
  }

  _hitRectObjects() {
    const objects = [this.headGroup, this.torsoGroup, this._activeBase(), this.mouseGroup];
    const prop = this._breakProp();
    if (prop) objects.push(prop);
    return objects.filter(Boolean);
  }

  _onPetImpact() {}

  _onPettingMove() {}

  _disposeSpeciesResources() {}

  // ---- flat-cel toolkit -----------------------------------------------------

  _flatMat(color, doubleSided = false) {
    return new THREE.MeshBasicMaterial({ color, side: doubleSided ? THREE.DoubleSide : THREE.FrontSide });
  }

  _hullMat(color) {
    return new THREE.MeshBasicMaterial({ color, side: THREE.BackSide });
  }

  // A larger k wins the depth test over a smaller one lying on the same surface.
  _decalMat(color, k) {
    return new THREE.MeshBasicMaterial({
      color,
      side: THREE.DoubleSide,
      polygonOffset: true,
      polygonOffsetFactor: -4 * k,
      polygonOffsetUnits: -4 * k,
    });
  }

  _texturedMat(texture, doubleSided = false) {
    return new THREE.MeshBasicMaterial({ map: texture, side: doubleSided ? THREE.DoubleSide : THREE.FrontSide });
  }

  _softMat({ color = 0xffffff, opacity = 1, map = null } = {}) {
    return new THREE.MeshBasicMaterial({ color, map, transparent: true, opacity, depthWrite: false });
  }

  _invisibleMat() {
    return new THREE.MeshBasicMaterial({ transparent: true, opacity: 0, depthWrite: false });
  }

  // A rounded rectangle w × d standing on y = 0 and reaching y = hgt.
  _roundedSlab(w, d, r, hgt) {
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
    const geometry = new THREE.ExtrudeGeometry(shape, { depth: hgt, bevelEnabled: false, curveSegments: 6 });
    geometry.rotateX(-Math.PI / 2);
    geometry.computeBoundingBox();
    geometry.computeBoundingSphere();
    return geometry;
  }

  // pts: [y, value] pairs with rising y. Returns value(y), held at the ends.
  _spline(pts) {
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

  _makeSausage(mat, order) {
    const seg = this.shell.sausageSegments;
    const circles = seg + 1 + SAUSAGE_CAP_CIRCLES;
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
    mesh.userData.sausageSegments = seg;
    return mesh;
  }

  // Lays the tube along `path` (a three.js curve) with radius radiusFn(t) and a
  // round cap past its end; `ref` keeps the cross-sections from twisting.
  _shapeSausage(mesh, path, radiusFn, ref, flatten = 1) {
    const seg = mesh.userData.sausageSegments;
    const pos = mesh.geometry.attributes.position;
    const arr = pos.array;
    const endR = radiusFn(1);
    path.getPoint(1, this._endPt);
    path.getTangent(1, this._endTan);
    const circles = seg + 1 + SAUSAGE_CAP_CIRCLES;
    for (let c = 0; c < circles; c += 1) {
      let radius;
      if (c <= seg) {
        const t = c / seg;
        path.getPoint(t, this._pt);
        path.getTangent(t, this._tan);
        radius = radiusFn(t);
      } else {
        const a = ((c - seg) / SAUSAGE_CAP_CIRCLES) * (Math.PI / 2);
        this._pt.copy(this._endPt).addScaledVector(this._endTan, endR * Math.sin(a));
        this._tan.copy(this._endTan);
        radius = endR * Math.cos(a);
      }
      this._crossSectionAxes(ref);
      for (let k = 0; k < SAUSAGE_SIDES; k += 1) {
        const th = (k / SAUSAGE_SIDES) * Math.PI * 2;
        const n = Math.cos(th) * radius * flatten;
        const b = Math.sin(th) * radius;
        const o = (c * SAUSAGE_SIDES + k) * 3;
        arr[o] = this._pt.x + this._nrm.x * n + this._bin.x * b;
        arr[o + 1] = this._pt.y + this._nrm.y * n + this._bin.y * b;
        arr[o + 2] = this._pt.z + this._nrm.z * n + this._bin.z * b;
      }
    }
    this._markRewritten(mesh.geometry);
  }

  // Normal = ref without its part along the tangent; world up stands in when
  // ref runs along the tangent, which would leave no direction at all.
  _crossSectionAxes(ref) {
    const tan = this._tan;
    this._nrm.copy(ref).addScaledVector(tan, -ref.dot(tan));
    if (this._nrm.lengthSq() < 1e-6) {
      this._nrm.set(0, 1, 0).addScaledVector(tan, -tan.y);
    }
    this._nrm.normalize();
    this._bin.crossVectors(tan, this._nrm);
  }

  _makePatch(mat, order) {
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

  // Lays an ellipse (rx, ry) centred at (cx, cy) of the head's front onto the
  // head ellipsoid, turned by `turn` and raised by `lift` along the surface normal.
  _fillPatch(mesh, cx, cy, rx, ry, turn, lift) {
    const [Rx, Ry, Rz] = this.shell.headR;
    const [minX, maxX] = this.shell.patchLimitX;
    const [minY, maxY] = this.shell.patchLimitY;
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
        const phi = (k / PATCH_STEPS) * Math.PI * 2;
        const u = Math.cos(phi) * rx * (r / PATCH_RINGS);
        const v = Math.sin(phi) * ry * (r / PATCH_RINGS);
        put(1 + (r - 1) * PATCH_STEPS + k, u * cosT - v * sinT, u * sinT + v * cosT);
      }
    }
    this._markRewritten(mesh.geometry);
  }

  // three.js keeps the bounding volumes of a geometry from when they were
  // first computed; after rewriting the positions in place they must be
  // computed again, or ray hits and world boxes silently miss the new shape.
  _markRewritten(geometry) {
    geometry.attributes.position.needsUpdate = true;
    geometry.computeBoundingBox();
    geometry.computeBoundingSphere();
  }

  _makeCanvasTexture(size) {
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const ctx = canvas.getContext('2d');
    const texture = new THREE.CanvasTexture(canvas);
    return { canvas, ctx, texture };
  }

  _setHalo(color) {
    this.canvas.style.filter = `drop-shadow(1px 0 0 ${color}) drop-shadow(-1px 0 0 ${color}) `
      + `drop-shadow(0 1px 0 ${color}) drop-shadow(0 -1px 0 ${color})`;
  }

  // ---- desk gear -------------------------------------------------------------

  _buildDesk() {
    const u = this.KB.unit;
    const z0 = this.KB.z0;
    const init = this.shell.initialDesk;
    this.board = new THREE.Group();
    this.scene.add(this.board);

    this.baseMat = this._flatMat(init.base);
    this.boardBase = new THREE.Mesh(this._roundedSlab(15 * u + 0.22, 5 * u + 0.22, 0.12, 0.1), this.baseMat);
    this.boardBase.position.set(this.DESK_DX, 0, z0 + 2.5 * u);
    this.boardBase98 = new THREE.Mesh(this._roundedSlab(NUMPAD_TOTAL_U * u + 0.22, 5 * u + 0.22, 0.12, 0.1), this.baseMat);
    this.boardBase98.position.set(this.DESK_DX, 0, z0 + 2.5 * u);
    this.boardBase98.visible = false;
    this.board.add(this.boardBase, this.boardBase98);

    this.roleColors = {
      plain: new THREE.Color(init.plain),
      mod: new THREE.Color(init.mod),
      accent: new THREE.Color(init.accent),
    };
    this.uniqueKeys = [];
    this.keyMap = new Map();
    this.mainCaps = [];
    this.numpadCaps = [];

    ROWS_3D.forEach((row, r) => {
      let used = 0;
      for (const [code, w, label] of row) {
        const ox = (7.5 - (used + w / 2)) * u;
        used += w;
        const z = z0 + (4 - r + 0.5) * u;
        const key = this._makeKey(code, label, keyRole(code, w), ox, z, w, 1, false);
        this.board.add(key.mesh);
        this.mainCaps.push(key.mesh);
      }
    });

    this.numpadGroup = new THREE.Group();
    this.numpadGroup.visible = false;
    this.board.add(this.numpadGroup);
    for (const pad of NUMPAD_KEYS_3D) {
      const ox = (7.5 - (15 + NUMPAD_GAP_U + pad.col + pad.w / 2)) * u;
      const z = z0 + (4 - (pad.row + (pad.h - 1) * 0.5) + 0.5) * u;
      const key = this._makeKey(pad.code, pad.label, pad.role, ox, z, pad.w, pad.h, true);
      this.numpadGroup.add(key.mesh);
      this.numpadCaps.push(key.mesh);
    }
    this.keyMap.set('Backquote', this.keyMap.get('Escape'));

    this._buildMouse();
  }

  _makeKey(code, label, role, ox, z, w, h, isNumpad) {
    const u = this.KB.unit;
    const geometry = this._roundedSlab(w * u - 0.038, h * u - 0.038, 0.036, 0.095);
    geometry.translate(0, -0.045, 0);
    geometry.computeBoundingBox();
    geometry.computeBoundingSphere();
    const base = this.roleColors[role];
    const mesh = new THREE.Mesh(geometry, this._flatMat(base.getHex()));
    const x = this.DESK_DX + ox;
    mesh.position.set(x, CAP_TOP_REST, z);
    mesh.userData.code = code;
    mesh.userData.label = label;
    const key = { code, label, role, mesh, base, ox, x, z, glow: 0, isNumpad, down: false };
    this.uniqueKeys.push(key);
    this.keyMap.set(code, key);
    return key;
  }

  _buildMouse() {
    const init = this.shell.initialDesk;
    this.mouseColor = new THREE.Color(init.mouseBody);
    this.mouseGroup = new THREE.Group();
    this.mouseGroup.position.copy(this.MOUSE_AT);
    const sphere = new THREE.SphereGeometry(0.3, 28, 18);
    this.mouseBodyMat = this._flatMat(init.mouseBody);
    this.mouseRimMat = this._hullMat(init.mouseRim);
    this.mouseSeamMat = this._flatMat(init.mouseLine);
    this.mouseWheelMat = this._flatMat(init.mouseWheel);
    this.mouseBody = new THREE.Mesh(sphere, this.mouseBodyMat);
    this.mouseBody.scale.set(0.72, 0.42, 1.18);
    this.mouseBody.position.y = 0.1;
    const rim = new THREE.Mesh(sphere, this.mouseRimMat);
    rim.scale.set(0.79, 0.47, 1.25);
    rim.position.y = 0.1;
    const seam = new THREE.Mesh(new THREE.BoxGeometry(0.016, 0.02, 0.14), this.mouseSeamMat);
    seam.position.set(0, 0.215, 0.24);
    const wheel = new THREE.Mesh(new THREE.BoxGeometry(0.045, 0.032, 0.1), this.mouseWheelMat);
    wheel.position.set(0, 0.224, 0.15);
    this.mouseGroup.add(this.mouseBody, rim, seam, wheel);
    this.scene.add(this.mouseGroup);
  }

  _activeBase() {
    return this.config.showNumpad ? this.boardBase98 : this.boardBase;
  }

  _tintKey(k) {
    k.mesh.material.color.copy(k.base).lerp(this.hitColor, k.glow);
  }

  _applyDeskTheme() {
    const theme = resolveDeskTheme(this.skin, this.config);
    this.baseMat.color.set(theme.base);
    this.roleColors.plain.set(theme.keyPlain);
    this.roleColors.mod.set(theme.keyMod);
    this.roleColors.accent.set(theme.keyAccent);
    for (const k of this.uniqueKeys) this._tintKey(k);
    this.mouseColor.set(theme.mouseBody);
    this.mouseBodyMat.color.copy(this.mouseColor);
    this.mouseRimMat.color.set(theme.mouseRim);
    this.mouseSeamMat.color.set(theme.mouseLine);
    this.mouseWheelMat.color.set(theme.mouseWheel);
  }

  setSkin(skinId) {
    const skin = getSkinById(skinId);
    this.skin = skin;
    this.config.skin = skin.id;
    this._applySkinToModel(skin);
    this.hitColor.set(skin.hitColor || '#ffd166');
    this._applyDeskTheme();
    this._setHalo(skin.halo || '#efe9dc');
  }

  _applyHeadphoneConfig() {
    this.setHeadphoneConfig(
      this.config.headphoneStyle || 'classic',
      this.config.headphoneColor || '#6fa382',
      this.config.headphoneMode || 'focus',
    );
  }

  // ---- accessories: headphones and glasses ---------------------------------------

  // Builds the classic and retro headphones and the glasses from a species' fit
  // table into `headphonesGroup`, hidden until a frame shows them.
  _buildAccessories(fit) {
    const c = fit.colours;
    const see = (color, opacity) => new THREE.MeshBasicMaterial({
      color, transparent: true, opacity, side: THREE.DoubleSide, depthWrite: false,
    });
    this.accessoryFit = fit;
    this.hpMain = this._flatMat(c.main);
    this.hpRim = this._hullMat(c.rim);
    this.hpCushion = this._flatMat(c.cushion);
    this.hpAccent = this._flatMat(c.accent);
    this.hpMetal = this._flatMat(c.metal);
    this.hpLens = see('#fffdf8', c.lensOpacity);
    this.hpGleam = see('#ffffff', c.gleamOpacity);
    this._hpSphere = new THREE.SphereGeometry(1, 24, 16);
    this._hpWhite = new THREE.Color('#ffffff');
    this.headphoneModels = {
      classic: this._buildClassicPhones(fit.classic),
      retro: this._buildRetroPhones(fit.retro),
      glasses: this._buildGlasses(fit.glasses),
    };
    this.headphonesGroup.add(...Object.values(this.headphoneModels));
    this.headphonesGroup.visible = false;
  }

  _hpEllipsoid(mat, size, at, order = 0) {
    const mesh = new THREE.Mesh(this._hpSphere, mat);
    mesh.scale.set(...size);
    mesh.position.set(...at);
    mesh.renderOrder = order;
    return mesh;
  }

  _hpTube(curve, segments, radius, radial, mat, order = 0) {
    const mesh = new THREE.Mesh(new THREE.TubeGeometry(curve, segments, radius, radial, false), mat);
    mesh.renderOrder = order;
    return mesh;
  }

  // Sideways disc: a cylinder turned a quarter about z so its flat faces point along x.
  _hpDisc(radius, thickness, sides, mat, at) {
    const mesh = new THREE.Mesh(new THREE.CylinderGeometry(radius, radius, thickness, sides), mat);
    mesh.rotation.z = Math.PI / 2;
    mesh.position.set(...at);
    return mesh;
  }

  // An arch over the head from the left end through the crown to the right end,
  // from the right half's points (right end first, crown last) shifted by dz.
  _hpArch(half, dz) {
    const point = (p, sx) => new THREE.Vector3(sx * p[0], p[1], (p[2] || 0) + dz);
    const left = half.map((p) => point(p, -1));
    const right = half.slice(0, -1).reverse().map((p) => point(p, 1));
    return new THREE.CatmullRomCurve3([...left, ...right]);
  }

  _buildClassicPhones(f) {
    const g = new THREE.Group();
    const band = this._hpArch(f.band, 0);
    const [seg, radial] = f.bandSegments;
    g.add(this._hpTube(band, seg, f.bandRimR, radial, this.hpRim), this._hpTube(band, seg, f.bandR, radial, this.hpMain));
    for (const s of [-1, 1]) {
      const at = (p) => [s * p[0], p[1], p[2]];
      g.add(
        this._hpEllipsoid(this.hpRim, f.cupRim, at(f.cup)),
        this._hpEllipsoid(this.hpMain, f.cupSize, at(f.cup)),
        this._hpEllipsoid(this.hpCushion, f.cushion.size, at(f.cushion.at)),
        this._hpEllipsoid(this.hpAccent, f.badge.size, at(f.badge.at)),
      );
    }
    return g;
  }

  _buildRetroPhones(f) {
    const g = new THREE.Group();
    const [seg, radial] = f.wireSegments;
    for (const dz of f.wireZ) g.add(this._hpTube(this._hpArch(f.wire, dz), seg, f.wireR, radial, this.hpMetal));
    for (const s of [-1, 1]) {
      const at = (p) => [s * p[0], p[1], p[2]];
      g.add(
        this._hpDisc(f.padRim[0], f.padRim[1], f.padSides, this.hpRim, at(f.pad)),
        this._hpDisc(f.padSize[0], f.padSize[1], f.padSides, this.hpMain, at(f.pad)),
        this._hpDisc(f.back.size[0], f.back.size[1], f.back.sides, this.hpMetal, at(f.back.at)),
      );
    }
    return g;
  }

  _buildGlasses(f) {
    const g = new THREE.Group();
    const { r, order } = f;
    const ring = (tube, mat, ord) => {
      const mesh = new THREE.Mesh(new THREE.TorusGeometry(r, tube, 10, 48), mat);
      mesh.renderOrder = ord;
      return mesh;
    };
    const lensDisc = new THREE.CircleGeometry(0.95 * r, 40);
    const [templeSeg, templeRadial] = f.templeSegments;
    for (const s of [-1, 1]) {
      const lens = new THREE.Group();
      lens.position.set(s * f.at[0], f.at[1], f.at[2]);
      lens.rotation.set(f.turn[0], -s * f.turn[1], 0);
      const glass = new THREE.Mesh(lensDisc, this.hpLens);
      glass.renderOrder = order.lens;
      lens.add(ring(f.rimTube, this.hpRim, order.lensRim), glass, ring(f.frameTube, this.hpMain, order.frame));
      for (const [w, h, x, y] of f.gleams) {
        const gleam = new THREE.Mesh(new THREE.PlaneGeometry(w, h), this.hpGleam);
        gleam.position.set(x, y, 0.008);
        gleam.rotation.z = -0.6;
        gleam.renderOrder = order.gleam;
        lens.add(gleam);
      }
      const [gap, ry, rz] = f.rivet.at;
      lens.add(this._hpEllipsoid(this.hpAccent, f.rivet.size, [s * (r + gap), ry, rz], order.rivet));
      const temple = new THREE.CatmullRomCurve3(f.temple.map((p) => new THREE.Vector3(s * p[0], p[1], p[2])));
      g.add(
        lens,
        this._hpTube(temple, templeSeg, f.templeR[0], templeRadial, this.hpRim, order.templeRim),
        this._hpTube(temple, templeSeg, f.templeR[1], templeRadial, this.hpMain, order.temple),
      );
    }
    const bridge = new THREE.QuadraticBezierCurve3(...f.bridge.map((p) => new THREE.Vector3(...p)));
    g.add(
      this._hpTube(bridge, 12, f.bridgeR[0], 8, this.hpRim, order.bridgeRim),
      this._hpTube(bridge, 12, f.bridgeR[1], 8, this.hpMain, order.bridge),
    );
    return g;
  }

  // Style, colour and mode of the accessory. An unknown style shows the classic
  // headphones; a colour or mode that cannot be used leaves the one in force,
  // also in the config copy (which applyConfig has already overwritten).
  setHeadphoneConfig(style, colour, mode) {
    const models = this.headphoneModels || {};
    const chosen = Object.prototype.hasOwnProperty.call(models, style) ? style : 'classic';
    this.config.headphoneStyle = chosen;
    for (const [id, model] of Object.entries(models)) model.visible = id === chosen;

    const main = typeof colour === 'string' && colour ? readColour(colour) : null;
    if (main) {
      this.headphoneColor = colour;
      if (this.hpMain) this._tintAccessory(main);
    }
    this.config.headphoneColor = this.headphoneColor || '#6fa382';

    if (HEADPHONE_MODES.some((m) => m.id === mode)) this.headphoneMode = mode;
    this.config.headphoneMode = this.headphoneMode || 'focus';
  }

  _tintAccessory(main) {
    const c = this.accessoryFit.colours;
    this.hpMain.color.copy(main);
    this.hpAccent.color.copy(main).lerp(this._hpWhite, 0.45);
    const luminance = 0.299 * main.r + 0.587 * main.g + 0.114 * main.b;
    this.hpCushion.color.set(luminance < 0.24 ? c.cushionOnDark : c.cushionOnLight);
  }

  _accessoryWorn(flags) {
    const mode = this.headphoneMode;
    if (mode === 'always') return !flags.asleep;
    if (mode === 'focus') return !!flags.isFocus;
    return false;
  }

  _updateAccessories(flags) {
    if (this.headphonesGroup) this.headphonesGroup.visible = this._accessoryWorn(flags);
  }

  applyConfig(patch) {
    const p = patch || {};
    const before = {
      privacyMode: !!this.config.privacyMode,
      showKeyChips: this.config.showKeyChips,
      leftHandedMouse: !!this.config.leftHandedMouse,
      showNumpad: !!this.config.showNumpad,
    };
    Object.assign(this.config, p);

    if (typeof p.skin === 'string' && p.skin) this.setSkin(p.skin);
    if (DESK_CONFIG_KEYS.some((k) => k in p)) this._applyDeskTheme();
    if (HEADPHONE_CONFIG_KEYS.some((k) => k in p)) this._applyHeadphoneConfig();

    if (!before.privacyMode && this.config.privacyMode) this.clearVisualKeysAndChips();
    else if (before.showKeyChips !== false && this.config.showKeyChips === false) this.clearChipsOnly();

    this._placeDesk();
    this._applyDeskDir();

    if (before.leftHandedMouse !== !!this.config.leftHandedMouse || before.showNumpad !== !!this.config.showNumpad) {
      this.mouseGroup.position.copy(this.MOUSE_AT);
      this.clearVisualKeysAndChips();
    }
  }

  _placeDesk() {
    const u = this.KB.unit;
    this.DESK_DIR = this.config.leftHandedMouse ? -1 : 1;
    const numpad = !!this.config.showNumpad;
    let mainX = this.DESK_DX * this.DESK_DIR;
    if (numpad) mainX = this.DESK_DIR === 1 ? 0.56 : 0.04;
    this.mainCentreX = mainX;
    this.boardBase.visible = !numpad;
    this.boardBase98.visible = numpad;
    this.numpadGroup.visible = numpad;
    this.boardBase.position.x = mainX;
    this.boardBase98.position.x = mainX - ((NUMPAD_GAP_U + NUMPAD_WIDTH_U) / 2) * u;
    for (const k of this.uniqueKeys) {
      k.x = mainX + k.ox;
      k.mesh.position.x = k.x;
    }
    let mouseX = (-1.795 + this.DESK_DX) * this.DESK_DIR;
    if (numpad) mouseX = this.DESK_DIR === 1 ? -2.06 : 1.9;
    this.MOUSE_AT.x = mouseX;
  }

  _getKeyObj(code) {
    if (!code) return null;
    if (!this.config.showNumpad && NUMPAD_FALLBACK_MAP[code]) return this.keyMap.get(NUMPAD_FALLBACK_MAP[code]) || null;
    return this.keyMap.get(code) || null;
  }

  _heldCodes() {
    const down = this.sm.down;
    return down ? down.keys() : [];
  }

  _isKeyObjHeld(k) {
    if (this.config.privacyMode) return false;
    for (const code of this._heldCodes()) if (this._getKeyObj(code) === k) return true;
    return false;
  }

  // The point a paw aims at for the machine's target record.
  _resolveTarget3D(target, side) {
    const z0 = this.KB.z0;
    if (!target) {
      const rest = this.REST[side] || this.REST.L;
      return { x: rest.x, z: rest.z };
    }
    if (target.code) {
      const k = this._getKeyObj(target.code);
      if (k) return { x: k.x + (target.spaceOffsetDir || 0) * 0.3, z: k.z };
      return { x: side === 'R' ? 0.8 : -0.8, z: z0 + 0.55 };
    }
    const s = side === 'R' ? 1 : -1;
    const a = Number.isFinite(target.privX) ? (target.privX % 100) / 100 : 0.5;
    const b = Number.isFinite(target.privY) ? (target.privY % 100) / 100 : 0.5;
    return { x: s * (0.45 + a * 0.55), z: z0 + 0.35 + b * 0.35 };
  }

  _updateDesk(now, dt, flags) {
    const sm = this.sm;
    const vis = clamp(this._deskVisibility(), 0, 1);
    const shown = vis > 0.02;
    const scale = Math.max(0.001, vis);
    this.board.visible = shown;
    this.mouseGroup.visible = shown;
    this.board.scale.setScalar(scale);
    this.mouseGroup.scale.setScalar(scale);

    const shock = this.reduceMotion ? 0 : (sm.keyboardShock || 0);
    const wobble = shock > 0.02 ? Math.sin(now * 0.095) * shock : 0;
    const joltAt = Number.isFinite(sm.joltAt) ? sm.joltAt : NEVER;
    const jolt = 0.03 * Math.exp(-(now - joltAt) / 55) + shock * 0.055;
    const breakEase = this._deskBreakEase();
    this.board.position.y = -jolt - 0.05 * breakEase - (1 - vis) * 0.26;
    this.board.position.z = 0.62 * breakEase + wobble * 0.014;
    this.board.rotation.x = shock * 0.048;
    this.board.rotation.z = wobble * 0.024;

    let wx = sm.wigX || 0;
    let wz = sm.wigY || 0;
    if (this._mouseWiggleBlocked(flags)) {
      wx = 0;
      wz = 0;
    }
    wx = this.DESK_DIR === 1 ? Math.min(wx, 0.05) : Math.max(wx, -0.05);
    this.mouseGroup.position.set(this.MOUSE_AT.x + wx, -(1 - vis) * 0.24, this.MOUSE_AT.z + wz);
    if (sm.mouseDown && flags.mouseOn) this.mouseBodyMat.color.copy(this.hitColor);
    else this.mouseBodyMat.color.copy(this.mouseColor);

    this._updateKeys(dt);
  }

  _updateKeys(dt) {
    const held = this._heldKeyObjs;
    held.clear();
    if (!this.config.privacyMode) {
      for (const code of this._heldCodes()) {
        const k = this._getKeyObj(code);
        if (k) held.add(k);
      }
    }
    for (const k of this.uniqueKeys) {
      const pressed = held.has(k);
      k.down = pressed;
      k.mesh.position.y = pressed ? CAP_TOP_PRESSED : CAP_TOP_REST;
      if (!pressed && k.glow > 0) {
        k.glow = Math.max(0, k.glow - 5 * dt);
        this._tintKey(k);
      }
    }
  }

  // ---- hit tests ---------------------------------------------------------------

  // Aims the ray caster through a page point; false when the canvas has no size.
  _aimRay(clientX, clientY) {
    const rect = this.canvas.getBoundingClientRect();
    if (!(rect.width > 0 && rect.height > 0)) return false;
    this.rayNdc.set(((clientX - rect.left) / rect.width) * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1);
    this.raycaster.setFromCamera(this.rayNdc, this.camera);
    return true;
  }

  _rayHits(objects, recursive, clientX, clientY) {
    if (!this._aimRay(clientX, clientY)) return [];
    return this.raycaster.intersectObjects(objects.filter(Boolean), recursive);
  }

  releaseAllSvgKeys() {
    return [];
  }

  hitTestKey(clientX, clientY) {
    if (!this.board.visible || this._bellyUpBlend() > 0.25) return null;
    const caps = this.config.showNumpad ? [...this.mainCaps, ...this.numpadCaps] : this.mainCaps;
    const hit = this._rayHits(caps, false, clientX, clientY)[0];
    return hit ? { code: hit.object.userData.code, label: hit.object.userData.label } : null;
  }

  hitTestMouse(clientX, clientY) {
    if (this._bellyUpBlend() > 0.25) return false;
    return this._rayHits([this.mouseGroup], true, clientX, clientY).length > 0;
  }

  hitTestAnySolid(clientX, clientY) {
    const objects = [this.petGroup, this._activeBase(), ...this.mainCaps, this.mouseGroup];
    if (this.config.showNumpad) objects.push(...this.numpadCaps);
    const prop = this._breakProp();
    if (prop) objects.push(prop);
    return this._rayHits(objects, true, clientX, clientY).length > 0;
  }

  // −1 when the point lies right of the head's projected centre, +1 left of it.
  hitTestHead(clientX, clientY) {
    const mode = this.sm.mode;
    if (mode === 'sleepy' || mode === 'break_reminder' || !this.headGroup) return 0;
    if (this._rayHits([this.headGroup], true, clientX, clientY).length === 0) return 0;
    return clientX > this._headClientX() ? -1 : 1;
  }

  hitTestSleepBody(clientX, clientY) {
    if (this.sm.mode !== 'sleepy') return false;
    return this._rayHits([this.petGroup], true, clientX, clientY).length > 0;
  }

  _headClientX() {
    const rect = this.canvas.getBoundingClientRect();
    this.headGroup.getWorldPosition(this.proj).project(this.camera);
    return rect.left + ((this.proj.x + 1) / 2) * rect.width;
  }

  // ---- drag and taps ---------------------------------------------------------

  setDragState(active) {
    const next = !!active;
    if (this.isDragging && !next) {
      this.dragVx = 0;
      this.dragVy = 0;
      this.dragOffsetX = 0;
      this.dragOffsetY = 0;
      this._setCursor('default');
    } else if (!this.isDragging && next) {
      this._setCursor('grabbing');
    }
    this.isDragging = next;
  }

  updateDragMotion(vx = 0, vy = 0, offsetX = 0, offsetY = 0) {
    const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    this.dragVx = clamp(num(vx), -8, 8);
    this.dragVy = clamp(num(vy), -8, 8);
    this.dragOffsetX = clamp(num(offsetX), -1, 1);
    this.dragOffsetY = clamp(num(offsetY), -1, 1);
  }

  triggerPetImpact(clientX, clientY, side = -1) {
    this._setCursor('grabbing');
    this._onPetImpact(side);
    this._spawnSparkles(clientX, clientY);
  }

  _spawnSparkles(clientX, clientY) {
    const rect = this.host.getBoundingClientRect();
    let x = clientX - rect.left;
    let y = clientY - rect.top;
    if (!Number.isFinite(x) || !Number.isFinite(y) || !(rect.width > 0 && rect.height > 0)) {
      const w = this.host.clientWidth || 480;
      const h = this.host.clientHeight || 340;
      x = w / 2;
      y = h * 0.36;
    }
    for (const s of SPARKLES) {
      const el = document.createElement('div');
      el.className = s.heart ? 'pet-sparkle-float is-heart' : 'pet-sparkle-float';
      el.textContent = s.text;
      const dx = s.dx === null ? (Math.random() * 2 - 1) * 13 : s.dx;
      el.style.left = `${(x + dx).toFixed(1)}px`;
      el.style.top = `${(y + s.dy).toFixed(1)}px`;
      el.style.animationDelay = `${s.delay}ms`;
      this.chipLayer.appendChild(el);
      setTimeout(() => el.remove(), 760 + s.delay);
    }
  }

  setReduceMotion(val) {
    this.reduceMotion = !!val;
  }

  // ---- cursor feedback -------------------------------------------------------

  _bindPointer() {
    this._lastPointer = null;
    this._onCanvasMove = (e) => this._pointerFeedback(e.clientX, e.clientY);
    this._onCanvasLeave = () => {
      this._lastPointer = null;
      if (!this.sm.pet) this._setCursor('default');
    };
    this._onWindowRelease = (e) => {
      if (this.canvas.style.cursor !== 'grabbing') return;
      this._setCursor(this.hitTestHead(e.clientX, e.clientY) !== 0 ? 'grab' : 'default');
    };
    this.canvas.addEventListener('pointermove', this._onCanvasMove);
    this.canvas.addEventListener('pointerleave', this._onCanvasLeave);
    window.addEventListener('pointerup', this._onWindowRelease);
    window.addEventListener('pointercancel', this._onWindowRelease);
  }

  _setCursor(cursor) {
    this.canvas.style.cursor = cursor;
  }

  _pointerFeedback(clientX, clientY) {
    const last = this._lastPointer;
    this._lastPointer = { x: clientX, y: clientY };
    const sm = this.sm;
    if (this.isDragging || sm.pet) {
      this._setCursor('grabbing');
      if (sm.pet) this._followPetting(clientX, clientY, last);
      return;
    }
    if (sm.mode === 'break_reminder' && typeof this.hitTestYarnBall === 'function' && this.hitTestYarnBall(clientX, clientY)) {
      this._setCursor('pointer');
      return;
    }
    if (sm.act === 'belly_up' && this._rayHits([this.torsoGroup, this.headGroup], true, clientX, clientY).length > 0) {
      this._setCursor('pointer');
      return;
    }
    this._setCursor(this.hitTestAnySolid(clientX, clientY) ? 'grab' : 'default');
  }

  // The head's projected centre splits the canvas into the two petting sides.
  _followPetting(clientX, clientY, last) {
    if (this.headGroup) this.sm.petSide = clientX > this._headClientX() ? -1 : 1;
    const distance = last ? Math.hypot(clientX - last.x, clientY - last.y) : 0;
    if (distance > 0.5) this._onPettingMove(clientX, clientY, distance);
  }

  // ---- frame loop --------------------------------------------------------------

  _requestFrame() {
    this._rafId = requestAnimationFrame(this._loop);
  }

  _animate(now, syncInit) {
    if (this.disposed) return;
    const step = Math.min(0.05, clamp((now - this._lastTime) / 1000, 0.001, 1));
    this._lastTime = now;
    const flags = this.sm.tick(step, now) || {};
    this._frameNow = now;

    if (!syncInit && this._isCalm(now, flags)) {
      this._halfToggle = !this._halfToggle;
      if (this._halfToggle) {
        this._requestFrame();
        return;
      }
    }

    let w = this.host.clientWidth;
    let h = this.host.clientHeight;
    if (!(w > 0 && h > 0)) {
      if (!syncInit) {
        this._requestFrame();
        return;
      }
      w = this._lastW;
      h = this._lastH;
    }

    const dt = Math.min(this.shell.visualStepCap, Math.max(0.001, (now - this._lastRenderTime) / 1000));
    this._lastRenderTime = now;
    this._syncViewport(w, h);

    this._updatePoseBlends(now, dt, flags);
    this._drainQueues(now);
    this._updateDesk(now, dt, flags);
    this._updatePet(now, dt, flags);
    this.renderer.render(this.scene, this.camera);
    this._updateOverlay(now, dt, flags);

    this._renderedOnce = true;
    if (!syncInit) this._requestFrame();
  }

  _isCalm(now, flags) {
    const sm = this.sm;
    const latest = Math.max(sm.lastKey ?? NEVER, sm.lastMouse ?? NEVER, sm.wokeAt ?? NEVER);
    if (now - latest < ZAMBRI_TIMING.HALF_RATE_IDLE_MS) return false;
    if (this.isDragging || sm.act || sm.tailAct) return false;
    if ((sm.keyboardShock || 0) > 0.004) return false;
    if (flags.postBurstSigh || flags.tailPoked || flags.enterNod) return false;
    if (sm.pet || now < (sm.happyUntil || 0)) return false;
    if (this.particles.length > 0 && !flags.asleep) return false;
    if (this.chips.length > 0) return false;
    return this._speciesCalm(now);
  }

  // The drawing buffer follows the stage; the canvas's CSS size is the style sheet's.
  _syncViewport(width, height) {
    const w = Math.max(120, Math.round(width));
    const h = Math.max(90, Math.round(height));
    const pr = this._pixelRatio;
    const sameBuffer = this.canvas.width === Math.floor(w * pr) && this.canvas.height === Math.floor(h * pr);
    if (w === this._lastW && h === this._lastH && pr === this._lastDpr && sameBuffer) return;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.fov = this.camera.aspect < 1 ? 37 : 29;
    this.camera.updateProjectionMatrix();
    this._lastW = w;
    this._lastH = h;
    this._lastDpr = pr;
  }

  _drainQueues(now) {
    const sm = this.sm;
    for (const ev of sm.consumeLandEvents()) this._onLand(ev, now);
    for (const rel of sm.consumeChipReleases()) this._onChipRelease(rel, now);
    for (const p of sm.consumeParticles()) this.spawnParticle(p.kind);
  }

  _onLand(ev, now) {
    if (this.config.privacyMode) return;
    const k = this._getKeyObj(ev.code);
    if (!k) return;
    k.glow = 1;
    this._tintKey(k);
    if (this.config.showKeyChips !== false) this.spawnKeyChip(ev.code, ev.label, ev.stillHeld, ev.at, now);
  }

  // ---- overlay: key chips -------------------------------------------------------

  spawnKeyChip(code, label, stillHeld, at, now = nowMs()) {
    const k = this._getKeyObj(code);
    if (!k) return;
    for (const c of this.chips) if (!c.gone && c.code === code) c.gone = now;
    const others = this.chips.filter((c) => !c.gone && c.k === k && c.code !== code).length;
    const el = document.createElement('div');
    el.className = 'floating-key-chip';
    el.textContent = label;
    el.style.opacity = '0';
    this.chipLayer.appendChild(el);
    const chip = { el, k, code, born: at, gone: 0, stackOffset: Math.min(2, others) * 26, tapTimer: null };
    const down = this.sm.down;
    if (!(down && down.has(code))) {
      chip.tapTimer = setTimeout(() => {
        chip.tapTimer = null;
        if (!chip.gone) chip.gone = nowMs();
      }, ZAMBRI_TIMING.CHIP_MIN_TAP_MS);
    }
    this.chips.push(chip);
  }

  _onChipRelease(rel, now) {
    const minTap = ZAMBRI_TIMING.CHIP_MIN_TAP_MS;
    for (const chip of this.chips) {
      if (chip.gone || chip.code !== rel.code) continue;
      if (rel.at >= chip.born + minTap) {
        chip.gone = rel.at;
      } else if (!chip.tapTimer) {
        chip.tapTimer = setTimeout(() => {
          chip.tapTimer = null;
          if (!chip.gone) chip.gone = nowMs();
        }, Math.max(16, chip.born + minTap - now));
      }
    }
  }

  _updateChips(now) {
    const T = ZAMBRI_TIMING;
    const down = this.sm.down;
    for (const chip of this.chips) {
      if (chip.gone) continue;
      const age = now - chip.born;
      const held = !!(down && down.has(chip.code));
      if ((!held && age >= T.CHIP_MIN_TAP_MS) || age >= T.HOLD_MAX_MS + 300) chip.gone = now;
    }
    for (let i = this.chips.length - 1; i >= 0; i -= 1) {
      const chip = this.chips[i];
      const out = chip.gone && now >= chip.gone ? (now - chip.gone) / T.CHIP_FADE_OUT_MS : 0;
      if (out >= 1) {
        clearTimeout(chip.tapTimer);
        chip.el.remove();
        this.chips.splice(i, 1);
        continue;
      }
      const p = this._projectToStage(this._v1.set(chip.k.x, 0.72, chip.k.z));
      const fadeIn = clamp((now - chip.born) / T.CHIP_FADE_IN_MS, 0, 1);
      const lift = chip.stackOffset + out * 10;
      const s = chip.el.style;
      s.left = `${p.x.toFixed(1)}px`;
      s.top = `${p.y.toFixed(1)}px`;
      s.transform = `translate(-50%, calc(-100% - ${lift.toFixed(1)}px))`;
      s.opacity = (fadeIn * (1 - out)).toFixed(3);
    }
  }

  clearChipsOnly() {
    for (const chip of this.chips) {
      clearTimeout(chip.tapTimer);
      chip.el.remove();
    }
    this.chips = [];
  }

  clearVisualKeysAndChips() {
    this.clearChipsOnly();
    for (const k of this.uniqueKeys) {
      k.down = false;
      k.glow = 0;
      k.mesh.position.y = CAP_TOP_REST;
      this._tintKey(k);
    }
  }

  // ---- overlay: particles, sleep marks, clock -----------------------------------

  spawnParticle(kind) {
    if (!this.shell.particleKinds.includes(kind)) return;
    const el = document.createElement('div');
    let record;
    if (kind === 'anger') {
      el.className = 'cat-anger-float';
      el.innerHTML = ANGER_MARK_SVG;
      const side = this.DESK_DIR === 1 ? -1 : 1;
      record = { el, kind: 'anger', ox: side * (28 + Math.random() * 10), age: 0, life: 0.92 };
    } else {
      el.className = 'cat-heart-float';
      el.textContent = '♥';
      record = { el, ox: (Math.random() * 2 - 1) * 22, age: 0, life: 1.05 };
    }
    el.style.opacity = '0';
    this.chipLayer.appendChild(el);
    this.particles.push(record);
  }

  _updateParticles(dt) {
    if (this.particles.length === 0) return;
    const head = this._headWorld(this._v2);
    for (let i = this.particles.length - 1; i >= 0; i -= 1) {
      const p = this.particles[i];
      p.age += dt;
      if (p.age >= p.life) {
        p.el.remove();
        this.particles.splice(i, 1);
        continue;
      }
      const prog = p.age / p.life;
      const anger = p.kind === 'anger';
      const up = anger ? this.shell.angerUp : this.shell.heartUp;
      const rise = anger ? 22 : 48;
      const at = this._projectToStage(this._v1.set(head.x, head.y + up, head.z));
      p.el.style.left = `${(at.x + p.ox).toFixed(1)}px`;
      p.el.style.top = `${(at.y - prog * rise).toFixed(1)}px`;
      p.el.style.opacity = (1 - prog ** 1.6).toFixed(2);
    }
  }

  _updateSleepMarks(flags) {
    const el = this.zzzEl;
    if (!flags.asleep) {
      el.style.display = 'none';
      return;
    }
    const [ox, oy, oz] = this.shell.zzzOffset;
    const head = this._headWorld(this._v2);
    const at = this._projectToStage(this._v1.set(head.x + ox, head.y + oy, head.z + oz));
    el.style.display = '';
    el.style.fontSize = `${Math.round(this._lastW * this.shell.zzzFontRatio)}px`;
    el.style.left = `${at.x.toFixed(1)}px`;
    el.style.top = `${at.y.toFixed(1)}px`;
  }

  _updatePomoClock(now) {
    const sm = this.sm;
    const el = this.pomoLedEl;
    if (!sm.pomoPhase || sm.pomoPhase === 'idle') {
      el.style.display = 'none';
      return;
    }
    const r = Math.max(0, Math.ceil(sm.focusRemainingSec || 0));
    const text = `${pad2(Math.floor(r / 60))}:${pad2(r % 60)}`;
    let mode = 'focus';
    if (sm.pomoPaused) mode = 'paused';
    else if (sm.pomoPhase === 'break') mode = 'break';
    const colonOn = !!sm.pomoPaused || this.reduceMotion || Math.floor(now / 500) % 2 === 0;
    const key = `${text}|${mode}|${colonOn ? 1 : 0}`;
    if (key !== this._lastPomoLedKey) {
      el.innerHTML = renderElectronicClockSVG(text, mode, colonOn);
      this._lastPomoLedKey = key;
    }
    el.style.display = '';

    const head = this._headWorld(this._v2);
    const crown = this._v1.set(head.x, head.y + this.shell.clockCrownUp, head.z).project(this.camera);
    const crownPy = ((1 - crown.y) / 2) * this._lastH;
    const anchor = this._v1.set(head.x, head.y + this.shell.clockAnchorUp, head.z).project(this.camera);
    const layout = computeElectronicClockLayout({
      stageW: this._lastW,
      stageH: this._lastH,
      projX: anchor.x,
      projY: anchor.y,
      mmss: text,
      maxPyRatio: this.shell.clockRatio,
      crownPy,
    });
    el.style.width = `${layout.clockW}px`;
    el.style.left = `${layout.left.toFixed(1)}px`;
    el.style.top = `${layout.top.toFixed(1)}px`;
  }

  _updateOverlay(now, dt, flags) {
    this._updatePomoClock(now);
    this._updateSleepMarks(flags);
    this._updateParticles(dt);
    this._updateChips(now);
  }

  _headWorld(target) {
    if (this.headGroup) return this.headGroup.getWorldPosition(target);
    return target.set(0, 2.28, 0.18);
  }

  // A world point in CSS pixels of the stage drawn last.
  _projectToStage(v) {
    v.project(this.camera);
    return { x: ((v.x + 1) / 2) * this._lastW, y: ((1 - v.y) / 2) * this._lastH };
  }

  // ---- hit rectangles -------------------------------------------------------------

  getNormalizedHitRects() {
    const round4 = (v) => Math.round(v * 1e4) / 1e4;
    const rects = [];
    this.scene.updateMatrixWorld(true);
    for (const obj of this._hitRectObjects()) {
      this._box.setFromObject(obj);
      if (this._box.isEmpty()) continue;
      const { min, max } = this._box;
      let x0 = Infinity;
      let y0 = Infinity;
      let x1 = -Infinity;
      let y1 = -Infinity;
      for (let i = 0; i < 8; i += 1) {
        this._v1.set(i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z).project(this.camera);
        const fx = (this._v1.x + 1) / 2;
        const fy = (1 - this._v1.y) / 2;
        x0 = Math.min(x0, fx);
        x1 = Math.max(x1, fx);
        y0 = Math.min(y0, fy);
        y1 = Math.max(y1, fy);
      }
      x0 = clamp(x0 - 0.015, 0, 1);
      y0 = clamp(y0 - 0.015, 0, 1);
      x1 = clamp(x1 + 0.015, 0, 1);
      y1 = clamp(y1 + 0.015, 0, 1);
      if (x1 > x0 && y1 > y0) rects.push({ x: round4(x0), y: round4(y0), w: round4(x1 - x0), h: round4(y1 - y0) });
    }
    const clockRect = this._clockHitRect();
    if (clockRect) rects.push(clockRect);
    return rects;
  }

  _clockHitRect() {
    if (this.pomoLedEl.style.display === 'none') return null;
    const hr = this.host.getBoundingClientRect();
    const cr = this.pomoLedEl.getBoundingClientRect();
    if (!(hr.width > 0 && hr.height > 0 && cr.width > 0 && cr.height > 0)) return null;
    const f = (v) => Math.round(clamp(v, 0, 1) * 1e4) / 1e4;
    return {
      x: f((cr.left - hr.left) / hr.width),
      y: f((cr.top - hr.top) / hr.height),
      w: f(cr.width / hr.width),
      h: f(cr.height / hr.height),
    };
  }

  // ---- disposal ---------------------------------------------------------------------

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    cancelAnimationFrame(this._rafId);
    window.removeEventListener('pointerup', this._onWindowRelease);
    window.removeEventListener('pointercancel', this._onWindowRelease);
    this.clearVisualKeysAndChips();
    for (const p of this.particles) p.el.remove();
    this.particles = [];
    this._disposeSpeciesResources();
    this.renderer.dispose();
    // dispose() leaves the WebGL context alive until the canvas is collected;
    // releasing it now keeps repeated species swaps under the browser's limit.
    this.renderer.forceContextLoss();
  }
}
