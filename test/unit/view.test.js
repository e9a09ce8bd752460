import { test } from 'node:test';
import assert from 'node:assert/strict';

// Just enough of a DOM for the helpers: elements with ordered children and text.
class FakeEl {
  constructor(tag) { this.tagName = tag; this.children = []; this.parent = null; this.className = ''; this.style = {}; this.attrs = {}; this._text = ''; this.writes = 0; }
  get textContent() { return this._text; }
  set textContent(v) { this._text = String(v); this.writes += 1; }
  setAttribute(k, v) { this.attrs[k] = v; }
  get firstElementChild() { return this.children[0] ?? null; }
  get nextElementSibling() { const s = this.parent.children; return s[s.indexOf(this) + 1] ?? null; }
  insertBefore(node, ref) {
    node.remove();
    const at = ref ? this.children.indexOf(ref) : this.children.length;
    this.children.splice(at, 0, node);
    node.parent = this;
    return node;
  }
  appendChild(node) { return this.insertBefore(node, null); }
  remove() { if (this.parent) { this.parent.children.splice(this.parent.children.indexOf(this), 1); this.parent = null; } }
}
globalThis.document = { createElement: (tag) => new FakeEl(tag) };
const { make, setText, syncList, avatar, avatarHue, avatarColor } = await import('../../src/app/view.js');

test('make puts data in as text, never markup', () => {
  const el = make('b', 'coin', '<img src=x onerror=alert(1)>');
  assert.equal(el.className, 'coin');
  assert.equal(el.textContent, '<img src=x onerror=alert(1)>');
  assert.equal(make('i').textContent, '');
});

test('setText writes only when the text differs', () => {
  const el = make('span', '', 'a');
  setText(el, 'a');
  setText(el, 'b');
  setText(el, 'b');
  assert.equal(el.textContent, 'b');
  assert.equal(el.writes, 2);
});

test('syncList keeps rows by key, orders them and drops the rest', () => {
  const box = make('ul');
  const stranger = make('li', '', 'not a row');
  box.appendChild(stranger);
  let made = 0;
  const draw = (items) => syncList(box, items, (x) => x.k, () => { made += 1; return make('li'); }, (row, x) => setText(row, x.v));
  draw([{ k: 'a', v: 1 }, { k: 'b', v: 2 }, { k: 'c', v: 3 }]);
  const [a, b, c] = box.children;
  assert.equal(made, 3);
  assert.ok(!box.children.includes(stranger));
  draw([{ k: 'c', v: 30 }, { k: 'a', v: 10 }, { k: 'd', v: 4 }, { k: 'a', v: 99 }]);
  assert.equal(made, 4);
  assert.deepEqual(box.children.map((r) => r.textContent), ['30', '10', '4']);
  assert.equal(box.children[0], c);
  assert.equal(box.children[1], a);
  assert.ok(!box.children.includes(b));
  draw([]);
  assert.equal(box.children.length, 0);
});

test('avatar colour follows the name rule', () => {
  // [name, hue], worked by hand: "B" → (7 × 31 + 66) mod 3600 = 283 → 283 × 47 mod 360 = 341
  const cases = [['', 329], ['B', 341], ['BTC', 358], ['ETH', 14]];
  for (const [name, hue] of cases) assert.equal(avatarHue(name), hue, name);
  const badge = avatar('doge', true);
  assert.equal(badge.textContent, 'D');
  assert.equal(badge.className, 'avatar stock');
  assert.equal(badge.style.backgroundColor, avatarColor('doge'));
});

// The textbook HSL to sRGB conversion and WCAG contrast, apart from the page's own.
function contrastWithWhite(css) {
  const [, h, s, l] = /hsl\((\d+) (\d+)% (\d+)%\)/.exec(css).map(Number);
  const c = (1 - Math.abs((2 * l) / 100 - 1)) * (s / 100);
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l / 100 - c / 2;
  const [r, g, b] = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]][Math.floor(h / 60) % 6].map((v) => v + m);
  const lin = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  return 1.05 / (0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b) + 0.05);
}

test('white letters read at 4.5:1 or better on every badge colour, and the darker ones keep 44 %', () => {
  const names = Array.from({ length: 3600 }, (_, i) => 'C' + i.toString(36).toUpperCase());
  for (const name of [...names, 'DOGE', 'PEPE', 'SOL', 'USDT']) {
    assert.ok(contrastWithWhite(avatarColor(name)) >= 4.5, `${name}: ${avatarColor(name)}`);
  }
  // A blue was dark enough already: only the colours that needed it changed.
  assert.equal(avatarColor('ETH'), 'hsl(14 55% 44%)');
  assert.match(avatarColor('BTC'), /^hsl\(358 55% 4[0-4]%\)$/);
});
