// Move detection: the fall and jump checks with their fake-move checks and the
// auto judge, and the measures the screens show.
//
// Every function takes the bot as its first argument and works on these members:
//   reads   bot.settings   live view: buyOn, windowMin, bouncePct, autoPct, dipPct, jumpPct, feePct
//           bot.fake       frozen copy of FAKE_CHECK      bot.judge  frozen copy of JUDGE
//           bot.allowed    Set of ticked symbols
//           bot.quotes     Map symbol → cleaned quote (with `at`)
//           bot.history    Map symbol → Sample[] (oldest first)
//   writes  bot.dips       Map symbol → watched fall      bot.rises    Map symbol → jump being checked
//           bot.lastDip    Map symbol → { t, low }        bot.lastAlert Map symbol → time
//           (the bot's own copies of these four entries and of the coin's tick, on the coin's
//           stored quote, are read in their place; the bot's maps and set mark a copy out of date
//           on every write, so they are only ever written through their own methods, never swapped)
//           bot.wiggles    Map symbol → { at, windowMin, wiggle } (the screens' cached wiggle)
//           bot.alerts     Alert[] newest first, at most MAX_ALERTS
//           and, through the line (auto.js), bot.lines
//   calls   bot.passesFilters(quote), bot.windowChange(symbol, quote, now), bot.decide(symbol, quote, now)
//           bot.isFree(symbol, now)  no position, no order waiting and no cooldown for the coin
//           bot.onMove(alert, quote, now)  the buying rules: called for every move the judge lets
//           through (and that the bot's way of buying wants); it writes `outcome`, `reason`,
//           `amount` and `orderId` on the alert before the next check of the same quote runs.
//
// checkMoves answers the alerts the quote produced (fall first, then jump); the bot
// turns them into its `dip`/`jump` (and `buy`/`order`) events. Each alert is already
// kept in bot.alerts.

import { changeOver } from './quotes.js';
import { turnFor } from './settings.js';
import { autoLine, copiedLineFresh, middleSpread, usualWiggle } from './auto.js';

/** @typedef {import('./types.js').Alert} Alert */
/** @typedef {import('./types.js').Quote} Quote */
/** @typedef {import('./types.js').Sample} Sample */

/**
 * A fall being watched.
 * @typedef {object} DipWatch
 * @property {number} from the window's reference price when the watch began
 * @property {number} low lowest mid since
 * @property {number} lowAt
 * @property {number} holdAt when the current hold began
 * @property {number} holdLow the low the current hold began at
 * @property {number} prices quotes counted since the hold began
 * @property {number} line buy line in %, fixed for the watch
 * @property {number|null} wiggle usual wiggle in % before the fall
 */

/**
 * A jump being checked.
 * @typedef {object} RiseCheck
 * @property {number} at
 * @property {number} from
 * @property {number} pct rise in % when the check began
 * @property {number} peak biggest rise in % seen
 * @property {number} floor the price it must stay at or above
 * @property {number} prices
 * @property {number|null} wiggle
 */

/** Texts the alert lists show for the skip reasons the move checks set. */
export const MOVE_SKIP_TEXT = Object.freeze({
  fake_low: 'Fake low: it did not hold',
  too_fast: 'Went back up too fast',
  not_low: 'Not cheaper than 15 min ago',
  fake_jump: 'Fake jump: it fell right back',
  judge_wiggle: 'Judge: no, its usual wiggle',
  judge_new: 'Judge: no, too new to judge',
  buys_low: 'It buys drops, not jumps',
  not_allowed: 'Not on your coin list',
});

export const CHASE_PCT = 1;
export const CHECKED_AT_PCT = 3;
export const MAX_ALERTS = 100;

export const FAKE_CHECK = Object.freeze({
  lowHoldMs: 15000,
  jumpHoldMs: 40000,
  minPrices: 3,
  lowBandPct: 0.5,
  keepShare: 0.6,
  spreadTimes: 4,
  spreadFloorPct: 0.1,
});

export const JUDGE = Object.freeze({
  minTimes: 5,
  lagMs: 30000,
  learnMs: 180000,
  startShare: 0.25,
});

