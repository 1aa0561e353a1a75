// The renderer layer every species shares (the shell and its frame loop, the
// flat-cel toolkit, the desk gear and the HTML overlay), and on it the cat.
//
// three.js is the page-global `THREE`, loaded before the page scripts.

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
import { computeVirtualDepthGaze } from './gazeMath.js';

let THREE = null;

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

const NEVER = -1e9;
const nowMs = () => performance.now();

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

// ---------------------------------------------------------------------------
// The cat: a plain seated cat shape built with the toolkit (body, head, ears
// and eyes that follow the pointer and close in sleep and blinks).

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

// Headphones and glasses fitted to the cat's head (head group space; x of the
// right side, mirrored for the left; arches listed from the right end to the crown).
const CAT_ACCESSORY_FIT = Object.freeze({
  colours: {
    main: '#6fa382',
    rim: '#1b1a18',
    cushion: '#2a2927',
    accent: '#b6dfc5',
    metal: '#c9cdd3',
    lensOpacity: 0.14,
    gleamOpacity: 0.44,
    cushionOnDark: '#43413e',
    cushionOnLight: '#262523',
  },
  classic: {
    band: [[0.91, -0.02, 0], [0.87, 0.55, 0], [0.45, 0.89, 0], [0, 0.96, 0]],
    bandR: 0.068,
    bandRimR: 0.084,
    bandSegments: [28, 10],
    cup: [0.91, -0.05, 0],
    cupRim: [0.155, 0.265, 0.225],
    cupSize: [0.14, 0.245, 0.205],
    cushion: { size: [0.078, 0.205, 0.175], at: [0.84, -0.05, 0] },
    badge: { size: [0.038, 0.105, 0.105], at: [1.02, -0.05, 0] },
  },
  retro: {
    wire: [[0.89, -0.04], [0.84, 0.53], [0.43, 0.87], [0, 0.94]],
    wireZ: [0.042, -0.042],
    wireR: 0.017,
    wireSegments: [28, 8],
    pad: [0.89, -0.06, 0],
    padSize: [0.195, 0.082],
    padRim: [0.21, 0.092],
    padSides: 24,
    back: { size: [0.14, 0.034], sides: 20, at: [0.945, -0.06, 0] },
  },
  glasses: {
    r: 0.268,
    at: [0.365, 0.125, 0.728],
    turn: [0.04, 0.22],
    frameTube: 0.0165,
    rimTube: 0.0215,
    gleams: [[0.038, 0.17, -0.09, 0.076], [0.017, 0.135, -0.046, 0.052]],
    rivet: { size: [0.023, 0.023, 0.018], at: [0.008, 0.026, 0.012] },
    temple: [[0.62, 0.145, 0.665], [0.835, 0.145, 0.36], [0.855, 0.14, 0.04], [0.79, 0.115, -0.22]],
    templeR: [0.0175, 0.0125],
    templeSegments: [16, 8],
    bridge: [[-0.105, 0.142, 0.788], [0, 0.172, 0.808], [0.105, 0.142, 0.788]],
    bridgeR: [0.019, 0.014],
    order: { lensRim: 7, lens: 7, frame: 8, gleam: 8, rivet: 9, templeRim: 6, temple: 7, bridgeRim: 7, bridge: 8 },
  },
});

