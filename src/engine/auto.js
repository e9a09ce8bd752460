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
//           bot.quotes    the coin's stored quote keeps a copy of its line entry's time, key and
//                         pct (copyLine), written here whenever that entry is written over
//   keeps   per memory and per history list (on it, out of sight, so a new list starts afresh) the sorted
//           moves and spreads the medians come from, brought up to date on each call, so a
//           refresh costs a few new values, not a sort

import { BUCKET_MS, KEEP_MS } from './quotes.js';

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
// The most samples a history holds (15 minutes of buckets and the one in force before them):
// its queues are made that big at once rather than grown step by step.
const HISTORY_SAMPLES = KEEP_MS / BUCKET_MS + 2;

/**
 * Files an accepted quote's mid as the coin's price of the current minute.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} mid
 * @param {number} now ms
 */
export function recordMinute(bot, symbol, mid, now) {
  recordQuote(bot, symbol, { mid, at: now }, bot.minutes.get(symbol));
}

/**
 * recordMinute of a quote's mid at its time; the numbers are read here, so none is boxed.
 * @param {any} bot
 * @param {string} symbol
 * @param {{mid: number, at?: number}} quote its `at` set
 * @param {Memory|undefined|null} mem the coin's memory as found, none when missing
 * @returns {Memory} the coin's memory now
 */
export function recordQuote(bot, symbol, quote, mem) {
  const { memoryMin, fillMin } = bot.auto;
  const now = /** @type {number} */ (quote.at);
  const m = Math.floor(now / MINUTE_MS);
  if (!mem || mem.closes.length === 0) return newMemory(bot, symbol, m, quote.mid);
  const closes = mem.closes;
  const last = mem.start + closes.length - 1;
  if (m === last) {
    closes[closes.length - 1] = quote.mid;
    return mem;
  }
  // A late quote from an earlier minute must not rewrite the past.
  if (m < last) return mem;
  if (m - last > memoryMin) return newMemory(bot, symbol, m, quote.mid);
  // No price in a minute means no trade and no change, but only for a while.
  const prev = closes[closes.length - 1];
  for (let k = last + 1; k < m; k++) closes.push(k - last <= fillMin ? prev : NaN);
  closes.push(quote.mid);
  const extra = closes.length - memoryMin;
  if (extra > 0) {
    // Mostly one minute goes; shift makes no array for it.
    if (extra === 1) closes.shift();
    else closes.splice(0, extra);
    mem.start += extra;
  }
  return mem;
}

/**
 * @param {any} bot
 * @param {string} symbol
 * @param {number} minute
 * @param {number} mid
 * @returns {Memory}
 */
