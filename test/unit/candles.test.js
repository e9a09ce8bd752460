import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  INTERVALS, KEEP, KRAKEN_REST, merge, addPrice, aggregate, recorder, parseKrakenWs, krakenRestPair,
  parseKrakenRest, parseBybit, demoPast, demoSource, clearDemo, krakenSource, bybitSource, priceRange,
  niceTicks, jumpPrice, spread,
} from '../../src/candles.js';
import { manualClock, fakeSockets } from '../fakes/kraken.mjs';

const MIN = 60000;
const T0 = Date.UTC(2024, 0, 1, 10, 0); // 10:00
const c = (t, o, h, l, close) => ({ t, o, h, l, c: close });
const flat = (t, p) => c(t, p, p, p, p);
const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) < eps, `${a} is not ${b}`);

describe('candle lists', () => {
  test('constants', () => {
    assert.deepEqual(INTERVALS, [1, 5, 15, 60]);
    assert.equal(KEEP, 300);
    assert.equal(KRAKEN_REST, 'https://api.kraken.com/0/public/OHLC');
  });

  test('merge replaces by start, leaves out bad candles, keeps the newest and does not touch its input', () => {
    const list = [flat(T0, 1), flat(T0 + MIN, 2)];
    const incoming = [
      flat(T0 + MIN, 5),
      c(T0 + 2 * MIN, 1, 1, 2, 1), // high below low
      c(T0 + 3 * MIN, 1, 1, 0, 1), // low 0
      c(T0 + 4 * MIN, NaN, 1, 1, 1),
      flat(T0 - MIN, 9),
    ];
    const before = JSON.stringify(list);
    const out = merge(list, incoming);
    assert.deepEqual(out.map((x) => [x.t - T0, x.c]), [[-MIN, 9], [0, 1], [MIN, 5]]);
    assert.equal(JSON.stringify(list), before);
    assert.deepEqual(merge(list, [flat(T0 + 2 * MIN, 3)], 2).map((x) => x.c), [2, 3]);
  });

  test('addPrice stretches the open candle, opens the next, ignores late and bad prices', () => {
    const list = [];
    addPrice(list, T0 + 1000, 10, MIN);
    addPrice(list, T0 + 2000, 12, MIN);
    addPrice(list, T0 + 3000, 9, MIN);
    addPrice(list, T0 + 4000, 11, MIN);
    assert.deepEqual(list, [c(T0, 10, 12, 9, 11)]);
    addPrice(list, T0 + MIN + 5, 11.5, MIN);
    const snapshot = JSON.stringify(list);
    // A price from the previous minute after the current one opened, and prices that are no prices.
    for (const [t, p] of [[T0 + 59000, 50], [T0 + MIN, 0], [T0 + MIN, -1], [NaN, 10], [T0 + MIN, NaN]]) {
      assert.equal(addPrice(list, t, p, MIN), list);
    }
    assert.equal(JSON.stringify(list), snapshot);
    const kept = [];
    for (let i = 0; i < 5; i++) addPrice(kept, T0 + i * MIN, i + 1, MIN, 3);
    assert.deepEqual(kept.map((x) => x.o), [3, 4, 5]);
  });

  test('aggregate 10:00 to 10:14 into five minutes', () => {
    const ones = Array.from({ length: 15 }, (_, i) => c(T0 + i * MIN, 100 + i, 101 + i + (i === 7 ? 10 : 0), 99 + i, 100.5 + i));
    const fives = aggregate(ones, 5 * MIN);
    assert.deepEqual(fives.map((x) => x.t), [T0, T0 + 5 * MIN, T0 + 10 * MIN]);
    assert.deepEqual(fives[1], { t: T0 + 5 * MIN, o: 105, h: 118, l: 104, c: 109.5 });
    assert.deepEqual(ones[0], c(T0, 100, 101, 99, 100.5));
  });

  test('recorder forgets every coin after a 3-minute silence', () => {
    const r = recorder();
    r.add('A/USD', T0, 1);
    r.add('B/USD', T0 + 2 * MIN, 2);
    r.add('A/USD', T0 + 3 * MIN, 1.5); // 1 min after B: kept
    assert.equal(r.rows('A/USD', MIN).length, 2);
    r.add('A/USD', T0 + 7 * MIN, 3); // 4 min after the last price of any coin
    assert.deepEqual(r.rows('A/USD', MIN), [flat(T0 + 7 * MIN, 3)]);
    assert.deepEqual(r.rows('B/USD', MIN), []);
    r.add('A/USD', T0 + 8 * MIN, 4);
    assert.deepEqual(r.rows('A/USD', 5 * MIN), [c(T0 + 5 * MIN, 3, 4, 3, 4)]);
    r.clear();
    assert.deepEqual(r.rows('A/USD', MIN), []);
  });
});

