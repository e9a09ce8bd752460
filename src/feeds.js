// Price sources of the page: Kraken's live WebSocket feed and the made-up demo market.
// Every source calls the same handlers: onPairs, onPairStatus, onQuote, onStatus, onStocks.
import { KRAKEN_WS } from './endpoints.js';
import { pageTimers } from './clock.js';

/**
 * @typedef {{ base: string, qtyMin: number, costMin: number, qtyPrecision: number,
 *   online: boolean, stock?: true, venueSymbol?: string }} PairRecord
 * @typedef {Record<string, PairRecord>} Pairs
 * @typedef {{ bid: any, ask: any, volumeUsd: number, change24h: number | null }} RawQuote
 * @typedef {{ state: 'loading' | 'failed' | 'none' | 'ok' | 'refused', error?: string }} StockState
 * @typedef {{ setTimeout: Function, clearTimeout: Function, setInterval: Function, clearInterval: Function }} Clock
 */

export const KRAKEN_URL = KRAKEN_WS;
export const CHUNK = 100;
export const CHUNK_GAP_MS = 300;
export const SILENCE_MS = 20000;
export const WAKE_SILENCE_MS = 8000;
export const STOCKS_TIMEOUT_MS = 15000;
const WATCHDOG_MS = 5000;
const BACKOFF_MS = 1000;
const BACKOFF_MAX_MS = 30000;
const OPEN = 1; // WebSocket.OPEN

/**
 * A set whose entries are fixed: freezing a plain Set still lets `add`, `delete` and `clear` through.
 * @extends {Set<string>}
 */
class FixedSet extends Set {
  /** @param {Iterable<string>} values */
  constructor(values) {
    super();
    for (const value of values) super.add(value);
    Object.freeze(this);
  }

  /** @returns {never} */
  add() { throw new TypeError('This set cannot be changed.'); }

  /** @returns {never} */
  delete() { throw new TypeError('This set cannot be changed.'); }

  /** @returns {never} */
  clear() { throw new TypeError('This set cannot be changed.'); }
}

// Dollar-pegged and cash tickers: a jump in them is no trading signal. Read-only because the
// page publishes it, and a pair that slipped through would be offered for trading.
export const CASH_LIKE = new FixedSet([
  'USDT', 'USDC', 'DAI', 'PYUSD', 'TUSD', 'FDUSD', 'USDG', 'USDS', 'USDE', 'RLUSD',
  'USD1', 'USDD', 'GUSD', 'USDP', 'BUSD', 'LUSD', 'FRAX', 'USDQ', 'USDR', 'EURC',
  'EURT', 'EURQ', 'EURR', 'EUR', 'GBP', 'AUD', 'CAD', 'CHF', 'JPY', 'AED',
]);

const noop = () => {};

