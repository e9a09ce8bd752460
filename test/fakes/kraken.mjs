// A fake Kraken for tests: the public WebSocket v2 feed and REST OHLC on one port, over plain
// ws:// and http:// or, with `tls`, over wss:// and https:// with a certificate made by openssl.
// Also a minimal WebSocket client with the browser's interface, and in-process fakes (a socket
// class and a manual clock) for unit tests.
//
//   const k = await startFakeKraken({ tls: false, pairs, stocks, heartbeatMs: 1000, streamMs: 0, seed: 1 });
//   k.url, k.restUrl, k.port                 addresses (ws://127.0.0.1:PORT/v2, http://127.0.0.1:PORT)
//   k.sendTicker('BTC/USD', { bid, ask })    a ticker update to every connection subscribed to it
//   k.sendInstrumentUpdate([{ symbol, status }])   an instrument update to every connection
//   k.sendOhlc('BTC/USD', 1, candle)         an ohlc update to connections subscribed to it
//   k.sendRaw(obj | text)                    anything, to every connection
//   k.refuse('BTC/USD' | 'instrument' | 'stocks' | 'ticker' | 'ohlc')   refuse such subscriptions
//   k.ignore(same names)                     never answer such subscriptions
//   k.silence(true | false)                  send nothing at all (heartbeats included) while true
//   k.drop()                                 cut every connection without a closing handshake
//   k.received                               every request, as { conn, msg }
//   k.restRequests                           every OHLC query, as a plain object
//   k.connections()                          number of open WebSocket connections
//   k.whenConnections(n, ms)                 resolves once exactly n WebSocket connections are open
//   k.waitFor(pred, ms)                      resolves with the first request (old or new) matching pred
//   k.close()                                stops the server and removes the certificate
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import tls from 'node:tls';
import crypto from 'node:crypto';
import { EventEmitter } from 'node:events';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { mulberry32 } from '../../src/candles.js';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

/** Crypto pairs of the default market (one in maintenance, one cash-like). */
export const DEFAULT_PAIRS = Object.freeze([
  { symbol: 'BTC/USD', price: 60000 },
  { symbol: 'ETH/USD', price: 3000 },
  { symbol: 'SOL/USD', price: 150 },
  { symbol: 'DOGE/USD', price: 0.15 },
  { symbol: 'XRP/USD', price: 0.6 },
  { symbol: 'ADA/USD', price: 0.45, status: 'maintenance' },
  { symbol: 'USDT/USD', price: 1 },
]);
/** Tokenized stock pairs, listed only when the instrument request asks for them. */
export const DEFAULT_STOCKS = Object.freeze([
  { symbol: 'AAPLx/USD', price: 230 },
  { symbol: 'TSLAx/USD', price: 250 },
]);


// ---- WebSocket framing (RFC 6455), shared by the server and the client ----

function encodeFrame(opcode, payload, masked) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload ?? '');
  const len = body.length;
  const head = [0x80 | opcode];
  const maskBit = masked ? 0x80 : 0;
  if (len < 126) head.push(maskBit | len);
  else if (len < 65536) head.push(maskBit | 126, len >> 8, len & 255);
  else {
    head.push(maskBit | 127, 0, 0, 0, 0);
    head.push((len >>> 24) & 255, (len >>> 16) & 255, (len >>> 8) & 255, len & 255);
  }
  if (!masked) return Buffer.concat([Buffer.from(head), body]);
  const mask = crypto.randomBytes(4);
  const out = Buffer.alloc(len);
  for (let i = 0; i < len; i++) out[i] = body[i] ^ mask[i & 3];
  return Buffer.concat([Buffer.from(head), mask, out]);
}