describe('exchange candle readers', () => {
  test('parseKrakenWs reads nine decimals to the millisecond and filters symbol and interval', () => {
    const e = (extra) => ({ symbol: 'BTC/USD', interval: 5, interval_begin: '2024-01-01T10:05:00.123456789Z',
      open: 1, high: '3', low: 0.5, close: 2, ...extra });
    const out = parseKrakenWs([
      e(),
      e({ symbol: 'ETH/USD' }),
      e({ interval: '5', interval_begin: '2024-01-01T10:10:00.000000000Z' }),
      e({ interval: 1 }),
      e({ interval_begin: 12345 }),
      e({ low: 0 }),
    ], 'BTC/USD', 5);
    assert.deepEqual(out, [c(T0 + 5 * MIN + 123, 1, 3, 0.5, 2), c(T0 + 10 * MIN, 1, 3, 0.5, 2)]);
    assert.deepEqual(parseKrakenWs(undefined, 'BTC/USD', 5), []);
  });

  test('krakenRestPair', () => {
    // symbol | older name
    for (const [s, want] of [['BTC/USD', 'XBTUSD'], ['DOGE/USD', 'XDGUSD'], ['ETH/USD', 'ETHUSD'], ['AAPLx/USD', 'AAPLxUSD']]) {
      assert.equal(krakenRestPair(s), want);
    }
  });

  test('parseKrakenRest', () => {
    const rows = [[T0 / 1000, '10', '12', '9', '11', '10.5', '3', 5], [T0 / 1000 + 60, '11', '11', '0', '11', '0', '0', 0]];
    // body | candles
    const cases = [
      [{ error: [], result: { XXBTZUSD: rows, last: 1 } }, [c(T0, 10, 12, 9, 11)]],
      [{ error: [], result: { last: 1, XBTUSD: rows } }, [c(T0, 10, 12, 9, 11)]],
      [{ error: ['EQuery:Unknown asset pair'], result: { XBTUSD: rows } }, []],
      [{ error: [] }, []],
      [{ error: [], result: { last: 5 } }, []],
      [null, []],
    ];
    for (const [body, want] of cases) assert.deepEqual(parseKrakenRest(body), want, JSON.stringify(body));
  });

  test('parseBybit turns newest-first rows around', () => {
    const list = [[String(T0 + MIN), '2', '3', '1', '2.5', '9', '9'], [String(T0), '1', '2', '0.5', '2', '9', '9'], ['x', '1', '1', '1', '1'],
      // An empty text is a missing number, not 0: no candle at 1970, no open at 0.
      ['', '1', '1', '1', '1'], [String(T0 + 2 * MIN), '', '3', '1', '2']];
    assert.deepEqual(parseBybit({ list }), [c(T0, 1, 2, 0.5, 2), c(T0 + MIN, 2, 3, 1, 2.5)]);
    assert.deepEqual(parseBybit(undefined), []);
  });
});

describe('demo candles', () => {
  test('demoPast is repeatable, ends at the end price and stays near it', () => {
    const end = T0 + 30_000;
    const a = demoPast('ALFA/USD', 0.05, end);
    assert.deepEqual(demoPast('ALFA/USD', 0.05, end), a);
    assert.notDeepEqual(demoPast('BRAVO/USD', 0.05, end).slice(-3), a.slice(-3));
    assert.equal(a.length, 7200);
    assert.equal(a.at(-1).t, T0 - MIN);
    assert.equal(a.at(-1).c, 0.05);
    assert.equal(a[0].t, T0 - 7200 * MIN);
    for (let i = 1; i < a.length; i++) assert.equal(a[i].o, a[i - 1].c);
    assert.ok(a.every((x) => x.h >= Math.max(x.o, x.c) && x.l <= Math.min(x.o, x.c) && x.l > 0));
    assert.ok(a.every((x) => x.c > 0.03 && x.c < 0.08));
  });

  test('demoPast draws with FNV-1a and Mulberry32', () => {
    // FNV-1a("a") is 0xe40c292c; Mulberry32 from it, first number:
    let s = 0xe40c292c;
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), s | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    const r = ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    const [one] = demoPast('a', 100, T0, 1);
    near(one.o, 100 / (1 + (r - 0.5) * 0.012) + (100 - 100 / (1 + (r - 0.5) * 0.012)) * 0.002, 1e-12);
  });

  test('demoSource builds on the history and keeps its past', () => {
    clearDemo();
    let samples = [];
    const src = demoSource({ symbol: 'ECHO/USD', interval: 1, history: () => samples });
    assert.deepEqual(src.rows(), []);
    samples = [{ t: T0 + 10_000, price: 8 }, { t: T0 + 15_000, price: 8.4 }, { t: T0 + MIN, price: 8.2 }];
    const rows = src.rows();
    assert.equal(rows.length, 300);
    assert.deepEqual(rows.slice(-2), [c(T0, 8, 8.4, 8, 8.4), flat(T0 + MIN, 8.2)]);
    assert.equal(rows.at(-3).c, 8);
    // The bot's history moves on; the stored past stays.
    samples = [{ t: T0 + MIN + 5000, price: 8.3 }];
    const again = src.rows();
    assert.deepEqual(again.slice(-2), [c(T0, 8, 8.4, 8, 8.4), c(T0 + MIN, 8.2, 8.3, 8.2, 8.3)]);
    const hours = demoSource({ symbol: 'ECHO/USD', interval: 60, history: () => samples }).rows();
    assert.equal(hours.length, 121);
    assert.deepEqual(src.info(), { state: 'ok', older: 'ok' });
    clearDemo();
    samples = [];
    assert.deepEqual(src.rows(), []);
  });
});

