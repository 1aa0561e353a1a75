// A small static server for browser tests: the web/ folder at the root, the
// test harness under /__harness/, and three.js at /vendor/three.min.js from
// the same npm build that the program embeds.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '../../..');
const WEB_ROOT = path.join(REPO_ROOT, 'web');
const HARNESS_ROOT = path.join(REPO_ROOT, 'tests/browser/harness');
const THREE_MIN = path.join(REPO_ROOT, 'node_modules/three/build/three.min.js');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

function resolveFile(urlPath) {
  if (urlPath === '/vendor/three.min.js') return THREE_MIN;
  const [root, rest] = urlPath.startsWith('/__harness/')
    ? [HARNESS_ROOT, urlPath.slice('/__harness'.length)]
    : [WEB_ROOT, urlPath];
  const file = path.resolve(root, `.${rest.endsWith('/') ? `${rest}index.html` : rest}`);
  return file === root || file.startsWith(root + path.sep) ? file : null;
}

// `port` 0 takes any free port; `handle` (optional) sees each request first and
// returns true when it answered it.
export async function startServer({ port = 0, handle = null } = {}) {
  const server = http.createServer(async (req, res) => {
    let urlPath;
    try {
      urlPath = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (handle && (await handle(req, res, urlPath))) return;
    const file = resolveFile(urlPath);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