export class RariziVevuvCatRenderer extends DeskRenderer {
  _buildModel() {
    const [Rx, Ry, Rz] = this.shell.headR;
    this.M = {
      fur: this._flatMat('#111111', true),
      paw: this._flatMat('#111111'),
      line: this._hullMat('#6d6b65'),
      eyeRing: this._decalMat('#ffffff', 1),
      eyeHole: this._decalMat('#111111', 2),
    };
    this.cat = new THREE.Group();
    this.cat.position.set(0, 0, 0.08);
    this.scene.add(this.cat);

    const sphere = new THREE.SphereGeometry(1, 40, 28);
    this.torso = new THREE.Group();
    const body = new THREE.Mesh(sphere, this.M.fur);
    body.scale.set(0.92, 1.15, 0.72);
    body.position.y = 1.1;
    const bodyRim = new THREE.Mesh(sphere, this.M.line);
    bodyRim.scale.set(0.95, 1.18, 0.75);
    bodyRim.position.y = 1.1;
    this.torso.add(body, bodyRim);
    this.cat.add(this.torso);

    this.head = new THREE.Group();
    this.head.position.set(0, 2.28, 0.1);
    const headMesh = new THREE.Mesh(sphere, this.M.fur);
    headMesh.scale.set(Rx, Ry, Rz);
    const headRim = new THREE.Mesh(sphere, this.M.line);
    headRim.scale.set(Rx + 0.03, Ry + 0.03, Rz + 0.03);
    this.head.add(headMesh, headRim);
    for (const s of [-1, 1]) {
      const ear = new THREE.Mesh(new THREE.ConeGeometry(0.26, 0.5, 24), this.M.fur);
      ear.position.set(s * 0.46, 0.58, -0.04);
      ear.rotation.z = -s * 0.3;
      this.head.add(ear);
    }
    this.eyes = [-1, 1].map((s) => {
      const ring = this._makePatch(this.M.eyeRing, 3);
      const hole = this._makePatch(this.M.eyeHole, 4);
      this.head.add(ring, hole);
      return { s, ring, hole };
    });
    this.headphonesGroup = new THREE.Group();
    this.head.add(this.headphonesGroup);
    this.cat.add(this.head);

    this.petGroup = this.cat;
    this.headGroup = this.head;
    this.torsoGroup = this.torso;
    this.phase = 0;
    this.gazeX = 0;
    this.gazeY = 0;
    this._eyesShut = false;
    this._stageRect = { left: 0, top: 0, width: 0, height: 0 };
    this._layEyes();
    this.pose = { db: 0, stage: 0, pushUp: 0, stretch: 0, roll: 0, lean: 0, sx: 0, breath: 0, bounce: 0 };
    this._buildLegs();
    this._buildYarn();
    this._buildHeadphones();
  }

  _updateDesk(now, dt, flags) {
    this._stepYarnPlay(now, dt, flags);
    super._updateDesk(now, dt, flags);
  }

  _applySkinToModel(skin) {
    this.M.fur.color.set(skin.fur);
    this.M.line.color.set(skin.line);
    const hs = skin.headScale;
    if (hs) this.head.scale.set(hs.x, hs.y, hs.z);
  }

  _layEyes() {
    const closed = this._eyesShut;
    for (const { s, ring, hole } of this.eyes) {
      const cx = s * 0.34 + clamp(0.085 * this.gazeX, -0.09, 0.09);
      const cy = 0.14 + clamp(-0.065 * this.gazeY, -0.07, 0.07);
      const h = closed ? 0.03 : 0.215;
      this._fillPatch(ring, cx, cy, 0.215, h, 0, 0.008);
      this._fillPatch(hole, cx, cy, 0.155, closed ? 0.001 : 0.155, 0, 0.013);
      hole.visible = !closed;
    }
  }

  _updatePet(now, dt, flags) {
    const sm = this.sm;
    this.phase += dt * (flags.asleep ? 0.9 : 1.7);
    const breath = this.reduceMotion ? 0 : Math.sin(this.phase);
    this.torso.scale.set(1 + 0.012 * breath, 1 + 0.012 * breath, 1 + 0.02 * breath);
    this.head.position.y = 2.28 + 0.018 * breath - (flags.asleep ? 0.14 : 0);

    let goalX = 0;
    let goalY = 0;
    if (sm.pointerClient && !flags.asleep) {
      const r = this.host.getBoundingClientRect();
      this._stageRect.left = r.left;
      this._stageRect.top = r.top;
      this._stageRect.width = r.width;
      this._stageRect.height = r.height;
      this.head.getWorldPosition(this.proj).project(this.camera);
      const gaze = computeVirtualDepthGaze(sm.pointerClient, this._stageRect, this.proj.x, this.proj.y);
      if (gaze.valid) {
        goalX = clamp(0.95 * gaze.dirX, -1, 1);
        goalY = clamp(0.95 * gaze.dirY, -1, 1);
      }
    }
    const e = easeFactor(dt, 9);
    this.gazeX += (goalX - this.gazeX) * e;
    this.gazeY += (goalY - this.gazeY) * e;
    this._eyesShut = !!flags.asleep || now < (sm.blinkUntil || 0);
    this._layEyes();
    this._updateAccessories(flags);
    this.cat.updateMatrixWorld(true);
    this._poseLegs(now, dt, flags);
  }

