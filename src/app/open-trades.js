// The "Open trades" card on Home: one row per open position, updated in place by coin and opening
// time, with its result, a gauge between the sell levels, a small price line and its buttons.
//
// How the page calls it, every redraw:
//   renderOpenTrades({ list: posList, sellAll: sellAllBtn, title: openTitle },
//                    { bot, otherTab, live, now })
// The buttons carry the coin in data-look (open the coin screen), data-sell and data-forget; the
// page's controls act on them. drawSpark(box, points, entryPrice) also serves the own-buy sheet.
import { make, setText, syncList, avatar } from './view.js';
import { usd, signedUsd, pct, tone, price, clock, coinName } from './format.js';
import { gaugeAt } from '../charts.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const sideOf = (order) => String(order?.side || '').toLowerCase();

/** The words and numbers of one row, apart from the DOM. */
export function rowView(position, { bot, otherTab = false, live = false, now = Date.now() }) {
  const p = position;
  const worth = bot.sellValue(p);
  const result = worth - p.spend;
  const resultPct = p.spend > 0 ? (result / p.spend) * 100 : null;
  const order = bot.real && typeof bot.pendingFor === 'function' ? bot.pendingFor(p.symbol) : null;
  const fresh = !otherTab && live && !!bot.quotes?.has?.(p.symbol);
  const hasTrail = isNum(p.trailPct);
  const trailAt = hasTrail ? p.peakBid * (1 - p.trailPct / 100) : null;
  let level;
  if (hasTrail) level = 'Trailing stop ' + price(trailAt) + ' (yellow mark)';
  else if (!isNum(p.stopPrice) && !isNum(p.takePrice)) level = 'No automatic sell';
  else level = 'Bought ' + clock(p.openedAt, now);
  let sell;
  if (order && sideOf(order) === 'sell') sell = 'Selling…';
  else if (order) sell = 'Working…';
  else sell = fresh ? 'Sell now' : 'Waiting for price';
  return {
    key: p.symbol + '@' + p.openedAt,
    coin: coinName(p.symbol),
    result: signedUsd(result) + ' (' + pct(resultPct) + ')',
    tone: tone(result),
    below: result < 0,
    detail: usd(p.spend) + ' in at ' + price(p.entryPrice) + ', sell price now ' + price(p.lastBid),
    gauge: gaugeAt(p, p.lastBid),
    stop: isNum(p.stopPrice) ? 'Stop loss ' + price(p.stopPrice) : 'No stop loss',
    take: isNum(p.takePrice) ? 'Take profit ' + price(p.takePrice) : 'No take profit',
    level,
    sell,
    sellOn: fresh && !order,
    forgetShown: !!bot.real,
    forgetOn: !!bot.real && !otherTab && !order,
  };
}

function svg(tag, attrs = {}) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

/** The spark's geometry: path points, entry level, tint and label; null for fewer than 2 points. */
export function sparkShape(points, entryPrice) {
  if (!points || points.length < 2) return null;
  const prices = points.map((p) => p.price);
  const hasEntry = isNum(entryPrice);
  const values = hasEntry ? [...prices, entryPrice] : prices;
  const top = Math.max(...values);
  const low = Math.min(...values);
  // A tiny wiggle mustn't look like a big move: the range is at least 1 % of the top.
  const range = Math.max(top - low, top * 0.01) || 1;
  const bottom = (top + low - range) / 2;
  const t0 = points[0].t;
  const dt = points[points.length - 1].t - t0 || 1;
  const x = (t) => (((t - t0) / dt) * 100).toFixed(2);
  const y = (v) => (26 - ((v - bottom) / range) * 24).toFixed(2);
  const last = prices[prices.length - 1];
  const ref = hasEntry ? entryPrice : prices[0];
  const minutes = Math.max(1, Math.round((points[points.length - 1].t - t0) / 60000));
  return {
    d: points.map((p, i) => `${i ? 'L' : 'M'}${x(p.t)},${y(p.price)}`).join(' '),
    entryY: hasEntry ? y(entryPrice) : null,
    up: last >= ref,
    label: 'Price over the last ' + minutes + ' min',
  };
}

/** @type {WeakMap<Element, string>} */
const sparkStamps = new WeakMap();

/** A 100 × 28 price line stretched to its box; redrawn only when the count, last price or entry changed. */
export function drawSpark(box, points, entryPrice) {
  const n = points ? points.length : 0;
  const stamp = [n, n ? points[n - 1].price : '', entryPrice ?? ''].join('|');
  if (sparkStamps.get(box) === stamp) return;
  sparkStamps.set(box, stamp);
  const shape = sparkShape(points, entryPrice);
  if (!shape) { box.replaceChildren(); return; }
  const pic = svg('svg', { viewBox: '0 0 100 28', preserveAspectRatio: 'none', role: 'img', 'aria-label': shape.label, class: 'spark ' + (shape.up ? 'up' : 'down') });
  if (shape.entryY !== null) pic.append(svg('line', { x1: 0, x2: 100, y1: shape.entryY, y2: shape.entryY, class: 'spark-entry' }));
  pic.append(svg('path', { d: shape.d, class: 'spark-line', fill: 'none' }));
  box.replaceChildren(pic);
}

