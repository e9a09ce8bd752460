// Saved state: one main record in local storage, written often and read once at start.
import { loadSettings } from '../engine/settings.js';
import { sanitizeAccount, sanitizeRealAccount } from '../engine/accounts.js';

export const STORE_KEY = 'radazav.v1';

export const STARTER_LIVE = Object.freeze(['BTC/USD', 'ETH/USD', 'SOL/USD', 'XRP/USD', 'DOGE/USD']);
export const STARTER_BYBIT = Object.freeze(['BTC/USDC', 'ETH/USDC', 'SOL/USDC', 'XRP/USDC', 'DOGE/USDC']);
export const THEMES = Object.freeze(['auto', 'light', 'dark']);
export const RIDES = Object.freeze(['bike', 'scooter', 'drag', 'rally']);
export const CHART_INTERVALS = Object.freeze([1, 5, 15, 60]);

export const LOST_REAL_NOTICE = 'Zelk Bot couldn’t read its saved record of real trades, so it started a new one. Look at your account on the Bybit EU web site for coins it may have bought, and sell them there if you want.';

const TOKEN_FORM = /^[0-9]{5,20}:[A-Za-z0-9_-]{30,80}$/;
const isRecord = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * The storage behind the page, with the flag that says whether it still works.
 * @param {() => Storage} getStorage a getter, because even reaching localStorage can throw
 */
export function createStore(getStorage) {
  let works = true;
  /** the text of the last good write, for the host's copy */
  let last = null;
  return {
    get lastWritten() { return last; },
    /** true until a read or a write failed, then false for the page's life */
    get storageWorks() { return works; },
    /** The parsed main record, or an empty record. */
    readStore() {
      try {
        const text = getStorage().getItem(STORE_KEY);
        if (text === null || text === undefined) return {};
        const parsed = JSON.parse(text);
        return isRecord(parsed) ? parsed : {};
      } catch {
        works = false;
        return {};
      }
    },
    /** Stores the record's JSON; a failure (full, blocked, gone) only lowers the flag. */
    write(record) {
      try {
        const text = JSON.stringify(record);
        getStorage().setItem(STORE_KEY, text);
        last = text;
        return true;
      } catch {
        works = false;
        return false;
      }
    },
    /** The main record's text as stored, or null. */
    readText() { try { return getStorage().getItem(STORE_KEY); } catch { return null; } },
    /** Puts a record's text in place of the main record; false when storage refused it. */
    writeText(text) {
      try {
        getStorage().setItem(STORE_KEY, text);
        return true;
      } catch {
        return false;
      }
    },
    /** A small key beside the main record; failures are the caller's to ignore. */
    getItem(key) { try { return getStorage().getItem(key); } catch { return null; } },
  };
}

/** The time a stored record's text says it was saved, or null. */
export function savedAtOf(text) {
  if (typeof text !== 'string') return null;
  try {
    const r = JSON.parse(text);
    return isRecord(r) && typeof r.savedAt === 'number' && Number.isFinite(r.savedAt) ? r.savedAt : null;
  } catch {
    return null;
  }
}

/**
 * Whether the host's copy should replace the page's own record: only a readable copy, and only when
 * the page holds none, one that isn't JSON (the page would start empty from it), or an older one.
 * A readable record without a time is kept: nothing says it is older.
 * @param {string | null} own the text under STORE_KEY
 * @param {string | null} copy the host's copy
 * @returns {number | null} the copy's savedAt when it is to be taken
 */
export function takeCopy(own, copy) {
  const copyAt = savedAtOf(copy);
  if (copyAt === null) return null;
  if (own === null || own === undefined) return copyAt;
  let parsed;
  try { parsed = JSON.parse(own); } catch { return copyAt; }
  const ownAt = isRecord(parsed) ? parsed.savedAt : undefined;
  if (typeof ownAt !== 'number' || !Number.isFinite(ownAt)) return isRecord(parsed) ? null : copyAt;
  return copyAt > ownAt ? copyAt : null;
}

/**
 * The linked chat: its ID and the bot's name. The token itself lives in the protected store; an old
 * record that still carries it here must have it in the bot-token form.
 * @returns {{ chatId: number, botName: string, unmoved?: string } | null}
 */
export function readTelegram(tg) {
  if (!isRecord(tg) || !Number.isSafeInteger(tg.chatId)) return null;
  if (tg.token !== undefined && !(typeof tg.token === 'string' && TOKEN_FORM.test(tg.token))) return null;
  const link = { chatId: tg.chatId, botName: typeof tg.botName === 'string' ? tg.botName : '' };
  // An old record's plain token rides along until the protected store has it, so no save drops it first.
  return typeof tg.token === 'string' ? { ...link, unmoved: tg.token } : link;
}

/**
 * What the record keeps of the link. An old record's plain token stays only until the protected
 * store has taken it (`unmoved`), so a move that fails or never finishes loses no link.
 * @param {any} tg
 */
