// Turns the cursor into a gaze direction for every species. Dividing by a
// distance that includes a virtual depth keeps each component's sign equal to
// the pointer's offset while the direction stays below 1 in size, so a pet in a
// screen corner still turns smoothly toward a cursor far away.

const INVALID = Object.freeze({ valid: false, dirX: 0, dirY: 0 });

const finiteOr0 = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function computeVirtualDepthGaze(pointerClient, stageRect, headNdcX, headNdcY) {
  if (!pointerClient || !stageRect) return { ...INVALID };
  const { x, y } = pointerClient;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return { ...INVALID };
  const { width, height } = stageRect;
  if (!width || !height) return { ...INVALID };

  const headX = (headNdcX + 1) * 0.5 * width;
  const headY = (1 - headNdcY) * 0.5 * height;
  const vx = x - finiteOr0(stageRect.left) - headX;
  const vy = y - finiteOr0(stageRect.top) - headY;
  const depth = Math.min(520, Math.max(0.88 * width, 280));
  const r = Math.sqrt(vx * vx + vy * vy + depth * depth);
  return { valid: true, dirX: vx / r, dirY: vy / r };
}