function newMemory(bot, symbol, minute, mid) {
  const mem = { start: minute, closes: [mid] };
  bot.minutes.set(symbol, mem);
  return mem;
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
 * @param {Memory|null|undefined} [mem] the coin's memory, when already found
 * @returns {number|null}
 */
export function longMovePct(bot, symbol, mem = bot.minutes.get(symbol)) {
  if (!mem) return null;
  const w = bot.settings.windowMin;
  const closes = mem.closes;
  const len = closes.length;
  if (!Number.isInteger(w) || w < 1) return plainLongMove(closes, w, bot.auto.needMoves);
  const st = finishedMoves(mem, w, bot.auto.memoryMin);
  // The move into the current minute changes with every price; it is slotted in, not kept.
  const x = len - 1 >= w ? minuteMove(closes[len - 1 - w], closes[len - 1]) : NaN;
  const n = Number.isNaN(x) ? st.sorted.count : st.sorted.count + 1;
  if (n < bot.auto.needMoves) return null;
  return st.sorted.kthWith(Math.floor(n / 2), x, st.moves);
}

/**
 * @param {number} before
 * @param {number} after
 */
function minuteMove(before, after) {
  return before > 0 && !Number.isNaN(after) ? Math.abs(after / before - 1) * 100 : NaN;
}

/**
 * @param {number[]} closes
 * @param {number} w
 * @param {number} need
 */
function plainLongMove(closes, w, need) {
  const moves = [];
  for (let i = w; i < closes.length; i++) {
    const v = minuteMove(closes[i - w], closes[i]);
    if (!Number.isNaN(v)) moves.push(v);
  }
  if (moves.length < need) return null;
  moves.sort((a, b) => a - b);
  return moves[Math.floor(moves.length / 2)];
}

// How many values on each side of the middle are kept in order; the rest are only counted.
const MIDDLE_HALF = 16;

/**
 * Numbers whose middle is asked for, in lists that change a little at each end. Only the values
 * near the middle are kept in order; those below and above are counted. When the middle moves out
 * of the ordered part, the ordered part is made again from all the values (`rebuild`), so a
 * change costs a few comparisons and the order is seldom worked out.
 * Equal values are interchangeable: which copy goes out never changes an answer.
 */
class MiddleValues {
  constructor() {
    /** @type {Float64Array} the ordered part */
    this.a = new Float64Array(4 * MIDDLE_HALF);
    this.size = 0;
    // Values below lowest and above highest are only counted; NaN bounds before the first rebuild.
    this.below = 0;
    this.above = 0;
    this.lowest = NaN;
    this.highest = NaN;
    this.count = 0;
    this.stale = true;
  }

  /** @param {number} v not NaN */
  add(v) {
    this.count++;
    if (this.stale) return;
    if (v < this.lowest) this.below++;
    else if (v > this.highest) this.above++;
    else this.#insert(v);
  }

  /** @param {number} v a value that was added */
  remove(v) {
    this.count--;
    if (this.stale) return;
    if (v < this.lowest) this.below--;
    else if (v > this.highest) this.above--;
    // Otherwise a copy of a bound that lies outside the ordered part went, on a side not known.
    else if (!this.#take(v)) this.stale = true;
  }

  /**
   * remove(old) and add(v).
   * @param {number} old a value that was added
   * @param {number} v not NaN
   */
  replace(old, v) {
    // The same value out and in changes nothing; spreads repeat a lot.
    if (v === old) return;
    this.remove(old);
    this.add(v);
  }

  /** @param {number} v */
  #insert(v) {
    if (this.size === this.a.length) {
      const grown = new Float64Array(this.a.length * 2);
      grown.set(this.a);
      this.a = grown;
    }
    const a = this.a;
    let i = this.size;
    while (i > 0 && a[i - 1] > v) {
      a[i] = a[i - 1];
      i--;
    }
    a[i] = v;
    this.size++;
  }

  /** @param {number} v @returns {boolean} false when no copy is in the ordered part */
  #take(v) {
    const a = this.a;
    let lo = 0;
    let hi = this.size;
    while (lo < hi) {
      const m = (lo + hi) >> 1;
      if (a[m] < v) lo = m + 1;
      else hi = m;
    }
    if (lo === this.size || a[lo] !== v) return false;
    const end = --this.size;
    for (let i = lo; i < end; i++) a[i] = a[i + 1];
    return true;
  }

  /**
   * Index k of the values with x slotted in among them (x NaN: without it), as a numeric sort
   * would place it.
   * @param {number} k
   * @param {number} x
   * @param {PairQueue} source all the values added and not removed (NaN among them skipped)
   */
  kthWith(k, x, source) {
    const withX = !Number.isNaN(x);
    if (!withX && k >= this.count) return undefined;
    const need = withX && k > 0 ? k - 1 : k;
    const upTo = withX ? Math.min(k, this.count - 1) : k;
    if (this.stale || need < this.below || upTo >= this.below + this.size || this.size > 4 * MIDDLE_HALF) {
      this.#rebuild(k, source);
    }
    const a = this.a;
    const at = k - this.below;
    if (!withX) return a[at];
    const below = k > 0 ? a[at - 1] : -Infinity;
    const above = k < this.count ? a[at] : Infinity;
    return Math.max(below, Math.min(x, above));
  }

  /**
   * Orders all the values again and keeps those around index k.
   * @param {number} k
   * @param {PairQueue} source
   */
  #rebuild(k, source) {
    const all = scratchFor(source.size);
    let n = 0;
    for (let i = 0; i < source.size; i++) {
      const v = source.val(i);
      if (!Number.isNaN(v)) all[n++] = v;
    }
    const from = Math.max(0, Math.min(k, n) - MIDDLE_HALF);
    const to = Math.min(n, k + MIDDLE_HALF + 1);
    // Only the values that go to places from .. to - 1 are found and put in order.
    if (from > 0 && from < n) selectIn(all, 0, n - 1, from);
    if (to - 1 > from && to < n) selectIn(all, from > 0 ? from + 1 : 0, n - 1, to - 1);
    if (this.a.length < to - from) this.a = new Float64Array(2 * (to - from));
    const a = this.a;
    for (let i = from; i < to; i++) {
      const v = all[i];
      let j = i - from;
      while (j > 0 && a[j - 1] > v) {
        a[j] = a[j - 1];
        j--;
      }
      a[j] = v;
    }
    this.size = to - from;
    this.below = from;
    this.above = n - to;
    this.count = n;
    this.lowest = this.size > 0 ? this.a[0] : NaN;
    this.highest = this.size > 0 ? this.a[this.size - 1] : NaN;
    this.stale = this.size === 0;
  }
}

