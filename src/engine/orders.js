// Real money: the bot asks for orders and books only what an executor reports back.

import { bookSale, noteAccountEdit, noteSettled, openPosition } from './accounts.js';

/** @typedef {import('./types.js').Order} Order */
/** @typedef {import('./types.js').Fill} Fill */
/** @typedef {import('./types.js').BotEvent} BotEvent */
/** @typedef {import('./bot.js').Bot} Bot */

export const SELL_RETRY_MS = 15000;

// Part of a position left after a sale that still counts as a trade; less is dust.
const DUST_SHARE = 0.01;

let madeIds = 0;

/**
 * "zb", the time in base 36, a counter of ids made since load, and up to five random characters:
 * lower-case letters and digits only, far under the exchange's 36.
 * @param {number} now
 */
export function makeId(now) {
  madeIds += 1;
  const random = Math.floor(Math.random() * 36 ** 5).toString(36);
  return `zb${Math.floor(now).toString(36)}${madeIds.toString(36)}${random}`;
}

/**
 * Dollars a buy sends for a wanted amount: on Bybit EU it leaves room for the fee
 * ($25 at 0.1 % → $24.97); in the wallet the fee is in the price, so only whole cents.
 * @param {Bot} bot
 * @param {number} wanted
 */
export function orderAmount(bot, wanted) {
  const fee = bot.venue === 'wallet' ? 0 : bot.settings.feePct / 100;
  return Math.floor((wanted / (1 + fee)) * 100 + 0.000001) / 100;
}

/**
 * Makes an order and keeps it as waiting; the books do not change.
 * @param {Bot} bot
 * @param {'Buy'|'Sell'} side
 * @param {string} symbol
 * @param {number} price
 * @param {number} now
 * @param {{amount: number, manual: boolean}|{qty: number, reason: string}} fields
 * @returns {Order}
 */
export function makeOrder(bot, side, symbol, price, now, fields) {
  const id = bot.makeId(now);
  const pair = bot.pairs[symbol];
  /** @type {Order} */
  const order = {
    id,
    side,
    symbol,
    venueSymbol: pair && typeof pair.venueSymbol === 'string' ? pair.venueSymbol : null,
    price,
    createdAt: now,
    state: 'queued',
    linkId: id,
    ...fields,
  };
  if (bot.venue) order.venue = /** @type {'wallet'} */ (bot.venue);
  bot.orders.set(id, order);
  return order;
}

/** @param {Bot} bot @param {string} symbol @returns {Order|null} */
export function pendingFor(bot, symbol) {
  if (bot.orders.size === 0) return null;
  for (const order of bot.orders.values()) if (order.symbol === symbol) return order;
  return null;
}

/** @param {Bot} bot */
export function pendingBuyUsd(bot) {
  let sum = 0;
  for (const order of bot.orders.values()) if (order.side === 'Buy') sum += order.amount;
  return sum;
}

/** @param {Bot} bot */
export function pendingBuys(bot) {
  let n = 0;
  for (const order of bot.orders.values()) if (order.side === 'Buy') n++;
  return n;
}

/**
 * @param {Bot} bot
 * @param {string} symbol
 * @param {number} now
 * @param {string} [reason]
 * @returns {Order|null}
 */
export function requestSell(bot, symbol, now, reason = 'manual') {
  if (!bot.real) return null;
  const quote = bot.quotes.get(symbol);
  const position = bot.account.positions[symbol];
  if (!quote || !position || pendingFor(bot, symbol)) return null;
  position.lastBid = quote.bid;
  noteAccountEdit();
  // The owner asking again overrides the wait after a refused sale.
  bot.retryAt.delete(symbol);
  return makeOrder(bot, 'Sell', symbol, quote.bid, now, { qty: position.qty, reason });
}

/**
 * Stops the bot and asks for a sale of every open position without a waiting order.
 * @param {Bot} bot
 * @param {number} now
 * @returns {{orders: Order[], missed: string[]}}
 */
export function requestSellAll(bot, now) {
  bot.stop();
  /** @type {Order[]} */
  const orders = [];
  /** @type {string[]} */
  const missed = [];
  for (const symbol of Object.keys(bot.account.positions)) {
    if (pendingFor(bot, symbol)) continue;
    const order = requestSell(bot, symbol, now);
    if (order) orders.push(order);
    else missed.push(symbol);
  }
  return { orders, missed };
}

