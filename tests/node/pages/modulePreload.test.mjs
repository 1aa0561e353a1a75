// The pet page names every module its script imports, directly or not, so that they are all
// fetched while the page is parsed rather than one level of imports after another.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const WEB = new URL('../../../web/', import.meta.url);
const pageUrl = new URL('desktop.html', WEB);

// Every module reachable through static imports from the page's module scripts, relative to the page.
function importGraph(html) {
  const entries = [...html.matchAll(/<script type="module" src="([^"]+)"/g)].map((m) => new URL(m[1], pageUrl));
  const seen = new Set();
  const queue = [...entries];
  while (queue.length) {
    const url = queue.shift();
    if (seen.has(url.href)) continue;
    seen.add(url.href);
    const source = readFileSync(fileURLToPath(url.href.replace(/\?.*$/, '')), 'utf8');
    for (const [, imported] of source.matchAll(/^\s*(?:import|export)\s[^;]*?from\s+'([^']+)'/gms)) queue.push(new URL(imported, url));
  }
  for (const url of entries) seen.delete(url.href);
  return [...seen].map((href) => href.slice(WEB.href.length)).sort();
}

test('the pet page preloads exactly the modules its script imports', () => {
  const html = readFileSync(pageUrl, 'utf8');
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]).sort();
  const imported = importGraph(html);
  assert.ok(imported.includes('src/engine/deskRenderer.js'), 'the graph is followed to the renderers');
  assert.deepEqual(preloaded, imported);
});
