// Seven-segment LED clock for the pomodoro countdown, drawn as SVG text.
// Pure: no state, no DOM; the renderers decide where, what and when.

// The remaining time as the pomodoro shows it, on the LED clock, in the tray title, on the console
// and on the showcase: the seconds up to the next whole second (never below 0, and 0 for what is
// not a number), as minutes and seconds of at least two digits each, joined by ":" (6000 s gives
// "100:00").
export function formatClock(seconds) {
  const raw = Math.ceil(Number(seconds));
  const whole = Number.isFinite(raw) ? Math.max(0, raw) : 0;
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

export const SEG_POLYS = {
  A: '6,3 26,3 22,8.5 10,8.5',
  B: '27.5,5 27.5,24 23,21.5 23,9.8',
  C: '27.5,28 27.5,47 23,42.2 23,30.5',
  D: '6,49 26,49 22,43.5 10,43.5',
  E: '4.5,28 4.5,47 9,42.2 9,30.5',
  F: '4.5,5 4.5,24 9,21.5 9,9.8',
  G: '6.5,26 10.5,23.2 21.5,23.2 25.5,26 21.5,28.8 10.5,28.8',
};

export const DIGIT_MAP = {
  0: ['A', 'B', 'C', 'D', 'E', 'F'],
  1: ['B', 'C'],
  2: ['A', 'B', 'G', 'E', 'D'],
  3: ['A', 'B', 'G', 'C', 'D'],
  4: ['F', 'G', 'B', 'C'],
  5: ['A', 'F', 'G', 'C', 'D'],
  6: ['A', 'F', 'G', 'E', 'C', 'D'],
  7: ['A', 'B', 'C'],
  8: ['A', 'B', 'C', 'D', 'E', 'F', 'G'],
  9: ['A', 'B', 'C', 'D', 'F', 'G'],
};

export const PALETTES = {
  focus: { face: '#54f09d', hi: '#d4ffe8', depth: '#152b20', outline: '#101d16', glow: 'rgba(84, 240, 157, 0.58)' },
  break: { face: '#5ed6ff', hi: '#dbf6ff', depth: '#122938', outline: '#0d1b26', glow: 'rgba(94, 214, 255, 0.58)' },
  paused: { face: '#ffd25a', hi: '#fff2c7', depth: '#36260d', outline: '#221707', glow: 'rgba(255, 210, 90, 0.52)' },
};

export const EXTRUDE_OFFSETS = [[4.2, 4.2], [3.1, 3.1], [2.0, 2.0], [1.0, 1.0]];

export const CLOCK_VIEWBOX_H = 62;

const START_X = 10;
const DIGIT_ADVANCE = 36;
const COLON_ADVANCE = 16;
const END_PAD = 14;
const COLON_DOT_CY = [17, 35];

function parseClockChars(mmss) {
  const text = mmss === undefined || mmss === null || mmss === '' ? '25:00' : String(mmss);
  const pieces = text.replace(/[^0-9:]/g, '').split(':');
  const minutes = (pieces[0] || '00').padStart(2, '0');
  const seconds = (pieces[1] || '00').padStart(2, '0');
  return [...minutes, ':', ...seconds];
}

function widthOf(chars) {
  let x = START_X;
  for (const ch of chars) x += ch === ':' ? COLON_ADVANCE : DIGIT_ADVANCE;
  return x + END_PAD;
}

export function getElectronicClockMetrics(mmss) {
  const totalW = widthOf(parseClockChars(mmss));
  return { totalW, totalH: CLOCK_VIEWBOX_H, aspectHOverW: CLOCK_VIEWBOX_H / totalW };
}

const clamp = (v, a, b) => Math.max(a, Math.min(b, v));
const usableSize = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : fallback);

