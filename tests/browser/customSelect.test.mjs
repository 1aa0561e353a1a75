// The custom drop-down over a native list: where its menu opens for each size, near the window's
// edges and in small windows, and how it is driven from the keyboard and the pointer.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launchBrowser } from './lib/browser.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser.close();
  await server.close();
});

async function withSelectPage(viewport, body) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  try {
    await page.goto(`${server.origin}/__harness/select.html`);
    await page.waitForFunction(() => window.selectHarnessReady === true);
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

// Five options give a menu whose natural height is 185 px in the normal size.
const FIVE = [['a', '苹果'], ['b', '香蕉'], ['c', '樱桃'], ['d', '葡萄'], ['e', '西瓜']];

// Builds one enhanced list, opens it and reports the menu's box (layout box, so the opening
// animation's transform does not count).
function openAndMeasure(page, { spot, size = 'md', compact = false, container = null }) {
  return page.evaluate(({ spot, size, compact, container, options }) => {
    let parent = document.body;
    if (container) {
      parent = document.createElement('div');
      parent.className = 'box';
      Object.assign(parent.style, { left: `${container.left}px`, top: '0px', width: `${container.width}px`, height: '400px' });
      document.body.appendChild(parent);
    }
    const group = createCustomSelectGroup(container ? { containerSelector: '.box' } : {});
    const select = addSelect({ ...spot, options, parent });
    const instance = group.enhance(select, { size, compact });
    instance.wrapper.style.width = `${spot.width}px`;
    instance.open();
    const menu = document.querySelector('.cselect-menu');
    return {
      left: menu.offsetLeft,
      top: menu.offsetTop,
      width: menu.offsetWidth,
      height: menu.offsetHeight,
      maxHeight: parseFloat(menu.style.maxHeight),
      flipped: menu.classList.contains('is-flipped'),
    };
  }, { spot, size, compact, container, options: FIVE });
}

const PLACEMENTS = [
  {
    name: 'a small compact trigger 150 px wide opens a menu as wide, 5 px below it',
    viewport: { width: 400, height: 600 },
    spot: { left: 20, top: 20, width: 150 },
    size: 'sm',
    compact: true,
    want: { left: 20, top: 20 + 27 + 5, width: 150, flipped: false },
  },
  {
    name: 'a normal trigger 80 px wide opens a menu of the normal minimum, 156 px',
    viewport: { width: 400, height: 600 },
    spot: { left: 20, top: 20, width: 80 },
    want: { left: 20, top: 20 + 36 + 5, width: 156, flipped: false },
  },
  {
    name: 'a small trigger gets at least 132 px',
    viewport: { width: 400, height: 600 },
    spot: { left: 20, top: 20, width: 100 },
    size: 'sm',
    want: { left: 20, width: 132 },
  },
  {
    name: 'a compact trigger gets at least 116 px',
    viewport: { width: 400, height: 600 },
    spot: { left: 20, top: 20, width: 100 },
    compact: true,
    want: { left: 20, width: 116 },
  },
  {
    name: 'a compact small trigger gets at least 96 px',
    viewport: { width: 400, height: 600 },
    spot: { left: 20, top: 20, width: 60 },
    size: 'sm',
    compact: true,
    want: { left: 20, width: 96 },
  },
  {
    name: 'a trigger 300 px wide opens a menu 300 px wide when the window allows',
    viewport: { width: 400, height: 600 },
    spot: { left: 20, top: 20, width: 300 },
    want: { left: 20, width: 300 },
  },
  {
    name: 'in a window 250 px wide the menu is at most the window less 16 px',
    viewport: { width: 250, height: 400 },
    spot: { left: 0, top: 20, width: 300 },
    want: { left: 0, width: 234 },
  },
  {
    name: 'near the right edge the menu moves left to end 8 px inside the window',
    viewport: { width: 400, height: 600 },
    spot: { left: 330, top: 20, width: 60 },
    want: { left: 400 - 8 - 156, width: 156 },
  },
  {
    name: 'inside a container the menu ends at the trigger\'s right edge rather than cross it',
    viewport: { width: 400, height: 600 },
    spot: { left: 200, top: 20, width: 90 },
    container: { left: 0, width: 300 },
    want: { left: 290 - 156, width: 156 },
  },
  {
    name: 'a trigger 40 px above the bottom opens upwards, as high as the room above',
    viewport: { width: 400, height: 236 },
    spot: { left: 20, top: 160, width: 200 },
    want: { flipped: true, maxHeight: 150, height: 150, bottomEdge: 160 - 5 },
  },
  {
    name: 'near the bottom of a tall window the upward menu is capped at 240 px',
    viewport: { width: 400, height: 600 },
    spot: { left: 20, top: 524, width: 200 },
    want: { flipped: true, maxHeight: 240, height: 185, bottomEdge: 524 - 5 },
  },
  {
    name: 'in a short window with less room above it stays below, at least 108 px high',
    viewport: { width: 400, height: 200 },
    spot: { left: 20, top: 60, width: 200 },
    want: { flipped: false, top: 60 + 36 + 5, maxHeight: 108, height: 108 },
  },
  {
    name: 'in a very short window the upward menu keeps 108 px',
    viewport: { width: 400, height: 160 },
    spot: { left: 20, top: 100, width: 200 },
    want: { flipped: true, maxHeight: 108, bottomEdge: 100 - 5 },
  },
];

test('menu placement by size, window edges and window height', async (t) => {
  for (const c of PLACEMENTS) {
    await t.test(c.name, () => withSelectPage(c.viewport, async (page) => {
      const got = await openAndMeasure(page, c);
      const { bottomEdge, ...rest } = c.want;
      for (const [key, value] of Object.entries(rest)) assert.equal(got[key], value, `${key} of ${JSON.stringify(got)}`);
      if (bottomEdge !== undefined) assert.equal(got.top + got.height, bottomEdge, JSON.stringify(got));
    }));
  }
});

// A list of FIVE in the page, enhanced; `window.changes` counts its "change" events.
async function oneSelect(page, options = {}) {
  await page.evaluate((enhanceOptions) => {
    window.changes = [];
    window.group = createCustomSelectGroup();
    const select = addSelect({ id: 'fruit', left: 20, top: 20, width: 200, options: [
      ['a', '苹果'], ['b', '香蕉'], ['c', '樱桃'], ['d', '葡萄'], ['e', '西瓜'], ['custom', '自定义…'],
    ], selected: 'b' });
    select.addEventListener('change', () => window.changes.push(select.value));
    window.fruit = window.group.enhance(select, enhanceOptions);
  }, options);
}

const menuState = (page) => page.evaluate(() => {
  const menu = document.querySelector('.cselect-menu');
  return {
    open: Boolean(menu),
    expanded: fruit.trigger.getAttribute('aria-expanded'),
    active: menu ? Array.from(menu.children).findIndex((e) => e.classList.contains('is-active')) : null,
    value: fruit.select.value,
    shown: fruit.trigger.querySelector('.cselect-value').textContent,
    focused: document.activeElement === fruit.trigger,
    changes: window.changes.slice(),
  };
});

test('the enhanced list keeps the native list as the source, hidden but present', () => withSelectPage({ width: 400, height: 400 }, async (page) => {
  await oneSelect(page);
  const shape = await page.evaluate(() => {
    const again = group.enhance(fruit.select);
    const other = createCustomSelectGroup().enhance(fruit.select);
    const missing = group.enhance(null);
    fruit.open();
    const menu = document.querySelector('.cselect-menu');
    const entries = Array.from(menu.children);
    return {
      again, other, missing,
      wrapper: fruit.wrapper.className,
      order: Array.from(fruit.wrapper.children, (e) => e.tagName),
      trigger: [fruit.trigger.type, fruit.trigger.getAttribute('aria-haspopup'), fruit.trigger.dataset.forSelect],
      native: [fruit.select.dataset.cselectInit, fruit.select.classList.contains('native-select-sr'), fruit.select.tabIndex, fruit.select.getAttribute('aria-hidden')],
      menu: [menu.parentElement === document.body, menu.getAttribute('role'), menu.dataset.forSelect, getComputedStyle(menu).position],
      roles: entries.map((e) => e.getAttribute('role')),
      selected: entries.map((e) => e.getAttribute('aria-selected')),
      checkVisible: entries.map((e) => getComputedStyle(e.querySelector('.cselect-check')).visibility),
    };
  });
  assert.deepEqual(shape, {
    again: null,
    other: null,
    missing: null,
    wrapper: 'cselect',
    order: ['BUTTON', 'SELECT'],
    trigger: ['button', 'listbox', 'fruit'],
    native: ['1', true, -1, 'true'],
    menu: [true, 'listbox', 'fruit', 'fixed'],
    roles: Array(6).fill('option'),
    selected: ['false', 'true', 'false', 'false', 'false', 'false'],
    checkVisible: ['hidden', 'visible', 'hidden', 'hidden', 'hidden', 'hidden'],
  });
}));

test('keyboard: arrows open and wrap, Enter and Space choose, Escape closes back to the trigger', () => withSelectPage({ width: 400, height: 500 }, async (page) => {
  await oneSelect(page);
  await page.focus('.cselect-trigger');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await menuState(page), { open: true, expanded: 'true', active: 1, value: 'b', shown: '香蕉', focused: true, changes: [] });
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
  assert.equal((await menuState(page)).active, 5);
  await page.keyboard.press('ArrowDown');
  assert.equal((await menuState(page)).active, 0, 'down from the last entry reaches the first');
  await page.keyboard.press('ArrowUp');
  assert.equal((await menuState(page)).active, 5, 'up from the first entry reaches the last');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.deepEqual(await menuState(page), { open: false, expanded: 'false', active: null, value: 'e', shown: '西瓜', focused: true, changes: ['e'] });

  await page.keyboard.press('Enter');
  assert.equal((await menuState(page)).open, true, 'Enter on the closed trigger opens it as a click does');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Space');
  assert.deepEqual(await menuState(page), { open: false, expanded: 'false', active: null, value: 'd', shown: '葡萄', focused: true, changes: ['e', 'd'] });

  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Escape');
  assert.deepEqual(await menuState(page), { open: false, expanded: 'false', active: null, value: 'd', shown: '葡萄', focused: true, changes: ['e', 'd'] });
}));