/** Pairs of numbers, first in first out, without reallocating on every turn. */
class PairQueue {
  /** @param {number} [capacity] rounded up to a power of two, so a position wraps with a mask */
  constructor(capacity = 16) {
    let cap = 16;
    while (cap < capacity) cap *= 2;
    this.keys = new Float64Array(cap);
    this.vals = new Float64Array(cap);
    this.mask = cap - 1;
    this.head = 0;
    this.size = 0;
  }

  /**
   * @param {number} key
   * @param {number} val
   */
  push(key, val) {
    if (this.size === this.keys.length) this.#grow();
    const at = (this.head + this.size) & this.mask;
    this.keys[at] = key;
    this.vals[at] = val;
    this.size++;
  }

  #grow() {
    const cap = this.keys.length;
    const keys = new Float64Array(cap * 2);
    const vals = new Float64Array(cap * 2);
    for (let i = 0; i < cap; i++) {
      keys[i] = this.keys[(this.head + i) & this.mask];
      vals[i] = this.vals[(this.head + i) & this.mask];
    }
    this.keys = keys;
    this.vals = vals;
    this.mask = cap * 2 - 1;
    this.head = 0;
  }

  /** @param {number} i from the oldest */
  key(i) { return this.keys[(this.head + i) & this.mask]; }

  /** @param {number} i from the oldest */
  val(i) { return this.vals[(this.head + i) & this.mask]; }

  /** Drops the oldest pair. */
  shift() {
    this.head = (this.head + 1) & this.mask;
    this.size--;
  }
}

/**
 * The window-long moves into a memory's finished minutes.
 * @typedef {object} Finished
 * @property {number} w window in minutes
 * @property {number} lo minute number of the oldest move
 * @property {PairQueue} moves per minute from lo on: the minute and its move, NaN when there is none
 * @property {MiddleValues} sorted the moves that exist
 */

// The worked-out state is kept on the memory or list it was worked out from, under a key of
// its own that no reader of those sees (not enumerable, not a string): found at once with the
// list the bot hands over, and gone with it, so a new list starts afresh.
const FINISHED = Symbol('finished moves');
const LINE_MOVES = Symbol('line moves');
const SPREADS = Symbol('spreads');

/**
 * @param {object} owner
 * @param {symbol} key
 * @returns {any}
 */
function stateOf(owner, key) {
  return /** @type {any} */ (owner)[key];
}

/**
 * @param {object} owner
 * @param {symbol} key
 * @param {any} state
 */
function keepState(owner, key, state) {
  // A frozen list is worked out afresh on every call.
  if (!Object.isExtensible(owner)) return;
  if (Object.prototype.hasOwnProperty.call(owner, key)) /** @type {any} */ (owner)[key] = state;
  else Object.defineProperty(owner, key, { value: state, writable: true, enumerable: false, configurable: true });
}

