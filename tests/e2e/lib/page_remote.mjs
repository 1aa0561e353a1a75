// Calls native commands from a page of the program on the test's behalf (the pet window's by
// default): the page asks a local HTTP server for the next job, invokes the command, broadcasts
// the event or evaluates the expression, and posts the answer. A remote of the settings page has
// its window opened at start, since its page loads only then, unless openSettings is false.
//
// Every job gets an answer or an error that names it: a page that reloads (its web process died)
// before it answered fails the jobs it held, a job whose answer does not come within its limit
// fails with the limit, and a job or answer lost on the way between page and server is sent again.
import { createServer } from 'node:http';
import {
  OPEN_SETTINGS_PROBE, broadcasts, makeHome, startDisplay, startProgram, waitFor,
} from './desktop.mjs';

// A command answers within moments; the longest ones (an update's install from the loopback
// server) take seconds, and a busy machine stretches them.
export const CALL_LIMIT_MS = 120000;

export async function startPageRemote({ page = 'desktop.html', openSettings = page === 'settings.html' } = {}) {
  const queue = [];
  // Jobs handed to a page and not yet answered, by id: the job, the page it went to, and how to
  // settle it.
  const handed = new Map();
  const waiting = new Map();
  const timers = new Map();
  let nextId = 1;
  let currentPage = null;

  const describe = (job) => (job.command !== undefined ? `the command ${job.command}`
    : job.emit !== undefined ? `the broadcast of ${job.emit}` : `the expression ${JSON.stringify(job.evaluate).slice(0, 80)}`);

  function settle(id, outcome) {
    const settlers = waiting.get(id);
    waiting.delete(id);
    handed.delete(id);
    settlers?.(outcome);
  }

  // The jobs the page took and never answered died with it.
  function pageChanged(pageId) {
    for (const [id, { job, to }] of handed) {
      if (to !== pageId) settle(id, { failure: `the page reloaded before it answered ${describe(job)} (its web process died or it was loaded again)` });
    }
    currentPage = pageId;
  }

  // Jobs handed to the page after the last one it says it received were lost on the way: they go
  // out again, first.
  function resendLost(pageId, received) {
    const lost = [...handed.values()].filter(({ job, to }) => to === pageId && job.id > received).map(({ job }) => job);
    for (const job of lost) handed.delete(job.id);
    queue.unshift(...lost);
  }

  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    const url = new URL(req.url, 'http://remote');
    if (req.method === 'GET' && url.pathname === '/next') {
      const pageId = url.searchParams.get('page');
      if (pageId !== currentPage) pageChanged(pageId);
      resendLost(pageId, Number(url.searchParams.get('received')));
      const job = queue.shift();
      if (job) handed.set(job.id, { job, to: pageId });
      res.writeHead(job ? 200 : 204, { 'Content-Type': 'application/json' });
      res.end(job ? JSON.stringify(job) : undefined);
      return;
    }
    if (req.method === 'POST' && url.pathname === '/answer') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        const answer = JSON.parse(body);
        settle(answer.id, answer.error === undefined ? { value: answer.value } : { error: answer.error });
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

  // Injected into every page; only the chosen page takes calls. Jobs run in the order they come;
  // an answer that cannot be posted is tried again.
  const probeScript = `(() => {
    if (location.pathname !== '/${page}' || !window.__NATIVE_BRIDGE__) return;
    const bridge = window.__NATIVE_BRIDGE__;
    const pageId = String(Date.now()) + Math.random().toString(16).slice(2);
    let received = 0;
    const post = async (answer) => {
      for (let attempt = 0; attempt < 20; attempt++) {
        try {
          await fetch('${base}/answer', { method: 'POST', body: JSON.stringify(answer) });
          return;
        } catch {
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    };
    const poll = async () => {
      try {
        const res = await fetch('${base}/next?page=' + pageId + '&received=' + received);
        if (res.status === 200) {
          const job = await res.json();
          received = Math.max(received, job.id);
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

  // Resolves with {value} or {error} as the page saw the answer; rejects, naming the job, when the
  // page reloaded before it answered or no answer came within limit ms.
  function send(job, limit = CALL_LIMIT_MS) {
    const id = nextId++;
    const sent = { id, ...job };
    queue.push(sent);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        const at = queue.indexOf(sent);
        if (at >= 0) queue.splice(at, 1);
        settle(id, { failure: `no answer from the ${page} page to ${describe(sent)} within ${limit} ms` });
      }, limit);
      timers.set(id, timer);
      waiting.set(id, (outcome) => {
        clearTimeout(timer);
        timers.delete(id);
        if (outcome.failure) reject(new Error(outcome.failure));
        else resolve(outcome);
      });
    });
  }

  return {
    probeScript,
    // Resolves with {value} or {error}, as the page saw the answer.
    call(command, args = {}, { limit } = {}) {
      return send({ command, args }, limit);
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
    // Calls still without an answer are left unsettled: the tests that made them have ended.
    close() {
      for (const timer of timers.values()) clearTimeout(timer);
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
