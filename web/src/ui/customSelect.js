// Drop-downs of the application's own look over native <select> lists. The native list stays in
// the page as the one source of truth: the page sets its value and hears its "change" event; the
// custom control only mirrors and drives it. Menus float at the end of the body with fixed
// position, so scrolling containers and clipped cards never cut them off, and are placed next to
// their trigger by measurement.

const SVG_NS = 'http://www.w3.org/2000/svg';

// Menu width floors by the control's size.
export const MENU_MIN_WIDTH = Object.freeze({ normal: 156, sm: 132, compact: 116, compactSm: 96 });
const MENU_WIDTH_CAP = 260;
const WINDOW_MARGIN = 8;
const CONTAINER_MARGIN = 6;
const EDGE_ROOM = 10;
const FLIP_HEIGHT = 210;
const MAX_HEIGHT = 240;
const MIN_HEIGHT = 108;
const GAP = 5;

function minWidthFor(size, compact) {
  if (compact) return size === 'sm' ? MENU_MIN_WIDTH.compactSm : MENU_MIN_WIDTH.compact;
  return size === 'sm' ? MENU_MIN_WIDTH.sm : MENU_MIN_WIDTH.normal;
}

// Where a menu goes, from its trigger's rectangle, the window's inner size, the menu's natural
// height and, when the menu must stay inside a container, that container's right edge. All in
// CSS pixels; the result is whole pixels, with `top` for a menu below its trigger and `bottom`
// (a distance from the window's bottom edge) for one above it.
export function placeMenu({ trigger, viewport, naturalHeight, size = 'md', compact = false, containerRight = null }) {
  const minWidth = Math.max(trigger.width, minWidthFor(size, compact));
  const maxWidth = Math.min(Math.max(MENU_WIDTH_CAP, trigger.width), viewport.width - 2 * WINDOW_MARGIN);
  const width = Math.min(Math.max(trigger.width, minWidth), maxWidth);

  let left = trigger.left;
  if (containerRight !== null && left + width > containerRight - CONTAINER_MARGIN) {
    left = Math.max(WINDOW_MARGIN, trigger.right - width);
  }
  if (left + width > viewport.width - WINDOW_MARGIN) {
    left = Math.max(WINDOW_MARGIN, viewport.width - WINDOW_MARGIN - width);
  }

  const below = viewport.height - trigger.bottom - EDGE_ROOM;
  const above = trigger.top - EDGE_ROOM;
  const flipped = below < Math.min(naturalHeight, FLIP_HEIGHT) && above > below;
  const maxHeight = Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT, flipped ? above : below));

  const place = { left: Math.round(left), width: Math.round(width), maxHeight: Math.round(maxHeight), flipped };
  if (flipped) place.bottom = Math.round(viewport.height - trigger.top + GAP);
  else place.top = Math.round(trigger.bottom + GAP);
  return place;
}

function optionSignature(select) {
  return Array.from(select.options, (option) => `${option.value}:${option.text}`).join('|');
}

function svgIcon(className, path, strokeWidth) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', className);
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', String(strokeWidth));
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  const line = document.createElementNS(SVG_NS, 'path');
  line.setAttribute('d', path);
  svg.appendChild(line);
  return svg;
}

// A badge, when there is one, then the option's text.
function fillLabel(container, badge, textClass, text) {
  if (badge) container.appendChild(badge);
  const span = document.createElement('span');
  span.className = textClass;
  span.textContent = text;
  container.appendChild(span);
}

function stop(event) {
  event.preventDefault();
  event.stopPropagation();
}