const MINUTE_MS = 60000;
const EPS = 0.000000001;
// The same tolerance for a price against a level worked out from percentages, taken of the level.
const LEVEL_EPS = EPS / 100;
// "Cheaper than 15 minutes ago" is measured against the price in force back then.
const CHEAP_REF_MS = 15 * MINUTE_MS;
// The screens' wiggle is worked out again at most this often per coin.
const WIGGLE_CACHE_MS = 15000;
// Moves being checked are listed only for coins priced this recently.
const LIVE_QUOTE_MS = 60000;
// The odd-spread test needs this many samples before it trusts a usual spread.
const SPREAD_SAMPLES = 7;
const TIMES_CAP = 999;

/**
 * The fall check, then the jump check, of one accepted quote.
 * @param {any} bot
 * @param {string} symbol
 * @param {Quote} quote the coin's stored quote
 * @param {number} now ms
 * @param {Quote} [found] the coin's stored quote when it holds the coin's entries as just found
 *   by the bot (history, line cache entry, watches, rests); left out, they are looked up
 * @returns {Alert[]} the moves called, fall first
 */
export function checkMoves(bot, symbol, quote, now, found) {
  const passes = bot.passesFilters(quote);
  const look = shared.begin(bot, symbol, quote, now, found);
  const dip = checkDip(bot, symbol, quote, now, passes, look);
  const jump = checkJump(bot, symbol, quote, now, passes, look);
  if (dip) return jump ? [dip, jump] : [dip];
  return jump ? [jump] : NO_ALERTS;
}

/**
 * What both checks of one quote ask for, worked out once: the window change and the Auto % line.
 * Nothing either check does in between changes them (a buy touches neither the history nor the line).
 */
class QuoteLook {
  constructor() {
    /** @type {any} */
    this.bot = null;
    this.symbol = '';
    /** @type {any} */
    this.quote = null;
    this.now = 0;
    /** @type {Sample[]|undefined} */
    this.list = undefined;
    /** @type {any} */
    this.entry = undefined;
    /** @type {Quote|undefined} the coin's stored quote when it holds the entries */
    this.found = undefined;
    /** @type {DipWatch|undefined} */
    this.dip = undefined;
    /** @type {RiseCheck|undefined} */
    this.rise = undefined;
    /** @type {{t: number, low: number}|undefined} */
    this.rest = undefined;
    /** @type {number|undefined} */
    this.alertAt = undefined;
    this.ticked = false;
    this.changeAsked = false;
    /** @type {number|null} */
    this.change = null;
    this.lineAsked = false;
    this.lineHas = false;
    this.linePct = NaN;
  }

  /**
   * The coin's entries are read as they stand when its checks begin; neither check writes
   * an entry the other reads.
   * @param {any} bot @param {string} symbol @param {Quote} quote @param {number} now
   * @param {Quote} [found] holds the entries found already; left out, they are looked up
   */
  begin(bot, symbol, quote, now, found) {
    this.bot = bot;
    this.symbol = symbol;
    this.quote = quote;
    this.now = now;
    this.found = found;
    if (found !== undefined) {
      this.list = /** @type {Sample[]} */ (found.list);
      this.entry = found.entry;
      this.dip = found.dip;
      this.rise = found.rise;
      this.rest = found.rest;
      this.alertAt = found.alertAt;
      this.ticked = found.ticked === true;
    } else {
      this.list = bot.history.get(symbol);
      this.entry = bot.lines.get(symbol) ?? null;
      this.dip = bot.dips.get(symbol);
      this.rise = bot.rises.get(symbol);
      this.rest = bot.lastDip.get(symbol);
      this.alertAt = bot.lastAlert.get(symbol);
      this.ticked = bot.allowed.has(symbol);
    }
    this.changeAsked = false;
    this.lineAsked = false;
    return this;
  }

  windowChange() {
    if (!this.changeAsked) {
      this.change = this.bot.windowChange(this.symbol, this.quote, this.now, this.list);
      this.changeAsked = true;
    }
    return this.change;
  }

