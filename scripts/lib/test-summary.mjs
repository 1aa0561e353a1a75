// The closing summary of scripts/test.sh: for each layer, how many tests passed, failed and were
// skipped, the names of the failed ones, and of the skipped ones with their reasons; then whether
// every layer passed, and one count over them all. Exits 1 when a layer failed: it ended with a
// status other than 0, started no test, or ran none.
//
//   node scripts/lib/test-summary.mjs LOG_DIR NAME=KIND...
//
// For each layer, LOG_DIR holds NAME.log (what the layer printed) and NAME.status (its exit
// status); KIND is ctest, whose results are read from NAME.xml (ctest's --output-junit), or tap
// (node's test runner).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const XML_ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
const unescapeXml = (text) => text.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (whole, name) => {
  if (name[0] === '#') return String.fromCodePoint(name[1].toLowerCase() === 'x' ? parseInt(name.slice(2), 16) : Number(name.slice(1)));
  return XML_ENTITIES[name] ?? whole;
});

// GoogleTest's report of a skipped test: "file:line: Skipped", the reason, then the test's line.
const GTEST_SKIPS = /: Skipped\n([^]*?)\n?\[ {2}SKIPPED \] (\S+) \(\d+ ms\)/g;

// gtest_discover_tests names a parameterised case "Suite.Case/param  # GetParam() = param".
const plainName = (name) => name.replace(/\s+# GetParam\(\) = .*$/, '');

// ctest's results from its JUnit file: each ctest test passed, failed or skipped (a GoogleTest
// skip, or a test ctest did not run), with the reason GoogleTest gave or ctest's own. A test that
// runs many GoogleTest tests in one process passes or fails as one; the skips inside it are listed
// too, under its name.
export function readCtestJunit(xml) {
  const result = { passed: 0, failed: 0, skipped: 0, todo: 0, failures: [], skips: [] };
  for (const [, attributes, body = ''] of xml.matchAll(/<testcase\b([^>]*?)(?:\/>|>([^]*?)<\/testcase>)/g)) {
    const name = plainName(unescapeXml(/\bname="([^"]*)"/.exec(attributes)?.[1] ?? '?'));
    const status = /\bstatus="([^"]*)"/.exec(attributes)?.[1];
    const output = unescapeXml(/<system-out>([^]*?)<\/system-out>/.exec(body)?.[1] ?? '');
    const skipped = /<skipped\b(?:[^>]*\bmessage="([^"]*)")?/.exec(body);
    if (skipped || status === 'notrun' || status === 'disabled') {
      result.skipped += 1;
      const own = [...output.matchAll(GTEST_SKIPS)].find((m) => m[2] === name);
      const told = skipped?.[1] && skipped[1] !== 'SKIP_REGULAR_EXPRESSION_MATCHED' ? unescapeXml(skipped[1]) : '';
      result.skips.push({ name, reason: own?.[1].trim() || told || (status === 'disabled' ? 'disabled' : 'no reason given') });
    } else if (status === 'run' && !/<failure\b/.test(body)) {
      result.passed += 1;
      for (const m of output.matchAll(GTEST_SKIPS)) result.skips.push({ name: `${name} > ${m[2]}`, reason: m[1].trim() });
    } else {
      result.failed += 1;
      result.failures.push(name);
    }
  }
  return result;
}