/** Collects bytes and calls onFrame(opcode, payload) for each whole message. */
function frameReader(onFrame) {
  let buf = Buffer.alloc(0);
  let parts = [];
  let partOpcode = 0;
  return (chunk) => {
    buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;
    for (;;) {
      if (buf.length < 2) return;
      const fin = (buf[0] & 0x80) !== 0;
      const opcode = buf[0] & 0x0f;
      const masked = (buf[1] & 0x80) !== 0;
      let len = buf[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (buf.length < 4) return;
        len = buf.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (buf.length < 10) return;
        len = Number(buf.readBigUInt64BE(2));
        at = 10;
      }
      const maskAt = at;
      if (masked) at += 4;
      if (buf.length < at + len) return;
      let payload = buf.subarray(at, at + len);
      if (masked) {
        const mask = buf.subarray(maskAt, maskAt + 4);
        payload = Buffer.from(payload.map((b, i) => b ^ mask[i & 3]));
      }
      buf = buf.subarray(at + len);
      if (opcode >= 8) {
        onFrame(opcode, payload);
      } else if (!fin) {
        if (opcode !== 0) partOpcode = opcode;
        parts.push(payload);
      } else if (opcode === 0) {
        parts.push(payload);
        onFrame(partOpcode, Buffer.concat(parts));
        parts = [];
      } else {
        onFrame(opcode, payload);
      }
    }
  };
}

// ---- a minimal WebSocket client with the browser's interface ----

/**
 * new NodeWebSocket('ws://127.0.0.1:PORT/v2'): onopen, onmessage({ data }), onclose({ code }),
 * onerror, send(text), close(), readyState. Accepts any certificate (the fake's is self-made).
 */
