// The cat's poses for pictures and coverage checks. Each driver brings a pet
// machine ('pet') into its pose and runs frames until the pose has settled.

// Taps each letter key in turn, 60 ms down and 60 ms up.
export function tapKeys({ clock, sm }, codes) {
  for (const code of codes) {
    sm.keyDown(code, code.slice(3));
    clock.frames(3, 20);
    sm.keyUp(code);
    clock.frames(3, 20);
  }
}

export const CAT_POSES = {
  awake(h) {
    h.clock.frames(4, 20);
  },
  typing(h) {
    const { clock, sm } = h;
    tapKeys(h, ['KeyF', 'KeyJ', 'KeyD', 'KeyK']);
    sm.keyDown('KeyG', 'G');
    clock.frames(4, 20);
  },
  asleep(h) {
    h.sm.toggleSleep();
    h.clock.frames(75, 20);
  },
  belly_up(h) {
    h.sm.triggerIdleAct('belly_up');
    h.clock.frames(75, 20);
  },
  dragged(h) {
    h.liftPet(2.5, 0.6, 0.2, -0.1);
    h.clock.frames(75, 20);
  },
};
