// The pet window under each window manager a new user may run, each with the configuration it
// comes with (see WINDOW_MANAGERS in tests/e2e/lib/desktop.mjs), on a private Xvfb of 1920 x 1080
// without a compositing manager (but mutter's own), for each build asked for:
//   inside      the pet window's own size and place (420 x 330 at 1476,726 in its corner)
//   frame       what the window manager puts round it: left, right, top and bottom, in pixels
//   corner      whether the outermost frame sits 24 px in from the screen's bottom-right corner
//   type/state  the window's type and states as the window manager keeps them
//   focus       whether the pet took the focus from the window the user was in when it appeared
//   attention   whether the window manager marked the pet window as demanding attention
//   switch      whether the window manager's own key for going to another window (SWITCH_KEYS in
//               tests/e2e/lib/window_managers.mjs), pressed in the user's window, gave the pet the
//               focus (- where it binds none)
//   through     a click on an empty part of the pet window reached the window below
//   drag        how far the window moved when the pet was held and the pointer moved by -200,-150
//   above       the pet stayed above that window once it was raised and clicked
//   sticky      the pet stayed on screen on the second workspace (- when the window manager
//               could not be made to show it)
//   game        the user's window alone made the pet let every click through as for a game;
//               maximised: a window asked to be maximised did (tiling window managers tile it over
//               the screen); full screen: a window in the full-screen state did
// Each row is one start of the program with a new home; the window managers run one after another.
//   node bench/window_managers.mjs [--program PATH] [--before PATH] [--wm openbox,icewm,...]
// Needs the window managers it runs (Debian's openbox, xfwm4, icewm, fluxbox, mutter, metacity,
// i3-wm, bspwm, awesome, herbstluftwm and xmonad).
import {
  PROGRAM, WINDOW_MANAGER_NAMES, broadcasts, findWindow, startTestClient, waitFor, xdotool, sleep, framesOf,
} from '../tests/e2e/lib/desktop.mjs';
import {
  startPetUnder, placeOf, inCorner, emptyPoint, dragPetBy, clickWhere, stackedAbove, windowState, showWorkspace, shown,
  SWITCH_KEYS,
} from '../tests/e2e/lib/window_managers.mjs';
import { optionText, programOption, beforeOption, table, machineLoad } from './lib/sides.mjs';

const wms = (optionText('wm') ?? WINDOW_MANAGER_NAMES.join(',')).split(',');
const sides = [
  ...(beforeOption() ? [['before', beforeOption()]] : []),
  ['ours', programOption() ?? PROGRAM],
];
// A measure that does not come within this long counts as not done.
const LIMIT = { timeout: 15000 };
// The user's window, under the pet's place wherever the window manager puts it, and a point of
// it away from the pet.
const BELOW = ['clicks', '60', '40', '1800', '1000'];
const IN_BELOW = [300, 300];
const DRAG = [-200, -150];

const yesNo = (value) => (value === undefined ? '-' : value ? 'yes' : 'no');

async function focusedIn(display, id) {
  const focus = `0x${Number(await xdotool(display, 'getwindowfocus')).toString(16)}`;
  return focus === id || (await framesOf(display, id)).includes(focus);
}

const passthroughOn = (scene) => broadcasts(scene.app.trace(), 'game-passthrough-changed').at(-1)?.payload === true;

// Whether the pass-through comes while the window is shown; it has ended once the window has gone.
async function takenForGame(scene, kind) {
  const window = await startTestClient(scene.display, kind);
  const taken = await waitFor(() => passthroughOn(scene), { what: `the pass-through for ${kind}`, ...LIMIT }).then(() => true, () => false);
  await window.stop();
  await waitFor(() => !passthroughOn(scene), { what: 'the end of the pass-through', ...LIMIT }).catch(() => {});
  return taken;
}