export class NodeWebSocket {
  constructor(url) {
    const u = new URL(url);
    this.url = url;
    this.readyState = 0;
    this.onopen = null;
    this.onmessage = null;
    this.onclose = null;
    this.onerror = null;
    const secure = u.protocol === 'wss:';
    const port = Number(u.port) || (secure ? 443 : 80);
    const key = crypto.randomBytes(16).toString('base64');
    const socket = secure
      ? tls.connect({ host: u.hostname, port, servername: u.hostname, rejectUnauthorized: false })
      : net.connect({ host: u.hostname, port });
    this._socket = socket;
    let head = Buffer.alloc(0);
    let read = null;
    socket.on(secure ? 'secureConnect' : 'connect', () => {
      socket.write(`GET ${u.pathname}${u.search} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\n`
        + `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    socket.on('data', (chunk) => {
      if (read) return read(chunk);
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      const text = head.subarray(0, end).toString();
      const want = crypto.createHash('sha1').update(key + GUID).digest('base64');
      if (!/^HTTP\/1\.1 101/.test(text) || !text.includes(want)) {
        socket.destroy();
        return;
      }
      read = frameReader((opcode, payload) => this._frame(opcode, payload));
      this.readyState = 1;
      this.onopen?.({});
      const rest = head.subarray(end + 4);
      if (rest.length) read(rest);
    });
    socket.on('error', () => this.onerror?.({}));
    socket.on('close', () => this._closed(1006));
  }

  _frame(opcode, payload) {
    if (opcode === 1) this.onmessage?.({ data: payload.toString() });
    else if (opcode === 9) this._socket.write(encodeFrame(10, payload, true));
    else if (opcode === 8) {
      if (this.readyState === 1) this._socket.write(encodeFrame(8, payload, true));
      this._socket.end();
      this._closed(payload.length >= 2 ? payload.readUInt16BE(0) : 1005);
    }
  }

  _closed(code) {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this._socket.destroy();
    this.onclose?.({ code });
  }

  send(text) {
    if (this.readyState !== 1) throw new Error('WebSocket is not open');
    this._socket.write(encodeFrame(1, String(text), true));
  }

  close() {
    if (this.readyState === 3) return;
    if (this.readyState === 1) {
      const code = Buffer.alloc(2);
      code.writeUInt16BE(1000);
      this._socket.write(encodeFrame(8, code, true));
    }
    this.readyState = 2;
    this._socket.end();
    // Browsers report the close asynchronously as well.
    this._socket.once('close', () => this._closed(1000));
  }
}

// ---- the fake server ----

function instrumentEntry(p) {
  const [base, quote] = p.symbol.split('/');
  return {
    symbol: p.symbol, base, quote, status: p.status ?? 'online', marginable: false, has_index: true,
    qty_precision: p.qty_precision ?? 8, qty_increment: 1e-8, qty_min: p.qty_min ?? 0.0001,
    price_precision: 5, price_increment: 0.00001, cost_precision: 5, cost_min: p.cost_min ?? 0.5,
    ...(p.extra || {}),
  };
}

function makeCertificate() {
  const dir = mkdtempSync(path.join(tmpdir(), 'fake-kraken-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=ws.kraken.com',
    '-addext', 'subjectAltName=DNS:ws.kraken.com,DNS:api.kraken.com,IP:127.0.0.1',
  ], { stdio: 'ignore' });
  return { dir, key: readFileSync(key), cert: readFileSync(cert), certPath: cert };
}

/** Old REST pair name of a v2 symbol: BTC/USD is XBTUSD. */
function restName(symbol) {
  const [base, quote] = symbol.split('/');
  return (base === 'BTC' ? 'XBT' : base === 'DOGE' ? 'XDG' : base) + quote;
}

/**
 * @param {{ tls?: boolean, pairs?: Array<{symbol: string, price: number, status?: string}>,
 *   stocks?: Array<{symbol: string, price: number, status?: string}>, heartbeatMs?: number,
 *   streamMs?: number, seed?: number, restCandles?: (query: object) => any }} [options]
 */
export async function startFakeKraken(options = {}) {
  const pairs = (options.pairs ?? DEFAULT_PAIRS).map((p) => ({ ...p }));
  const stocks = (options.stocks ?? DEFAULT_STOCKS).map((p) => ({ ...p }));
  const heartbeatMs = options.heartbeatMs ?? 1000;
  const streamMs = options.streamMs ?? 0;
  const random = mulberry32(options.seed ?? 1);
  const prices = new Map([...pairs, ...stocks].map((p) => [p.symbol, p.price]));
  const events = new EventEmitter();
  const refused = new Set();
  const ignored = new Set();
  let silent = false;
  let nextConn = 1;
  /** @type {Set<{ id: number, socket: any, tickers: Set<string>, ohlc: Set<string> }>} */
  const conns = new Set();
  const received = [];
  const restRequests = [];
  const cert = options.tls ? makeCertificate() : null;

  const nowIso = () => new Date().toISOString().replace('Z', '000Z');
  const write = (conn, obj) => {
    if (silent || conn.socket.destroyed) return;
    conn.socket.write(encodeFrame(1, typeof obj === 'string' ? obj : JSON.stringify(obj), false));
  };
  const subscribed = (result) => ({ method: 'subscribe', result, success: true, time_in: nowIso(), time_out: nowIso() });
  const refusal = (error, symbol) => ({
    method: 'subscribe', success: false, error, ...(symbol ? { symbol } : {}), time_in: nowIso(), time_out: nowIso(),
  });

  function tickerEntry(symbol, fields = {}) {
    const price = prices.get(symbol) ?? 1;
    return {
      symbol, bid: price * 0.9995, bid_qty: 1, ask: price * 1.0005, ask_qty: 1, last: price,
      volume: 1000, vwap: price, low: price * 0.97, high: price * 1.03, change: 0, change_pct: 0.5, ...fields,
    };
  }

  function candlesFor(symbol, interval, count) {
    const step = interval * 60000;
    const end = Math.floor(Date.now() / step) * step;
    const r = mulberry32(crypto.createHash('sha1').update(symbol).digest().readUInt32BE(0));
    let close = prices.get(symbol) ?? 1;
    const out = [];
    for (let i = 0; i < count; i++) {
      const open = close * (1 + (r() - 0.5) * 0.01);
      out.push({ t: end - i * step, o: open, h: Math.max(open, close) * 1.002, l: Math.min(open, close) * 0.998, c: close });
      close = open;
    }
    return out.reverse();
  }

  function onRequest(conn, msg) {
    received.push({ conn: conn.id, msg });
    events.emit('request');
    if (!msg || msg.method !== 'subscribe' || !msg.params) {
      if (msg && msg.method === 'ping') write(conn, { method: 'pong', req_id: msg.req_id, time_in: nowIso(), time_out: nowIso() });
      return;
    }
    const { channel } = msg.params;
    const symbols = Array.isArray(msg.params.symbol) ? msg.params.symbol : [];
    if (channel === 'instrument') {
      const name = msg.params.include_tokenized_assets ? 'stocks' : 'instrument';
      if (ignored.has(name)) return;
      if (refused.has(name)) return write(conn, refusal('Subscription refused'));
      write(conn, subscribed({ channel: 'instrument', snapshot: true }));
      const list = msg.params.include_tokenized_assets ? [...pairs, ...stocks] : pairs;
      write(conn, { channel: 'instrument', type: 'snapshot', data: { assets: [], pairs: list.map(instrumentEntry) } });
      return;
    }
    if (channel !== 'ticker' && channel !== 'ohlc') return write(conn, refusal(`Unknown channel ${channel}`));
    if (ignored.has(channel)) return;
    const known = new Set([...pairs, ...stocks].map((p) => p.symbol));
    for (const symbol of symbols) {
      if (ignored.has(symbol)) continue;
      if (refused.has(channel) || refused.has(symbol) || !known.has(symbol)) {
        write(conn, refusal(`Currency pair not supported ${symbol}`, symbol));
        continue;
      }
      if (channel === 'ticker') {
        conn.tickers.add(symbol);
        write(conn, subscribed({ channel, symbol, event_trigger: 'trades', snapshot: true }));
        write(conn, { channel: 'ticker', type: 'snapshot', data: [tickerEntry(symbol)] });
      } else {
        const interval = Number(msg.params.interval) || 1;
        conn.ohlc.add(`${symbol}@${interval}`);
        write(conn, subscribed({ channel, symbol, interval, snapshot: true }));
        if (msg.params.snapshot !== false) {
          const data = candlesFor(symbol, interval, 60).map((c) => ohlcEntry(symbol, interval, c));
          write(conn, { channel: 'ohlc', type: 'snapshot', timestamp: nowIso(), data });
        }
      }
    }
  }

  function ohlcEntry(symbol, interval, c) {
    return {
      symbol, open: c.o, high: c.h, low: c.l, close: c.c, trades: 10, volume: 1, vwap: (c.h + c.l) / 2,
      // Kraken writes nine decimals of a second.
      interval_begin: new Date(c.t).toISOString().replace('Z', '000000Z'),
      interval, timestamp: nowIso(),
    };
  }

  function handleRest(req, res) {
    const u = new URL(req.url, 'http://fake');
    const headers = { 'content-type': 'application/json', 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (u.pathname !== '/0/public/OHLC' || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(404, headers);
      res.end(JSON.stringify({ error: ['EGeneral:Unknown method'] }));
      return;
    }
    const query = Object.fromEntries(u.searchParams);
    restRequests.push(query);
    events.emit('rest');
    if (options.restCandles) {
      const answer = options.restCandles(query);
      res.writeHead(200, headers);
      res.end(typeof answer === 'string' ? answer : JSON.stringify(answer));
      return;
    }
    const list = query.asset_class === 'tokenized_asset' ? [...pairs, ...stocks] : pairs;
    const pair = list.find((p) => restName(p.symbol) === query.pair);
    res.writeHead(200, headers);
    if (!pair) {
      res.end(JSON.stringify({ error: ['EQuery:Unknown asset pair'] }));
      return;
    }
    const interval = Number(query.interval) || 1;
    let candles = candlesFor(pair.symbol, interval, 720);
    if (query.since) candles = candles.filter((c) => c.t >= Number(query.since) * 1000);
    const rows = candles.map((c) => [c.t / 1000, String(c.o), String(c.h), String(c.l), String(c.c), String(c.c), '1.5', 7]);
    res.end(JSON.stringify({ error: [], result: { [query.pair]: rows, last: rows.length ? rows[rows.length - 1][0] : 0 } }));
  }

  const server = cert ? https.createServer({ key: cert.key, cert: cert.cert }, handleRest) : http.createServer(handleRest);
  server.on('upgrade', (req, socket) => {
    const key = req.headers['sec-websocket-key'];
    if (!/^\/v2\/?$/.test(new URL(req.url, 'http://fake').pathname) || !key) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    const accept = crypto.createHash('sha1').update(key + GUID).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.setNoDelay(true);
    const conn = { id: nextConn++, socket, tickers: new Set(), ohlc: new Set() };
    conns.add(conn);
    events.emit('connections');
    socket.on('data', frameReader((opcode, payload) => {
      if (opcode === 1) {
        let msg;
        try {
          msg = JSON.parse(payload.toString());
        } catch {
          msg = null;
        }
        onRequest(conn, msg);
      } else if (opcode === 8) {
        if (!socket.destroyed) socket.end(encodeFrame(8, payload.subarray(0, 2), false));
      } else if (opcode === 9) {
        if (!silent) socket.write(encodeFrame(10, payload, false));
      }
    }));
    socket.on('error', () => {});
    socket.on('close', () => { conns.delete(conn); events.emit('connections'); });
    write(conn, { channel: 'status', type: 'update', data: [{ api_version: 'v2', connection_id: conn.id, system: 'online', version: '2.0.0' }] });
  });

  const heartbeat = heartbeatMs > 0 ? setInterval(() => {
    for (const conn of conns) write(conn, { channel: 'heartbeat' });
  }, heartbeatMs) : null;

  // A seeded walk: every symbol moves up to 0.2 % a step.
  const stream = streamMs > 0 ? setInterval(() => {
    for (const [symbol, price] of prices) prices.set(symbol, price * (1 + (random() - 0.5) * 0.004));
    for (const conn of conns) {
      if (conn.tickers.size === 0) continue;
      write(conn, { channel: 'ticker', type: 'update', data: [...conn.tickers].map((s) => tickerEntry(s)) });
    }
  }, streamMs) : null;

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = /** @type {import('node:net').AddressInfo} */ (server.address()).port;
  const scheme = cert ? 'wss' : 'ws';

  return {
    port,
    url: `${scheme}://127.0.0.1:${port}/v2`,
    restUrl: `${cert ? 'https' : 'http'}://127.0.0.1:${port}`,
    certPath: cert ? cert.certPath : null,
    received,
    restRequests,
    connections: () => conns.size,
    sendTicker(symbol, fields = {}) {
      if (typeof fields.bid === 'number') prices.set(symbol, (fields.bid + (fields.ask ?? fields.bid)) / 2);
      for (const conn of conns) {
        if (conn.tickers.has(symbol)) write(conn, { channel: 'ticker', type: 'update', data: [tickerEntry(symbol, fields)] });
      }
    },
    sendInstrumentUpdate(list) {
      for (const conn of conns) write(conn, { channel: 'instrument', type: 'update', data: { pairs: list, assets: [] } });
    },
    sendOhlc(symbol, interval, c) {
      for (const conn of conns) {
        if (conn.ohlc.has(`${symbol}@${interval}`)) {
          write(conn, { channel: 'ohlc', type: 'update', timestamp: nowIso(), data: [ohlcEntry(symbol, interval, c)] });
        }
      }
    },
    sendRaw(obj) {
      for (const conn of conns) write(conn, obj);
    },
    refuse(name) { refused.add(name); },
    ignore(name) { ignored.add(name); },
    allow(name) { refused.delete(name); ignored.delete(name); },
    silence(on = true) { silent = on; },
    drop() {
      for (const conn of conns) conn.socket.destroy();
      conns.clear();
    },
    whenConnections(n, ms = 5000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (conns.size !== n) return;
          events.off('connections', check);
          clearTimeout(timer);
          resolve(undefined);
        };
        const timer = setTimeout(() => {
          events.off('connections', check);
          reject(new Error(`fake Kraken: ${conns.size} connections, not ${n}`));
        }, ms);
        events.on('connections', check);
        check();
      });
    },
    waitFor(pred, ms = 5000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const hit = received.find((r) => pred(r.msg, r.conn));
          if (!hit) return false;
          events.off('request', check);
          clearTimeout(timer);
          resolve(hit);
          return true;
        };
        const timer = setTimeout(() => {
          events.off('request', check);
          reject(new Error('fake Kraken: no matching request'));
        }, ms);
        if (!check()) events.on('request', check);
      });
    },
    async close() {
      if (heartbeat) clearInterval(heartbeat);
      if (stream) clearInterval(stream);
      for (const conn of conns) conn.socket.destroy();
      conns.clear();
      await new Promise((resolve) => server.close(() => resolve(undefined)));
      if (cert) rmSync(cert.dir, { recursive: true, force: true });
    },
  };
}

