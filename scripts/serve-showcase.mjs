// Serves the web showcase (the web/ folder, with three.js from npm at /vendor/three.min.js) on the
// loopback interface and prints the address to open in a browser. Stops with Ctrl+C.
//
//   node scripts/serve-showcase.mjs [port]      (default: 8080; 0 takes any free port)
import { existsSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, startServer } from '../tests/browser/lib/server.mjs';

if (!existsSync(path.join(REPO_ROOT, 'node_modules/three/build/three.min.js'))) {
  console.error('three.js is missing: run `npm ci` in the repository first');
  process.exit(1);
}
const port = Number(process.argv[2] ?? 8080);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`not a port number: ${process.argv[2]}`);
  process.exit(2);
}
try {
  const server = await startServer({ port });
  console.log(`The web showcase is at ${server.origin}/ (Ctrl+C stops it)`);
  process.on('SIGINT', () => server.close().then(() => process.exit(0)));
} catch (error) {
  console.error(`cannot serve on 127.0.0.1:${port}: ${error.message}`);
  process.exit(1);
}
