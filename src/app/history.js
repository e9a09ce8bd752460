// The History tab: the summary line, six result tiles, the bars of each closed trade and the list
// of closed trades, each row with a small arc that jumps from the buy to the sale. It only reads
// the account.
//
// How the page calls it:
//   renderHistory(document.getElementById('tab-history'), bot.account, Date.now())
//                                           every redraw while the History tab shows
//   clearHistory(document.getElementById('tab-history'))   when the mode or the account changes
//   tradeRow(trade, now)   one finished row element, for other lists of closed trades (the replay)
import { make, setText, syncList, avatar } from './view.js';
import { usd, signedUsd, pct, tone, price, clock, coinName, plural, REASON_WORDS } from './format.js';
import { chartFormat } from './home.js';
import { tradeStats, tradeBars, clear } from '../charts.js';

/** @typedef {import('../engine/types.js').Trade} Trade */
/** @typedef {import('../engine/types.js').Account} Account */

/** The list shows this many of the newest trades; the account keeps more. */
export const LIST_MAX = 100;

export const HISTORY_WORDS = Object.freeze({
  none: 'Your results show here after the first sale.',
  chart: 'Each closed trade, newest on the right',
  empty: 'Nothing sold yet.',
  noneYet: 'None yet',
});

// The arc's drawing, in its own units (y grows downward).
const ARC_W = 44;
const ARC_H = 20;
const DOT_R = 2.4;

const SVG_NS = 'http://www.w3.org/2000/svg';
const r1 = (v) => Math.round(v * 10) / 10;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/**
 * @typedef {object} Arc
 * @property {number} width
 * @property {number} height
 * @property {boolean} win
 * @property {number} size how far the sale lands above or below the buy
 * @property {number} start the buy's height
 * @property {number} end the sale's height
 * @property {number} peak the curve's control point height
 * @property {string} d
 * @property {'win'|'loss'} cls
 */

/**
 * The 44 × 20 arc of a closed trade. A win starts low and lands higher, a loss (a zero result
 * included) starts high and lands lower; 1 % of result is 1.2 units, held between 2 and 9.
 * @param {number} pnl dollars
 * @param {number} pnlPct
 * @returns {Arc}
 */
export function arcShape(pnl, pnlPct) {
  const win = pnl > 0;
  const size = r1(clamp(Math.abs(Number.isFinite(pnlPct) ? pnlPct : 0) * 1.2, 2, 9));
  const start = win ? 16 : 6;
  const end = r1(win ? start - size : start + size);
  const peak = r1(Math.max(1.5, Math.min(start, end) - (win ? 5 : 4)));
  return {
    width: ARC_W,
    height: ARC_H,
    win,
    size,
    start,
    end,
    peak,
    d: `M4 ${start} Q22 ${peak} 40 ${end}`,
    cls: win ? 'win' : 'loss',
  };
}

/** The key a trade row is drawn under: a closed trade never changes, so its row is drawn once. */
export const tradeKey = (t) => t.symbol + '|' + t.closedAt + '|' + t.openedAt;

/**
 * The words and numbers of one closed-trade row.
 * @param {Trade} t
 * @param {number} now
 */
export function tradeRowView(t, now) {
  return {
    key: tradeKey(t),
    coin: coinName(t.symbol),
    reason: REASON_WORDS[t.reason] || t.reason,
    result: signedUsd(t.pnl) + ' (' + pct(t.pnlPct) + ')',
    tone: tone(t.pnl),
    line: clock(t.closedAt, now) + ', ' + usd(t.spend) + ' in at ' + price(t.entryPrice) + ', out at ' + price(t.exitPrice),
    arc: arcShape(t.pnl, t.pnlPct),
  };
}

/** "3 closed trades: 2 won, 1 lost.", counted over every sale since the account began. */
function summaryOf(account) {
  const closed = account.wins + account.losses;
  if (!closed) return HISTORY_WORDS.none;
  return plural(closed, 'closed trade') + ': ' + account.wins + ' won, ' + account.losses + ' lost.';
}

