// Glass choosing bars: a bubble that marks the chosen button of a row and glides there on springs.
// The pure steps (lensAt … swell) hold all the maths in px and seconds; attach() is the thin DOM
// side that only watches which button is marked chosen, so the page chooses exactly as without it.

/** Integration step, in seconds. */
export const STEP = 1 / 120;

/** Pull k (1/s²) and damping c (1/s) of each spring. */
export const SPRINGS = Object.freeze({
  even: Object.freeze({ k: 380, c: 30 }),
  front: Object.freeze({ k: 500, c: 29 }),
  back: Object.freeze({ k: 230, c: 20.5 }),
  heldFront: Object.freeze({ k: 950, c: 56 }),
  heldBack: Object.freeze({ k: 460, c: 36 }),
  lift: Object.freeze({ k: 420, c: 29 }),
});

/** Longest and shortest bubble, as multiples of its resting width. */
export const LONGEST = 1.85;
export const SHORTEST = 0.75;
/** Sideways travel (px) before a held bubble follows the finger. */
export const SLIDE_AFTER = 6;

/** How much a lifted bubble grows each way (px). */
export const GROWTH = Object.freeze({
  dock: Object.freeze({ x: 9, y: 9 }),
  picker: Object.freeze({ x: 3, y: 2 }),
});

const RISE_PX = 6; // middle this far from the goal's middle keeps it lifted
const RISE_SPEED = 90; // px/s of mean edge speed that keeps it lifted
const REST_PX = 0.3;
const REST_SPEED = 6;
const REST_LIFT = 0.01;
const REST_LIFT_SPEED = 0.1;
const KEEP_LEAD_PX = 1;
const OVERSHOOT_PX = 9; // most an overshooting edge shows past its target
const GIVE_PX = 10; // most a slide goes past the first or last choice
const GIVE_SOFTNESS = 40;
const MAGNIFY = 0.16;
const MAGNIFY_FROM = 1.002;
const FIRST_FRAME = 1 / 60;
const SHORTEST_FRAME = 1 / 120;
const LONGEST_FRAME = 1 / 30;
const DROP_CLICK_MS = 450;
const RESYNC_MS = 90;

/**
 * @typedef {{ x: number, y: number, w: number, h: number }} Box in px inside the bar
 * @typedef {Box & { off?: boolean }} Choice a shown button's box; off when it can't be chosen
 * @typedef {{ p: number, v: number }} Spring position (px, or 0..1 for the lift) and velocity per second
 * @typedef {{ l: Spring, r: Spring, lift: Spring, rest: boolean }} Lens
 * @typedef {'left' | 'right' | null} Lead
 * @typedef {Box & { from: number, lead: Lead, held: boolean, sliding: boolean }} Goal
 */

/**
 * A bubble resting on a box, not lifted.
 * @param {Box} box
 * @returns {Lens}
 */
export function lensAt(box) {
  return { l: { p: box.x, v: 0 }, r: { p: box.x + box.w, v: 0 }, lift: { p: 0, v: 0 }, rest: true };
}

/**
 * The goal for a bubble heading to box. The leading edge is the side the box's middle lies on;
 * within 1 px of the bubble's middle the previous lead holds.
 * @param {Lens} lens
 * @param {Box} box
 * @param {Goal | null} [prev]
 * @param {{ held?: boolean, sliding?: boolean }} [flags]
 * @returns {Goal}
 */
export function goalFor(lens, box, prev = null, { held = false, sliding = false } = {}) {
  const gap = (box.x + box.w / 2) - (lens.l.p + lens.r.p) / 2;
  /** @type {Lead} */
  const lead = Math.abs(gap) < KEEP_LEAD_PX ? prev?.lead ?? null : gap > 0 ? 'right' : 'left';
  return { x: box.x, y: box.y, w: box.w, h: box.h, from: lens.r.p - lens.l.p, lead, held, sliding };
}

/** Semi-implicit Euler step of one spring towards target. */
function pull(s, spring, target, h) {
  const v = s.v + (spring.k * (target - s.p) - spring.c * s.v) * h;
  return { p: s.p + v * h, v };
}

/**
 * Moves the bubble dt seconds towards its goal, in equal sub-steps of at most STEP.
 * At rest everything snaps exactly onto the goal.
 * @param {Lens} lens
 * @param {Goal} goal
 * @param {number} dt seconds
 * @returns {Lens} a new lens; the input is left as it was
 */
