// The renderer layer every species shares: the shell and its frame loop, the
// desk gear, and the headphones and glasses; it owns its HTML overlay
// (deskOverlay.js), its hit testing (deskHits.js) and the pointer and the lift
// (deskPointer.js) as objects. A species renderer subclasses `DeskRenderer`,
// states what differs from the cat in `static SPECIES_VALUES` (the table
// `DESK_VALUES` below) and overrides only the hooks of `DESK_HOOKS`; both are
// checked when the first renderer of a class is built. Props of a species
// (the yarn ball, the firefly, the corner web, the mini spider, the duck)
// are `DeskProp` objects.
//
// three.js is the page-global `THREE`, which the layer binds (layerBasics.js)
// when a renderer is built; the modelling toolkit is flatCel.js.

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
import { ContourHalo } from './contourHalo.js';
import {
  THREE, bindThree, clamp, mix, smoothstep, easeFactor, NEVER, nowMs, springVelocity,
} from './layerBasics.js';
import {
  parametricGeometry, markRewritten, roundedSlab, spline, makeSausage, laySausage, shapeSausage, makePatch, layPatch, fillPatch,
} from './flatCel.js';
import { mergeGeometries, JoinedParts } from './joinedParts.js';
import { DeskOverlay } from './deskOverlay.js';
import { DeskHits } from './deskHits.js';
import { DeskPointer, DeskDrag, CURSOR_RULES } from './deskPointer.js';

export {
  THREE, clamp, mix, smoothstep, easeFactor, NEVER, nowMs, springVelocity, easeTwoWay,
} from './layerBasics.js';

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

const ANGER_MARK_PATH = 'M5 10.5 Q10.5 10.5 10.5 5 M23 10.5 Q17.5 10.5 17.5 5 M5 17.5 Q10.5 17.5 10.5 23 M23 17.5 Q17.5 17.5 17.5 23';
const ANGER_MARK_SVG = '<svg width="22" height="22" viewBox="0 0 28 28" xmlns="http://www.w3.org/2000/svg">'
  + `<path d="${ANGER_MARK_PATH}" fill="none" stroke="#1e1d1b" stroke-width="5.2" stroke-linecap="round"/>`
  + `<path d="${ANGER_MARK_PATH}" fill="none" stroke="#e85a4f" stroke-width="2.7" stroke-linecap="round"/>`
  + '</svg>';

function prefersReducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

// Scratch of _layLimb: the path's points and the outline of the frame.
const LIMB_LAID = new Float64Array(10);

// A colour text as three.js reads it, or null for text it cannot read (which
// three.js would only warn about, leaving a colour unchanged).
function readColour(text) {
  const t = text.trim();
  if (HEX_COLOUR.test(t)) return new THREE.Color(t);
  const name = t.toLowerCase();
  return Object.prototype.hasOwnProperty.call(THREE.Color.NAMES, name) ? new THREE.Color(name) : null;
}

// A cap's triangles (unindexed) without those of its underside, which the keyboard base always hides.
function capTop(geometry) {
  const flat = geometry.index ? geometry.toNonIndexed() : geometry;
  const src = flat.attributes.position.array;
  const bottom = geometry.boundingBox.min.y;
  const onBottom = (i) => Math.abs(src[i + 1] - bottom) < 1e-6;
  const kept = [];
  for (let i = 0; i < src.length; i += 9) {
    if (onBottom(i) && onBottom(i + 3) && onBottom(i + 6)) continue;
    for (let k = 0; k < 9; k += 1) kept.push(src[i + k]);
  }
  const top = new THREE.BufferGeometry();
  top.setAttribute('position', new THREE.BufferAttribute(Float32Array.from(kept), 3));
  return top;
}

const materialsOf = (node) => (Array.isArray(node.material) ? node.material : [node.material]).filter(Boolean);
const texturesOf = (material) => Object.values(material).filter((value) => value && value.isTexture);

// Frees each of `things` (geometries, materials, textures) that `freed` does not hold yet, and
// notes it there: what meshes share, or a prop and the scene both hold, is freed once.
export function freeOnce(freed, ...things) {
  for (const thing of things) {
    if (!thing || freed.has(thing)) continue;
    freed.add(thing);
    thing.dispose();
  }
}

// Frees every geometry, material and texture under an object.
export function disposeObjectTree(root, freed = new Set()) {
  if (!root) return;
  root.traverse((node) => {
    freeOnce(freed, node.geometry);
    for (const material of materialsOf(node)) freeOnce(freed, ...texturesOf(material), material);
  });
}

// ---------------------------------------------------------------------------
// Per-species values.
//
// These are the cat's. A species renderer declares `static SPECIES_VALUES`
// with only the entries that differ; nested records merge key by key (a
// species gives `caps: { rest: 0.15 }` and keeps the other cap values), lists
// are replaced whole. A key this table lacks, or a choice it does not offer,
// throws when the first renderer of the class is built.

