// Test helpers for the move checks: price paths written as words, and a small
// stand-in for the bot that carries exactly the members auto.js and moves.js use.
import { addSample, changeOver } from '../../src/engine/quotes.js';
import { DEFAULT_SETTINGS } from '../../src/engine/settings.js';
import { AUTO_PCT, recordMinute } from '../../src/engine/auto.js';
import { FAKE_CHECK, JUDGE, checkMoves } from '../../src/engine/moves.js';

// A minute-aligned start, so minute numbers in tests are easy to read.
export const T0 = Date.UTC(2026, 0, 1, 12, 0, 0);

const UNITS = { ms: 1, s: 1000, min: 60000, h: 3600000 };

/** @param {string} text e.g. "60 s", "4 min" */
function duration(text) {
  const m = /^([\d.]+)\s*(ms|s|min|h)$/.exec(text.trim());
  if (!m) throw new Error(`not a duration: ${text}`);
  return Number(m[1]) * UNITS[m[2]];
}

/**
 * Turns "100 for 4 min, fall to 96 over 60 s, hold 20 s, climb to 96.6" into timed
 * prices, one every 5 s unless told otherwise. A segment covers the time after the
 * previous price; the very first price is at `t0`.
 *
 *   P for D                 flat at P (a step to P first)
 *   swing P to Q for D      P for 30 s, Q for 30 s, ... (every 30-second move is P↔Q)
 *   fall|climb|go to P over D   straight line ending at P
 *   fall|climb|jump to P, or P  one price
 *   hold D                  the last price again
 *   step P% for D           each price P % off the one before (negative falls)
 *   quiet D                 no prices
 *   every D                 the gap between prices from here on
 *   spread P%               the spread of the prices from here on
 *
 * `after` continues a path from its last price (as `feed` answers it).
 *
 * @param {string} text
 * @param {{t0?: number, stepMs?: number, spreadPct?: number, after?: {t: number, price: number}}} [opts]
 * @returns {{t: number, price: number, spreadPct: number}[]}
 */
export function pricePath(text, { t0 = T0, stepMs = 5000, spreadPct = 0.05, after } = {}) {
  const out = [];
  let t = after ? after.t : null;
  let price = after ? after.price : NaN;
  let step = stepMs;
  let spread = spreadPct;
  const emit = (at, p) => {
    out.push({ t: at, price: p, spreadPct: spread });
    t = at;
    price = p;
  };
  // Prices at step intervals over (t, t + d]; the first segment also prices t0.
  // priceAt gets the time into the segment and the price's index within it.
  const over = (d, priceAt) => {
    const first = t === null;
    const start = first ? t0 : t;
    let i = 0;
    for (let k = first ? 0 : 1; k * step <= d; k++) emit(start + k * step, priceAt(k * step, i++));
    t = start + d;
  };
  for (const raw of text.split(',')) {
    const seg = raw.trim();
    let m;
    if ((m = /^([\d.]+) for (.+)$/.exec(seg))) {
      const p = Number(m[1]);
      over(duration(m[2]), () => p);
    } else if ((m = /^swing ([\d.]+) to ([\d.]+) for (.+)$/.exec(seg))) {
      const [a, b] = [Number(m[1]), Number(m[2])];
      over(duration(m[3]), (_dt, i) => (Math.floor((i * step) / 30000) % 2 === 0 ? a : b));
    } else if ((m = /^(?:fall|climb|go|rise) to ([\d.]+) over (.+)$/.exec(seg))) {
      const target = Number(m[1]);
      const d = duration(m[2]);
      const from = price;
      over(d, (dt) => from + ((target - from) * dt) / d);
    } else if ((m = /^(?:(?:fall|climb|jump|go|rise) to )?([\d.]+)$/.exec(seg))) {
      emit(t === null ? t0 : t + step, Number(m[1]));
    } else if ((m = /^hold (.+)$/.exec(seg))) {
      const p = price;
      over(duration(m[1]), () => p);
    } else if ((m = /^step (-?[\d.]+)% for (.+)$/.exec(seg))) {
      const factor = 1 + Number(m[1]) / 100;
      let p = price;
      over(duration(m[2]), () => (p *= factor));
    } else if ((m = /^quiet (.+)$/.exec(seg))) {
      t = (t ?? t0) + duration(m[1]);
    } else if ((m = /^every (.+)$/.exec(seg))) {
      step = duration(m[1]);
    } else if ((m = /^spread ([\d.]+)%$/.exec(seg))) {
      spread = Number(m[1]);
    } else {
      throw new Error(`unknown path segment: ${seg}`);
    }
  }
  return out;
}

