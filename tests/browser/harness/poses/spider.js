// The spider's poses for pictures and coverage checks: the cat's drivers where the
// machine is brought into the same pose (awake, typing, asleep hanging upside
// down, dragged on its silk), and the corner web of a break.
import { CAT_POSES } from './cat.js';

export const SPIDER_POSES = {
  awake: CAT_POSES.awake,
  typing: CAT_POSES.typing,
  asleep: CAT_POSES.asleep,
  dragged: CAT_POSES.dragged,
  // Halfway through weaving the web: its spokes are spun and the rings begun.
  weaving(h) {
    h.sm.triggerBreakReminder();
    h.clock.frames(150, 20);
  },
  // The web woven, the spider perched on it.
  web(h) {
    h.sm.triggerBreakReminder();
    h.clock.frames(280, 20);
  },
  // The woven web plucked near its rim: the strands shiver, a ripple spreads and the spider
  // scurries there.
  plucked(h) {
    SPIDER_POSES.web(h);
    const rect = h.renderer.canvas.getBoundingClientRect();
    const reach = 0.9 * h.renderer.cornerWeb.layout().radius;
    const angle = (100 * Math.PI) / 180;
    h.facade.pokeCornerWeb(rect.right - 2 + Math.cos(angle) * reach, rect.top + 2 + Math.sin(angle) * reach);
    h.clock.frames(12, 20);
  },
};
