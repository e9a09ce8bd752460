// Auto %: each coin's own buy line, from how much it usually moves over the
// scan window and from what a buy and a sale of it cost together.
//
// Every function takes the bot as its first argument and works on these members:
//   reads   bot.settings  live view: windowMin, feePct, autoPct, dipPct, jumpPct, buyOn
//           bot.auto      frozen copy of AUTO_PCT (options laid over it)
//           bot.judge     frozen copy of JUDGE (the last-minutes measure is the judge's wiggle)
//           bot.history   Map symbol → Sample[] (five-second buckets, oldest first)
//           bot.quotes    Map symbol → cleaned quote
//   writes  bot.minutes   Map symbol → { start, closes } (the one-minute memory; the bot only
//                         creates it: it survives marketReset and silences)
//           bot.lines     Map symbol → { at, key, line } (the line cache; the bot empties it
//                         after a silence of more than 20 s, not on marketReset)

/** @typedef {import('./types.js').Sample} Sample */

/**
 * One coin's buy line as Auto % works it out.
 * @typedef {object} AutoLine
 * @property {number} pct the line, a size in %
 * @property {number} usualPct the usual move used
 * @property {number|null} longPct from the one-minute memory
 * @property {number|null} shortPct from the last minutes
 * @property {number} costPct a buy and a sale together, in %
 * @property {'move'|'cost'|'min'|'max'} by what set it
 */

/**
 * @typedef {object} Memory
 * @property {number} start minute number (ms since the epoch ÷ 60000, rounded down)
 * @property {number[]} closes last price of minute start + i, NaN for a minute without one
 */

export const AUTO_PCT = Object.freeze({
  times: 7.5,
  costTimes: 1,
  minPct: 1,
  maxPct: 15,
  memoryMin: 720,
  needMoves: 60,
  fillMin: 10,
});

const MINUTE_MS = 60000;
// A worked-out line is reused for this long unless the window or the fee changes.
const LINE_CACHE_MS = 15000;
const EPS = 0.000000001;
// Fewest 30-second moves the usual wiggle is taken from.
const MIN_WIGGLE_MOVES = 3;

/**
 * Files an accepted quote's mid as the coin's price of the current minute.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} mid
 * @param {number} now ms
 */
export function recordMinute(bot, symbol, mid, now) {
  const { memoryMin, fillMin } = bot.auto;
  const m = Math.floor(now / MINUTE_MS);
  /** @type {Memory|undefined} */
  const mem = bot.minutes.get(symbol);
  if (!mem || mem.closes.length === 0) {
    bot.minutes.set(symbol, { start: m, closes: [mid] });
    return;
  }
  const closes = mem.closes;
  const last = mem.start + closes.length - 1;
  if (m === last) {
    closes[closes.length - 1] = mid;
    return;
  }
  // A late quote from an earlier minute must not rewrite the past.
  if (m < last) return;
  if (m - last > memoryMin) {
    bot.minutes.set(symbol, { start: m, closes: [mid] });
    return;
  }
  // No price in a minute means no trade and no change, but only for a while.
  const prev = closes[closes.length - 1];
  for (let k = last + 1; k < m; k++) closes.push(k - last <= fillMin ? prev : NaN);
  closes.push(mid);
  const extra = closes.length - memoryMin;
  if (extra > 0) {
    closes.splice(0, extra);
    mem.start += extra;
  }
}

/**
 * Gives a coin's memory an exchange's one-minute candles; the prices the bot
 * heard itself win over the candles of the same minute.
 * @param {any} bot
 * @param {string} symbol
 * @param {ReadonlyArray<{t: number, c: number}>} candles
 */
export function seedMinutes(bot, symbol, candles) {
  const { memoryMin, fillMin } = bot.auto;
  /** @type {Map<number, number>} minute → close */
  const byMinute = new Map();
  for (const candle of Array.isArray(candles) ? candles : []) {
    if (!candle || !Number.isFinite(candle.t) || !Number.isFinite(candle.c) || !(candle.c > 0)) continue;
    byMinute.set(Math.floor(candle.t / MINUTE_MS), candle.c);
  }
  if (byMinute.size === 0) return;
  /** @type {Memory|undefined} */
  const mem = bot.minutes.get(symbol);
  if (mem) {
    mem.closes.forEach((close, i) => {
      if (!Number.isNaN(close)) byMinute.set(mem.start + i, close);
    });
  }
  let oldest = Infinity;
  let end = -Infinity;
  for (const minute of byMinute.keys()) {
    if (minute < oldest) oldest = minute;
    if (minute > end) end = minute;
  }
  const start = Math.max(oldest, end - (memoryMin - 1));
  const closes = [];
  let lastValue = NaN;
  let lastMinute = -Infinity;
  for (let k = start; k <= end; k++) {
    const close = byMinute.get(k);
    if (close !== undefined) {
      closes.push(close);
      lastValue = close;
      lastMinute = k;
    } else {
      closes.push(k - lastMinute <= fillMin ? lastValue : NaN);
    }
  }
  bot.minutes.set(symbol, { start, closes });
  bot.lines.delete(symbol);
}

