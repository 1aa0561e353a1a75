// Calls native commands from a page of the program on the test's behalf (the pet window's by
// default): the page asks a local HTTP server for the next job, invokes the command, broadcasts
// the event or evaluates the expression, and posts the answer. A remote of the settings page has
// its window opened at start, since its page loads only then, unless openSettings is false.
import { createServer } from 'node:http';
import {
  OPEN_SETTINGS_PROBE, broadcasts, makeHome, startDisplay, startProgram, waitFor,
} from './desktop.mjs';

export async function startPageRemote({ page = 'desktop.html', openSettings = page === 'settings.html' } = {}) {
  const queue = [];
  const pending = new Map();
  let nextId = 1;
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (req.method === 'GET' && req.url === '/next') {
      const job = queue.shift();
      res.writeHead(job ? 200 : 204, { 'Content-Type': 'application/json' });
      res.end(job ? JSON.stringify(job) : undefined);
      return;
    }
    if (req.method === 'POST' && req.url === '/answer') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        const answer = JSON.parse(body);
        pending.get(answer.id)?.(answer);
        pending.delete(answer.id);
        res.writeHead(204);
        res.end();
      });
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;

  // Injected into every page; only the chosen page takes calls.
  const probeScript = `(() => {
    if (location.pathname !== '/${page}' || !window.__NATIVE_BRIDGE__) return;
    const bridge = window.__NATIVE_BRIDGE__;
    const post = (answer) => fetch('${base}/answer', { method: 'POST', body: JSON.stringify(answer) });
    const poll = async () => {
      try {
        const res = await fetch('${base}/next');
        if (res.status === 200) {
          const job = await res.json();
          const sent = job.evaluate !== undefined
            ? Promise.resolve().then(() => (0, eval)(job.evaluate))
            : job.emit ? bridge.event.emit(job.emit, job.payload) : bridge.core.invoke(job.command, job.args);
          sent.then(
            (value) => post({ id: job.id, value: value === undefined ? null : value }),
            (error) => post({ id: job.id, error: String(error) }));
        }
      } catch {}
      setTimeout(poll, 25);
    };
    poll();
  })();${openSettings ? `\n${OPEN_SETTINGS_PROBE}` : ''}`;

  function send(job) {
    const id = nextId++;
    queue.push({ id, ...job });
    return new Promise((resolve) => pending.set(id, ({ value, error }) => resolve(error === undefined ? { value } : { error })));
  }

  return {
    probeScript,
    // Resolves with {value} or {error}, as the page saw the answer.
    call(command, args = {}) {
      return send({ command, args });
    },
    // Broadcasts an event from the page, as the page itself would.
    emit(event, payload) {
      return send({ emit: event, payload });
    },
    // Evaluates a script expression in the page; resolves with {value} (JSON) or {error}.
    evaluate(expression) {
      return send({ evaluate: expression });
    },
    // Evaluates a script expression in the page; resolves with its value, rejects with the page's error.
    async valueOf(expression) {
      const answer = await send({ evaluate: expression });
      if (answer.error !== undefined) throw new Error(answer.error);
      return answer.value;
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const LOADED_PROBE = `window.__NATIVE_BRIDGE__?.event.emit('probe-loaded', { page: location.pathname });`;

// The program under a window manager and a compositor, with a private home, driven through a
// remote of its settings page; every page it loads says so ("probe-loaded"), and loads(path) counts
// them; probe is more script for every page. Resolves once both pages have loaded and the pet page
// has sent its first snapshot: it registers its listeners after its start-up calls, so a setting
// sent before that would be lost.
export async function startWithConsoleRemote({ probe = '' } = {}) {
  const display = await startDisplay({ wm: true, compositor: true });
  const home = makeHome();
  const remote = await startPageRemote({ page: 'settings.html' });
  const app = startProgram(display, home, { probeScript: `${remote.probeScript}${LOADED_PROBE}\n${probe}` });
  const loads = (page) => broadcasts(app.trace(), 'probe-loaded').filter((r) => r.payload.page === page).length;
  const stop = async () => {
    await app.stop();
    await remote.close();
    await display.stop();
    home.remove();
  };
  try {
    await waitFor(() => loads('/desktop.html') === 1 && loads('/settings.html') === 1, { what: 'both pages' });
    await waitFor(() => broadcasts(app.trace(), 'pet-state-update').length > 0, { what: "the pet page's first snapshot" });
  } catch (error) {
    await stop();
    throw error;
  }
  return { display, home, remote, app, loads, stop };
}
