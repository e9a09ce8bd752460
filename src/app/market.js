// The Market tab's three scanner cards: "Live now" (the moves being checked, each with its two
// checks as bars and one verdict), the alert list of called moves, and the strongest movers.
// They only read the bot; their buttons open the coin screen or the buy box, or tick a coin.
//
// How the page calls it:
//   const market = mountMarket({ liveCard, alertList, moreAlerts, moverList },
//                              { openCoin, openBuy, setAllowed, save, render })      once at start
//   market.render({ bot, live, liveSince, otherTab, executorHalted, mode, now })
//                                                     every redraw while the Market tab shows
//   market.clear()                                    when the mode or the account changes
//   buyButtonState(symbol, { bot, executorHalted, otherTab })   the Buy button of any coin list
import { make, setText, syncList, avatar } from './view.js';
import { usd, compactUsd, pct, tone, price, clock, coinName, plural, grouped } from './format.js';
import { SKIP_TEXT, noFundsText } from '../engine/bot.js';
import { timesWord as timesText } from './radar.js';

/** @typedef {import('../engine/types.js').Alert} Alert */

export const LIVE_SHOWN = 8;
export const LIVE_ASKED = 30;
export const LIVE_SORT_MS = 3000;
export const ALERTS_SHOWN = 5;
export const ALERTS_ALL = 20;
export const MOVERS_SHOWN = 12;
export const MOVERS_DRAW_MS = 3000;
/** Right after prices start, an empty list is still filling. */
export const COLLECT_MS = 30000;
/** A press that ends lets the movers list settle this long before it may change under the finger. */
export const POINTER_RELEASE_MS = 50;
/** A spark line keeps about this many samples. */
const SPARK_POINTS = 40;
const EPS = 0.000000001;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const plainNumber = (v) => grouped(isNum(v) ? v : 0, 4);

const pairOf = (bot, symbol) => {
  const pairs = bot?.pairs;
  if (!pairs) return undefined;
  return typeof pairs.get === 'function' ? pairs.get(symbol) : pairs[symbol];
};
const isStock = (bot, symbol) => !!pairOf(bot, symbol)?.stock;
const buysJumps = (bot) => bot?.settings?.buyOn === 'jump';
const judgeOf = (bot) => ({ minTimes: bot?.judge?.minTimes ?? 5, learnMs: bot?.judge?.learnMs ?? 180000 });
const heldBy = (bot, symbol) => !!bot?.account?.positions?.[symbol];
const orderFor = (bot, symbol) => (typeof bot?.pendingFor === 'function' ? bot.pendingFor(symbol) : null);

/** A move's strength: "over 100×" from 100, "12×" from 10, else "6.1×"; null when unknown. */
export function timesWord(times) {
  return isNum(times) ? timesText(times) : null;
}

/** The times in a judge's note: "over 100" from 100, whole from 10, else as the alert holds them. */
function noteTimes(times) {
  if (times >= 100) return 'over 100';
  if (times >= 10) return String(Math.round(times));
  return String(times);
}

// ---- Buy buttons ---------------------------------------------------------------------------------

/**
 * The Buy button of a coin, wherever the tab shows one.
 * @param {string} symbol
 * @param {{ bot: any, executorHalted?: boolean, otherTab?: boolean }} input
 * @returns {{ text: string, disabled: boolean, label: string }}
 */
export function buyButtonState(symbol, { bot, executorHalted = false, otherTab = false }) {
  const coin = coinName(symbol);
  if (heldBy(bot, symbol)) return { text: 'Held', disabled: true, label: coin + ' is already held' };
  const label = 'Buy ' + coin + (bot?.real ? ' with real money' : ' yourself');
  if (bot?.real && orderFor(bot, symbol)) return { text: 'Ordering…', disabled: true, label };
  return { text: 'Buy', disabled: !!executorHalted || !!otherTab, label };
}

// ---- Live now ------------------------------------------------------------------------------------

const rowKey = (row) => row.kind + ':' + row.symbol;

