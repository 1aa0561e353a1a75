import test from 'node:test';
import assert from 'node:assert/strict';
import {
  getElectronicClockMetrics,
  computeElectronicClockLayout,
  renderElectronicClockSVG,
  formatClock,
  PALETTES,
} from '../../../web/src/engine/electronicClock.js';

function parts(svg) {
  const inner = svg.slice(svg.indexOf('<g '), svg.lastIndexOf('</g>'));
  const elements = [...inner.matchAll(/<(polygon|rect) ([^>]*)\/>/g)].map(([, tag, attrs]) => {
    const a = {};
    for (const [, k, v] of attrs.matchAll(/([a-z-]+)="([^"]*)"/g)) a[k] = v;
    return { tag, ...a };
  });
  return elements;
}

function roleOf(el, pal) {
  if (el.fill === pal.depth) return 'depth';
  if (el.fill === pal.face) return 'face';
  if (el.fill === pal.hi) return 'hi';
  return 'unknown';
}

test('a countdown shows whole seconds rounded up, never below zero, with three minute digits past 99', () => {
  const cases = [[90.2, '01:31'], [59.01, '01:00'], [0, '00:00'], [-4, '00:00'], [6000, '100:00'], [1500, '25:00'],
    [Number.NaN, '00:00'], [undefined, '00:00'], ['61', '01:01']];
  for (const [seconds, text] of cases) assert.equal(formatClock(seconds), text, String(seconds));
});

test('metrics follow the character advance', () => {
  assert.deepEqual(getElectronicClockMetrics('05:07'), { totalW: 184, totalH: 62, aspectHOverW: 62 / 184 });
  assert.deepEqual(getElectronicClockMetrics('100:00'), { totalW: 220, totalH: 62, aspectHOverW: 62 / 220 });
});

test('short and malformed texts are read as the clock would show them', () => {
  const cases = [
    ['7', '07:00'],
    ['', '25:00'],
    [undefined, '25:00'],
    ['abc', '00:00'],
    ['x1:2y', '01:02'],
    [':5', '00:05'],
    ['12:34:56', '12:34'],
  ];
  for (const [input, canonical] of cases) {
    assert.equal(renderElectronicClockSVG(input), renderElectronicClockSVG(canonical), `input ${input}`);
    assert.equal(getElectronicClockMetrics(input).totalW, 184, `input ${input}`);
  }
});

test('the SVG is one leaning group of depth, then face, then highlight parts', () => {
  const svg = renderElectronicClockSVG('05:07', 'focus', true);
  assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 184 62" class="pomo-led-svg" /);
  assert.ok(svg.includes(`style="filter: drop-shadow(0 0 6px ${PALETTES.focus.glow}) drop-shadow(0 3px 4px rgba(16,18,20,0.28));"`));
  assert.equal((svg.match(/<g /g) || []).length, 1);
  assert.ok(svg.includes('<g transform="translate(7, 2) skewX(-8)">'));
  assert.ok(svg.endsWith('</g></svg>'));

  const els = parts(svg);
  const roles = els.map((el) => roleOf(el, PALETTES.focus));
  const firstFace = roles.indexOf('face');
  const firstHi = roles.indexOf('hi');
  assert.ok(roles.slice(0, firstFace).every((r) => r === 'depth'));
  assert.ok(roles.slice(firstFace, firstHi).every((r) => r === 'face'));
  assert.ok(roles.slice(firstHi).every((r) => r === 'hi'));

  // 0, 5, 0, 7 light 6 + 5 + 6 + 3 segments; the colon has two dots.
  const polys = els.filter((e) => e.tag === 'polygon');
  const rects = els.filter((e) => e.tag === 'rect');
  assert.equal(polys.filter((e) => roleOf(e, PALETTES.focus) === 'face').length, 20);
  assert.equal(polys.filter((e) => roleOf(e, PALETTES.focus) === 'depth').length, 80);
  assert.equal(polys.filter((e) => roleOf(e, PALETTES.focus) === 'hi').length, 20);
  assert.equal(rects.length, 2 * (4 + 1 + 1));

  const depthShifts = polys.filter((e) => roleOf(e, PALETTES.focus) === 'depth').slice(0, 4).map((e) => e.transform);
  assert.deepEqual(depthShifts, ['translate(14.2,4.2)', 'translate(13.1,3.1)', 'translate(12.0,2.0)', 'translate(11.0,1.0)']);
  const firstFacePoly = polys.find((e) => roleOf(e, PALETTES.focus) === 'face');
  assert.equal(firstFacePoly.transform, 'translate(10.0,0)');
  assert.equal(firstFacePoly['stroke-width'], '1.25');
  assert.equal(firstFacePoly['stroke-linejoin'], 'round');
  const firstHiPoly = polys.find((e) => roleOf(e, PALETTES.focus) === 'hi');
  assert.equal(firstHiPoly.transform, 'translate(10.0,-0.6) scale(0.96,0.92)');
  assert.equal(firstHiPoly.opacity, '0.32');

  // The colon sits after two digits: x = 10 + 2 × 36 = 82.
  const colonFaces = rects.filter((e) => roleOf(e, PALETTES.focus) === 'face');
  assert.deepEqual(colonFaces.map((e) => [e.x, e.y]), [['86.0', '14.0'], ['86.0', '32.0']]);
  const colonHi = rects.filter((e) => roleOf(e, PALETTES.focus) === 'hi');
  assert.deepEqual(colonHi.map((e) => [e.x, e.y, e.opacity]), [['87.2', '15.1', '0.85'], ['87.2', '33.1', '0.85']]);
});

