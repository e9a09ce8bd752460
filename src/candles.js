// Price candles for the coin screen: from Kraken, from Bybit EU, made up for the demo, or built from
// prices heard since the app opened. Also the exchanges' candle readers and the chart's sums.
import { KRAKEN_REST as KRAKEN_ORIGIN, KRAKEN_WS } from './endpoints.js';
import { pageTimers } from './clock.js';

/**
 * A candle: `t` the start of its period (ms), prices in dollars.
 * @typedef {{ t: number, o: number, h: number, l: number, c: number }} Candle
 * @typedef {'loading' | 'ok' | 'failed'} LoadState
 * @typedef {{ state: LoadState, older: LoadState }} SourceInfo
 * @typedef {{ rows: () => Candle[], info: () => SourceInfo, stop: () => void }} Source
 */

/** Minutes in one chart candle. */
export const INTERVALS = Object.freeze([1, 5, 15, 60]);
export const KEEP = 300;
/** Minutes of made-up past for a demo coin: enough for 120 one-hour candles. */
export const DEMO_PAST = 7200;
const DEMO_KEEP = DEMO_PAST + 600;
export const KRAKEN_REST = KRAKEN_ORIGIN + '/0/public/OHLC';
const MINUTE = 60000;
const SILENCE_MS = 20000;
const WATCH_MS = 5000;
const REST_TIMEOUT_MS = 10000;
const RECORDER_GAP_MS = 3 * MINUTE;
const OPEN = 1; // WebSocket.OPEN

const noop = () => {};

/** A candle the chart can draw: finite prices, a positive low, high not below low. */
function good(c) {
  return !!c && Number.isFinite(c.t) && Number.isFinite(c.o) && Number.isFinite(c.h) && Number.isFinite(c.c)
    && c.l > 0 && c.h >= c.l;
}

/** An exchange's number, text or not; an empty text or null is missing, not 0. */
function num(value) {
  return value === null || value === '' ? NaN : Number(value);
}

function candle(t, o, h, l, c) {
  return { t: num(t), o: num(o), h: num(h), l: num(l), c: num(c) };
}

/**
 * The list with every good incoming candle put in (replacing one with the same start), newest `keep`.
 * @param {Candle[]} list
 * @param {Candle[]} incoming
 * @returns {Candle[]}
 */
export function merge(list, incoming, keep = KEEP) {
  const byStart = new Map();
  for (const c of list || []) byStart.set(c.t, c);
  for (const c of incoming || []) if (good(c)) byStart.set(c.t, c);
  const out = [...byStart.values()].sort((a, b) => a.t - b.t);
  return out.length > keep ? out.slice(out.length - keep) : out;
}

/**
 * Files one price into the list's newest candle of `periodMs`, or opens the next one. Changes the list.
 * @param {Candle[]} list
 * @returns {Candle[]}
 */
export function addPrice(list, t, price, periodMs, keep = KEEP) {
  if (!(price > 0) || !Number.isFinite(t)) return list;
  const start = Math.floor(t / periodMs) * periodMs;
  const last = list[list.length - 1];
  // A late price for a period already closed is dropped rather than reopening it.
  if (last && last.t > start) return list;
  if (last && last.t === start) {
    if (price > last.h) last.h = price;
    if (price < last.l) last.l = price;
    last.c = price;
    return list;
  }
  list.push({ t: start, o: price, h: price, l: price, c: price });
  if (list.length > keep) list.splice(0, list.length - keep);
  return list;
}

/**
 * Longer candles from shorter ones: 10:00 to 10:14 at one minute gives 10:00, 10:05, 10:10 at five.
 * @param {Candle[]} list
 * @returns {Candle[]}
 */
export function aggregate(list, periodMs) {
  /** @type {Candle[]} */
  const out = [];
  let last = null;
  for (const c of list) {
    const start = Math.floor(c.t / periodMs) * periodMs;
    if (last && last.t === start) {
      if (c.h > last.h) last.h = c.h;
      if (c.l < last.l) last.l = c.l;
      last.c = c.c;
    } else {
      last = { t: start, o: c.o, h: c.h, l: c.l, c: c.c };
      out.push(last);
    }
  }
  return out;
}