/**
 * The order of the Live now rows: the engine's right after a sort, else the earlier places kept,
 * rows that are gone dropped and new rows added at the end, so rows don't jump under the eye.
 * @param {{ keys: string[], sortedAt: number }|null} state the order of the last call
 * @param {any[]} rows the engine's rows, in its order
 * @param {number} now
 * @returns {{ rows: any[], state: { keys: string[], sortedAt: number } }} rows in shown order, all of them
 */
export function liveOrder(state, rows, now) {
  if (!state || !(now - state.sortedAt < LIVE_SORT_MS) || now < state.sortedAt) {
    return { rows, state: { keys: rows.map(rowKey), sortedAt: now } };
  }
  const byKey = new Map(rows.map((r) => [rowKey(r), r]));
  const out = [];
  for (const key of state.keys) {
    const row = byKey.get(key);
    if (row) { out.push(row); byKey.delete(key); }
  }
  for (const row of byKey.values()) out.push(row);
  return { rows: out, state: { keys: out.map(rowKey), sortedAt: state.sortedAt } };
}

const BLOCKED_CHIP = Object.freeze({
  daily_limit: 'Stopped today',
  streak_pause: 'Paused',
  max_open: 'Slots full',
  rate_limit: 'Hourly limit',
  no_funds: 'No money free',
});

/**
 * What will happen to a row, first match wins.
 * @param {any} row a `liveChecks` row
 * @param {{ bot: any, blocked?: string|null, now: number }} input `blocked` from the bot's `waiting`
 * @returns {{ chip: string, reason: string, go: boolean }}
 */
export function liveVerdict(row, { bot, blocked = null, now }) {
  const say = (chip, reason, go = false) => ({ chip, reason, go });
  const { learnMs } = judgeOf(bot);
  if (row.judge === 'new') return say('Learning', 'the auto judge needs ' + plainNumber(learnMs / 60000) + ' minutes of this coin’s prices first');
  if (row.judge === 'small') return say('Too small', 'the auto judge says this is the coin’s usual wiggle, not a real move');
  if (row.kind === 'low' && row.tooHigh) return say('Not low yet', 'it isn’t cheaper than 15 minutes ago');
  if (!row.buys) {
    if (heldBy(bot, row.symbol)) return say('You hold it', 'you already hold it');
    if (orderFor(bot, row.symbol)) return say('Ordering…', 'an order for it is on its way');
    if (bot.account?.cooldownUntil?.[row.symbol] > now) return say('Just sold', 'it was sold a short while ago');
    if (row.kind === 'jump' && !buysJumps(bot)) return say('Watch only', 'you buy drops, not jumps');
    return say('Not your coin', 'it isn’t ticked under Coins');
  }
  if (!bot.running) return say('Bot is off', 'the bot is off');
  if (blocked && BLOCKED_CHIP[blocked]) return say(BLOCKED_CHIP[blocked], 'a safety rule or your trade slots stop buys right now');
  if (row.checking) return say('Buys if it holds', 'the bot buys it if the move holds', true);
  return say('Buys on the turn up', 'the low held, and the bot buys when the price turns up', true);
}

/**
 * The words and bar fills of one Live now row.
 * @param {any} row a `liveChecks` row
 * @param {{ bot: any, blocked?: string|null, now: number }} input
 */
export function liveRowView(row, input) {
  const { bot } = input;
  const { minTimes } = judgeOf(bot);
  const coin = coinName(row.symbol);
  const verdict = liveVerdict(row, input);

  let holdFill;
  let holdValue;
  if (!row.checking) {
    holdFill = 100;
    holdValue = 'held';
  } else {
    holdFill = row.needMs > 0 ? Math.min(100, (row.heldMs / row.needMs) * 100) : 100;
    if (row.heldMs >= row.needMs && row.prices < row.needPrices) holdValue = 'one more price';
    else holdValue = Math.floor(row.heldMs / 1000) + ' of ' + Math.floor(row.needMs / 1000) + ' s';
  }

  const word = timesWord(row.times);
  let sizeFill;
  if (row.judge === 'yes') sizeFill = 100;
  else if (row.judge === 'new' || !isNum(row.times)) sizeFill = 0;
  else sizeFill = Math.min(100, (row.times / minTimes) * 100);
  const sizeValue = word ? word + ' usual' : 'learning';

  const move = pct(row.pct);
  const label = coin + ', ' + (row.kind === 'low' ? 'dropped ' : 'jumped ') + move
    + '. Holding: ' + holdValue
    + '. Size: ' + (word ? word + ' its usual move' : 'still learning')
    + '. ' + verdict.chip + ': ' + verdict.reason + '. Opens its chart.';
  return {
    key: rowKey(row),
    symbol: row.symbol,
    coin,
    move,
    moveTone: row.kind === 'low' ? 'down' : 'up',
    chip: verdict.chip,
    go: verdict.go,
    holdFill,
    holdValue,
    sizeFill,
    sizeValue,
    label,
  };
}