describe('Kraken candle source', () => {
  const ohlc = (begin, close, extra = {}) => ({ channel: 'ohlc', type: 'update', data: [{
    symbol: 'BTC/USD', interval: 1, interval_begin: new Date(begin).toISOString(), open: close, high: close, low: close, close, ...extra,
  }] });
  const restBody = (rows) => ({ error: [], result: { XXBTZUSD: rows.map(([t, p]) => [t / 1000, p, p, p, p, p, '1', 1]), last: 0 } });

  function setup({ stock = false, answer } = {}) {
    const clock = manualClock(T0 + 5 * MIN);
    const sockets = fakeSockets();
    const fetches = [];
    let data = 0;
    const fetch = async (url, init) => {
      fetches.push({ url, init });
      if (answer instanceof Error) throw answer;
      return { ok: true, json: async () => answer ?? restBody([[T0, 1], [T0 + MIN, 2]]) };
    };
    const src = krakenSource({ symbol: 'BTC/USD', interval: 1, stock, onData: () => data++, WebSocket: sockets.FakeSocket,
      fetch, timers: clock, now: clock.now });
    return { clock, sockets, fetches, src, data: () => data };
  }

  test('REST candles arriving after live ones lie under them', async () => {
    const { sockets, fetches, src, data } = setup();
    const ws = sockets.made[0];
    assert.equal(ws.url, 'wss://ws.kraken.com/v2');
    ws.open();
    assert.deepEqual(ws.sent, [{ method: 'subscribe', params: { channel: 'ohlc', symbol: ['BTC/USD'], interval: 1, snapshot: true } }]);
    const u = new URL(fetches[0].url);
    assert.equal(u.origin + u.pathname, KRAKEN_REST);
    assert.deepEqual(Object.fromEntries(u.searchParams), { pair: 'XBTUSD', interval: '1' });
    assert.equal(fetches[0].init.cache, 'no-store');
    assert.equal(fetches[0].init.credentials, 'omit');
    assert.equal(fetches[0].init.referrerPolicy, 'no-referrer');
    assert.deepEqual(src.info(), { state: 'loading', older: 'loading' });
    ws.message(ohlc(T0 + MIN, 5));
    ws.message(ohlc(T0 + MIN, 6, { symbol: 'ETH/USD' }));
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(src.rows().map((x) => x.c), [1, 5]);
    assert.deepEqual(src.info(), { state: 'ok', older: 'ok' });
    assert.equal(data(), 2);
  });

  test('stock tokens ask for the tokenized class; failed REST leaves older failed', async () => {
    for (const [answer, older] of [[{ error: ['EQuery:Unknown asset pair'] }, 'failed'], [new Error('offline'), 'failed']]) {
      const { fetches, src, data } = setup({ stock: true, answer });
      await new Promise((r) => setImmediate(r));
      assert.equal(new URL(fetches[0].url).searchParams.get('asset_class'), 'tokenized_asset');
      assert.deepEqual(src.info(), { state: 'loading', older });
      assert.equal(data(), 1);
    }
  });

  test('silence, close and refusal; stop ends it all', async () => {
    const { clock, sockets, src, data } = setup({ answer: { error: ['x'] } });
    await new Promise((r) => setImmediate(r));
    const first = sockets.made[0];
    first.open();
    first.message({ method: 'subscribe', success: false, error: 'nope' });
    assert.equal(src.info().state, 'failed');
    clock.advance(20000);
    assert.equal(first.closed, false);
    clock.advance(5000); // 25 s of silence, checked every 5 s
    assert.equal(first.closed, true);
    clock.advance(4999);
    assert.equal(sockets.made.length, 1);
    clock.advance(1);
    assert.equal(sockets.made.length, 2);
    sockets.made[1].open();
    sockets.made[1].message(ohlc(T0, 3));
    assert.deepEqual(src.info(), { state: 'ok', older: 'failed' });
    sockets.made[1].serverClose();
    assert.equal(src.info().state, 'ok'); // only "loading" turns to "failed"
    const before = data();
    src.stop();
    clock.advance(60000);
    sockets.made[1].message(ohlc(T0 + MIN, 4));
    assert.equal(sockets.made.length, 2);
    assert.equal(data(), before);
    assert.deepEqual(clock.pending(), []);
  });
});