export const DESK_VALUES = deepFreeze({
  // Camera position and look-at point (world units; the camera never moves).
  cam: [0, 5.0, 10.2],
  look: [0, 1.35, 0.45],
  viewport: {
    // Vertical field of view in degrees, and the one used while the stage is taller than wide.
    fov: 29,
    fovTall: 37,
    // Where the stage size comes from: the host's client size, or its bounding box rounded.
    source: 'client',
    // A host without size: 'skip' draws nothing in that frame (the first frame takes the last
    // size), 'fallback' draws 480 wide and 0.72 of the width high, 'min' draws at the minimum.
    noSize: 'skip',
    // The drawing buffer's minimum size in CSS pixels.
    minW: 120,
    minH: 90,
  },
  // Cap of the visual step in seconds (the machine's step is always capped at 0.05 s).
  visualStepCap: 0.08,
  // When the machine's land events, chip releases and particle requests are taken: 'drawn'
  // (after the pose blends, in drawn frames only, so events wait while frames are skipped) or
  // 'every' (every frame, right after the machine's step and before the half-rate test).
  drainQueues: 'drawn',
  // Half-rate drawing. A frame is calm after HALF_RATE_IDLE_MS since the latest of the machine
  // fields `since`, with the machine's `calm` flag when `flag` is set, not dragged, not petted
  // when `unpetted` is set, no key chips, no particles (allowed while asleep with
  // `particlesAsleep`), and the species' own `_speciesCalm`.
  calm: { since: ['lastKey', 'lastMouse', 'wokeAt'], flag: false, unpetted: true, particlesAsleep: true },

  // Skins. With `fixedSkin` null a config patch's `skin` switches the skin (`setSkin`: the
  // model's `_applySkinToModel`, the hit colour, the desk theme, the halo), and the first skin
  // is the config's or `defaultSkin`. A species with a fixed skin id takes that record's hit
  // colour and halo once, and reapplies the desk theme and the accessory on every patch.
  fixedSkin: null,
  defaultSkin: 'liquid_black',
  // The outline halo: a 1 px rim in the skin's halo colour around everything drawn.
  halo: true,

  // Desk: the world size of a keyboard unit, z of the key rows' pet-side edge, the height
  // paws aim at, and the keyboard's offset from the stage centre away from the mouse.
  unit: 0.18,
  z0: 0.92,
  keyTop: 0.2,
  deskDx: 0.2825,
  // Whether the desk has its 3D mouse (the spider's mini spider stands in for it), and its depth.
  mouse: true,
  mouseZ: 1.08,
  // The paws' rest points.
  restL: [-0.24, 0.11, 0.76],
  restR: [0.24, 0.11, 0.76],
  // Keyboard bases: slab height and the height they stand at.
  base: { height: 0.1, y: 0 },
  // Keycaps: how much smaller than their units, corner radius, cap height at rest and pressed,
  // and whether every cap has its own colour object (else one per role, shared).
  caps: { inset: 0.038, radius: 0.036, rest: 0.145, pressed: 0.1, ownColours: false },
  // Key press: with `rate` 0 a pressed cap sinks at once, else its `press` (0..1) eases at that
  // rate; `squash` is the cap's height scale at full press.
  keyPress: { rate: 0, squash: 1 },
  // Key glow while pressed: 'keep', 'full' (held at 1), 'fall' (heldRate per second) or 'rise'
  // (heldRate of the rest per frame); once released: 'linear' (falls fallRate per second) or
  // 'ease' (eases to 0 at rate fallRate).
  keyGlow: { held: 'keep', heldRate: 0, fall: 'linear', fallRate: 5 },
  // A landing lights its cap (the spider's caps light from its legs instead).
  landLights: true,
  // `clearVisualKeysAndChips` also returns the caps to rest (off: it removes the chips only).
  keysClearWithChips: true,
  // A change of handedness or keypad clears key visuals and chips (the mouse always moves).
  deskChangeClears: true,
  // Privacy: 'on' clears key visuals and chips when privacy mode is switched on; 'while'
  // removes the chips on every config patch while it is on.
  privacyClears: 'on',
  // Desk colours before the first desk theme is applied.
  initialDesk: {
    base: '#1e1d1b',
    plain: '#fffdf9',
    mod: '#f1ece0',
    accent: '#f39c2b',
    mouseBody: '#fffdf9',
    mouseRim: '#1e1d1b',
    mouseLine: '#1e1d1b',
    mouseWheel: '#f39c2b',
  },
  // Desk motion: the strike jolt, the keyboard shock's wobble, how far the hidden keyboard
  // sinks, how far the machine's `thump` dips it, how far the hidden mouse sinks, the mouse's
  // easing rate toward its goal (0: placed directly), and a pressed mouse's share of the hit
  // colour and its height scale.
  desk: { jolt: true, shock: true, sink: 0.26, thump: 0, mouseSink: 0.24, mouseEase: 0, pressTint: 1, pressSquash: 1 },

  // Headphones and glasses fitted to the head (head group space; x of the right side, mirrored
  // for the left; arches listed from the right end to the crown): materials' first colours,
  // and the shapes and places of the three models (see _buildAccessories).
  accessory: {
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
  },

  // Modelling: the head ellipsoid and the limits of a face patch's centre; segments of a sausage tube.
  headR: [0.88, 0.68, 0.72],
  patchLimitX: [-0.78, 0.78],
  patchLimitY: [-0.58, 0.58],
  sausageSegments: 48,

  // Head hit tests answer 0 in these machine modes.
  headHitModes: ['sleepy', 'break_reminder'],
  // Drag: clamps of the velocity (stage widths per second) and the offset; on a lift, the spread
  // of the random swing kick and a bounce kick; on a set-down, the bounce velocity, set or
  // added (`dropAdds`). The lift's springs (DeskDrag.step): the blend's rates in and out,
  // the rates at which a set-down's velocity and offset die away, the swing (goal = −gain ×
  // sideways velocity within ±max, its spring, ±limit), the stretch (goal = gain × vertical
  // velocity within min..max, eased at rate) and the bounce's spring.
  drag: {
    maxSpeed: 8,
    maxOffset: 1,
    liftSwing: 1.1,
    liftBounce: 0,
    dropBounce: -5,
    dropAdds: false,
    blend: [14, 11],
    settle: [12, 14],
    swing: { gain: 0.22, max: 0.52, stiffness: 145, damping: 11.2, limit: 0.68 },
    stretch: { gain: 0.09, min: -0.14, max: 0.26, rate: 12 },
    bounce: { stiffness: 205, damping: 13.0, limit: 0.34 },
  },
  // Whether a tap on the pet squashes it and shows the sparkles (the frog has no tap reaction).
  tapImpact: true,
  // Pointer feedback: the cursor rules tried in order (CURSOR_RULES), whether petting follows the
  // pointer (petted side and rub), the petted side's sign (+1: a pointer right of the head centre
  // is −1), and whether a lift or set-down, leaving the canvas, and a release anywhere in the
  // window set the cursor.
  cursor: {
    rules: ['held', 'breakProp', 'bellyUp', 'solid'],
    followPetting: true,
    petSideSign: 1,
    onDrag: true,
    onLeave: true,
    windowRelease: true,
  },

  // Overlay: the particle kinds shown, and each kind's element, life (s), horizontal offset
  // (`ox` 'spread': base ± spread px; 'mouseSide': base + 0..spread px on the mouse's side),
  // anchor above `_headWorld`, rise (px), sideways sway (px), fade ('fall': 1 − p^1.6; 'swell':
  // fades in, then out) and whether it shows under reduced motion (`still`).
  particleKinds: ['heart', 'anger'],
  particles: {
    heart: {
      className: 'cat-heart-float', text: '♥', svg: '', life: 1.05, ox: 'spread', base: 0, spread: 22,
      anchor: [0, 0.85, 0], rise: 48, sway: 0, fade: 'fall', still: true,
    },
    anger: {
      className: 'cat-anger-float', text: '', svg: ANGER_MARK_SVG, life: 0.92, ox: 'mouseSide', base: 28, spread: 10,
      anchor: [0, 0.56, 0], rise: 22, sway: 0, fade: 'fall', still: true,
    },
    croak_note: {
      className: 'frog-croak-note', text: '♪', svg: '', life: 1.35, ox: 'spread', base: 34, spread: 7,
      anchor: [0, 0.55, 0], rise: 42, sway: 8, fade: 'swell', still: false,
    },
  },
  // Tap sparkles: offsets (dx null: random within ±sparkleJitter), delays and texts; the tap
  // point used when the tap has none: half the stage width and `y` of its height, the stage
  // from the host (else w × h) or, with `lastStage`, the stage drawn last.
  sparkles: [
    { dx: -18, dy: -12, delay: 0, text: '✦', heart: false },
    { dx: 18, dy: -18, delay: 65, text: '♥', heart: true },
    { dx: null, dy: -24, delay: 110, text: '✦', heart: false },
  ],
  sparkleJitter: 13,
  sparkleFallback: { w: 480, h: 340, y: 0.36, lastStage: false },
  // Sleep marks: offset from `_headWorld` and font size as a share of the stage width.
  zzzOffset: [0.55, 0.5, 0],
  zzzFontRatio: 0.055,
  // LED clock: anchor and crown heights above `_headWorld`, the layout's height ratio, and the
  // padding of its hit rectangle (null: its own box, each value clamped to 0..1).
  clock: { anchorUp: 1.24, crownUp: 0.92, ratio: 0.34, hitPad: null },
  // Key chips. birth: the land event's time ('event') or the frame's ('frame'). reuse: a live
  // chip of the same code is reborn instead of a new one. match: chips of a code are those of
  // that code, or of its key object ('key'). endOlder: a new chip ends the live ones it matches.
  // stack: lift per live chip of another code on the key ('otherCodes', at most stackMax), on the
  // same key ('sameKey'), on keys within 0.35 ('near'), or 'none'. tap: a key no longer held when
  // its chip is made ends it after CHIP_MIN_TAP_MS by a 'timer', by an end time ('endTime'), or
  // leaves it to the watchdog ('none'). held: from the machine's `down` map or the event's
  // `stillHeld`. release: 'at' ends it at the release's time (a timer when too young), 'minTap' at
  // the earliest CHIP_MIN_TAP_MS after birth, 'timer' now (a timer when too young). limit: live and
  // fading chips kept, the oldest removed first. labelFallback: an empty label shows the key's.
  chips: {
    birth: 'event',
    reuse: false,
    match: 'code',
    endOlder: true,
    stack: 'otherCodes',
    stackPx: 26,
    stackMax: 2,
    tap: 'timer',
    held: 'down',
    release: 'at',
    limit: Infinity,
    labelFallback: false,
  },
});

// The choices of the values that take one of a few words.
const VALUE_CHOICES = Object.freeze({
  'viewport.source': ['client', 'box'],
  'viewport.noSize': ['skip', 'fallback', 'min'],
  drainQueues: ['drawn', 'every'],
  'keyGlow.held': ['keep', 'full', 'fall', 'rise'],
  'keyGlow.fall': ['linear', 'ease'],
  privacyClears: ['on', 'while'],
  'chips.birth': ['event', 'frame'],
  'chips.match': ['code', 'key'],
  'chips.stack': ['otherCodes', 'sameKey', 'near', 'none'],
  'chips.tap': ['timer', 'endTime', 'none'],
  'chips.held': ['down', 'event'],
  'chips.release': ['at', 'minTap', 'timer'],
});

// Records a species may add entries to (its own particle kinds).
const OPEN_RECORDS = new Set(['particles']);

function deepFreeze(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const v of Object.values(value)) deepFreeze(v);
  }
  return value;
}

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function mergeValues(base, extra, path, owner) {
  const out = { ...base };
  for (const [key, value] of Object.entries(extra)) {
    const where = path ? `${path}.${key}` : key;
    if (!Object.hasOwn(base, key)) {
      throw new Error(`${owner}: unknown species value "${where}"${nearestName(key, Object.keys(base))}`);
    }
    if (isRecord(base[key]) && !OPEN_RECORDS.has(where)) {
      if (!isRecord(value)) throw new Error(`${owner}: species value "${where}" must be a record`);
      out[key] = mergeValues(base[key], value, where, owner);
    } else if (isRecord(base[key])) {
      out[key] = { ...base[key] };
      for (const [kind, record] of Object.entries(value)) {
        out[key][kind] = Object.hasOwn(base[key], kind) ? mergeValues(base[key][kind], record, `${where}.${kind}`, owner) : record;
      }
    } else {
      out[key] = value;
    }
  }
  return out;
}