export function createCustomSelectGroup({ renderBadge = null, containerSelector = null, autoBindGlobalEvents = true } = {}) {
  const instances = [];
  let openInstance = null;

  function badgeFor(select, value, forTrigger) {
    if (typeof renderBadge !== 'function') return null;
    return renderBadge(select, value, forTrigger) || null;
  }

  function closeAll(refocus = false) {
    const open = openInstance;
    if (!open) return;
    openInstance = null;
    open.close(refocus);
  }

  function enhance(select, { compact = false, size = 'md', forceChangeValues = [] } = {}) {
    if (!select || select.dataset.cselectInit === '1') return null;
    const small = size === 'sm';
    const forced = new Set(forceChangeValues.map(String));

    const wrapper = document.createElement('div');
    wrapper.className = 'cselect';
    if (compact) wrapper.classList.add('cselect-compact');
    if (small) wrapper.classList.add('cselect-sm');

    const trigger = document.createElement('button');
    trigger.type = 'button';
    trigger.className = 'cselect-trigger';
    trigger.setAttribute('aria-haspopup', 'listbox');
    trigger.setAttribute('aria-expanded', 'false');
    trigger.dataset.forSelect = select.id || '';
    const main = document.createElement('span');
    main.className = 'cselect-main';
    trigger.append(main, svgIcon('cselect-chevron', 'M4 6l4 4 4-4', 2));

    select.parentNode.insertBefore(wrapper, select);
    wrapper.append(trigger, select);
    select.dataset.cselectInit = '1';
    select.classList.add('native-select-sr');
    select.tabIndex = -1;
    select.setAttribute('aria-hidden', 'true');
    const dot = select.closest('.select-with-dot')?.querySelector('.color-dot-preview');
    if (dot) dot.classList.add('is-enhanced');

    let menu = null;
    let activeIndex = -1;
    let signature = '';

    const entries = () => (menu ? Array.from(menu.children) : []);

    const instance = {
      wrapper,
      trigger,
      select,
      get menu() {
        return menu;
      },
      sync,
      open,
      close,
      positionMenu,
      highlight,
      choose,
    };

    function sync() {
      const next = optionSignature(select);
      if (menu && next !== signature) close(false);
      signature = next;
      const shown = select.selectedIndex >= 0 ? select.options[select.selectedIndex] : select.options[0];
      main.replaceChildren();
      if (shown) fillLabel(main, badgeFor(select, shown.value, true), 'cselect-value', shown.text);
    }

    function buildEntry(option, index) {
      const selected = select.selectedIndex === index;
      const entry = document.createElement('button');
      entry.type = 'button';
      entry.tabIndex = -1;
      entry.className = 'cselect-option';
      entry.setAttribute('role', 'option');
      entry.setAttribute('aria-selected', selected ? 'true' : 'false');
      if (selected) entry.classList.add('is-selected');
      const label = document.createElement('span');
      label.className = 'cselect-option-main';
      fillLabel(label, badgeFor(select, option.value, false), 'cselect-option-label', option.text);
      entry.append(label, svgIcon('cselect-check', 'M3.5 8.5l3 3 6-6.5', 2.2));
      entry.addEventListener('pointerenter', () => highlight(index));
      // Keep the focus on the trigger while the pointer picks.
      entry.addEventListener('mousedown', (event) => event.preventDefault());
      entry.addEventListener('click', (event) => {
        event.stopPropagation();
        choose(index);
      });
      return entry;
    }

    function open() {
      if (openInstance && openInstance !== instance) closeAll(false);
      if (menu) return;
      signature = optionSignature(select);
      menu = document.createElement('div');
      menu.className = 'cselect-menu';
      if (small) menu.classList.add('cselect-menu-sm');
      menu.setAttribute('role', 'listbox');
      menu.dataset.forSelect = select.id || '';
      Array.from(select.options).forEach((option, index) => menu.appendChild(buildEntry(option, index)));
      document.body.appendChild(menu);
      trigger.setAttribute('aria-expanded', 'true');
      activeIndex = -1;
      highlight(select.selectedIndex >= 0 ? select.selectedIndex : 0);
      positionMenu();
      openInstance = instance;
    }

    function close(refocus = false) {
      if (menu) {
        menu.remove();
        menu = null;
      }
      trigger.setAttribute('aria-expanded', 'false');
      if (openInstance === instance) openInstance = null;
      if (refocus) trigger.focus({ preventScroll: true });
    }

    function positionMenu() {
      if (!menu) return;
      menu.style.maxHeight = 'none';
      menu.style.top = '0px';
      menu.style.bottom = 'auto';
      const naturalHeight = menu.offsetHeight;
      const rect = trigger.getBoundingClientRect();
      const container = containerSelector ? trigger.closest(containerSelector) : null;
      const place = placeMenu({
        trigger: rect,
        viewport: { width: window.innerWidth, height: window.innerHeight },
        naturalHeight,
        size,
        compact,
        containerRight: container ? container.getBoundingClientRect().right : null,
      });
      menu.style.left = `${place.left}px`;
      menu.style.width = `${place.width}px`;
      menu.style.maxHeight = `${place.maxHeight}px`;
      menu.classList.toggle('is-flipped', place.flipped);
      if (place.flipped) {
        menu.style.top = 'auto';
        menu.style.bottom = `${place.bottom}px`;
      } else {
        menu.style.top = `${place.top}px`;
        menu.style.bottom = 'auto';
      }
    }

    function highlight(index) {
      const list = entries();
      if (list.length === 0) return;
      activeIndex = ((index % list.length) + list.length) % list.length;
      list.forEach((entry, at) => entry.classList.toggle('is-active', at === activeIndex));
      revealEntry(list[activeIndex]);
    }

    // Scrolls only the menu: scrolling the document would close it.
    function revealEntry(entry) {
      const top = entry.offsetTop;
      const bottom = top + entry.offsetHeight;
      if (top < menu.scrollTop) menu.scrollTop = top;
      else if (bottom > menu.scrollTop + menu.clientHeight) menu.scrollTop = bottom - menu.clientHeight;
    }

    function choose(index) {
      const option = select.options[index];
      if (!option) return;
      const before = select.value;
      select.value = option.value;
      sync();
      close(true);
      if (select.value !== before || forced.has(option.value)) {
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
    }

    trigger.addEventListener('click', (event) => {
      stop(event);
      if (menu) close(false);
      else open();
    });
    trigger.addEventListener('keydown', (event) => {
      switch (event.key) {
        case 'ArrowDown':
        case 'ArrowUp':
          stop(event);
          if (!menu) open();
          else highlight(activeIndex + (event.key === 'ArrowDown' ? 1 : -1));
          break;
        case 'Enter':
        case ' ':
          if (!menu) return;
          stop(event);
          choose(activeIndex >= 0 ? activeIndex : select.selectedIndex);
          break;
        case 'Escape':
          if (!menu) return;
          stop(event);
          close(true);
          break;
        default:
          break;
      }
    });

    instances.push(instance);
    sync();
    return instance;
  }

  function onPointerDown(event) {
    if (!openInstance) return;
    const target = event.target;
    if (target instanceof Node) {
      if (target instanceof Element && target.closest('.cselect-menu')) return;
      if (openInstance.wrapper.contains(target)) return;
    }
    closeAll(false);
  }

  if (autoBindGlobalEvents) {
    document.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('resize', () => openInstance?.positionMenu());
    window.addEventListener('scroll', () => closeAll(false), { passive: true });
  }

  return {
    enhance,
    syncAll: () => instances.forEach((instance) => instance.sync()),
    closeAll,
    getOpen: () => openInstance,
  };
}
