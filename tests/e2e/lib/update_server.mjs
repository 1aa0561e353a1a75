// A release made as a maintainer makes one, and a loopback server that hands it out:
// minisign keys generated for the test, a gzip-compressed tar with the one program file,
// its signature, and a manifest whose package address each test case points elsewhere.
import { createServer } from 'node:http';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runCommand } from './desktop.mjs';

// A minisign key pair; pubkey is the form the program takes (Base64 of the key file).
export async function makeKey(dir, name) {
  const pub = join(dir, `${name}.pub`);
  const sec = join(dir, `${name}.sec`);
  await runCommand('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec]);
  return { sec, pubkey: readFileSync(pub).toString('base64') };
}

// The manifest's form of a signature: Base64 of the .minisig file.
export async function sign(file, key) {
  await runCommand('minisign', ['-S', '-s', key.sec, '-m', file, '-x', `${file}.minisig`, '-t', 'kovi-desk test release']);
  return readFileSync(`${file}.minisig`).toString('base64');
}

// A package holding the given file as "kovi-desk".
export async function makePackage(dir, name, programFile) {
  const staging = join(dir, `${name}-staging`);
  mkdirSync(staging, { recursive: true });
  copyFileSync(programFile, join(staging, 'kovi-desk'));
  const file = join(dir, `${name}.tar.gz`);
  await runCommand('tar', ['--format=ustar', '-czf', file, '-C', staging, 'kovi-desk']);
  return file;
}

export function writeScript(file, text) {
  writeFileSync(file, text, { mode: 0o755 });
  return file;
}

// Keeps a held answer above the program's stall limit with white space, which JSON
// allows before the manifest itself.
async function trickleUntil(res, gate) {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  const timer = setInterval(() => res.write(' '.repeat(1024)), 250);
  res.write(' '.repeat(1024));
  await gate;
  clearInterval(timer);
}

// Serves /latest.json from the current manifest, and whatever routes a test sets.
// Every request is logged with its arrival time.
export async function startUpdateServer() {
  const routes = new Map();
  const requests = [];
  const open = new Set();
  let manifest = null;
  let manifestGate = null;
  const server = createServer(async (req, res) => {
    requests.push({ path: req.url, at: Date.now() });
    open.add(res);
    res.on('close', () => open.delete(res));
    if (req.url === '/latest.json') {
      if (manifestGate) await trickleUntil(res, manifestGate);
      const body = typeof manifest === 'string' ? manifest : JSON.stringify(manifest);
      if (!res.headersSent) res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
      return;
    }
    const route = routes.get(req.url);
    if (route) return route(req, res);
    res.writeHead(404);
    res.end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    endpoint: `${base}/latest.json`,
    routes,
    requests,
    setManifest(value) {
      manifest = value;
    },
    // Manifest requests wait until the returned function is called, receiving white space meanwhile.
    holdManifest() {
      let release;
      manifestGate = new Promise((resolve) => (release = resolve));
      return () => {
        manifestGate = null;
        release();
      };
    },
    close() {
      for (const res of open) res.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Route handlers for the ways a download can go.
export const answer = {
  file: (bytes) => (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
    res.end(bytes);
  },
  // Chunked transfer: no length is announced.
  chunked: (bytes, piece = 16384) => async (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/gzip' });
    for (let at = 0; at < bytes.length; at += piece) {
      res.write(bytes.subarray(at, at + piece));
      await new Promise((resolve) => setImmediate(resolve));
    }
    res.end();
  },
  // Announces the whole length, sends part of it, then drops the connection.
  truncated: (bytes) => (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
    res.write(bytes.subarray(0, bytes.length >> 1), () => res.socket.destroy());
  },
  // Sends a little, then nothing more, keeping the connection open.
  stall: (bytes) => (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
    res.write(bytes.subarray(0, 1000));
  },
  // Announces a length and sends nothing.
  announce: (length) => (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': length });
    res.flushHeaders();
  },
  redirect: (location) => (req, res) => {
    res.writeHead(302, { Location: location });
    res.end();
  },
};