function checkChoices(values, owner) {
  for (const [where, choices] of Object.entries(VALUE_CHOICES)) {
    const value = where.split('.').reduce((v, k) => v[k], values);
    if (!choices.includes(value)) {
      throw new Error(`${owner}: species value "${where}" is "${value}", not one of ${choices.join(', ')}`);
    }
  }
  for (const rule of values.cursor.rules) {
    if (!Object.hasOwn(CURSOR_RULES, rule)) throw new Error(`${owner}: unknown cursor rule "${rule}"`);
  }
}

// ---------------------------------------------------------------------------
// Species hooks.
//
// The layer's methods a species renderer may override, each with what it is
// for; the layer's own versions are a plain pet's (no model, no props). A
// species overrides nothing else of the layer. Every other method of a
// species is its own, and one whose name is a hook's misspelt (one letter
// off, swapped, or differing in case or underscores) is taken for a mistake.
// Both are checked when the first renderer of a class is built.

export const DESK_HOOKS = Object.freeze({
  // Construction, in this order inside the layer's constructor.
  _buildUnderlay: 'puts layers into the host under the WebGL canvas (the spider\'s web canvas)',
  _buildModel: 'builds materials, the model and its props; sets petGroup, headGroup, torsoGroup, headphonesGroup through _buildAccessories, and vPaws (records with side and pos) for forepaws',
  _skinRecord: 'answers the skin record setSkin takes for a skin id (the capybara keeps its one skin whatever the id)',
  _applySkinToModel: 'paints a skin\'s coat and sets its colours and shapes (setSkin calls it)',
  _applyDeskDir: 'mirrors the species\' own parts by DESK_DIR once the desk is placed (every config patch)',
  _onDeskChange: 'follows a change of handedness or keypad once the desk moved (the spider sends its mini spider home)',

  // The frame, in this order.
  _everyFrame: 'runs in every frame right after the machine\'s step, drawn or skipped, before the queues (the spider\'s legs)',
  _speciesCalm: 'answers the species\' own conditions of a calm frame (half-rate drawing)',
  _updatePoseBlends: 'eases what a drawn frame needs before the queues are drained (the cat\'s emotion, drag and pose blends)',
  _updatePet: 'poses the model, after the props and the desk moved and before the scene is drawn',
  _updateSpeciesOverlay: 'places overlay elements of the species\' own after the layer\'s (the frog\'s bursts)',

  // The desk.
  _deskVisibility: 'answers 0..1, how much of the desk shows (lifts and poses shrink it away)',
  _deskBreakEase: 'answers 0..1, how far the keyboard has slid aside for a break (the cat\'s yarn lane)',
  _mouseWiggleBlocked: 'answers whether the mouse ignores the machine\'s wiggle in this frame',
  _deskHitBlocked: 'answers whether keys and mouse take no hits (the cat lying belly-up)',
  _addPressedKeys: 'adds to a set the key objects the species presses besides the held codes (the spider\'s legs)',
  _onKeyLanded: 'does what a landing on a key does besides lighting it and its chip (the frog\'s slap burst)',
  _resolveTarget3D: 'answers the desk point {x, z} a paw aims at for the machine\'s paw target',

  // Hit tests and overlay anchors.
  _headWorld: 'writes the world point overlays float above (hearts, sleep marks, clock, petting side; the spider\'s body)',
  _clockPoints: 'writes the LED clock\'s anchor and crown world points',
  _headHitObjects: 'answers what head hit tests cast their ray against',
  _breakProp: 'answers the break prop (a DeskProp) while it is on stage, else null',
  _hitRectObjects: 'answers the objects reported as hit rectangles (the clock follows them)',
  hitTestHead: 'the contract operation, where a species\' head rule is not the layer\'s (the spider)',
  hitTestSleepBody: 'the contract operation, where a species\' sleeping body is not petGroup (the spider)',
  hitTestMouse: 'the contract operation, for a species without the 3D mouse (the spider\'s mini spider)',
  hitTestAnySolid: 'the contract operation, where a species\' solid parts are not the layer\'s (the spider\'s web)',
  getNormalizedHitRects: 'the contract operation, for a species measuring its own boxes (the spider)',

  // Interaction.
  _onPetImpact: 'squashes the pet on a tap (side −1, +1 or 0)',
  _onPettingMove: 'rubs while a petting pointer moved distancePx',
  _onDragStateChange: 'does what a lift (true) or set-down (false) does besides the kicks and cursor (the spider clears its trail)',

  // The accessory.
  _accessoryColour: 'reads an accessory colour text into a three.js colour, or null to leave the colour as it is',
  _tintAccessory: 'derives the accessory\'s materials from its main colour',
  _updateAccessories: 'shows or hides the accessory in every drawn frame',

  // Clearing and disposal.
  _onClearKeysAndChips: 'clears the species\' own key visuals with the keys and chips (the frog\'s bursts)',
  _disposeSpeciesResources: 'frees, with `freeOnce`, what the species built outside its props and scene (its painted textures)',
});

// Damerau-Levenshtein distance of two names (2 for any whose lengths differ by more than one).
function nameDistance(a, b) {
  if (Math.abs(a.length - b.length) > 1) return 2;
  const d = Array.from({ length: a.length + 1 }, (_, i) => [i, ...new Array(b.length).fill(0)]);
  for (let j = 1; j <= b.length; j += 1) d[0][j] = j;
  for (let i = 1; i <= a.length; i += 1) {
    for (let j = 1; j <= b.length; j += 1) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.length][b.length];
}

const foldName = (name) => name.replace(/_/g, '').toLowerCase();

function nearestName(name, names) {
  const match = names.find((n) => nameDistance(foldName(name), foldName(n)) <= 1);
  return match ? ` (did you mean "${match}"?)` : '';
}

function checkHooks(cls, layerProto) {
  for (let proto = cls.prototype; proto && proto !== layerProto; proto = Object.getPrototypeOf(proto)) {
    for (const name of Object.getOwnPropertyNames(proto)) {
      if (name === 'constructor' || Object.hasOwn(DESK_HOOKS, name)) continue;
      if (name in layerProto) {
        throw new Error(`${cls.name} overrides ${name}, which is not a species hook (see DESK_HOOKS)`);
      }
      const hook = Object.keys(DESK_HOOKS).find((h) => nameDistance(foldName(name), foldName(h)) <= 1);
      if (hook) throw new Error(`${cls.name} defines ${name}, a misspelt species hook? (did you mean "${hook}"?)`);
    }
  }
}

// The merged values of a species class, checked with its hooks once per class.
const valuesByClass = new WeakMap();

export function speciesValues(cls) {
  let values = valuesByClass.get(cls);
  if (values) return values;
  const layer = DeskRenderer;
  if (cls !== layer && !(cls.prototype instanceof layer)) throw new Error(`${cls.name} is not a DeskRenderer`);
  const chain = [];
  for (let c = cls; c !== layer; c = Object.getPrototypeOf(c)) chain.unshift(c);
  values = DESK_VALUES;
  for (const c of chain) {
    if (Object.hasOwn(c, 'SPECIES_VALUES')) values = mergeValues(values, c.SPECIES_VALUES, '', c.name);
  }
  checkChoices(values, cls.name);
  checkHooks(cls, layer.prototype);
  values = deepFreeze(values);
  valuesByClass.set(cls, values);
  return values;
}

// ---------------------------------------------------------------------------
// Props.
//
// A prop of a species (the yarn ball, the firefly, the corner web, the mini
// spider, the rubber duck) in the three.js way: its constructor builds
// everything once under `object`; `update` moves it in place every drawn
// frame; `dispose` frees its geometries, materials and textures. The species
// adds `object` to its scene (or to a group of its model) and registers the
// prop with `_addProp`; the layer then updates it in every drawn frame after
// the queues and before the desk, and disposes it with the renderer.

export class DeskProp {
  constructor(owner) {
    this.owner = owner;
    this.object = null;
  }

  // Whether the prop is on stage.
  get shown() {
    return !!this.object && this.object.visible;
  }

  // What solid hit tests cast against while the prop is shown (a generous hit sphere, say).
  get hitObject() {
    return this.object;
  }

