// The bridge script the host injects, run under node against a stand-in host: a page subscribes
// to an event name with its first handler and unsubscribes with its last, and a listen settles
// only once the host holds the subscription. Run by ctest, which hands over the script's printer.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const printer = process.env.BRIDGE_SCRIPT_PRINTER;
const source = printer ? execFileSync(printer, { encoding: 'utf8' }) : '';
// Without the printer the first test fails; the others have nothing to run.
const withoutPrinter = printer ? false : 'no printer of the bridge script: ctest hands it over';

// The web view's strings have toWellFormed and isWellFormed; Node 18's have not, so the stand-in
// page gets them here, with the same rule: a lone surrogate becomes U+FFFD.
const WELL_FORMED_STRINGS = `
  const loneSurrogate = /[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/g;
  if (!String.prototype.toWellFormed) {
    Object.defineProperty(String.prototype, 'toWellFormed', { value() { return String(this).replace(loneSurrogate, '\\uFFFD'); } });
    Object.defineProperty(String.prototype, 'isWellFormed', { value() { return !String(this).match(loneSurrogate); } });
  }`;

// A page with the bridge over a host that records each message and answers when told to; with
// keptText, the host first leaves that text as the state the window kept for the page.
function pageWithHost(keptText) {
  const posted = [];
  const channel = {
    postMessage(message) {
      return new Promise((resolve) => {
        posted.push({
          ...message,
          accept: () => resolve(JSON.stringify({ ok: true, value: null })),
          refuse: (error) => resolve(JSON.stringify({ ok: false, error })),
        });
      });
    },
  };
  const page = vm.createContext({ console });
  page.window = page;
  page.webkit = { messageHandlers: { zazozuzi: channel } };
  vm.runInContext(WELL_FORMED_STRINGS, page);
  if (keptText !== undefined) vm.runInContext(execFileSync(printer, ['--kept', keptText], { encoding: 'utf8' }), page);
  vm.runInContext(source, page);
  const kinds = () => posted.map(({ kind, event }) => `${kind} ${event}`);
  const answerAll = () => posted.forEach((m) => m.accept());
  return { page, bridge: page.__NATIVE_BRIDGE__, deliver: page.__zazozuziDeliver, posted, kinds, answerAll };
}

// A value made in the page, as plain data of this realm.
const plain = (value) => JSON.parse(JSON.stringify(value));
const settled = (promise) => Promise.race([promise.then(() => true, () => true), new Promise((r) => setTimeout(() => r(false), 20))]);

test('the script is handed over by ctest', () => {
  assert.ok(printer, 'BRIDGE_SCRIPT_PRINTER names the bridge script printer (ctest sets it)');
});

test('a listen subscribes its event once and settles when the host has the subscription', { skip: withoutPrinter }, async () => {
  const { bridge, deliver, kinds, posted } = pageWithHost();
  const seen = [];
  const first = bridge.event.listen('global-input', (e) => seen.push(['a', e.payload]));
  const second = bridge.event.listen('global-input', (e) => seen.push(['b', e.payload]));
  assert.deepEqual(kinds(), ['listen global-input']);
  assert.equal(await settled(first), false, 'a listen settles before the host subscribed');
  assert.equal(await settled(second), false, 'a second handler settles before the host subscribed');
  posted[0].accept();
  await Promise.all([first, second]);
  deliver('global-input', 1);
  deliver('apply-config', 2);
  assert.deepEqual(seen, [['a', 1], ['b', 1]]);
});

test('the last handler to stop unsubscribes, and listening again subscribes again', { skip: withoutPrinter }, async () => {
  const { bridge, deliver, kinds, answerAll } = pageWithHost();
  const seen = [];
  const pending = [bridge.event.listen('pet-state-update', () => seen.push('a')), bridge.event.listen('pet-state-update', () => seen.push('b'))];
  answerAll();
  const [stopA, stopB] = await Promise.all(pending);
  stopA();
  stopA();
  deliver('pet-state-update', {});
  assert.deepEqual(kinds(), ['listen pet-state-update']);
  stopB();
  assert.deepEqual(kinds(), ['listen pet-state-update', 'unlisten pet-state-update']);
  deliver('pet-state-update', {});
  assert.deepEqual(seen, ['b']);
  const again = bridge.event.listen('pet-state-update', () => seen.push('c'));
  assert.deepEqual(kinds().at(-1), 'listen pet-state-update');
  answerAll();
  await again;
  deliver('pet-state-update', {});
  assert.deepEqual(seen, ['b', 'c']);
});

test('a refused subscription rejects the listen with the host text and leaves no handler', { skip: withoutPrinter }, async () => {
  const { bridge, deliver, posted, kinds } = pageWithHost();
  let calls = 0;
  const listening = bridge.event.listen('autostart-changed', () => calls++);
  posted[0].refuse('window not found');
  await assert.rejects(listening, (error) => error === 'window not found');
  deliver('autostart-changed', {});
  assert.equal(calls, 0);
  bridge.event.listen('autostart-changed', () => calls++);
  assert.equal(kinds().filter((k) => k === 'listen autostart-changed').length, 2, 'a later listen subscribes anew');
});

test('the state kept for a page is taken once, whatever its text holds, and text that is no JSON is no state', { skip: withoutPrinter }, () => {
  const state = { mode: 'focus', note: 'a "quoted" \u2028 line</script>\\', todayKeystrokes: 12 };
  const cases = [
    { text: JSON.stringify(state), taken: state },
    { text: "'); globalThis.ran = true; ('", taken: null },
    { text: '{"mode":', taken: null },
  ];
  for (const { text, taken } of cases) {
    const { page, bridge } = pageWithHost(text);
    const win = bridge.window.getCurrentWindow();
    assert.deepEqual(plain(win.takeKeptPageState()), taken, text);
    assert.equal(page.ran, undefined, `${text}: nothing of it ran`);
    assert.equal(win.takeKeptPageState(), null, `${text}: taken once`);
  }
  const { bridge, posted } = pageWithHost();
  assert.equal(bridge.window.getCurrentWindow().takeKeptPageState(), null, 'a page loaded afresh has none');
  assert.deepEqual(posted, []);
});

test('a page hands its state to the host as a message of its own and hears the host refuse it', { skip: withoutPrinter }, async () => {
  const { bridge, posted } = pageWithHost();
  const win = bridge.window.getCurrentWindow();
  const kept = win.keepPageState({ mode: 'sleepy', todayClicks: 3 });
  assert.deepEqual(plain(posted.map(({ kind, payload }) => ({ kind, payload }))), [{ kind: 'keepPageState', payload: { mode: 'sleepy', todayClicks: 3 } }]);
  posted[0].accept();
  assert.equal(await kept, undefined);
  const refused = win.keepPageState({ big: 'x' });
  posted[1].refuse('page state larger than 65536 bytes');
  await assert.rejects(refused, (error) => error === 'page state larger than 65536 bytes');
});