// ---- in-process fakes for unit tests ----

/** A clock the test moves by hand: timers fire in due order and now() follows. */
export function manualClock(start = 1_700_000_000_000) {
  let time = start;
  let nextId = 1;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = nextId++;
    timers.set(id, { fn, at: time + (ms || 0), every });
    return id;
  };
  return {
    now: () => time,
    setTimeout: (fn, ms) => add(fn, ms, 0),
    setInterval: (fn, ms) => add(fn, ms, ms),
    clearTimeout: (id) => { timers.delete(id); },
    clearInterval: (id) => { timers.delete(id); },
    /** Waits of the pending timers from now, shortest first. */
    pending: () => [...timers.values()].map((t) => t.at - time).sort((a, b) => a - b),
    advance(ms) {
      const end = time + ms;
      for (;;) {
        let id = null;
        let next = null;
        for (const [k, t] of timers) if (t.at <= end && (!next || t.at < next.at)) { id = k; next = t; }
        if (!next) break;
        time = next.at;
        if (next.every) next.at += next.every;
        else timers.delete(id);
        next.fn();
      }
      time = end;
    },
  };
}

/** A WebSocket class that records every socket made; the test opens, feeds and closes them. */
export function fakeSockets() {
  const made = [];
  let failNext = 0;
  class FakeSocket {
    constructor(url) {
      if (failNext > 0) {
        failNext--;
        throw new Error('cannot connect');
      }
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      this.closed = false;
      made.push(this);
    }
    send(text) { this.sent.push(JSON.parse(text)); }
    close() { this.closed = true; this.readyState = 3; }
    open() { this.readyState = 1; this.onopen?.({}); }
    message(obj) { this.onmessage?.({ data: typeof obj === 'string' ? obj : JSON.stringify(obj) }); }
    serverClose() { this.readyState = 3; this.onclose?.({}); }
  }
  return { FakeSocket, made, failNext: (n) => { failNext = n; }, last: () => made[made.length - 1] };
}

