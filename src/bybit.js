// Bybit EU: the signed REST client, the key checks, the polled price feed and the account reading.
import { BYBIT_API, BYBIT_SITE, BYBIT_SITE_GLOBAL } from './endpoints.js';
import { pageTimers } from './clock.js';

export const BASE_URL = BYBIT_API;
/** Base of every request when the page is served by the desktop host: its relay on the page's own origin. */
export const HELPER_BASE = '/bybit';
export const QUOTE = 'USDC';
export const RECV_WINDOW_MS = 5000;
export const TIMEOUT_MS = 10000;
/** The only paths a write may go to. */
export const POSTS = new Set(['/v5/order/create']);
// The exported set could be widened by a careless caller; writes are checked against this copy.
const POST_PATHS = new Set(POSTS);

export const POLL_MS = 3000;
export const HEARTBEAT_MS = 1000;
export const MAX_BACKOFF_MS = 30000;
// A poll is due a little before POLL_MS so the one-second beat doesn't push it to the next beat.
const POLL_SLACK_MS = 200;

/**
 * True when the page is served by the desktop host: plain http on 127.0.0.1 or localhost.
 * @param {{ protocol?: string, hostname?: string } | undefined} where
 */
export function servedByHelper(where) {
  return !!where && where.protocol === 'http:' && (where.hostname === '127.0.0.1' || where.hostname === 'localhost');
}

export const VIA_HELPER = servedByHelper(globalThis.location);

/** Where requests go from this page: the host's relay when it serves us, else Bybit EU itself. */
export function pageBase(where = globalThis.location) {
  return servedByHelper(where) ? HELPER_BASE : BASE_URL;
}

export class BybitError extends Error {
  /**
   * @param {number | string} code Bybit EU's retCode, or a text code such as "unreachable"
   * @param {string} message the sentence shown to the owner
   * @param {boolean} [unknown] a write whose fate is unknown
   */
  constructor(code, message, unknown = false) {
    super(message);
    this.name = 'BybitError';
    this.code = code;
    this.unknown = unknown;
  }
}

/** Reading messages by Bybit EU code. */
export const READ_MESSAGES = Object.freeze({
  10002: 'Your device’s clock is off. Turn on automatic date and time, then try again.',
  10003: `Bybit EU doesn’t recognise this key. It has to be made on ${BYBIT_SITE}, not on ${BYBIT_SITE_GLOBAL} or the testnet.`,
  10004: 'The secret doesn’t match the key. Copy both again.',
  10005: `This key isn’t allowed to read that. Check its permissions on ${BYBIT_SITE}.`,
  10006: 'Too many requests. Wait a minute and try again.',
  10007: 'Bybit EU couldn’t verify this key.',
  10009: 'Bybit EU says its service isn’t available where you’re connecting from.',
  10010: `This key only works from certain internet addresses, and yours isn’t one. Check the key’s IP restriction on ${BYBIT_SITE}.`,
  10024: `Bybit EU blocked this under its compliance rules. Check your account on ${BYBIT_SITE}.`,
  10028: 'Bybit EU’s API needs a Unified Trading account.',
  33004: `This key has expired. Make a new one on ${BYBIT_SITE}.`,
});

/** Order messages, which take the place of the reading message on a write. */
export const ORDER_MESSAGES = Object.freeze({
  10005: `This key isn’t allowed to trade. Make a key with Spot trading ticked on ${BYBIT_SITE}.`,
  110007: 'There isn’t enough money on Bybit EU for this order.',
  170131: 'There isn’t enough money on Bybit EU for this order.',
  170136: 'This order is smaller than the smallest one Bybit EU takes.',
  170137: 'This order has too many decimals for this coin.',
  170140: 'This order is worth less than the smallest one Bybit EU takes.',
  170121: 'Bybit EU doesn’t trade this pair.',
  110072: 'Bybit EU already has an order with this ID.',
});

/**
 * The codes that mean Bybit EU refused an order outright: it was never placed. Any other code on
 * a write leaves the order's fate unknown, to be looked up by its link ID, because lists of
 * timeouts and server errors are never complete and a look-up can't buy twice.
 * Where each is documented: Bybit's v5 API error page (bybit-exchange.github.io/docs/v5/error),
 * its sections "General" (10001 to 33004), "UTA" (110007) and "Spot Trade" (1701xx).
 */