/** One-minute candles of the prices the app has heard, per coin. */
export function recorder(keep = KEEP, gapMs = RECORDER_GAP_MS) {
  /** @type {Map<string, Candle[]>} */
  let coins = new Map();
  let lastHeard = null;
  return {
    add(symbol, t, price) {
      // After a long silence (asleep or offline) old candles would sit beside new ones.
      if (lastHeard !== null && t - lastHeard > gapMs) coins = new Map();
      if (Number.isFinite(t)) lastHeard = t;
      let list = coins.get(symbol);
      if (!list) {
        list = [];
        coins.set(symbol, list);
      }
      addPrice(list, t, price, MINUTE, keep);
    },
    /** @returns {Candle[]} */
    rows(symbol, periodMs) {
      const list = coins.get(symbol);
      return list ? aggregate(list, periodMs) : [];
    },
    clear() {
      coins = new Map();
      lastHeard = null;
    },
  };
}

/**
 * Candles of one coin and interval from a Kraken "ohlc" message's `data`.
 * @returns {Candle[]}
 */
export function parseKrakenWs(data, symbol, interval) {
  if (!Array.isArray(data)) return [];
  const out = [];
  for (const e of data) {
    if (!e || e.symbol !== symbol || Number(e.interval) !== interval || typeof e.interval_begin !== 'string') continue;
    // Kraken writes nine decimals of a second; the date reader takes three.
    const t = Date.parse(e.interval_begin.replace(/(\.\d{3})\d+/, '$1'));
    const c = candle(t, e.open, e.high, e.low, e.close);
    if (good(c)) out.push(c);
  }
  return out;
}

/** Kraken's older pair name for REST: BTC/USD is XBTUSD, DOGE/USD is XDGUSD. */
export function krakenRestPair(symbol) {
  const [base, quote = ''] = String(symbol).split('/');
  const older = base === 'BTC' ? 'XBT' : base === 'DOGE' ? 'XDG' : base;
  return older + quote;
}

/**
 * Candles of a Kraken REST OHLC answer; none when Kraken reports an error.
 * @returns {Candle[]}
 */
export function parseKrakenRest(body) {
  if (!body || typeof body !== 'object') return [];
  if (Array.isArray(body.error) && body.error.length > 0) return [];
  const result = body.result;
  if (!result || typeof result !== 'object') return [];
  const key = Object.keys(result).find((k) => k !== 'last');
  const rows = key === undefined ? null : result[key];
  if (!Array.isArray(rows)) return [];
  const out = [];
  for (const r of rows) {
    if (!Array.isArray(r)) continue;
    const c = candle(Number(r[0]) * 1000, r[1], r[2], r[3], r[4]);
    if (good(c)) out.push(c);
  }
  return out;
}

/**
 * Candles of a Bybit EU kline `result`, turned oldest first (Bybit EU sends the newest first).
 * @returns {Candle[]}
 */
export function parseBybit(result) {
  const rows = result && result.list;
  if (!Array.isArray(rows)) return [];
  const out = [];
  for (const r of rows) {
    if (!Array.isArray(r)) continue;
    const c = candle(r[0], r[1], r[2], r[3], r[4]);
    if (good(c)) out.push(c);
  }
  return out.reverse();
}

