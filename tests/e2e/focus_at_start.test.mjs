// The pet window never takes the keyboard as it appears, under each window manager as a new user
// runs it: a user types into a window of their own while the program starts, and every key typed
// once the pet shows still reaches that window; the pet window is not marked as demanding
// attention, and the window manager's own key for going through the windows (where it binds one)
// does not land on it either. A click on the pet gives it the keyboard, which its page hears. And
// when the pet window appears anew (another program destroyed it and it was made again), the
// user's window keeps the keyboard again; the console, shown by a second launch, takes it.
import { test } from './lib/limits.mjs';
import assert from 'node:assert/strict';
import {
  broadcasts, listWindows, shownWindow, startDisplay, startProgram, startTestClient, takesClicks, waitFor, windowAttributes,
  xdotool,
} from './lib/desktop.mjs';
import { PET, SWITCH_KEYS, startPetUnder, windowState } from './lib/window_managers.mjs';
import { pressPoint } from './lib/black_shots.mjs';

const SETTINGS = '禾伙 · 桌面控制台';
const WINDOW_MANAGERS = ['icewm', 'fluxbox', 'awesome', 'herbstluftwm', 'xmonad', 'openbox', 'xfwm4', 'metacity', 'i3', 'mutter'];

// The user's editor, large enough to lie under the pet's corner (mutter passes no click to the
// pet window over the bare desktop), and a point of it away from the pet.
const EDITOR = { x: 60, y: 40, width: 1800, height: 1000 };
const IN_EDITOR = [400, 400];
// Keys are given up on after this: long enough for a busy machine to deliver them, short enough
// that a window manager that gave the pet the keyboard fails its test soon.
const KEYS_MS = 20000;

// The pet page tells of its loads and of every key its own document hears, as its keyboard
// handling would.
const PROBE = `(() => {
  const bridge = window.__NATIVE_BRIDGE__;
  if (location.pathname !== '/desktop.html' || !bridge) return;
  bridge.event.emit('probe-pet-page', {});
  window.addEventListener('keydown', (e) => bridge.event.emit('probe-keydown', { key: e.key }));
})();`;

// The window that holds the keyboard.
const focusWindow = async (display) => Number((await display.run('xdotool', ['getwindowfocus'])).trim());

const keysOf = (editor) => editor.lines().filter((l) => l.startsWith('key ')).map((l) => l.slice(4));

// What the editor saw and which window holds the keyboard, for a failure's message.
async function whereTheKeysWent(display, editor) {
  const focus = await focusWindow(display);
  const pets = (await listWindows(display)).filter((w) => w.name === PET).map((w) => parseInt(w.id, 16));
  return `the editor saw ${JSON.stringify(editor.lines())}; the keyboard is with window ${focus}`
    + `${pets.includes(focus) ? ' (the pet window)' : ''}`;
}

// Types each key and resolves once the editor has them all, in order after the ones it had;
// fails naming the window that holds the keyboard.
async function typeIntoEditor(display, editor, keys, what) {
  const before = keysOf(editor).length;
  for (const key of keys) await xdotool(display, 'key', key);
  const arrived = async () => keysOf(editor).slice(before).join(' ').endsWith(keys.join(' '));
  await waitFor(arrived, { what: `${keys.join(' ')} in the user's window ${what}`, timeout: KEYS_MS }).catch(async (err) => {
    throw new Error(`${err.message}; ${await whereTheKeysWent(display, editor)}`);
  });
}

// Types a key again and again until the editor has it: a window manager may hold the keyboard for
// a moment after its key for going through the windows is let go, while it shows their list.
async function typeUntilEditorHasIt(display, editor, key, what) {
  const before = keysOf(editor).length;
  const arrived = async () => keysOf(editor).slice(before).includes(key);
  const deadline = Date.now() + KEYS_MS;
  while (!(await arrived())) {
    if (Date.now() > deadline) throw new Error(`no ${key} in the user's window ${what}; ${await whereTheKeysWent(display, editor)}`);
    await xdotool(display, 'key', key);
    await waitFor(arrived, { what: `${key} in the editor`, timeout: 2000 }).catch(() => {});
  }
}

