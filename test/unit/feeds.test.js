import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  CASH_LIKE, KRAKEN_URL, parsePairs, parseStockPairs, parseTicker, createKrakenFeed, createDemoFeed, DEMO_COINS,
} from '../../src/feeds.js';
import { manualClock, fakeSockets } from '../fakes/kraken.mjs';
import { mulberry32 } from '../../src/candles.js';


const inst = (symbol, extra = {}) => ({ symbol, base: symbol.split('/')[0], quote: 'USD', status: 'online', qty_min: 0.0001, cost_min: 0.5, qty_precision: 8, ...extra });
const snapshot = (pairs) => ({ channel: 'instrument', type: 'snapshot', data: { pairs, assets: [] } });
const ticker = (...entries) => ({ channel: 'ticker', type: 'update', data: entries });
const tick = (symbol, bid = 10, ask = 10.1) => ({ symbol, bid, ask, volume: 100, vwap: 10, change_pct: 1.5 });

function setup(extra = {}) {
  const clock = manualClock();
  const sockets = fakeSockets();
  const log = [];
  const feed = createKrakenFeed({
    WebSocket: sockets.FakeSocket,
    clock,
    now: clock.now,
    onPairs: (p) => log.push(['pairs', Object.keys(p)]),
    onPairStatus: (s, on) => log.push(['pairStatus', s, on]),
    onQuote: (s, q, at) => log.push(['quote', s, q, at]),
    onStatus: (v) => log.push(['status', v]),
    onStocks: (info) => log.push(['stocks', info]),
    ...extra,
  });
  return { clock, sockets, log, feed, of: (kind) => log.filter((e) => e[0] === kind) };
}

describe('pairs and tickers', () => {
  test('cash-like set', () => {
    assert.equal(CASH_LIKE.size, 30);
    assert.ok(CASH_LIKE.has('RLUSD') && CASH_LIKE.has('AED') && !CASH_LIKE.has('BTC'));
    // The page publishes it: nobody may let a stablecoin through or add a coin to it.
    assert.throws(() => CASH_LIKE.add('BTC'), TypeError);
    assert.throws(() => CASH_LIKE.delete('USDT'), TypeError);
    assert.throws(() => CASH_LIKE.clear(), TypeError);
    assert.equal(CASH_LIKE.size, 30);
    assert.ok(CASH_LIKE.has('USDT') && !CASH_LIKE.has('BTC'));
    assert.equal(KRAKEN_URL, 'wss://ws.kraken.com/v2');
  });

  test('parsePairs keeps online USD pairs that are not cash-like', () => {
    const pairs = parsePairs([
      inst('BTC/USD', { qty_min: '0.0001', cost_min: 'x', qty_precision: 2.5 }),
      inst('ETH/EUR', { quote: 'EUR' }),
      inst('USDT/USD'),
      inst('EUR/USD'),
      { ...inst('usdc/USD'), base: 'usdc' },
      inst('ADA/USD', { status: 'maintenance' }),
      { ...inst('SOL/USD'), symbol: 7 },
      null,
      inst('DOT/USD', { qty_min: undefined, cost_min: null, qty_precision: 4 }),
    ]);
    assert.deepEqual(pairs, {
      'BTC/USD': { base: 'BTC', qtyMin: 0.0001, costMin: 0, qtyPrecision: 8, online: true },
      'DOT/USD': { base: 'DOT', qtyMin: 0, costMin: 0, qtyPrecision: 4, online: true },
    });
    assert.deepEqual(parsePairs('nope'), {});
  });

  test('parseStockPairs takes what the crypto list lacks', () => {
    const crypto = new Set(['BTC/USD', 'ADA/USD']);
    const pairs = parseStockPairs([
      inst('BTC/USD'),
      inst('ADA/USD', { status: 'maintenance' }), // on the crypto list, so no stock token
      inst('AAPLx/USD', { status: 'limit_only' }),
      inst('TSLAx/USD'),
      inst('OLDx/USD', { status: 'delisted' }),
      inst('NEWx/USD', { status: 'work_in_progress' }),
      inst('USDG/USD'),
      inst('NVDAx/EUR', { quote: 'EUR' }),
    ], crypto);
    assert.deepEqual(Object.keys(pairs), ['AAPLx/USD', 'TSLAx/USD']);
    assert.equal(pairs['AAPLx/USD'].online, false);
    assert.equal(pairs['TSLAx/USD'].online, true);
    assert.equal(pairs['TSLAx/USD'].stock, true);
  });

  test('parseTicker', () => {
    // entry | expected raw quote
    const cases = [
      [tick('A', 1, 2), { bid: 1, ask: 2, volumeUsd: 1000, change24h: 1.5 }],
      [{ bid: '1', ask: null, volume: 'x', vwap: 3, change_pct: '2' }, { bid: '1', ask: null, volumeUsd: 0, change24h: null }],
      [{ bid: 1, ask: 1, volume: '5', vwap: '2' }, { bid: 1, ask: 1, volumeUsd: 10, change24h: null }],
    ];
    for (const [entry, want] of cases) assert.deepEqual(parseTicker(entry), want);
  });
});