/**
 * Takes a waiting order out, with its alert.
 * @param {Bot} bot
 * @param {string} id
 */
function takeOut(bot, id) {
  const order = bot.orders.get(id);
  bot.orders.delete(id);
  const alert = bot.alertOf.get(id);
  bot.alertOf.delete(id);
  return { order, alert };
}

/**
 * Books what the exchange or the wallet really did.
 * @param {Bot} bot
 * @param {string} id
 * @param {Fill} fill
 * @param {number} now
 * @returns {BotEvent[]}
 */
export function fillOrder(bot, id, fill, now) {
  if (!bot.real || !bot.orders.has(id)) return [];
  const { order, alert } = takeOut(bot, id);
  const account = bot.account;
  /** @type {BotEvent[]} */
  const events = [];
  if (order.side === 'Buy') {
    const quote = bot.quotes.get(order.symbol);
    const bid = quote ? quote.bid : fill.price;
    const held = account.positions[order.symbol];
    // A second buy of a held coin (such as a restored order) adds to it: replacing it would
    // lose coins that are really on the exchange and the money they cost.
    const position = held ? addToPosition(account, held, fill, bid) : openPosition(account, {
      links: [],
      symbol: order.symbol,
      qty: fill.qty,
      spend: fill.quote,
      buyFee: fill.fee,
      entryPrice: fill.price,
      openedAt: now,
      ...bot.exitLevels(fill.price),
      peakBid: bid,
      lastBid: bid,
      manual: order.manual === true,
    }, false);
    if (alert) {
      alert.outcome = 'bought';
      alert.amount = fill.quote;
    }
    position.links = [...(position.links || []), ...linksOf(order)];
    events.push(alert ? { type: 'buy', position, alert } : { type: 'buy', position });
  } else {
    const position = account.positions[order.symbol];
    if (!position) return [];
    const pair = bot.pairs[order.symbol];
    const left = position.qty - fill.qty;
    const whole = left <= position.qty * DUST_SHARE * (1 + 1e-9)
      // A rest on the smallest order is still sellable: 0.3 − 0.2 comes out a hair under 0.1.
      || left < (pair?.qtyMin || 0) * (1 - 1e-9)
      || left * fill.price < (pair?.costMin || 0) - 1e-9;
    const reason = order.reason || 'manual';
    const trade = bookSale(account, position, {
      qty: fill.qty, net: fill.quote, fee: fill.fee, price: fill.price, reason, whole, now, cooldownMs: bot.cooldownMs(),
    });
    trade.links = [...(position.links || []), ...linksOf(order)];
    events.push({ type: 'sell', trade });
    if (whole) bot.noteStreak(reason, now);
  }
  noteSettled(account, linksOf(order));
  bot.applyLimits(now, events);
  return events;
}

/**
 * Adds a buy fill to the open trade of its coin: coins, cost and fee add up, the entry price
 * becomes their average; its id, opening time and exit levels stay.
 * @param {import('./types.js').Account} account
 * @param {import('./types.js').Position} position
 * @param {Fill} fill
 * @param {number} bid
 */
function addToPosition(account, position, fill, bid) {
  const qty = position.qty + fill.qty;
  if (qty > 0) position.entryPrice = (position.qty * position.entryPrice + fill.qty * fill.price) / qty;
  position.qty = qty;
  position.spend += fill.quote;
  position.buyFee += fill.fee;
  position.lastBid = bid;
  if (bid > position.peakBid) position.peakBid = bid;
  account.cash -= fill.quote;
  account.feesPaid += fill.fee;
  noteAccountEdit();
  return position;
}

/**
 * An order that did not happen; a refused sale waits before the exits ask again.
 * @param {Bot} bot
 * @param {string} id
 * @param {string} reason the executor's message
 * @param {number} now
 * @param {boolean} [quiet] the executor already told the owner
 * @param {number} [retryMs]
 * @returns {BotEvent[]}
 */
