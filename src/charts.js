// ZelkCharts: the page's chart arithmetic (pure, first half) and its three drawn charts (second half).
// Drawings build SVG from numbers with createElementNS and textContent only, and skip all work when
// the stamp of what they would show equals the one drawn last.
//
// Calls from the screens:
//   equityChart(box, points, startValue, { money, signed, time })
//   tradeBars(box, tradesNewestFirst, { money, signed, time, trade })   // trade(t) → tip lines
//   candleChart(box, view, { price, time, pick })                       // pick(candle | null)
//   clear(box)                                                          // forget and empty

/** Most account-value points kept per account. */
export const CAP = 600;

/** Round steps, in candles, between the times under the candle chart. */
export const TIME_STEPS = Object.freeze([1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 24, 30, 48, 60]);

import { priceRange, niceTicks, spread } from './candles.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const r1 = (v) => Math.round(v * 10) / 10;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// ---------------------------------------------------------------------------------------------
// Pure sums

/** Good [time, value] points from anything read back from storage: copies, the last 600. */
export function cleanSamples(raw) {
  if (!Array.isArray(raw)) return [];
  const good = raw.filter((e) => Array.isArray(e) && e.length === 2 && isNum(e[0]) && isNum(e[1]) && e[1] >= 0);
  return good.slice(-CAP).map((e) => [e[0], e[1]]);
}

/**
 * Past the cap, every second point of the older half goes (the very first stays). In place.
 * 601 points → 150 + 301 = 451.
 */
export function thin(list, cap = CAP) {
  if (list.length <= cap) return list;
  const half = Math.floor(list.length / 2);
  const kept = [];
  for (let i = 0; i < half; i += 2) kept.push(list[i]);
  list.splice(0, half, ...kept);
  return list;
}

/**
 * Adds [time, value in cents] unless a point less than gapMs old exists (a clock set back adds).
 * @returns {boolean} true when a point was added
 */
export function addSample(list, time, value, { gapMs = 15000, force = false, cap = CAP } = {}) {
  if (!isNum(value) || !isNum(time)) return false;
  const last = list[list.length - 1];
  if (!force && last && last[0] <= time && time - last[0] < gapMs) return false;
  list.push([time, Math.round(value * 100) / 100]);
  thin(list, cap);
  return true;
}

/**
 * Where a change sits on a radar lane, in % of its width. A rise line: zero at 20, the line at 85,
 * kept in 2..96; a fall line (negative) mirrors it: zero at 80, the line at 15.
 */
export function lanePos(change, line) {
  if (line < 0) return 100 - lanePos(-change, -line);
  if (!(line > 0) || !isNum(change)) return 20;
  return clamp(20 + (change / line) * 65, 2, 96);
}

/**
 * An open trade's gauge: the stop loss (or the lower of 95 % of entry and the bid) on the left, the
 * take profit (or the highest of 105 % of entry, the bid and the peak) on the right; % of the gauge.
 */
export function gaugeAt(position, bid) {
  const entry = position.entryPrice;
  const peak = isNum(position.peakBid) ? position.peakBid : bid;
  const left = isNum(position.stopPrice) ? position.stopPrice : Math.min(entry * 0.95, bid);
  const right = isNum(position.takePrice) ? position.takePrice : Math.max(entry * 1.05, bid, peak);
  const span = right - left;
  const at = (p) => (span > 0 ? clamp(((p - left) / span) * 100, 0, 100) : 50);
  const trail = isNum(position.trailPct) ? at(peak * (1 - position.trailPct / 100)) : null;
  return { entry: at(entry), now: at(bid), trail };
}

/** [bottom, top] of a chart: at least `least` apart around their middle, then 6 % padding each way. */
export function valueRange(values, least) {
  const good = values.filter(isNum);
  let bottom = good.length ? Math.min(...good) : 0;
  let top = good.length ? Math.max(...good) : 0;
  if (top - bottom < least) {
    const mid = (top + bottom) / 2;
    bottom = mid - least / 2;
    top = mid + least / 2;
  }
  const pad = (top - bottom) * 0.06;
  return [bottom - pad, top + pad];
}

/**
 * Where a label covers least of a line: tried left above, left below, right above, right below the
 * base line; lineAt(x) gives the line's height at x. Ties go to the earlier place.
 */