export function computeElectronicClockLayout({
  stageW,
  stageH,
  projX,
  projY,
  mmss = '25:00',
  maxPyRatio = 0.34,
  crownPy = null,
  topPad = 10,
  hoverUpFactor = 1.12,
} = {}) {
  const w = Math.max(120, usableSize(stageW, 420));
  const h = Math.max(90, usableSize(stageH, 330));
  const aspect = getElectronicClockMetrics(mmss).aspectHOverW;

  let clockW = clamp(Math.floor(w * 0.24 + 0.5), 70, 160);
  let clockH = clockW * aspect;
  let minPy = clockH * hoverUpFactor + topPad;

  if (typeof crownPy === 'number' && Number.isFinite(crownPy)) {
    const availH = crownPy - topPad - 3;
    if (availH > 0 && clockH * hoverUpFactor > availH) {
      const shrunkW = Math.max(64, Math.floor(availH / hoverUpFactor / aspect));
      if (shrunkW < clockW) {
        clockW = shrunkW;
        clockH = clockW * aspect;
        minPy = clockH * hoverUpFactor + topPad;
      }
    }
  }

  const halfSpan = Math.min(w * 0.48, clockW * 0.54 + 8);
  const rawPx = (projX + 1) * 0.5 * w;
  const rawPy = (1 - projY) * 0.5 * h;
  const left = clamp(rawPx, halfSpan, Math.max(halfSpan, w - halfSpan));
  const maxPy = Math.max(minPy, h * maxPyRatio);
  const top = clamp(rawPy, minPy, maxPy);
  return { clockW, clockH, left, top };
}

const f1 = (n) => n.toFixed(1);

function colonParts(x, pal, depth, face, hi) {
  for (const cy of COLON_DOT_CY) {
    for (const [dx, dy] of EXTRUDE_OFFSETS) {
      depth.push(`<rect x="${f1(x + 4 + dx)}" y="${f1(cy - 3 + dy)}" width="6" height="6" rx="1.4" fill="${pal.depth}" stroke="${pal.outline}" stroke-width="1.2"/>`);
    }
    face.push(`<rect x="${f1(x + 4)}" y="${f1(cy - 3)}" width="6" height="6" rx="1.4" fill="${pal.face}" stroke="${pal.outline}" stroke-width="1.2"/>`);
    hi.push(`<rect x="${f1(x + 5.2)}" y="${f1(cy - 1.9)}" width="3.4" height="1.5" rx="0.6" fill="${pal.hi}" opacity="0.85"/>`);
  }
}

function digitParts(digit, x, pal, depth, face, hi) {
  for (const seg of DIGIT_MAP[digit]) {
    const points = SEG_POLYS[seg];
    for (const [dx, dy] of EXTRUDE_OFFSETS) {
      depth.push(`<polygon points="${points}" transform="translate(${f1(x + dx)},${f1(dy)})" fill="${pal.depth}" stroke="${pal.outline}" stroke-width="1.35" stroke-linejoin="round"/>`);
    }
    face.push(`<polygon points="${points}" transform="translate(${f1(x)},0)" fill="${pal.face}" stroke="${pal.outline}" stroke-width="1.25" stroke-linejoin="round"/>`);
    hi.push(`<polygon points="${points}" transform="translate(${f1(x)},-0.6) scale(0.96,0.92)" fill="${pal.hi}" opacity="0.32"/>`);
  }
}

export function renderElectronicClockSVG(mmss, mode = 'focus', colonOn = true) {
  const pal = PALETTES[mode] || PALETTES.focus;
  const depth = [];
  const face = [];
  const hi = [];
  let x = START_X;
  for (const ch of parseClockChars(mmss)) {
    if (ch === ':') {
      if (colonOn) colonParts(x, pal, depth, face, hi);
      x += COLON_ADVANCE;
    } else {
      digitParts(ch, x, pal, depth, face, hi);
      x += DIGIT_ADVANCE;
    }
  }
  const totalW = x + END_PAD;
  const style = `filter: drop-shadow(0 0 6px ${pal.glow}) drop-shadow(0 3px 4px rgba(16,18,20,0.28));`;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${totalW} ${CLOCK_VIEWBOX_H}" class="pomo-led-svg" style="${style}">`
    + `<g transform="translate(7, 2) skewX(-8)">${depth.join('')}${face.join('')}${hi.join('')}</g></svg>`;
}
