import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { HOURS, STEP_MS, GAP_PCT, MAX_COINS, pricesOf, along, quotesOf, replay } from '../../src/replay.js';
import { Bot, DEFAULT_SETTINGS } from '../../src/engine.js';
import { seededCandles } from '../fakes/kraken.mjs';

const MIN = 60000;
const T0 = Date.UTC(2024, 0, 1, 0, 0);
const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) < eps, `${a} is not ${b}`);
const flatCandles = (price, count = 60) => Array.from({ length: count }, (_, i) => ({ t: T0 + i * MIN, o: price, h: price, l: price, c: price }));

// Records what the replay hands the real Bot, without changing what it does.
function spyOnBot(fn) {
  const { onQuote, start } = Bot.prototype;
  const calls = [];
  const started = [];
  Bot.prototype.onQuote = function (symbol, quote, now) {
    calls.push([symbol, now, quote]);
    return onQuote.call(this, symbol, quote, now);
  };
  Bot.prototype.start = function (now) {
    started.push({ now, bot: this });
    return start.call(this, now);
  };
  try {
    return { result: fn(), calls, started };
  } finally {
    Bot.prototype.onQuote = onQuote;
    Bot.prototype.start = start;
  }
}

describe('prices along a candle', () => {
  test('constants', () => {
    assert.deepEqual([HOURS, STEP_MS, GAP_PCT, MAX_COINS], [12, 5000, 0.1, 20]);
  });

  test('the path of one minute and prices along it', () => {
    const up = { t: T0, o: 10, h: 12, l: 9, c: 11 };
    assert.deepEqual(pricesOf(up), [10, 9, 12, 11]);
    assert.deepEqual(pricesOf({ t: T0, o: 11, h: 12, l: 9, c: 10 }), [11, 12, 9, 10]);
    assert.deepEqual(pricesOf({ t: T0, o: 5, h: 6, l: 4, c: 5 }), [5, 4, 6, 5]);
    // share | price on 10 → 9 → 12 → 11 (length 5)
    const cases = [[0, 10], [0.1, 9.5], [0.2, 9], [0.5, 10.5], [0.8, 12], [0.9, 11.5], [1, 11], [1.5, 11]];
    for (const [share, want] of cases) near(along([10, 9, 12, 11], share), want);
    assert.equal(along([7, 7, 7, 7], 0.6), 7);
  });

  test('quotesOf: twelve quotes a minute, 5 s apart, spread 0.1 %; bad candles skipped', () => {
    const candles = [{ t: T0, o: 10, h: 12, l: 9, c: 11 }, { t: T0 + MIN, o: 11, h: 11, l: 0, c: 11 }, { t: T0 + 2 * MIN, o: 3, h: 3, l: 3, c: 3 }];
    const quotes = quotesOf(candles, 1234);
    assert.equal(quotes.length, 24);
    assert.deepEqual(quotes.slice(0, 12).map((q) => q.t - T0), [0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55].map((s) => s * 1000));
    const mid = (q) => (q.quote.bid + q.quote.ask) / 2;
    near(mid(quotes[0]), 10);
    near(mid(quotes[11]), 11);
    near(mid(quotes[1]), 10 - 5 / 11);
    assert.deepEqual(quotes[0].quote, { bid: 10 * 0.9995, ask: 10 * 1.0005, volumeUsd: 1234, change24h: null });
    // A flat candle gives twelve quotes at its price.
    assert.equal(quotes[12].t, T0 + 2 * MIN);
    for (const q of quotes.slice(12)) near(mid(q), 3);
  });
});

