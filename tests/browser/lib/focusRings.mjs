// Walks a page's Tab order as a keyboard user does and checks that every control it reaches
// shows where the focus is, whole and on screen:
// - painted: the control is pictured focused and again with the focus taken away, and the pixels
//   that differ must run along each of its four sides;
// - not clipped: its outline, as its style places it, lies inside the viewport and inside every
//   ancestor that clips what overflows it. An "auto" outline is the engine's own ring, which
//   WebKit, the program's engine, draws outside the box; Chromium draws it partly inside, so
//   only its place, not its pixels here, tells whether WebKit shows it.

// How far outside and inside a side a ring may lie, in CSS pixels.
const OUTSIDE = 5;
const INSIDE = 4;
// A side counts as ringed when this share of the points along it changed.
const RINGED_SHARE = 0.6;
// The least change of one colour channel (0 to 255) that counts as drawn.
const CHANGE = 24;
// Room around the control in each picture.
const MARGIN = OUTSIDE + 3;

// Styles that only add time: a ring fading in, or a control scrolling smoothly into view, is
// pictured as it ends.
const NO_TRANSITIONS = `*, *::before, *::after { transition: none !important; animation: none !important; }
  html, body { scroll-behavior: auto !important; }`;

// The focused control: its name, its box, and the sides on which its outline leaves the viewport
// or a clipping ancestor (named). Null when the focus is on no control, or on one seen before.
function describeFocused() {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  window.__focusWalk ||= new WeakSet();
  if (window.__focusWalk.has(el)) return null;
  window.__focusWalk.add(el);

  const classes = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
  const text = (el.getAttribute('aria-label') || el.textContent || el.value || '').trim().replace(/\s+/g, ' ').slice(0, 24);
  const name = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${classes} "${text}"`;

  const box = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  const width = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth) || 0;
  const offset = parseFloat(style.outlineOffset) || 0;
  const outward = style.outlineStyle === 'auto' ? Math.max(offset, 0) + 1 : style.outlineStyle === 'none' ? 0 : offset + width;
  const grow = Math.max(outward, 0);
  const ring = { left: box.left - grow, top: box.top - grow, right: box.right + grow, bottom: box.bottom + grow };

  const clipped = [];
  const clipBy = (clip, by) => {
    const TOLERANCE = 0.5;
    if (ring.left < clip.left - TOLERANCE) clipped.push(`left by ${by}`);
    if (ring.top < clip.top - TOLERANCE) clipped.push(`top by ${by}`);
    if (ring.right > clip.right + TOLERANCE) clipped.push(`right by ${by}`);
    if (ring.bottom > clip.bottom + TOLERANCE) clipped.push(`bottom by ${by}`);
  };
  for (let parent = el.parentElement; parent && parent !== document.documentElement; parent = parent.parentElement) {
    const s = getComputedStyle(parent);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const r = parent.getBoundingClientRect();
    const left = r.left + parent.clientLeft;
    const top = r.top + parent.clientTop;
    const parentClasses = typeof parent.className === 'string' ? parent.className.trim().split(/\s+/).join('.') : '';
    clipBy({ left, top, right: left + parent.clientWidth, bottom: top + parent.clientHeight },
      `${parent.tagName.toLowerCase()}${parent.id ? `#${parent.id}` : ''}${parentClasses ? `.${parentClasses}` : ''}`);
  }
  clipBy({ left: 0, top: 0, right: innerWidth, bottom: innerHeight }, 'the viewport');
  // A control broken over lines (a link in running text) is ringed line by line.
  const part = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const parts = [...el.getClientRects()].filter((r) => r.width > 0 && r.height > 0).map(part);
  return { name, box: part(box), parts: parts.length > 0 ? parts : [part(box)], clipped };
}

// Compares two pictures of the same area in the page: for each side of each box (given in the
// pictures' CSS pixels), the share of points along it that have a changed pixel in the band
// across it.
function ringedShares({ focused, blurred, boxes, pictureWidth, outside, inside, change }) {
  const decode = async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return ctx.getImageData(0, 0, canvas.width, canvas.height);
  };
  return Promise.all([decode(focused), decode(blurred)]).then(([a, b]) => {
    const scale = a.width / pictureWidth;
    const changedAt = (x, y) => {
      if (x < 0 || y < 0 || x >= a.width || y >= a.height) return false;
      const i = (y * a.width + x) * 4;
      return Math.max(Math.abs(a.data[i] - b.data[i]), Math.abs(a.data[i + 1] - b.data[i + 1]),
        Math.abs(a.data[i + 2] - b.data[i + 2])) >= change;
    };
    const out = Math.round(outside * scale);
    const inn = Math.round(inside * scale);
    const share = (from, to, ringedAt) => {
      let ringed = 0;
      for (let t = from; t <= to; t += 1) if (ringedAt(t)) ringed += 1;
      return to >= from ? ringed / (to - from + 1) : 0;
    };
    const across = (edge, inward, test) => {
      for (let d = -out; d <= inn; d += 1) if (test(edge + d * inward)) return true;
      return false;
    };
    return boxes.map((box) => {
      const left = Math.round(box.left * scale);
      const top = Math.round(box.top * scale);
      const right = Math.round(box.right * scale) - 1;
      const bottom = Math.round(box.bottom * scale) - 1;
      return {
        top: share(left, right, (x) => across(top, 1, (y) => changedAt(x, y))),
        bottom: share(left, right, (x) => across(bottom, -1, (y) => changedAt(x, y))),
        left: share(top, bottom, (y) => across(left, 1, (x) => changedAt(x, y))),
        right: share(top, bottom, (y) => across(right, -1, (x) => changedAt(x, y))),
      };
    });
  });
}

// Pictures of the control's surroundings with the focus on it and with the focus taken away;
// the focus is then given back from the script, so that the next Tab goes on from it.
async function unpaintedSides(page, { box, parts }) {
  const viewport = page.viewportSize();
  const clip = {
    x: Math.max(0, Math.floor(box.left - MARGIN)),
    y: Math.max(0, Math.floor(box.top - MARGIN)),
  };
  clip.width = Math.min(viewport.width, Math.ceil(box.right + MARGIN)) - clip.x;
  clip.height = Math.min(viewport.height, Math.ceil(box.bottom + MARGIN)) - clip.y;
  if (clip.width <= 0 || clip.height <= 0) return ['top', 'bottom', 'left', 'right'];
  const focused = await page.screenshot({ clip });
  await page.evaluate(() => {
    window.__focusWalkAt = document.activeElement;
    window.__focusWalkAt.blur();
  });
  const blurred = await page.screenshot({ clip });
  await page.evaluate(() => window.__focusWalkAt.focus({ preventScroll: true }));
  const shares = await page.evaluate(ringedShares, {
    focused: focused.toString('base64'),
    blurred: blurred.toString('base64'),
    boxes: parts.map((p) => ({ left: p.left - clip.x, top: p.top - clip.y, right: p.right - clip.x, bottom: p.bottom - clip.y })),
    pictureWidth: clip.width,
    outside: OUTSIDE,
    inside: INSIDE,
    change: CHANGE,
  });
  return shares.flatMap((sides, i) => Object.entries(sides).filter(([, s]) => s < RINGED_SHARE)
    .map(([side]) => (shares.length > 1 ? `${side} of line ${i + 1}` : side)));
}

// Tabs through the page from its start, or from the control `from` (a selector) on, until the
// focus leaves the page or `within` (a selector), or comes back to a control seen before.
// Answers one record per control: its name, the sides along which no ring is painted, and the
// sides on which its outline is clipped (and by what).
export async function walkFocusRings(page, { from = null, within = null, limit = 150 } = {}) {
  await page.addStyleTag({ content: NO_TRANSITIONS });
  await page.evaluate(() => {
    window.__focusWalk = new WeakSet();
    document.activeElement?.blur();
  });
  if (from) {
    // A key press first, so that focus given from the script shows as keyboard focus.
    await page.keyboard.press('Shift');
    await page.focus(from);
  } else {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.keyboard.press('Tab');
  }
  const results = [];
  for (let step = 0; step < limit; step += 1) {
    if (within && !(await page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), within))) break;
    const focused = await page.evaluate(describeFocused);
    if (!focused) break;
    results.push({ name: focused.name, unpainted: await unpaintedSides(page, focused), clipped: focused.clipped });
    await page.keyboard.press('Tab');
  }
  return results;
}

// The records of controls whose focus does not show whole, as lines for an assertion message.
export const faultyRings = (results) => results
  .filter((r) => r.unpainted.length > 0 || r.clipped.length > 0)
  .map((r) => `${r.name}: ${[r.unpainted.length ? `no ring along ${r.unpainted.join(', ')}` : '', r.clipped.length ? `clipped at ${r.clipped.join(', ')}` : ''].filter(Boolean).join('; ')}`);