export const REFUSALS = Object.freeze(new Set([
  // General: parameters, clock, key, permissions, rate limits, compliance, account mode.
  10001, // Request parameter error
  10002, // The request time exceeds the time window range
  10003, // API key is invalid
  10004, // Error sign
  10005, // Permission denied
  10006, // Too many visits. Exceeded the API Rate Limit
  10007, // User authentication failed
  10008, // Common banned, please check your account mode
  10009, // IP has been banned
  10010, // Unmatched IP
  10017, // Route not found
  10018, // Exceeded the IP Rate Limit
  10024, // Compliance rules triggered
  10027, // Transactions are banned
  10028, // The API can only be accessed by unified account users
  10029, // The requested symbol is invalid, please check symbol whitelist
  33004, // Your api key has expired
  // UTA: balance.
  110007, // Insufficient available balance
  // Spot Trade: the order's own values and the account's balance.
  170121, // Invalid symbol
  170124, // Order amount too large
  170130, // Data sent for parameter is not valid
  170131, // Insufficient balance
  170135, // Order quantity exceeded upper limit
  170136, // Order quantity lower than the minimum
  170137, // Order volume decimal too long
  170140, // Order value exceeded lower limit
  170148, // Market order amount decimal too long
]));

/** Codes by which Bybit EU says it already holds an order under this link ID. */
export const DUPLICATE_LINK = Object.freeze(new Set([110072, 170141, 12141]));

export const KEY_MESSAGES = Object.freeze({
  readOnlyWithdraw: `This key can withdraw money, so Zelk Bot won’t use it. Delete it on ${BYBIT_SITE} and make a Read-Only key.`,
  notReadOnly: `This key isn’t Read-Only, so Zelk Bot won’t use it. Make a Read-Only key on ${BYBIT_SITE}.`,
  tradeWithdraw: `This key can withdraw money, so Zelk Bot won’t use it. Delete it on ${BYBIT_SITE} and make a key without Withdraw.`,
  tradeReadOnly: 'This key is Read-Only, so it can’t place orders. Make a key that allows Spot trading.',
  noSpot: 'This key doesn’t allow Spot trading. Make a key with Spot trading ticked.',
  anyAddress: `This key works from any internet address. Adding your own address to the key on ${BYBIT_SITE} makes it safer.`,
  futures: 'This key can also trade futures or options. Zelk Bot only needs Spot trading, so a key with just that is safer.',
});

const UNREACHABLE = 'Couldn’t reach Bybit EU.';
const HELPER_UNREACHABLE = 'The app couldn’t reach Bybit EU.';
const BAD_REPLY = 'Bybit EU sent a reply the app couldn’t read.';
const NOT_CONNECTED = 'Not connected.';
const BAD_PATH = 'This app can’t send that kind of request.';
const EMPTY = 'Bybit EU listed no USDC coins.';
const NO_SIGNING = 'This browser can’t sign requests to Bybit EU on this page. Open Zelk Bot with its own program, RadaZav.exe. Nothing was sent.';

/** @param {number} status */
function httpMessage(status) {
  if (status === 401) return 'Bybit EU didn’t accept this key.';
  if (status === 403) return 'Bybit EU refused the request. It may be limiting how often you ask, or blocking your connection.';
  return `Bybit EU answered with an error (HTTP ${status}).`;
}

/** @param {number} code @param {unknown} retMsg @param {boolean} write */
function refusalMessage(code, retMsg, write) {
  if (write && ORDER_MESSAGES[code]) return ORDER_MESSAGES[code];
  if (READ_MESSAGES[code]) return READ_MESSAGES[code];
  const text = typeof retMsg === 'string' ? retMsg.slice(0, 200) : '';
  return `Bybit EU returned error ${code}: ${text}`;
}

/**
 * Form-encodes parameters in the order given; entries without a value are left out.
 * @param {Record<string, unknown> | Array<[string, unknown]> | undefined} params
 * @returns {string} "category=spot&symbol=BTCUSDC", or "" for none
 */
export function queryText(params) {
  const search = new URLSearchParams();
  const entries = Array.isArray(params) ? params : Object.entries(params || {});
  for (const [key, value] of entries) {
    if (value !== undefined && value !== null) search.append(key, String(value));
  }
  return search.toString();
}