/**
 * Brings a memory's finished moves up to date. A finished minute's close never changes:
 * recordMinute only rewrites the current minute, appends and trims the oldest, and
 * anything else makes a new memory.
 * @param {Memory} mem
 * @param {number} w
 * @param {number} memoryMin
 * @returns {Finished}
 */
function finishedMoves(mem, w, memoryMin) {
  const closes = mem.closes;
  const start = mem.start;
  const lo = start + w;
  const hi = start + closes.length - 2; // the newest finished minute
  /** @type {Finished|undefined} */
  let st = stateOf(mem, FINISHED);
  // Kept unless the window changed or the memory was made anew; a memory shorter than one
  // window has no finished moves yet and keeps its (empty) state too.
  if (st === undefined || st.w !== w || st.lo > lo || (st.moves.size > 0 && st.lo + st.moves.size - 1 > hi)) {
    const cap = Math.max(16, memoryMin, closes.length);
    st = { w, lo, moves: new PairQueue(cap), sorted: new MiddleValues() };
    keepState(mem, FINISHED, st);
  }
  const q = st.moves;
  while (q.size > 0 && st.lo < lo) {
    const v = q.val(0);
    if (!Number.isNaN(v)) st.sorted.remove(v);
    q.shift();
    st.lo++;
  }
  if (q.size === 0) st.lo = lo;
  for (let m = st.lo + q.size; m <= hi; m++) {
    const v = minuteMove(closes[m - w - start], closes[m - start]);
    q.push(m, v);
    if (!Number.isNaN(v)) st.sorted.add(v);
  }
  return st;
}

/**
 * The value a numeric sort of a[0..n) would put at index k, found without sorting
 * (a is reordered).
 * @param {Float64Array} a
 * @param {number} n
 * @param {number} k
 */
export function kthSmallest(a, n, k) {
  return selectIn(a, 0, n - 1, k);
}

/**
 * kthSmallest within a[lo..hi]: afterwards a[k] holds that value, none before it is larger
 * and none after it smaller.
 * @param {Float64Array} a
 * @param {number} lo
 * @param {number} hi
 * @param {number} k lo <= k <= hi
 */
function selectIn(a, lo, hi, k) {
  while (lo < hi) {
    // Median of three, so runs already in order do not go quadratic.
    let x = a[k];
    const p = a[lo];
    const q = a[hi];
    if ((p <= x) !== (x <= q)) x = (x <= p) === (p <= q) ? p : q;
    let i = lo;
    let j = hi;
    do {
      while (a[i] < x) i++;
      while (x < a[j]) j--;
      if (i <= j) {
        const t = a[i];
        a[i] = a[j];
        a[j] = t;
        i++;
        j--;
      }
    } while (i <= j);
    if (j < k) lo = i;
    if (k < i) hi = j;
  }
  return a[k];
}

let scratch = new Float64Array(256);

/** @param {number} n */
function scratchFor(n) {
  if (scratch.length < n) scratch = new Float64Array(Math.max(n, scratch.length * 2));
  return scratch;
}

/**
 * How many samples have t <= at.
 * @param {Sample[]} hist oldest first
 * @param {number} at
 */
function countUpTo(hist, at) {
  let lo = 0;
  let hi = hist.length;
  while (lo < hi) {
    const m = (lo + hi) >> 1;
    if (hist[m].t <= at) lo = m + 1;
    else hi = m;
  }
  return lo;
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
  const end = countUpTo(hist, until);
  const moves = scratchFor(end);
  let n = 0;
  // ref is the last sample at least one lag older than sample i; none for the first 30 s.
  let ref = -1;
  for (let i = 1; i < end; i++) {
    const cut = hist[i].t - lag;
    while (ref + 1 < i && hist[ref + 1].t <= cut) ref++;
    if (ref < 0) continue;
    moves[n++] = Math.abs(hist[i].price / hist[ref].price - 1) * 100;
  }
  if (n < MIN_WIGGLE_MOVES) return null;
  return kthSmallest(moves, n, Math.floor((n - 1) / 2)) * Math.sqrt((bot.settings.windowMin * MINUTE_MS) / lag);
}

