// Element builders that the two pages with settings controls share, the settings console and the
// web showcase: buttons, the option lists and colour badges of the accessory and desk drop-downs,
// skin buttons and the changelog's release cards. Every text goes in as text, never as markup.

import {
  DESK_THEME_PRESETS,
  HEADPHONE_COLORS,
  HEADPHONE_MODES,
  HEADPHONE_STYLES,
  getSkinById,
  resolveDeskTheme,
} from '../engine/liquidCatConfig.js';

const HEX6 = /^#[0-9a-fA-F]{6}$/;

export function textElement(doc, tag, className, text) {
  const element = doc.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

export function makeButton(doc, className, text) {
  const button = textElement(doc, 'button', className, text);
  button.type = 'button';
  return button;
}

export function fillSelect(doc, select, entries) {
  select.replaceChildren(...entries.map(([value, text]) => {
    const option = textElement(doc, 'option', null, text);
    option.value = value;
    return option;
  }));
}

// The four drop-downs of the accessory and the desk, filled from the tables.
export function fillLookSelects(doc, { style, mode, colour, desk }) {
  fillSelect(doc, style, HEADPHONE_STYLES.map((row) => [row.id, row.label]));
  fillSelect(doc, mode, HEADPHONE_MODES.map((row) => [row.id, row.label]));
  fillSelect(doc, colour, [...HEADPHONE_COLORS.map((row) => [row.hex.toLowerCase(), row.label]), ['custom', '自定义颜色…']]);
  fillSelect(doc, desk, [...DESK_THEME_PRESETS.map((row) => [row.id, row.label]), ['custom', '自定义配色…']]);
}

export function skinButton(doc, skin) {
  const button = makeButton(doc, 'skin-btn');
  button.dataset.skin = skin.id;
  const swatch = textElement(doc, 'span', 'skin-swatch');
  swatch.style.background = skin.swatch;
  swatch.style.setProperty('--swatch-ring', skin.swatchRing || '#ffffff');
  button.append(swatch, textElement(doc, 'span', null, skin.name));
  return button;
}

function colourSwatch(doc, { colour = null, rainbow = false }) {
  const swatch = textElement(doc, 'span', 'cselect-swatch');
  swatch.setAttribute('aria-hidden', 'true');
  if (rainbow) swatch.classList.add('is-rainbow');
  else swatch.style.background = colour;
  return swatch;
}

function colourPalette(doc, { base, keyPlain, keyAccent }) {
  const palette = textElement(doc, 'span', 'cselect-palette');
  palette.setAttribute('aria-hidden', 'true');
  for (const colour of [base, keyPlain, keyAccent]) {
    const dot = doc.createElement('i');
    dot.style.background = colour;
    palette.appendChild(dot);
  }
  return palette;
}

// The badge of one entry of the accessory colour list ("colour") or the desk theme list ("desk"),
// for the trigger or for the open list. "custom" shows the colours in force on the trigger and a
// rainbow dot in the list.
function lookBadge(doc, list, value, forTrigger, config) {
  if (list === 'colour') {
    if (value !== 'custom') return colourSwatch(doc, { colour: value });
    const current = config.headphoneColor;
    if (forTrigger && typeof current === 'string' && HEX6.test(current)) return colourSwatch(doc, { colour: current });
    return colourSwatch(doc, { rainbow: true });
  }
  if (value === 'auto') {
    const theme = getSkinById(config.skin).deskTheme;
    return theme ? colourPalette(doc, theme) : null;
  }
  if (value === 'custom') {
    if (!forTrigger) return colourSwatch(doc, { rainbow: true });
    return colourPalette(doc, resolveDeskTheme(getSkinById(config.skin), config));
  }
  const preset = DESK_THEME_PRESETS.find((row) => row.id === value);
  return preset ? colourPalette(doc, preset) : null;
}

// The badge renderer of a custom select group over the page's two look lists; `config` gives the
// settings record in force.
export function lookBadges(doc, lists, config) {
  return (select, value, forTrigger) => {
    if (select === lists.colour) return lookBadge(doc, 'colour', value, forTrigger, config());
    if (select === lists.desk) return lookBadge(doc, 'desk', value, forTrigger, config());
    return null;
  };
}

// A release of the changelog as a card; `names` gives each page's class names and the latest
// release's tag.
export function releaseCard(doc, release, names) {
  const section = textElement(doc, 'section', names.release);
  if (release.isLatest) section.classList.add('is-latest');
  const head = textElement(doc, 'div', names.head);
  const left = textElement(doc, 'span', names.left);
  left.appendChild(textElement(doc, 'span', names.version, `v${release.version}`));
  if (release.isLatest) left.appendChild(textElement(doc, 'span', names.latest, names.latestText));
  head.append(left, textElement(doc, 'span', names.date, release.date));
  const items = textElement(doc, 'ul', names.items);
  for (const highlight of release.highlights) {
    const item = textElement(doc, 'li');
    item.append(textElement(doc, 'span', names.tag, highlight.tag), textElement(doc, 'span', null, highlight.text));
    items.appendChild(item);
  }
  section.append(head, textElement(doc, 'div', names.title, release.title), items);
  return section;
}