export function advance(lens, goal, dt) {
  const n = Math.max(1, Math.ceil(dt / STEP - 1e-9));
  const h = dt / n;
  const left = goal.x;
  const right = goal.x + goal.w;
  const mid = goal.x + goal.w / 2;
  const longest = LONGEST * Math.max(goal.w, goal.from);
  const shortest = SHORTEST * Math.min(goal.w, goal.from);
  const slide = goal.held && goal.sliding;
  const lead = slide ? SPRINGS.heldFront : SPRINGS.front;
  const trail = slide ? SPRINGS.heldBack : SPRINGS.back;
  const springL = goal.lead === 'left' ? lead : goal.lead === 'right' ? trail : SPRINGS.even;
  const springR = goal.lead === 'right' ? lead : goal.lead === 'left' ? trail : SPRINGS.even;
  let { l, r, lift } = lens;
  for (let i = 0; i < n; i++) {
    const off = Math.abs((l.p + r.p) / 2 - mid);
    const speed = (Math.abs(l.v) + Math.abs(r.v)) / 2;
    const up = goal.held || off > RISE_PX || speed > RISE_SPEED ? 1 : 0;
    lift = pull(lift, SPRINGS.lift, up, h);
    l = pull(l, springL, left, h);
    r = pull(r, springR, right, h);
    const len = r.p - l.p;
    if (len > longest) {
      // The trailing edge is dragged along, never slower than the leader.
      if (goal.lead === 'right') l = { p: r.p - longest, v: Math.max(l.v, r.v) };
      else if (goal.lead === 'left') r = { p: l.p + longest, v: Math.min(r.v, l.v) };
      else ({ l, r } = about(l, r, longest));
    } else if (len < shortest) {
      ({ l, r } = about(l, r, shortest));
    }
  }
  const liftGoal = goal.held ? 1 : 0;
  const rest = Math.abs(l.p - left) < REST_PX && Math.abs(r.p - right) < REST_PX
    && Math.abs(l.v) < REST_SPEED && Math.abs(r.v) < REST_SPEED
    && Math.abs(lift.p - liftGoal) < REST_LIFT && Math.abs(lift.v) < REST_LIFT_SPEED;
  if (rest) return { l: { p: left, v: 0 }, r: { p: right, v: 0 }, lift: { p: liftGoal, v: 0 }, rest };
  return { l, r, lift, rest };
}

/** Both edges set about their middle at the given length, speeds kept. */
function about(l, r, len) {
  const m = (l.p + r.p) / 2;
  return { l: { p: m - len / 2, v: l.v }, r: { p: m + len / 2, v: r.v } };
}

/** An edge past its target in the direction of travel shows at most OVERSHOOT_PX past it. */
function heldBack(edge, target, lead) {
  const past = lead === 'right' ? edge - target : lead === 'left' ? target - edge : 0;
  if (past <= 0) return edge;
  const shown = OVERSHOOT_PX * (1 - Math.exp(-past / OVERSHOOT_PX));
  return lead === 'right' ? target + shown : target - shown;
}

/**
 * The box drawn for a bubble: overshoot held back, flattened while stretched and a little
 * upright while squeezed, grown by the lift.
 * @param {Lens} lens
 * @param {Goal} goal
 * @param {{ x: number, y: number }} growth px each way at full lift
 * @returns {Box & { stretch: number }}
 */
export function shape(lens, goal, growth) {
  let left = lens.l.p;
  let right = lens.r.p;
  if (!goal.sliding) {
    left = heldBack(left, goal.x, goal.lead);
    right = heldBack(right, goal.x + goal.w, goal.lead);
  }
  const width = right - left;
  const resting = Math.min(Math.max(width, Math.min(goal.w, goal.from)), Math.max(goal.w, goal.from));
  const stretch = resting > 0 ? width / resting - 1 : 0;
  const flat = stretch > 0 ? Math.min(0.2, stretch * 0.24) : Math.max(-0.07, stretch * 0.3);
  const lift = lens.lift.p;
  const h = goal.h * (1 - flat) + lift * growth.y * 2;
  return {
    x: left - lift * growth.x,
    y: goal.y + goal.h / 2 - h / 2,
    w: width + lift * growth.x * 2,
    h,
    stretch,
  };
}