export function labelSpot(lineAt, baseY, textWidth, width, height) {
  const places = [
    { x: 2, y: baseY - 5, anchor: 'start' },
    { x: 2, y: baseY + 14, anchor: 'start' },
    { x: width - 2, y: baseY - 5, anchor: 'end' },
    { x: width - 2, y: baseY + 14, anchor: 'end' },
  ];
  let best = places[0];
  let bestScore = Infinity;
  for (const place of places) {
    let score = Infinity;
    const top = place.y - 10;
    const bottom = place.y + 2;
    if (top >= 0 && bottom <= height) {
      score = 0;
      const from = place.anchor === 'start' ? place.x : place.x - textWidth;
      for (let dx = 0; dx <= textWidth; dx += 3) {
        const h = lineAt(from + dx);
        if (h >= top - 1 && h <= bottom + 1) score += 1;
      }
    }
    if (score < bestScore) { best = place; bestScore = score; }
  }
  return { ...best };
}

/** A market-map tile's colour strength, 0 to 60 (%): a move of the jump setting is full colour. */
export function heatShade(change, jumpPct) {
  if (!isNum(change) || !(jumpPct > 0)) return 0;
  return Math.round(Math.sqrt(Math.min(Math.abs(change) / jumpPct, 1)) * 60);
}

/** Win/loss figures of closed trades; a zero result is a loss; best/worst are the first of equals. */
export function tradeStats(trades) {
  let wins = 0, losses = 0, winSum = 0, lossSum = 0, best = null, worst = null;
  for (const t of trades) {
    if (t.pnl > 0) { wins += 1; winSum += t.pnl; } else { losses += 1; lossSum += t.pnl; }
    if (!best || t.pnl > best.pnl) best = t;
    if (!worst || t.pnl < worst.pnl) worst = t;
  }
  return {
    count: trades.length,
    wins,
    losses,
    avgWin: wins ? winSum / wins : null,
    avgLoss: losses ? lossSum / losses : null,
    best,
    worst,
  };
}

// ---------------------------------------------------------------------------------------------
// Drawing, common parts

/**
 * @typedef {object} BoxState
 * @property {string|null} stamp what was drawn last
 * @property {((x: number) => void)|null} hover
 * @property {(() => void)|null} leave
 * @property {((step: number) => void)|null} key
 * @property {number|null} x the pointer's x within the box
 * @property {boolean} wired pointer listeners attached
 * @property {boolean} keyWired key listener attached
 * @property {((c: any) => void)|null} pick
 */

/** @type {WeakMap<Element, BoxState>} */
const states = new WeakMap();

function stateOf(box) {
  let s = states.get(box);
  if (!s) {
    s = { stamp: null, hover: null, leave: null, key: null, x: null, wired: false, keyWired: false, pick: null };
    states.set(box, s);
  }
  return s;
}

function sizeOf(box, fallbackHeight) {
  const rect = box.getBoundingClientRect();
  const w = Math.floor(rect.width);
  const h = Math.floor(rect.height);
  return { width: w > 0 ? Math.max(200, w) : 320, height: h > 0 ? h : fallbackHeight };
}

/** An SVG element with attributes; text only through textContent. */
function svg(tag, attrs = {}, text) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  if (text !== undefined) el.textContent = String(text);
  return el;
}

let fadeCount = 0;

function picture(box, width, height, label) {
  const pic = svg('svg', { viewBox: `0 0 ${width} ${height}`, width, height, role: 'img', 'aria-label': label });
  pic.classList.add('chart-svg');
  box.replaceChildren(pic);
  return pic;
}

function showEmpty(box, s, sentence) {
  s.hover = null;
  s.leave = null;
  s.key = null;
  const stamp = 'empty\u0000' + sentence;
  if (s.stamp === stamp) return;
  s.stamp = stamp;
  box.replaceChildren(Object.assign(document.createElement('p'), { className: 'chart-empty', textContent: sentence }));
}

