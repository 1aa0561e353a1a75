// Every figure of the speed and memory table in one run: each benchmark below with the given
// runs, then one table of the rows beside Chromium's figures (and an older build's with --before).
//   node bench/table.mjs [--runs 3] [--minutes 3] [--before PATH]
import { measureStartup } from './startup.mjs';
import { measureCalm, calmRows } from './calm.mjs';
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
const rows = [['', ...names]];
for (const kind of ['later', 'first']) {
  rows.push([`start -> first painted pet frame, ${kind === 'first' ? 'first start (no caches)' : 'later start'} (ms)`,
    ...names.map((side) => fixed(median(startup.map((r) => r[side][kind].painted)), 0))]);
}
rows.push(...inputRows(input), ...calmRows(calm).map((row) => row.slice(0, names.length + 1)));
rows.push(...typingRows(typing, minutes));
console.log(`${started}\n`);
console.log(table(rows));
console.log(`\nthe click-through poller (the program only)${pollerBefore ? ', after' : ''}`);
console.log(table([POLLER_HEADING, ...pollerRows(poller)]));
if (pollerBefore) {
  console.log('before');
  console.log(table([POLLER_HEADING, ...pollerRows(pollerBefore)]));
}
console.log(`\n${machineLoad()}`);