  // One drawn frame: `now` in ms, the visual step `dt` in s, the machine's flags record.
  update() {}

  // Whether the page point (client coordinates) is on the prop.
  hitTest() {
    return false;
  }

  // The user poked the prop (the caller has hit-tested the point); answers whether it reacted.
  poke() {
    return false;
  }

  // `freed`: what the renderer's disposal has freed so far (see `freeOnce`).
  dispose(freed = new Set()) {
    disposeObjectTree(this.object, freed);
  }
}

// ---------------------------------------------------------------------------
// DeskRenderer: the shell shared by every species.
//
// The base constructor builds everything and draws the first frame, so a
// species subclass sets up its own state inside `_buildModel` (class fields of
// a subclass would only be assigned after that first frame).

export class DeskRenderer {
  static SPECIES_VALUES = DESK_VALUES;

  // `webgl`, when given, is the THREE.WebGLRenderer of the renderer this one replaces, handed over
  // by `dispose({ keepWebGL: true })`: the page keeps one WebGL context across species changes,
  // as a new context each time costs the web view memory it does not all give back.
  constructor(hostEl, stateMachine, initialConfig, handlers, webgl = null) {
    const values = speciesValues(this.constructor);
    this.values = values;
    this.host = hostEl;
    this.sm = stateMachine;
    this.config = { ...(initialConfig || {}) };
    this.handlers = handlers || {};
    this.disposed = false;
    this._halfToggle = false;
    this.reduceMotion = prefersReducedMotion();

    bindThree();

    this.KB = { unit: values.unit, z0: values.z0 };
    this.KEY_TOP = values.keyTop;
    this.DESK_DX = values.deskDx;
    this.DESK_DIR = 1;
    this.MOUSE_AT = values.mouse ? new THREE.Vector3(-1.795 + values.deskDx, 0, values.mouseZ) : null;
    this.REST = { L: new THREE.Vector3(...values.restL), R: new THREE.Vector3(...values.restR) };
    this.CAM = new THREE.Vector3(...values.cam);
    this.LOOK = new THREE.Vector3(...values.look);
    this.skin = this._skinRecord(values.fixedSkin || this.config.skin);
    this.hitColor = new THREE.Color('#ffd166');
    this.drag = new DeskDrag(values.drag);
    this.props = [];
    this._lastW = 0;
    this._lastH = 0;
    this._lastDpr = 0;
    this._stageW = 0;
    this._stageH = 0;
    this._heldKeyObjs = new Set();

    this.host.replaceChildren();
    this._buildUnderlay();
    this._createWebGL(webgl);
    this.overlay = new DeskOverlay(this);
    this.pointer = new DeskPointer(this);
    this._createSceneAndCamera();
    this._createScratch();
    this.hits = new DeskHits(this);
    this._buildDesk();
    this._buildModel();
    this.pointer.bind();

    if (values.fixedSkin) this._takeSkinColours(this.skin);
    this.applyConfig(this.config);
    if (!values.fixedSkin) {
      this.setSkin(this.config.skin || values.defaultSkin);
      this._applyHeadphoneConfig();
    }

    const initW = this.host.clientWidth || 480;
    const initH = this.host.clientHeight || Math.round(initW * 0.72);
    this._syncViewport(initW, initH);
    this.scene.updateMatrixWorld(true);
    this.camera.updateMatrixWorld(true);

    this._prepareFirstUse();
    const start = nowMs();
    this._lastTime = start;
    this._lastRenderTime = start;
    this._renderedOnce = false;
    this._loop = (t) => this._animate(t, false);
    this._askFrame = () => {
      this._yieldTimer = null;
      if (!this.disposed) this._rafId = requestAnimationFrame(this._loop);
    };
    this._animate(start, true);
    this._rafId = requestAnimationFrame(this._loop);
  }

  // Compiles the shaders of every material and uploads every texture, hidden parts' too (the
  // yarn ball, the accessories), before the first frame: no later frame stops the page's
  // thread for them, and input waits for nothing of the kind.
  _prepareFirstUse() {
    this.renderer.compile(this.scene, this.camera);
    if (this.contourHalo) this.contourHalo.compile(this.renderer);
    const textures = new Set();
    this.scene.traverse((node) => {
      for (const material of materialsOf(node)) for (const texture of texturesOf(material)) textures.add(texture);
    });
    for (const texture of textures) this.renderer.initTexture(texture);
  }

  // ---- construction steps ------------------------------------------------

  _createWebGL(webgl) {
    this.renderer = webgl || createWebGLRenderer();
    // A frame is the scene and the halo's pass: its figures are counted across both.
    this.renderer.info.autoReset = false;
    this._pixelRatio = Math.min(2, globalThis.devicePixelRatio || 1);
    this.renderer.setPixelRatio(this._pixelRatio);
    this.canvas = this.renderer.domElement;
    this.canvas.classList.add('cat-3d-canvas');
    this.host.appendChild(this.canvas);
  }

  _createSceneAndCamera() {
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(this.values.viewport.fov, 1, 0.1, 100);
    this.camera.position.copy(this.CAM);
    this.camera.lookAt(this.LOOK);
  }

  _createScratch() {
    this.proj = new THREE.Vector3();
    this._v1 = new THREE.Vector3();
    this._v2 = new THREE.Vector3();
  }

  // Registers a prop built by the species; answers it.
  _addProp(prop) {
    this.props.push(prop);
    return prop;
  }

  // ---- species hooks, with the answers of a plain pet (see DESK_HOOKS) -----

  _buildUnderlay() {}

  _buildModel() {
    this.petGroup = new THREE.Group();
    this.headGroup = null;
    this.torsoGroup = null;
    this.scene.add(this.petGroup);
  }

  _skinRecord(skinId) {
    return getSkinById(skinId);
  }

  _applySkinToModel() {}

  _applyDeskDir() {}

  _onDeskChange() {}

  _everyFrame() {}

  _speciesCalm() {
    return true;
  }

  _updatePoseBlends() {}

  _updatePet() {}

  _updateSpeciesOverlay() {}

  _deskVisibility() {
    return 1;
  }

  _deskBreakEase() {
    return 0;
  }

  _mouseWiggleBlocked(flags) {
    return !!flags.isBreak;
  }

  _deskHitBlocked() {
    return false;
  }

  _addPressedKeys() {}

  _onKeyLanded() {}

  _headWorld(target) {
    if (this.headGroup) return this.headGroup.getWorldPosition(target);
    return target.set(0, 2.28, 0.18);
  }

  _clockPoints(anchor, crown) {
    const head = this._headWorld(this._v2);
    const { anchorUp, crownUp } = this.values.clock;
    anchor.set(head.x, head.y + anchorUp, head.z);
    crown.set(head.x, head.y + crownUp, head.z);
  }

  _headHitObjects() {
    return [this.headGroup];
  }

  _breakProp() {
    return null;
  }

  _hitRectObjects() {
    const objects = [this.headGroup, this.torsoGroup, this._activeBase(), this.mouseGroup];
    const prop = this._breakProp();
    if (prop) objects.push(prop.object);
    return objects.filter(Boolean);
  }

  _onPetImpact() {}

  _onPettingMove() {}

  _onDragStateChange() {}

  _accessoryColour(text) {
    return typeof text === 'string' && text ? readColour(text) : null;
  }

  _tintAccessory(main) {
    const c = this.accessoryFit.colours;
    this.hpMain.color.copy(main);
    this.hpAccent.color.copy(main).lerp(this._hpWhite, 0.45);
    const luminance = 0.299 * main.r + 0.587 * main.g + 0.114 * main.b;
    this.hpCushion.color.set(luminance < 0.24 ? c.cushionOnDark : c.cushionOnLight);
  }

  _updateAccessories(flags) {
    if (this.headphonesGroup) this.headphonesGroup.visible = this._accessoryWorn(flags);
  }

  _onClearKeysAndChips() {}

  _disposeSpeciesResources() {}

  // One step of a species' petting spring (its fields petSpringPos, petSpringVel, petRubImpulse
  // and _wasPetted): pressed down toward `press` while petted, popping back up by `pop` when
  // the petting ends, the rub dying away.
  _stepPetSpring(dt, petted, { press, pop, stiffness, damping, min, max }) {
    if (this._wasPetted && !petted) this.petSpringVel += pop;
    this._wasPetted = petted;
    this.petSpringVel = springVelocity(this.petSpringPos, this.petSpringVel, petted ? press : 0, stiffness, damping, dt);
    this.petSpringPos = clamp(this.petSpringPos + this.petSpringVel * dt, min, max);
    this.petRubImpulse *= Math.exp(-6.5 * dt);
  }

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