/**
 * The bubble under a sliding finger: its middle follows the finger with a little give past the
 * first and last choices, its width blends between the neighbouring choices'.
 * @param {number} x the finger, px inside the bar
 * @param {Choice[]} choices shown choices, left to right
 * @returns {Box}
 */
export function heldBox(x, choices) {
  const mids = choices.map((c) => c.x + c.w / 2);
  const first = mids[0];
  const last = mids[mids.length - 1];
  let m = x;
  if (x < first) m = first - GIVE_PX * (1 - Math.exp(-(first - x) / GIVE_SOFTNESS));
  else if (x > last) m = last + GIVE_PX * (1 - Math.exp(-(x - last) / GIVE_SOFTNESS));
  let a = 0;
  while (a < mids.length - 1 && mids[a + 1] < m) a++;
  const b = Math.min(a + 1, mids.length - 1);
  const t = b === a || m <= mids[a] ? 0 : Math.min(1, (m - mids[a]) / (mids[b] - mids[a]));
  const A = choices[a];
  const B = choices[b];
  const w = A.w + (B.w - A.w) * t;
  const y = A.y + (B.y - A.y) * t;
  const h = A.h + (B.h - A.h) * t;
  return { x: m - w / 2, y, w, h };
}

/**
 * The choice whose middle is closest to x, among those that can be chosen; -1 when none can.
 * @param {number} x
 * @param {Choice[]} choices
 */
export function closest(x, choices) {
  let best = -1;
  let gap = Infinity;
  choices.forEach((c, i) => {
    if (c.off) return;
    const d = Math.abs(c.x + c.w / 2 - x);
    if (d < gap) { gap = d; best = i; }
  });
  return best;
}

/**
 * How much a menu button is magnified by a lifted bubble whose middle is distance px from its own.
 * @param {number} lift 0..1
 * @param {number} distance px between middles
 * @param {number} width the button's width, px
 */
export function swell(lift, distance, width) {
  const s = width > 0 ? 1 + MAGNIFY * lift * (1 - distance / width) : 1;
  return s > MAGNIFY_FROM ? s : 1;
}

/** Whether a press that moved dx, dy px has become a slide. */
export function slideStarts(dx, dy) {
  return Math.abs(dx) >= SLIDE_AFTER && Math.abs(dx) > Math.abs(dy);
}

/**
 * A display frame's time step, seconds.
 * @param {number} ms since the previous frame
 * @param {boolean} first
 */
export function frameStep(ms, first) {
  if (first) return FIRST_FRAME;
  return Math.min(LONGEST_FRAME, Math.max(SHORTEST_FRAME, ms / 1000));
}

// ---- the DOM side -------------------------------------------------------------------------------

/**
 * @typedef {object} Attached
 * @property {() => void} sync sends the bubble to the chosen button (it also follows by itself)
 * @property {() => void} detach stops watching and removes the bubble
 */

const attachedBars = new WeakMap();

/**
 * Gives a row of choice buttons (the bar's own button children) a glass bubble on the chosen one.
 * Attaching a bar twice returns the first attachment.
 * @param {HTMLElement} bar
 * @param {{ selected?: string, dock?: boolean }} [options] selected: the attribute whose "true"
 *   marks the chosen button; dock: the menu, with its lit copy, magnifying and glow
 * @returns {Attached}
 */
