// The bot: takes every quote, sells by the exits, and buys by the owner's rules.

import { MAX_USD, MIN_USD, REAL_MIN_USD } from './settings.js';
import { GAP_MS, OUTLIER_CONFIRM_PCT, OUTLIER_MS, OUTLIER_PCT, STALE_MS, STALE_WATCH_MS, WARMUP_MS, fileQuote,
  refIndex } from './quotes.js';
import { bookSale, noteAccountEdit, openPosition } from './accounts.js';
import { AUTO_PCT, autoLine, copyLine, lineFor, recordQuote, roundTripPct, seedMinutes } from './auto.js';
import { FAKE_CHECK, JUDGE, MOVE_SKIP_TEXT, checkMoves, clearAlerts, dipInfo, liveChecks, movers, riseInfo, strength } from './moves.js';
import * as orders from './orders.js';
import * as safety from './safety.js';

/** @typedef {import('./types.js').Settings} Settings */
/** @typedef {import('./types.js').Account} Account */
/** @typedef {import('./types.js').Position} Position */
/** @typedef {import('./types.js').Trade} Trade */
/** @typedef {import('./types.js').Pair} Pair */
/** @typedef {import('./types.js').Quote} Quote */
/** @typedef {import('./types.js').RawQuote} RawQuote */
/** @typedef {import('./types.js').Sample} Sample */
/** @typedef {import('./types.js').Order} Order */
/** @typedef {import('./types.js').Fill} Fill */
/** @typedef {import('./types.js').Alert} Alert */
/** @typedef {import('./types.js').BotEvent} BotEvent */

/**
 * @typedef {object} BotOptions
 * @property {Settings} settings live view, read on every use
 * @property {Account} account changed in place
 * @property {Set<string>|Iterable<string>} [allowed] ticked coins
 * @property {Record<string, Pair>} [pairs]
 * @property {boolean} [real]
 * @property {null|'wallet'} [venue] null for Bybit EU
 * @property {number} [maxBuyUsd]
 * @property {(now: number) => string} [makeId]
 * @property {Partial<typeof FAKE_CHECK>} [fakeCheck]
 * @property {Partial<typeof JUDGE>} [judge]
 * @property {Partial<typeof AUTO_PCT>} [autoPct]
 */

const EPS = 0.000000001;
const CENT_EPS = 0.000001;
// A price on a level counts as reaching it: the percentage tolerance taken of the level,
// since prices span from millionths of a dollar to many thousands.
const LEVEL_EPS = EPS / 100;
const MINUTE_MS = 60000;
const { HOUR_MS } = safety;

/** Texts the alert lists show for every skip code, the move checks' and the buying rules' (a code without text shows "Skipped"). */
export const SKIP_TEXT = Object.freeze({
  ...MOVE_SKIP_TEXT,
  not_allowed: 'Not on your coin list',
  loss_limit: 'Loss limit reached',
  daily_limit: 'Stopped for today',
  bot_off: 'Bot was off',
  streak_pause: 'Paused after losses',
  unavailable: 'Trading limited right now',
  holding: 'Already holding it',
  cooldown: 'Sold recently, waiting',
  max_open: 'Open-trade limit reached',
  rate_limit: 'Buy limit for this hour reached',
  below_min: 'Below the minimum order size',
  order_failed: 'The order did not go through',
});

/** The `no_funds` text names the least buy in whole dollars: "Less than $10 free". @param {number} minUsd */
export function noFundsText(minUsd) {
  return `Less than $${minUsd} free`;
}

/** The buy box's texts for the owner's buy check (bad_amount and no_funds are worded by the box). */
export const OWN_BUY_TEXT = Object.freeze({
  no_price: 'Waiting for a price.',
  stale_price: 'No fresh prices right now. Try again in a moment.',
  unavailable: 'Trading is limited for this one right now.',
  holding: 'You already hold it. Sell it first.',
  spread_over_stop: 'The gap between its buy and sell price is wider than your stop loss, so it would sell at once.',
  below_min: 'That is below the smallest order for this one. Try a bigger amount.',
});

/**
 * First match wins; the stop is checked before the peak moves.
 * @param {Position} position its `peakBid` follows the bid
 * @param {number} bid
 * @param {number} now
 * @param {number} holdMs longest hold, 0 for none
 * @returns {'stop_loss'|'trailing_stop'|'take_profit'|'time_limit'|null}
 */
export function checkExit(position, bid, now, holdMs) {
  if (position.stopPrice != null && bid <= position.stopPrice * (1 + LEVEL_EPS)) return 'stop_loss';
  if (bid > position.peakBid) position.peakBid = bid;
  if (position.trailPct != null && bid <= position.peakBid * (1 - position.trailPct / 100) * (1 + LEVEL_EPS)) return 'trailing_stop';
  if (position.takePrice != null && bid >= position.takePrice * (1 - LEVEL_EPS)) return 'take_profit';
  if (holdMs > 0 && typeof now === 'number' && now - position.openedAt >= holdMs) return 'time_limit';
  return null;
}

