// A small stand-in for the DOM elements the screen modules build, for tests without a browser:
// children, text, classes, attributes, listeners, and look-ups by class or by predicate.

export class FakeEl {
  constructor(tag) {
    Object.assign(this, {
      tagName: tag, children: [], parent: null, className: '', hidden: false, disabled: false, readOnly: false, checked: false,
      value: '', type: '', name: '', id: '', href: '', open: false, attrs: {}, listeners: {}, style: {},
    });
    this._text = '';
    const classes = () => new Set(this.className.split(' ').filter(Boolean));
    this.classList = {
      add: (c) => { const s = classes(); s.add(c); this.className = [...s].join(' '); },
      toggle: (c, on) => { const s = classes(); if (on) s.add(c); else s.delete(c); this.className = [...s].join(' '); },
      contains: (c) => classes().has(c),
    };
  }
  get textContent() { return this._text + this.children.map((c) => (typeof c === 'string' ? c : c.textContent)).join(''); }
  set textContent(v) { this._text = String(v); this.children = []; }
  get firstElementChild() { return this.children.find((c) => typeof c !== 'string') ?? null; }
  get nextElementSibling() { const sib = this.parent ? this.parent.children : []; return sib[sib.indexOf(this) + 1] ?? null; }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  getAttribute(k) { return this.attrs[k] ?? null; }
  removeAttribute(k) { delete this.attrs[k]; }
  #adopt(n) { if (typeof n !== 'string') { n.remove(); n.parent = this; } return n; }
  append(...nodes) { for (const n of nodes) this.children.push(this.#adopt(n)); }
  insertBefore(n, ref) { this.#adopt(n); const at = ref ? this.children.indexOf(ref) : -1; if (at < 0) this.children.push(n); else this.children.splice(at, 0, n); }
  remove() { if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this); this.parent = null; }
  replaceChildren(...nodes) { this.children = []; this.append(...nodes); }
  addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }
  fire(type) { for (const fn of this.listeners[type] || []) fn({ preventDefault() {} }); }
  /** Every element here and below, or those with the class, or those the predicate picks. @param {string | ((el: FakeEl) => boolean)} [which] */
  all(which) {
    const pick = typeof which === 'function' ? which : typeof which === 'string' ? (el) => el.className.split(' ').includes(which) : () => true;
    const out = pick(this) ? [this] : [];
    for (const c of this.children) if (typeof c !== 'string') out.push(...c.all(pick));
    return out;
  }
  /** @param {string | ((el: FakeEl) => boolean)} which a class or a predicate */
  find(which) { return this.all(which)[0] ?? null; }
  findText(text) { return this.find((el) => el._text === text); }
}

/** A document whose elements are FakeEls. */
export const fakeDocument = () => /** @type {any} */ ({ createElement: (tag) => new FakeEl(tag), createElementNS: (_ns, tag) => new FakeEl(tag) });
