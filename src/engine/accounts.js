// Account records: creation, repair of saved ones, and the booking of buys and sales.

/** @typedef {import('./types.js').Account} Account */
/** @typedef {import('./types.js').Position} Position */
/** @typedef {import('./types.js').Trade} Trade */

export const MAX_TRADES = 500;
/**
 * Link IDs of finished orders a real account keeps: twice what the host's order journal holds, so
 * that no journal entry of an order already dealt with is ever taken for one that was lost.
 */
export const MAX_SETTLED_LINKS = 2000;
const LINK_RE = /^[A-Za-z0-9_-]{1,36}$/;

/** @param {unknown} v @returns {v is Record<string, any>} */
const isRecord = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
/** @param {unknown} v @returns {v is number} */
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

/** @param {number} budget @returns {Account} */
export function createAccount(budget) {
  return {
    startBalance: budget,
    cash: budget,
    realized: 0,
    feesPaid: 0,
    positions: {},
    trades: [],
    cooldownUntil: {},
    wins: 0,
    losses: 0,
    lossLimitHit: false,
    nextId: 1,
    day: null,
    dayStartEquity: null,
    dayHalt: null,
    dayHaltPct: null,
    pausedUntil: 0,
    streakFrom: 0,
  };
}

const POSITION_NUMBERS = ['id', 'qty', 'spend', 'buyFee', 'entryPrice', 'openedAt', 'peakBid', 'lastBid'];
const ACCOUNT_NUMBERS = ['cash', 'realized', 'feesPaid', 'wins', 'losses', 'nextId'];

/**
 * The checks both kinds share: the numbers, the containers and every position.
 * @param {Record<string, any>} a
 * @param {number} least the smallest allowed start balance
 */
function readable(a, least) {
  if (!finite(a.startBalance) || a.startBalance < least || a.startBalance > 1000) return false;
  if (!ACCOUNT_NUMBERS.every((k) => finite(a[k]))) return false;
  if (!isRecord(a.positions) || !Array.isArray(a.trades)) return false;
  for (const [key, p] of Object.entries(a.positions)) {
    if (!isRecord(p) || p.symbol !== key) return false;
    if (!POSITION_NUMBERS.every((k) => finite(p[k]))) return false;
  }
  return true;
}

/** @param {Account} a */
const sumSpend = (a) => Object.values(a.positions).reduce((sum, p) => sum + p.spend, 0);

/**
 * Repairs kept by both kinds: cooldowns, the loss-limit mark and the safety notes.
 * @param {Record<string, any>} a
 */
function repair(a) {
  if (!isRecord(a.cooldownUntil)) a.cooldownUntil = {};
  a.lossLimitHit = a.lossLimitHit === true;
  a.day = typeof a.day === 'string' ? a.day : null;
  a.dayHalt = typeof a.dayHalt === 'string' ? a.dayHalt : null;
  a.dayStartEquity = finite(a.dayStartEquity) && a.day !== null ? a.dayStartEquity : null;
  a.dayHaltPct = finite(a.dayHaltPct) ? a.dayHaltPct : null;
  a.pausedUntil = finite(a.pausedUntil) ? a.pausedUntil : 0;
  a.streakFrom = finite(a.streakFrom) ? a.streakFrom : 0;
}

/** @param {unknown} v the link IDs among v, in order */
const cleanLinks = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string' && LINK_RE.test(x)) : []);

/**
 * The link IDs of the orders that opened and closed real trades, and of finished orders.
 * @param {Record<string, any>} a
 */
function repairLinks(a) {
  for (const p of Object.values(a.positions)) p.links = cleanLinks(p.links);
  for (const t of a.trades) if (isRecord(t)) t.links = cleanLinks(t.links);
  a.settledLinks = cleanLinks(a.settledLinks).slice(-MAX_SETTLED_LINKS);
}

/**
 * Notes orders the account is done with, newest last, so the journal never brings them back.
 * @param {Account} a @param {string[]} links
 */
export function noteSettled(a, links) {
  const list = Array.isArray(a.settledLinks) ? a.settledLinks : (a.settledLinks = []);
  for (const link of links) if (!list.includes(link)) list.push(link);
  if (list.length > MAX_SETTLED_LINKS) list.splice(0, list.length - MAX_SETTLED_LINKS);
}

/**
 * Every link ID the book knows: its waiting orders, its open and closed trades, its finished orders.
 * @param {Account} a @param {Iterable<{ id?: unknown, linkId?: unknown }>} [orders]
 * @returns {Set<string>}
 */