/**
 * One-minute candles of a seeded path with real moves: a quiet walk with, now and then, a fall or a
 * rise of 3 to 7 % over a few minutes that partly turns back. Oldest first, ending before `end`.
 * @returns {Array<{ t: number, o: number, h: number, l: number, c: number }>}
 */
export function seededCandles({ seed = 1, count = 720, price = 100, end = Date.UTC(2024, 0, 1, 12) } = {}) {
  const r = mulberry32(seed);
  const start = Math.floor(end / 60000) * 60000 - count * 60000;
  const out = [];
  let p = price;
  let move = 0; // per-minute drift of a move in progress
  let left = 0;
  for (let i = 0; i < count; i++) {
    if (left === 0 && r() < 0.02) {
      const size = 0.03 + r() * 0.04;
      left = 3 + Math.floor(r() * 5);
      move = ((r() < 0.6 ? -1 : 1) * size) / left;
    } else if (left === 0) {
      move = 0;
    }
    const o = p;
    const c = o * (1 + move + (r() - 0.5) * 0.003);
    const h = Math.max(o, c) * (1 + r() * 0.002);
    const l = Math.min(o, c) * (1 - r() * 0.002);
    out.push({ t: start + i * 60000, o, h, l, c });
    p = c;
    if (left > 0 && --left === 0) move = -move * 0.6 * (r() < 0.5 ? 1 : 0);
  }
  return out;
}