function button(cls, text, data, symbol) {
  const b = make('button', cls, text);
  b.setAttribute('type', 'button');
  b.dataset[data] = symbol;
  return b;
}

function createRow(position, stock) {
  const row = make('article', 'pos');
  const head = make('div', 'pos-head');
  const name = make('span', 'pos-coin');
  const pill = make('span', 'pill pos-result num');
  head.append(avatar(coinName(position.symbol), stock), name, pill);
  const detail = make('p', 'pos-detail num');
  const spark = make('div', 'spark-box');
  const gauge = make('div', 'gauge');
  gauge.setAttribute('role', 'img');
  gauge.setAttribute('aria-label', 'Where the price is between the two sell levels written below.');
  const fill = make('span', 'gauge-fill');
  const entry = make('span', 'gauge-entry');
  const trail = make('span', 'gauge-trail');
  const now = make('span', 'gauge-now');
  gauge.append(fill, entry, trail, now);
  const ends = make('div', 'gauge-ends num');
  const stop = make('span', 'gauge-stop');
  const take = make('span', 'gauge-take');
  ends.append(stop, take);
  const level = make('p', 'pos-level num');
  const buttons = make('div', 'pos-buttons');
  const look = button('btn', 'Chart', 'look', position.symbol);
  const sell = button('btn', 'Sell now', 'sell', position.symbol);
  const forget = button('btn danger', 'Stop tracking', 'forget', position.symbol);
  buttons.append(look, sell, forget);
  row.append(head, detail, spark, gauge, ends, level, buttons);
  rowParts.set(row, { name, pill, detail, spark, fill, entry, trail, now, stop, take, level, sell, forget });
  return row;
}

/** @type {WeakMap<Element, Record<string, any>>} */
const rowParts = new WeakMap();

function updateRow(row, position, v, bot) {
  const r = rowParts.get(row);
  setText(r.name, v.coin);
  setText(r.pill, v.result);
  r.pill.classList.toggle('up', v.tone === 'up');
  r.pill.classList.toggle('down', v.tone === 'down');
  setText(r.detail, v.detail);
  row.classList.toggle('below', v.below);
  const g = v.gauge;
  const from = Math.min(g.entry, g.now);
  r.fill.style.left = from + '%';
  r.fill.style.width = Math.abs(g.now - g.entry) + '%';
  r.entry.style.left = g.entry + '%';
  r.now.style.left = g.now + '%';
  r.trail.hidden = g.trail === null;
  if (g.trail !== null) r.trail.style.left = g.trail + '%';
  setText(r.stop, v.stop);
  setText(r.take, v.take);
  setText(r.level, v.level);
  setText(r.sell, v.sell);
  r.sell.disabled = !v.sellOn;
  r.forget.hidden = !v.forgetShown;
  r.forget.disabled = !v.forgetOn;
  const history = bot.history?.get?.(position.symbol) || [];
  drawSpark(r.spark, history, position.entryPrice);
}

/** @type {WeakMap<Element, {empty: HTMLElement, note: HTMLElement}>} */
const extras = new WeakMap();

/** Draws the open-trades card. */
export function renderOpenTrades({ list, sellAll, title }, input) {
  const { bot } = input;
  const positions = Object.values(bot.account.positions || {}).sort((a, b) => a.id - b.id);
  let ex = extras.get(list);
  if (!ex) {
    ex = { empty: make('p', 'pos-empty muted', 'No open trades.'), note: make('p', 'pos-note muted', 'Profit shown is what you would keep after both fees.') };
    list.after(ex.empty, ex.note);
    extras.set(list, ex);
  }
  if (title) setText(title, 'Open trades');
  ex.empty.hidden = positions.length > 0;
  ex.note.hidden = positions.length === 0;
  if (sellAll) sellAll.hidden = positions.length === 0;
  const pairs = bot.pairs || {};
  const stockOf = (symbol) => !!(typeof pairs.get === 'function' ? pairs.get(symbol) : pairs[symbol])?.stock;
  const views = new Map(positions.map((p) => [p, rowView(p, input)]));
  syncList(list, positions, (p) => views.get(p).key, (p) => createRow(p, stockOf(p.symbol)), (row, p) => updateRow(row, p, views.get(p), bot));
}