  /** lineFor's answer. @param {'dip'|'jump'} side */
  lineFor(side) {
    const s = this.bot.settings;
    const own = side === 'jump' ? s.jumpPct : s.dipPct;
    if (!s.autoPct) return own;
    if (!this.lineAsked) {
      const found = this.found;
      if (found !== undefined && copiedLineFresh(this.bot, found, this.now)) {
        this.lineHas = /** @type {boolean} */ (found.lineHas);
        this.linePct = /** @type {number} */ (found.linePct);
      } else {
        const line = autoLine(this.bot, this.symbol, this.now, this.entry, found);
        this.lineHas = line !== null;
        this.linePct = line !== null ? line.pct : NaN;
      }
      this.lineAsked = true;
    }
    return this.lineHas ? this.linePct : own;
  }
}

// One look serves every quote: the checks never run inside each other.
const shared = new QuoteLook();

// Nearly every quote calls no move; they all share this one empty answer.
/** @type {Alert[]} */
const NO_ALERTS = /** @type {any} */ (Object.freeze([]));

/**
 * Buying low: watches a deep enough fall until it turns up off a low that held.
 * @param {any} bot
 * @param {string} symbol
 * @param {Quote} quote
 * @param {number} now
 * @param {boolean} [passes] the quote passes the volume and spread rules, when already known
 * @param {QuoteLook} [look] this quote's shared look-ups
 * @returns {Alert|null}
 */
export function checkDip(bot, symbol, quote, now, passes = bot.passesFilters(quote), look = new QuoteLook().begin(bot, symbol, quote, now)) {
  const s = bot.settings;
  if (s.buyOn === 'jump' || !look.ticked) {
    if (look.dip !== undefined) bot.dips.delete(symbol);
    return null;
  }
  // An odd quote must not set the bottom; the watch stays as it was.
  if (!passes) return null;
  const mid = quote.mid;
  const windowMs = s.windowMin * MINUTE_MS;

  let w = look.dip;
  if (w && !fallHolds(w, now, windowMs)) {
    bot.dips.delete(symbol);
    w = undefined;
  }

  if (!w) {
    const rest = look.rest;
    // A coin rests one window after a turn, unless it falls clearly lower and could be bought.
    if (rest && now - rest.t < windowMs) {
      if ((mid / rest.low - 1) * 100 > -CHASE_PCT + EPS || !bot.decide(symbol, quote, now).ok) return null;
    }
    const change = look.windowChange();
    if (change === null || change === undefined) return null;
    const line = look.lineFor('dip');
    if (change > -line + EPS) return null;
    if (oddSpread(bot, symbol, quote)) return null;
    const from = mid / (1 + change / 100);
    w = {
      from,
      low: mid,
      lowAt: now,
      holdAt: now,
      holdLow: mid,
      prices: 0,
      line,
      wiggle: wiggleBefore(bot, symbol, from, mid, now),
    };
    bot.dips.set(symbol, w);
  } else {
    if (oddSpread(bot, symbol, quote)) return null;
    if (mid < w.low) {
      // Measured from where the hold began, so a slow slide in small steps restarts it too;
      // a low on the band's edge is still within it.
      if ((mid / w.holdLow - 1) * 100 < -lowBand(bot, w.line) - EPS) {
        w.holdAt = now;
        w.prices = 0;
        w.holdLow = mid;
      }
      w.low = mid;
      w.lowAt = now;
    }
  }

  w.prices += 1;
  const climb = climbFor(bot, w.line);
  const turn = (mid / w.low - 1) * 100;
  if (turn < climb - EPS) return null;

  // Close to the bottom, and no more than half way back up the line.
  const ceiling = Math.min(w.low * (1 + (climb + CHASE_PCT) / 100), w.from * (1 - w.line / 200));
  const late = mid > ceiling * (1 + 0.000000000001);
  if (!late && aboveCheapRef(bot, symbol, now, mid)) return null;
  const held = isHeld(bot, w, now);
  if (!late && !held) return null;

  bot.dips.delete(symbol);
  bot.lastDip.set(symbol, { t: now, low: w.low });
  const alert = makeAlert(bot, 'dip', symbol, ((w.low / w.from) - 1) * 100, now);
  alert.turnPct = turn;
  const verdict = judgeMove(bot, alert.pct, w.wiggle);
  writeJudge(alert, verdict, w.wiggle);
  if (!late) {
    if (verdict.ok) bot.onMove(alert, quote, now);
    else alert.reason = verdict.reason;
  } else if (!held) {
    alert.reason = 'fake_low';
  } else {
    // The owner's own climb here, also with Auto % on.
    alert.reason = aboveCheapRef(bot, symbol, now, w.low * (1 + s.bouncePct / 100)) ? 'not_low' : 'too_fast';
  }
  keepAlert(bot, alert);
  return alert;
}

