// The input hook's tap thread of the real program under Xvfb and openbox: its CPU time and
// wake-ups while nobody types, in an X11 session (XInput2 alone), in a Wayland session while
// no keyboard may be read yet (the tap runs 1.5 s at a time between the permission tests), and
// in a Wayland session reading a keyboard and a mouse; then while the mouse reports 1,000 times a
// second. The devices are FIFOs in a stand-in device folder (tests/e2e/lib/input_devices.mjs),
// which only a test build (scripts/build.sh test) takes from the environment.
// Chromium has no counterpart: these figures are the program's alone.
//   node bench/input_devices.mjs [--seconds 10] [--runs 3] [--program PATH]
import { closeSync, writeSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { startDisplay, startOurs, emitted, waitFor, sleep, median, fixed, table, option, machineLoad, programOption } from './lib/sides.mjs';
import { threads, cpuNs, switches } from './poller.mjs';
import { AS_A_USER, EV_REL, EV_SYN, REL_X, fakeInputDevices, openDevice, records } from '../tests/e2e/lib/input_devices.mjs';

const STATES = [
  ['x11', 'X11 session, nobody typing', { session: 'x11', mode: 0o600 }],
  ['waiting', 'Wayland session, no keyboard readable yet', { session: 'wayland', mode: 0o000 }],
  ['reading', 'Wayland session, keyboard and mouse read, nobody typing', { session: 'wayland', mode: 0o600, open: true }],
  ['moving', 'the same, the mouse reporting 1,000 times a second', { session: 'wayland', mode: 0o600, open: true, reports: 1000 }],
];

// Writes one motion report a millisecond, in batches as a timer allows, until stopped.
function reportMotion(fd, perSecond) {
  const report = records([EV_REL, REL_X, 1], [EV_SYN, 0, 0]);
  const started = process.hrtime.bigint();
  let sent = 0;
  const timer = setInterval(() => {
    const due = Math.floor((Number(process.hrtime.bigint() - started) / 1e9) * perSecond);
    for (; sent < due; sent++) {
      try {
        writeSync(fd, report);
      } catch {
        // A full pipe: the program is behind, and the report is dropped as a device would.
      }
    }
  }, 1);
  return () => clearInterval(timer);
}

async function measureState({ session, mode, open, reports }, seconds, program) {
  const display = await startDisplay({ wm: true });
  const devices = fakeInputDevices({ event0: { kind: 'keyboard', mode }, event1: { kind: 'mouse', mode } });
  const side = startOurs(display, {
    program,
    wrapper: AS_A_USER,
    env: { XDG_SESSION_TYPE: session, ZAZOZUZI_TEST_INPUT_ROOT: devices.root },
  });
  const writers = [];
  let stop = () => {};
  try {
    await emitted(side, 'pet-state-update');
    const tid = await waitFor(() => threads(side.pid).find((t) => t.name === 'macos-event-tap')?.tid, { what: 'the tap thread' });
    if (open) {
      await emitted(side, 'input-permission-changed');
      for (const name of ['event0', 'event1']) writers.push(await openDevice(devices.node(name)));
    }
    if (reports) stop = reportMotion(writers[1], reports);
    await sleep(2000);
    const cpu0 = cpuNs(side.pid, tid);
    const woke0 = switches(side.pid, tid);
    const t0 = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const wall = Number(process.hrtime.bigint() - t0);
    return { percent: ((cpuNs(side.pid, tid) - cpu0) / wall) * 100, wakeups: (switches(side.pid, tid) - woke0) / (wall / 1e9) };
  } finally {
    stop();
    writers.forEach((fd) => closeSync(fd));
    await side.stop();
    await display.stop();
    devices.remove();
  }
}

export async function measureInputDevices({ runs = 3, seconds = 10, program = programOption() } = {}) {
  const results = [];
  for (let i = 0; i < runs; i++) {
    const run = {};
    for (const [key, , state] of STATES) run[key] = await measureState(state, seconds, program);
    results.push(run);
  }
  return results;
}

export function printInputDevices(results, { seconds }) {
  console.log(`the tap thread, ${seconds} s per state, medians of ${results.length} runs`);
  const med = (key, pick) => median(results.map((r) => pick(r[key])));
  console.log(table([
    ['', 'CPU % of a core', 'wake-ups/s'],
    ...STATES.map(([key, label]) => [label, fixed(med(key, (m) => m.percent), 3), fixed(med(key, (m) => m.wakeups), 1)]),
  ]));
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const options = { runs: option('runs', 3), seconds: option('seconds', 10) };
  console.log(machineLoad());
  printInputDevices(await measureInputDevices(options), options);
  console.log(machineLoad());
}