/**
 * The card's count, hint and empty text.
 * @param {{ bot: any, live: boolean, liveSince?: number, now: number, count: number }} input
 */
export function liveCardView({ bot, live, liveSince = 0, now, count }) {
  const { minTimes } = judgeOf(bot);
  const hint = (buysJumps(bot) ? 'Jumps' : 'Drops of your coins and jumps of any coin')
    + ', checked right now. The bot buys only when both bars are full: the move held, and it is at least '
    + plainNumber(minTimes) + ' times the coin’s usual move.';
  let empty = '';
  if (count === 0) {
    if (!live) empty = 'Waiting for prices.';
    else if (now - liveSince < COLLECT_MS) empty = 'Collecting prices…';
    else empty = 'Nothing is being checked right now. A move shows here the moment it starts.';
  }
  return { count: count > 0 ? count + ' checking' : '', hint, empty };
}

// ---- Alerts --------------------------------------------------------------------------------------

/** The rule line under the alert list's title. */
export function alertRule({ bot, mode }) {
  const s = bot.settings;
  let text = s.autoPct ? 'Jumps of each coin’s own Auto % or more' : 'Jumps of +' + plainNumber(s.jumpPct) + '% or more';
  text += ' in ' + s.windowMin + ' min';
  text += buysJumps(bot) ? '. ' : ', and drops of your coins once they turn back up. The bot buys the drops, not the jumps. ';
  text += 'Skips coins under ' + compactUsd(s.minVolumeUsd) + ' daily volume or with a spread over ' + plainNumber(s.maxSpreadPct) + '%.';
  const pairs = bot.pairs ? Object.values(bot.pairs) : [];
  if (pairs.length) {
    const stocks = pairs.filter((p) => p?.stock).length;
    const coins = pairs.length - stocks;
    text += ' Scanning ' + plural(coins, 'coin') + (stocks ? ' and ' + plural(stocks, 'stock token') : '') + '.';
  }
  if (mode === 'bybit') text += ' Bybit EU prices are in USDC, a dollar token, shown here as $.';
  return text;
}

/**
 * The alert card: title, rule, the alerts shown, the empty text and the toggle.
 * @param {{ bot: any, live: boolean, liveSince?: number, now: number, all: boolean, mode?: string }} input
 */
export function alertsView({ bot, live, liveSince = 0, now, all, mode }) {
  const jumps = buysJumps(bot);
  const alerts = bot.alerts || [];
  let empty = '';
  if (!alerts.length) {
    if (!live) empty = 'Waiting for prices.';
    else if (now - liveSince < COLLECT_MS) empty = 'Collecting prices. Jumps can show after 30 seconds.';
    else empty = jumps ? 'No jumps yet. A quiet market can go a long time without one.' : 'Nothing yet. A quiet market can go a long time without a big move.';
  }
  const kept = Math.min(alerts.length, ALERTS_ALL);
  const older = kept - ALERTS_SHOWN;
  let more = '';
  if (older > 0) more = all ? 'Show fewer' : 'Show ' + older + ' older ' + (jumps ? 'jump' : 'alert') + (older > 1 ? 's' : '');
  return {
    title: jumps ? 'Big jumps' : 'Big jumps and drops',
    rule: alertRule({ bot, mode }),
    shown: alerts.slice(0, all ? ALERTS_ALL : ALERTS_SHOWN),
    empty,
    more,
  };
}

/**
 * The outcome chip of an alert.
 * @param {Alert} alert
 * @param {number} minUsd the least buy of the money kind
 */