/** The pointer label: at `across` of the chart's width, shifted left by the same share of its own. */
function tip(box, across, lines) {
  const el = document.createElement('div');
  el.className = 'chart-tip hover-mark';
  const share = clamp(across, 0, 1) * 100;
  el.style.left = share + '%';
  el.style.transform = `translateX(-${share}%)`;
  lines.forEach((line, i) => {
    const row = document.createElement(i === 0 ? 'b' : 'span');
    row.textContent = String(line);
    el.append(row);
  });
  box.append(el);
}

function redrawHover(box) {
  const s = stateOf(box);
  for (const mark of Array.from(box.querySelectorAll('.hover-mark'))) mark.remove();
  for (const bar of Array.from(box.querySelectorAll('.dim'))) bar.classList.remove('dim');
  if (s.x !== null && s.hover) s.hover(s.x);
  else if (s.leave) s.leave();
}

function wire(box) {
  const s = stateOf(box);
  if (s.wired) return;
  s.wired = true;
  const follow = (e) => {
    s.x = e.clientX - box.getBoundingClientRect().left;
    redrawHover(box);
  };
  box.addEventListener('pointermove', follow);
  box.addEventListener('pointerdown', follow);
  box.addEventListener('mouseleave', () => { s.x = null; redrawHover(box); });
  // A finger's label stays up until the next touch somewhere else.
  document.addEventListener('pointerdown', (e) => {
    if (s.x === null || box.contains(/** @type {Node} */ (e.target))) return;
    s.x = null;
    redrawHover(box);
  }, true);
}

/** Forgets what was drawn in the box and empties it, so the next call draws afresh. */
export function clear(box) {
  const s = stateOf(box);
  s.stamp = null;
  s.hover = null;
  s.leave = null;
  s.key = null;
  s.x = null;
  box.replaceChildren();
}

// ---------------------------------------------------------------------------------------------
// The account chart

/**
 * Account value over time, points spaced by their number (hours with the app closed don't stretch it).
 * @param {Element} box
 * @param {Array<[number, number]>} points
 * @param {number} start the account's start balance
 * @param {{ money: (v: number) => string, signed: (v: number) => string, time: (t: number) => string }} format
 */
export function equityChart(box, points, start, format) {
  const s = stateOf(box);
  wire(box);
  if (points.length < 2) {
    showEmpty(box, s, 'Your account value is drawn here while the app runs.');
    return;
  }
  const { width, height } = sizeOf(box, 132);
  const n = points.length;
  const last = points[n - 1][1];
  const stamp = [n, last, points[0][0], points[n - 2][0], start, width, height].join('|');
  if (s.stamp === stamp) return;
  s.stamp = stamp;

  const least = Math.max(start * 0.02, 0.2);
  const [bottom, top] = valueRange([...points.map((p) => p[1]), start], least);
  const xAt = (i) => 1 + (i / (n - 1)) * (width - 7);
  const yAt = (v) => 3 + (1 - (v - bottom) / (top - bottom)) * (height - 6);
  const xs = points.map((_, i) => r1(xAt(i)));
  const ys = points.map((p) => r1(yAt(p[1])));

  const down = last < start - 0.005;
  const label = 'Account value now ' + format.money(last) + '. It started at ' + format.money(start) + '.';
  const pic = picture(box, width, height, label);
  pic.classList.add('equity');
  pic.classList.toggle('down', down);

  fadeCount += 1;
  const upId = `eq-up-${fadeCount}`, downId = `eq-down-${fadeCount}`;
  const defs = svg('defs');
  for (const [id, cls] of [[upId, 'fade-up'], [downId, 'fade-down']]) {
    const grad = svg('linearGradient', { id, x1: 0, y1: 0, x2: 0, y2: 1 });
    grad.classList.add(cls);
    grad.append(svg('stop', { offset: '0', class: 'fade-top' }), svg('stop', { offset: '1', class: 'fade-bottom' }));
    defs.append(grad);
  }
  pic.append(defs);

  const line = xs.map((x, i) => `${i ? 'L' : 'M'}${x},${ys[i]}`).join(' ');
  pic.append(svg('path', { d: `${line} L${xs[n - 1]},${height} L${xs[0]},${height} Z`, class: 'wash', fill: `url(#${down ? downId : upId})` }));
  const baseY = r1(yAt(start));
  pic.append(svg('line', { x1: 0, x2: width, y1: baseY, y2: baseY, class: 'base' }));
  pic.append(svg('path', { d: line, class: 'trend', fill: 'none' }));
  pic.append(svg('circle', { cx: xs[n - 1], cy: ys[n - 1], r: 4.5, class: 'last' }));

  // The line's height at any x, between neighbouring points.
  const lineAt = (x) => {
    const f = clamp((x - 1) / (width - 7), 0, 1) * (n - 1);
    const i = Math.min(n - 2, Math.floor(f));
    return ys[i] + (ys[i + 1] - ys[i]) * (f - i);
  };
  const text = 'Started at ' + format.money(start);
  const spot = labelSpot(lineAt, baseY, text.length * 5.8, width, height);
  pic.append(svg('text', { x: spot.x, y: r1(spot.y), 'text-anchor': spot.anchor, class: 'base-label' }, text));

  s.leave = null;
  s.hover = (x) => {
    const i = Math.round(clamp((x - 1) / (width - 7), 0, 1) * (n - 1));
    const [t, v] = points[i];
    const cross = svg('line', { x1: xs[i], x2: xs[i], y1: 0, y2: height, class: 'cross hover-mark' });
    const dot = svg('circle', { cx: xs[i], cy: ys[i], r: 4.5, class: 'hover-dot hover-mark' });
    pic.append(cross, dot);
    tip(box, xs[i] / width, [format.money(v), format.signed(v - start) + ' since the start', format.time(t)]);
  };
  redrawHover(box);
}