function numberOr0(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function isCashLike(base) {
  return CASH_LIKE.has(String(base).toUpperCase());
}

/** @returns {PairRecord} */
function pairRecord(entry, online) {
  return {
    base: String(entry.base),
    qtyMin: numberOr0(entry.qty_min),
    costMin: numberOr0(entry.cost_min),
    qtyPrecision: Number.isInteger(entry.qty_precision) ? entry.qty_precision : 8,
    online,
  };
}

/**
 * Online USD pairs of Kraken's instrument list, cash-like bases left out.
 * @returns {Pairs}
 */
export function parsePairs(list) {
  /** @type {Pairs} */
  const pairs = {};
  if (!Array.isArray(list)) return pairs;
  for (const e of list) {
    if (!e || e.quote !== 'USD' || e.status !== 'online' || typeof e.symbol !== 'string') continue;
    if (isCashLike(e.base)) continue;
    pairs[e.symbol] = pairRecord(e, true);
  }
  return pairs;
}

/**
 * Stock tokens: pairs of the wider list (tokenized assets included) that the crypto list lacks.
 * @param {any} list
 * @param {Set<string>} cryptoSymbols every symbol of the crypto list, whatever its status
 * @returns {Pairs}
 */
export function parseStockPairs(list, cryptoSymbols) {
  /** @type {Pairs} */
  const pairs = {};
  if (!Array.isArray(list)) return pairs;
  for (const e of list) {
    if (!e || e.quote !== 'USD' || typeof e.symbol !== 'string' || cryptoSymbols.has(e.symbol)) continue;
    if (e.status === 'delisted' || e.status === 'work_in_progress') continue;
    if (isCashLike(e.base)) continue;
    pairs[e.symbol] = { ...pairRecord(e, e.status === 'online'), stock: true };
  }
  return pairs;
}

/**
 * One ticker entry to a raw quote; bid and ask pass unchecked (quote cleaning judges them).
 * @returns {RawQuote}
 */
export function parseTicker(entry) {
  const volumeUsd = Number(entry.volume) * Number(entry.vwap);
  return {
    bid: entry.bid,
    ask: entry.ask,
    volumeUsd: Number.isFinite(volumeUsd) ? volumeUsd : 0,
    change24h: typeof entry.change_pct === 'number' && !Number.isNaN(entry.change_pct) ? entry.change_pct : null,
  };
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function instrumentRequest(withStocks) {
  const params = withStocks ? { channel: 'instrument', include_tokenized_assets: true } : { channel: 'instrument' };
  return JSON.stringify({ method: 'subscribe', params });
}

/**
 * Live prices from Kraken's public WebSocket v2 feed.
 * @param {{ onPairs?: (pairs: Pairs) => void, onPairStatus?: (symbol: string, online: boolean) => void,
 *   onQuote?: (symbol: string, quote: RawQuote, now: number) => void,
 *   onStatus?: (value: 'connecting' | 'live' | 'offline') => void, onStocks?: (info: StockState) => void,
 *   WebSocket?: any, clock?: Clock, now?: () => number }} [options]
 */
export function createKrakenFeed(options = {}) {
  const onPairs = options.onPairs || noop;
  const onPairStatus = options.onPairStatus || noop;
  const onQuote = options.onQuote || noop;
  const onStatus = options.onStatus || noop;
  const onStocks = options.onStocks || noop;
  const Socket = options.WebSocket || globalThis.WebSocket;
  const clock = options.clock || pageTimers();
  const now = options.now || Date.now;

  let socket = null;
  let stockSocket = null;
  let stockTimer = null;
  let stopped = true;
  let attempts = 0;
  let retryTimer = null;
  let watchdog = null;
  /** @type {Set<any>} */
  const sendTimers = new Set();
  let lastMessageAt = 0;
  /** @type {Pairs} */
  let known = {};
  let live = false;

  function open() {
    if (stopped) return;
    onStatus('connecting');
    let ws;
    try {
      ws = new Socket(KRAKEN_URL);
    } catch {
      drop();
      return;
    }
    socket = ws;
    lastMessageAt = now();
    ws.onopen = () => {
      if (ws === socket) ws.send(instrumentRequest(false));
    };
    ws.onmessage = (event) => {
      if (ws !== socket) return;
      lastMessageAt = now();
      handle(event.data);
    };
    ws.onclose = () => {
      if (ws === socket) drop();
    };
    if (watchdog !== null) clock.clearInterval(watchdog);
    // Kraken sends a heartbeat every second, so a long silence means a dead connection.
    watchdog = clock.setInterval(() => {
      if (now() - lastMessageAt > SILENCE_MS) drop();
    }, WATCHDOG_MS);
  }

  function handle(text) {
    const msg = parseJson(text);
    if (!msg || typeof msg !== 'object') return;
    if (msg.channel === 'instrument') {
      const list = msg.data && msg.data.pairs;
      if (msg.type === 'snapshot') {
        known = parsePairs(list);
        const symbols = Object.keys(known);
        if (symbols.length === 0) return;
        onPairs(known);
        subscribeTickers(symbols);
        const everySymbol = new Set();
        for (const e of list) if (e && typeof e.symbol === 'string') everySymbol.add(e.symbol);
        loadStocks(everySymbol);
      } else if (Array.isArray(list)) {
        for (const e of list) {
          if (e && Object.hasOwn(known, e.symbol) && e.status !== undefined) onPairStatus(e.symbol, e.status === 'online');
        }
      }
      return;
    }
    if (msg.channel === 'ticker' && Array.isArray(msg.data)) {
      if (!live) {
        live = true;
        attempts = 0;
        onStatus('live');
      }
      const at = now();
      for (const entry of msg.data) {
        // A quote handler may stop the feed; the rest of the message is then dropped.
        if (stopped || !entry || !Object.hasOwn(known, entry.symbol)) continue;
        onQuote(entry.symbol, parseTicker(entry), at);
      }
      return;
    }
    if (msg.method === 'subscribe' && msg.success === false) {
      const pair = typeof msg.symbol === 'string' && Object.hasOwn(known, msg.symbol) ? known[msg.symbol] : null;
      if (pair && pair.stock) onStocks({ state: 'refused', error: msg.error == null ? '' : String(msg.error) });
      const detail = msg.symbol == null ? [] : [msg.symbol];
      console.warn('Kraken refused a subscription:', msg.error, ...detail);
    }
  }

  function subscribeTickers(symbols) {
    for (let i = 0; i * CHUNK < symbols.length; i++) {
      const chunk = symbols.slice(i * CHUNK, (i + 1) * CHUNK);
      const send = () => {
        if (socket && socket.readyState === OPEN) {
          socket.send(JSON.stringify({ method: 'subscribe', params: { channel: 'ticker', symbol: chunk } }));
        }
      };
      if (i === 0) {
        send();
        continue;
      }
      const timer = clock.setTimeout(() => {
        sendTimers.delete(timer);
        send();
      }, i * CHUNK_GAP_MS);
      sendTimers.add(timer);
    }
  }

  function closeStocks() {
    if (stockTimer !== null) clock.clearTimeout(stockTimer);
    stockTimer = null;
    const ws = stockSocket;
    stockSocket = null;
    if (ws) ws.close();
  }

  function loadStocks(cryptoSymbols) {
    closeStocks();
    onStocks({ state: 'loading' });
    let ws;
    try {
      ws = new Socket(KRAKEN_URL);
    } catch {
      onStocks({ state: 'failed' });
      return;
    }
    stockSocket = ws;
    const finish = (list) => {
      if (ws !== stockSocket) return;
      closeStocks();
      if (!list) {
        onStocks({ state: 'failed' });
        return;
      }
      const stocks = parseStockPairs(list, cryptoSymbols);
      const symbols = Object.keys(stocks);
      if (symbols.length === 0) {
        onStocks({ state: 'none' });
        return;
      }
      Object.assign(known, stocks);
      onPairs(known);
      onStocks({ state: 'ok' });
      subscribeTickers(symbols);
    };
    stockTimer = clock.setTimeout(() => finish(null), STOCKS_TIMEOUT_MS);
    ws.onopen = () => {
      if (ws === stockSocket) ws.send(instrumentRequest(true));
    };
    ws.onmessage = (event) => {
      const msg = parseJson(event.data);
      if (!msg || typeof msg !== 'object') return;
      if (msg.channel === 'instrument' && msg.type === 'snapshot') {
        const list = msg.data && msg.data.pairs;
        finish(Array.isArray(list) ? list : []);
      } else if (msg.method === 'subscribe' && msg.success === false) {
        finish(null);
      }
    };
    ws.onclose = () => finish(null);
  }

  function cleanUp() {
    closeStocks();
    if (watchdog !== null) clock.clearInterval(watchdog);
    watchdog = null;
    for (const timer of sendTimers) clock.clearTimeout(timer);
    sendTimers.clear();
    live = false;
    const ws = socket;
    socket = null;
    if (ws) ws.close();
  }

  function cancelRetry() {
    if (retryTimer !== null) clock.clearTimeout(retryTimer);
    retryTimer = null;
  }

  function drop() {
    cleanUp();
    if (stopped) return;
    onStatus('offline');
    cancelRetry();
    const wait = Math.min(BACKOFF_MAX_MS, BACKOFF_MS * 2 ** attempts);
    attempts++;
    retryTimer = clock.setTimeout(() => {
      retryTimer = null;
      open();
    }, wait);
  }

  return {
    start() {
      stopped = false;
      attempts = 0;
      cancelRetry();
      cleanUp();
      open();
    },
    stop() {
      stopped = true;
      cancelRetry();
      cleanUp();
    },
    wake() {
      if (stopped) return;
      // A connection that is still talking is left alone.
      if (socket && now() - lastMessageAt < WAKE_SILENCE_MS) return;
      cancelRetry();
      attempts = 0;
      cleanUp();
      open();
    },
  };
}

/** Invented coins and their starting prices in dollars, in this order. */
export const DEMO_COINS = Object.freeze([
  { name: 'ALFA', price: 0.052 }, { name: 'BRAVO', price: 0.41 }, { name: 'CHARLIE', price: 1.23 },
  { name: 'DELTA', price: 3.5 }, { name: 'ECHO', price: 8.2 }, { name: 'FOXTROT', price: 15.4 },
  { name: 'GOLF', price: 42.7 }, { name: 'HOTEL', price: 96.1 }, { name: 'INDIA', price: 183 },
  { name: 'JULIETT', price: 640 }, { name: 'KILO', price: 2410 }, { name: 'LIMA', price: 0.0021 },
].map((coin) => Object.freeze(coin)));
const DEMO_TICK_MS = 1000;
// The first jump comes just after the quote cleaning's 30-second warm-up.
const DEMO_FIRST_JUMP = 34;

/**
 * A made-up market that is a fair game: every move is as likely to go for the trader as against.
 * @param {{ onPairs?: (pairs: Pairs) => void, onQuote?: (symbol: string, quote: RawQuote, now: number) => void,
 *   onStatus?: (value: 'live') => void, random?: () => number, clock?: Clock, now?: () => number }} [options]
 */
export function createDemoFeed(options = {}) {
  const onPairs = options.onPairs || noop;
  const onQuote = options.onQuote || noop;
  const onStatus = options.onStatus || noop;
  const random = options.random || Math.random;
  const clock = options.clock || pageTimers();
  const now = options.now || Date.now;

  const between = (a, b) => a + random() * (b - a);
  const swing = (size) => (random() * 2 - 1) * size;
  let coins = [];
  let countdown = 0;
  let ticker = null;
  let running = false;

  function reset() {
    coins = DEMO_COINS.map(({ name, price }) => {
      const dayOpen = price / (1 + between(-0.04, 0.04));
      const volumeUsd = between(1e6, 4e7);
      const spread = between(0.0004, 0.002);
      return { symbol: name + '/USD', base: name, price, dayOpen, volumeUsd, spread, jump: 0, hotFor: 0 };
    });
    countdown = DEMO_FIRST_JUMP;
  }

  function tick() {
    countdown--;
    if (countdown <= 0) {
      const calm = coins.filter((c) => c.hotFor === 0);
      if (calm.length > 0) {
        const coin = calm[Math.floor(random() * calm.length)];
        coin.jump = (random() < 0.5 ? 1 : -1) * between(0.04, 0.08);
        // Half the jumps are real moves; the others come with a minute or so of wild trading.
        coin.hotFor = random() < 0.5 ? 0 : Math.round(between(60, 100));
      }
      countdown = Math.round(between(8, 16));
    }
    for (const c of coins) {
      c.price *= 1 + (c.jump || (c.hotFor > 0 ? swing(0.016) : swing(0.0006)));
      c.jump = 0;
      if (c.hotFor > 0) c.hotFor--;
    }
    emit();
  }

  function emit() {
    const at = now();
    for (const c of coins) {
      // A quote handler may stop the feed; the rest of the tick is then dropped.
      if (!running) return;
      onQuote(c.symbol, {
        bid: c.price * (1 - c.spread / 2),
        ask: c.price * (1 + c.spread / 2),
        volumeUsd: c.volumeUsd,
        change24h: (c.price / c.dayOpen - 1) * 100,
      }, at);
    }
  }

  return {
    start() {
      if (ticker !== null) clock.clearInterval(ticker);
      reset();
      running = true;
      /** @type {Pairs} */
      const pairs = {};
      for (const c of coins) pairs[c.symbol] = { base: c.base, qtyMin: 0, costMin: 0, qtyPrecision: 8, online: true };
      onPairs(pairs);
      onStatus('live');
      emit();
      ticker = clock.setInterval(tick, DEMO_TICK_MS);
    },
    stop() {
      running = false;
      if (ticker !== null) clock.clearInterval(ticker);
      ticker = null;
    },
  };
}