/**
 * The six tiles, or null before the first sale. Won share from the account's counts; averages and
 * the best trade from the kept trades.
 * @param {Account} account
 */
function tilesOf(account) {
  const closed = account.wins + account.losses;
  if (!closed) return null;
  const s = tradeStats(account.trades);
  const none = (label) => ({ label, value: HISTORY_WORDS.noneYet, tone: '', sub: '' });
  return [
    { label: 'Result after fees', value: signedUsd(account.realized), tone: tone(account.realized), sub: '' },
    { label: 'Trades won', value: Math.round((account.wins / closed) * 100) + '%', tone: '', sub: account.wins + ' of ' + closed },
    { label: 'All fees paid', value: usd(account.feesPaid), tone: '', sub: 'Open trades included' },
    s.avgWin === null ? none('Average win') : { label: 'Average win', value: signedUsd(s.avgWin), tone: 'up', sub: '' },
    s.avgLoss === null ? none('Average loss') : { label: 'Average loss', value: signedUsd(s.avgLoss), tone: 'down', sub: '' },
    s.best === null ? none('Best trade')
      : { label: 'Best trade', value: signedUsd(s.best.pnl), tone: tone(s.best.pnl), sub: coinName(s.best.symbol) },
  ];
}

/**
 * Everything the tab shows, apart from the DOM.
 * @param {Account} account
 * @param {number} now
 */
export function historyView(account, now) {
  const trades = account.trades || [];
  return {
    summary: summaryOf(account),
    tiles: tilesOf(account),
    chart: trades.length > 0,
    rows: trades.slice(0, LIST_MAX).map((t) => tradeRowView(t, now)),
  };
}

// ---------------------------------------------------------------------------------------------
// Drawing

function svg(tag, attrs) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

function drawArc(arc) {
  const pic = svg('svg', { viewBox: `0 0 ${arc.width} ${arc.height}`, width: arc.width, height: arc.height, class: 'arc ' + arc.cls, 'aria-hidden': 'true' });
  pic.append(
    svg('path', { d: arc.d, class: 'arc-line', fill: 'none' }),
    svg('circle', { cx: 4, cy: arc.start, r: DOT_R, class: 'arc-buy' }),
    svg('circle', { cx: 40, cy: arc.end, r: DOT_R, class: 'arc-sell' }),
  );
  return pic;
}

/**
 * One closed-trade row: badge, coin and sale reason, the result pill, the arc and the line.
 * @param {Trade} trade
 * @param {number} now
 * @param {boolean} [stock] a stock token gets the squarer badge
 * @returns {HTMLElement}
 */
export function tradeRow(trade, now, stock = false) {
  const v = tradeRowView(trade, now);
  const row = make('article', 'trade ' + v.arc.cls);
  const head = make('div', 'trade-head');
  const name = make('span', 'trade-name');
  name.append(make('b', 'trade-coin', v.coin), ' ', make('span', 'trade-reason', v.reason));
  const pill = make('span', 'pill num trade-result', v.result);
  if (v.tone) pill.classList.add(v.tone);
  head.append(avatar(v.coin, stock), name, pill);
  const foot = make('div', 'trade-foot');
  foot.append(drawArc(v.arc), make('p', 'trade-line num', v.line));
  row.append(head, foot);
  return row;
}

/**
 * @typedef {object} HistoryParts
 * @property {HTMLElement} summary
 * @property {HTMLElement} tiles
 * @property {Array<{box: HTMLElement, label: HTMLElement, value: HTMLElement, sub: HTMLElement}>} tileParts
 * @property {string|null} tileStamp what the tiles show now
 * @property {string} [day] the local day the rows' times were written for
 * @property {HTMLElement} block the chart block
 * @property {HTMLElement} chart
 * @property {HTMLElement} empty
 * @property {HTMLElement} list
 */

/** @type {WeakMap<Element, HistoryParts>} */
const partsOf = new WeakMap();