/**
 * Jumps: on every coin, whatever the bot buys. A rise over the line is checked
 * until it has held and kept most of its rise, or has fallen under its floor.
 * @param {any} bot
 * @param {string} symbol
 * @param {Quote} quote
 * @param {number} now
 * @param {boolean} [passes] the quote passes the volume and spread rules, when already known
 * @param {QuoteLook} [look] this quote's shared look-ups
 * @returns {Alert|null}
 */
export function checkJump(bot, symbol, quote, now, passes = bot.passesFilters(quote), look = new QuoteLook().begin(bot, symbol, quote, now)) {
  if (!passes) return null;
  const f = bot.fake;
  const mid = quote.mid;
  const r = look.rise;

  if (r) {
    if (oddSpread(bot, symbol, quote)) return null;
    const risen = (mid / r.from - 1) * 100;
    if (risen > r.peak) {
      r.peak = risen;
      r.floor = r.from * (1 + (risen * f.keepShare) / 100);
    }
    // A price on the floor has kept its share.
    if (risen < r.peak * f.keepShare - EPS) {
      bot.rises.delete(symbol);
      bot.lastAlert.set(symbol, now);
      const alert = makeAlert(bot, 'jump', symbol, r.pct, now);
      writeJudge(alert, judgeMove(bot, r.pct, r.wiggle), r.wiggle);
      alert.reason = 'fake_jump';
      keepAlert(bot, alert);
      return alert;
    }
    r.prices += 1;
    if (r.prices < f.minPrices || now - r.at < f.jumpHoldMs) return null;
    bot.rises.delete(symbol);
    const change = look.windowChange();
    const pct = Math.max(change ?? r.pct, risen);
    return jumpAlert(bot, symbol, quote, now, pct, r.wiggle);
  }

  const change = look.windowChange();
  if (change === null || change === undefined) return null;
  if (change < look.lineFor('jump') - EPS) return null;
  const last = look.alertAt;
  if (last !== undefined && now - last < bot.settings.windowMin * MINUTE_MS) return null;
  if (oddSpread(bot, symbol, quote)) return null;
  const from = mid / (1 + change / 100);
  bot.rises.set(symbol, {
    at: now,
    from,
    pct: change,
    peak: change,
    floor: from * (1 + (change * f.keepShare) / 100),
    prices: 1,
    wiggle: wiggleBefore(bot, symbol, from, mid, now),
  });
  return null;
}

/**
 * @param {any} bot
 * @param {string} symbol
 * @param {Quote} quote
 * @param {number} now
 * @param {number} pct
 * @param {number|null} wiggle
 */
function jumpAlert(bot, symbol, quote, now, pct, wiggle) {
  bot.lastAlert.set(symbol, now);
  const alert = makeAlert(bot, 'jump', symbol, pct, now);
  const verdict = judgeMove(bot, pct, wiggle);
  writeJudge(alert, verdict, wiggle);
  if (!verdict.ok) alert.reason = verdict.reason;
  else if (bot.settings.buyOn === 'jump') bot.onMove(alert, quote, now);
  else alert.reason = bot.allowed.has(symbol) ? 'buys_low' : 'not_allowed';
  keepAlert(bot, alert);
  return alert;
}

/**
 * @param {DipWatch} w
 * @param {number} now
 * @param {number} windowMs
 */
function fallHolds(w, now, windowMs) {
  return (w.low / w.from - 1) * 100 <= -w.line + EPS && now - w.lowAt <= windowMs;
}