export function attach(bar, { selected = 'aria-pressed', dock = false } = {}) {
  const known = attachedBars.get(bar);
  if (known) return known;
  const win = bar.ownerDocument.defaultView ?? globalThis;
  const growth = dock ? GROWTH.dock : GROWTH.picker;
  const motion = win.matchMedia?.('(prefers-reduced-motion: reduce)') ?? null;
  const still = () => !!motion?.matches;

  const layer = (cls) => {
    const el = bar.ownerDocument.createElement('span');
    el.className = 'glass-layer ' + cls;
    el.setAttribute('aria-hidden', 'true');
    return el;
  };
  const pill = layer('glass-pill');
  const lensEl = layer('glass-lens');
  const lit = dock ? layer('glass-lit') : null;
  const glow = dock ? layer('glass-glow') : null;
  const layers = [pill, lit, lensEl, glow].filter(Boolean);
  /** @type {HTMLElement[]} the lit copies, one per button */
  let copies = [];
  /** @type {{ el: HTMLElement, copy: HTMLElement | null, box: Box }[]} */
  let placed = [];

  /** @type {Lens | null} */
  let lens = null;
  /** @type {Goal | null} */
  let goal = null;
  let frame = 0;
  let lastFrame = -1;
  let moving = false;
  /** @type {{ id: number, x0: number, y0: number, x: number, rowY: number, sliding: boolean } | null} */
  let press = null;
  let dropClicksUntil = 0;
  let resync = 0;
  let radius = 0;
  /** The bar's inner size, noted at each sync so frames never force a layout. */
  let inner = { w: 0, h: 0 };

  bar.classList.add('glass');
  if (dock) bar.classList.add('glass-dock');

  const buttons = () => /** @type {HTMLButtonElement[]} */ (Array.from(bar.children).filter((c) => c.tagName === 'BUTTON'));
  const shown = (b) => !b.hidden && b.offsetWidth > 0;
  const boxOf = (b) => ({ x: b.offsetLeft, y: b.offsetTop, w: b.offsetWidth, h: b.offsetHeight });
  const isChosen = (b) => b.getAttribute(selected) === 'true';

  function ensureLayers() {
    for (const el of layers) if (el.parentNode !== bar) bar.append(el);
  }

  function remove() {
    stop();
    lens = null;
    goal = null;
    bar.classList.remove('glass-on');
    for (const b of buttons()) b.style.scale = '';
  }

  function stop() {
    if (frame) win.cancelAnimationFrame(frame);
    frame = 0;
    lastFrame = -1;
    moving = false;
    bar.classList.remove('glass-moving');
  }

  function run() {
    if (frame || !lens || lens.rest) return;
    moving = true;
    bar.classList.add('glass-moving');
    frame = win.requestAnimationFrame(tick);
  }

  function tick(t) {
    frame = 0;
    if (!lens || !goal) return stop();
    const dt = frameStep(t - lastFrame, lastFrame < 0);
    lastFrame = t;
    lens = advance(lens, goal, dt);
    draw();
    if (lens.rest) stop();
    else frame = win.requestAnimationFrame(tick);
  }

  /** Heads for box; under reduced motion it jumps there, unlifted. */
  function head(box, flags) {
    if (!lens || still()) {
      lens = lensAt(box);
      goal = goalFor(lens, box, null, flags);
      stop();
      draw();
      return;
    }
    goal = goalFor(lens, box, goal, flags);
    lens = { ...lens, rest: false };
    run();
  }

  let soon = 0;
  /** One sync at the next frame for any number of changes, read when the page lays out anyway. */
  function syncSoon() {
    if (soon) return;
    soon = win.requestAnimationFrame(() => { soon = 0; sync(); });
  }

  function sync(placeNow = false) {
    const all = buttons();
    const chosen = all.find(isChosen);
    if (!chosen || !shown(chosen)) { remove(); return; }
    ensureLayers();
    bar.classList.add('glass-on');
    if (dock) placeCopies(all);
    radius = parseFloat(win.getComputedStyle(chosen).borderTopLeftRadius) || 0;
    inner = { w: bar.clientWidth, h: bar.clientHeight };
    if (press && !placeNow) return;
    const box = boxOf(chosen);
    if (placeNow && !moving && !press) {
      lens = lensAt(box);
      goal = goalFor(lens, box, goal);
      draw();
      return;
    }
    // Already heading there: a new goal would only reset its resting width mid-flight.
    if (lens && goal && !goal.held && goal.x === box.x && goal.y === box.y && goal.w === box.w && goal.h === box.h) return;
    head(box, {});
  }

  function draw() {
    if (!lens || !goal) return;
    const s = shape(lens, goal, growth);
    const lift = lens.lift.p;
    for (const el of [pill, lensEl]) {
      el.style.transform = `translate(${s.x}px, ${s.y}px)`;
      el.style.width = `${s.w}px`;
      el.style.height = `${s.h}px`;
    }
    pill.style.opacity = String(1 - 0.4 * lift);
    lensEl.style.opacity = String(lift);
    if (!dock) return;
    const r = Math.min(radius, s.h / 2, s.w / 2);
    lit.style.clipPath = `inset(${s.y}px ${inner.w - s.x - s.w}px ${inner.h - s.y - s.h}px ${s.x}px round ${r}px)`;
    const mid = s.x + s.w / 2;
    for (const { el, copy, box } of placed) {
      const k = box.w > 0 ? swell(lift, Math.abs(box.x + box.w / 2 - mid), box.w) : 1;
      const scale = k === 1 ? '' : k.toFixed(4);
      if (el.style.scale !== scale) el.style.scale = scale;
      if (copy && copy.style.scale !== scale) copy.style.scale = scale;
    }
  }

  // The lit copy: the menu's buttons again, brightly coloured, shown only through the bubble.
  function copyButtons() {
    copies = buttons().map((b) => {
      const c = /** @type {HTMLElement} */ (bar.ownerDocument.createElement('span'));
      c.className = b.className;
      c.classList.remove('on');
      c.classList.add('glass-copy');
      for (const n of b.childNodes) c.append(n.cloneNode(true));
      for (const el of c.querySelectorAll('[id]')) el.removeAttribute('id');
      return c;
    });
    lit.replaceChildren(...copies);
    // Placed at the next sync, with every other read of the bar.
    syncSoon();
  }

  /** Lays each copy over its button and notes the boxes the magnifying reads each frame. */
  function placeCopies(all) {
    // Every read first, then every write: a write between reads would lay the page out again.
    const seen = all.map((b) => {
      const on = shown(b);
      return { on, box: on ? boxOf(b) : { x: 0, y: 0, w: 0, h: 0 }, icon: win.getComputedStyle(b).getPropertyValue('--icon') };
    });
    placed = all.map((b, i) => ({ el: b, copy: copies[i] ?? null, box: seen[i].box }));
    all.forEach((b, i) => {
      const c = copies[i];
      if (!c) return;
      const { on, box, icon } = seen[i];
      c.hidden = !on;
      // left/top rather than a transform, which the magnifying scale would multiply.
      c.style.left = `${box.x}px`;
      c.style.top = `${box.y}px`;
      c.style.width = `${box.w}px`;
      c.style.height = `${box.h}px`;
      if (c.style.getPropertyValue('--icon') !== icon) c.style.setProperty('--icon', icon);
    });
  }

  // ---- pointer: hold, slide, let go -------------------------------------------------------------

  /** The finger in the bar's own px, undoing the pressed bar's growth. */
  function local(e) {
    const rect = bar.getBoundingClientRect();
    const kx = rect.width > 0 ? bar.offsetWidth / rect.width : 1;
    const ky = rect.height > 0 ? bar.offsetHeight / rect.height : 1;
    return { x: (e.clientX - rect.left) * kx - bar.clientLeft, y: (e.clientY - rect.top) * ky - bar.clientTop };
  }

  /** Shown choices in the row the press started in (a wrapped picker slides along one row). */
  function row(y) {
    const all = buttons().filter(shown);
    const inRow = all.filter((b) => y >= b.offsetTop && y < b.offsetTop + b.offsetHeight);
    return (inRow.length ? inRow : all).map((b) => ({ el: b, ...boxOf(b), off: b.disabled || b.getAttribute('aria-disabled') === 'true' }));
  }

  function follow() {
    const choices = row(press.rowY);
    if (!choices.length) return;
    head(heldBox(press.x, choices), { held: true, sliding: press.sliding });
  }

  function onDown(e) {
    if (press || !e.isPrimary || e.button !== 0 || !lens) return;
    const p = local(e);
    press = { id: e.pointerId, x0: p.x, y0: p.y, x: p.x, rowY: p.y, sliding: false };
    bar.classList.add('glass-held');
    if (!dock) return;
    moveGlow(p);
    follow();
  }

  function onMove(e) {
    if (!press || e.pointerId !== press.id) return;
    const p = local(e);
    press.x = p.x;
    if (dock) moveGlow(p);
    if (!press.sliding) {
      if (!slideStarts(p.x - press.x0, p.y - press.y0)) return;
      press.sliding = true;
      try { bar.setPointerCapture(press.id); } catch { /* the pointer is already gone */ }
    }
    follow();
  }

  function onUp(e) {
    if (!press || e.pointerId !== press.id) return;
    const p = local(e);
    press.x = p.x;
    const slid = press.sliding;
    const choices = slid ? row(press.rowY) : [];
    end();
    if (!slid) { later(); return; }
    dropClicksUntil = win.performance.now() + DROP_CLICK_MS;
    const i = closest(p.x, choices);
    if (i < 0) { sync(); return; }
    const pick = choices[i].el;
    head(boxOf(pick), {});
    if (!isChosen(pick)) pick.click();
  }

  /** Ends a press without picking anything: the bubble goes back to the chosen button. */
  function cancel(e) {
    if (!press || (e && 'pointerId' in e && e.pointerId !== press.id)) return;
    if (e?.type === 'lostpointercapture' && !press.sliding) return;
    end();
    sync();
  }

  function end() {
    const p = press;
    press = null;
    bar.classList.remove('glass-held');
    try { if (p?.sliding && bar.hasPointerCapture(p.id)) bar.releasePointerCapture(p.id); } catch { /* gone */ }
  }

  function later() {
    win.clearTimeout(resync);
    resync = win.setTimeout(() => sync(), RESYNC_MS);
  }

  function moveGlow(p) {
    glow.style.setProperty('--gx', `${p.x}px`);
    glow.style.setProperty('--gy', `${p.y}px`);
  }

  // The browser's own click after a slide would pick the button the finger started on.
  function onClick(e) {
    if (e.isTrusted && win.performance.now() < dropClicksUntil) {
      dropClicksUntil = 0;
      e.preventDefault();
      e.stopPropagation();
    }
  }

  // ---- keeping in step --------------------------------------------------------------------------

  const mine = (node) => layers.some((el) => el === node || el.contains(node));
  const mo = new win.MutationObserver((records) => {
    let content = false;
    let choice = false;
    for (const m of records) {
      if (mine(m.target) || (m.type === 'childList' && m.target === bar && [...m.addedNodes, ...m.removedNodes].every(mine))) continue;
      if (m.type === 'attributes') choice = true;
      else { content = true; choice = true; }
    }
    if (content && dock) { copyButtons(); observeSizes(); }
    else if (content) observeSizes();
    if (choice) syncSoon();
  });
  mo.observe(bar, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: [selected, 'hidden', 'disabled', 'aria-disabled'] });

  const ro = win.ResizeObserver ? new win.ResizeObserver(() => sync(true)) : null;
  function observeSizes() {
    if (!ro) return;
    ro.disconnect();
    ro.observe(bar);
    for (const b of buttons()) ro.observe(b);
  }

  const onBlur = () => cancel(null);
  // Until a slide captures the pointer, a finger can leave the bar; the window still hears it.
  bar.addEventListener('pointerdown', onDown);
  win.addEventListener('pointermove', onMove, true);
  win.addEventListener('pointerup', onUp, true);
  win.addEventListener('pointercancel', cancel, true);
  bar.addEventListener('lostpointercapture', cancel);
  bar.addEventListener('click', onClick, true);
  win.addEventListener('blur', onBlur);
  const onMotion = () => { if (still() && lens && goal) { lens = lensAt(goal); stop(); draw(); } };
  motion?.addEventListener?.('change', onMotion);

  ensureLayers();
  if (dock) copyButtons();
  observeSizes();
  // The sizes' first report comes after the page's first layout; without one, place it now.
  if (!ro) sync();

  const handle = {
    sync: () => sync(),
    detach() {
      mo.disconnect();
      ro?.disconnect();
      stop();
      if (soon) win.cancelAnimationFrame(soon);
      soon = 0;
      win.clearTimeout(resync);
      bar.removeEventListener('pointerdown', onDown);
      win.removeEventListener('pointermove', onMove, true);
      win.removeEventListener('pointerup', onUp, true);
      win.removeEventListener('pointercancel', cancel, true);
      bar.removeEventListener('lostpointercapture', cancel);
      bar.removeEventListener('click', onClick, true);
      win.removeEventListener('blur', onBlur);
      motion?.removeEventListener?.('change', onMotion);
      for (const b of buttons()) b.style.scale = '';
      for (const el of layers) el.remove();
      bar.classList.remove('glass', 'glass-dock', 'glass-on', 'glass-moving', 'glass-held');
      attachedBars.delete(bar);
    },
  };
  attachedBars.set(bar, handle);
  return handle;
}
