// The safety rules: loss limit, daily loss limit, pause after a losing streak, buys per hour.

import { dayKey } from './settings.js';
import { pendingBuys } from './orders.js';
import { accountEdits } from './accounts.js';

/** @typedef {import('./types.js').BotEvent} BotEvent */
/** @typedef {import('./bot.js').Bot} Bot */

export const HOUR_MS = 3600000;
const MINUTE_MS = 60000;
// A loss on the limit counts as reaching it; the extra 1e-12 absorbs the float error of dollar sums
// (100 − 9.999999999 − 100 is −9.999999998999996).
const EPS = 0.000000001 + 1e-12;

// The limits run on every quote: remember the local day the last time fell in.
let dayFrom = Infinity;
let dayTo = -Infinity;
let dayText = '';

/** dayKey with the last day's bounds remembered. @param {number} now */
export function todayKey(now) {
  if (now >= dayFrom && now < dayTo) return dayText;
  const d = new Date(now);
  dayFrom = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  dayTo = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  dayText = dayKey(now);
  return dayText;
}

/** @param {Bot} bot */
export function lossLimitUsd(bot) {
  return (bot.cap() * bot.settings.lossLimitPct) / 100;
}

/** @param {Bot} bot */
export function lossLimitBreached(bot) {
  return bot.summary().totalPnl <= -lossLimitUsd(bot) + EPS;
}

/** @param {Bot} bot */
export function dailyLimitUsd(bot) {
  const pct = bot.settings.dailyLossPct;
  return pct > 0 ? (bot.cap() * pct) / 100 : 0;
}

/**
 * Today is stopped only by the limit that stopped it: a changed limit, or the next day, frees it.
 * @param {Bot} bot
 * @param {number} now
 */
export function dailyHalted(bot, now) {
  const pct = bot.settings.dailyLossPct;
  const a = bot.account;
  return pct > 0 && a.dayHalt !== null && a.dayHaltPct === pct && a.dayHalt === todayKey(now);
}

/**
 * The account's value now against where the day began; 0 before the day was looked at.
 * @param {Bot} bot
 * @param {number} now
 */
export function dayChange(bot, now) {
  const a = bot.account;
  if (a.day !== todayKey(now) || a.dayStartEquity === null) return 0;
  return bot.summary().equity - a.dayStartEquity;
}

/** @param {Bot} bot @param {number} now */
export function paused(bot, now) {
  return bot.settings.streakLosses > 0 && bot.account.pausedUntil > now;
}

/**
 * Losing sales in a row, newest first; the owner's sales and stopped tracking neither count nor break it.
 * @param {Bot} bot
 */
export function streakLength(bot) {
  const a = bot.account;
  let n = 0;
  for (const t of a.trades) {
    if (t.reason === 'manual' || t.reason === 'removed') continue;
    if (t.closedAt <= a.streakFrom || t.pnl > 0) break;
    n++;
  }
  return n;
}

/**
 * After a whole sale: pause buying when the streak reached its length. The event goes out with the next limits.
 * @param {Bot} bot
 * @param {string} reason
 * @param {number} now
 */
export function noteStreak(bot, reason, now) {
  const s = bot.settings;
  if (reason === 'manual' || reason === 'removed' || !(s.streakLosses > 0)) return;
  const losses = streakLength(bot);
  if (losses < s.streakLosses) return;
  const until = now + s.streakPauseMin * MINUTE_MS;
  bot.account.pausedUntil = until;
  // These losses never count towards a streak again.
  bot.account.streakFrom = now;
  bot.safety.push({ type: 'safety', rule: 'streak_pause', until, losses });
}

/**
 * Distinct buys within the hour: closed trades (a part-sold trade is one buy), open positions and waiting buy orders.
 * @param {Bot} bot
 * @param {number} now
 */
export function buysInLastHour(bot, now) {
  const since = now - HOUR_MS;
  const a = bot.account;
  const seen = new Set();
  for (const t of a.trades) {
    if (t.closedAt <= since) break;
    if (t.openedAt > since) seen.add(`${t.symbol}\n${t.openedAt}`);
  }
  for (const symbol in a.positions) {
    const p = a.positions[symbol];
    if (p.openedAt > since) seen.add(`${p.symbol}\n${p.openedAt}`);
  }
  let n = seen.size;
  if (pendingBuys(bot)) for (const o of bot.orders.values()) if (o.side === 'Buy' && o.createdAt > since) n++;
  return n;
}

/**
 * The account's value at the last bids: `summary().equity` without building the record.
 * This runs on every quote and walking the positions is slow once any was sold, so the sum
 * is kept until an account changes (accounts.js counts that), a held coin's bid is written,
 * or the fee, the account or its positions record is swapped.
 * @param {Bot} bot
 */
export function equityOf(bot) {
  return equityMemo(bot).equity;
}

/**
 * equityOf's sum with what it was summed from; the caller reads the number from the record, so
 * a sum asked for on every quote is not boxed on its way back.
 * @param {Bot} bot
 * @returns {{equity: number}}
 */
function equityMemo(bot) {
  const a = bot.account;
  const positions = a.positions;
  const keep = 1 - bot.settings.feePct / 100;
  const edits = accountEdits();
  const m = bot.equityMemo;
  if (m !== null && m.edits === edits && m.account === a && m.positions === positions && m.keep === keep
    && Object.is(m.cash, a.cash)) return m;
  let value = 0;
  for (const symbol in positions) value += positions[symbol].qty * positions[symbol].lastBid * keep;
  const memo = { edits, account: a, positions, keep, cash: a.cash, equity: a.cash + value };
  bot.equityMemo = memo;
  return memo;
}

/**
 * Applied after each quote's exits, each buy and each real fill, in this order.
 * @param {Bot} bot
 * @param {number} now
 * @param {BotEvent[]} events gets the limit and safety events
 */
export function applyLimits(bot, now, events) {
  const a = bot.account;
  const s = bot.settings;
  const equity = equityMemo(bot).equity;
  if (!a.lossLimitHit && equity - a.startBalance <= -lossLimitUsd(bot) + EPS) {
    a.lossLimitHit = true;
    const wasRunning = bot.running;
    bot.running = false;
    events.push({ type: 'loss_limit', wasRunning });
  }
  const pct = s.dailyLossPct;
  if (pct > 0 && typeof now === 'number' && Number.isFinite(now) && !dailyHalted(bot, now)) {
    const today = todayKey(now);
    if (a.day !== today || a.dayStartEquity === null) {
      a.day = today;
      a.dayStartEquity = equity;
    }
    const change = equity - a.dayStartEquity;
    const limitUsd = (bot.cap() * pct) / 100;
    if (change <= -limitUsd + EPS) {
      a.dayHalt = today;
      a.dayHaltPct = pct;
      const wasRunning = bot.running;
      bot.running = false;
      events.push({ type: 'safety', rule: 'daily_limit', wasRunning, lossUsd: -change, limitUsd });
    }
  }
  if (bot.safety.length) {
    for (const e of bot.safety) events.push(e);
    bot.safety = [];
  }
}
