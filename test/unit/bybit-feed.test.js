import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFeed, createHeartbeat, BybitError } from '../../src/bybit.js';

const INSTRUMENTS = {
  list: [
    { symbol: 'BTCUSDC', baseCoin: 'BTC', quoteCoin: 'USDC', status: 'Trading', lotSizeFilter: { basePrecision: '0.000001' } },
    { symbol: 'ETHUSDC', baseCoin: 'ETH', quoteCoin: 'USDC', status: 'Trading', lotSizeFilter: { basePrecision: '0.0001' } },
  ],
};
const TICKERS = {
  list: [
    { symbol: 'BTCUSDC', bid1Price: '60000', ask1Price: '60010', turnover24h: '1000', price24hPcnt: '0.01' },
    { symbol: 'XRPUSDT', bid1Price: '1', ask1Price: '1.1' },
    { symbol: 'ETHUSDC', bid1Price: '3000', ask1Price: '3001', turnover24h: '500', price24hPcnt: '' },
  ],
};
const DOWN = new BybitError('unreachable', 'Couldn’t reach Bybit EU.');

/**
 * A feed on a fake client whose reads wait until the test answers them, a manual wall clock and
 * a heartbeat the test beats by hand.
 */
function setup() {
  const reads = [];
  const events = [];
  let time = 1_000_000;
  const beats = [];
  const client = {
    publicGet: (path, params) => new Promise((resolve, reject) => reads.push({ path, params, resolve, reject })),
  };
  const feed = createFeed({
    client,
    cashLike: new Set(['USDT', 'USDC']),
    onPairs: (pairs) => events.push(['pairs', Object.keys(pairs)]),
    onQuote: (symbol, quote, at) => events.push(['quote', symbol, quote.bid, at]),
    onStatus: (status, error) => events.push(error ? ['status', status, error.code] : ['status', status]),
    heartbeat: (fn, ms) => {
      const beat = { fn, ms, stopped: false, stop() { this.stopped = true; } };
      beats.push(beat);
      return beat;
    },
    now: () => time,
  });
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    feed, reads, events, beats,
    /** Answers the oldest pending read. */
    async reply(result) {
      const read = reads.shift();
      assert.ok(read, 'a read is pending');
      if (result instanceof Error) read.reject(result); else read.resolve(result);
      await settle();
      return read.path;
    },
    /** Moves the wall clock on and beats once. */
    async beat(ms) {
      time += ms;
      beats.at(-1).fn();
      await settle();
    },
    get time() { return time; },
  };
}

test('start reads the instruments once, then prices, and goes live', async () => {
  const s = setup();
  s.feed.start();
  assert.deepEqual(s.events, [['status', 'connecting']]);
  assert.equal(s.beats[0].ms, 1000);
  assert.deepEqual(s.reads.map((r) => [r.path, r.params]), [['/v5/market/instruments-info', { category: 'spot' }]]);
  assert.equal(await s.reply(INSTRUMENTS), '/v5/market/instruments-info');
  assert.equal(await s.reply(TICKERS), '/v5/market/tickers');
  assert.deepEqual(s.events.slice(1), [
    ['pairs', ['BTC/USDC', 'ETH/USDC']],
    ['status', 'live'],
    ['quote', 'BTC/USDC', 60000, 1_000_000],
    ['quote', 'ETH/USDC', 3000, 1_000_000],
  ]);
  // Next poll is due 2800 ms after the reply, and not a moment earlier.
  await s.beat(2799);
  assert.equal(s.reads.length, 0);
  await s.beat(1);
  assert.deepEqual(s.reads.map((r) => r.path), ['/v5/market/tickers']);
  // Only one poll at a time.
  await s.beat(5000);
  assert.equal(s.reads.length, 1);
});

test('no USDC coins: "empty" and offline at once; the instruments are read again next time', async () => {
  const s = setup();
  s.feed.start();
  await s.reply({ list: [{ symbol: 'USDTUSDC', baseCoin: 'USDT', quoteCoin: 'USDC', status: 'Trading' }, { symbol: 'BTCEUR', baseCoin: 'BTC', quoteCoin: 'EUR', status: 'Trading' }] });
  const error = s.events.at(-1);
  assert.deepEqual(error, ['status', 'offline', 'empty']);
  await s.beat(3000);
  assert.equal(await s.reply(INSTRUMENTS), '/v5/market/instruments-info');
});

