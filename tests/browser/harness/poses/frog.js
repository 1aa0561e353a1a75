// The frog's poses for pictures and coverage checks. Each driver brings a frog
// machine into its pose and runs frames until the pose has settled.
import { CAT_POSES, tapKeys } from './cat.js';

export const FROG_POSES = {
  awake(h) {
    h.clock.frames(10, 20);
  },
  // A hand holds J while the tongue dwells on the far-row 5.
  typing(h) {
    const { clock, sm } = h;
    tapKeys(h, ['KeyF', 'KeyJ', 'KeyD']);
    sm.keyDown('KeyJ', 'J');
    clock.frames(3, 20);
    sm.keyDown('Digit5', '5');
    clock.frames(5, 20);
  },
  // Near the croak's held peak: belly, cheeks and throat sac puffed, a note rising.
  croak(h) {
    h.sm.triggerIdleAct('croak');
    h.clock.frames(45, 20);
  },
  asleep: CAT_POSES.asleep,
  dragged: CAT_POSES.dragged,
  // The rest reminder: the firefly loops above the head while the frog tracks it.
  firefly(h) {
    h.sm.triggerBreakReminder();
    h.clock.frames(70, 20);
  },
};