/**
 * A new low this close to the hold's low still counts as holding; narrower for small lines.
 * @param {any} bot
 * @param {number} line
 */
function lowBand(bot, line) {
  return bot.fake.lowBandPct * Math.min(1, line / CHECKED_AT_PCT);
}

/**
 * The climb off the bottom that counts as turning up, in %.
 * @param {any} bot
 * @param {number} line the watch's line
 */
function climbFor(bot, line) {
  const s = bot.settings;
  if (!(s.bouncePct > 0)) return 0;
  return s.autoPct ? turnFor(line) : s.bouncePct;
}

/**
 * @param {any} bot
 * @param {DipWatch} w
 * @param {number} now
 */
function isHeld(bot, w, now) {
  return w.prices >= bot.fake.minPrices && now - w.holdAt >= bot.fake.lowHoldMs;
}

/**
 * True when `price` is above the coin's price of 15 minutes ago (or its oldest kept).
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now
 * @param {number} price
 */
function aboveCheapRef(bot, symbol, now, price) {
  const c = changeOver(bot.history.get(symbol), now, CHEAP_REF_MS, price);
  return c !== null && c.pct > EPS;
}

/**
 * A price made by a thin book: its spread is wide, and much wider than the coin's usual.
 * @param {any} bot
 * @param {string} symbol
 * @param {Quote} quote
 */
export function oddSpread(bot, symbol, quote) {
  const f = bot.fake;
  if (!(quote.spreadPct > f.spreadFloorPct + EPS)) return false;
  /** @type {Sample[]|undefined} */
  const hist = bot.history.get(symbol);
  if (!hist || hist.length < SPREAD_SAMPLES) return false;
  // The newest sample is the current quote's own bucket.
  return quote.spreadPct > f.spreadTimes * middleSpread(hist, false) + EPS;
}

/**
 * When a move from `from` to `extreme` began: the newest sample up to `upTo` still at
 * (or beyond) a quarter of the way, else the first sample.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} from
 * @param {number} extreme
 * @param {number} upTo
 */
export function moveStart(bot, symbol, from, extreme, upTo) {
  /** @type {Sample[]|undefined} */
  const hist = bot.history.get(symbol);
  if (!hist || hist.length === 0) return upTo;
  const edge = extreme + (from - extreme) * (1 - bot.judge.startShare);
  const fall = extreme < from;
  // A price on the edge is at it.
  const at = fall ? edge * (1 - LEVEL_EPS) : edge * (1 + LEVEL_EPS);
  for (let i = hist.length - 1; i >= 0; i--) {
    const sample = hist[i];
    if (sample.t > upTo) continue;
    if (fall ? sample.price >= at : sample.price <= at) return sample.t;
  }
  return hist[0].t;
}

/**
 * The usual wiggle learned before a move began, so the move itself is not counted.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} from
 * @param {number} extreme
 * @param {number} upTo
 */
function wiggleBefore(bot, symbol, from, extreme, upTo) {
  return usualWiggle(bot, symbol, moveStart(bot, symbol, from, extreme, upTo));
}

/**
 * The auto judge on a move of `pct` % against a usual wiggle of `wiggle` %.
 * @param {any} bot
 * @param {number} pct
 * @param {number|null} wiggle
 * @returns {{ok: boolean, times: number|null, reason: 'judge_new'|'judge_wiggle'|null}}
 */
export function judgeMove(bot, pct, wiggle) {
  const times = timesOf(pct, wiggle);
  const minTimes = bot.judge.minTimes;
  if (!(minTimes > 0)) return { ok: true, times, reason: null };
  if (times === null) return { ok: false, times, reason: 'judge_new' };
  if (times >= minTimes - EPS) return { ok: true, times, reason: null };
  return { ok: false, times, reason: 'judge_wiggle' };
}

/**
 * @param {number} pct
 * @param {number|null} wiggle
 */
function timesOf(pct, wiggle) {
  return wiggle === null || wiggle === undefined ? null : Math.abs(pct) / Math.max(wiggle, 0.000001);
}

/**
 * @param {Alert} alert
 * @param {{times: number|null}} verdict
 * @param {number|null} wiggle
 */