  // Forelimbs, yarn ball and accessories.

  _buildHeadphones() {
    this._buildAccessories(CAT_ACCESSORY_FIT);
  }

  _buildLegs() {
    const rootSphere = new THREE.SphereGeometry(1, 32, 22);
    const footSphere = new THREE.SphereGeometry(1, 40, 28);
    this._legGoalPt = new THREE.Vector3();
    this._legShoulder = new THREE.Vector3();
    this._legBend = new THREE.Vector3();
    this._legRef = new THREE.Vector3(1, 0, 0);
    this._catQuat = new THREE.Quaternion();
    this.vPaws = ['L', 'R'].map((side) => {
      const s = side === 'R' ? 1 : -1;
      const rim = this._makeSausage(this.M.line, 1);
      const core = this._makeSausage(this.M.fur, 2);
      const root = new THREE.Mesh(rootSphere, this.M.fur);
      const foot = new THREE.Group();
      foot.scale.setScalar(0.92);
      const footRim = new THREE.Mesh(footSphere, this.M.line);
      footRim.scale.set(0.216, 0.118, 0.325);
      footRim.position.set(0, -0.012, 0.022);
      footRim.renderOrder = 2;
      const pad = new THREE.Mesh(footSphere, this.M.paw);
      pad.scale.set(0.2, 0.11, 0.31);
      pad.renderOrder = 3;
      foot.add(footRim, pad);
      this.scene.add(rim, core, root, foot);
      const rest = this.REST[side];
      const leg = {
        side,
        s,
        rim,
        core,
        root,
        foot,
        footRim,
        pos: rest.clone(),
        from: rest.clone(),
        lastStrikeSeq: 0,
        up: new THREE.Vector3(s * LEG_UP.x, LEG_UP.y, LEG_UP.z),
        path: new THREE.QuadraticBezierCurve3(new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()),
        outline: 0.028,
      };
      leg.rimRadius = (t) => legRadius(t) + leg.outline * smoothstep(0.3, 0.6, t);
      return leg;
    });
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
      this._pushPawOutsideYarn(leg.pos, leg.s);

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
    const T = ZAMBRI_TIMING;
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

    const since = p ? Math.max(0, now - p.tapAt) : Infinity;
    const target = this._resolveTarget3D(p ? p.target : null, leg.side);
    const keyY = this.KEY_TOP + 0.09;
    if (since < T.STRIKE_MS) {
      const from = leg.from;
      const k = 1 - (1 - Math.min(1, since / 60)) ** 3;
      const apex = Math.max(from.y, keyY + 0.7);
      const y = since < T.RISE_MS
        ? mix(from.y, apex, since / T.RISE_MS)
        : mix(apex, keyY - 0.03, ((since - T.RISE_MS) / T.FALL_MS) ** 2);
      leg.pos.set(mix(from.x, target.x, k), y, mix(from.z, target.z, k));
      return 0;
    }
    if (p && p.held) {
      goal.set(target.x, keyY - 0.04, target.z);
      return 30;
    }
    if (since <= T.STRIKE_MS + T.DWELL_MS) {
      goal.set(target.x, keyY - 0.03, target.z);
      return 26;
    }
    if (flags.isBreak) return this._yarnPlayGoal(leg, now, goal);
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

    leg.outline = mix(0.028, 0.013, Math.max(out, lifted));
    this._shapeSausage(leg.core, path, legRadius, this._legRef);
    this._shapeSausage(leg.rim, path, leg.rimRadius, this._legRef);
    leg.root.position.copy(shoulder);
    leg.root.scale.setScalar(1.02 * legRadius(0));
  }

