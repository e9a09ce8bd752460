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

/**
 * The coin badge: its first letter on a colour from its name; stock tokens get a squarer badge.
 * @param {string} name the coin (the pair's part before "/")
 * @param {boolean} [stock]
 */
export function avatar(name, stock = false) {
  const el = make('span', stock ? 'avatar stock' : 'avatar', String(name ?? '').slice(0, 1).toUpperCase());
  el.setAttribute('aria-hidden', 'true');
  el.style.backgroundColor = `hsl(${avatarHue(name)} 55% 44%)`;
  return el;
}