test('the back-off after failures in a row: 3, 6, 12, 24, then 30 s', async () => {
  const s = setup();
  s.feed.start();
  await s.reply(DOWN);
  assert.deepEqual(s.events.at(-1), ['status', 'offline', 'unreachable']);
  for (const wait of [3000, 6000, 12000, 24000, 30000, 30000]) {
    await s.beat(wait - 1);
    assert.equal(s.reads.length, 0, `nothing before ${wait} ms`);
    await s.beat(1);
    await s.reply(DOWN);
  }
  // Every failure while not live is reported.
  assert.equal(s.events.filter((e) => e[1] === 'offline').length, 7);
});

test('one lost read while live stays live; a second one in a row goes offline and waits 6 s', async () => {
  const s = setup();
  s.feed.start();
  await s.reply(INSTRUMENTS);
  await s.reply(TICKERS);
  const seen = s.events.length;
  await s.beat(2800);
  await s.reply(DOWN);
  assert.equal(s.events.length, seen, 'no report for one loss');
  await s.beat(2999);
  assert.equal(s.reads.length, 0);
  await s.beat(1);
  await s.reply(DOWN);
  assert.deepEqual(s.events.slice(seen), [['status', 'offline', 'unreachable']]);
  await s.beat(5999);
  assert.equal(s.reads.length, 0);
  await s.beat(1);
  await s.reply(TICKERS);
  assert.deepEqual(s.events.slice(seen + 1, seen + 2), [['status', 'live']]);
  // Pairs are not delivered again in the same run.
  assert.equal(s.events.filter((e) => e[0] === 'pairs').length, 1);
});

test('wake polls at once and resets the back-off, but does nothing while live', async () => {
  const s = setup();
  s.feed.start();
  for (let i = 0; i < 5; i++) {
    await s.reply(DOWN);
    await s.beat(30000);
  }
  await s.reply(DOWN);
  s.feed.wake();
  assert.equal(s.reads.length, 1);
  await s.reply(DOWN);
  // The count started again: the next wait is 3 s.
  await s.beat(3000);
  assert.equal(s.reads.length, 1);
  await s.reply(INSTRUMENTS);
  await s.reply(TICKERS);
  s.feed.wake();
  assert.equal(s.reads.length, 0);
});

test('replies after stop, or after a new start, are dropped without a callback', async () => {
  const s = setup();
  s.feed.start();
  s.feed.stop();
  await s.reply(INSTRUMENTS);
  s.feed.start();
  await s.reply(INSTRUMENTS);
  s.feed.stop();
  assert.equal(s.beats[1].stopped, true);
  await s.reply(TICKERS);
  assert.deepEqual(s.events, [['status', 'connecting'], ['status', 'connecting'], ['pairs', ['BTC/USDC', 'ETH/USDC']]]);
  const seen = s.events.length;
  s.feed.wake();
  assert.equal(s.reads.length, 0, 'a stopped feed does not wake');

  s.feed.start();
  s.feed.start();
  assert.equal(s.beats[2].stopped, true, 'a second start stops the first beat');
  assert.equal(s.reads.length, 2);
  await s.reply(DOWN); // the first start's read
  assert.deepEqual(s.events.slice(seen), [['status', 'connecting'], ['status', 'connecting']]);
  await s.reply(INSTRUMENTS);
  await s.reply(TICKERS);
  assert.deepEqual(s.events.at(-3), ['status', 'live']);
});

test('a malformed ticker list reads as empty and still counts as a good read', async () => {
  const s = setup();
  s.feed.start();
  await s.reply(INSTRUMENTS);
  await s.reply({ list: 'nope' });
  assert.deepEqual(s.events.at(-1), ['status', 'live']);
});

test('createHeartbeat beats on the clock it is given and stops once', () => {
  const calls = [];
  const clock = {
    setInterval: (fn, ms) => { calls.push(['set', ms]); fn(); return 7; },
    clearInterval: (id) => calls.push(['clear', id]),
  };
  let beats = 0;
  const beat = createHeartbeat(() => { beats += 1; }, 1000, /** @type {any} */ (clock));
  beat.stop();
  beat.stop();
  assert.equal(beats, 1);
  assert.deepEqual(calls, [['set', 1000], ['clear', 7]]);
});