// The user clicks into the editor, so that it has the keyboard whatever the window manager did before.
async function clickIntoEditor(display) {
  await xdotool(display, 'mousemove', ...IN_EDITOR);
  await xdotool(display, 'click', 1);
}

// Whether the keyboard is with the window or a window inside it (GTK may focus one of its own).
async function holdsKeyboard(display, id) {
  const focus = await focusWindow(display);
  const inside = [...(await display.run('xwininfo', ['-tree', '-id', id])).matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => parseInt(m[1], 16));
  return focus === parseInt(id, 16) || inside.includes(focus);
}

// Window managers that keep a window from the focus it would take (mutter, metacity, KWin) mark
// it as demanding attention, which desktops show as a notice or a flashing entry.
const demandsAttention = async (display, id) => (await windowState(display, id)).states.includes('DEMANDS_ATTENTION');

for (const wm of WINDOW_MANAGERS) {
  const cycle = SWITCH_KEYS[wm];
  test(`under ${wm} the pet window takes no keyboard as it appears or appears anew${cycle ? `, nor at ${cycle}` : ''}, `
    + 'and takes it at a click; the console shown by a second launch takes it', async (t) => {
    const display = await startDisplay({ wm });
    let scene;
    let editor;
    try {
      editor = await startTestClient(display, 'typing', ...Object.values(EDITOR).map(String));
      await clickIntoEditor(display);
      await typeIntoEditor(display, editor, ['a'], 'before the program starts');

      scene = await startPetUnder(wm, { display, probeScript: PROBE });
      const { app, pet } = scene;
      await typeIntoEditor(display, editor, ['b', 'c'], 'once the pet window shows');
      assert.equal(await demandsAttention(display, pet.id), false, 'the pet window marked as demanding attention');

      if (cycle) {
        await xdotool(display, 'key', cycle);
        await typeUntilEditorHasIt(display, editor, 'd', `after ${cycle}`);
      }

      // Where the page takes the press: the window lets clicks through elsewhere.
      await xdotool(display, 'mousemove', ...(await pressPoint(display, app, pet.id)));
      await waitFor(() => takesClicks(display, pet.id), { what: 'the pet taking the click' });
      await xdotool(display, 'click', 1);
      await waitFor(async () => (await focusWindow(display)) === parseInt(pet.id, 16), { what: 'the keyboard with the clicked pet' });
      await xdotool(display, 'key', 'z');
      await waitFor(() => broadcasts(app.trace(), 'probe-keydown').some((r) => r.payload.key === 'z'),
        { what: 'the key heard by the pet page' });

      await clickIntoEditor(display);
      await typeIntoEditor(display, editor, ['e'], 'clicked again');
      const petPages = () => broadcasts(app.trace(), 'probe-pet-page').length;
      const loads = petPages();
      await xdotool(display, 'windowclose', pet.id);
      const again = await waitFor(async () => {
        const made = (await listWindows(display)).find((w) => w.name === PET && w.id !== pet.id);
        return made && (await windowAttributes(display, made.id)).mapped && made;
      }, { what: 'the pet window made anew and shown' });
      await waitFor(() => petPages() > loads, { what: 'the new pet page' });
      t.diagnostic(`${wm}: the pet window ${pet.id}, made anew as ${again.id}`);
      await typeIntoEditor(display, editor, ['f', 'g'], 'once the pet window shows anew');
      assert.equal(await demandsAttention(display, again.id), false, 'the new pet window marked as demanding attention');

      // A second launch shows the console, which takes the keyboard as it appears.
      const second = startProgram(display, scene.home);
      assert.equal((await second.exited).code, 0, second.output());
      const settings = await shownWindow(display, SETTINGS, 'the console');
      await waitFor(async () => holdsKeyboard(display, settings.id), { what: 'the keyboard with the console' });
    } finally {
      await scene?.stop();
      await editor?.stop();
      await display.stop();
    }
  });
}