describe('Kraken feed', () => {
  test('snapshot, chunked ticker subscriptions, first ticker goes live', () => {
    const { clock, sockets, log, feed, of } = setup();
    feed.start();
    assert.deepEqual(log, [['status', 'connecting']]);
    const main = sockets.made[0];
    assert.equal(main.url, KRAKEN_URL);
    main.open();
    assert.deepEqual(main.sent, [{ method: 'subscribe', params: { channel: 'instrument' } }]);

    const list = [];
    for (let i = 0; i < 250; i++) list.push(inst(`C${i}/USD`));
    list.push(inst('ETH/USD', { status: 'maintenance' }));
    main.message(snapshot(list));
    assert.deepEqual(of('pairs')[0][1].length, 250);

    const tickerSends = () => main.sent.filter((m) => m.params.channel === 'ticker').map((m) => m.params.symbol);
    assert.deepEqual(tickerSends().map((s) => s.length), [100]);
    assert.equal(tickerSends()[0][0], 'C0/USD');
    clock.advance(299);
    assert.equal(tickerSends().length, 1);
    clock.advance(1);
    assert.deepEqual(tickerSends().map((s) => s.length), [100, 100]);
    clock.advance(300);
    assert.deepEqual(tickerSends().map((s) => s.length), [100, 100, 50]);
    assert.equal(tickerSends()[2][49], 'C249/USD');

    // The stock list goes on a second connection, given every crypto symbol.
    const stock = sockets.made[1];
    assert.deepEqual(of('stocks'), [['stocks', { state: 'loading' }]]);
    stock.open();
    assert.deepEqual(stock.sent, [{ method: 'subscribe', params: { channel: 'instrument', include_tokenized_assets: true } }]);

    main.message({ channel: 'heartbeat' });
    main.message('not json{');
    assert.deepEqual(of('status'), [['status', 'connecting']]);
    const at = clock.now();
    main.message(ticker(tick('C1/USD'), tick('ZZZ/USD'), tick('C2/USD', 3, 4)));
    assert.deepEqual(of('status'), [['status', 'connecting'], ['status', 'live']]);
    assert.deepEqual(of('quote').map((q) => [q[1], q[2].bid, q[3]]), [['C1/USD', 10, at], ['C2/USD', 3, at]]);
  });

  test('an empty snapshot delivers and subscribes nothing', () => {
    const { sockets, log, feed } = setup();
    feed.start();
    const main = sockets.made[0];
    main.open();
    main.message(snapshot([inst('USDT/USD'), inst('BTC/EUR', { quote: 'EUR' }), inst('X/USD', { status: 'cancel_only' })]));
    assert.equal(main.sent.length, 1);
    assert.equal(sockets.made.length, 1);
    assert.deepEqual(log, [['status', 'connecting']]);
  });

  test('a ticker outside known still goes live and resets the back-off', () => {
    const { clock, sockets, of, feed } = setup();
    feed.start();
    sockets.made[0].serverClose();
    clock.advance(1000);
    sockets.last().serverClose(); // attempts is now 2
    clock.advance(2000);
    const main = sockets.last();
    main.open();
    main.message(ticker(tick('BTC/USD')));
    assert.equal(of('quote').length, 0);
    assert.equal(of('status').at(-1)[1], 'live');
    main.serverClose();
    assert.deepEqual(clockWaits(clock), [1000]);
  });

  test('pair status updates for known pairs only', () => {
    const { sockets, of, feed } = setup();
    feed.start();
    const main = sockets.made[0];
    main.open();
    main.message(snapshot([inst('BTC/USD'), inst('ETH/USD')]));
    main.message({ channel: 'instrument', type: 'update', data: { pairs: [
      { symbol: 'BTC/USD', status: 'maintenance' }, { symbol: 'ETH/USD' }, { symbol: 'XRP/USD', status: 'online' },
      { symbol: 'ETH/USD', status: 'online' },
    ] } });
    assert.deepEqual(of('pairStatus'), [['pairStatus', 'BTC/USD', false], ['pairStatus', 'ETH/USD', true]]);
  });

  test('failed connections back off 1, 2, 4, 8, 16, 30, 30 s', () => {
    const { clock, sockets, feed, of } = setup();
    feed.start();
    const waits = [];
    for (let i = 0; i < 7; i++) {
      sockets.last().serverClose();
      const wait = clock.pending().find((ms) => ms !== 5000);
      waits.push(wait);
      clock.advance(wait);
    }
    assert.deepEqual(waits, [1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    assert.equal(sockets.made.length, 8);
    assert.deepEqual(of('status').slice(0, 3), [['status', 'connecting'], ['status', 'offline'], ['status', 'connecting']]);
  });

  test('a constructor that throws counts as a drop', () => {
    const { clock, sockets, feed, of } = setup();
    sockets.failNext(2);
    feed.start();
    assert.deepEqual(of('status'), [['status', 'connecting'], ['status', 'offline']]);
    clock.advance(1000);
    clock.advance(2000);
    assert.equal(sockets.made.length, 1);
    assert.equal(of('status').at(-1)[1], 'connecting');
  });

  test('silence of more than 20 s drops the connection, heartbeats keep it', () => {
    const { clock, sockets, feed, of } = setup();
    feed.start();
    const main = sockets.made[0];
    main.open();
    clock.advance(15000);
    main.message({ channel: 'heartbeat' });
    clock.advance(20000); // 20 s since the heartbeat: not yet more than 20 s
    assert.equal(main.closed, false);
    clock.advance(5000);
    assert.equal(main.closed, true);
    assert.equal(of('status').at(-1)[1], 'offline');
    // Its late events no longer count.
    main.message(ticker(tick('BTC/USD')));
    main.serverClose();
    assert.deepEqual(clockWaits(clock), [1000]);
  });

  test('wake leaves a talking connection alone and revives a quiet one', () => {
    const { clock, sockets, feed, of } = setup();
    feed.start();
    sockets.made[0].open();
    clock.advance(5000);
    feed.wake();
    assert.equal(sockets.made.length, 1);
    clock.advance(4000);
    feed.wake();
    assert.equal(sockets.made.length, 2);
    assert.equal(sockets.made[0].closed, true);
    assert.deepEqual(of('status'), [['status', 'connecting'], ['status', 'connecting']]);

    // Offline with a retry pending: wake opens at once and resets the back-off.
    sockets.last().serverClose();
    clock.advance(1000);
    sockets.last().serverClose(); // next wait would be 4 s
    feed.wake();
    assert.equal(sockets.made.length, 4);
    assert.deepEqual(clockWaits(clock), []);
    sockets.last().serverClose();
    assert.deepEqual(clockWaits(clock), [1000]);
  });

  test('stop cancels the retry and silences every callback; start begins afresh', () => {
    const { clock, sockets, feed, log } = setup();
    feed.start();
    const main = sockets.made[0];
    main.open();
    main.message(snapshot([inst('BTC/USD'), ...Array.from({ length: 150 }, (_, i) => inst(`C${i}/USD`))]));
    const stock = sockets.made[1];
    main.serverClose();
    assert.equal(stock.closed, true);
    feed.stop();
    const before = log.length;
    assert.deepEqual(clock.pending(), []);
    clock.advance(60000);
    main.message(ticker(tick('BTC/USD')));
    stock.message(snapshot([inst('AAPLx/USD')]));
    stock.serverClose();
    feed.wake();
    assert.equal(log.length, before);
    assert.equal(sockets.made.length, 2);

    feed.start();
    assert.equal(sockets.made.length, 3);
    assert.deepEqual(log.slice(before), [['status', 'connecting']]);
  });

  test('stop from inside a quote handler delivers nothing more', () => {
    let feed;
    const got = [];
    const s = setup({ onQuote: (sym) => { got.push(sym); feed.stop(); } });
    feed = s.feed;
    feed.start();
    const main = s.sockets.made[0];
    main.open();
    main.message(snapshot([inst('BTC/USD'), inst('ETH/USD')]));
    main.message(ticker(tick('BTC/USD'), tick('ETH/USD')));
    assert.deepEqual(got, ['BTC/USD']);
  });
});

describe('Kraken stock-token list', () => {
  function withStockList() {
    const s = setup();
    s.feed.start();
    const main = s.sockets.made[0];
    main.open();
    main.message(snapshot([inst('BTC/USD'), inst('ADA/USD', { status: 'maintenance' })]));
    const stock = s.sockets.made[1];
    stock.open();
    return { ...s, main, stock };
  }

  test('ok: stock pairs join the same pairs object and their tickers go out on the main connection', () => {
    const pairsSeen = [];
    const s = setup({ onPairs: (p) => pairsSeen.push(p) });
    s.feed.start();
    const main = s.sockets.made[0];
    main.open();
    main.message(snapshot([inst('BTC/USD'), inst('ADA/USD', { status: 'maintenance' })]));
    const stock = s.sockets.made[1];
    stock.open();
    stock.message({ method: 'subscribe', success: true, result: { channel: 'instrument' } });
    stock.message(snapshot([inst('BTC/USD'), inst('ADA/USD', { status: 'maintenance' }), inst('AAPLx/USD')]));
    assert.equal(stock.closed, true);
    assert.equal(pairsSeen.length, 2);
    assert.equal(pairsSeen[0], pairsSeen[1]);
    assert.deepEqual(Object.keys(pairsSeen[1]), ['BTC/USD', 'AAPLx/USD']);
    assert.deepEqual(s.of('stocks').map((e) => e[1]), [{ state: 'loading' }, { state: 'ok' }]);
    assert.deepEqual(main.sent.at(-1), { method: 'subscribe', params: { channel: 'ticker', symbol: ['AAPLx/USD'] } });

    // A refused stock ticker is reported; a refused crypto ticker is only logged.
    const warned = [];
    const warn = console.warn;
    console.warn = (...args) => warned.push(args);
    try {
      main.message({ method: 'subscribe', success: false, error: 'Currency pair not supported', symbol: 'AAPLx/USD' });
      main.message({ method: 'subscribe', success: false, error: 'Busy', symbol: 'BTC/USD' });
      main.message({ method: 'subscribe', success: false });
    } finally {
      console.warn = warn;
    }
    assert.deepEqual(s.of('stocks').at(-1)[1], { state: 'refused', error: 'Currency pair not supported' });
    assert.equal(s.of('stocks').length, 3);
    assert.deepEqual(warned, [
      ['Kraken refused a subscription:', 'Currency pair not supported', 'AAPLx/USD'],
      ['Kraken refused a subscription:', 'Busy', 'BTC/USD'],
      ['Kraken refused a subscription:', undefined],
    ]);

    // A second snapshot replaces known: the stock pair is gone until its list loads again.
    main.message(snapshot([inst('BTC/USD')]));
    main.message(ticker(tick('AAPLx/USD'), tick('BTC/USD')));
    assert.deepEqual(s.of('quote').map((q) => q[1]), ['BTC/USD']);
  });

  test('endings other than ok', () => {
    // how the list ends | state reported
    const cases = [
      ['no stock tokens', (t) => t.stock.message(snapshot([inst('BTC/USD'), inst('ADA/USD', { status: 'maintenance' })])), 'none'],
      ['snapshot without pairs', (t) => t.stock.message({ channel: 'instrument', type: 'snapshot', data: {} }), 'none'],
      ['refused', (t) => t.stock.message({ method: 'subscribe', success: false, error: 'nope' }), 'failed'],
      ['closed', (t) => t.stock.serverClose(), 'failed'],
      ['15 s time-out', (t) => { t.clock.advance(14999); assert.equal(t.stock.closed, false); t.clock.advance(1); }, 'failed'],
    ];
    for (const [name, end, state] of cases) {
      const t = withStockList();
      t.stock.message('garbage');
      end(t);
      assert.equal(t.stock.closed, true, name);
      assert.deepEqual(t.of('stocks').map((e) => e[1].state), ['loading', state], name);
      assert.equal(t.of('pairs').length, 1, name);
      // It finishes once: nothing more comes of it.
      t.stock.message(snapshot([inst('AAPLx/USD')]));
      t.stock.serverClose();
      t.clock.advance(20000);
      assert.equal(t.of('stocks').length, 2, name);
    }
  });

  test('a second connection that cannot be made fails the list, crypto untouched', () => {
    const s = setup();
    s.feed.start();
    const main = s.sockets.made[0];
    main.open();
    s.sockets.failNext(1);
    main.message(snapshot([inst('BTC/USD')]));
    assert.deepEqual(s.of('stocks').map((e) => e[1].state), ['loading', 'failed']);
    main.message(ticker(tick('BTC/USD')));
    assert.equal(s.of('quote').length, 1);
  });

  test('a drop abandons the list without a report', () => {
    const t = withStockList();
    t.main.serverClose();
    assert.equal(t.stock.closed, true);
    t.stock.message(snapshot([inst('AAPLx/USD')]));
    assert.deepEqual(t.of('stocks').map((e) => e[1].state), ['loading']);
  });
});

// Pending one-shot waits, leaving out the 5 s watchdog and nothing else.
function clockWaits(clock) {
  return clock.pending().filter((ms) => ms !== 5000);
}

describe('demo market', () => {
  function runDemo(random) {
    const clock = manualClock();
    const log = [];
    const feed = createDemoFeed({
      random, clock, now: clock.now,
      onPairs: (p) => log.push(['pairs', p]),
      onQuote: (s, q, at) => log.push(['quote', s, q, at]),
      onStatus: (v) => log.push(['status', v]),
    });
    feed.start();
    return { clock, log, feed, quotes: () => log.filter((e) => e[0] === 'quote') };
  }

  test('start delivers the coins, goes live and emits at once', () => {
    const { log, quotes } = runDemo(() => 0.5);
    assert.equal(log[0][0], 'pairs');
    assert.deepEqual(Object.keys(log[0][1]), DEMO_COINS.map((c) => c.name + '/USD'));
    assert.deepEqual(log[0][1]['ALFA/USD'], { base: 'ALFA', qtyMin: 0, costMin: 0, qtyPrecision: 8, online: true });
    assert.deepEqual(log[1], ['status', 'live']);
    assert.equal(quotes().length, 12);
    // random 0.5: dayOpen = price, spread 0.0012, volume 20.5 M.
    const [, symbol, q] = quotes()[0];
    assert.equal(symbol, 'ALFA/USD');
    assert.ok(Math.abs(q.bid - 0.052 * (1 - 0.0006)) < 1e-15);
    assert.ok(Math.abs(q.ask - 0.052 * (1 + 0.0006)) < 1e-15);
    assert.equal(q.volumeUsd, 20.5e6);
    assert.equal(q.change24h, 0);
  });

  test('with random 0.5 prices stand still until the first jump after 34 ticks', () => {
    const { clock, quotes } = runDemo(() => 0.5);
    const priceOf = (q) => (q.bid + q.ask) / 2;
    clock.advance(33000);
    const last = quotes().slice(-12);
    assert.ok(last.every(([, s, q]) => Math.abs(priceOf(q) - DEMO_COINS.find((c) => c.name + '/USD' === s).price) < 1e-9));
    clock.advance(1000);
    const jumped = quotes().slice(-12).filter(([, s, q]) => Math.abs(priceOf(q) / DEMO_COINS.find((c) => c.name + '/USD' === s).price - 1) > 1e-9);
    // random 0.5 picks the middle calm coin (GOLF), jumps it down by 6 % (hot, but swing 0 moves nothing).
    assert.equal(jumped.length, 1);
    assert.equal(jumped[0][1], 'GOLF/USD');
    assert.ok(Math.abs(priceOf(jumped[0][2]) / 42.7 - 0.94) < 1e-12);
  });

  test('a seeded market jumps first after 34 ticks, then runs hot coins with wild swings', () => {
    const { clock, quotes, feed } = runDemo(mulberry32(7));
    const mids = () => new Map(quotes().slice(-12).map(([, s, q]) => [s, (q.bid + q.ask) / 2]));
    let prev = mids();
    let firstJump = null;
    let bigMoves = 0;
    for (let t = 1; t <= 600; t++) {
      clock.advance(1000);
      const now = mids();
      for (const [s, p] of now) {
        const move = Math.abs(p / prev.get(s) - 1);
        if (move >= 0.04 && firstJump === null) firstJump = t;
        if (move > 0.0006 + 1e-12) bigMoves++;
      }
      prev = now;
    }
    assert.equal(firstJump, 34);
    // Calm coins move at most 0.06 % a tick; only jumps and hot coins move more.
    assert.ok(bigMoves > 100, `bigMoves ${bigMoves}`);
    feed.stop();
    const n = quotes().length;
    clock.advance(10000);
    assert.equal(quotes().length, n);
  });

  test('stop from inside a quote handler delivers nothing more', () => {
    let feed;
    const got = [];
    const clock = manualClock();
    feed = createDemoFeed({ random: () => 0.5, clock, onQuote: (s) => { got.push(s); if (got.length === 13) feed.stop(); } });
    feed.start();
    clock.advance(5000);
    assert.equal(got.length, 13);
  });
});