/** A price given as text, as cleanQuote reads it. @param {unknown} v */
function quoteNumber(v) {
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

/** @type {BotEvent[]} */
const NO_EVENTS = /** @type {any} */ (Object.freeze([]));

/**
 * A map whose changes the bot sees: a write to a coin's entry marks what the coin's stored quote
 * holds of the bot's maps as out of date, and emptying the map does so for every coin. So the
 * quote path reads a coin's entries from its stored quote, and the screens, which read and write
 * the maps, see and make the same state at every moment.
 * @template K, V
 * @extends {Map<K, V>}
 */
class CountedMap extends Map {
  /** @param {{quotes: Map<string, Quote>}} bot @param {{n: number}} resets */
  constructor(bot, resets) {
    super();
    this.bot = bot;
    this.resets = resets;
  }

  /** @param {K} key @param {V} value */
  set(key, value) {
    this.#touch(key);
    return super.set(key, value);
  }

  /** @param {K} key */
  delete(key) {
    // Deleting what is not there changes nothing.
    if (!super.delete(key)) return false;
    this.#touch(key);
    return true;
  }

  clear() {
    this.resets.n++;
    super.clear();
  }

  /** @param {K} key */
  #touch(key) {
    outOfDate(this.bot, /** @type {any} */ (key));
  }
}

/**
 * The ticked coins, seen by the bot the same way as its maps.
 * @extends {Set<string>}
 */
class CountedSet extends Set {
  /**
   * @param {{quotes: Map<string, Quote>}} bot
   * @param {{n: number}} resets
   * @param {Iterable<string>} symbols
   */
  constructor(bot, resets, symbols) {
    super();
    this.bot = bot;
    this.resets = resets;
    for (const symbol of symbols) super.add(symbol);
  }

  /** @param {string} symbol */
  add(symbol) {
    if (!super.has(symbol)) {
      super.add(symbol);
      outOfDate(this.bot, symbol);
    }
    return this;
  }

  /** @param {string} symbol */
  delete(symbol) {
    if (!super.delete(symbol)) return false;
    outOfDate(this.bot, symbol);
    return true;
  }

  clear() {
    this.resets.n++;
    super.clear();
  }
}

/**
 * Marks what a coin's stored quote holds of the bot's maps as out of date.
 * @param {{quotes: Map<string, Quote>}} bot
 * @param {string} symbol
 */
function outOfDate(bot, symbol) {
  const quote = bot.quotes.get(symbol);
  if (quote !== undefined) quote.seen = -1;
}

export class Bot {
  /** @type {BotEvent[]} the events of the quote being handled */
  #events = [];
  // The latest quote's time, NaN for none: a number field takes a new time without making a box for it.
  #lastAt = NaN;
  // Emptied or replaced maps among those kept on the stored quotes: every coin looks its entries up again.
  #resets = { n: 0 };

