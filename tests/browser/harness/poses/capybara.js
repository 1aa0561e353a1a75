// The capybara's poses for pictures and coverage checks. Each driver brings a pet
// machine ('pet') into its pose and runs frames until the pose has settled.
import { CAT_POSES } from './cat.js';

export const CAPYBARA_POSES = {
  awake: CAT_POSES.awake,
  typing: CAT_POSES.typing,
  mousing(h) {
    const { clock, sm } = h;
    for (let i = 0; i < 40; i += 1) {
      sm.onPointerMove(260 + i * 7, 180 + (i % 3) * 5);
      clock.frame(20);
    }
    sm.setInput(new Set(), new Set(['left']));
    clock.frames(4, 20);
  },
  // Frames until the mouth is open in its chewing cycle.
  munching(h) {
    const { clock, sm } = h;
    sm.triggerIdleAct('lick');
    clock.frames(20, 20);
    for (let i = 0; i < 60 && !h.renderer.munchDot.visible; i += 1) clock.frame(20);
    clock.frames(3, 20);
  },
  asleep: CAT_POSES.asleep,
  dragged: CAT_POSES.dragged,
  // The rest reminder: the duck has dropped onto the crown and settled.
  duck(h) {
    h.sm.triggerBreakReminder();
    h.clock.frames(60, 20);
  },
};
