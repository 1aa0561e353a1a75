// What the page code says on the native bridge: the COMMAND and EVENT constants it names, and
// any bridge name it writes out as a string of its own instead.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { COMMAND, EVENT } from '../../../web/src/bridgeNames.js';

export const WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '../../../web');
const NAMES_MODULE = join(WEB_DIR, 'src/bridgeNames.js');

function pageSources(dir = WEB_DIR) {
  const files = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) files.push(...pageSources(path));
    else if (/\.(js|html)$/.test(entry.name) && path !== NAMES_MODULE) files.push(path);
  }
  return files;
}

// Every `COMMAND.X` and `EVENT.X` of the page code, with the name it stands for (undefined when
// the module declares no such constant), and the files that write a bridge name as a literal.
export function pageBridgeUse() {
  const uses = [];
  const literals = [];
  const bridgeNames = [...Object.values(COMMAND), ...Object.values(EVENT)];
  for (const path of pageSources()) {
    const text = readFileSync(path, 'utf8');
    const file = relative(WEB_DIR, path);
    for (const [, table, constant] of text.matchAll(/\b(COMMAND|EVENT)\.([A-Za-z0-9_$]+)/g)) {
      const name = (table === 'COMMAND' ? COMMAND : EVENT)[constant];
      uses.push({ file, table, constant, name });
    }
    for (const name of bridgeNames) {
      if (new RegExp(`(['"\`])${name}\\1`).test(text)) literals.push({ file, name });
    }
  }
  const named = (table) => [...new Set(uses.filter((u) => u.table === table && u.name).map((u) => u.name))].sort();
  return { uses, literals, commands: named('COMMAND'), events: named('EVENT') };
}