function telegramRecord(tg) {
  if (!tg) return null;
  const kept = { chatId: tg.chatId, botName: tg.botName };
  return typeof tg.unmoved === 'string' ? { ...kept, token: tg.unmoved } : kept;
}

/**
 * The bot token an old record still holds in plain text, to be moved to the protected store; else null.
 * @param {any} record from readStore
 */
export function legacyToken(record) {
  const tg = isRecord(record) ? record.telegram : null;
  return readTelegram(tg) && typeof tg.token === 'string' ? tg.token : null;
}

/** Ticked coins: the strings of a saved array, or the starter coins when it isn't one. */
export function readAllowed(saved, starter) {
  if (!Array.isArray(saved)) return [...starter];
  return saved.filter((s) => typeof s === 'string');
}

/**
 * Reads the saved record back into the page's parts, repairing what can't be used.
 * @param {any} record from readStore
 * @param {object} deps
 * @param {(saved: any) => Array<[number, number]>} deps.cleanSamples chart points: the good pairs, the newest 600
 * @param {(symbol: string) => boolean} [deps.isWalletCoin] without it every string counts
 */
export function readPage(record, deps) {
  const r = isRecord(record) ? record : {};
  const clean = deps.cleanSamples;
  const walletCoin = deps.isWalletCoin || (() => true);

  const startNotice = r.wasRunning === true && r.closing !== true && typeof r.savedAt === 'number' && Number.isFinite(r.savedAt) ? r.savedAt : 0;
  const settings = loadSettings(r);

  const realAccount = sanitizeRealAccount(r.realAccount, settings.realBudget);
  let realNotice = '';
  if (realAccount.lost) realNotice = LOST_REAL_NOTICE;
  delete realAccount.lost;
  const walletAccount = sanitizeRealAccount(r.walletAccount, settings.realBudget);
  delete walletAccount.lost;

  const walletAllowed = (Array.isArray(r.walletAllowed) ? r.walletAllowed : []).filter((s) => typeof s === 'string' && walletCoin(s));

  const books = {
    live: { allowed: readAllowed(r.liveAllowed, STARTER_LIVE), account: sanitizeAccount(r.liveAccount, settings.budget), equity: clean(r.liveEquity) },
    bybit: { allowed: readAllowed(r.bybitAllowed, STARTER_BYBIT), account: sanitizeAccount(r.bybitAccount, settings.budget), equity: clean(r.bybitEquity) },
    real: { allowed: readAllowed(r.realAllowed, []), account: realAccount, equity: clean(r.realEquity), orders: Array.isArray(r.realOrders) ? r.realOrders : [] },
    wallet: { allowed: walletAllowed.length ? walletAllowed : ['SOL/USD'], account: walletAccount, equity: clean(r.walletEquity), orders: Array.isArray(r.walletOrders) ? r.walletOrders : [] },
  };

  const fee = r.bybitFeePct;

  return {
    settings,
    books,
    bybitFeePct: typeof fee === 'number' && fee >= 0 && fee <= 2 ? fee : null,
    theme: r.theme === 'light' || r.theme === 'dark' ? r.theme : 'auto',
    ride: RIDES.includes(r.ride) ? r.ride : 'bike',
    chartInterval: CHART_INTERVALS.includes(r.chartInterval) ? r.chartInterval : 1,
    walletBudget: r.walletBudget === 'own' ? 'own' : 'wallet',
    source: r.source === 'bybit' ? 'bybit' : 'live',
    telegram: readTelegram(r.telegram),
    startNotice,
    realNotice,
  };
}

/**
 * The main record, every field in its order.
 * @param {any} p the page's parts (as readPage gives them, kept up to date)
 * @param {{ now: number, closing?: boolean, wasRunning: boolean }} at
 */
export function buildRecord(p, at) {
  const b = p.books;
  return {
    settings: p.settings,
    liveAllowed: b.live.allowed,
    liveAccount: b.live.account,
    liveEquity: b.live.equity,
    bybitAllowed: b.bybit.allowed,
    bybitAccount: b.bybit.account,
    bybitEquity: b.bybit.equity,
    realAllowed: b.real.allowed,
    realAccount: b.real.account,
    realEquity: b.real.equity,
    realOrders: b.real.orders,
    walletAllowed: b.wallet.allowed,
    walletAccount: b.wallet.account,
    walletEquity: b.wallet.equity,
    walletOrders: b.wallet.orders,
    bybitFeePct: p.bybitFeePct,
    theme: p.theme,
    ride: p.ride,
    chartInterval: p.chartInterval,
    walletBudget: p.walletBudget,
    source: p.source,
    telegram: telegramRecord(p.telegram),
    savedAt: at.now,
    closing: at.closing === true,
    turnRule: 1,
    wasRunning: at.wasRunning === true,
  };
}