  // For hit shapes: ray casts find them, the renderer skips them.
  _invisibleMat() {
    return new THREE.MeshBasicMaterial({ visible: false });
  }

  // The toolkit's building blocks (flatCel.js) with this species' values.

  _roundedSlab(w, d, r, hgt, corner = 6) {
    return roundedSlab(w, d, r, hgt, corner);
  }

  _spline(pts) {
    return spline(pts);
  }

  _makeSausage(mat, order) {
    return makeSausage(mat, order, this.values.sausageSegments);
  }

  _shapeSausage(mesh, path, radiusFn, ref, flatten = 1) {
    shapeSausage(mesh, path, radiusFn, ref, flatten);
  }

  // _shapeSausage without the bounds, for a tube laid into a slot of a joined mesh.
  _layTube(mesh, path, radiusFn, ref, flatten = 1) {
    laySausage(mesh, path, radiusFn, ref, flatten);
  }

  _makePatch(mat, order) {
    return makePatch(mat, order);
  }

  // Lays an ellipse (rx, ry) centred at (cx, cy) of the head's front onto the head
  // ellipsoid, turned by `turn` and raised by `lift` along the surface normal.
  _fillPatch(mesh, cx, cy, rx, ry, turn, lift) {
    fillPatch(mesh, cx, cy, rx, ry, turn, lift, this.values);
  }

  // _fillPatch without the bounds, for a patch laid into a slot of a joined mesh.
  _layPatch(mesh, cx, cy, rx, ry, turn, lift) {
    layPatch(mesh, cx, cy, rx, ry, turn, lift, this.values);
  }

  _markRewritten(geometry) {
    markRewritten(geometry);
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
    if (!this.contourHalo) this.contourHalo = new ContourHalo(THREE);
    this.contourHalo.setColor(color);
  }

  // ---- seated pets: frame and body ----------------------------------------------

  // The seated pet's frame: a root group in the scene at depth z holding `upper` (its matrix
  // set by hand for the lean) with `torso` and `headFix` (the lean undone for the head). Sets
  // upper, torso, headFix, petGroup and torsoGroup, and answers the root.
  _buildSeatedFrame(z) {
    const root = new THREE.Group();
    root.position.set(0, 0, z);
    this.scene.add(root);
    this.upper = new THREE.Group();
    this.upper.matrixAutoUpdate = false;
    this.torso = new THREE.Group();
    this.headFix = new THREE.Group();
    this.headFix.matrixAutoUpdate = false;
    this.upper.add(this.torso, this.headFix);
    root.add(this.upper);
    this.petGroup = root;
    this.torsoGroup = this.torso;
    return root;
  }

  // A seated body, 56 × 44 quads around the y axis: `halfWidth`, `front` and `back` are
  // [height, value] profiles, the seat is rounded below `seat`; `shape(y)` answers at each
  // height [width factor, depth factor, top, neck] where top draws the top in toward the neck
  // and neck moves it forward by neck × (1 − top).
  _seatedBodyGeometry({ height, halfWidth, front, back, seat }, shape) {
    const width = this._spline(halfWidth);
    const frontZ = this._spline(front);
    const backZ = this._spline(back);
    return parametricGeometry((u, v, out) => {
      const y = v * height;
      const a = u * Math.PI * 2;
      const close = Math.sqrt(1 - (1 - Math.min(1, y / seat)) ** 2);
      const [w, d, top, neck] = shape(y);
      const fz = frontZ(y);
      const bz = backZ(y);
      const halfD = (fz - bz) / 2;
      const midZ = (fz + bz) / 2;
      out.set(
        Math.cos(a) * width(y) * w * close * top,
        y,
        midZ + neck * (1 - top) + Math.sin(a) * halfD * d * close * top,
      );
    }, 56, 44);
  }

  // ---- desk gear -------------------------------------------------------------

  _buildDesk() {
    const u = this.KB.unit;
    const z0 = this.KB.z0;
    const { initialDesk: init, base } = this.values;
    this.board = new THREE.Group();
    this.scene.add(this.board);

    this.baseMat = this._flatMat(init.base);
    this.boardBase = new THREE.Mesh(this._roundedSlab(15 * u + 0.22, 5 * u + 0.22, 0.12, base.height), this.baseMat);
    this.boardBase.position.set(this.DESK_DX, base.y, z0 + 2.5 * u);
    this.boardBase98 = new THREE.Mesh(this._roundedSlab(NUMPAD_TOTAL_U * u + 0.22, 5 * u + 0.22, 0.12, base.height), this.baseMat);
    this.boardBase98.position.set(this.DESK_DX, base.y, z0 + 2.5 * u);
    this.boardBase98.visible = false;
    this.board.add(this.boardBase, this.boardBase98);

    this.roleColors = {
      plain: new THREE.Color(init.plain),
      mod: new THREE.Color(init.mod),
      accent: new THREE.Color(init.accent),
    };
    this.uniqueKeys = [];
    this._capGeometries = new Map();
    this.keyMap = new Map();
    this.mainCaps = [];
    this.numpadCaps = [];

    ROWS_3D.forEach((row, r) => {
      let used = 0;
      for (const [code, w, label] of row) {
        const at = { u: used, w, h: 1, row: 4 - r, z: z0 + (4 - r + 0.5) * u };
        used += w;
        const key = this._makeKey(code, label, keyRole(code, w), at, false);
        this.board.add(key.mesh);
        this.mainCaps.push(key.mesh);
      }
    });

    this.numpadGroup = new THREE.Group();
    this.numpadGroup.visible = false;
    this.board.add(this.numpadGroup);
    for (const pad of NUMPAD_KEYS_3D) {
      const visualRow = 4 - (pad.row + (pad.h - 1) * 0.5);
      const at = { u: 15 + NUMPAD_GAP_U + pad.col, w: pad.w, h: pad.h, row: Math.round(visualRow), z: z0 + (visualRow + 0.5) * u };
      const key = this._makeKey(pad.code, pad.label, pad.role, at, true);
      this.numpadGroup.add(key.mesh);
      this.numpadCaps.push(key.mesh);
    }
    this.keyMap.set('Backquote', this.keyMap.get('Escape'));
    this._joinKeycaps();

    if (this.values.mouse) this._buildMouse();
    else this.mouseGroup = null;
  }

  // The keycaps drawn as one mesh. Every key keeps its own cap mesh, which hit tests cast
  // against and whose place, height and colour remain the key's state, but which is never
  // drawn. Main caps come first: the keypad, last, is left out of the draw while hidden.
  _joinKeycaps() {
    const tops = new Map();
    const parts = [...this.mainCaps, ...this.numpadCaps].map((node) => {
      // Caps of one size share their geometry, and so their drawn shape.
      if (!tops.has(node.geometry)) tops.set(node.geometry, capTop(node.geometry));
      return { node, shape: tops.get(node.geometry) };
    });
    this.keycaps = new JoinedParts(parts, new THREE.MeshBasicMaterial({ vertexColors: true }), { space: this.board, colours: true });
  }

  // A key object for a cap starting `at.u` units from its row's first key, `at.w` × `at.h`
  // units, in visual row `at.row` (0 nearest the pet) at depth `at.z`.
  _makeKey(code, label, role, at, isNumpad) {
    const u = this.KB.unit;
    const caps = this.values.caps;
    const geometry = this._capGeometry(at.w, at.h);
    const base = caps.ownColours ? this.roleColors[role].clone() : this.roleColors[role];
    const material = this._flatMat(base.getHex());
    // The cap is drawn by the keyboard's joined mesh (_joinKeycaps).
    material.visible = false;
    const mesh = new THREE.Mesh(geometry, material);
    const centre = at.u + at.w / 2;
    const ox = (7.5 - centre) * u;
    const x = this.DESK_DX + ox;
    mesh.position.set(x, caps.rest, at.z);
    mesh.userData.code = code;
    mesh.userData.label = label;
    const key = {
      code, label, role, mesh, base, ox, x, z: at.z, glow: 0, isNumpad, down: false, press: 0, row: at.row, nx: 1 - centre / 15,
    };
    this.uniqueKeys.push(key);
    this.keyMap.set(code, key);
    return key;
  }

