// View helpers: elements are built from text only, lists are updated in place by key.

/**
 * An element with a class and a text; data never becomes markup here.
 * @param {string} tag
 * @param {string} [cls]
 * @param {string|number} [text]
 * @returns {HTMLElement}
 */
export function make(tag, cls, text) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (text !== undefined && text !== null) el.textContent = String(text);
  return el;
}

/**
 * A box for a key, secret or token: no spelling help, no capitals, and never a login field. The
 * hidden kind is a text box drawn as dots, not a password box, so the browser sees no
 * username/password pair to offer saving or filling in.
 * @param {'text'|'password'} type
 * @param {string} cls
 * @returns {HTMLInputElement}
 */
export function credentialBox(type, cls) {
  const input = /** @type {HTMLInputElement} */ (make('input', type === 'password' ? `${cls} masked` : cls));
  input.type = 'text';
  input.setAttribute('autocomplete', 'off');
  input.setAttribute('spellcheck', 'false');
  input.setAttribute('autocapitalize', 'off');
  return input;
}

/** A field's label holding its words and the box. @param {string} text @param {HTMLElement} input */
export function labelled(text, input) {
  const label = make('label', 'field');
  label.append(make('span', '', text), input);
  return label;
}

/** Changes a node's text only when it differs, so unchanged text costs no layout. */
export function setText(node, text) {
  if (!node) return;
  const s = text === undefined || text === null ? '' : String(text);
  if (node.textContent !== s) node.textContent = s;
}

/** @type {WeakMap<Element, Map<string, Element>>} */
const rowsOf = new WeakMap();

/**
 * Updates a list in place by key: keeps existing rows, makes missing ones, updates all, puts them
 * in order and removes the rest, so a button is never replaced under a press.
 * @template T
 * @param {Element} box
 * @param {T[]} items
 * @param {(item: T) => string} keyOf
 * @param {(item: T) => Element} create
 * @param {(row: Element, item: T) => void} update
 */
export function syncList(box, items, keyOf, create, update) {
  let rows = rowsOf.get(box);
  if (!rows) { rows = new Map(); rowsOf.set(box, rows); }
  const next = new Map();
  for (const item of items) {
    const key = String(keyOf(item));
    if (next.has(key)) continue;
    const row = rows.get(key) || create(item);
    next.set(key, row);
    update(row, item);
  }
  // Rows of the old list that aren't wanted any more, and anything else that got into the box.
  const keep = new Set(next.values());
  for (const child of Array.from(box.children)) {
    if (!keep.has(child)) child.remove();
  }
  let at = box.firstElementChild;
  for (const row of next.values()) {
    if (row === at) { at = at.nextElementSibling; continue; }
    box.insertBefore(row, at);
  }
  rowsOf.set(box, next);
}

/** The badge colour of a coin: start at 7, value = (value × 31 + code) mod 3600, hue = value × 47 mod 360. */
export function avatarHue(name) {
  let value = 7;
  const s = String(name ?? '');
  for (let i = 0; i < s.length; i += 1) value = (value * 31 + s.charCodeAt(i)) % 3600;
  return (value * 47) % 360;
}

/** The sRGB channels (0 to 1) of hsl(hue, sat %, light %). */
function hslToRgb(hue, sat, light) {
  const s = sat / 100;
  const l = light / 100;
  const k = (n) => (n + hue / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  return [0, 8, 4].map((n) => l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1)));
}

/** Relative luminance of sRGB channels, as contrast ratios use it. */
export function luminance([r, g, b]) {
  const lin = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** Contrast of white letters on the colour. */
export function whiteContrast(rgb) {
  return 1.05 / (luminance(rgb) + 0.05);
}

const BADGE_SAT = 55;
const BADGE_LIGHT = 44;
// A little over 4.5:1, so rounding in the browser never lands under it.
const BADGE_CONTRAST = 4.6;
const badgeLight = new Map();

/**
 * The badge's lightness for a hue: 44 %, or darker where white letters would read under 4.5:1
 * (yellows and greens are bright at the same lightness).
 * @param {number} hue
 */
export function avatarLight(hue) {
  let light = badgeLight.get(hue);
  if (light !== undefined) return light;
  light = BADGE_LIGHT;
  while (light > 10 && whiteContrast(hslToRgb(hue, BADGE_SAT, light)) < BADGE_CONTRAST) light -= 1;
  badgeLight.set(hue, light);
  return light;
}

/** The badge colour of a coin name, as CSS. @param {string} name */
export function avatarColor(name) {
  const hue = avatarHue(name);
  return `hsl(${hue} ${BADGE_SAT}% ${avatarLight(hue)}%)`;
}

/**
 * The coin badge: its first letter on a colour from its name; stock tokens get a squarer badge.
 * @param {string} name the coin (the pair's part before "/")
 * @param {boolean} [stock]
 */
export function avatar(name, stock = false) {
  const el = make('span', stock ? 'avatar stock' : 'avatar', String(name ?? '').slice(0, 1).toUpperCase());
  el.setAttribute('aria-hidden', 'true');
  el.style.backgroundColor = avatarColor(name);
  return el;
}