test('every number written into the drawing has exactly one decimal', () => {
  const els = parts(renderElectronicClockSVG('100:00', 'break'));
  for (const el of els) {
    if (el.tag === 'rect') {
      assert.match(el.x, /^-?\d+\.\d$/);
      assert.match(el.y, /^-?\d+\.\d$/);
    } else {
      assert.match(el.transform, /^translate\(-?\d+\.\d,(0|-?\d+\.\d)\)( scale\(0\.96,0\.92\))?$/);
    }
  }
});

test('a dark colon leaves its place empty without moving the later digits', () => {
  const lit = parts(renderElectronicClockSVG('05:07', 'focus', true));
  const dark = parts(renderElectronicClockSVG('05:07', 'focus', false));
  assert.equal(dark.filter((e) => e.tag === 'rect').length, 0);
  const facesX = (els) => els.filter((e) => e.tag === 'polygon' && e.fill === PALETTES.focus.face).map((e) => e.transform);
  assert.deepEqual(facesX(dark), facesX(lit));
  assert.ok(facesX(dark).includes('translate(98.0,0)'));
  assert.ok(renderElectronicClockSVG('05:07', 'focus', false).includes('viewBox="0 0 184 62"'));
});

test('each mode draws with its palette; an unknown mode with the focus palette', () => {
  for (const mode of ['focus', 'break', 'paused']) {
    const svg = renderElectronicClockSVG('12:34', mode, true);
    const pal = PALETTES[mode];
    for (const colour of [pal.face, pal.hi, pal.depth, pal.outline, pal.glow]) assert.ok(svg.includes(colour), `${mode} ${colour}`);
  }
  assert.equal(renderElectronicClockSVG('12:34', 'sleep'), renderElectronicClockSVG('12:34', 'focus'));
  assert.equal(renderElectronicClockSVG('12:34'), renderElectronicClockSVG('12:34', 'focus', true));
});

test('three minute digits are drawn whole', () => {
  const svg = renderElectronicClockSVG('100:00');
  assert.ok(svg.includes('viewBox="0 0 220 62"'));
  const faces = parts(svg).filter((e) => e.tag === 'polygon' && e.fill === PALETTES.focus.face);
  // 1, 0, 0 then 0, 0: 2 + 6 + 6 + 6 + 6 segments.
  assert.equal(faces.length, 26);
});

test('layout on a 420 × 330 stage', () => {
  const l = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0.5 });
  assert.equal(l.clockW, 101);
  assert.ok(Math.abs(l.clockH - 101 * 62 / 184) < 1e-9);
  assert.ok(Math.abs(l.clockH - 34.0) < 0.05);
  assert.equal(l.left, 210);
  const minPy = l.clockH * 1.12 + 10;
  assert.equal(l.top, Math.max(minPy, Math.min(330 * 0.34, 0.25 * 330)));
});

test('layout clamps the clock inside the stage', () => {
  const aspect = 62 / 184;
  const clockH = 101 * aspect;
  const minPy = clockH * 1.12 + 10;
  const halfSpan = 101 * 0.54 + 8;
  const farLeftUp = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: -5, projY: 5 });
  assert.equal(farLeftUp.left, halfSpan);
  assert.equal(farLeftUp.top, minPy);
  const farRightDown = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 5, projY: -5 });
  assert.equal(farRightDown.left, 420 - halfSpan);
  assert.equal(farRightDown.top, 330 * 0.34);
  const spiderRatio = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: -5, maxPyRatio: 0.36 });
  assert.ok(Math.abs(spiderRatio.top - 330 * 0.36) < 1e-9);
});

test('layout with a crown height shrinks the clock to fit above the head', () => {
  const crowned = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, crownPy: 30 });
  assert.equal(crowned.clockW, 64);
  assert.ok(Math.abs(crowned.clockH - 64 * 62 / 184) < 1e-9);
  assert.equal(crowned.top, Math.max(crowned.clockH * 1.12 + 10, Math.min(165, 330 * 0.34)));

  // Room enough above the head: nothing shrinks.
  const roomy = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, crownPy: 200 });
  assert.equal(roomy.clockW, 101);

  // A middling crown: availH = 50 − 13 = 37, ⌊(37 / 1.12) / aspect⌋ = 98.
  const middling = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, crownPy: 50 });
  assert.equal(middling.clockW, Math.floor(37 / 1.12 / (62 / 184)));

  // A crown above the top pad leaves the clock alone.
  assert.equal(computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, crownPy: 5 }).clockW, 101);
});

test('layout falls back to the default stage and keeps the width within 70..160', () => {
  const fallback = computeElectronicClockLayout({ stageW: 0, stageH: Number.NaN, projX: 0, projY: 0 });
  assert.equal(fallback.clockW, 101);
  assert.equal(fallback.left, 210);
  assert.equal(computeElectronicClockLayout({ stageW: 50, stageH: 50, projX: 0, projY: 0 }).clockW, 70);
  assert.equal(computeElectronicClockLayout({ stageW: 2000, stageH: 900, projX: 0, projY: 0 }).clockW, 160);
  // 0.24 × 318.75 = 76.5: halves round up.
  assert.equal(computeElectronicClockLayout({ stageW: 318.75, stageH: 330, projX: 0, projY: 0 }).clockW, 77);
  const threeDigit = computeElectronicClockLayout({ stageW: 420, stageH: 330, projX: 0, projY: 0, mmss: '100:00' });
  assert.ok(Math.abs(threeDigit.clockH - 101 * 62 / 220) < 1e-9);
});