  // Caps of one size share one geometry: it is only read (hit tests, the joined keyboard).
  _capGeometry(w, h) {
    const size = `${w}x${h}`;
    let geometry = this._capGeometries.get(size);
    if (geometry) return geometry;
    const u = this.KB.unit;
    const caps = this.values.caps;
    // A cap's corner is a few pixels across: three segments draw it as round as six.
    geometry = this._roundedSlab(w * u - caps.inset, h * u - caps.inset, caps.radius, 0.095, 3);
    geometry.translate(0, -0.045, 0);
    geometry.computeBoundingBox();
    geometry.computeBoundingSphere();
    this._capGeometries.set(size, geometry);
    return geometry;
  }

  _buildMouse() {
    const init = this.values.initialDesk;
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
    const own = this.values.caps.ownColours;
    for (const k of this.uniqueKeys) {
      if (own) k.base.copy(this.roleColors[k.role]);
      this._tintKey(k);
    }
    if (!this.mouseGroup) return;
    this.mouseColor.set(theme.mouseBody);
    this.mouseBodyMat.color.copy(this.mouseColor);
    this.mouseRimMat.color.set(theme.mouseRim);
    this.mouseSeamMat.color.set(theme.mouseLine);
    this.mouseWheelMat.color.set(theme.mouseWheel);
  }

  setSkin(skinId) {
    const skin = this._skinRecord(skinId);
    this.skin = skin;
    this.config.skin = skin.id;
    this._applySkinToModel(skin);
    this._takeSkinColours(skin);
    this._applyDeskTheme();
  }

  // The hit colour and the halo of a skin record.
  _takeSkinColours(skin) {
    this.hitColor.set(skin.hitColor || '#ffd166');
    if (this.values.halo) this._setHalo(skin.halo || '#efe9dc');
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
  _buildAccessories(fit = this.values.accessory) {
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
      classic: this._joinedByMaterial(this._buildClassicPhones(fit.classic)),
      retro: this._joinedByMaterial(this._buildRetroPhones(fit.retro)),
      glasses: this._joinedByMaterial(this._buildGlasses(fit.glasses)),
    };
    this.headphonesGroup.add(...Object.values(this.headphoneModels));
    this.headphonesGroup.visible = false;
  }