async function measure(wm, program) {
  let below;
  const scene = await startPetUnder(wm, {
    program,
    first: async (display) => {
      below = await startTestClient(display, ...BELOW);
      below.id = (await waitFor(() => findWindow(display, 'click recorder'), { what: 'the window below' })).id;
      await xdotool(display, 'mousemove', ...IN_BELOW);
      await xdotool(display, 'click', 1);
      return [below];
    },
  });
  const { display, pet } = scene;
  try {
    // Window managers that place a window later than they map it have done so by now.
    await sleep(2000);
    const place = await placeOf(display, pet.id);
    const state = await windowState(display, pet.id);
    const focus = await focusedIn(display, pet.id);

    let switchedToPet;
    if (SWITCH_KEYS[wm]) {
      await xdotool(display, 'mousemove', ...IN_BELOW);
      await xdotool(display, 'click', 1);
      await sleep(1000);
      await xdotool(display, 'key', SWITCH_KEYS[wm]);
      await sleep(1500);
      switchedToPet = await focusedIn(display, pet.id);
    }

    const empty = await emptyPoint(display, scene, below.id);
    const pressed = () => below.presses().map(([, x, y]) => `${x},${y}`);
    const through = (await clickWhere(display, pet.id, empty, { through: true, ...LIMIT })) && pressed().includes(empty.join(','));

    const moved = await dragPetBy(scene, ...DRAG, LIMIT).catch(() => null);

    await xdotool(display, 'windowraise', below.id);
    await xdotool(display, 'mousemove', ...IN_BELOW);
    await xdotool(display, 'click', 1);
    await sleep(1000);
    const above = await stackedAbove(display, pet.id, below.id);

    await showWorkspace(display, wm, 1);
    await sleep(1500);
    const switched = !(await shown(display, below.id));
    const sticky = switched ? await shown(display, pet.id) : undefined;
    await showWorkspace(display, wm, 0);
    await sleep(1000);

    // The user's window alone: tiled over the screen under some window managers.
    const game = passthroughOn(scene);
    await below.stop();
    scene.opened = [];
    await waitFor(() => !passthroughOn(scene), { what: 'the end of the pass-through', ...LIMIT }).catch(() => {});
    const maximised = await takenForGame(scene, 'maximised');
    const fullScreen = await takenForGame(scene, 'cover');
    const { inside, frame } = place;
    return {
      inside: `${inside.width}x${inside.height}+${inside.x}+${inside.y}`,
      frame: Object.values(frame).every((v) => v === 0) ? 'none' : `${frame.left},${frame.right},${frame.top},${frame.bottom}`,
      corner: yesNo(inCorner(place)),
      state: `${state.type || '-'} ${state.states.join('+') || '-'}${state.desktop === '4294967295' ? ' all desktops' : ''}`,
      focus: yesNo(focus),
      attention: yesNo(state.states.includes('DEMANDS_ATTENTION')),
      switch: yesNo(switchedToPet),
      through: yesNo(through),
      drag: moved ? `${moved.dx},${moved.dy}` : 'no press',
      above: yesNo(above),
      sticky: yesNo(sticky),
      game: yesNo(game),
      maximised: yesNo(maximised),
      fullScreen: yesNo(fullScreen),
    };
  } finally {
    await scene.stop();
  }
}

console.log(`start: ${machineLoad()}; window managers ${wms.join(', ')}`);
const rows = [['window manager', 'build', 'inside', 'frame', 'corner', 'type state', 'focus', 'attention', 'switch',
  'through', 'drag', 'above', 'sticky', 'game', 'maximised', 'full screen']];
for (const wm of wms) {
  for (const [name, program] of sides) {
    let r;
    try {
      r = await measure(wm, program);
    } catch (err) {
      console.log(`${wm} ${name}: ${err.message}`);
      continue;
    }
    rows.push([wm, name, r.inside, r.frame, r.corner, r.state, r.focus, r.attention, r.switch, r.through, r.drag,
      r.above, r.sticky, r.game, r.maximised, r.fullScreen]);
    console.log(`${wm} ${name}: ${JSON.stringify(r)}`);
  }
}
console.log(`end: ${machineLoad()}`);
console.log(table(rows));
