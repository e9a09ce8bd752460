// The replay: the owner's rules run by a practice bot of its own over the last hours of one-minute
// candles. Nothing here can place an order.
import { Bot, createAccount } from './engine.js';

/**
 * @typedef {import('./candles.js').Candle} Candle
 * @typedef {import('./engine/types.js').Trade} Trade
 * @typedef {{ bid: number, ask: number, volumeUsd: number, change24h: null }} ReplayQuote
 * @typedef {{ symbol: string, spend: number, value: number, pnl: number, openedAt: number }} OpenTrade
 * @typedef {{ from: number, to: number, coins: number, budget: number, perTrade: number, buys: number,
 *   sold: Trade[], open: OpenTrade[], wins: number, losses: number, netUsd: number, netPct: number,
 *   feesUsd: number, skipped: Record<string, number> }} ReplayResult
 */

/** Kraken sends at most 720 one-minute candles. */
export const HOURS = 12;
/** One price every 5 s: twelve a minute. */
export const STEP_MS = 5000;
/** The spread between bid and ask the replay assumes, in %: candles have none. */
export const GAP_PCT = 0.1;
/** Kraken answers about one request a second, so 20 coins is about half a minute of fetching. */
export const MAX_COINS = 20;

const PER_MINUTE = 60000 / STEP_MS;
const HALF_GAP = GAP_PCT / 200;

/**
 * The likely path of one minute: a minute that closed at or above its open most likely dipped first.
 * @param {Candle} c
 * @returns {number[]} four prices
 */
export function pricesOf(c) {
  return c.c >= c.o ? [c.o, c.l, c.h, c.c] : [c.o, c.h, c.l, c.c];
}

/**
 * The price `share` (0 to 1) of the way along the path, walked at an even speed:
 * 10 → 9 → 12 → 11 has length 5, so share 0.5 is 10.5 on the way up.
 * @param {number[]} points
 * @param {number} share
 */
export function along(points, share) {
  let length = 0;
  for (let i = 1; i < points.length; i++) length += Math.abs(points[i] - points[i - 1]);
  if (!(length > 0)) return points[0];
  let left = share * length;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    const leg = Math.abs(b - a);
    if (left <= leg) return leg > 0 ? a + (b - a) * (left / leg) : a;
    left -= leg;
  }
  return points[points.length - 1];
}

/**
 * Twelve quotes a minute along each candle's path; candles with a price not above 0 are skipped.
 * @param {Candle[]} candles oldest first
 * @param {number} volumeUsd
 * @returns {Array<{ t: number, quote: ReplayQuote }>}
 */
export function quotesOf(candles, volumeUsd) {
  /** @type {Array<{ t: number, quote: ReplayQuote }>} */
  const out = [];
  eachQuote(candles, volumeUsd, (t, quote) => out.push({ t, quote }));
  return out;
}

/**
 * @param {Candle[]} candles
 * @param {number} volumeUsd
 * @param {(t: number, quote: ReplayQuote) => void} take
 */
function eachQuote(candles, volumeUsd, take) {
  for (const c of candles) {
    const points = pricesOf(c);
    if (!(points[0] > 0 && points[1] > 0 && points[2] > 0 && points[3] > 0)) continue;
    for (let i = 0; i < PER_MINUTE; i++) {
      const price = along(points, i / (PER_MINUTE - 1));
      take(c.t + i * STEP_MS, { bid: price * (1 - HALF_GAP), ask: price * (1 + HALF_GAP), volumeUsd, change24h: null });
    }
  }
}

/**
 * Runs the rules over the coins' candles with practice money, whatever the settings' mode.
 * @param {ReplayInput} input
 * @returns {ReplayResult | null} null when there are no prices to replay
 */
export function replay(input) {
  const run = startReplay(input);
  if (run === null) return null;
  run.step(Infinity);
  return run.result();
}