export function failOrder(bot, id, reason, now, quiet = false, retryMs = SELL_RETRY_MS) {
  if (!bot.orders.has(id)) return [];
  const { order, alert } = takeOut(bot, id);
  if (alert) {
    alert.outcome = 'skipped';
    alert.reason = 'order_failed';
  }
  if (order.side === 'Sell') bot.retryAt.set(order.symbol, now + retryMs);
  // One that left and is done with must never come back from the host's journal.
  if (bot.real && order.state && order.state !== 'queued') noteSettled(bot.account, linksOf(order));
  return [{ type: 'order_failed', order, reason, quiet }];
}

/**
 * Stops tracking a real trade that was sold elsewhere: booked at its last bid, no fee.
 * @param {Bot} bot
 * @param {string} symbol
 * @param {number} now
 */
export function forgetPosition(bot, symbol, now) {
  if (!bot.real) return null;
  const position = bot.account.positions[symbol];
  if (!position || pendingFor(bot, symbol)) return null;
  const net = position.qty * position.lastBid;
  const trade = bookSale(bot.account, position, {
    qty: position.qty, net, fee: 0, price: position.lastBid, reason: 'removed', whole: true, now, cooldownMs: bot.cooldownMs(),
  });
  if (position.links) trade.links = [...position.links];
  return trade;
}

/**
 * The link IDs an order went out under: its own, and for a retried sale its first one too.
 * @param {Order} order
 */
function linksOf(order) {
  const links = [order.id];
  if (order.linkId && order.linkId !== order.id) links.push(order.linkId);
  return links.filter((link) => typeof link === 'string' && ID_RE.test(link));
}

const ID_RE = /^[A-Za-z0-9_-]{1,36}$/;
const WALLET_SYMBOL_RE = /^[A-Z0-9]{1,12}\/USD$/;
const VENUE_SYMBOL_RE = /^[A-Z0-9]{2,20}USDC$/;
const KEPT_FIELDS = ['id', 'side', 'symbol', 'venueSymbol', 'price', 'createdAt', 'state', 'amount', 'qty', 'reason',
  'manual', 'sentAt', 'exchangeId', 'linkId', 'venue', 'askedAt', 'signature', 'recovered'];

/** @param {unknown} v @returns {v is number} */
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

/**
 * Whether a saved order may come back on this bot.
 * @param {Bot} bot
 * @param {any} o
 */
function restorable(bot, o) {
  if (typeof o !== 'object' || o === null || Array.isArray(o)) return false;
  if (typeof o.id !== 'string' || !ID_RE.test(o.id)) return false;
  if ((o.side !== 'Buy' && o.side !== 'Sell') || typeof o.symbol !== 'string') return false;
  if (o.venue === 'wallet') {
    if (!WALLET_SYMBOL_RE.test(o.symbol) || o.venueSymbol !== null || bot.venue !== 'wallet') return false;
  } else {
    if (o.venue !== undefined || bot.venue === 'wallet') return false;
    if (typeof o.venueSymbol !== 'string' || !VENUE_SYMBOL_RE.test(o.venueSymbol)) return false;
  }
  if (!finite(o.createdAt) || !finite(o.price)) return false;
  return o.side === 'Buy' ? finite(o.amount) && o.amount > 0 : finite(o.qty) && o.qty > 0;
}

/**
 * Replaces the waiting orders with the saved ones that pass every check, copied field by field.
 * @param {Bot} bot
 * @param {unknown} list
 * @returns {number} orders kept
 */
export function restoreOrders(bot, list) {
  bot.orders.clear();
  bot.alertOf.clear();
  if (!Array.isArray(list)) return 0;
  for (const saved of list) {
    if (!restorable(bot, saved)) continue;
    /** @type {Record<string, unknown>} */
    const copy = {};
    for (const key of KEPT_FIELDS) if (Object.hasOwn(saved, key)) copy[key] = saved[key];
    if (typeof copy.linkId !== 'string' || !ID_RE.test(copy.linkId)) copy.linkId = copy.id;
    bot.orders.set(saved.id, /** @type {Order} */ (/** @type {unknown} */ (copy)));
  }
  return bot.orders.size;
}

/** Copies of the waiting orders, to save. @param {Bot} bot @returns {Order[]} */
export function pendingOrders(bot) {
  return [...bot.orders.values()].map((o) => ({ ...o }));
}