// ---------------------------------------------------------------------------------------------
// The trade bars

/**
 * The result of each of the newest 40 closed trades, oldest left.
 * @param {Element} box
 * @param {Array<{pnl: number, closedAt: number}>} trades newest first
 * @param {{ trade: (t: any) => string[] }} format
 */
export function tradeBars(box, trades, format) {
  const s = stateOf(box);
  wire(box);
  const shown = trades.slice(0, 40).reverse();
  const n = shown.length;
  if (!n) {
    showEmpty(box, s, 'Nothing sold yet.');
    return;
  }
  const { width, height } = sizeOf(box, 128);
  const stamp = [n, shown[n - 1].closedAt, shown[0].closedAt, width, height].join('|');
  if (s.stamp === stamp) return;
  s.stamp = stamp;

  const pnls = shown.map((t) => t.pnl);
  const bottom = Math.min(0, ...pnls);
  const top = Math.max(0, ...pnls);
  const span = Math.max(0.01, top - bottom);
  const yAt = (v) => 3 + ((top - v) / span) * (height - 6);
  const slot = Math.min(26, width / n);
  const barW = Math.max(2, slot - 2);
  const zero = r1(yAt(0));

  const pic = picture(box, width, height, 'Result of each of the last ' + n + ' closed trades. The list below has the numbers.');
  pic.classList.add('bars');
  const bars = shown.map((t, i) => {
    const gain = t.pnl > 0;
    const len = Math.max(1.5, Math.abs(yAt(t.pnl) - yAt(0)));
    const x = r1(i * slot + (slot - barW) / 2);
    const w = r1(barW);
    const r = r1(Math.min(4, barW / 2, len));
    const far = r1(gain ? zero - len : zero + len);
    // Square at the zero line, rounded at the far end.
    const d = gain
      ? `M${x},${zero} V${r1(far + r)} A${r},${r} 0 0 1 ${r1(x + r)},${far} H${r1(x + w - r)} A${r},${r} 0 0 1 ${r1(x + w)},${r1(far + r)} V${zero} Z`
      : `M${x},${zero} V${r1(far - r)} A${r},${r} 0 0 0 ${r1(x + r)},${far} H${r1(x + w - r)} A${r},${r} 0 0 0 ${r1(x + w)},${r1(far - r)} V${zero} Z`;
    const bar = svg('path', { d, class: gain ? 'bar gain' : 'bar loss' });
    pic.append(bar);
    return bar;
  });
  pic.append(svg('line', { x1: 0, x2: width, y1: zero, y2: zero, class: 'zero' }));

  s.leave = null;
  s.hover = (x) => {
    const i = clamp(Math.floor(x / slot), 0, n - 1);
    bars.forEach((bar, k) => { if (k !== i) bar.classList.add('dim'); });
    tip(box, (i * slot + slot / 2) / width, format.trade(shown[i]));
  };
  redrawHover(box);
}