/**
 * @typedef {{ settings: import('./engine/types.js').Settings,
 *   coins: Record<string, { candles: Candle[], volumeUsd?: number }>,
 *   pairs?: Record<string, import('./engine/types.js').Pair>,
 *   observe?: (t: number, symbol: string, events: import('./engine/types.js').BotEvent[]) => void }} ReplayInput
 */

/**
 * A replay run in steps, so a long one can report progress and be given up between them.
 * @typedef {object} ReplayRun
 * @property {number} total quotes to replay
 * @property {() => number} done quotes replayed so far
 * @property {(quotes: number) => boolean} step replays up to that many more quotes; true once all are done
 * @property {() => ReplayResult} result what the rules did up to now
 */

/**
 * The same replay as `replay`, started but not yet run.
 * @param {ReplayInput} input
 * @returns {ReplayRun | null} null when there are no prices to replay
 */
export function startReplay({ settings, coins, pairs, observe }) {
  const symbols = Object.keys(coins || {}).filter((s) => {
    const candles = coins[s] && coins[s].candles;
    return Array.isArray(candles) && candles.length > 0;
  });
  const feed = merged(coins, symbols) ?? sortedFeed(coins, symbols);
  if (feed.count === 0) return null;

  /** @type {Record<string, import('./engine/types.js').Pair>} */
  const replayPairs = {};
  for (const symbol of symbols) {
    replayPairs[symbol] = { qtyMin: 0, costMin: 0, qtyPrecision: 8, ...(pairs && pairs[symbol]), online: true };
  }
  const rules = { ...settings };
  const bot = new Bot({ settings: rules, account: createAccount(rules.budget), allowed: new Set(symbols), pairs: replayPairs });
  bot.start(feed.from);

  let buys = 0;
  /** @type {Trade[]} */
  const sold = [];
  /** @type {Record<string, number>} */
  const skipped = {};
  /** @param {number} t @param {string} symbol @param {ReplayQuote} quote */
  const take = (t, symbol, quote) => {
    const events = bot.onQuote(symbol, quote, t);
    if (events.length === 0) return;
    if (observe) observe(t, symbol, events);
    for (const e of events) {
      if (e.type === 'buy') buys++;
      else if (e.type === 'sell') sold.push(e.trade);
      else if ((e.type === 'dip' || e.type === 'jump') && e.alert.outcome === 'skipped' && e.alert.reason) {
        skipped[e.alert.reason] = (skipped[e.alert.reason] || 0) + 1;
      }
    }
  };
  const cursor = feed.cursor();

  function result() {
    const account = bot.account;
    const open = Object.values(account.positions).map((p) => {
      const value = bot.sellValue(p);
      return { symbol: p.symbol, spend: p.spend, value, pnl: value - p.spend, openedAt: p.openedAt };
    });
    const netUsd = bot.summary().totalPnl;
    return {
      from: feed.from,
      to: feed.to,
      coins: symbols.length,
      budget: rules.budget,
      perTrade: rules.perTrade,
      buys,
      sold: sold.slice(),
      open,
      wins: account.wins,
      losses: account.losses,
      netUsd,
      netPct: rules.budget ? (netUsd / rules.budget) * 100 : 0,
      feesUsd: account.feesPaid,
      skipped: { ...skipped },
    };
  }

  return {
    total: feed.count,
    done: () => cursor.done,
    step: (quotes) => cursor.next(quotes, take),
    result,
  };
}

/**
 * All coins' quotes in time order, same times by symbol, handed out a number at a time.
 * @typedef {(t: number, symbol: string, quote: ReplayQuote) => void} Take
 * @typedef {{ done: number, next: (quotes: number, take: Take) => boolean }} Cursor
 * @typedef {{ count: number, from: number, to: number, cursor: () => Cursor }} Feed
 */

/**
 * The feed as one list sorted by time and symbol; works for candles in any order.
 * @param {Record<string, { candles: Candle[], volumeUsd?: number }>} coins
 * @param {string[]} symbols
 * @returns {Feed}
 */