// History lists only change by a price rewriting their newest sample, a sample added
// after it and the oldest dropped (quotes.js addSample); a silence or a market reset
// brings new lists. So what is worked out from the samples before the newest is kept
// per list and only brought up to date.

/**
 * The 30-second moves of a history's settled samples up to `until`, for the line.
 * @typedef {object} SettledMoves
 * @property {number} lag
 * @property {number} until
 * @property {number} lastT time of the newest sample looked at
 * @property {number} lastAt its index then, -1 for none
 * @property {number} refAt index of the reference sample of the newest move then, -1 for none
 * @property {number} refT that sample's time
 * @property {number} droppedThen the coin's count of samples gone from the front then, NaN when not known
 * @property {PairQueue} moves oldest first: the time of its reference sample and its size
 * @property {MiddleValues} sorted
 */


// Values dropped from a queue's front, waiting to be paired with the new ones.
let dropped = new Float64Array(64);

/** @param {number} n */
function droppedFor(n) {
  if (dropped.length < n) {
    const grown = new Float64Array(Math.max(n, dropped.length * 2));
    grown.set(dropped);
    dropped = grown;
  }
  return dropped;
}

/**
 * Index of the last sample with t <= at, or -1, looking back from where such a sample was
 * (samples before it may have gone since; those after it all have later times).
 * @param {Sample[]} hist oldest first
 * @param {number} was its index then, -1 for none
 * @param {number} at
 */
function backTo(hist, was, at) {
  let i = Math.min(was, hist.length - 1);
  while (i >= 0 && hist[i].t > at) i--;
  return i;
}

/**
 * backTo, first trying the place `gone` samples back: the sample of time `at` is there when
 * the count is right (times in a history differ, so its time proves it).
 * @param {Sample[]} hist
 * @param {number} was
 * @param {number} gone samples dropped from the front since, NaN when not known
 * @param {number} at
 */
function movedBack(hist, was, gone, at) {
  const i = was - gone;
  if (i >= 0 && i < hist.length && hist[i].t === at) return i;
  return backTo(hist, was, at);
}

/**
 * The same as usualWiggle, for the line's calls, whose `until` only moves on.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} until
 * @param {Sample[]|undefined} [hist] the coin's history, when already found
 * @param {any} [found] the coin's stored quote, when it was found with that history
 * @returns {number|null}
 */