  _buildYarn() {
    const R = YARN_R;
    this.breakBlend = 0;
    this._yarnWasBreak = false;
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
    this.yarnState = { shown: false, x: 2.2, y: R, z: YARN_Z, r: R };
    this.yarnTailNodes = Array.from({ length: STRAND_NODES }, () => ({
      x: 2.2, y: STRAND_FLOOR, z: YARN_Z, px: 2.2, py: STRAND_FLOOR, pz: YARN_Z,
    }));

    this.yarnGroup = new THREE.Group();
    this.yarnGroup.visible = false;
    this.scene.add(this.yarnGroup);

    const { canvas, ctx, texture } = this._makeCanvasTexture(512);
    this._paintYarn(ctx, canvas.width);
    texture.wrapS = THREE.RepeatWrapping;
    texture.wrapT = THREE.RepeatWrapping;
    texture.encoding = THREE.sRGBEncoding;
    texture.needsUpdate = true;
    this.yarnTexture = texture;
    this.yarnRim = this._hullMat('#1e1d1b');

    const pivot = new THREE.Group();
    pivot.position.set(0, R, YARN_Z);
    const rimTorus = new THREE.TorusGeometry(0.945 * R, 0.041, 10, 36);
    const ribbonTorus = new THREE.TorusGeometry(0.945 * R, 0.029, 10, 36);
    for (const { color, turn } of YARN_RIBBONS) {
      const rim = new THREE.Mesh(rimTorus, this.yarnRim);
      const ribbon = new THREE.Mesh(ribbonTorus, this._flatMat(color));
      rim.rotation.set(...turn);
      ribbon.rotation.set(...turn);
      pivot.add(rim, ribbon);
    }
    pivot.add(new THREE.Mesh(new THREE.SphereGeometry(1.11 * R, 28, 22), this.yarnRim));
    pivot.add(new THREE.Mesh(new THREE.SphereGeometry(R, 28, 22), this._texturedMat(texture)));
    // Far larger than the ball, so a ball on the move is easy to click.
    pivot.add(new THREE.Mesh(new THREE.SphereGeometry(1.62 * R, 14, 12), this._invisibleMat()));
    this.yarnPivot = pivot;

    const shadow = new THREE.Mesh(new THREE.CircleGeometry(1.06 * R, 24), this._softMat({ color: '#1e1d1b', opacity: 0.18 }));
    shadow.rotation.x = -Math.PI / 2;
    shadow.position.set(0, 0.015, YARN_Z);
    this.yarnShadow = shadow;

    this.yarnStrandRim = this._makeStrandTube(this._hullMat('#1e1d1b'));
    this.yarnStrand = this._makeStrandTube(this._flatMat('#ef7560'));
    this.yarnBead = new THREE.Group();
    const bead = new THREE.SphereGeometry(1, 12, 10);
    const beadRim = new THREE.Mesh(bead, this.yarnRim);
    beadRim.scale.setScalar(0.034);
    const beadCore = new THREE.Mesh(bead, this.yarnStrand.material);
    beadCore.scale.setScalar(0.023);
    this.yarnBead.add(beadRim, beadCore);
    this._strandPts = Array.from({ length: STRAND_SAMPLES }, () => new THREE.Vector3());
    this._strandTan = new THREE.Vector3();
    this._strandSide = new THREE.Vector3();
    this._strandUp = new THREE.Vector3();

    this.yarnGroup.add(shadow, pivot, this.yarnStrandRim, this.yarnStrand, this.yarnBead);
  }