  /** The time of the latest raw quote that survived cleaning, or null. @returns {number|null} */
  get lastQuoteAt() {
    return Number.isNaN(this.#lastAt) ? null : this.#lastAt;
  }

  /** @param {number|null} t */
  set lastQuoteAt(t) {
    this.#lastAt = typeof t === 'number' ? t : NaN;
  }

  /** @type {Set<string>} */
  #allowed;

  /** The ticked coins: a set of the bot's own, so that its changes are seen. @returns {Set<string>} */
  get allowed() {
    return this.#allowed;
  }

  /** @param {Iterable<string>|null|undefined} symbols copied */
  set allowed(symbols) {
    this.#allowed = new CountedSet(this, this.#resets, symbols ?? []);
    this.#resets.n++;
  }

  /** @param {BotOptions} options */
  constructor(options) {
    const o = options;
    this.settings = o.settings;
    this.account = o.account;
    /** @type {Record<string, Pair>} */
    this.pairs = o.pairs ?? {};
    this.real = o.real === true;
    /** @type {null|'wallet'} */
    this.venue = o.venue === 'wallet' ? 'wallet' : null;
    this.minUsd = this.real ? REAL_MIN_USD : MIN_USD;
    const cap = o.maxBuyUsd;
    this.maxBuyUsd = typeof cap === 'number' && Number.isFinite(cap) && cap >= this.minUsd ? Math.min(cap, MAX_USD) : MAX_USD;
    this.makeId = o.makeId ?? orders.makeId;
    this.fake = Object.freeze({ ...FAKE_CHECK, ...o.fakeCheck });
    this.judge = Object.freeze({ ...JUDGE, ...o.judge });
    this.auto = Object.freeze({ ...AUTO_PCT, ...o.autoPct });
    this.running = false;

    // The market picture: forgotten after a silence or when the feed goes away.
    /** @type {Map<string, Quote>} */
    this.quotes = new Map();
    this.allowed = o.allowed;
    /** @type {Map<string, Sample[]>} */
    this.history = new CountedMap(this, this.#resets);
    /** @type {Map<string, {mid: number, at: number}>} held-back prices */
    this.suspect = new Map();
    this.lastQuoteAt = null;

    // Moves: watches, rest periods, cached wiggles and the alerts called.
    /** @type {Map<string, any>} */
    this.dips = new CountedMap(this, this.#resets);
    /** @type {Map<string, any>} */
    this.rises = new CountedMap(this, this.#resets);
    /** @type {Map<string, {t: number, low: number}>} */
    this.lastDip = new CountedMap(this, this.#resets);
    /** @type {Map<string, number>} */
    this.lastAlert = new CountedMap(this, this.#resets);
    /** @type {Map<string, any>} */
    this.wiggles = new Map();
    /** @type {Alert[]} newest first */
    this.alerts = [];

    // Auto %: the long memory survives a forgotten market; the line cache survives marketReset.
    /** @type {Map<string, {start: number, closes: number[]}>} */
    this.minutes = new CountedMap(this, this.#resets);
    /** @type {Map<string, {at: number, key: string, line: any}>} */
    this.lines = new CountedMap(this, this.#resets);

    /** @type {any} the account's value as last summed, with what it was summed from (safety.js) */
    this.equityMemo = null;
    /** @type {BotEvent[]} streak pauses noted during a sale, handed out with the next limits */
    this.safety = [];
    /** @type {Map<string, Order>} waiting real-money orders, in the order made */
    this.orders = new Map();
    /** @type {Map<string, Alert>} */
    this.alertOf = new Map();
    /** @type {Map<string, number>} */
    this.retryAt = new Map();
  }

  // ---- quotes ----

  /**
   * The heart: one raw quote in, the events it caused out, oldest first.
   * @param {string} symbol
   * @param {RawQuote} raw
   * @param {number} now
   * @returns {BotEvent[]}
   */
  onQuote(symbol, raw, now) {
    const quote = this.#accept(symbol, raw, now);
    if (quote === null) return [];
    // Nearly every quote gives no events: they all get the one frozen empty answer.
    const events = this.#events;
    const position = this.account.positions[symbol];
    if (position !== undefined) this.#exit(symbol, position, quote, now, events);
    // Before any buy, so that the owner's sales count too.
    safety.applyLimits(this, now, events);
    const alerts = checkMoves(this, symbol, quote, now, quote);
    for (let i = 0; i < alerts.length; i++) {
      const alert = alerts[i];
      events.push({ type: alert.kind, alert });
      if (alert.outcome === 'bought') {
        events.push({ type: 'buy', position: this.account.positions[alert.symbol], alert });
        safety.applyLimits(this, now, events);
      } else if (alert.outcome === 'ordered') {
        events.push({ type: 'order', order: this.orders.get(alert.orderId), alert });
      }
    }
    return events.length === 0 ? NO_EVENTS : events.splice(0);
  }

  /**
   * The front half: clean, forget after a silence, hold back outliers, store and file.
   * @param {string} symbol
   * @param {RawQuote} raw
   * @param {number} now
   * @returns {Quote|null} the stored quote, or null when the handling ends here
   */
  #accept(symbol, raw, now) {
    if (typeof raw !== 'object' || raw === null) return null;
    const bid = typeof raw.bid === 'number' ? raw.bid : quoteNumber(raw.bid);
    const ask = typeof raw.ask === 'number' ? raw.ask : quoteNumber(raw.ask);
    // cleanQuote's rules: an empty or crossed book is never seen.
    if (!(bid > 0) || !(ask >= bid) || !Number.isFinite(ask)) return null;
    if (now - this.#lastAt > GAP_MS) this.#forgetAfterSilence();
    this.#lastAt = now;
    const mid = (bid + ask) / 2;
    let quote = this.quotes.get(symbol);
    if (!this.#plausible(symbol, quote, mid, now)) return null;
    const { volumeUsd, change24h } = raw;
    // The coin's stored quote is written over rather than made anew: one object less per price.
    if (quote === undefined) {
      quote = {
        bid, ask, mid, spreadPct: 0, volumeUsd: 0, change24h: null, at: now,
        ref: 0, list: null, mem: null, entry: null, dip: undefined, rise: undefined, rest: undefined, alertAt: undefined, ticked: false,
        lineAt: NaN, lineKey: '', lineHas: false, linePct: NaN, dropped: 0, seen: -1,
      };
      this.quotes.set(symbol, quote);
    }
    quote.bid = bid;
    quote.ask = ask;
    quote.mid = mid;
    quote.spreadPct = ((ask - bid) / ask) * 100;
    quote.volumeUsd = typeof volumeUsd === 'number' && Number.isFinite(volumeUsd) ? volumeUsd : 0;
    quote.change24h = typeof change24h === 'number' && Number.isFinite(change24h) ? change24h : null;
    quote.at = now;
    // The coin's entries as last found, unless one of them or a whole map changed since.
    if (quote.seen !== this.#resets.n) this.#find(symbol, quote);
    fileQuote(/** @type {Sample[]} */ (quote.list), quote);
    quote.mem = recordQuote(this, symbol, quote, quote.mem);
    return quote;
  }

  /**
   * Looks up the coin's history (made when missing), memory, line entry, watches, rests and
   * tick and keeps them on its quote.
   * @param {string} symbol
   * @param {Quote} quote the coin's stored quote
   */
  #find(symbol, quote) {
    let list = this.history.get(symbol);
    if (list === undefined) {
      list = [];
      this.history.set(symbol, list);
    }
    quote.list = list;
    quote.mem = this.minutes.get(symbol) ?? null;
    quote.entry = this.lines.get(symbol) ?? null;
    copyLine(quote, quote.entry);
    quote.dip = this.dips.get(symbol);
    quote.rise = this.rises.get(symbol);
    quote.rest = this.lastDip.get(symbol);
    quote.alertAt = this.lastAlert.get(symbol);
    quote.ticked = this.allowed.has(symbol);
    quote.seen = this.#resets.n;
  }

  /**
   * A price far from the last one is held back until a later one confirms it,
   * so a single bad print is never filed and a real crash is acted on one price later.
   * @param {string} symbol
   * @param {Quote|undefined} last the coin's stored quote
   * @param {number} mid
   * @param {number} now
   */
  #plausible(symbol, last, mid, now) {
    const suspect = this.suspect;
    if (last === undefined || typeof last.at !== 'number' || now - last.at > OUTLIER_MS
      || Math.abs(mid / last.mid - 1) * 100 <= OUTLIER_PCT + EPS) {
      if (suspect.size !== 0) suspect.delete(symbol);
      return true;
    }
    const held = suspect.get(symbol);
    if (held !== undefined && now - held.at <= OUTLIER_MS && Math.abs(mid / held.mid - 1) * 100 <= OUTLIER_CONFIRM_PCT + EPS) {
      suspect.delete(symbol);
      return true;
    }
    suspect.set(symbol, { mid, at: now });
    return false;
  }

  // Moves cannot be measured across a gap; the long memory, alerts, rests and the books stay.
  #forgetAfterSilence() {
    this.history.clear();
    this.wiggles.clear();
    this.lines.clear();
    this.quotes.clear();
    this.dips.clear();
    this.rises.clear();
    this.suspect.clear();
  }

  /** Forgets the live market; the long memory, Auto % lines, books, alerts and rests stay. */
  marketReset() {
    this.quotes = new Map();
    this.history = new CountedMap(this, this.#resets);
    this.#resets.n++;
    this.wiggles = new Map();
    this.dips = new CountedMap(this, this.#resets);
    this.rises = new CountedMap(this, this.#resets);
    this.suspect = new Map();
    this.lastQuoteAt = null;
  }

  /** @param {number} spreadPct */
  tightEnough(spreadPct) {
    return spreadPct <= this.settings.maxSpreadPct + EPS;
  }

  /** The owner's volume and spread rules. @param {Quote} quote */
  passesFilters(quote) {
    return this.tightEnough(quote.spreadPct) && quote.volumeUsd >= this.settings.minVolumeUsd - EPS;
  }

  /**
   * % change over the scan window, or null without a trustworthy start price
   * (under 30 s of history, or a start made by a thin book).
   * @param {string} symbol
   * @param {Quote} quote
   * @param {number} now
   * @param {Sample[]} [list] the coin's history, when already found
   */
  windowChange(symbol, quote, now, list = this.history.get(symbol)) {
    if (list === undefined || list.length === 0) return null;
    const at = now - this.settings.windowMin * MINUTE_MS;
    // The window's start sample moves a step or two between quotes (a sample added at the end,
    // one dropped at the front, time going on): walk from where it was last time.
    let i = quote.ref;
    const last = list.length - 1;
    if (typeof i !== 'number' || !(i >= 0 && i <= last)) i = refIndex(list, at);
    else {
      while (i > 0 && list[i].t > at) i--;
      while (i < last && list[i + 1].t <= at) i++;
    }
    if (quote.ref !== undefined) quote.ref = i;
    const ref = list[i];
    // The oldest sample is no newer than the start one, so it is only looked at within 30 s of that.
    if ((now - ref.t < WARMUP_MS && now - list[0].t < WARMUP_MS) || !this.tightEnough(ref.spreadPct)) return null;
    return (quote.mid / ref.price - 1) * 100;
  }

  /** Open positions nobody is watching: no price from any coin for over a minute. @param {number} now */
  unwatched(now) {
    if (this.lastQuoteAt !== null && now - this.lastQuoteAt <= STALE_WATCH_MS) return [];
    return Object.keys(this.account.positions);
  }

  /** Ticked coins that have a pair. */
  watching() {
    return [...this.allowed].filter((symbol) => this.pairs[symbol] !== undefined);
  }

  // ---- exits ----

  holdMs() {
    const hours = this.settings.maxHoldHours;
    return hours > 0 ? hours * HOUR_MS : 0;
  }

  cooldownMs() {
    return this.settings.cooldownMin * MINUTE_MS;
  }

  /**
   * Sells run whether the bot is on or off. Real money asks once: not while an order waits
   * or while a refused sale waits out its retry time.
   * @param {string} symbol
   * @param {Position} position
   * @param {Quote} quote
   * @param {number} now
   * @param {BotEvent[]} events
   */
  #exit(symbol, position, quote, now, events) {
    position.lastBid = quote.bid;
    noteAccountEdit();
    if (!this.real) {
      const reason = checkExit(position, quote.bid, now, this.holdMs());
      if (reason !== null) events.push({ type: 'sell', trade: this.#sellPractice(position, quote.bid, reason, now) });
      return;
    }
    if (this.orders.size !== 0 && orders.pendingFor(this, symbol)) return;
    const retry = this.retryAt.get(symbol);
    if (retry !== undefined && now < retry) return;
    const reason = checkExit(position, quote.bid, now, this.holdMs());
    if (reason === null) return;
    const order = orders.makeOrder(this, 'Sell', symbol, quote.bid, now, { qty: position.qty, reason });
    events.push({ type: 'order', order });
  }

  /**
   * A practice sale of the whole position at the bid.
   * @param {Position} position
   * @param {number} bid
   * @param {string} reason
   * @param {number} now
   */
  #sellPractice(position, bid, reason, now) {
    const gross = position.qty * bid;
    const fee = (gross * this.settings.feePct) / 100;
    const trade = bookSale(this.account, position, {
      qty: position.qty, net: gross - fee, fee, price: bid, reason, whole: true, now, cooldownMs: this.cooldownMs(),
    });
    safety.noteStreak(this, reason, now);
    return trade;
  }

  // ---- buying ----

  /** Exit levels of a buy at `price`, fixed by the rules in force now. @param {number} price */
  exitLevels(price) {
    const s = this.settings;
    return {
      stopPrice: s.stopLossOn ? price * (1 - s.stopLossPct / 100) : null,
      takePrice: s.takeProfitOn ? price * (1 + s.takeProfitPct / 100) : null,
      trailPct: s.trailingOn ? s.trailingPct : null,
    };
  }

  /** Dollars that may still go into trades: money in trades never exceeds the budget, even after profits. */
  freeToBuy() {
    const promised = orders.pendingBuyUsd(this);
    return Math.max(0, Math.min(this.account.cash - promised, this.cap() - this.invested() - promised, MAX_USD));
  }

  /**
   * Coins that `amount` dollars (fee included) buy at the quote, or null when too small.
   * Practice rounds down to the pair's decimals; real buys are placed by dollars, unrounded.
   * @param {string} symbol
   * @param {Quote} quote
   * @param {number} amount
   * @returns {number|null}
   */
  #size(symbol, quote, amount) {
    const f = this.settings.feePct / 100;
    const pair = this.pairs[symbol];
    const raw = amount / (quote.ask * (1 + f));
    let qty = raw;
    if (!this.real) {
      const p = pair?.qtyPrecision;
      const decimals = typeof p === 'number' && Number.isFinite(p) ? Math.min(12, Math.max(0, Math.floor(p))) : 8;
      const scale = 10 ** decimals;
      qty = Math.floor(raw * scale + EPS) / scale;
    }
    const cost = qty * quote.ask;
    const sent = this.real ? orders.orderAmount(this, amount) : cost;
    if (!(qty > 0) || qty < (pair?.qtyMin || 0) || sent < (pair?.costMin || 0) - EPS) return null;
    if (cost * (1 + f) < this.minUsd - 0.01) return null;
    return qty;
  }

  /** What the bot's own buy would spend. */
  #wantedUsd() {
    return Math.min(this.settings.perTrade, this.freeToBuy(), this.maxBuyUsd);
  }

  /** @param {string} symbol */
  #held(symbol) {
    return this.account.positions[symbol] !== undefined || (this.orders.size !== 0 && orders.pendingFor(this, symbol) !== null);
  }

  /** No position, no order waiting and no cooldown. @param {string} symbol @param {number} now */
  isFree(symbol, now) {
    return !this.#held(symbol) && !(this.account.cooldownUntil[symbol] > now);
  }

  /**
   * May the bot buy this coin now; the first failing rule gives the code.
   * @param {string} symbol
   * @param {Quote} quote
   * @param {number} now
   * @returns {{ok: true, qty: number}|{ok: false, reason: string}}
   */
  decide(symbol, quote, now) {
    const s = this.settings;
    const a = this.account;
    /** @param {string} reason */
    const no = (reason) => ({ ok: /** @type {false} */ (false), reason });
    if (!this.allowed.has(symbol)) return no('not_allowed');
    if (!this.running) return no(a.lossLimitHit ? 'loss_limit' : this.dailyHalted(now) ? 'daily_limit' : 'bot_off');
    if (this.dailyHalted(now)) return no('daily_limit');
    if (this.paused(now)) return no('streak_pause');
    if (this.pairs[symbol]?.online === false) return no('unavailable');
    if (this.#held(symbol)) return no('holding');
    if (a.cooldownUntil[symbol] > now) return no('cooldown');
    if (this.openOrPending() >= s.maxOpen) return no('max_open');
    if (s.maxBuysPerHour > 0 && this.buysInLastHour(now) >= s.maxBuysPerHour) return no('rate_limit');
    const amount = this.#wantedUsd();
    if (!(amount >= this.minUsd - CENT_EPS)) return no('no_funds');
    const qty = this.#size(symbol, quote, amount);
    if (qty === null) return no('below_min');
    return { ok: true, qty };
  }

  /**
   * A called move the judge let through: the buying rules decide, and a refusal writes its code on the alert.
   * @param {Alert} alert
   * @param {Quote} quote
   * @param {number} now
   */
  onMove(alert, quote, now) {
    const verdict = this.decide(alert.symbol, quote, now);
    if (verdict.ok === false) {
      alert.outcome = 'skipped';
      alert.reason = verdict.reason;
      return;
    }
    if (!this.real) {
      const position = this.#buyPractice(alert.symbol, quote, verdict.qty, now, false);
      alert.outcome = 'bought';
      alert.amount = position.spend;
      return;
    }
    const order = this.#buyOrder(alert.symbol, quote, this.#wantedUsd(), now, false);
    this.alertOf.set(order.id, alert);
    alert.outcome = 'ordered';
    alert.amount = order.amount;
    alert.orderId = order.id;
  }

  /**
   * @param {string} symbol
   * @param {Quote} quote
   * @param {number} qty
   * @param {number} now
   * @param {boolean} manual
   */
  #buyPractice(symbol, quote, qty, now, manual) {
    const cost = qty * quote.ask;
    const fee = (cost * this.settings.feePct) / 100;
    /** @type {Omit<Position, 'id'>} */
    const fields = {
      symbol, qty, spend: cost + fee, buyFee: fee, entryPrice: quote.ask, openedAt: now,
      ...this.exitLevels(quote.ask), peakBid: quote.bid, lastBid: quote.bid,
    };
    if (manual) fields.manual = true;
    return openPosition(this.account, fields, true);
  }

  /**
   * @param {string} symbol
   * @param {Quote} quote
   * @param {number} wanted dollars
   * @param {number} now
   * @param {boolean} manual
   */
  #buyOrder(symbol, quote, wanted, now, manual) {
    return orders.makeOrder(this, 'Buy', symbol, quote.ask, now, { amount: orders.orderAmount(this, wanted), manual });
  }

  /**
   * May the owner buy this amount now. The bot's own rules (coin list, limits, pauses) do not apply.
   * @param {string} symbol
   * @param {number} amount dollars
   * @param {number} now
   * @returns {{ok: true, qty: number, quote: Quote}|{ok: false, reason: string}}
   */
  canBuy(symbol, amount, now) {
    /** @param {string} reason */
    const no = (reason) => ({ ok: /** @type {false} */ (false), reason });
    const quote = this.quotes.get(symbol);
    const pair = this.pairs[symbol];
    if (pair === undefined || quote === undefined) return no('no_price');
    if (this.lastQuoteAt === null || now - this.lastQuoteAt > STALE_MS) return no('stale_price');
    if (pair.online === false) return no('unavailable');
    if (this.#held(symbol)) return no('holding');
    if (typeof amount !== 'number' || !Number.isFinite(amount) || amount < this.minUsd - EPS || amount > this.maxBuyUsd + EPS) {
      return no('bad_amount');
    }
    if (amount > this.freeToBuy() + CENT_EPS) return no('no_funds');
    if (this.settings.stopLossOn && quote.spreadPct >= this.settings.stopLossPct - EPS) return no('spread_over_stop');
    const qty = this.#size(symbol, quote, amount);
    if (qty === null) return no('below_min');
    return { ok: true, qty, quote };
  }

  /**
   * The owner's own buy: booked at once with practice money, an order with real money.
   * @param {string} symbol
   * @param {number} amount
   * @param {number} now
   */
  buyNow(symbol, amount, now) {
    const check = this.canBuy(symbol, amount, now);
    if (!check.ok) return check;
    if (this.real) {
      const order = this.#buyOrder(symbol, check.quote, amount, now, true);
      return { ok: true, pending: true, order, events: [{ type: 'order', order }] };
    }
    const position = this.#buyPractice(symbol, check.quote, check.qty, now, true);
    /** @type {BotEvent[]} */
    const events = [{ type: 'buy', position }];
    safety.applyLimits(this, now, events);
    return { ok: true, position, events };
  }

  /**
   * Practice only: sells the coin at its stored bid.
   * @param {string} symbol
   * @param {number} now
   * @returns {Trade|null} null without a position or without a quote since the market was forgotten
   */
  sellNow(symbol, now) {
    if (this.real) throw new Error('Real trades are sold with requestSell, never at once.');
    const position = this.account.positions[symbol];
    const quote = this.quotes.get(symbol);
    if (!position || !quote) return null;
    return this.#sellPractice(position, quote.bid, 'manual', now);
  }

  /**
   * Practice only: stops the bot and sells everything that has a price.
   * @param {number} now
   * @returns {{sold: Trade[], missed: string[]}}
   */
  sellAll(now) {
    if (this.real) throw new Error('Real trades are sold with requestSellAll, never at once.');
    this.stop();
    /** @type {Trade[]} */
    const sold = [];
    /** @type {string[]} */
    const missed = [];
    for (const symbol of Object.keys(this.account.positions)) {
      const trade = this.sellNow(symbol, now);
      if (trade) sold.push(trade);
      else missed.push(symbol);
    }
    return { sold, missed };
  }

  // ---- on and off ----

  /** @param {number} now @returns {{ok: true}|{ok: false, reason: 'loss_limit'|'daily_limit'}} */
  start(now) {
    if (this.lossLimitBreached()) {
      this.account.lossLimitHit = true;
      return { ok: false, reason: 'loss_limit' };
    }
    if (this.dailyHalted(now)) return { ok: false, reason: 'daily_limit' };
    this.account.lossLimitHit = false;
    this.running = true;
    return { ok: true };
  }

  /** Buys stop; exits go on. */
  stop() {
    this.running = false;
  }

  // ---- safety rules ----

  /** @param {number} now @param {BotEvent[]} events */
  applyLimits(now, events) { safety.applyLimits(this, now, events); }
  /** @param {string} reason @param {number} now */
  noteStreak(reason, now) { safety.noteStreak(this, reason, now); }
  lossLimitUsd() { return safety.lossLimitUsd(this); }
  lossLimitBreached() { return safety.lossLimitBreached(this); }
  dailyLimitUsd() { return safety.dailyLimitUsd(this); }
  /** @param {number} now */
  dailyHalted(now) { return safety.dailyHalted(this, now); }
  /** @param {number} now */
  dayChange(now) { return safety.dayChange(this, now); }
  /** @param {number} now */
  paused(now) { return safety.paused(this, now); }
  streakLength() { return safety.streakLength(this); }
  /** @param {number} now */
  buysInLastHour(now) { return safety.buysInLastHour(this, now); }

  /**
   * What the bot waits for, for the waiting line and Live now.
   * @param {number} now
   */
  waiting(now) {
    const s = this.settings;
    const side = s.buyOn === 'jump' ? 'jump' : 'dip';
    let watched = 0;
    let passing = 0;
    let resting = 0;
    /** @type {{symbol: string, pct: number, line: number, share: number}|null} */
    let best = null;
    /** @type {any} */
    let dip = null;
    for (const symbol of this.allowed) {
      const pair = this.pairs[symbol];
      if (pair === undefined) continue;
      watched++;
      const quote = this.quotes.get(symbol);
      if (quote === undefined || !this.passesFilters(quote) || pair.online === false) continue;
      passing++;
      if (!this.isFree(symbol, now)) {
        resting++;
        continue;
      }
      const pct = this.windowChange(symbol, quote, now);
      const line = lineFor(this, symbol, now, side);
      if (pct !== null && line > 0) {
        const share = (side === 'jump' ? pct : -pct) / line;
        if (best === null || share > best.share) best = { symbol, pct, line, share };
      }
      const info = dipInfo(this, symbol, now);
      if (info && (dip === null || (dip.tooHigh && !info.tooHigh)
        || (dip.tooHigh === info.tooHigh && info.fellPct < dip.fellPct))) dip = { symbol, ...info };
    }
    return { watched, passing, resting, best, dip, blocked: this.#blocked(now) };
  }

  /** @param {number} now */
  #blocked(now) {
    const s = this.settings;
    if (this.dailyHalted(now)) return 'daily_limit';
    if (this.paused(now)) return 'streak_pause';
    if (this.openOrPending() >= s.maxOpen) return 'max_open';
    if (s.maxBuysPerHour > 0 && this.buysInLastHour(now) >= s.maxBuysPerHour) return 'rate_limit';
    if (this.freeToBuy() < this.minUsd - CENT_EPS) return 'no_funds';
    return null;
  }

  // ---- account sums ----

  invested() {
    let sum = 0;
    const positions = this.account.positions;
    for (const symbol in positions) sum += positions[symbol].spend;
    return sum;
  }

  /** What the coins would bring if sold at the last bid. @param {Position} position */
  sellValue(position) {
    return position.qty * position.lastBid * (1 - this.settings.feePct / 100);
  }

  /** The most that may be in trades. */
  cap() {
    return Math.min(this.settings.budget, this.account.startBalance, MAX_USD);
  }

  summary() {
    const a = this.account;
    const keep = 1 - this.settings.feePct / 100;
    let invested = 0;
    let positionsValue = 0;
    let openCount = 0;
    for (const symbol in a.positions) {
      const p = a.positions[symbol];
      invested += p.spend;
      positionsValue += p.qty * p.lastBid * keep;
      openCount++;
    }
    const equity = a.cash + positionsValue;
    return {
      cash: a.cash, invested, positionsValue, equity, openPnl: positionsValue - invested, realized: a.realized,
      totalPnl: equity - a.startBalance, openCount,
    };
  }

  // ---- real-money orders ----

  /** @param {string} symbol */
  pendingFor(symbol) { return orders.pendingFor(this, symbol); }
  pendingBuyUsd() { return orders.pendingBuyUsd(this); }
  openOrPending() { return Object.keys(this.account.positions).length + orders.pendingBuys(this); }
  /** @param {string} symbol @param {number} now @param {string} [reason] */
  requestSell(symbol, now, reason = 'manual') { return orders.requestSell(this, symbol, now, reason); }
  /** @param {number} now */
  requestSellAll(now) { return orders.requestSellAll(this, now); }
  /** @param {string} id @param {Fill} fill @param {number} now */
  fillOrder(id, fill, now) { return orders.fillOrder(this, id, fill, now); }
  /** @param {string} id @param {string} reason @param {number} now @param {boolean} [quiet] @param {number} [retryMs] */
  failOrder(id, reason, now, quiet = false, retryMs = orders.SELL_RETRY_MS) {
    return orders.failOrder(this, id, reason, now, quiet, retryMs);
  }
  /** @param {string} symbol @param {number} now */
  forgetPosition(symbol, now) { return orders.forgetPosition(this, symbol, now); }
  /** @param {unknown} list */
  restoreOrders(list) { return orders.restoreOrders(this, list); }
  pendingOrders() { return orders.pendingOrders(this); }

  // ---- Auto % ----

  /** @param {string} symbol @param {number} now */
  autoLine(symbol, now) { return autoLine(this, symbol, now); }
  /** @param {string} symbol @param {number} now @param {string} [side] */
  lineFor(symbol, now, side) { return lineFor(this, symbol, now, side); }
  /** @param {string} symbol */
  roundTripPct(symbol) { return roundTripPct(this, symbol); }
  /** @param {string} symbol @param {ReadonlyArray<{t: number, c: number}>} candles */
  seedMinutes(symbol, candles) { seedMinutes(this, symbol, candles); }

  // ---- moves, for the screens ----

  /** @param {string} symbol @param {number} now */
  dipInfo(symbol, now) { return dipInfo(this, symbol, now); }
  /** @param {string} symbol @param {number} now */
  riseInfo(symbol, now) { return riseInfo(this, symbol, now); }
  /** @param {string} symbol @param {number} now */
  strength(symbol, now) { return strength(this, symbol, now); }
  /** @param {number} now @param {number} [limit] */
  liveChecks(now, limit) { return liveChecks(this, now, limit); }
  /** @param {number} now @param {number} [limit] */
  movers(now, limit) { return movers(this, now, limit); }
  clearAlerts() { clearAlerts(this); }
}