function lineWiggle(bot, symbol, until, hist = bot.history.get(symbol), found = undefined) {
  if (!hist || hist.length === 0) return null;
  const first = hist[0].t;
  if (first > until || until - first < bot.judge.learnMs) return null;
  const lag = bot.judge.lagMs;
  if (!(lag > 0)) return usualWiggle(bot, symbol, until);
  /** @type {SettledMoves|undefined} */
  let st = stateOf(hist, LINE_MOVES);
  if (st === undefined || st.lag !== lag || until < st.until) {
    st = {
      lag, until, lastT: -Infinity, lastAt: -1, refAt: -1, refT: -Infinity, droppedThen: NaN,
      moves: new PairQueue(HISTORY_SAMPLES), sorted: new MiddleValues(),
    };
    keepState(hist, LINE_MOVES, st);
  }
  st.until = until;
  const q = st.moves;
  // Dropped moves are paired with new ones below, so each pair moves the sorted values once.
  let drops = 0;
  while (q.size > 0 && q.key(0) < first) {
    droppedFor(drops + 1)[drops++] = q.val(0);
    q.shift();
  }
  let used = 0;
  const newest = hist.length - 1;
  // Where the last call stopped, and the reference sample it had then: samples only went from
  // the front since, so each is that many places back (when the coin's stored quote counted
  // them), or found by stepping back over them, never by a search.
  const droppedNow = found !== undefined ? /** @type {number} */ (found.dropped) : NaN;
  const gone = droppedNow - st.droppedThen;
  const last = movedBack(hist, st.lastAt, gone, st.lastT);
  const from = Math.max(1, last + 1);
  // The last sample at least one lag older: walked forward as times only grow.
  let ref = from <= newest ? movedBack(hist, st.refAt, gone, st.refT) : -1;
  st.lastAt = last;
  st.droppedThen = droppedNow;
  for (let i = from; i < newest && hist[i].t <= until; i++) {
    const cut = hist[i].t - lag;
    while (hist[ref + 1].t <= cut) ref++;
    st.lastT = hist[i].t;
    st.lastAt = i;
    if (ref < 0) continue;
    const v = Math.abs(hist[i].price / hist[ref].price - 1) * 100;
    q.push(hist[ref].t, v);
    if (used < drops) st.sorted.replace(dropped[used++], v);
    else st.sorted.add(v);
  }
  while (used < drops) st.sorted.remove(dropped[used++]);
  if (ref >= 0) {
    st.refAt = ref;
    st.refT = hist[ref].t;
  }
  let x = NaN;
  if (newest >= 1 && hist[newest].t <= until) {
    const cut = hist[newest].t - lag;
    if (from <= newest) {
      while (hist[ref + 1].t <= cut) ref++;
    } else {
      ref = countUpTo(hist, cut) - 1;
    }
    if (ref >= 0) x = Math.abs(hist[newest].price / hist[ref].price - 1) * 100;
  }
  const n = Number.isNaN(x) ? st.sorted.count : st.sorted.count + 1;
  if (n < MIN_WIGGLE_MOVES) return null;
  return st.sorted.kthWith(Math.floor((n - 1) / 2), x, st.moves) * Math.sqrt((bot.settings.windowMin * MINUTE_MS) / lag);
}

/**
 * The spreads of a history's samples before the newest.
 * @typedef {object} SettledSpreads
 * @property {PairQueue} spreads oldest first: the sample's time and spread
 * @property {MiddleValues} sorted
 */


/**
 * The upper middle spread of a non-empty history, with or without its newest sample.
 * @param {Sample[]} hist
 * @param {boolean} withNewest
 */
export function middleSpread(hist, withNewest) {
  /** @type {SettledSpreads|undefined} */
  let st = stateOf(hist, SPREADS);
  if (st === undefined) {
    st = { spreads: new PairQueue(HISTORY_SAMPLES), sorted: new MiddleValues() };
    keepState(hist, SPREADS, st);
  }
  const first = hist[0].t;
  const q = st.spreads;
  let drops = 0;
  while (q.size > 0 && q.key(0) < first) {
    droppedFor(drops + 1)[drops++] = q.val(0);
    q.shift();
  }
  // What is left is hist[0 .. kept), unless the list was changed some other way.
  const kept = q.size;
  if (kept > 0 && (kept >= hist.length || hist[kept - 1].t !== q.key(kept - 1))) {
    keepState(hist, SPREADS, undefined);
    return middleSpread(hist, withNewest);
  }
  const newest = hist.length - 1;
  let used = 0;
  for (let i = kept; i < newest; i++) {
    const v = hist[i].spreadPct;
    q.push(hist[i].t, v);
    if (used < drops) st.sorted.replace(dropped[used++], v);
    else st.sorted.add(v);
  }
  while (used < drops) st.sorted.remove(dropped[used++]);
  const n = withNewest ? newest + 1 : newest;
  return st.sorted.kthWith(Math.floor(n / 2), withNewest ? hist[newest].spreadPct : NaN, st.spreads);
}

/**
 * What a buy and a sale of the coin cost together, in %: both fees and its usual spread.
 * @param {any} bot
 * @param {string} symbol
 * @param {Sample[]|undefined} [hist] the coin's history, when already found
 * @returns {number}
 */
export function roundTripPct(bot, symbol, hist = bot.history.get(symbol)) {
  return 2 * bot.settings.feePct + usualSpreadPct(bot, symbol, hist);
}

/**
 * @param {any} bot
 * @param {string} symbol
 * @param {Sample[]|undefined} hist
 */