  _paintYarn(ctx, size) {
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
  _makeStrandTube(mat) {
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

  _deskBreakEase() {
    return smoothstep(0, 1, this.breakBlend);
  }

  _breakProp() {
    return this.yarnGroup.visible ? this.yarnPivot : null;
  }

  // Frame step of the break blend, the ball, its bats and its strand; runs before the desk moves.
  _stepYarnPlay(now, dt, flags) {
    const isBreak = !!flags.isBreak;
    const R = YARN_R;
    const ball = this.yarn;
    const deskDir = this.DESK_DIR;
    this.breakBlend += ((isBreak ? 1 : 0) - this.breakBlend) * easeFactor(dt, 7.5);
    if (isBreak && !this._yarnWasBreak) this._rollYarnIn(now, deskDir);
    else if (!isBreak && this._yarnWasBreak) {
      ball.leaving = true;
      ball.batSide = null;
      ball.vx = 4.2 * (ball.x >= 0 ? 1 : -1);
      ball.vy = 0.75;
    }
    this._yarnWasBreak = isBreak;

    if (this.yarnGroup.visible) {
      if (this.reduceMotion) {
        ball.x = (isBreak ? 0.18 : 2.5) * deskDir;
        ball.y = R;
        ball.z = YARN_Z;
        this.yarnGroup.visible = isBreak;
      } else {
        this._moveYarn(now, dt);
      }
    }
    if (this.yarnGroup.visible) {
      this._stepStrand(now, dt);
      this._writeStrand();
      this._placeYarn();
    }
    const st = this.yarnState;
    st.shown = this.yarnGroup.visible;
    st.x = ball.x;
    st.y = ball.y;
    st.z = ball.z;
  }

  // A break begins: the ball enters from the side away from the mouse.
  _rollYarnIn(now, deskDir) {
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
    this.yarnGroup.visible = true;
  }

  _moveYarn(now, dt) {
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
      this._stepYarnBat(now);
    } else if (Math.abs(ball.x) > 2.45 || this.breakBlend < 0.02) {
      this.yarnGroup.visible = false;
      return;
    }

    ball.spinZ -= (ball.vx * dt) / R;
    ball.spinX += (0.32 * Math.abs(ball.vx) + 0.4 * Math.max(0, ball.vy)) * dt;
  }

  _stepYarnBat(now) {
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
      this._yarnSound('bat');
    }
    if (age >= YARN_BAT_MS) {
      ball.batSide = null;
      ball.nextBatAt = now + 680 + Math.random() * 480;
    }
  }

  _yarnSound(kind) {
    if (typeof this.handlers.onYarnSound === 'function') this.handlers.onYarnSound(kind);
  }

  // The paw's goal while the cat plays with the ball (rule of the break); returns its rate.
  _yarnPlayGoal(leg, now, goal) {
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

    if (this.reduceMotion) {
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
    const rim = this.yarnStrandRim.geometry.attributes.position.array;
    const core = this.yarnStrand.geometry.attributes.position.array;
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
    this._markRewritten(this.yarnStrandRim.geometry);
    this._markRewritten(this.yarnStrand.geometry);
    this.yarnBead.position.copy(pts[STRAND_SAMPLES - 1]);
  }

  _placeYarn() {
    const R = YARN_R;
    const ball = this.yarn;
    const sc = clamp(1.15 * this.breakBlend, 0.01, 1);
    this.yarnPivot.position.set(ball.x, ball.y, ball.z);
    this.yarnPivot.rotation.set(ball.spinX, 0.25 * Math.sin(0.5 * ball.spinZ), ball.spinZ);
    this.yarnPivot.scale.setScalar(sc);
    this.yarnBead.scale.setScalar(sc);
    const h = Math.max(0, ball.y - R);
    const f = clamp(1 - 0.42 * h, 0.35, 1) * sc;
    this.yarnShadow.position.set(ball.x, 0.015, ball.z);
    this.yarnShadow.scale.set(1.12 * f, 0.82 * f, 1);
    this.yarnShadow.material.opacity = clamp(0.19 * (1 - 0.55 * h), 0.04, 0.19) * sc;
  }

  // Keeps a paw outside the ball while it is on stage.
  _pushPawOutsideYarn(pawPos, sideSign) {
    const ball = this.yarn;
    if (!this.yarnGroup.visible || ball.leaving) return;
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

  hitTestYarnBall(clientX, clientY) {
    if (!this.yarnGroup.visible || this.yarn.leaving) return false;
    return this._rayHits([this.yarnPivot], true, clientX, clientY).length > 0;
  }

  // Tosses the ball toward the other side of the centre; the caller has hit-tested the point.
  pokeYarnBall() {
    const ball = this.yarn;
    if (!this.yarnGroup.visible || ball.leaving) return false;
    const now = nowMs();
    ball.vx = (ball.x >= 0 ? -1 : 1) * (2.25 + Math.random() * 0.55);
    ball.vy = 3.25 + Math.random() * 0.55;
    ball.y = Math.max(ball.y, YARN_R + 0.04);
    ball.pokeAt = now;
    ball.nextBatAt = now + 380;
    ball.batSide = null;
    ball.batApplied = true;
    this.spawnParticle('heart');
    this._yarnSound('poke');
    return true;
  }
}