describe('Bybit EU candle source', () => {
  test('reads every 5 s, keeps candles through a failed read, stops', async () => {
    const clock = manualClock(T0);
    const calls = [];
    let answers = [
      Promise.reject(new Error('down')),
      Promise.resolve({ list: [[String(T0), '1', '2', '0.5', '1.5']] }),
      Promise.reject(new Error('down')),
    ];
    answers.forEach((p) => p.catch(() => {}));
    const client = { publicGet: (p, q) => { calls.push([p, q]); return answers.shift() ?? Promise.resolve({ list: [] }); } };
    let data = 0;
    const src = bybitSource({ client, venueSymbol: 'BTCUSDC', interval: 5, onData: () => data++, timers: clock });
    const settle = () => new Promise((r) => setImmediate(r));
    await settle();
    assert.deepEqual(calls[0], ['/v5/market/kline', { category: 'spot', symbol: 'BTCUSDC', interval: '5', limit: 200 }]);
    assert.deepEqual(src.info(), { state: 'failed', older: 'failed' });
    clock.advance(5000);
    await settle();
    assert.deepEqual(src.info(), { state: 'ok', older: 'ok' });
    clock.advance(5000);
    await settle();
    assert.deepEqual(src.info(), { state: 'ok', older: 'ok' });
    assert.equal(src.rows().length, 1);
    assert.equal(data, 3);
    src.stop();
    clock.advance(20000);
    await settle();
    assert.equal(calls.length, 3);
  });
});

describe('chart sums', () => {
  test('priceRange', () => {
    const at100 = [flat(T0, 100), flat(T0 + MIN, 100)];
    const r = priceRange(at100);
    near(r.bottom, 99.43);
    near(r.top, 100.57);
    assert.equal(priceRange([]), null);
    // A level within 0.9 spans stretches the range; a farther one does not.
    const wide = [c(T0, 100, 110, 90, 105)];
    const plain = priceRange(wide);
    near(plain.bottom, 90 - 1.4);
    near(plain.top, 110 + 1.4);
    const stretched = priceRange(wide, [120, 200, 72.1, 71.9, 128]);
    near(stretched.bottom, 72.1 - (120 - 72.1) * 0.07);
    near(stretched.top, 120 + (120 - 72.1) * 0.07);
    // Padding never goes below 0.
    assert.equal(priceRange([c(T0, 1, 1, 0.001, 1)]).bottom, 0);
  });

  test('niceTicks', () => {
    // low | high | count | ticks
    const cases = [
      [0, 10, 4, [0, 2.5, 5, 7.5, 10]],
      [0.3, 0.7, 4, [0.3, 0.4, 0.5, 0.6, 0.7]],
      [99.43, 100.57, 4, [99.5, 100, 100.5]],
      [1, 1, 4, []],
      [5, 1, 4, []],
      [0, 1000, 5, [0, 200, 400, 600, 800, 1000]],
    ];
    for (const [low, high, count, want] of cases) assert.deepEqual(niceTicks(low, high, count), want, `${low}..${high}`);
  });

  test('jumpPrice', () => {
    near(jumpPrice(110, 10, 5), 105);
    near(jumpPrice(95, -5, -3), 97);
  });

  test('spread moves labels apart and keeps the given order', () => {
    const out = spread([{ y: 50, id: 'a' }, { y: 10, id: 'b' }, { y: 12, id: 'c' }, { y: 99, id: 'd' }], 10, 5, 95);
    assert.deepEqual(out.map((x) => [x.id, x.at]), [['a', 50], ['b', 10], ['c', 20], ['d', 95]]);
    const crowded = spread([{ y: 90 }, { y: 91 }, { y: 92 }], 10, 0, 95);
    assert.deepEqual(crowded.map((x) => x.at), [75, 85, 95]);
  });
});