export function knownLinks(a, orders = []) {
  const known = new Set(cleanLinks(a?.settledLinks));
  for (const p of Object.values(a?.positions ?? {})) for (const link of cleanLinks(p?.links)) known.add(link);
  for (const t of a?.trades ?? []) for (const link of cleanLinks(t?.links)) known.add(link);
  for (const o of orders) for (const link of cleanLinks([o?.id, o?.linkId])) known.add(link);
  return known;
}

/**
 * Carries a real record's link IDs into the record that replaces it, so that the host's journal
 * never brings back an order the old one had booked.
 * @param {Account} from @param {Account} to
 */
export function keepLinks(from, to) {
  to.settledLinks = [...knownLinks(from)].slice(-MAX_SETTLED_LINKS);
}

/**
 * A saved practice account, repaired in place; any damage gives a new account for `budget`.
 * @param {unknown} saved
 * @param {number} budget
 * @returns {Account}
 */
export function sanitizeAccount(saved, budget) {
  if (!isRecord(saved) || !readable(saved, 10) || saved.cash < -0.01) return createAccount(budget);
  const a = /** @type {Account} */ (saved);
  // Cash must still add up with what is in trades (a cent of rounding allowed).
  if (Math.abs(a.cash + sumSpend(a) - (a.startBalance + a.realized)) > 0.01 + 1e-9) return createAccount(budget);
  repair(a);
  return a;
}

/**
 * A saved real-money account. Open real trades are never dropped over sums that do not add up:
 * their coins may really be on the exchange, so cash is worked out again instead.
 * @param {unknown} saved
 * @param {number} budget
 * @returns {Account} a new one carries `lost` when something unreadable was replaced
 */
export function sanitizeRealAccount(saved, budget) {
  if (!isRecord(saved)) return createAccount(budget);
  if (!readable(saved, 1)) return { ...createAccount(budget), lost: Object.keys(saved).length > 0 };
  const a = /** @type {Account} */ (saved);
  a.cash = a.startBalance + a.realized - sumSpend(a);
  repair(a);
  repairLinks(a);
  return a;
}

/** @param {Account} a */
export function isUntouched(a) {
  return a.trades.length === 0 && a.realized === 0 && Object.keys(a.positions).length === 0;
}

// Counts every change made here to a book's positions or cash, in any account, so that sums over
// positions can be kept between quotes. Whoever writes a position's lastBid calls noteAccountEdit.
let edits = 0;

export function accountEdits() {
  return edits;
}

export function noteAccountEdit() {
  edits++;
}

/**
 * Adds an open trade and takes its cost out of cash.
 * @param {Account} a
 * @param {Omit<Position, 'id'>} fields
 * @param {boolean} holdAtZero practice cash never goes under 0; real cash follows the exchange
 * @returns {Position}
 */
export function openPosition(a, fields, holdAtZero) {
  /** @type {Position} */
  const p = { id: 0, ...fields };
  p.id = a.nextId++;
  edits++;
  a.positions[p.symbol] = p;
  a.cash = holdAtZero ? Math.max(0, a.cash - p.spend) : a.cash - p.spend;
  a.feesPaid += p.buyFee;
  return p;
}

/**
 * Books a sale of `qty` coins of a position that brought `net` dollars after the sell `fee`.
 * @param {Account} a
 * @param {Position} p
 * @param {{qty: number, net: number, fee: number, price: number, reason: string, whole: boolean,
 *   now: number, cooldownMs: number}} sale
 * @returns {Trade}
 */
export function bookSale(a, p, sale) {
  const share = sale.whole ? 1 : Math.min(1, sale.qty / p.qty);
  const spent = p.spend * share;
  const buyFeeShare = p.buyFee * share;
  const pnl = sale.net - spent;
  edits++;
  a.cash += sale.net;
  a.realized += pnl;
  a.feesPaid += sale.fee;
  if (pnl > 0) a.wins += 1;
  else a.losses += 1;
  /** @type {Trade} */
  const trade = {
    id: sale.whole ? p.id : a.nextId++,
    symbol: p.symbol,
    reason: sale.reason,
    openedAt: p.openedAt,
    closedAt: sale.now,
    entryPrice: p.entryPrice,
    exitPrice: sale.price,
    spend: spent,
    pnl,
    pnlPct: spent > 0 ? (pnl / spent) * 100 : 0,
    fees: buyFeeShare + sale.fee,
  };
  if (sale.whole) {
    delete a.positions[p.symbol];
    a.cooldownUntil[p.symbol] = sale.now + sale.cooldownMs;
  } else {
    p.qty -= sale.qty;
    p.spend -= spent;
    p.buyFee -= buyFeeShare;
  }
  a.trades.unshift(trade);
  if (a.trades.length > MAX_TRADES) a.trades.length = MAX_TRADES;
  return trade;
}