export function outcomeText(alert, minUsd) {
  if (alert.outcome === 'bought') return { text: 'Bought ' + usd(alert.amount), good: true };
  if (alert.outcome === 'ordered') return { text: 'Buying ' + usd(alert.amount) + '…', good: false };
  if (alert.reason === 'no_funds') return { text: noFundsText(minUsd), good: false };
  return { text: SKIP_TEXT[alert.reason] ?? 'Skipped', good: false };
}

/**
 * What the auto judge made of an alert, or '' for no note.
 * @param {Alert} alert
 * @param {{ minTimes: number, learnMs: number }} judge
 */
export function judgeNote(alert, { minTimes, learnMs }) {
  const coin = coinName(alert.symbol);
  const span = alert.windowMin + ' min';
  const move = alert.kind === 'dip' ? 'drop' : 'rise';
  const need = plainNumber(minTimes);
  const times = isNum(alert.times) ? noteTimes(alert.times) : null;
  if (alert.reason === 'judge_wiggle' && isNum(alert.wigglePct)) {
    return 'The auto judge said no: ' + coin + ' often moves ' + alert.wigglePct.toFixed(1) + '% in ' + span + '. '
      + (times !== null ? 'This ' + move + ' was ' + times + ' times that, and a buy needs ' + need + ' times.' : 'This ' + move + ' was only its usual wiggle.');
  }
  if (alert.reason === 'judge_new') {
    return 'The auto judge said no: it needs ' + plainNumber(learnMs / 60000) + ' minutes of a coin’s prices before a move, to learn how much it usually moves.';
  }
  if ((alert.outcome === 'bought' || alert.outcome === 'ordered') && times !== null) {
    return 'The auto judge said yes: this ' + move + ' was ' + times + ' times ' + coin + '’s usual wiggle (a buy needs ' + need + ' times).';
  }
  if (alert.outcome === 'skipped' && alert.reason !== 'judge_wiggle' && times !== null && alert.times >= minTimes - EPS) {
    return 'A real move: ' + times + ' times ' + coin + '’s usual wiggle.';
  }
  return '';
}

const alertKey = (a) => a.t + ':' + a.kind + ':' + a.symbol;

/**
 * The words of one alert row.
 * @param {Alert} alert
 * @param {{ bot: any, now: number, executorHalted?: boolean, otherTab?: boolean }} input
 */
export function alertRowView(alert, input) {
  const { bot, now } = input;
  const outcome = outcomeText(alert, bot.minUsd);
  return {
    key: alertKey(alert),
    symbol: alert.symbol,
    coin: coinName(alert.symbol),
    stock: isStock(bot, alert.symbol),
    move: pct(alert.pct),
    moveTone: alert.kind === 'dip' ? 'down' : 'up',
    how: alert.kind === 'dip' ? ' then turned back up' : ' within ' + alert.windowMin + ' min',
    time: clock(alert.t, now),
    outcome: outcome.text,
    good: outcome.good,
    addShown: alert.reason === 'not_allowed' && !bot.allowed?.has?.(alert.symbol),
    buyShown: alert.outcome !== 'bought',
    buy: buyButtonState(alert.symbol, input),
    note: judgeNote(alert, judgeOf(bot)),
  };
}

// ---- Strongest moves -----------------------------------------------------------------------------

/** The movers card's hint and column head. */
export function moversHead(bot) {
  const w = bot.settings.windowMin;
  return {
    hint: 'Ranked by strength: how many times its usual move each coin moved in ' + w + ' min. The auto judge wants '
      + plainNumber(judgeOf(bot).minTimes) + '× or more before the bot buys.',
    column: 'Change in ' + w + ' min',
  };
}

/**
 * The movers card's text while it has no rows, as the other cards of the tab say it.
 * @param {{ live: boolean, liveSince?: number, now: number, count: number }} input
 */
export function moversEmpty({ live, liveSince = 0, now, count }) {
  if (count > 0) return '';
  if (!live) return 'Waiting for prices.';
  if (now - liveSince < COLLECT_MS) return 'Collecting prices…';
  return 'No coin has a move to rank yet.';
}

