// Fixtures for the two window pages: the real desktop.html or settings.html in headless Chromium,
// with a fake native bridge that records every call, answers at once (null or a given value), later
// (deferred) or with a rejection and fires events, a recording fake audio context, a recording
// window.open, seeded local storage, a paused page clock that the tests advance by hand, the
// window's focus as the page starts (none unless asked), and the running state the host kept from
// the window's previous page (none unless given), with a record of each state the page hands over.
import { startServer } from './server.mjs';
import { launchBrowser } from './browser.mjs';

const BLANK_PATH = '/__desktop-blank.html';
const CLOCK_START = 1_000_000;

// Runs in the page before its scripts. `options.bridge` false leaves the page without a bridge.
function installFakes(options) {
  const fake = {
    calls: [],
    emits: [],
    log: [],
    handlers: {},
    deferred: [],
    opened: [],
    kept: [],
    keptForPage: options.kept,
    answers: { ...options.answers },
    reject: { ...options.reject },
  };
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const later = (label) => new Promise((resolve, reject) => fake.deferred.push({ label, resolve, reject }));

  fake.fire = (name, payload) => {
    for (const handler of fake.handlers[name] || []) handler({ event: name, payload });
  };
  fake.settle = (label, { reject = null, value = null } = {}) => {
    const at = fake.deferred.findIndex((d) => d.label === label);
    if (at < 0) throw new Error(`nothing deferred for ${label}`);
    const [entry] = fake.deferred.splice(at, 1);
    if (reject !== null) entry.reject(reject);
    else entry.resolve(label.startsWith('listen:') ? () => {} : value);
  };
  fake.commands = (name) => fake.calls.filter((c) => c.cmd === name);

  if (options.bridge) {
    const bridge = {
      core: {
        invoke(cmd, args) {
          fake.calls.push({ cmd, args: clone(args), at: performance.now() });
          fake.log.push(`invoke:${cmd}`);
          if (Object.prototype.hasOwnProperty.call(fake.reject, cmd)) return Promise.reject(fake.reject[cmd]);
          if (options.defer.includes(cmd)) return later(cmd);
          return Promise.resolve(Object.prototype.hasOwnProperty.call(fake.answers, cmd) ? clone(fake.answers[cmd]) : null);
        },
      },
      event: {
        listen(name, handler) {
          fake.log.push(`listen:${name}`);
          (fake.handlers[name] ||= []).push(handler);
          if (options.deferListen) return later(`listen:${name}`);
          return Promise.resolve(() => {});
        },
        emit(name, payload) {
          fake.emits.push({ name, payload: clone(payload), at: performance.now() });
          fake.log.push(`emit:${name}`);
          return Promise.resolve();
        },
      },
      window: {
        getCurrentWindow: () => ({
          startDragging() {
            fake.calls.push({ cmd: 'startDragging', at: performance.now() });
            fake.log.push('startDragging');
            return Promise.resolve();
          },
          keepPageState(state) {
            fake.kept.push({ state: clone(state), at: performance.now() });
            return Promise.resolve();
          },
          // As the host's bridge does: the kept text, parsed, once.
          takeKeptPageState() {
            const text = fake.keptForPage;
            fake.keptForPage = null;
            if (typeof text !== 'string') return null;
            try {
              return JSON.parse(text);
            } catch {
              return null;
            }
          },
        }),
      },
    };
    window.__NATIVE_BRIDGE__ = bridge;
  }
  window.__fake = fake;
  window.open = (url, target, features) => {
    fake.opened.push({ url: String(url), target, features });
    return null;
  };

  const audio = { contexts: 0, resumes: 0, nodes: [] };
  let nextId = 1;
  class FakeParam {
    constructor() {
      this.events = [];
      this.value = 0;
    }

    setValueAtTime(value, time) {
      this.events.push(['set', value, time]);
    }

    exponentialRampToValueAtTime(value, time) {
      this.events.push(['exp', value, time]);
    }

    linearRampToValueAtTime(value, time) {
      this.events.push(['lin', value, time]);
    }
  }
  class FakeNode {
    constructor(kind) {
      this.id = nextId++;
      this.kind = kind;
      this.out = [];
      audio.nodes.push(this);
    }

    connect(target) {
      this.out.push(target.id);
      return target;
    }
  }
  class FakeAudioContext {
    constructor() {
      audio.contexts += 1;
      this.state = 'suspended';
      this.currentTime = 10;
      this.destination = { id: 0, kind: 'destination' };
    }

    resume() {
      audio.resumes += 1;
      this.state = 'running';
      return Promise.resolve();
    }

    createOscillator() {
      const node = new FakeNode('osc');
      node.type = 'sine';
      node.frequency = new FakeParam();
      node.start = (t) => { node.startAt = t; };
      node.stop = (t) => { node.stopAt = t; };
      return node;
    }

    createGain() {
      const node = new FakeNode('gain');
      node.gain = new FakeParam();
      return node;
    }

    createBiquadFilter() {
      const node = new FakeNode('filter');
      node.type = 'lowpass';
      node.frequency = new FakeParam();
      node.Q = new FakeParam();
      return node;
    }
  }
  window.AudioContext = FakeAudioContext;
  window.webkitAudioContext = undefined;
  audio.take = () => {
    const taken = audio.nodes.map((n) => ({
      id: n.id,
      kind: n.kind,
      type: n.type,
      out: n.out,
      startAt: n.startAt,
      stopAt: n.stopAt,
      frequency: n.frequency && n.frequency.events,
      gain: n.gain && n.gain.events,
      Q: n.Q && n.Q.events,
    }));
    audio.nodes = [];
    return taken;
  };
  window.__audio = audio;

  if (options.random !== null) Math.random = () => options.random;
  // Every page of a headless browser counts as focused; a window page starts as its window does.
  Document.prototype.hasFocus = () => options.focused;
}