// ---------------------------------------------------------------------------------------------
// The candle chart

/**
 * The coin screen's candles with level lines, deals, price tags and times.
 * @param {Element} box
 * @param {{ candles: Array<{t:number,o:number,h:number,l:number,c:number}>, periodMs: number,
 *   lines: Array<{kind: string, price: number, label: string}>, deals: Array<{t: number, price: number, side: string}>,
 *   name: string, empty: string }} view
 * @param {{ price: (p: number) => string, scale?: (top: number) => (p: number) => string, time: (t: number) => string,
 *   pick: (c: any) => void }} format scale: one formatter for every price drawn, from the largest
 */
export function candleChart(box, view, format) {
  const s = stateOf(box);
  wire(box);
  // A new pick function always takes effect, even when the picture is unchanged.
  s.pick = format.pick;
  const candles = view.candles || [];
  if (!candles.length) {
    showEmpty(box, s, view.empty);
    format.pick(null);
    return;
  }
  const lines = view.lines || [];
  const deals = view.deals || [];
  const { width, height } = sizeOf(box, 300);
  // Grid, tags and level names share one precision, taken from the largest price drawn.
  const topPrice = Math.max(...candles.slice(-120).map((c) => c.h), ...lines.map((l) => l.price));
  const priceText = format.scale ? format.scale(topPrice) : format.price;
  const longest = Math.max(...lines.map((l) => priceText(l.price).length), priceText(candles[candles.length - 1].h).length);
  const gutter = clamp(Math.round(longest * 6.5) + 12, 56, 104);
  const plotW = width - gutter;
  const plotH = height - 20;
  const slots = clamp(Math.floor(plotW / 7), 30, 120);
  const shown = candles.slice(-slots);
  const n = shown.length;
  const lastC = shown[n - 1];
  const stamp = JSON.stringify([n, lastC, shown[0].t, view.periodMs, lines, deals, width, height]);
  if (s.stamp === stamp) return;
  s.stamp = stamp;

  const slotW = plotW / slots;
  const empty = slots - n;
  const xAt = (i) => r1((empty + i + 0.5) * slotW);
  const { bottom, top } = priceRange(shown, lines.filter((l) => l.kind !== 'now').map((l) => l.price));
  const yAt = (v) => r1(plotH - ((v - bottom) / (top - bottom)) * plotH);
  const lowest = Math.min(...shown.map((c) => c.l));
  const highest = Math.max(...shown.map((c) => c.h));
  const inRange = (l) => l.price >= bottom && l.price <= top;

  const pic = picture(box, width, height,
    view.name + ' price chart. Latest ' + format.price(lastC.c) + ', between ' + format.price(lowest) + ' and ' + format.price(highest) + '.');
  pic.classList.add('candles');

  const tags = spread(lines.filter(inRange).map((l) => ({ line: l, y: yAt(l.price) })), 17, 9, plotH - 9);

  // Grid and its prices in the gutter, clear of the tags.
  const grid = svg('g', { class: 'grid' });
  for (const tick of niceTicks(bottom, top, 4)) {
    const y = yAt(tick);
    grid.append(svg('line', { x1: 0, x2: plotW, y1: y, y2: y }));
    if (y > 6 && y < plotH - 4 && !tags.some((t) => Math.abs(t.at - y) < 15)) {
      grid.append(svg('text', { x: plotW + 6, y: r1(y + 4), class: 'grid-price' }, priceText(tick)));
    }
  }
  pic.append(grid);

  const stepIdx = TIME_STEPS.find((st) => st * slotW >= 68);
  const step = stepIdx === undefined ? 60 : stepIdx;
  const times = svg('g', { class: 'times' });
  shown.forEach((c, i) => {
    const x = xAt(i);
    if (Math.round(c.t / view.periodMs) % step === 0 && x >= 22 && x <= plotW - 22) {
      times.append(svg('text', { x, y: height - 5, 'text-anchor': 'middle' }, format.time(c.t)));
    }
  });
  pic.append(times);

  const bodyW = clamp(slotW * 0.68, 1.5, 11);
  const sticks = svg('g', { class: 'sticks' });
  shown.forEach((c, i) => {
    const x = xAt(i);
    const dir = c.c >= c.o ? 'up' : 'down';
    const wickTop = yAt(c.h);
    sticks.append(svg('rect', { x: r1(x - 0.6), y: wickTop, width: 1.2, height: r1(Math.max(1, yAt(c.l) - wickTop)), class: `wick ${dir}` }));
    const bodyTop = yAt(Math.max(c.o, c.c));
    sticks.append(svg('rect', {
      x: r1(x - bodyW / 2), y: bodyTop, width: r1(bodyW), height: r1(Math.max(1.5, yAt(Math.min(c.o, c.c)) - bodyTop)), rx: 1, class: `body ${dir}`,
    }));
  });
  pic.append(sticks);

  for (const l of lines.filter(inRange)) {
    const y = yAt(l.price);
    pic.append(svg('line', { x1: 0, x2: plotW, y1: y, y2: y, class: `level ${l.kind}` }));
  }

  const starts = new Map(shown.map((c, i) => [c.t, i]));
  for (const d of deals) {
    const i = starts.get(Math.floor(d.t / view.periodMs) * view.periodMs);
    if (i === undefined) continue;
    const x = xAt(i);
    const y = clamp(yAt(d.price), 12, plotH - 12);
    const pts = d.side === 'buy'
      ? [[x, y + 3], [x + 6, y + 13], [x - 6, y + 13]]
      : [[x, y - 3], [x + 6, y - 13], [x - 6, y - 13]];
    pic.append(svg('polygon', { points: pts.map((p) => p.map(r1).join(',')).join(' '), class: `deal ${d.side === 'buy' ? 'buy' : 'sell'}` }));
  }

  // Line names: inside the range at their line, outside it listed at the top or bottom edge.
  const names = svg('g', { class: 'names' });
  const others = lines.filter((l) => l.kind !== 'now');
  for (const t of spread(others.filter(inRange).map((l) => ({ line: l, y: yAt(l.price) - 5 })), 14, 11, plotH - 4)) {
    names.append(svg('text', { x: 4, y: r1(t.at), class: `name ${t.line.kind}` }, t.line.label));
  }
  others.filter((l) => l.price > top).sort((a, b) => b.price - a.price).forEach((l, k) => {
    names.append(svg('text', { x: 4, y: 11 + 14 * k, class: `name ${l.kind}` }, '▲ ' + l.label + ' ' + priceText(l.price)));
  });
  others.filter((l) => l.price < bottom).sort((a, b) => a.price - b.price).forEach((l, k) => {
    names.append(svg('text', { x: 4, y: plotH - 4 - 14 * k, class: `name ${l.kind}` }, '▼ ' + l.label + ' ' + priceText(l.price)));
  });
  pic.append(names);

  const nowDir = lastC.c >= lastC.o ? 'up' : 'down';
  for (const t of tags) {
    const cls = t.line.kind === 'now' ? `tag now ${nowDir}` : `tag ${t.line.kind}`;
    const g = svg('g', { class: cls });
    g.append(svg('rect', { x: plotW + 2, y: r1(t.at - 8), width: gutter - 3, height: 16, rx: 4 }));
    g.append(svg('text', { x: plotW + 6, y: r1(t.at + 4) }, priceText(t.line.price)));
    pic.append(g);
  }

  let hovered = null;
  s.hover = (x) => {
    const i = clamp(Math.floor(x / slotW) - empty, 0, n - 1);
    hovered = i;
    pic.append(svg('line', { x1: xAt(i), x2: xAt(i), y1: 0, y2: plotH, class: 'cross hover-mark' }));
    if (s.pick) s.pick(shown[i]);
  };
  s.leave = () => {
    hovered = null;
    if (s.pick) s.pick(null);
  };
  s.key = (dir) => {
    const i = clamp((hovered === null ? n - 1 : hovered) + dir, 0, n - 1);
    s.x = (empty + i + 0.5) * slotW;
    redrawHover(box);
  };
  if (!s.keyWired) {
    s.keyWired = true;
    box.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
      const dir = e.key === 'ArrowLeft' ? -1 : e.key === 'ArrowRight' ? 1 : 0;
      if (!dir || !s.key) return;
      e.preventDefault();
      s.key(dir);
    });
  }
  redrawHover(box);
}