test('choosing the selected value again fires nothing unless it is a forced value', () => withSelectPage({ width: 400, height: 500 }, async (page) => {
  await oneSelect(page, { forceChangeValues: ['custom'] });
  await page.click('.cselect-trigger');
  await page.click('.cselect-option:nth-child(2)');
  assert.deepEqual((await menuState(page)).changes, []);
  for (let i = 0; i < 2; i++) {
    await page.click('.cselect-trigger');
    await page.click('.cselect-option:nth-child(6)');
  }
  assert.deepEqual(await menuState(page), {
    open: false, expanded: 'false', active: null, value: 'custom', shown: '自定义…', focused: true, changes: ['custom', 'custom'],
  });
}));

test('the pointer highlights entries, and a click on the open trigger closes it', () => withSelectPage({ width: 400, height: 500 }, async (page) => {
  await oneSelect(page);
  await page.click('.cselect-trigger');
  await page.hover('.cselect-option:nth-child(4)');
  assert.equal((await menuState(page)).active, 3);
  await page.click('.cselect-trigger');
  assert.deepEqual(await menuState(page), { open: false, expanded: 'false', active: null, value: 'b', shown: '香蕉', focused: true, changes: [] });
}));

test('a press outside, a second menu or a page scroll closes the menu; a press inside it does not', () => withSelectPage({ width: 400, height: 500 }, async (page) => {
  await oneSelect(page);
  await page.evaluate(() => {
    window.other = group.enhance(addSelect({ left: 20, top: 300, width: 200, options: [['x', '一'], ['y', '二']] }));
  });
  const openMenus = () => page.evaluate(() => document.querySelectorAll('.cselect-menu').length);

  await page.click('.cselect-trigger');
  await page.mouse.move(0, 0);
  await page.evaluate(() => document.querySelector('.cselect-menu').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
  assert.equal(await openMenus(), 1);
  await page.mouse.click(380, 480);
  assert.equal(await openMenus(), 0);

  await page.click('.cselect-trigger');
  await page.evaluate(() => other.trigger.click());
  assert.equal(await openMenus(), 1);
  assert.equal(await page.evaluate(() => group.getOpen() === other && fruit.trigger.getAttribute('aria-expanded')), 'false');

  await page.evaluate(() => window.scrollTo(0, 40));
  await page.waitForFunction(() => !document.querySelector('.cselect-menu'));
  assert.equal(await page.evaluate(() => group.getOpen()), null);
}));

test('a resize keeps the menu open and places it again; changed options close it on sync', () => withSelectPage({ width: 400, height: 500 }, async (page) => {
  await page.evaluate(() => {
    window.group = createCustomSelectGroup();
    window.fruit = group.enhance(addSelect({ left: 300, top: 20, width: 80, options: [['a', '一'], ['b', '二']] }));
    fruit.open();
  });
  const left = () => page.evaluate(() => document.querySelector('.cselect-menu')?.offsetLeft);
  assert.equal(await left(), 400 - 8 - 156);
  await page.setViewportSize({ width: 420, height: 500 });
  await page.waitForFunction(() => document.querySelector('.cselect-menu')?.offsetLeft === 420 - 8 - 156);

  const afterSync = await page.evaluate(() => {
    group.syncAll();
    const stillOpen = Boolean(document.querySelector('.cselect-menu'));
    fruit.select.add(new Option('三', 'c'));
    group.syncAll();
    return { stillOpen, open: Boolean(document.querySelector('.cselect-menu')), focused: document.activeElement === fruit.trigger };
  });
  assert.deepEqual(afterSync, { stillOpen: true, open: false, focused: false });
}));

test('the trigger shows the selected option, or the first when none is selected, with its badge', () => withSelectPage({ width: 400, height: 500 }, async (page) => {
  const shown = await page.evaluate(() => {
    const badges = [];
    const group = createCustomSelectGroup({
      renderBadge: (select, value, forTrigger) => {
        badges.push([value, forTrigger]);
        const dot = document.createElement('span');
        dot.className = 'cselect-swatch';
        return dot;
      },
    });
    const select = addSelect({ left: 20, top: 20, width: 200, options: [['0', '关闭'], ['45', '45 分钟']] });
    const instance = group.enhance(select);
    select.value = '120';
    group.syncAll();
    const none = instance.trigger.querySelector('.cselect-main').textContent;
    select.value = '45';
    group.syncAll();
    const main = instance.trigger.querySelector('.cselect-main');
    instance.open();
    const empty = createCustomSelectGroup().enhance(addSelect({ left: 20, top: 100, width: 200, options: [] }));
    empty.open();
    empty.highlight(3);
    return {
      none,
      chosen: main.textContent,
      parts: Array.from(main.children, (e) => e.className),
      badges,
      emptyText: empty.trigger.textContent,
    };
  });
  assert.deepEqual(shown, {
    none: '关闭',
    chosen: '45 分钟',
    parts: ['cselect-swatch', 'cselect-value'],
    badges: [['0', true], ['0', true], ['45', true], ['0', false], ['45', false]],
    emptyText: '',
  });
}));