  // A group of parts that never move apart, as one mesh per material and draw order: as
  // many draw calls as materials. The group must not be placed yet.
  _joinedByMaterial(group) {
    group.updateMatrixWorld(true);
    const sets = new Map();
    group.traverse((node) => {
      if (!node.isMesh) return;
      const key = `${node.material.uuid} ${node.renderOrder}`;
      if (!sets.has(key)) sets.set(key, { material: node.material, order: node.renderOrder, geometries: [], places: [] });
      const set = sets.get(key);
      set.geometries.push(node.geometry);
      set.places.push(node.matrixWorld);
    });
    const joined = new THREE.Group();
    for (const { material, order, geometries, places } of sets.values()) {
      const mesh = new THREE.Mesh(mergeGeometries(geometries, places), material);
      mesh.renderOrder = order;
      joined.add(mesh);
    }
    return joined;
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

  // The right lens's values, mirrored for the left, unless `sides` gives each side its own
  // (L and R: r, at, turnY, gleams, temple; the spider's lenses frame two unequal eyes).
  _glassesSide(f, s) {
    if (f.sides) return f.sides[s < 0 ? 'L' : 'R'];
    return {
      r: f.r,
      at: [s * f.at[0], f.at[1], f.at[2]],
      turnY: -s * f.turn[1],
      gleams: f.gleams,
      temple: f.temple.map((p) => [s * p[0], p[1], p[2]]),
    };
  }

  _buildGlasses(f) {
    const g = new THREE.Group();
    const { order } = f;
    const lensDiscs = new Map();
    const [templeSeg, templeRadial] = f.templeSegments;
    for (const s of [-1, 1]) {
      const side = this._glassesSide(f, s);
      const { r } = side;
      const ring = (tube, mat, ord) => {
        const mesh = new THREE.Mesh(new THREE.TorusGeometry(r, tube, 10, 48), mat);
        mesh.renderOrder = ord;
        return mesh;
      };
      if (!lensDiscs.has(r)) lensDiscs.set(r, new THREE.CircleGeometry(0.95 * r, 40));
      const lens = new THREE.Group();
      lens.position.set(...side.at);
      lens.rotation.set(f.turn[0], side.turnY, 0);
      const glass = new THREE.Mesh(lensDiscs.get(r), this.hpLens);
      glass.renderOrder = order.lens;
      lens.add(ring(f.rimTube, this.hpRim, order.lensRim), glass, ring(f.frameTube, this.hpMain, order.frame));
      for (const [w, h, x, y] of side.gleams) {
        const gleam = new THREE.Mesh(new THREE.PlaneGeometry(w, h), this.hpGleam);
        gleam.position.set(x, y, 0.008);
        gleam.rotation.z = -0.6;
        gleam.renderOrder = order.gleam;
        lens.add(gleam);
      }
      const [gap, ry, rz] = f.rivet.at;
      lens.add(this._hpEllipsoid(this.hpAccent, f.rivet.size, [s * (r + gap), ry, rz], order.rivet));
      const temple = new THREE.CatmullRomCurve3(side.temple.map((p) => new THREE.Vector3(...p)));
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

    const main = this._accessoryColour(colour);
    if (main) {
      this.headphoneColor = colour;
      if (this.hpMain) this._tintAccessory(main);
    }
    this.config.headphoneColor = this.headphoneColor || '#6fa382';

    if (HEADPHONE_MODES.some((m) => m.id === mode)) this.headphoneMode = mode;
    this.config.headphoneMode = this.headphoneMode || 'focus';
  }
  _accessoryWorn(flags) {
    const mode = this.headphoneMode;
    if (mode === 'always') return !flags.asleep;
    if (mode === 'focus') return !!flags.isFocus;
    return false;
  }

  // ---- config ------------------------------------------------------------------

  applyConfig(patch) {
    const p = patch || {};
    const values = this.values;
    const before = {
      privacyMode: !!this.config.privacyMode,
      showKeyChips: this.config.showKeyChips,
      leftHandedMouse: !!this.config.leftHandedMouse,
      showNumpad: !!this.config.showNumpad,
    };
    Object.assign(this.config, p);

    if (values.fixedSkin) {
      this._applyDeskTheme();
      this._applyHeadphoneConfig();
    } else {
      if (typeof p.skin === 'string' && p.skin) this.setSkin(p.skin);
      if (DESK_CONFIG_KEYS.some((k) => k in p)) this._applyDeskTheme();
      if (HEADPHONE_CONFIG_KEYS.some((k) => k in p)) this._applyHeadphoneConfig();
    }

    const privacy = !!this.config.privacyMode;
    const privacyClears = values.privacyClears === 'while' ? privacy : !before.privacyMode && privacy;
    if (privacyClears) this.clearVisualKeysAndChips();
    else if (before.showKeyChips !== false && this.config.showKeyChips === false) this.clearChipsOnly();

    this._placeDesk();
    this._applyDeskDir();

    if (before.leftHandedMouse !== !!this.config.leftHandedMouse || before.showNumpad !== !!this.config.showNumpad) {
      if (this.mouseGroup) this.mouseGroup.position.copy(this.MOUSE_AT);
      if (values.deskChangeClears) this.clearVisualKeysAndChips();
      this._onDeskChange();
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
    if (!this.MOUSE_AT) return;
    let mouseX = (-1.795 + this.DESK_DX) * this.DESK_DIR;
    if (numpad) mouseX = this.DESK_DIR === 1 ? -2.06 : 1.9;
    this.MOUSE_AT.x = mouseX;
  }

  // ---- keys and paw targets --------------------------------------------------------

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

  // A paw at the keys (a limb record with side, pos and from, the machine's paw record p): a
  // strike in flight places the paw itself on its arc, rising from `from` to `apexLift` over
  // the key height and falling onto the key (answers 0); a held key, or the dwell after a
  // strike, writes the goal over the key into `goal` and answers its easing rate; else null.
  _keyPawGoal(limb, p, now, goal, apexLift) {
    const T = ZAMBRI_TIMING;
    const since = p ? Math.max(0, now - p.tapAt) : Infinity;
    const target = this._resolveTarget3D(p ? p.target : null, limb.side);
    const keyY = this.KEY_TOP + 0.09;
    if (since < T.STRIKE_MS) {
      const from = limb.from;
      const k = 1 - (1 - Math.min(1, since / 60)) ** 3;
      const apex = Math.max(from.y, keyY + apexLift);
      const y = since < T.RISE_MS
        ? mix(from.y, apex, since / T.RISE_MS)
        : mix(apex, keyY - 0.03, ((since - T.RISE_MS) / T.FALL_MS) ** 2);
      limb.pos.set(mix(from.x, target.x, k), y, mix(from.z, target.z, k));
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
    return null;
  }

  // How far the paws over the keyboard (limb records with side and pos) reach sideways from
  // their rest points, summed.
  _pawReach(limbs) {
    let reach = 0;
    for (const limb of limbs) if (limb.pos.z > 0.86) reach += limb.pos.x - this.REST[limb.side].x;
    return reach;
  }

  // A forelimb's tubes: `core` and `rim` (sausage meshes, the rim in the outline's material)
  // laid along `path`, a curve from the shoulder to the paw that the species shapes. The core
  // is radius(t) thick at t of the way; the rim is wider by the limb's outline, which grows in
  // from `rimIn` to `rimOut` of the way so that the shoulder shows none. Answers the limb's
  // record, for _layLimb.
  _limbTubes(core, rim, radius, rimIn, rimOut) {
    const limb = {
      core,
      rim,
      radius,
      outline: 0,
      path: new THREE.QuadraticBezierCurve3(new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()),
      // The path's points and the outline the tubes were last laid with.
      laid: new Float64Array(10).fill(NaN),
    };
    limb.rimRadius = (t) => radius(t) + limb.outline * smoothstep(rimIn, rimOut, t);
    return limb;
  }

  // Lays a forelimb's tubes along its path with `outline` (`ref` keeps their cross-sections from
  // twisting), unless neither the path nor the outline changed since they were last laid.
  _layLimb(limb, outline, ref) {
    const { v0, v1, v2 } = limb.path;
    const now = LIMB_LAID;
    now[0] = v0.x;
    now[1] = v0.y;
    now[2] = v0.z;
    now[3] = v1.x;
    now[4] = v1.y;
    now[5] = v1.z;
    now[6] = v2.x;
    now[7] = v2.y;
    now[8] = v2.z;
    now[9] = outline;
    if (now.every((v, i) => v === limb.laid[i])) return;
    limb.laid.set(now);
    limb.outline = outline;
    this._layTube(limb.core, limb.path, limb.radius, ref);
    this._layTube(limb.rim, limb.path, limb.rimRadius, ref);
  }

  // The depth of the farthest key a paw holds or struck within 260 ms, or null.
  _farKeyDepth(now) {
    const paws = this.sm.paws;
    let far = null;
    for (const side of ['L', 'R']) {
      const p = paws && paws[side];
      if (!p || !(p.held || now - (Number.isFinite(p.tapAt) ? p.tapAt : NEVER) < 260)) continue;
      const z = this._resolveTarget3D(p.target, side).z;
      far = far === null ? z : Math.max(far, z);
    }
    return far;
  }


  // ---- desk motion -------------------------------------------------------------------

  _updateDesk(now, dt, flags) {
    const sm = this.sm;
    const D = this.values.desk;
    const vis = clamp(this._deskVisibility(), 0, 1);
    const shown = vis > 0.02;
    const scale = Math.max(0.001, vis);
    this.board.visible = shown;
    this.board.scale.setScalar(scale);

    const shock = D.shock && !this.reduceMotion ? (sm.keyboardShock || 0) : 0;
    const wobble = shock > 0.02 ? Math.sin(now * 0.095) * shock : 0;
    const joltAt = Number.isFinite(sm.joltAt) ? sm.joltAt : NEVER;
    const jolt = (D.jolt ? 0.03 * Math.exp(-(now - joltAt) / 55) : 0) + shock * 0.055;
    const breakEase = this._deskBreakEase();
    let y = -jolt - 0.05 * breakEase - (1 - vis) * D.sink;
    if (D.thump) y -= D.thump * (sm.thump || 0);
    this.board.position.y = y;
    this.board.position.z = 0.62 * breakEase + wobble * 0.014;
    this.board.rotation.x = shock * 0.048;
    this.board.rotation.z = wobble * 0.024;

    if (this.mouseGroup) this._updateMouse(dt, flags, vis, shown, scale);
    this._updateKeys(now, dt);
    if (shown) this.keycaps.sync();
  }

  _updateMouse(dt, flags, vis, shown, scale) {
    const sm = this.sm;
    const D = this.values.desk;
    const mouse = this.mouseGroup;
    mouse.visible = shown;
    mouse.scale.setScalar(scale);
    let wx = sm.wigX || 0;
    let wz = sm.wigY || 0;
    if (this._mouseWiggleBlocked(flags)) {
      wx = 0;
      wz = 0;
    }
    wx = this.DESK_DIR === 1 ? Math.min(wx, 0.05) : Math.max(wx, -0.05);
    const x = this.MOUSE_AT.x + wx;
    const y = -(1 - vis) * D.mouseSink;
    const z = this.MOUSE_AT.z + wz;
    if (D.mouseEase) mouse.position.lerp(this._v1.set(x, y, z), easeFactor(dt, D.mouseEase));
    else mouse.position.set(x, y, z);

    const pressed = !!(sm.mouseDown && flags.mouseOn);
    const body = this.mouseBodyMat.color.copy(this.mouseColor);
    if (pressed) {
      if (D.pressTint >= 1) body.copy(this.hitColor);
      else body.lerp(this.hitColor, D.pressTint);
    }
    if (D.pressSquash !== 1) this.mouseBody.scale.y = 0.42 * (pressed ? D.pressSquash : 1);
  }

  // Sinks and lights the caps: a cap is pressed while a held code resolves to it (never in
  // privacy mode) or the species presses it (`_addPressedKeys`).
  _updateKeys(now, dt) {
    const { caps, keyPress, keyGlow } = this.values;
    const held = this._heldKeyObjs;
    held.clear();
    if (!this.config.privacyMode) {
      for (const code of this._heldCodes()) {
        const k = this._getKeyObj(code);
        if (k) held.add(k);
      }
    }
    this._addPressedKeys(held, now);
    const ease = keyPress.rate ? easeFactor(dt, keyPress.rate) : 1;
    for (const k of this.uniqueKeys) {
      const pressed = held.has(k);
      k.down = pressed;
      if (keyPress.rate) {
        k.press += ((pressed ? 1 : 0) - k.press) * ease;
        k.mesh.position.y = caps.rest + (caps.pressed - caps.rest) * k.press;
      } else {
        k.press = pressed ? 1 : 0;
        k.mesh.position.y = pressed ? caps.pressed : caps.rest;
      }
      if (keyPress.squash !== 1) k.mesh.scale.y = 1 + (keyPress.squash - 1) * k.press;
      const glow = pressed ? this._heldGlow(k.glow, dt, keyGlow) : this._releasedGlow(k.glow, dt, keyGlow);
      if (glow !== k.glow) {
        k.glow = glow;
        this._tintKey(k);
      }
    }
  }

  _heldGlow(glow, dt, G) {
    if (G.held === 'full') return 1;
    if (G.held === 'fall') return Math.max(0, glow - G.heldRate * dt);
    if (G.held === 'rise') return glow + (1 - glow) * G.heldRate;
    return glow;
  }

  _releasedGlow(glow, dt, G) {
    if (!(glow > 0)) return glow;
    if (G.fall === 'linear') return Math.max(0, glow - G.fallRate * dt);
    const eased = glow - glow * easeFactor(dt, G.fallRate);
    return eased < 1e-3 ? 0 : eased;
  }

  // ---- the contract's hit tests (DeskHits) ------------------------------------------

  releaseAllSvgKeys() {
    return [];
  }

  hitTestKey(clientX, clientY) {
    return this.hits.key(clientX, clientY);
  }

  hitTestMouse(clientX, clientY) {
    return this.hits.mouse(clientX, clientY);
  }

  hitTestAnySolid(clientX, clientY) {
    return this.hits.anySolid(clientX, clientY);
  }

  // −1 when the point lies right of the head's projected centre, +1 left of it, 0 off the head.
  hitTestHead(clientX, clientY) {
    return this.hits.head(clientX, clientY);
  }

  hitTestSleepBody(clientX, clientY) {
    return this.hits.sleepBody(clientX, clientY);
  }

  getNormalizedHitRects() {
    return this.hits.normalizedRects();
  }

  // ---- the lift and taps (DeskDrag, DeskPointer) -------------------------------------

  setDragState(active) {
    const held = !!active;
    if (!this.drag.hold(held)) return;
    if (this.values.cursor.onDrag) this.pointer.setCursor(held ? 'grabbing' : 'default');
    this._onDragStateChange(held);
  }

  updateDragMotion(vx = 0, vy = 0, offsetX = 0, offsetY = 0) {
    this.drag.move(vx, vy, offsetX, offsetY);
  }

  triggerPetImpact(clientX, clientY, side = -1) {
    if (!this.values.tapImpact) return;
    this.pointer.setCursor('grabbing');
    this._onPetImpact(side);
    this.overlay.spawnSparkles(clientX, clientY);
  }

  setReduceMotion(val) {
    this.reduceMotion = !!val;
  }

  // ---- frame loop --------------------------------------------------------------

  // The next frame is asked for from a task queued behind whatever arrived while this one ran
  // (the native side's input events above all): the next frame starts only after they were
  // handled, and draws what they changed.
  _requestFrame() {
    this._yieldTimer = setTimeout(this._askFrame, 0);
  }

  _animate(now, syncInit) {
    if (this.disposed) return;
    const step = Math.min(0.05, clamp((now - this._lastTime) / 1000, 0.001, 1));
    this._lastTime = now;
    const flags = this.sm.tick(step, now) || {};
    this._everyFrame(now, step, flags);
    const drainEvery = this.values.drainQueues === 'every';
    if (drainEvery) this._drainQueues(now);

    if (!syncInit && this._isCalm(now, flags)) {
      this._halfToggle = !this._halfToggle;
      if (this._halfToggle) {
        this._requestFrame();
        return;
      }
    }

    if (!this._readStage(syncInit)) {
      this._requestFrame();
      return;
    }

    const dt = Math.min(this.values.visualStepCap, Math.max(0.001, (now - this._lastRenderTime) / 1000));
    this._lastRenderTime = now;
    this._syncViewport(this._stageW, this._stageH);

    this._updatePoseBlends(now, dt, flags);
    if (!drainEvery) this._drainQueues(now);
    for (const prop of this.props) prop.update(now, dt, flags);
    this._updateDesk(now, dt, flags);
    this._updatePet(now, dt, flags);
    this.renderer.info.reset();
    this.renderer.render(this.scene, this.camera);
    if (this.contourHalo) this.contourHalo.draw(this.renderer);
    this.overlay.update(now, dt, flags);
    this._updateSpeciesOverlay(now, dt, flags);

    this._renderedOnce = true;
    if (!syncInit) this._requestFrame();
  }

  // Reads the stage size of this frame into _stageW and _stageH; false when the frame is not drawn.
  _readStage(syncInit) {
    const view = this.values.viewport;
    let w;
    let h;
    if (view.source === 'box') {
      const rect = this.host.getBoundingClientRect();
      w = Math.round(rect.width);
      h = Math.round(rect.height);
    } else {
      w = this.host.clientWidth;
      h = this.host.clientHeight;
    }
    if (!(w > 0 && h > 0)) {
      if (view.noSize === 'skip') {
        if (!syncInit) return false;
        w = this._lastW;
        h = this._lastH;
      } else if (view.noSize === 'fallback') {
        w = w || 480;
        h = h || Math.round(w * 0.72);
      }
    }
    this._stageW = w;
    this._stageH = h;
    return true;
  }

  _isCalm(now, flags) {
    const sm = this.sm;
    const calm = this.values.calm;
    if (calm.flag && !flags.calm) return false;
    let latest = NEVER;
    for (const field of calm.since) latest = Math.max(latest, sm[field] ?? NEVER);
    if (now - latest < ZAMBRI_TIMING.HALF_RATE_IDLE_MS) return false;
    if (this.drag.isDragging || (calm.unpetted && sm.pet)) return false;
    const { chips, particles } = this.overlay;
    if (chips.length > 0) return false;
    if (particles.length > 0 && !(calm.particlesAsleep && flags.asleep)) return false;
    return this._speciesCalm(now, flags);
  }

  // The drawing buffer follows the stage; the canvas's CSS size is the style sheet's.
  _syncViewport(width, height) {
    const view = this.values.viewport;
    const w = Math.max(view.minW, Math.round(width));
    const h = Math.max(view.minH, Math.round(height));
    const pr = this._pixelRatio;
    const sameBuffer = this.canvas.width === Math.floor(w * pr) && this.canvas.height === Math.floor(h * pr);
    if (w === this._lastW && h === this._lastH && pr === this._lastDpr && sameBuffer) return;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.fov = this.camera.aspect < 1 ? view.fovTall : view.fov;
    this.camera.updateProjectionMatrix();
    this._lastW = w;
    this._lastH = h;
    this._lastDpr = pr;
  }

  _drainQueues(now) {
    const sm = this.sm;
    for (const ev of sm.consumeLandEvents()) this._onLand(ev, now);
    for (const rel of sm.consumeChipReleases()) this.overlay.releaseKeyChips(rel, now);
    for (const p of sm.consumeParticles()) this.spawnParticle(p.kind);
  }

  _onLand(ev, now) {
    if (this.config.privacyMode) return;
    const k = this._getKeyObj(ev.code);
    if (!k) return;
    if (this.values.landLights) {
      k.glow = 1;
      this._tintKey(k);
    }
    if (this.config.showKeyChips !== false) this.spawnKeyChip(ev.code, ev.label, ev.stillHeld, ev.at, now);
    this._onKeyLanded(ev, k, now);
  }

  // ---- overlay (DeskOverlay) ---------------------------------------------------------

  spawnKeyChip(code, label, stillHeld, at, now = nowMs()) {
    this.overlay.spawnKeyChip(code, label, stillHeld, at, now);
  }

  clearChipsOnly() {
    this.overlay.clearChips();
  }

  clearVisualKeysAndChips() {
    this.clearChipsOnly();
    if (this.values.keysClearWithChips) {
      const { caps, keyPress } = this.values;
      for (const k of this.uniqueKeys) {
        k.down = false;
        k.glow = 0;
        k.press = 0;
        k.mesh.position.y = caps.rest;
        if (keyPress.squash !== 1) k.mesh.scale.y = 1;
        this._tintKey(k);
      }
    }
    this._onClearKeysAndChips();
  }

  spawnParticle(kind) {
    this.overlay.spawnParticle(kind);
  }

  // A world point in CSS pixels of the stage drawn last.
  _projectToStage(v) {
    v.project(this.camera);
    return { x: ((v.x + 1) / 2) * this._lastW, y: ((1 - v.y) / 2) * this._lastH };
  }

  // ---- test surface -------------------------------------------------------------------
  // What tests and tools read of the inside: they check behaviour through these and the
  // contract, so that a change to the fields and methods behind them breaks no test.

  // The key record a code lights (a keypad key without the keypad, and Backquote, resolved), or null.
  keyRecord(code) {
    return this._getKeyObj(code);
  }

  // The desk point {x, z} a paw aims at for a machine paw target record (null: at rest).
  pawTarget(target, side) {
    return this._resolveTarget3D(target, side);
  }

  // The forepaws (`vPaws`), left then right: side, a copy of the position, and the rest blend
  // (1: resting) of a species that eases its paws to rest.
  forepaws() {
    return (this.vPaws || []).map(({ side, pos, restBlend }) => ({ side, pos: pos.clone(), restBlend }));
  }

  // Whether a frame has been drawn.
  hasDrawn() {
    return this._renderedOnce;
  }

  // The text the LED clock showed last ('' before it first showed).
  clockText() {
    return this.overlay.clockText;
  }

  // ---- disposal ---------------------------------------------------------------------

  // With `keepWebGL` the WebGL renderer and its context stay for the renderer built next.
  dispose({ keepWebGL = false } = {}) {
    if (this.disposed) return;
    this.disposed = true;
    clearTimeout(this._yieldTimer);
    cancelAnimationFrame(this._rafId);
    this.pointer.dispose();
    this.clearVisualKeysAndChips();
    this.overlay.dispose();
    const freed = new Set();
    for (const prop of this.props) prop.dispose(freed);
    // The context may live on with the next species: what the scene uploaded is freed here.
    disposeObjectTree(this.scene, freed);
    this._disposeSpeciesResources(freed);
    if (this.contourHalo) this.contourHalo.dispose();
    if (keepWebGL) this.canvas.style.cursor = '';
    else releaseWebGLRenderer(this.renderer);
  }
}

function createWebGLRenderer() {
  return new THREE.WebGLRenderer({ antialias: true, alpha: true });
}

function releaseWebGLRenderer(renderer) {
  // The lost context's drawing buffers (multisampled, at the stage's size) stay until the page
  // collects the canvas, which a web view may put off for a long time: shrink them first.
  renderer.setSize(1, 1, false);
  renderer.dispose();
  // dispose() leaves the WebGL context alive until the canvas is collected; lose it now.
  renderer.forceContextLoss();
}