function usualSpreadPct(bot, symbol, hist) {
  if (hist && hist.length > 0) return middleSpread(hist, true);
  const quote = bot.quotes.get(symbol);
  return quote ? quote.spreadPct : 0;
}

/**
 * The coin's Auto % line, or null while it is learning. Cached for 15 s per
 * coin and window:fee key.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now ms
 * @param {{at: number, key: string, line: AutoLine|null}|null} [cached] the coin's cache entry when already found, null for none
 * @param {any} [found] the coin's stored quote when it holds the coin's history and memory as just found
 * @returns {AutoLine|null}
 */
export function autoLine(bot, symbol, now, cached = bot.lines.get(symbol), found = undefined) {
  const { windowMin, feePct } = bot.settings;
  const key = lineKey(windowMin, feePct);
  if (cached && cached.key === key && cached.at <= now && now - cached.at < LINE_CACHE_MS) return cached.line;

  const line = found !== undefined
    ? workOutLine(bot, symbol, now, windowMin, found.list, found.mem, found)
    : workOutLine(bot, symbol, now, windowMin, bot.history.get(symbol), bot.minutes.get(symbol), undefined);
  // The coin's cache entry is written over: the map keeps its entry and nothing is made.
  if (cached) {
    cached.at = now;
    cached.key = key;
    cached.line = line;
    // The stored quote's copy follows the entry it was taken from (a new entry is found anew).
    const quote = found ?? bot.quotes.get(symbol);
    if (quote !== undefined && quote.entry === cached) copyLine(quote, cached);
  } else {
    bot.lines.set(symbol, { at: now, key, line });
  }
  return line;
}

/**
 * Copies what the cache check reads of a line cache entry onto the coin's stored quote, which
 * each price touches anyway, so the check reads neither the entry nor its line.
 * @param {any} quote the coin's stored quote
 * @param {{at: number, key: string, line: AutoLine|null}|null|undefined} entry
 */
export function copyLine(quote, entry) {
  if (entry === null || entry === undefined) {
    quote.lineAt = NaN;
    quote.lineKey = '';
    quote.lineHas = false;
    quote.linePct = NaN;
    return;
  }
  quote.lineAt = entry.at;
  quote.lineKey = entry.key;
  quote.lineHas = entry.line !== null;
  quote.linePct = entry.line !== null ? entry.line.pct : NaN;
}

/**
 * Whether the entry copied on the coin's stored quote still serves at `now` (autoLine's rule).
 * @param {any} bot
 * @param {any} quote its copy up to date
 * @param {number} now
 */
export function copiedLineFresh(bot, quote, now) {
  const at = quote.lineAt;
  return quote.lineKey === lineKey(bot.settings.windowMin, bot.settings.feePct) && at <= now && now - at < LINE_CACHE_MS;
}

// The key is asked for on nearly every quote; the settings behind it seldom change.
let keyWindow = NaN;
let keyFee = NaN;
let keyText = '';

/**
 * @param {number} windowMin
 * @param {number} feePct
 */
function lineKey(windowMin, feePct) {
  if (windowMin !== keyWindow || feePct !== keyFee) {
    keyWindow = windowMin;
    keyFee = feePct;
    keyText = `${windowMin}:${feePct}`;
  }
  return keyText;
}

/**
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now
 * @param {number} windowMin
 * @param {Sample[]|undefined} hist the coin's history
 * @param {Memory|null|undefined} mem the coin's memory
 * @param {any} found the coin's stored quote when the quote path asks, else undefined
 * @returns {AutoLine|null}
 */
function workOutLine(bot, symbol, now, windowMin, hist, mem, found) {
  const longPct = longMovePct(bot, symbol, mem);
  // One window back, so the move in progress does not count as usual.
  const shortPct = lineWiggle(bot, symbol, now - windowMin * MINUTE_MS, hist, found);
  if (longPct === null && shortPct === null) return null;
  const a = bot.auto;
  const usualPct = Math.max(longPct ?? 0, shortPct ?? 0);
  const costPct = roundTripPct(bot, symbol, hist);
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
