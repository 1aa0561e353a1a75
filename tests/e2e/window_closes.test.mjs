// The real program when another X client closes its windows at the moments that used to end it
// with an X error: the pet window the moment it first shows, and the pet window or the settings
// console at random moments while the program types, drags the pet, changes its scale, loses its
// pages' web process or shows the console; with xcompmgr running and without a compositor (the
// pet window then cut to its drawing). After every close the program lives on and the window is
// made anew. A few closes of each kind; bench/window_closes.mjs counts over many.
import { test } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import { startDisplay } from './lib/desktop.mjs';
import { BUSY, closeAtFirstShow, closeWhileBusy, randomMoments, startBusyProgram } from './lib/window_closes.mjs';

const FIRST_SHOW_CLOSES = 2;
// Five closes and the program's start, each close waiting for the window made anew.
const BUSY_LIMIT_MS = 600000;

for (const compositor of [true, false]) {
  const where = compositor ? 'with xcompmgr' : 'without a compositor';

  test(`the pet window closed the moment it first shows, ${where}: the program lives and makes it anew`, async () => {
    const display = await startDisplay({ wm: true, compositor });
    try {
      for (let i = 0; i < FIRST_SHOW_CLOSES; i++) {
        assert.deepEqual(await closeAtFirstShow(display), { alive: true, remade: true }, `start ${i + 1}`);
      }
    } finally {
      await display.stop();
    }
  });

  test(`windows closed at random moments while the program is busy, ${where}: it lives and makes each anew`, {
    timeout: BUSY_LIMIT_MS,
  }, async (t) => {
    const seed = Date.now() % 100000;
    t.diagnostic(`moments from seed ${seed}`);
    const moment = randomMoments(seed);
    const display = await startDisplay({ wm: true, compositor });
    let busy = null;
    try {
      busy = await startBusyProgram(display);
      // The held picture of a page whose process died is only taken under a compositor.
      for (const kind of Object.keys(BUSY).filter((k) => compositor || k !== 'pageDeath')) {
        const delay = moment(0, BUSY[kind].latest);
        assert.deepEqual(await closeWhileBusy(busy, kind, delay), { alive: true, remade: true }, `a close ${delay} ms into ${kind}`);
      }
    } finally {
      await busy?.stop();
      await display.stop();
    }
  });
}