/** Finds the tab's parts in the template, making any that are missing, once. */
function layout(root) {
  let p = partsOf.get(root);
  if (p) return p;
  const find = (id, tag, cls) => {
    let el = /** @type {HTMLElement|null} */ (root.querySelector('#' + id));
    if (!el) {
      el = make(tag, cls);
      el.id = id;
      root.append(el);
    }
    return el;
  };
  p = {
    summary: find('histSummary', 'p', 'hist-summary'),
    tiles: find('histTiles', 'div', 'figures hist-tiles'),
    tileParts: [],
    tileStamp: null,
    block: find('histBlock', 'div', 'hist-block'),
    chart: null,
    empty: find('histEmpty', 'p', 'hist-empty muted'),
    list: find('histList', 'div', 'hist-list'),
  };
  p.chart = /** @type {HTMLElement|null} */ (root.querySelector('#histChart'));
  if (!p.chart) {
    p.chart = make('div');
    p.chart.id = 'histChart';
    p.block.append(make('h3', 'hist-chart-title', HISTORY_WORDS.chart), p.chart);
  }
  setText(p.empty, HISTORY_WORDS.empty);
  for (let i = 0; i < 6; i += 1) {
    const box = make('div', 'figure');
    const label = make('span', 'fig-label');
    const value = make('b', 'num');
    const sub = make('small', 'fig-sub');
    box.append(label, value, sub);
    p.tileParts.push({ box, label, value, sub });
  }
  p.tiles.replaceChildren(...p.tileParts.map((t) => t.box));
  partsOf.set(root, p);
  return p;
}

function drawTiles(p, tiles) {
  const stamp = tiles ? JSON.stringify(tiles) : '';
  if (stamp === p.tileStamp) return;
  p.tileStamp = stamp;
  p.tiles.hidden = !tiles;
  if (!tiles) return;
  tiles.forEach((t, i) => fillTile(p.tileParts[i], t));
}

/**
 * Writes one result tile: its label, its value coloured by tone, and its small print when it has one.
 * @param {{ label: HTMLElement, value: HTMLElement, sub: HTMLElement }} part
 * @param {{ label: string, value: string, tone: string, sub: string }} t
 */
export function fillTile(part, t) {
  setText(part.label, t.label);
  setText(part.value, t.value);
  part.value.classList.toggle('up-text', t.tone === 'up');
  part.value.classList.toggle('down-text', t.tone === 'down');
  setText(part.sub, t.sub);
  part.sub.hidden = !t.sub;
}

/**
 * Draws the History tab into its section.
 * @param {Element} root the tab's section
 * @param {Account} account
 * @param {number} now
 * @param {{ stockOf?: (symbol: string) => boolean }} [options]
 */
export function renderHistory(root, account, now, { stockOf = () => false } = {}) {
  const p = layout(root);
  const trades = account.trades || [];
  setText(p.summary, summaryOf(account));
  drawTiles(p, tilesOf(account));

  const hasTrades = trades.length > 0;
  // Bars left from an account that had trades must not come back with the next one's first sale.
  if (!hasTrades && !p.block.hidden) clear(p.chart);
  p.block.hidden = !hasTrades;
  p.empty.hidden = hasTrades;
  if (hasTrades) tradeBars(p.chart, trades, chartFormat(now));

  // Rows are made only for trades not drawn yet; a drawn row keeps all but its time, which gains
  // its date once the day it was sold is over.
  const day = new Date(now).toDateString();
  const newDay = p.day !== day;
  p.day = day;
  syncList(p.list, trades.slice(0, LIST_MAX), tradeKey, (t) => tradeRow(t, now, stockOf(t.symbol)), (row, t) => {
    if (newDay) setText(row.querySelector('.trade-line'), tradeRowView(t, now).line);
  });
}

/** Forgets what the tab drew, for a new mode or a reset account. */
export function clearHistory(root) {
  const p = partsOf.get(root);
  if (!p) return;
  p.tileStamp = null;
  p.list.replaceChildren();
  clear(p.chart);
}