/**
 * The coin's usual window-long move from its one-minute memory, in %, or null
 * while it holds fewer than `needMoves` such moves.
 * @param {any} bot
 * @param {string} symbol
 * @returns {number|null}
 */
export function longMovePct(bot, symbol) {
  /** @type {Memory|undefined} */
  const mem = bot.minutes.get(symbol);
  if (!mem) return null;
  const w = bot.settings.windowMin;
  const closes = mem.closes;
  const moves = [];
  for (let i = w; i < closes.length; i++) {
    const before = closes[i - w];
    const after = closes[i];
    if (before > 0 && !Number.isNaN(after)) moves.push(Math.abs(after / before - 1) * 100);
  }
  if (moves.length < bot.auto.needMoves) return null;
  moves.sort((a, b) => a - b);
  return moves[Math.floor(moves.length / 2)];
}

/**
 * The coin's usual wiggle in % over the scan window, learned from its history
 * up to `until`, or null when too little of it lies before then. This is the
 * auto judge's measure: the typical 30-second move scaled to the window.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} until ms
 * @returns {number|null}
 */
export function usualWiggle(bot, symbol, until) {
  /** @type {Sample[]|undefined} */
  const hist = bot.history.get(symbol);
  if (!hist || hist.length === 0) return null;
  const first = hist[0].t;
  if (first > until || until - first < bot.judge.learnMs) return null;
  const lag = bot.judge.lagMs;
  let end = hist.length;
  while (end > 0 && hist[end - 1].t > until) end--;
  const moves = [];
  // ref is the last sample at least one lag older than sample i; none for the first 30 s.
  let ref = -1;
  for (let i = 1; i < end; i++) {
    const cut = hist[i].t - lag;
    while (ref + 1 < i && hist[ref + 1].t <= cut) ref++;
    if (ref < 0) continue;
    moves.push(Math.abs(hist[i].price / hist[ref].price - 1) * 100);
  }
  if (moves.length < MIN_WIGGLE_MOVES) return null;
  moves.sort((a, b) => a - b);
  return moves[Math.floor((moves.length - 1) / 2)] * Math.sqrt((bot.settings.windowMin * MINUTE_MS) / lag);
}

/**
 * What a buy and a sale of the coin cost together, in %: both fees and its usual spread.
 * @param {any} bot
 * @param {string} symbol
 * @returns {number}
 */
export function roundTripPct(bot, symbol) {
  return 2 * bot.settings.feePct + usualSpreadPct(bot, symbol);
}

/**
 * @param {any} bot
 * @param {string} symbol
 */
function usualSpreadPct(bot, symbol) {
  /** @type {Sample[]|undefined} */
  const hist = bot.history.get(symbol);
  if (hist && hist.length > 0) {
    const spreads = hist.map((s) => s.spreadPct).sort((a, b) => a - b);
    return spreads[Math.floor(spreads.length / 2)];
  }
  const quote = bot.quotes.get(symbol);
  return quote ? quote.spreadPct : 0;
}

/**
 * The coin's Auto % line, or null while it is learning. Cached for 15 s per
 * coin and window:fee key.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now ms
 * @returns {AutoLine|null}
 */
export function autoLine(bot, symbol, now) {
  const { windowMin, feePct } = bot.settings;
  const key = `${windowMin}:${feePct}`;
  const cached = bot.lines.get(symbol);
  if (cached && cached.key === key && cached.at <= now && now - cached.at < LINE_CACHE_MS) return cached.line;

  const line = workOutLine(bot, symbol, now, windowMin);
  bot.lines.set(symbol, { at: now, key, line });
  return line;
}

/**
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now
 * @param {number} windowMin
 * @returns {AutoLine|null}
 */
function workOutLine(bot, symbol, now, windowMin) {
  const longPct = longMovePct(bot, symbol);
  // One window back, so the move in progress does not count as usual.
  const shortPct = usualWiggle(bot, symbol, now - windowMin * MINUTE_MS);
  if (longPct === null && shortPct === null) return null;
  const a = bot.auto;
  const usualPct = Math.max(longPct ?? 0, shortPct ?? 0);
  const costPct = roundTripPct(bot, symbol);
  const byMove = a.times * usualPct;
  const byCost = a.costTimes * costPct;
  let pct = Math.max(byMove, byCost);
  /** @type {AutoLine['by']} */
  let by = byMove >= byCost - EPS ? 'move' : 'cost';
  if (pct < a.minPct) {
    pct = a.minPct;
    by = 'min';
  } else if (pct > a.maxPct) {
    pct = a.maxPct;
    by = 'max';
  }
  return { pct, usualPct, longPct, shortPct, costPct, by };
}

/**
 * The buy line in force for the coin, in %.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now ms
 * @param {string} [side] "dip" or "jump"; the bot's `buyOn` when left out
 * @returns {number}
 */
export function lineFor(bot, symbol, now, side = bot.settings.buyOn) {
  const s = bot.settings;
  const own = side === 'jump' ? s.jumpPct : s.dipPct;
  if (!s.autoPct) return own;
  const line = autoLine(bot, symbol, now);
  return line ? line.pct : own;
}