/**
 * A bot with the members the move checks read and write, and the quote handling of
 * the engine core reduced to what they need. `decideOk` and `free` steer the
 * buying-rule answers; `moves` records what was handed to the buying rules.
 * @param {Partial<typeof DEFAULT_SETTINGS>} [settings]
 * @param {{allowed?: string[]}} [opts]
 */
export function fakeBot(settings = {}, { allowed = ['AAA/USD'] } = {}) {
  const bot = {
    settings: { ...DEFAULT_SETTINGS, autoPct: false, ...settings },
    fake: FAKE_CHECK,
    judge: JUDGE,
    auto: AUTO_PCT,
    allowed: new Set(allowed),
    quotes: new Map(),
    history: new Map(),
    minutes: new Map(),
    lines: new Map(),
    dips: new Map(),
    rises: new Map(),
    lastDip: new Map(),
    lastAlert: new Map(),
    wiggles: new Map(),
    alerts: [],
    decideOk: true,
    free: true,
    /** @type {{alert: any, quote: any, now: number}[]} */
    moves: [],
    tightEnough(spreadPct) {
      return spreadPct <= this.settings.maxSpreadPct + 0.000000001;
    },
    passesFilters(q) {
      return this.tightEnough(q.spreadPct) && q.volumeUsd >= this.settings.minVolumeUsd;
    },
    windowChange(symbol, q, now) {
      const c = changeOver(this.history.get(symbol), now, this.settings.windowMin * 60000, q.mid);
      if (!c || c.historyMs < 30000 || !this.tightEnough(c.refSpreadPct)) return null;
      return c.pct;
    },
    decide() {
      return this.decideOk ? { ok: true, qty: 1 } : { ok: false, reason: 'holding' };
    },
    isFree() {
      return this.free;
    },
    onMove(alert, quote, now) {
      this.moves.push({ alert, quote, now });
      alert.outcome = 'bought';
      alert.amount = 25;
    },
  };
  return bot;
}

/**
 * Files one price the way the bot's quote handling does, then runs the move checks.
 * @returns {any[]} the alerts of this price
 */
export function quote(bot, symbol, t, price, { spreadPct = 0.05, volumeUsd = 1e9, change24h = 0 } = {}) {
  const q = {
    bid: price * (1 - spreadPct / 200),
    ask: price * (1 + spreadPct / 200),
    mid: price,
    spreadPct,
    volumeUsd,
    change24h,
    at: t,
  };
  bot.quotes.set(symbol, q);
  if (!bot.history.has(symbol)) bot.history.set(symbol, []);
  addSample(bot.history.get(symbol), t, price, spreadPct);
  recordMinute(bot, symbol, price, t);
  return checkMoves(bot, symbol, q, t);
}

/**
 * Feeds a path to the bot. Answers the alerts that came out, the time of the last
 * price (`end`) and the last price itself (`last`, to continue the path with `after`).
 * @param {string} path
 */
export function feed(bot, path, { symbol = 'AAA/USD', ...opts } = {}) {
  const points = pricePath(path, opts);
  const alerts = [];
  for (const p of points) alerts.push(...quote(bot, symbol, p.t, p.price, { spreadPct: p.spreadPct }));
  const last = points.at(-1) ?? null;
  return { alerts, end: last ? last.t : null, last };
}