/** 32-bit FNV-1a of a text's character codes. */
function fnv1a(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

/** Mulberry32: repeatable numbers in [0, 1) from a 32-bit seed. */
export function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A repeatable made-up past of one-minute candles, oldest first, ending the minute before `endTime`
 * with a close at `endPrice`.
 * @returns {Candle[]}
 */
export function demoPast(seedText, endPrice, endTime, count = DEMO_PAST) {
  const r = mulberry32(fnv1a(String(seedText)));
  const end = Math.floor(endTime / MINUTE) * MINUTE;
  let close = endPrice;
  const out = new Array(count);
  for (let i = 1; i <= count; i++) {
    let open = close / (1 + (r() - 0.5) * 0.012);
    // Pull back towards the end price so the past cannot wander off.
    open += (endPrice - open) * 0.002;
    const h = Math.max(open, close) * (1 + r() * 0.003);
    const l = Math.min(open, close) * (1 - r() * 0.003);
    out[count - i] = { t: end - i * MINUTE, o: open, h, l, c: close };
    close = open;
  }
  return out;
}

/** The demo's candles, symbol to one-minute candles; emptied when the page starts a mode. */
const demoStore = new Map();

export function clearDemo() {
  demoStore.clear();
}

/**
 * Made-up candles for a demo coin: its repeatable past, then the prices the bot has seen.
 * @param {{ symbol: string, interval: number, history: () => Array<{ t: number, price: number }> | undefined }} options
 * @returns {Source}
 */
export function demoSource({ symbol, interval, history }) {
  return {
    rows() {
      const samples = (history && history()) || [];
      let stored = demoStore.get(symbol);
      if (!stored) {
        if (samples.length === 0) return [];
        stored = demoPast(symbol, samples[0].price, samples[0].t);
        demoStore.set(symbol, stored);
      }
      const newestStart = stored.length ? stored[stored.length - 1].t : -Infinity;
      for (const s of samples) if (s.t >= newestStart) addPrice(stored, s.t, s.price, MINUTE, DEMO_KEEP);
      const rows = aggregate(stored, interval * MINUTE);
      return rows.length > KEEP ? rows.slice(rows.length - KEEP) : rows;
    },
    info: () => ({ state: 'ok', older: 'ok' }),
    stop: noop,
  };
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * Kraken's candles of one coin: the newest live over the WebSocket, the older ones over REST.
 * Timers are the page's own: a source lives only while the coin screen is open.
 * @param {{ symbol: string, interval: number, stock?: boolean, onData?: () => void, WebSocket?: any,
 *   fetch?: typeof fetch, retryMs?: number, timers?: any, now?: () => number }} options
 * @returns {Source}
 */
export function krakenSource(options) {
  const { symbol, interval, stock = false } = options;
  const onData = options.onData || noop;
  const Socket = options.WebSocket || globalThis.WebSocket;
  const fetchFn = options.fetch || globalThis.fetch;
  const retryMs = options.retryMs ?? 5000;
  const timers = options.timers || pageTimers();
  const now = options.now || Date.now;

  /** @type {Candle[]} */
  let list = [];
  /** @type {LoadState} */
  let state = 'loading';
  /** @type {LoadState} */
  let older = 'loading';
  let stopped = false;
  let socket = null;
  let heardAt = 0;
  let retryTimer = null;

  function connect() {
    retryTimer = null;
    if (stopped) return;
    let ws;
    try {
      ws = new Socket(KRAKEN_WS);
    } catch {
      lost();
      return;
    }
    socket = ws;
    heardAt = now();
    ws.onopen = () => {
      if (ws !== socket || ws.readyState !== OPEN) return;
      ws.send(JSON.stringify({ method: 'subscribe', params: { channel: 'ohlc', symbol: [symbol], interval, snapshot: true } }));
    };
    ws.onmessage = (event) => {
      if (ws !== socket) return;
      heardAt = now();
      const msg = parseJson(event.data);
      if (!msg || typeof msg !== 'object') return;
      if (msg.channel === 'ohlc') {
        const fresh = parseKrakenWs(msg.data, symbol, interval);
        if (fresh.length === 0) return;
        list = merge(list, fresh);
        state = 'ok';
        onData();
      } else if (msg.method === 'subscribe' && msg.success === false) {
        state = 'failed';
        onData();
      }
    };
    ws.onclose = () => {
      if (ws === socket) lost();
    };
  }

  function lost() {
    const ws = socket;
    socket = null;
    if (ws) ws.close();
    if (state === 'loading') state = 'failed';
    onData();
    retryTimer = timers.setTimeout(connect, retryMs);
  }

  const watchdog = timers.setInterval(() => {
    if (socket && now() - heardAt > SILENCE_MS) lost();
  }, WATCH_MS);

  async function loadOlder() {
    const query = new URLSearchParams({ pair: krakenRestPair(symbol), interval: String(interval) });
    if (stock) query.set('asset_class', 'tokenized_asset');
    try {
      const res = await fetchFn(KRAKEN_REST + '?' + query, {
        cache: 'no-store',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
        signal: AbortSignal.timeout(REST_TIMEOUT_MS),
      });
      const rows = res.ok ? parseKrakenRest(await res.json()) : [];
      if (stopped) return;
      if (rows.length > 0) {
        // Where both have a candle the live one wins.
        list = merge(rows, list);
        older = 'ok';
      } else {
        older = 'failed';
      }
    } catch {
      older = 'failed';
    }
    if (!stopped) onData();
  }

  connect();
  loadOlder();

  return {
    rows: () => list,
    info: () => ({ state: older === 'ok' ? 'ok' : state, older }),
    stop() {
      stopped = true;
      timers.clearInterval(watchdog);
      if (retryTimer !== null) timers.clearTimeout(retryTimer);
      retryTimer = null;
      const ws = socket;
      socket = null;
      if (ws) ws.close();
    },
  };
}

/**
 * Bybit EU's candles of one coin, read again every `everyMs`.
 * @param {{ client: { publicGet: (path: string, params: object) => Promise<any> }, venueSymbol: string,
 *   interval: number, onData?: () => void, everyMs?: number, timers?: any }} options
 * @returns {Source}
 */
export function bybitSource(options) {
  const { client, venueSymbol, interval } = options;
  const onData = options.onData || noop;
  const everyMs = options.everyMs ?? 5000;
  const timers = options.timers || pageTimers();

  /** @type {Candle[]} */
  let list = [];
  /** @type {LoadState} */
  let state = 'loading';
  let stopped = false;
  let timer = null;

  async function read() {
    timer = null;
    if (stopped) return;
    try {
      const result = await client.publicGet('/v5/market/kline', {
        category: 'spot', symbol: venueSymbol, interval: String(interval), limit: 200,
      });
      if (stopped) return;
      list = merge(list, parseBybit(result));
      state = list.length > 0 ? 'ok' : 'failed';
    } catch {
      if (stopped) return;
      // A failed read keeps candles already shown.
      if (list.length === 0) state = 'failed';
    }
    onData();
    timer = timers.setTimeout(read, everyMs);
  }

  read();

  return {
    rows: () => list,
    info: () => ({ state, older: state }),
    stop() {
      stopped = true;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
  };
}

/**
 * The price range of a chart, `bottom` to `top`, or null without candles. Levels near the candles
 * stretch it; farther ones are left for the chart's edge.
 * @param {Candle[]} candles
 * @param {number[]} [levels]
 * @returns {{ bottom: number, top: number } | null}
 */
export function priceRange(candles, levels = []) {
  if (!candles || candles.length === 0) return null;
  let low = Infinity;
  let high = -Infinity;
  for (const c of candles) {
    if (c.l < low) low = c.l;
    if (c.h > high) high = c.h;
  }
  // A tiny wiggle must not look like a big move.
  const least = high * 0.01;
  if (high - low < least) {
    const middle = (low + high) / 2;
    low = middle - least / 2;
    high = middle + least / 2;
  }
  const span = high - low;
  const from = low - 0.9 * span;
  const to = high + 0.9 * span;
  for (const v of levels || []) {
    if (!(v > from && v < to)) continue;
    if (v < low) low = v;
    if (v > high) high = v;
  }
  const pad = (high - low) * 0.07;
  return { bottom: Math.max(0, low - pad), top: high + pad };
}

/**
 * Round grid prices between low and high: 0 to 10 with a count of 4 gives 0, 2.5, 5, 7.5, 10.
 * @returns {number[]}
 */
export function niceTicks(low, high, count = 4) {
  const raw = (high - low) / count;
  if (!(raw > 0) || !Number.isFinite(raw)) return [];
  let size = 10 ** Math.floor(Math.log10(raw));
  if (size * 10 <= raw) size *= 10;
  const step = size * [1, 2, 2.5, 5, 10].find((m) => size * m >= raw);
  const round = (v) => Number(v.toPrecision(12));
  const out = [];
  // The small nudge keeps a tick sitting exactly on low from being lost to rounding.
  const first = Math.ceil(low / step - 1e-9);
  for (let i = first; ; i++) {
    const v = round(i * step);
    if (v > high) break;
    out.push(v);
  }
  return out;
}

/** The price at which the coin counts as a jump now; a negative line gives the buy line for drops. */
export function jumpPrice(mid, changePct, jumpPct) {
  return (mid / (1 + changePct / 100)) * (1 + jumpPct / 100);
}

/**
 * Moves labels apart: each item's wanted `y` becomes an `at` at least `gap` from its neighbours,
 * kept between top and bottom. Items come back in the order given.
 * @template {{ y: number }} T
 * @param {T[]} items
 * @returns {Array<T & { at: number }>}
 */
export function spread(items, gap, top, bottom) {
  const order = items.map((item, index) => ({ index, y: item.y, at: item.y })).sort((a, b) => a.y - b.y);
  for (let i = 0; i < order.length; i++) {
    order[i].at = i === 0 ? Math.max(order[i].y, top) : Math.max(order[i].y, order[i - 1].at + gap);
  }
  for (let i = order.length - 1; i >= 0; i--) {
    order[i].at = i === order.length - 1 ? Math.min(order[i].at, bottom) : Math.min(order[i].at, order[i + 1].at - gap);
  }
  const at = new Array(items.length);
  for (const o of order) at[o.index] = o.at;
  return items.map((item, i) => ({ ...item, at: at[i] }));
}