function writeJudge(alert, verdict, wiggle) {
  if (verdict.times !== null) alert.times = Math.min(TIMES_CAP, Math.round(verdict.times * 10) / 10);
  if (wiggle !== null && wiggle !== undefined) alert.wigglePct = Math.round(wiggle * 100) / 100;
}

/**
 * @param {any} bot
 * @param {'dip'|'jump'} kind
 * @param {string} symbol
 * @param {number} pct
 * @param {number} now
 * @returns {Alert}
 */
function makeAlert(bot, kind, symbol, pct, now) {
  return {
    t: now,
    kind,
    symbol,
    pct,
    windowMin: bot.settings.windowMin,
    outcome: 'skipped',
    reason: null,
    amount: null,
  };
}

/**
 * @param {any} bot
 * @param {Alert} alert
 */
function keepAlert(bot, alert) {
  bot.alerts.unshift(alert);
  if (bot.alerts.length > MAX_ALERTS) bot.alerts.length = MAX_ALERTS;
}

/**
 * The fall being watched on a coin, for the screens, or null.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now
 */
export function dipInfo(bot, symbol, now) {
  const s = bot.settings;
  if (s.buyOn === 'jump' || !bot.allowed.has(symbol) || !bot.quotes.has(symbol)) return null;
  /** @type {DipWatch|undefined} */
  const w = bot.dips.get(symbol);
  if (!w || !fallHolds(w, now, s.windowMin * MINUTE_MS)) return null;
  const f = bot.fake;
  const fellPct = (w.low / w.from - 1) * 100;
  const buyAt = w.low * (1 + climbFor(bot, w.line) / 100);
  return {
    fellPct,
    low: w.low,
    buyAt,
    line: w.line,
    tooHigh: aboveCheapRef(bot, symbol, now, buyAt),
    checking: !isHeld(bot, w, now),
    times: timesOf(fellPct, w.wiggle),
    wigglePct: w.wiggle,
    heldMs: Math.max(0, now - w.holdAt),
    needMs: f.lowHoldMs,
    prices: w.prices,
    needPrices: f.minPrices,
  };
}

/**
 * The jump being checked on a coin, for the screens, or null.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now
 */
export function riseInfo(bot, symbol, now) {
  /** @type {RiseCheck|undefined} */
  const r = bot.rises.get(symbol);
  const quote = bot.quotes.get(symbol);
  if (!r || !quote) return null;
  const f = bot.fake;
  const pct = Math.max(r.pct, (quote.mid / r.from - 1) * 100);
  return {
    pct,
    heldMs: Math.max(0, now - r.at),
    needMs: f.jumpHoldMs,
    prices: r.prices,
    needPrices: f.minPrices,
    keepPct: (r.floor / r.from - 1) * 100,
    times: timesOf(pct, r.wiggle),
    wigglePct: r.wiggle,
  };
}

/**
 * How strongly a coin moves for what it is: its window change against its usual wiggle.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now
 * @returns {{pct: number, wiggle: number|null, times: number|null}|null}
 */
export function strength(bot, symbol, now) {
  const quote = bot.quotes.get(symbol);
  if (!quote) return null;
  const pct = bot.windowChange(symbol, quote, now);
  if (pct === null || pct === undefined) return null;
  const windowMin = bot.settings.windowMin;
  let cached = bot.wiggles.get(symbol);
  if (!cached || cached.windowMin !== windowMin || cached.at > now || now - cached.at >= WIGGLE_CACHE_MS) {
    cached = { at: now, windowMin, wiggle: usualWiggle(bot, symbol, now) };
    bot.wiggles.set(symbol, cached);
  }
  const wiggle = cached.wiggle;
  return { pct, wiggle, times: wiggle === null ? null : Math.abs(pct) / Math.max(wiggle, 0.000001) };
}

/**
 * @param {any} bot
 * @param {number} pct
 * @param {number|null} wiggle
 * @returns {'yes'|'new'|'small'}
 */
function judgeWord(bot, pct, wiggle) {
  const v = judgeMove(bot, pct, wiggle);
  if (v.ok) return 'yes';
  return v.reason === 'judge_new' ? 'new' : 'small';
}