function sortedFeed(coins, symbols) {
  /** @type {Array<{ t: number, symbol: string, quote: ReplayQuote }>} */
  const feed = [];
  for (const symbol of symbols) {
    const volumeUsd = Number(coins[symbol].volumeUsd) || 0;
    eachQuote(coins[symbol].candles, volumeUsd, (t, quote) => feed.push({ t, symbol, quote }));
  }
  feed.sort((a, b) => a.t - b.t || bySymbol(a.symbol, b.symbol));
  return {
    count: feed.length,
    from: feed.length ? feed[0].t : NaN,
    to: feed.length ? feed[feed.length - 1].t : NaN,
    cursor() {
      let i = 0;
      return {
        get done() { return i; },
        next(quotes, take) {
          const end = Math.min(feed.length, i + quotes);
          for (; i < end; i++) take(feed[i].t, feed[i].symbol, feed[i].quote);
          return i >= feed.length;
        },
      };
    },
  };
}

/** @param {string} a @param {string} b */
function bySymbol(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The same order as sortedFeed without building and sorting one big list: each coin's prices
 * are kept in typed arrays and the coins are merged. Null when some coin's times are not
 * finite and in order (then only the sort gives that order).
 * @param {Record<string, { candles: Candle[], volumeUsd?: number }>} coins
 * @param {string[]} symbols
 * @returns {Feed|null}
 */
function merged(coins, symbols) {
  const order = [...symbols].sort(bySymbol);
  const k = order.length;
  /** @type {Float64Array[]} */
  const times = [];
  /** @type {Float64Array[]} */
  const prices = [];
  const sizes = new Int32Array(k);
  const volumes = new Float64Array(k);
  let count = 0;
  let from = Infinity;
  let to = -Infinity;
  for (let c = 0; c < k; c++) {
    const coin = coins[order[c]];
    const candles = coin.candles;
    const ts = new Float64Array(candles.length * PER_MINUTE);
    const ps = new Float64Array(candles.length * PER_MINUTE);
    let n = 0;
    let last = -Infinity;
    for (const candle of candles) {
      const points = pricesOf(candle);
      if (!(points[0] > 0 && points[1] > 0 && points[2] > 0 && points[3] > 0)) continue;
      for (let i = 0; i < PER_MINUTE; i++) {
        const t = candle.t + i * STEP_MS;
        if (typeof t !== 'number' || !Number.isFinite(t) || t < last) return null;
        last = t;
        ts[n] = t;
        ps[n] = along(points, i / (PER_MINUTE - 1));
        n++;
      }
    }
    times.push(ts);
    prices.push(ps);
    sizes[c] = n;
    volumes[c] = Number(coin.volumeUsd) || 0;
    count += n;
    if (n > 0) {
      if (ts[0] < from) from = ts[0];
      if (ts[n - 1] > to) to = ts[n - 1];
    }
  }
  return {
    count,
    from,
    to,
    cursor() {
      const at = new Int32Array(k);
      // The time being handed out, and the coin to go on from within it.
      let now = -Infinity;
      let coin = k;
      let done = 0;
      // The bot keeps nothing of a raw quote but its numbers, so each coin's is written over.
      const raws = order.map((_, c) => ({ bid: 0, ask: 0, volumeUsd: volumes[c], change24h: null }));
      return {
        get done() { return done; },
        next(quotes, take) {
          let left = quotes;
          for (;;) {
            if (coin === k) {
              let next = Infinity;
              for (let c = 0; c < k; c++) if (at[c] < sizes[c] && times[c][at[c]] < next) next = times[c][at[c]];
              if (next === Infinity) return true;
              now = next;
              coin = 0;
            }
            for (; coin < k; coin++) {
              const ts = times[coin];
              const ps = prices[coin];
              const symbol = order[coin];
              const raw = raws[coin];
              while (at[coin] < sizes[coin] && ts[at[coin]] === now) {
                if (left <= 0) return false;
                const price = ps[at[coin]++];
                left--;
                done++;
                raw.bid = price * (1 - HALF_GAP);
                raw.ask = price * (1 + HALF_GAP);
                take(now, symbol, raw);
              }
            }
          }
        },
      };
    },
  };
}