/**
 * The words of one mover row.
 * @param {{ symbol: string, pct: number|null, times: number|null, price: number }} row a `movers` row
 * @param {{ bot: any }} input
 */
export function moverRowView(row, { bot }) {
  const { minTimes } = judgeOf(bot);
  const w = bot.settings.windowMin;
  const coin = coinName(row.symbol);
  const stock = isStock(bot, row.symbol);
  const word = timesWord(row.times);
  const known = isNum(row.pct);
  let strength = '';
  if (known && Math.abs(row.pct) < 0.005) strength = 'no move';
  else if (known) strength = word ? word + ' usual' : 'learning';
  const yes = known && (minTimes <= 0 || (isNum(row.times) && row.times >= minTimes - EPS));
  return {
    key: row.symbol,
    symbol: row.symbol,
    coin,
    stock,
    price: price(row.price) + (stock ? ', stock' : ''),
    move: pct(row.pct),
    moveTone: tone(row.pct),
    strength,
    hot: yes,
    tip: !known ? '' : word ? 'This move is ' + word + ' the coin’s usual move in ' + w + ' min' : 'Too few prices yet to know this coin’s usual move',
  };
}

/**
 * The mover's spark line: about 40 of its samples (always the newest), scaled between their
 * lowest and highest with at least 1 % of the first price between top and bottom, in a 100 × 28 box.
 * @param {Array<{ t: number, price: number }>} history oldest first
 * @returns {{ d: string, up: boolean }|null} null for 2 samples or fewer
 */
export function moverSpark(history) {
  const n = history ? history.length : 0;
  if (n <= 2) return null;
  const step = Math.ceil(n / SPARK_POINTS);
  const pts = [];
  for (let i = 0; i < n; i += step) pts.push(history[i]);
  if (pts[pts.length - 1] !== history[n - 1]) pts.push(history[n - 1]);
  let top = -Infinity;
  let low = Infinity;
  for (const p of pts) { if (p.price > top) top = p.price; if (p.price < low) low = p.price; }
  const first = pts[0].price;
  const range = Math.max(top - low, Math.abs(first) * 0.01) || 1;
  const bottom = (top + low - range) / 2;
  const t0 = pts[0].t;
  const dt = pts[pts.length - 1].t - t0 || 1;
  const x = (t) => (((t - t0) / dt) * 100).toFixed(2);
  const y = (v) => (26 - ((v - bottom) / range) * 24).toFixed(2);
  return {
    d: pts.map((p, i) => `${i ? 'L' : 'M'}${x(p.t)},${y(p.price)}`).join(' '),
    up: pts[pts.length - 1].price >= first,
  };
}

// ---- Drawing -------------------------------------------------------------------------------------

const SVG_NS = 'http://www.w3.org/2000/svg';

function svg(tag, attrs) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

/** @type {WeakMap<Element, string>} */
const sparkStamps = new WeakMap();

function drawMoverSpark(box, history) {
  const n = history ? history.length : 0;
  const stamp = n + '|' + (n ? history[n - 1].t : '');
  if (sparkStamps.get(box) === stamp) return;
  sparkStamps.set(box, stamp);
  const shape = moverSpark(history);
  if (!shape) { box.replaceChildren(); return; }
  const pic = svg('svg', { viewBox: '0 0 100 28', preserveAspectRatio: 'none', 'aria-hidden': 'true', class: 'spark ' + (shape.up ? 'up' : 'down') });
  pic.append(svg('path', { d: shape.d, class: 'spark-line', fill: 'none' }));
  box.replaceChildren(pic);
}

function button(cls, text) {
  const b = make('button', cls, text);
  b.setAttribute('type', 'button');
  return b;
}

function coinButton(symbol, stock) {
  const b = button('coin-btn');
  b.dataset.look = symbol;
  const name = make('span', 'coin-name', coinName(symbol));
  b.append(avatar(coinName(symbol), stock), name);
  return { b, name };
}

function setTone(el, t) {
  el.classList.toggle('up', t === 'up');
  el.classList.toggle('down', t === 'down');
}

function setBuy(b, state) {
  setText(b, state.text);
  b.disabled = state.disabled;
  if (b.getAttribute('aria-label') !== state.label) b.setAttribute('aria-label', state.label);
}