/**
 * The moves being checked right now, strongest and buyable first.
 * @param {any} bot
 * @param {number} now
 * @param {number} [limit]
 */
export function liveChecks(bot, now, limit = 8) {
  const rows = [];
  const symbols = new Set([...bot.dips.keys(), ...bot.rises.keys()]);
  for (const symbol of symbols) {
    const quote = bot.quotes.get(symbol);
    if (!quote || !(now - quote.at <= LIVE_QUOTE_MS) || !bot.passesFilters(quote)) continue;
    const dip = bot.dips.has(symbol) ? dipInfo(bot, symbol, now) : null;
    if (dip) {
      rows.push({
        symbol,
        kind: 'low',
        pct: dip.fellPct,
        wigglePct: dip.wigglePct,
        heldMs: Math.min(dip.heldMs, dip.needMs),
        needMs: dip.needMs,
        prices: dip.prices,
        needPrices: dip.needPrices,
        checking: dip.checking,
        tooHigh: dip.tooHigh,
        keepPct: null,
        buys: bot.isFree(symbol, now),
        times: dip.times,
        judge: judgeWord(bot, dip.fellPct, dip.wigglePct),
      });
    }
    const rise = riseInfo(bot, symbol, now);
    if (rise) {
      rows.push({
        symbol,
        kind: 'jump',
        pct: rise.pct,
        wigglePct: rise.wigglePct,
        heldMs: Math.min(rise.heldMs, rise.needMs),
        needMs: rise.needMs,
        prices: rise.prices,
        needPrices: rise.needPrices,
        checking: true,
        tooHigh: false,
        keepPct: rise.keepPct,
        buys: bot.settings.buyOn === 'jump' && bot.allowed.has(symbol) && bot.isFree(symbol, now),
        times: rise.times,
        judge: judgeWord(bot, rise.pct, rise.wigglePct),
      });
    }
  }
  const rank = (/** @type {{buys: boolean, judge: string}} */ row) =>
    row.judge === 'yes' ? (row.buys ? 0 : 1) : 2;
  rows.sort(
    (a, b) =>
      rank(a) - rank(b) ||
      byTimes(a.times, b.times) ||
      Math.abs(b.pct) - Math.abs(a.pct) ||
      a.symbol.localeCompare(b.symbol),
  );
  return rows.slice(0, limit);
}

/**
 * Bigger first, unknown last.
 * @param {number|null} a
 * @param {number|null} b
 */
function byTimes(a, b) {
  if (a === null || a === undefined) return b === null || b === undefined ? 0 : 1;
  if (b === null || b === undefined) return -1;
  return b - a;
}

/**
 * The coins moving most for what they are.
 * @param {any} bot
 * @param {number} now
 * @param {number} [limit]
 */
export function movers(bot, now, limit = 12) {
  const rows = [];
  // The quotes map keeps the order in which coins first had a stored quote, and the
  // sort is stable, so that order settles the last ties.
  for (const [symbol, quote] of bot.quotes) {
    if (!bot.passesFilters(quote)) continue;
    const st = strength(bot, symbol, now);
    rows.push({
      symbol,
      pct: st ? st.pct : null,
      times: st ? st.times : null,
      change24h: quote.change24h,
      price: quote.mid,
    });
  }
  const group = (/** @type {{pct: number|null, times: number|null}} */ row) =>
    row.times !== null ? 0 : row.pct !== null ? 1 : 2;
  rows.sort((a, b) => {
    const ga = group(a);
    const d = ga - group(b);
    if (d) return d;
    const size = ga === 0 ? b.times - a.times : ga === 1 ? Math.abs(b.pct) - Math.abs(a.pct) : 0;
    return size || Math.abs(b.change24h ?? 0) - Math.abs(a.change24h ?? 0);
  });
  return rows.slice(0, limit);
}

/**
 * Empties the alerts and both rest maps (an account reset).
 * @param {any} bot
 */
export function clearAlerts(bot) {
  bot.alerts.length = 0;
  bot.lastDip.clear();
  bot.lastAlert.clear();
}
