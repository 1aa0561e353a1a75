// Every figure of the speed and memory table in one run: each benchmark below with the given
// runs, then one table of the rows beside Chromium's figures (and an older build's with --before),
// each native side's share of Chromium's where the goal is a share, and the goal.
//   node bench/table.mjs [--runs 3] [--minutes 3] [--before PATH] [--program PATH]
import { measureStartup } from './startup.mjs';
import { measureCalm, calmRows, ratioHeading } from './calm.mjs';
import { measureInput, inputRows } from './input_hook.mjs';
import { measureTypingMemory, typingRows } from './typing_memory.mjs';
import { measurePoller, pollerRows, POLLER_HEADING } from './poller.mjs';
import { median, fixed, table, option, machineLoad, sideNames, beforeOption } from './lib/sides.mjs';

const runs = option('runs', 3);
const minutes = option('minutes', 3);
const started = machineLoad();

const startup = await measureStartup({ runs });
const calm = await measureCalm({ runs });
const input = await measureInput({ runs });
const typing = await measureTypingMemory({ runs: 1, minutes });
const poller = await measurePoller({ runs });
const pollerBefore = beforeOption() ? await measurePoller({ runs, program: beforeOption() }) : null;

const names = sideNames();
const heading = [...ratioHeading(), 'goal'];
// Rows without a share of Chromium's leave those cells empty and put the goal last.
const withGoal = (row, goal) => [...row, ...Array(heading.length - 1 - row.length).fill(''), goal];

const rows = [heading];
for (const kind of ['later', 'first']) {
  const label = `start -> first painted pet frame, ${kind === 'first' ? 'first start (no caches)' : 'later start'} (ms)`;
  rows.push(withGoal([label, ...names.map((side) => fixed(median(startup.map((r) => r[side][kind].painted)), 0))], '<= 1000'));
}
const latencyGoal = (label) => (/median/.test(label) ? '<= 2' : /p99/.test(label) ? '<= 10' : '');
rows.push(...inputRows(input).map((row) => withGoal(row, latencyGoal(row[0]))));
const calmGoal = (label) => (/memory (RSS|PSS)/.test(label) ? '<= 0.5 x' : /^CPU \(/.test(label) ? '<= 0.3 x' : '');
rows.push(...calmRows(calm).map((row) => withGoal(row, calmGoal(row[0]))));
rows.push(...typingRows(typing, minutes).map((row) => withGoal(row, /30 min/.test(row[0]) ? '<= 5' : '')));

console.log(`${started}\n`);
console.log(`medians of ${runs} runs; typing for ${minutes} min, one run`);
console.log(table(rows));
console.log(`\nthe click-through poller (the program only; goal: ratio far away <= 1.5)${pollerBefore ? ', after' : ''}`);
console.log(table([POLLER_HEADING, ...pollerRows(poller)]));
if (pollerBefore) {
  console.log('before');
  console.log(table([POLLER_HEADING, ...pollerRows(pollerBefore)]));
}
console.log(`\n${machineLoad()}`);