// ctest's own lines, for a run that wrote no JUnit file (it was ended): each test that finished,
// without reasons.
export function readCtestLines(log) {
  const result = { passed: 0, failed: 0, skipped: 0, todo: 0, failures: [], skips: [] };
  for (const [, name, outcome] of log.matchAll(/^ *\d+\/\d+ Test +#\d+: (.+?) \.{2,} *(?:\*\*\*)?(\S.*?) +[\d.]+ sec$/gm)) {
    if (outcome === 'Passed') {
      result.passed += 1;
    } else if (/^(Skipped|Not Run)/.test(outcome)) {
      result.skipped += 1;
      result.skips.push({ name: plainName(name), reason: 'not known: ctest was ended before it wrote its results' });
    } else {
      result.failed += 1;
      result.failures.push(`${plainName(name)} (${outcome})`);
    }
  }
  return result;
}

// The test runner's TAP output, of one run or of several in a row: the counts from each run's
// closing lines, each failed test by its path (a subtest's failure fails its parent too, listed
// after it), and the skipped and todo ones with their reasons. A file that scripts/e2e-files.sh had to end, or that
// started no test, counts as a failure under the file's name.
export function readTap(text) {
  const result = { passed: 0, failed: 0, skipped: 0, todo: 0, failures: [], skips: [] };
  const counts = { pass: 'passed', fail: 'failed', cancelled: 'failed', skip: 'skipped', skipped: 'skipped', todo: 'todo' };
  // The latest "# Subtest:" at each depth: the path to a nested result.
  const open = [];
  for (const line of text.split('\n')) {
    const count = /^# (pass|fail|cancelled|skip|skipped|todo) (\d+)$/.exec(line);
    if (count) {
      result[counts[count[1]]] += Number(count[2]);
      continue;
    }
    const subtest = /^( *)# Subtest: (.*)$/.exec(line);
    if (subtest) {
      const depth = subtest[1].length / 4;
      open.length = depth;
      open[depth] = subtest[2];
      continue;
    }
    const outcome = /^( *)(not )?ok \d+ - (.*)$/.exec(line);
    if (outcome) {
      const depth = outcome[1].length / 4;
      // "name # SKIP reason": a directive follows the name's first unescaped " # ".
      const directive = /^((?:[^#\\]|\\.)*?) # (SKIP|TODO)\b ?(.*)$/i.exec(outcome[3]);
      const name = [...open.slice(0, depth), (directive ? directive[1] : outcome[3])].map(unescapeTap).join(' > ');
      if (directive) result.skips.push({ name, reason: unescapeTap(directive[3]) || 'no reason given', todo: directive[2].toUpperCase() === 'TODO' });
      else if (outcome[2]) result.failures.push(name);
      continue;
    }
    const fileEnded = /^=== (.+?) (had to be ended after \d+ s: it hangs|started no test)/.exec(line);
    if (fileEnded) {
      result.failed += 1;
      result.failures.push(`${fileEnded[1]} (${fileEnded[2]})`);
    }
  }
  return result;
}

// The runner writes a name's "#" and "\\" as "\\#" and "\\\\".
const unescapeTap = (text) => text.replace(/\\([#\\])/g, '$1');

// Whether anything in a log says how many tests ran.
const countedTap = (text) => /^# tests \d+$/m.test(text);

// One layer's results and verdict from its files in the log folder.
export function readLayer(dir, name, kind) {
  const file = (ext) => join(dir, `${name}.${ext}`);
  const read = (ext) => (existsSync(file(ext)) ? readFileSync(file(ext), 'utf8') : null);
  const log = read('log') ?? '';
  const statusText = read('status');
  const status = statusText === null ? null : Number(statusText.trim());
  const xml = kind === 'ctest' ? read('xml') : null;
  let results;
  if (kind !== 'ctest') results = readTap(log);
  else if (xml !== null && /<testcase\b/.test(xml)) results = readCtestJunit(xml);
  else results = readCtestLines(log);
  const started = kind === 'ctest' ? results.passed + results.failed + results.skipped > 0 : countedTap(log);
  let problem = null;
  if (status === 137) problem = 'had to be ended at its time limit';
  else if (!started) problem = 'started no test';
  else if (results.passed + results.failed === 0) problem = `ran no test${results.skipped ? ` (all ${results.skipped} skipped)` : ''}`;
  else if (status !== 0) problem = status === null ? 'left no exit status' : `ended with status ${status}`;
  return { name, ...results, problem, logTail: started ? null : log.trimEnd().split('\n').slice(-15).join('\n') };
}

const plural = (n, word) => `${n} ${word}`;

// The summary's lines.
export function formatSummary(layers) {
  const lines = ['=== Summary'];
  const width = Math.max(...layers.map((l) => l.name.length));
  for (const layer of layers) {
    const todo = layer.todo ? `, ${plural(layer.todo, 'todo')}` : '';
    lines.push(`${layer.name.padEnd(width)}  ${layer.passed} passed, ${layer.failed} failed, ${layer.skipped} skipped${todo}`
      + `${layer.problem ? `: ${layer.problem}` : ''}`);
    for (const name of layer.failures) lines.push(`    failed: ${name}`);
    for (const { name, reason, todo } of layer.skips) lines.push(`    ${todo ? 'todo' : 'skipped'}: ${name}: ${reason}`);
    if (layer.logTail !== null && layer.logTail !== undefined) {
      lines.push(`    its output ends:`, ...layer.logTail.split('\n').map((l) => `      ${l}`));
    }
  }
  const failed = layers.filter((l) => l.problem);
  const sum = (key) => layers.reduce((n, l) => n + l[key], 0);
  lines.push(failed.length ? `FAILED layers: ${failed.map((l) => l.name).join(' ')}` : 'All test layers passed.');
  lines.push(`Tests: ${sum('passed')} passed, ${sum('failed')} failed, ${sum('skipped')} skipped`);
  return { text: lines.join('\n'), ok: failed.length === 0 };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [dir, ...named] = process.argv.slice(2);
  if (!dir || named.length === 0) {
    console.error('usage: node scripts/lib/test-summary.mjs LOG_DIR NAME=KIND...');
    process.exit(2);
  }
  const layers = named.map((arg) => {
    const [name, kind = 'tap'] = arg.split('=');
    return readLayer(dir, name, kind);
  });
  const { text, ok } = formatSummary(layers);
  console.log(text);
  process.exitCode = ok ? 0 : 1;
}
