// Compares two folders of PNG pictures (say the cat screenshots before and
// after a change) picture by picture with ImageMagick: the number of pixels
// that differ at all, and those that differ by more than a fuzz of 2 % of the
// colour range (what anti-aliasing noise stays under). Exits with 1 when a
// picture is missing on one side or differs in size.
//
//   node scripts/compare-pictures.mjs <before folder> <after folder>
import { readdir } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import path from 'node:path';

const [beforeDir, afterDir] = process.argv.slice(2);
if (!beforeDir || !afterDir) {
  console.error('usage: node scripts/compare-pictures.mjs <before folder> <after folder>');
  process.exit(2);
}

// `compare` writes its metric to stderr and exits 1 when the pictures differ.
function differingPixels(a, b, fuzz) {
  const args = [...(fuzz ? ['-fuzz', fuzz] : []), '-metric', 'AE', a, b, 'null:'];
  return new Promise((resolve, reject) => {
    execFile('compare', args, (error, stdout, stderr) => {
      const count = Number.parseFloat(stderr);
      if (error && error.code !== 1) reject(new Error(`compare ${a} ${b}: ${stderr.trim()}`));
      else if (!Number.isFinite(count)) reject(new Error(`compare ${a} ${b}: ${stderr.trim()}`));
      else resolve(count);
    });
  });
}

function pixelCount(file) {
  return new Promise((resolve, reject) => {
    execFile('identify', ['-format', '%w %h', file], (error, stdout) => {
      if (error) reject(error);
      else resolve(stdout.split(' ').map(Number).reduce((a, b) => a * b, 1));
    });
  });
}

const pngs = async (dir) => (await readdir(dir)).filter((f) => f.endsWith('.png')).sort();
const before = await pngs(beforeDir);
const after = new Set(await pngs(afterDir));
let failed = false;
let totalExact = 0;
let totalFuzzy = 0;
console.log(`${'picture'.padEnd(34)}${'pixels'.padStart(9)}${'differ'.padStart(9)}${'> 2 %'.padStart(9)}`);
for (const name of before) {
  if (!after.delete(name)) {
    console.log(`${name.padEnd(34)} missing after`);
    failed = true;
    continue;
  }
  const a = path.join(beforeDir, name);
  const b = path.join(afterDir, name);
  try {
    const [pixels, exact, fuzzy] = await Promise.all([pixelCount(a), differingPixels(a, b), differingPixels(a, b, '2%')]);
    totalExact += exact;
    totalFuzzy += fuzzy;
    console.log(`${name.padEnd(34)}${String(pixels).padStart(9)}${String(exact).padStart(9)}${String(fuzzy).padStart(9)}`);
  } catch (e) {
    console.log(`${name.padEnd(34)} ${e.message}`);
    failed = true;
  }
}
for (const name of after) {
  console.log(`${name.padEnd(34)} missing before`);
  failed = true;
}
console.log(`${'total'.padEnd(34)}${''.padStart(9)}${String(totalExact).padStart(9)}${String(totalFuzzy).padStart(9)}`);
process.exit(failed ? 1 : 0);