/** @type {WeakMap<Element, Record<string, any>>} */
const parts = new WeakMap();

function createLiveRow(v, stock) {
  const row = make('article', 'live-row');
  const head = make('div', 'live-head');
  const { b: look } = coinButton(v.symbol, stock);
  const move = make('span', 'pill num');
  const chip = make('span', 'chip live-verdict');
  head.append(look, move, chip);
  const bar = (name) => {
    const box = make('div', 'check');
    const fill = make('span', 'check-fill');
    const track = make('span', 'check-bar');
    track.setAttribute('aria-hidden', 'true');
    track.append(fill);
    const value = make('span', 'check-value num');
    box.append(make('span', 'check-name', name), track, value);
    return { box, fill, value };
  };
  const hold = bar('Holding');
  const size = bar('Size');
  row.append(head, hold.box, size.box);
  parts.set(row, { look, move, chip, hold, size });
  return row;
}

function updateLiveRow(row, v) {
  const p = parts.get(row);
  if (p.look.getAttribute('aria-label') !== v.label) p.look.setAttribute('aria-label', v.label);
  setText(p.move, v.move);
  setTone(p.move, v.moveTone);
  setText(p.chip, v.chip);
  p.chip.classList.toggle('go', v.go);
  p.hold.fill.style.width = v.holdFill + '%';
  setText(p.hold.value, v.holdValue);
  p.size.fill.style.width = v.sizeFill + '%';
  setText(p.size.value, v.sizeValue);
  p.hold.box.classList.toggle('full', v.holdFill >= 100);
  p.size.box.classList.toggle('full', v.sizeFill >= 100);
}

function createAlertRow(v) {
  const row = make('article', 'alert-row');
  const head = make('div', 'alert-head');
  const { b: look } = coinButton(v.symbol, v.stock);
  if (v.stock) look.append(make('span', 'coin-kind', ' stock token'));
  const move = make('span', 'pill num', v.move);
  setTone(move, v.moveTone);
  const how = make('span', 'alert-how', v.how);
  const when = make('time', 'alert-time num muted');
  head.append(look, move, how, when);
  const foot = make('div', 'alert-foot');
  const outcome = make('span', 'chip alert-outcome');
  const add = button('btn', 'Add to my coins');
  add.dataset.add = v.symbol;
  const buy = button('btn');
  buy.dataset.buy = v.symbol;
  foot.append(outcome, add, buy);
  const note = make('p', 'alert-note muted');
  row.append(head, foot, note);
  parts.set(row, { when, outcome, add, buy, note });
  return row;
}

function updateAlertRow(row, v) {
  const p = parts.get(row);
  setText(p.when, v.time);
  setText(p.outcome, v.outcome);
  p.outcome.classList.toggle('good', v.good);
  p.add.hidden = !v.addShown;
  p.buy.hidden = !v.buyShown;
  setBuy(p.buy, v.buy);
  setText(p.note, v.note);
  p.note.hidden = !v.note;
}

function createMoverRow(v) {
  const row = make('div', 'mover');
  const { b: look } = coinButton(v.symbol, v.stock);
  const priceEl = make('span', 'mover-price num muted');
  look.append(priceEl);
  const spark = make('div', 'spark-box mover-spark');
  const move = make('span', 'pill num');
  const strength = make('span', 'chip mover-strength');
  const tick = make('label', 'mover-tick');
  const box = /** @type {HTMLInputElement} */ (make('input'));
  box.type = 'checkbox';
  box.dataset.tick = v.symbol;
  box.setAttribute('aria-label', 'Let the bot buy ' + v.coin);
  tick.append(box, make('span', '', 'Auto'));
  const buy = button('btn');
  buy.dataset.buy = v.symbol;
  row.append(look, spark, move, strength, tick, buy);
  parts.set(row, { priceEl, spark, move, strength, box, buy });
  return row;
}

/** The row's words and price line: only when the list is taken again. */
function updateMoverRow(row, v, history) {
  const p = parts.get(row);
  setText(p.priceEl, v.price);
  setText(p.move, v.move);
  setTone(p.move, v.moveTone);
  setText(p.strength, v.strength);
  p.strength.hidden = !v.strength;
  p.strength.classList.toggle('good', v.hot);
  if (p.strength.title !== v.tip) p.strength.title = v.tip;
  row.classList.toggle('hot', v.hot);
  drawMoverSpark(p.spark, history);
}