describe('replay', () => {
  test('no prices to replay gives null', () => {
    const settings = { ...DEFAULT_SETTINGS };
    assert.equal(replay({ settings, coins: {}, pairs: {} }), null);
    assert.equal(replay({ settings, coins: { 'A/USD': { candles: [], volumeUsd: 1 } }, pairs: {} }), null);
    assert.equal(replay({ settings, coins: { 'A/USD': { candles: [{ t: T0, o: 0, h: 1, l: 0, c: 1 }] } }, pairs: {} }), null);
  });

  test('flat candles buy nothing and skip nothing worth telling', () => {
    const coins = { 'A/USD': { candles: flatCandles(2), volumeUsd: 5e6 }, 'B/USD': { candles: flatCandles(40), volumeUsd: 5e6 } };
    const r = replay({ settings: { ...DEFAULT_SETTINGS }, coins, pairs: {} });
    assert.deepEqual({ buys: r.buys, sold: r.sold, open: r.open, netUsd: r.netUsd, feesUsd: r.feesUsd, skipped: r.skipped },
      { buys: 0, sold: [], open: [], netUsd: 0, feesUsd: 0, skipped: {} });
    assert.deepEqual([r.from, r.to, r.coins, r.budget, r.perTrade, r.wins, r.losses, r.netPct],
      [T0, T0 + 59 * MIN + 55000, 2, 100, 25, 0, 0, 0]);
  });

  test('quotes go to one practice bot in time order, same times by symbol, with their own time', () => {
    const settings = { ...DEFAULT_SETTINGS, budget: 200, perTrade: 50, realBudget: 900, realPerTrade: 300 };
    const coins = {
      'b/USD': { candles: flatCandles(1, 2) },
      'B/USD': { candles: flatCandles(3, 2).slice(1) },
      'A/USD': { candles: flatCandles(2, 2) },
      'EMPTY/USD': { candles: [] },
    };
    const live = { 'A/USD': { base: 'A', qtyMin: 5, costMin: 1, qtyPrecision: 2, online: false, stock: true } };
    const liveCopy = structuredClone(live);
    const { result, calls, started } = spyOnBot(() => replay({ settings, coins, pairs: live }));
    assert.equal(calls.length, 12 * 5);
    const firstMinute = calls.slice(0, 24).map(([s, t]) => [s, (t - T0) / 1000]);
    assert.deepEqual(firstMinute.slice(0, 4), [['A/USD', 0], ['b/USD', 0], ['A/USD', 5], ['b/USD', 5]]);
    // In plain character order capitals come first: "A", "B", then "b".
    assert.deepEqual(calls.slice(24, 27).map(([s, t]) => [s, (t - T0) / 1000]), [['A/USD', 60], ['B/USD', 60], ['b/USD', 60]]);
    assert.equal(calls[0][2].volumeUsd, 0);

    assert.equal(started.length, 1);
    const { now, bot } = started[0];
    assert.equal(now, T0);
    assert.equal(bot.real, false);
    assert.equal(bot.account.startBalance, 200);
    assert.equal(result.budget, 200);
    assert.equal(result.perTrade, 50);
    assert.equal(result.coins, 3);
    assert.deepEqual([...bot.allowed].sort(), ['A/USD', 'B/USD', 'b/USD']);
    assert.deepEqual(bot.pairs, {
      'A/USD': { base: 'A', qtyMin: 5, costMin: 1, qtyPrecision: 2, online: true, stock: true },
      'B/USD': { qtyMin: 0, costMin: 0, qtyPrecision: 8, online: true },
      'b/USD': { qtyMin: 0, costMin: 0, qtyPrecision: 8, online: true },
    });
    // The bot works on copies: the settings and the live pairs stay as they were.
    assert.notEqual(bot.settings, settings);
    assert.deepEqual(live, liveCopy);
  });

  test('the feed order is the stable sort by time and symbol, whether candles come in order or not', () => {
    const shifted = (price, count, offsetMs) => flatCandles(price, count).map((c, i) => ({ ...c, t: c.t + offsetMs, c: price + i }));
    const markets = [
      // In order: offsets, gaps, a repeated minute and coins that end early.
      { 'X/USD': { candles: shifted(5, 6, 2500) }, 'A/USD': { candles: shifted(2, 4, 0) },
        'a/USD': { candles: [...shifted(7, 3, 0), ...shifted(9, 3, 0).slice(2), ...shifted(8, 2, 4 * MIN)] } },
      // One coin's candles backwards: only a sort gives the order.
      { 'B/USD': { candles: shifted(3, 4, 0).reverse() }, 'A/USD': { candles: shifted(2, 4, 5000) } },
    ];
    for (const coins of markets) {
      const want = Object.keys(coins)
        .flatMap((symbol) => quotesOf(coins[symbol].candles, 0).map(({ t, quote }) => ({ t, symbol, bid: quote.bid })))
        .sort((a, b) => a.t - b.t || (a.symbol < b.symbol ? -1 : a.symbol > b.symbol ? 1 : 0));
      const { result, calls } = spyOnBot(() => replay({ settings: DEFAULT_SETTINGS, coins }));
      assert.deepEqual(calls.map(([symbol, t, quote]) => ({ t, symbol, bid: quote.bid })), want);
      assert.deepEqual([result.from, result.to], [want[0].t, want[want.length - 1].t]);
    }
  });

  test('a market with real moves: buys, sales, open trades and the sums agree', () => {
    const coins = {};
    for (let i = 0; i < 6; i++) coins[`C${i}/USD`] = { candles: seededCandles({ seed: i + 1, price: 5 + i * 20 }), volumeUsd: 5e6 };
    const settings = { ...DEFAULT_SETTINGS, autoPct: false, dailyLossPct: 0, streakLosses: 0, maxBuysPerHour: 0 };
    const r = replay({ settings, coins, pairs: {} });
    assert.ok(r.buys >= 3, `buys ${r.buys}`);
    assert.equal(r.buys, r.sold.length + r.open.length);
    assert.equal(r.wins + r.losses, r.sold.length);
    assert.equal(r.wins, r.sold.filter((t) => t.pnl > 0).length);
    for (let i = 1; i < r.sold.length; i++) assert.ok(r.sold[i].closedAt >= r.sold[i - 1].closedAt);
    const closed = r.sold.reduce((s, t) => s + t.pnl, 0);
    const open = r.open.reduce((s, p) => s + p.pnl, 0);
    near(r.netUsd, closed + open, 1e-6);
    near(r.netPct, (r.netUsd / 100) * 100);
    assert.ok(r.feesUsd >= r.sold.reduce((s, t) => s + t.fees, 0) - 1e-9);
    for (const p of r.open) near(p.pnl, p.value - p.spend);
    assert.ok(Object.values(r.skipped).every((n) => Number.isInteger(n) && n > 0));
    assert.ok(Object.keys(r.skipped).length > 0);
  });
});