const utf8 = new TextEncoder();

/** @param {ArrayBuffer} buffer */
function hex(buffer) {
  let out = '';
  for (const byte of new Uint8Array(buffer)) out += byte.toString(16).padStart(2, '0');
  return out;
}

/**
 * HMAC-SHA256 of text under a key, as 64 lower-case hex digits.
 * @param {CryptoKey} key @param {string} text
 */
async function hmacHex(key, text) {
  return hex(await crypto.subtle.sign('HMAC', key, utf8.encode(text)));
}

/** @param {string} secret */
async function importSecret(secret) {
  // Web Crypto exists only in secure contexts: https, the host's 127.0.0.1, or a file.
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (!subtle) throw new BybitError('no_signing', NO_SIGNING);
  return subtle.importKey('raw', utf8.encode(secret), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
}

/** The page's worker clock when it has one, else its own timers. */
function pageClock() {
  const clock = /** @type {any} */ (globalThis).ZelkClock;
  if (clock && typeof clock.setInterval === 'function') return clock;
  return pageTimers();
}

/**
 * @typedef {{ setTimeout: Function, clearTimeout: Function, setInterval: Function, clearInterval: Function }} Clock
 */

/**
 * The Bybit EU client. Holds at most one key, in memory only; the secret is turned into a
 * non-extractable signing key at once and never kept as text.
 * @param {{ base?: string, fetchImpl?: typeof fetch, now?: () => number, clock?: Clock }} [options]
 */
export function createClient({ base = pageBase(), fetchImpl, now = Date.now, clock } = {}) {
  const doFetch = fetchImpl || ((url, init) => globalThis.fetch(url, init));
  /** @type {{ apiKey: string, signer: Promise<CryptoKey> } | null} */
  let held = null;

  function useKey(key, secret) {
    if (typeof key !== 'string' || !key || typeof secret !== 'string' || !secret) {
      throw new TypeError('useKey needs a key and a secret.');
    }
    const signer = importSecret(secret);
    // A failed import shows up when a request signs; don't let it surface as unhandled meanwhile.
    signer.catch(() => {});
    held = { apiKey: key, signer };
  }

  function forgetKey() {
    held = null;
  }

  function hasKey() {
    return held !== null;
  }

  /**
   * @param {'GET' | 'POST'} method
   * @param {string} path
   * @param {string} query
   * @param {string | undefined} body
   * @param {boolean} signed
   */
  async function send(method, path, query, body, signed) {
    const write = method === 'POST';
    /** @type {Record<string, string>} */
    const headers = {};
    if (write) headers['Content-Type'] = 'application/json';
    if (signed) {
      const mine = held;
      if (!mine) throw new BybitError('no_key', NOT_CONNECTED);
      const time = String(Math.round(now()));
      const recv = String(RECV_WINDOW_MS);
      let sign;
      try {
        sign = await hmacHex(await mine.signer, time + mine.apiKey + recv + (write ? body : query));
      } catch {
        throw new BybitError('no_signing', NO_SIGNING);
      }
      // The key may have been forgotten while signing; a forgotten key is not used.
      if (held !== mine) throw new BybitError('no_key', NOT_CONNECTED);
      headers['X-BAPI-API-KEY'] = mine.apiKey;
      headers['X-BAPI-TIMESTAMP'] = time;
      headers['X-BAPI-RECV-WINDOW'] = recv;
      headers['X-BAPI-SIGN'] = sign;
    }
    const url = base + path + (query ? `?${query}` : '');
    const timers = clock || pageClock();
    const abort = new AbortController();
    const timer = timers.setTimeout(() => abort.abort(), TIMEOUT_MS);
    let response;
    /** @type {any} */
    let data = null;
    try {
      try {
        response = await doFetch(url, {
          method,
          headers,
          body: write ? body : undefined,
          cache: 'no-store',
          credentials: 'omit',
          referrerPolicy: 'no-referrer',
          // A redirect would carry the key and a fresh signature to another address.
          redirect: 'error',
          signal: abort.signal,
        });
      } catch {
        throw new BybitError('unreachable', UNREACHABLE, write);
      }
      let text;
      try {
        text = await response.text();
      } catch {
        // The line dropped or the time-out struck while the body was arriving.
        throw new BybitError('unreachable', UNREACHABLE, write);
      }
      try {
        data = JSON.parse(text);
      } catch {
        data = null;
      }
    } finally {
      timers.clearTimeout(timer);
    }
    const reply = data !== null && typeof data === 'object' ? data : null;
    if (reply && reply.helperError) throw new BybitError('unreachable', HELPER_UNREACHABLE, write);
    // An order answered with an error status may still have been placed (Bybit EU answers
    // 500 with a code after filling it), so only a success status lets the code count.
    if (write && !response.ok) throw new BybitError(`http_${response.status}`, httpMessage(response.status), true);
    if (reply && typeof reply.retCode === 'number' && reply.retCode !== 0) {
      const code = reply.retCode;
      throw new BybitError(code, refusalMessage(code, reply.retMsg, write), write && !REFUSALS.has(code));
    }
    if (!response.ok) throw new BybitError(`http_${response.status}`, httpMessage(response.status), write);
    if (!reply || reply.retCode !== 0 || reply.result === undefined || reply.result === null) {
      throw new BybitError('bad_reply', BAD_REPLY, write);
    }
    return reply.result;
  }

  return {
    useKey,
    forgetKey,
    hasKey,
    /** @param {string} path @param {Record<string, unknown>} [params] */
    publicGet: (path, params) => send('GET', path, queryText(params), undefined, false),
    /** @param {string} path @param {Record<string, unknown>} [params] */
    privateGet: async (path, params) => send('GET', path, queryText(params), undefined, true),
    /** @param {string} path @param {object} order */
    privatePost: async (path, order) => {
      if (!POST_PATHS.has(path)) throw new BybitError('bad_path', BAD_PATH);
      if (!held) throw new BybitError('no_key', NOT_CONNECTED);
      return send('POST', path, '', JSON.stringify(order), true);
    },
  };
}

/** A key or secret as Bybit EU issues them: 6 to 256 printable ASCII characters, no spaces. */
export function looksLikeKey(text) {
  return typeof text === 'string' && /^[\x21-\x7E]{6,256}$/.test(text);
}

/** @param {any} info @param {string} group */
function permits(info, group) {
  const list = info && info.permissions && info.permissions[group];
  return Array.isArray(list) ? list : [];
}

/** @param {any} info */
function isReadOnly(info) {
  return !!info && (info.readOnly === 1 || info.readOnly === '1');
}

/** Why a key is refused for the read-only account view, or null. */
export function keyProblem(info) {
  if (isReadOnly(info)) return null;
  return permits(info, 'Wallet').includes('Withdraw') ? KEY_MESSAGES.readOnlyWithdraw : KEY_MESSAGES.notReadOnly;
}

/** Why a key is refused for real orders, or null. First match wins. */
export function tradeKeyProblem(info) {
  if (permits(info, 'Wallet').includes('Withdraw')) return KEY_MESSAGES.tradeWithdraw;
  if (isReadOnly(info)) return KEY_MESSAGES.tradeReadOnly;
  if (!permits(info, 'Spot').includes('SpotTrade')) return KEY_MESSAGES.noSpot;
  return null;
}

/** Sentences about a trading key that works but could be safer. */
export function tradeKeyWarnings(info) {
  const warnings = [];
  const ips = info && Array.isArray(info.ips) ? info.ips : [];
  if (ips.length === 0 || ips.includes('*')) warnings.push(KEY_MESSAGES.anyAddress);
  if (['ContractTrade', 'Derivatives', 'Options'].some((group) => permits(info, group).length > 0)) {
    warnings.push(KEY_MESSAGES.futures);
  }
  return warnings;
}

/**
 * A number sent as text; an empty text, null or a missing value is not a number.
 * @param {unknown} value
 */
function num(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/** Decimals of a step: 0.000001 gives 6, 0.0005 gives 3, 10 gives 0; anything else 8. */
export function decimalsOf(step) {
  const n = num(step);
  if (!Number.isFinite(n) || n <= 0) return 8;
  return Math.min(12, Math.max(0, Math.round(-Math.log10(n))));
}

/**
 * Bybit EU's spot instruments to a pairs object keyed by "BTC/USDC".
 * @param {unknown} list
 * @param {Set<string>} [cashLike]
 */
export function parseInstruments(list, cashLike = new Set()) {
  /** @type {Record<string, any>} */
  const pairs = {};
  if (!Array.isArray(list)) return pairs;
  for (const entry of list) {
    if (!entry || entry.quoteCoin !== QUOTE || entry.status !== 'Trading') continue;
    if (typeof entry.symbol !== 'string' || typeof entry.baseCoin !== 'string') continue;
    if (cashLike.has(entry.baseCoin.toUpperCase())) continue;
    const lot = entry.lotSizeFilter || {};
    const qtyMin = num(lot.minOrderQty);
    const costMin = num(lot.minOrderAmt);
    pairs[`${entry.baseCoin}/${QUOTE}`] = {
      base: entry.baseCoin,
      qtyMin: Number.isFinite(qtyMin) ? qtyMin : 0,
      costMin: Number.isFinite(costMin) ? costMin : 0,
      qtyPrecision: decimalsOf(lot.basePrecision),
      online: true,
      venueSymbol: entry.symbol,
    };
  }
  return pairs;
}

/** One ticker entry to a raw quote; Bybit EU's 24 h change is a fraction. */
export function parseTicker(t) {
  const entry = t || {};
  const volume = num(entry.turnover24h);
  const change = num(entry.price24hPcnt);
  return {
    bid: num(entry.bid1Price),
    ask: num(entry.ask1Price),
    volumeUsd: Number.isFinite(volume) ? volume : 0,
    change24h: Number.isFinite(change) ? change * 100 : null,
  };
}

/**
 * The unified account's wallet: total equity and the coins held, largest dollar value first.
 * @returns {{ totalUsd: number | null, coins: Array<{ coin: string, amount: number, usd: number }> }}
 */
export function parseWallet(result) {
  const account = result && Array.isArray(result.list) ? result.list[0] : undefined;
  if (!account || typeof account !== 'object') throw new BybitError('bad_reply', BAD_REPLY);
  const coins = (Array.isArray(account.coin) ? account.coin : [])
    .filter((entry) => entry && typeof entry === 'object')
    .map((entry) => ({ coin: String(entry.coin ?? ''), amount: num(entry.walletBalance), usd: num(entry.usdValue) }))
    .filter((c) => Number.isFinite(c.amount) && c.amount !== 0);
  const worth = (c) => (Number.isNaN(c.usd) ? 0 : c.usd);
  // Array sort is stable, so ties keep Bybit EU's order.
  coins.sort((a, b) => worth(b) - worth(a));
  const total = num(account.totalEquity);
  return { totalUsd: Number.isFinite(total) ? total : null, coins };
}

/** The taker fee in percent (0.001 gives 0.1), or null when missing or outside 0 to 2 %. */
export function parseTakerFee(result) {
  const first = result && Array.isArray(result.list) ? result.list[0] : undefined;
  const rate = num(first && first.takerFeeRate);
  if (!(rate >= 0 && rate <= 0.02)) return null;
  // + 0 turns a rate of "-0" into 0.
  return Math.round(rate * 1e6) / 1e4 + 0;
}

/**
 * @param {ReturnType<typeof createClient>} client
 * @param {(info: any) => string | null} problemOf
 */
async function readWith(client, problemOf) {
  const info = await client.privateGet('/v5/user/query-api');
  const problem = problemOf(info);
  if (problem) throw new BybitError('unsafe_key', problem);
  const wallet = parseWallet(await client.privateGet('/v5/account/wallet-balance', { accountType: 'UNIFIED' }));
  let feePct = null;
  try {
    feePct = parseTakerFee(await client.privateGet('/v5/account/fee-rate', { category: 'spot', symbol: 'BTCUSDC' }));
  } catch {
    // The balance is still worth showing without the fee.
  }
  return { info, totalUsd: wallet.totalUsd, coins: wallet.coins, feePct };
}

/**
 * The read-only account reading: refuses a key that isn't read-only.
 * @param {ReturnType<typeof createClient>} client
 */
export async function readAccount(client) {
  const { totalUsd, coins, feePct } = await readWith(client, keyProblem);
  return { totalUsd, coins, feePct };
}

/**
 * The check of a key meant for real orders: the account reading plus its USDC and warnings.
 * @param {ReturnType<typeof createClient>} client
 */
export async function checkTradeKey(client) {
  const { info, totalUsd, coins, feePct } = await readWith(client, tradeKeyProblem);
  const usdcCoin = coins.find((c) => c.coin === QUOTE);
  return { totalUsd, coins, feePct, usdc: usdcCoin ? usdcCoin.amount : 0, warnings: tradeKeyWarnings(info) };
}

/**
 * Calls beat every ms milliseconds on the page's worker clock (or its own timers).
 * @param {() => void} beat @param {number} ms @param {Clock} [clock]
 */
export function createHeartbeat(beat, ms, clock = pageClock()) {
  let id = clock.setInterval(beat, ms);
  return {
    stop() {
      if (id === null) return;
      clock.clearInterval(id);
      id = null;
    },
  };
}

const noop = () => {};

/**
 * Bybit EU's prices, one ticker read every few seconds, behind the common feed interface.
 * @param {{
 *   client: ReturnType<typeof createClient>,
 *   cashLike?: Set<string>,
 *   onPairs?: (pairs: Record<string, any>) => void,
 *   onQuote?: (symbol: string, quote: ReturnType<typeof parseTicker>, now: number) => void,
 *   onStatus?: (status: 'connecting' | 'live' | 'offline', error?: BybitError) => void,
 *   heartbeat?: (beat: () => void, ms: number) => { stop: () => void },
 *   now?: () => number,
 *   clock?: Clock,
 * }} options
 */
export function createFeed({ client, cashLike = new Set(), onPairs = noop, onQuote = noop, onStatus = noop, heartbeat, now = Date.now, clock }) {
  const makeBeat = heartbeat || ((beat, ms) => createHeartbeat(beat, ms, clock || pageClock()));
  let run = 0;
  let busy = false;
  let nextAt = 0;
  let failures = 0;
  let live = false;
  /** @type {Map<string, string> | null} Bybit EU symbol to pair symbol */
  let symbols = null;
  /** @type {{ stop: () => void } | null} */
  let beat = null;

  /** @param {number} mine the run this poll belongs to */
  async function poll(mine) {
    if (mine !== run || busy || now() < nextAt) return;
    busy = true;
    try {
      if (!symbols) {
        const instruments = await client.publicGet('/v5/market/instruments-info', { category: 'spot' });
        if (mine !== run) return;
        const pairs = parseInstruments(instruments && instruments.list, cashLike);
        const keys = Object.keys(pairs);
        if (keys.length === 0) throw new BybitError('empty', EMPTY);
        symbols = new Map(keys.map((pair) => [pairs[pair].venueSymbol, pair]));
        onPairs(pairs);
      }
      const tickers = await client.publicGet('/v5/market/tickers', { category: 'spot' });
      if (mine !== run) return;
      failures = 0;
      if (!live) {
        live = true;
        onStatus('live');
      }
      const at = now();
      const list = tickers && Array.isArray(tickers.list) ? tickers.list : [];
      for (const entry of list) {
        const pair = entry && symbols.get(entry.symbol);
        if (pair) onQuote(pair, parseTicker(entry), at);
      }
      nextAt = at + POLL_MS - POLL_SLACK_MS;
    } catch (error) {
      if (mine !== run) return;
      failures += 1;
      // One lost read while live is not worth a report; the next poll usually works.
      if (!live || failures >= 2) {
        live = false;
        onStatus('offline', error);
      }
      nextAt = now() + Math.min(MAX_BACKOFF_MS, POLL_MS * 2 ** (failures - 1));
    } finally {
      if (mine === run) busy = false;
    }
  }

  function start() {
    run += 1;
    busy = false;
    nextAt = 0;
    failures = 0;
    live = false;
    symbols = null;
    if (beat) beat.stop();
    onStatus('connecting');
    const mine = run;
    beat = makeBeat(() => { poll(mine); }, HEARTBEAT_MS);
    poll(mine);
  }

  function stop() {
    run += 1;
    if (beat) beat.stop();
    beat = null;
  }

  function wake() {
    if (!beat || live) return;
    nextAt = 0;
    failures = 0;
    poll(run);
  }

  return { start, stop, wake };
}
