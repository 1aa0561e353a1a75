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

// A surface over (u, v) in 0..1 × 0..1, `slices` × `stacks` quads, uv = (u, v).
function parametricGeometry(fn, slices, stacks) {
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

// One spring step: the new velocity under acceleration (goal − position) × K − velocity × C.
const springVelocity = (pos, vel, goal, stiffness, damping, dt) => vel + ((goal - pos) * stiffness - vel * damping) * dt;

// Eases toward a goal at one rate while rising and another while falling.
const easeTwoWay = (value, goal, dt, up, down) => value + (goal - value) * easeFactor(dt, goal > value ? up : down);

// A time field of the machine, or the fallback when it is missing (now for act times, never for events).
const timeOr = (t, now) => (Number.isFinite(t) ? t : now);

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

// ---------------------------------------------------------------------------
// The cat: a seated cat behind its keyboard in one of three skins, posed each
// frame from the machine's flags, acts and the page's drag and petting input.

export class RariziVevuvCatRenderer extends DeskRenderer {
  _buildModel() {
    this._buildMaterials();
    this.cat = new THREE.Group();
    this.cat.position.set(0, 0, 0.08);
    this.scene.add(this.cat);
    this.upper = new THREE.Group();
    this.upper.matrixAutoUpdate = false;
    this.torso = new THREE.Group();
    this.headFix = new THREE.Group();
    this.headFix.matrixAutoUpdate = false;
    this.upper.add(this.torso, this.headFix);
    this.cat.add(this.upper);

    this._unitSphere = new THREE.SphereGeometry(1, 40, 28);
    this._buildBody();
    this._buildHindFeet();
    this._buildHead();
    this._buildMat();
    this._buildTail();

    this.petGroup = this.cat;
    this.headGroup = this.head;
    this.torsoGroup = this.torso;
    this._initChoreography();
    this.pose = { db: 0, stage: 0, pushUp: 0, stretch: 0, roll: 0, lean: 0, sx: 0, breath: 0, bounce: 0 };
    this.breakBlend = 0;
    this.yarn = { pokeAt: NEVER };
    this.yarnState = { shown: false, x: 0, y: 0, z: 0, r: 0 };
    this._buildLegs();
    this._buildYarn();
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
    const halfW = this._spline(BODY_HALF_WIDTH);
    const front = this._spline(BODY_FRONT_Z);
    const back = this._spline(BODY_BACK_Z);
    const geometry = parametricGeometry((u, v, out) => {
      const y = v * BODY_H;
      const a = u * Math.PI * 2;
      const close = Math.sqrt(1 - (1 - Math.min(1, y / 0.12)) ** 2);
      const flare = 1 + 0.34 * smoothstep(1.72, 2.2, y);
      const f = (1 + 0.24 * smoothstep(1.15, 1.95, y))
        * (1 + 0.12 * smoothstep(0.55, 1.4, y) * (1 - smoothstep(1.6, 2.25, y))) * flare;
      const g = 1 + (f / flare - 1) * 0.3;
      const top = 1 - 0.8 * smoothstep(2.17, 2.46, y);
      const fz = front(y);
      const bz = back(y);
      const halfD = (fz - bz) / 2;
      const midZ = (fz + bz) / 2;
      out.set(
        Math.cos(a) * halfW(y) * f * close * top,
        y,
        midZ + 0.1 * (1 - top) + Math.sin(a) * halfD * g * close * top,
      );
    }, 56, 44);
    this.bodyMesh = new THREE.Mesh(geometry, this.M.body);
    this.bodyRest = Float32Array.from(geometry.attributes.position.array);
    this.torso.add(this.bodyMesh);
  }

  _buildHindFeet() {
    const sphere = this._unitSphere;
    this.hindFeet = [-1, 1].map((s) => {
      const group = new THREE.Group();
      group.position.set(s * 0.56, 0.1, 0.28);
      group.scale.setScalar(0.92);
      const thigh = new THREE.Mesh(sphere, this.M.paw);
      thigh.position.set(-s * 0.07, 0.03, -0.14);
      thigh.scale.setScalar(0.001);
      thigh.visible = false;
      const rim = new THREE.Mesh(sphere, this.M.line);
      rim.scale.set(0.218, 0.12, 0.33);
      rim.position.set(0, -0.012, 0.024);
      rim.renderOrder = 0;
      const foot = new THREE.Mesh(sphere, this.M.paw);
      foot.scale.set(0.2, 0.11, 0.31);
      foot.renderOrder = 1;
      group.add(thigh, rim, foot);
      this.cat.add(group);
      return { s, group, thigh };
    });
  }

  _buildHead() {
    const [Rx, Ry, Rz] = this.shell.headR;
    const sphere = this._unitSphere;
    this.head = new THREE.Group();
    this.head.position.set(0, 2.28, 0.1);
    this.headFix.add(this.head);
    this.headMesh = new THREE.Mesh(sphere, this.M.head);
    this.headMesh.scale.set(Rx, Ry, Rz);
    this.head.add(this.headMesh);

    this.muzzleGroup = new THREE.Group();
    for (const [sx, sy, sz, x, y, z] of [[0.16, 0.11, 0.1, -0.105, -0.185, 0.61], [0.16, 0.11, 0.1, 0.105, -0.185, 0.61],
      [0.12, 0.085, 0.095, 0, -0.245, 0.59]]) {
      const pad = new THREE.Mesh(sphere, this.M.muzzle);
      pad.scale.set(sx, sy, sz);
      pad.position.set(x, y, z);
      this.muzzleGroup.add(pad);
    }
    this.muzzleGroup.visible = false;
    this.tongue = new THREE.Mesh(sphere, this.M.tongue);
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
    for (let i = 0; i <= 28; i += 1) {
      const h = (i / 28) * EAR_H;
      points.push(new THREE.Vector2(Math.max(0, profile(h)), h));
    }
    const shell = new THREE.LatheGeometry(points, 32);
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
      const innerMesh = new THREE.Mesh(inner, this.M.earInner);
      innerMesh.renderOrder = 3;
      group.add(new THREE.Mesh(shell, this.M.ear), innerMesh);
      this.ears.add(group);
      return { s, group, inner: innerMesh };
    });
    this.earBaseRotZ = 0.23;
    this.earBaseRotX = 0;
    this.head.add(this.ears);
  }

  _buildWhiskers() {
    this.whiskerGroup = new THREE.Group();
    this.whiskerGroup.visible = false;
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
        pivot.add(new THREE.Mesh(root, this.M.whisker), new THREE.Mesh(tip, this.M.whiskerOut));
        this.whiskerGroup.add(pivot);
      }
    }
    this.head.add(this.whiskerGroup);
  }

  _buildFace() {
    const patch = (mat, order) => {
      const mesh = this._makePatch(mat, order);
      this.head.add(mesh);
      return mesh;
    };
    this.eyes = [-1, 1].map((s) => ({
      s,
      ring: patch(this.M.eyeRing, 3),
      hole: patch(this.M.eyeHole, 4),
      spark: patch(this.M.eyeSpark, 5),
      lid: patch(this.M.lid, 6),
      angryLid: patch(this.M.lid, 6),
      blush: patch(this.M.blush, 4),
    }));
    this.nosePatch = patch(this.M.nose, 5);
    this.foreheadStripes = new THREE.Group();
    for (const [cx, cy, rx, ry, turn] of FOREHEAD_STRIPES) {
      const mesh = this._makePatch(this.M.stripe, 2);
      this._fillPatch(mesh, cx, cy, rx, ry, turn, 0.006);
      this.foreheadStripes.add(mesh);
    }
    this.foreheadStripes.visible = false;
    this.head.add(this.foreheadStripes);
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
    return this._rayHits([this.tailMesh], false, clientX, clientY).length > 0;
  }

  // ---- choreography state ------------------------------------------------------

  _initChoreography() {
    Object.assign(this, {
      turn: 0, nod: 0, tilt: 0, lid: 0, lidDir: 1, gazeX: 0, gazeY: 0, mouseLean: 0, sx: 0, fwd: 0, fwdGoal: 0.16,
      happyBlend: 0, angryBlend: 0, mouseFocusBlend: 0, dragBlend: 0, dragStretch: 0, dragShakeIntensity: 0,
      tailDragLag: 0, bellyBlend: 0, stretchBlend: 0, bellyRubBlend: 0, petSideSmooth: 0, petRubImpulse: 0,
      phase: 0, tailSleepBlend: 0, tailFluffBlend: 0,
      dragSwing: 0, dragSwingVel: 0, dragBounce: 0, dragBounceVel: 0, petSpringPos: 0, petSpringVel: 0,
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

  // Emotion, drag and pose blends: they run before the queues are drained.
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

    const dragging = this.isDragging;
    this.dragBlend = easeTwoWay(this.dragBlend, dragging ? 1 : 0, dt, 14, 11);
    if (!dragging) {
      const v = Math.exp(-12 * dt);
      const o = Math.exp(-14 * dt);
      this.dragVx *= v;
      this.dragVy *= v;
      this.dragOffsetX *= o;
      this.dragOffsetY *= o;
    }
    const swingGoal = dragging ? clamp(-0.22 * this.dragVx, -0.52, 0.52) : 0;
    this.dragSwingVel = springVelocity(this.dragSwing, this.dragSwingVel, swingGoal, 145, 11.2, dt);
    this.dragSwing = clamp(this.dragSwing + this.dragSwingVel * dt, -0.68, 0.68);
    const swing = this.dragSwing;
    this.dragStretch += ((dragging ? clamp(0.09 * this.dragVy, -0.14, 0.26) : 0) - this.dragStretch) * easeFactor(dt, 12);
    this.dragBounceVel = springVelocity(this.dragBounce, this.dragBounceVel, 0, 205, 13.0, dt);
    this.dragBounce = clamp(this.dragBounce + this.dragBounceVel * dt, -0.34, 0.34);
    const shakeGoal = dragging ? Math.max(smoothstep(1.5, 3.6, Math.abs(this.dragVx)), smoothstep(0.28, 0.5, Math.abs(swing))) : 0;
    this.dragShakeIntensity = easeTwoWay(this.dragShakeIntensity, shakeGoal, dt, 12, 6);
    this.tailDragLag += (1.2 * swing - this.tailDragLag) * easeFactor(dt, 7.5);
    this.db = smoothstep(0, 1, this.dragBlend);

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
    this.matAmount = smoothstep(0.28, 0.9, this.stage) * clamp(1 - smoothstep(0, 0.5, this.dragBlend), 0, 1);
  }

  _updateDesk(now, dt, flags) {
    this._stepYarnPlay(now, dt, flags);
    super._updateDesk(now, dt, flags);
  }

  _deskVisibility() {
    return 1 - Math.max(smoothstep(0, 0.68, this.dragBlend), smoothstep(0, 0.42, this.stage));
  }

  _mouseWiggleBlocked(flags) {
    return !!flags.isBreak || this.stage > 0.05;
  }

  _bellyUpBlend() {
    return this.bellyBlend;
  }

  _speciesCalm() {
    const near = (v, tol) => Math.abs(v) <= tol;
    return near(this.dragBlend, 0.004) && near(this.dragSwing, 0.004) && near(this.dragBounce, 0.004)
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
    if (this._breakProp()) objects.push(this.yarnGroup);
    return objects;
  }

  // ---- one drawn frame ---------------------------------------------------------

  _updatePet(now, dt, flags) {
    const sm = this.sm;
    const still = this.reduceMotion;
    const db = this.db;
    const stage = this.stage;
    const stretch = this.stretchAmt;
    const swing = this.dragSwing;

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

    const sag = db * (1 + 0.45 * Math.max(0, this.dragStretch));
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
    const justPoked = playing && now - timeOr(this.yarn.pokeAt, NEVER) < 340;
    this._moveEars(now, dt, flags, { db, stretch, playing, justPoked, sighProgress, shock });
    this._updateLidsAndGaze(now, dt, flags, { db, swing, playing, justPoked });
    this._layFace(flags);

    Object.assign(this.pose, { db, stage, pushUp, stretch, roll, lean: this.fwd, sx: this.sx, breath, bounce });
    this.cat.updateMatrixWorld(true);
    this._poseLegs(now, dt, flags);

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
    const petted = !!sm.pet;
    if (this._wasPetted && !petted) this.petSpringVel += 6.4;
    this._wasPetted = petted;
    this.petSpringVel = springVelocity(this.petSpringPos, this.petSpringVel, petted ? -0.14 : 0, 185, 13.5, dt);
    this.petSpringPos = clamp(this.petSpringPos + this.petSpringVel * dt, -0.32, 0.26);
    this.petRubImpulse *= Math.exp(-6.5 * dt);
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
    const ds = this.dragStretch;
    const kick = this.dragBounce;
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
      clamp(-0.042 * this.dragVy, -0.14, 0.14) * db - (0.56 + (still ? 0 : 0.038 * Math.sin(now / 760))) * stage,
      -0.2 * swing * db - 0.14 * stage,
      roll + (1.45 + bellySway) * stage,
    );
    cat.position.set(
      0.62 * this.dragOffsetX * db + 0.48 * Math.sin(roll) + 1.16 * stage,
      db * (0.44 - 0.34 * this.dragOffsetY + (still ? 0 : 0.03 * Math.sin(now * 0.0085)))
        + 0.15 * this.dragBounce + (0.54 - 0.8 * land) * stage - 0.04 * crouch,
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
    return !!flags.isBreak && this.breakBlend > 0.12 && !!this.yarnState.shown;
  }

  // Leans the upper body toward far keys and the mouse; returns the effective sideways shift.
  _leanAndShift(now, dt, flags, { stretch, tremor, playing }) {
    const sm = this.sm;
    let reach = 0;
    for (const vp of this.vPaws) if (vp.pos.z > 0.86) reach += vp.pos.x - this.REST[vp.side].x;
    let far = -Infinity;
    for (const side of ['L', 'R']) {
      const p = sm.paws && sm.paws[side];
      if (p && (p.held || now - timeOr(p.tapAt, NEVER) < 260)) far = Math.max(far, this._resolveTarget3D(p.target, side).z);
    }
    if (far > -Infinity) this.fwdGoal = clamp(0.14 + 0.32 * (far - this.KB.z0), 0.14, 0.42);
    const yarnLean = playing ? clamp(0.08 * this.yarnState.x, -0.08, 0.08) : 0;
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
    L.drag = this.dragBlend;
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
    const dynamic = this.dragBlend > 0.01 || !!act || this.stretchAmt > 0.01 || flop > 0.01 || this.tailFluffBlend > 0.01;

    let turn = 0;
    if (!still) {
      let sway = playing ? Math.sin(now / 420) * 0.095 : Math.sin(now / 900) * 0.05;
      if (this.happyBlend > 0.02) sway += Math.sin(now / 260) * 0.14 * this.happyBlend;
      if (this.angryBlend > 0.05 && act !== 'slam_key' && act !== 'tap_key') sway += Math.sin(now / 95) * 0.16 * this.angryBlend;
      turn = sway * (1 - this.tailSleepBlend) * (1 - this.dragBlend) + (flags.typing ? Math.sin(now / 160) * 0.03 : 0);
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
    const ball = this.yarnState;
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
    else if (db > 0.2) nod = 0.24 + clamp(-0.05 * this.dragVy, -0.14, 0.16);
    else if (crouch > 0.15) nod = 0.28 * crouch;
    else if (stage > 0.2) nod = 0.22;
    else if (stretch > 0.2) nod = -0.22 * stretch;
    else if (flags.happy) nod = -0.15 - 0.32 * Math.max(0, -P);
    else if (flags.isBreak) nod = clamp(0.36 - 0.58 * (ball.y - ball.r), -0.18, 0.38);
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
    const ball = this.yarnState;
    let gx = 0;
    let gy = 0;
    if (flags.asleep || flags.happy) {
      gx = 0;
    } else if (db > 0.18) {
      gx = clamp(-1.8 * swing, -0.88, 0.88);
      gy = -0.58 + clamp(-0.08 * this.dragVy, -0.22, 0.26);
    } else if (flags.tailPoked) {
      gx = 0.85 * dir;
      gy = -0.22;
    } else if (playing) {
      gx = clamp(1.05 * ball.x, -1, 1);
      gy = clamp(0.85 - 1.15 * (ball.y - ball.r), -0.35, 0.95);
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

  setDragState(active) {
    const next = !!active;
    if (this.isDragging && !next) this.dragBounceVel = -5.0;
    else if (!this.isDragging && next) this.dragSwingVel += (Math.random() - 0.5) * 1.1;
    super.setDragState(next);
  }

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
    return this._rayHits([this.torso, this.head], true, clientX, clientY).length > 0;
  }

  _disposeSpeciesResources() {
    for (const c of [this.coat.body, this.coat.head, this.coat.tail, this.floorShadowTex, this.matTex, this.matShadowTex]) {
      c.texture.dispose();
    }
    this.yarnTexture.dispose();
  }

  // Forelimbs, yarn ball and accessories.

  _buildHeadphones() {
    this._buildAccessories(CAT_ACCESSORY_FIT);
  }

  _buildLegs() {
    const rootSphere = new THREE.SphereGeometry(1, 32, 22);
    const footSphere = this._unitSphere;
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