// The facade operations the gesture tests replace, with their answers when nothing is hit.
const STUBBED_HITS = {
  hitTestSleepBody: false,
  hitTestMouse: false,
  hitTestRubberDuck: false,
  hitTestYarnBall: false,
  hitTestFirefly: false,
  hitTestCornerWeb: false,
  hitTestBelly: false,
  hitTestHead: 0,
  hitTestTail: false,
  hitTestKey: null,
  hitTestKeyboard: false,
  hitTestAnySolid: false,
};

export async function startDesktopSuite() {
  const server = await startServer();
  const browser = await launchBrowser();

  async function openPage({
    path: pagePath = '/desktop.html',
    stored = {},
    bridge = true,
    answers = {},
    defer = [],
    deferListen = false,
    reject = {},
    random = null,
    // Whether the page's window has the focus as the page starts (document.hasFocus()).
    focused = false,
    viewport = { width: 420, height: 330 },
    block = [],
    // The page's debug handle to the machine and the facade.
    handle = '__zoroDodotop',
    reducedMotion = 'no-preference',
    // JSON text of the running state the host kept from the window's previous page.
    kept = null,
  } = {}) {
    const context = await browser.newContext({ viewport, reducedMotion });
    await context.clock.install({ time: CLOCK_START });
    await context.clock.pauseAt(CLOCK_START + 1000);
    await context.route(`${server.origin}${BLANK_PATH}`, (route) => route.fulfill({
      status: 200,
      contentType: 'text/html',
      body: '<!doctype html><title>blank</title>',
    }));
    for (const blocked of block) await context.route((url) => url.pathname === blocked, (route) => route.abort());
    await context.addInitScript(installFakes, { bridge, answers, defer, deferListen, reject, random, focused, kept });
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(`${server.origin}${BLANK_PATH}`);
    await page.evaluate((items) => {
      localStorage.clear();
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    }, stored);
    await page.goto(`${server.origin}${pagePath}`);
    await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    return {
      page,
      context,
      pageErrors,
      clock: context.clock,
      // Advances the page's clock, firing its timers and frames on the way.
      run: (ms) => context.clock.runFor(ms),
      calls: (name) => page.evaluate((n) => (n ? window.__fake.commands(n) : window.__fake.calls), name),
      emits: (name) => page.evaluate((n) => window.__fake.emits.filter((e) => !n || e.name === n), name),
      log: () => page.evaluate(() => window.__fake.log.slice()),
      // The states the page handed the host, each with the page's time.
      kept: () => page.evaluate(() => window.__fake.kept.slice()),
      clearRecords: () => page.evaluate(() => {
        window.__fake.calls.length = 0;
        window.__fake.emits.length = 0;
        window.__fake.log.length = 0;
        window.__fake.opened.length = 0;
        window.__audio.take();
      }),
      fire: (name, payload) => page.evaluate(([n, p]) => window.__fake.fire(n, p), [name, payload]),
      settle: (label, outcome) => page.evaluate(([l, o]) => window.__fake.settle(l, o), [label, outcome]),
      // From now on the command answers {value} or rejects with {reject}.
      answer: (name, outcome) => page.evaluate(([n, o]) => {
        delete window.__fake.answers[n];
        delete window.__fake.reject[n];
        if (Object.prototype.hasOwnProperty.call(o, 'reject')) window.__fake.reject[n] = o.reject;
        else window.__fake.answers[n] = o.value;
      }, [name, outcome]),
      opened: () => page.evaluate(() => window.__fake.opened.slice()),
      storage: () => page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))),
      sounds: () => page.evaluate(() => window.__audio.take()),
      // Replaces the facade's hit tests: every test answers "nothing" but those in `hits`.
      stubHits: (hits) => page.evaluate(([defaults, wanted, name]) => {
        const facade = window[name].renderer;
        for (const [name, none] of Object.entries(defaults)) {
          const answer = Object.prototype.hasOwnProperty.call(wanted, name) ? wanted[name] : none;
          facade[name] = () => answer;
        }
      }, [STUBBED_HITS, hits, handle]),
      // Records what the page asks of the facade, by operation name.
      spyFacade: (names) => page.evaluate(([list, name]) => {
        const facade = window[name].renderer;
        window.__facadeCalls = [];
        facade.__spied = facade.__spied || new Set();
        for (const name of list) {
          if (facade.__spied.has(name)) continue;
          facade.__spied.add(name);
          const original = facade[name].bind(facade);
          facade[name] = (...args) => {
            window.__facadeCalls.push([name, ...args]);
            return original(...args);
          };
        }
      }, [names, handle]),
      facadeCalls: () => page.evaluate(() => window.__facadeCalls.slice()),
      close: () => context.close(),
    };
  }

  return {
    openPage,
    openDesktop: openPage,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// The page's module, loaded under the address the page itself used, so no second copy starts.
export function pageModule(page) {
  return page.evaluate(() => document.querySelector('script[type="module"]').src);
}
