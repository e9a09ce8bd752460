// Quote cleaning and the five-second price history every move is measured on.

/** @typedef {import('./types.js').Quote} Quote */
/** @typedef {import('./types.js').RawQuote} RawQuote */
/** @typedef {import('./types.js').Sample} Sample */

export const BUCKET_MS = 5000;
export const WARMUP_MS = 30000;
export const GAP_MS = 20000;
export const KEEP_MS = 900000;
export const OUTLIER_PCT = 15;
export const OUTLIER_CONFIRM_PCT = 5;
export const OUTLIER_MS = 60000;
export const STALE_MS = 15000;
export const STALE_WATCH_MS = 60000;

/** @param {unknown} v */
function num(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

/**
 * A quote the rest of the bot can trust, or null for an empty or crossed book.
 * @param {RawQuote} raw
 * @returns {Quote|null} without `at`
 */
export function cleanQuote(raw) {
  if (typeof raw !== 'object' || raw === null) return null;
  const bid = num(raw.bid);
  const ask = num(raw.ask);
  if (!(bid > 0) || !(ask >= bid) || !Number.isFinite(ask)) return null;
  const { volumeUsd, change24h } = raw;
  return {
    bid,
    ask,
    mid: (bid + ask) / 2,
    spreadPct: ((ask - bid) / ask) * 100,
    volumeUsd: typeof volumeUsd === 'number' && Number.isFinite(volumeUsd) ? volumeUsd : 0,
    change24h: typeof change24h === 'number' && Number.isFinite(change24h) ? change24h : null,
  };
}

/**
 * Files a price in its five-second bucket and trims the front so that the oldest sample kept
 * is the newest one at least 15 minutes old: the price in force back then.
 * @param {Sample[]} list oldest first
 * @param {number} t
 * @param {number} price
 * @param {number} [spreadPct]
 * @returns {Sample[]} the same list
 */
export function addSample(list, t, price, spreadPct = 0) {
  return fileQuote(list, { at: t, mid: price, spreadPct });
}

/**
 * addSample of a quote's mid and spread at its time. The numbers are read here rather than
 * handed over, so a price on its way to the history is never boxed.
 * @param {Sample[]} list oldest first
 * @param {{at?: number, mid: number, spreadPct: number, dropped?: number}} quote its `at` set;
 *   its `dropped`, when it has one, counts the samples that went from the front
 * @returns {Sample[]} the same list
 */
export function fileQuote(list, quote) {
  const t = /** @type {number} */ (quote.at);
  const n = list.length;
  const last = list[n - 1];
  const cut = t - KEEP_MS;
  if (last !== undefined && t - last.t < BUCKET_MS) {
    last.price = quote.mid;
    last.spreadPct = quote.spreadPct;
  } else if (n >= 2 && list[1].t <= cut) {
    // A bucket in and at least one out: the first sample going out becomes the new one, so a
    // long history is not made again object by object; any others go below.
    const sample = /** @type {Sample} */ (list.shift());
    sample.t = t;
    sample.price = quote.mid;
    sample.spreadPct = quote.spreadPct;
    list.push(sample);
    if (quote.dropped !== undefined) quote.dropped++;
  } else {
    list.push({ t, price: quote.mid, spreadPct: quote.spreadPct });
  }
  let drop = 0;
  while (list.length - drop > 1 && list[drop + 1].t <= cut) drop++;
  if (drop === 0) return list;
  // One sample goes per new bucket; shift is far cheaper than splice for that case.
  if (drop === 1) list.shift();
  else list.splice(0, drop);
  if (quote.dropped !== undefined) quote.dropped += drop;
  return list;
}

/**
 * Index of the last sample with t ≤ at, or 0 when none is that old.
 * @param {Sample[]} list non-empty, oldest first
 * @param {number} at
 */
export function refIndex(list, at) {
  let lo = 0;
  let hi = list.length - 1;
  if (list[hi].t <= at) return hi;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (list[mid].t <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The change from the price in force `windowMs` ago (or the oldest kept) to `price`.
 * @param {Sample[]|undefined} list
 * @param {number} now
 * @param {number} windowMs
 * @param {number} price
 * @returns {{pct: number, historyMs: number, refSpreadPct: number}|null}
 */
export function changeOver(list, now, windowMs, price) {
  if (!list || list.length === 0) return null;
  const ref = list[refIndex(list, now - windowMs)];
  return { pct: (price / ref.price - 1) * 100, historyMs: now - list[0].t, refSpreadPct: ref.spreadPct };
}