/** Checkbox and Buy button: on every render. */
function updateMoverControls(row, symbol, input) {
  const p = parts.get(row);
  const on = !!input.bot.allowed?.has?.(symbol);
  if (p.box.checked !== on) p.box.checked = on;
  setBuy(p.buy, buyButtonState(symbol, input));
}

const noop = () => {};

/**
 * Builds the three cards inside their sections and wires their buttons.
 * @param {{ liveCard: HTMLElement, alertList: HTMLElement, moreAlerts: HTMLElement, moverList: HTMLElement }} els
 * @param {{ openCoin?: (symbol: string) => void, openBuy?: (symbol: string) => void,
 *   setAllowed?: (symbol: string, on: boolean) => void, save?: () => void, render?: () => void,
 *   setTimeout?: (fn: () => void, ms: number) => any }} [ctx]
 */
export function mountMarket({ liveCard, alertList, moreAlerts, moverList }, ctx = {}) {
  const openCoin = ctx.openCoin ?? noop;
  const openBuy = ctx.openBuy ?? noop;
  const save = ctx.save ?? noop;
  const redraw = ctx.render ?? noop;
  const later = ctx.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  /** @type {any} */
  let bot = null;
  const setAllowed = ctx.setAllowed ?? ((symbol, on) => {
    if (!bot?.allowed) return;
    if (on) bot.allowed.add(symbol);
    else bot.allowed.delete(symbol);
    save();
    redraw();
  });

  const state = {
    /** @type {{ keys: string[], sortedAt: number }|null} */ order: null,
    allAlerts: false,
    moversAt: -Infinity,
    /** @type {any[]} */ movers: [],
    pointerDown: false,
    releaseTimer: /** @type {any} */ (null),
  };

  // Live now: a count chip in the title, the hint, the rows and the empty line.
  const liveTitle = liveCard.querySelector('h2');
  const count = make('span', 'chip live-count');
  liveTitle?.append(' ', count);
  const liveHint = make('p', 'note live-hint');
  const liveList = make('div', 'live-list');
  const liveEmpty = make('p', 'live-empty muted');
  liveCard.append(liveHint, liveList, liveEmpty);

  const alertCard = alertList.parentElement;
  const alertTitle = alertCard.querySelector('h2');
  const alertRuleEl = make('p', 'note alert-rule');
  alertList.before(alertRuleEl);
  const alertEmpty = make('p', 'alert-empty muted');
  alertList.after(alertEmpty);

  const moverCard = moverList.parentElement;
  const moverHint = make('p', 'note mover-hint');
  const moverColumn = make('div', 'mover-column muted');
  const columnText = make('span', '');
  moverColumn.append(columnText);
  moverList.before(moverHint, moverColumn);
  const moverEmpty = make('p', 'mover-empty muted');
  moverList.after(moverEmpty);

  const onClick = (e) => {
    const t = /** @type {Element} */ (e.target);
    const look = t.closest?.('[data-look]');
    if (look) { openCoin(look.getAttribute('data-look')); return; }
    const buy = t.closest?.('[data-buy]');
    if (buy) { openBuy(buy.getAttribute('data-buy')); return; }
    const add = t.closest?.('[data-add]');
    if (add) setAllowed(add.getAttribute('data-add'), true);
  };
  liveCard.addEventListener('click', onClick);
  alertCard.addEventListener('click', onClick);
  moverCard.addEventListener('click', onClick);
  moverList.addEventListener('change', (e) => {
    const box = /** @type {HTMLInputElement} */ (e.target);
    if (box?.dataset?.tick) setAllowed(box.dataset.tick, box.checked);
  });
  moreAlerts.addEventListener('click', () => { state.allAlerts = !state.allAlerts; redraw(); });

  // The movers keep still under a finger, and a little after it lifts.
  moverList.addEventListener('pointerdown', () => {
    state.pointerDown = true;
    if (state.releaseTimer !== null) clearTimeout(state.releaseTimer);
    state.releaseTimer = null;
  });
  const release = () => {
    if (!state.pointerDown || state.releaseTimer !== null) return;
    state.releaseTimer = later(() => { state.pointerDown = false; state.releaseTimer = null; }, POINTER_RELEASE_MS);
  };
  globalThis.addEventListener?.('pointerup', release);
  globalThis.addEventListener?.('pointercancel', release);

  function renderLive(input) {
    const rows = input.live ? bot.liveChecks(input.now, LIVE_ASKED) : [];
    const ordered = liveOrder(state.order, rows, input.now);
    state.order = ordered.state;
    const shown = ordered.rows.slice(0, LIVE_SHOWN);
    const blocked = bot.running && shown.some((r) => r.buys) ? bot.waiting(input.now).blocked : null;
    const card = liveCardView({ bot, live: input.live, liveSince: input.liveSince, now: input.now, count: rows.length });
    setText(count, card.count);
    count.hidden = !card.count;
    setText(liveHint, card.hint);
    setText(liveEmpty, card.empty);
    liveEmpty.hidden = !card.empty;
    const views = new Map(shown.map((r) => [r, liveRowView(r, { bot, blocked, now: input.now })]));
    syncList(liveList, shown, rowKey, (r) => createLiveRow(views.get(r), isStock(bot, r.symbol)), (row, r) => updateLiveRow(row, views.get(r)));
  }

  function renderAlerts(input) {
    const v = alertsView({ bot, live: input.live, liveSince: input.liveSince, now: input.now, all: state.allAlerts, mode: input.mode });
    if (alertTitle) setText(alertTitle, v.title);
    setText(alertRuleEl, v.rule);
    setText(alertEmpty, v.empty);
    alertEmpty.hidden = !v.empty;
    setText(moreAlerts, v.more);
    moreAlerts.hidden = !v.more;
    const views = new Map(v.shown.map((a) => [a, alertRowView(a, input)]));
    syncList(alertList, v.shown, alertKey, (a) => createAlertRow(views.get(a)), (row, a) => updateAlertRow(row, views.get(a)));
  }

  function renderMovers(input) {
    const head = moversHead(bot);
    setText(moverHint, head.hint);
    setText(columnText, head.column);
    const due = !(input.now - state.moversAt < MOVERS_DRAW_MS) || input.now < state.moversAt || moverList.childElementCount === 0;
    if (due && !state.pointerDown) {
      state.movers = bot.movers(input.now, MOVERS_SHOWN);
      state.moversAt = input.now;
      const history = bot.history;
      syncList(moverList, state.movers, (r) => r.symbol, (r) => createMoverRow(moverRowView(r, input)),
        (row, r) => updateMoverRow(row, moverRowView(r, input), history?.get?.(r.symbol)));
    }
    for (const row of moverList.children) {
      const symbol = /** @type {HTMLElement} */ (row).querySelector('[data-tick]')?.getAttribute('data-tick');
      if (symbol && parts.has(row)) updateMoverControls(row, symbol, input);
    }
    const empty = moversEmpty({ live: input.live, liveSince: input.liveSince, now: input.now, count: moverList.childElementCount });
    setText(moverEmpty, empty);
    moverEmpty.hidden = !empty;
    moverColumn.hidden = !!empty;
  }

  return {
    /**
     * @param {{ bot: any, live: boolean, liveSince?: number, otherTab?: boolean, executorHalted?: boolean,
     *   mode?: string, now: number }} input
     */
    render(input) {
      if (!input?.bot) return;
      if (input.bot !== bot) { bot = input.bot; state.order = null; state.moversAt = -Infinity; }
      renderLive(input);
      renderAlerts(input);
      renderMovers(input);
    },
    /** Saved rules: the strongest moves are ranked again at the next render. */
    resort() {
      state.moversAt = -Infinity;
    },
    /** A new mode or account: forget the order and draw everything afresh on the next render. */
    clear() {
      state.order = null;
      state.moversAt = -Infinity;
      state.movers = [];
      liveList.replaceChildren();
      alertList.replaceChildren();
      moverList.replaceChildren();
    },
  };
}
