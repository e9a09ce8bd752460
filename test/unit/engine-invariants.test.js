import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, DEFAULT_SETTINGS, createAccount } from '../../src/engine.js';
import { bookSale, openPosition, MAX_TRADES } from '../../src/engine/accounts.js';
import { equityOf } from '../../src/engine/safety.js';
import { mulberry32 as random } from '../../src/candles.js';

const T0 = new Date(2026, 5, 10, 9, 0, 0).getTime();

const cashHolds = (a) => Math.abs(a.cash + Object.values(a.positions).reduce((s, p) => s + p.spend, 0) - (a.startBalance + a.realized)) <= 0.01;

test('booking: cash adds up and every sale is counted over random buys, whole and part sales', () => {
  const rand = random(11);
  const a = createAccount(1000);
  let sales = 0;
  for (let i = 0; i < 5000; i++) {
    const symbols = Object.keys(a.positions);
    const symbol = `C${Math.floor(rand() * 8)}/USD`;
    if (!a.positions[symbol] && rand() < 0.5 && a.cash > 20) {
      const price = 1 + rand() * 100;
      const qty = (10 + rand() * Math.min(100, a.cash - 15)) / (price * 1.008);
      const cost = qty * price;
      openPosition(a, { symbol, qty, spend: cost * 1.008, buyFee: cost * 0.008, entryPrice: price, openedAt: i,
        stopPrice: null, takePrice: null, trailPct: null, peakBid: price, lastBid: price }, true);
    } else if (symbols.length) {
      const p = a.positions[symbols[Math.floor(rand() * symbols.length)]];
      const whole = rand() < 0.6;
      const qty = whole ? p.qty : p.qty * rand() * 0.9;
      const gross = qty * p.entryPrice * (0.9 + rand() * 0.2);
      bookSale(a, p, { qty, net: gross * 0.992, fee: gross * 0.008, price: gross / qty, reason: 'take_profit', whole, now: i, cooldownMs: 0 });
      sales++;
    }
    assert.ok(cashHolds(a), `step ${i}`);
  }
  assert.equal(a.wins + a.losses, sales);
  assert.equal(a.trades.length, Math.min(sales, MAX_TRADES));
});

/** A seeded market of a few coins: random walks with falls that turn and jumps that hold. */
function* market(rand, coins, steps) {
  const mids = coins.map(() => 10 + rand() * 90);
  const drift = coins.map(() => 0);
  let t = T0;
  for (let i = 0; i < steps; i++) {
    t += 1000;
    const c = Math.floor(rand() * coins.length);
    if (rand() < 0.002) drift[c] = (rand() < 0.5 ? -1 : 1) * 0.004;
    if (rand() < 0.01) drift[c] = 0;
    mids[c] *= 1 + drift[c] + (rand() - 0.5) * 0.002;
    const half = mids[c] * 0.0005 * (rand() < 0.01 ? 20 : 1);
    yield { t, symbol: coins[c], raw: { bid: mids[c] - half, ask: mids[c] + half, volumeUsd: 1e8, change24h: 0 } };
  }
}

function check(bot, label) {
  const a = bot.account;
  assert.ok(bot.invested() <= bot.cap() + 1e-9, `${label}: ${bot.invested()} in trades over ${bot.cap()}`);
  assert.ok(cashHolds(a), `${label}: cash`);
  assert.equal(a.wins + a.losses, a.trades.length, label);
}

test('a practice bot over a long random market keeps its money within the budget', () => {
  const coins = ['A/USD', 'B/USD', 'C/USD', 'D/USD', 'E/USD', 'F/USD'];
  for (const seed of [1, 2, 3]) {
    const rand = random(seed);
    const settings = { ...DEFAULT_SETTINGS, budget: 80, perTrade: 30, maxOpen: 4, minVolumeUsd: 0, cooldownMin: 2, streakLosses: 0,
      lossLimitPct: 100, dailyLossPct: 0, maxBuysPerHour: 0, maxHoldHours: 1, takeProfitPct: 2, stopLossPct: 1.5, trailingOn: seed === 2 };
    const bot = new Bot({ settings, account: createAccount(100), allowed: coins, pairs: Object.fromEntries(coins.map((c) => [c, {}])) });
    bot.start(T0);
    let buys = 0;
    for (const { t, symbol, raw } of market(rand, coins, 40000)) {
      const events = bot.onQuote(symbol, raw, t);
      for (const e of events) if (e.type === 'buy') buys++;
      // The owner also buys and sells now and then.
      if (rand() < 0.001) bot.buyNow(symbol, 10 + rand() * 30, t);
      if (rand() < 0.0005) bot.sellNow(symbol, t);
      if (events.length) check(bot, `seed ${seed} at ${t}`);
    }
    check(bot, `seed ${seed} end`);
    assert.ok(buys > 3, `seed ${seed}: only ${buys} buys`);
  }
});

test('a real-money bot over a random market with an executor that fills, fails and part-fills', () => {
  const coins = ['A/USDC', 'B/USDC', 'C/USDC', 'D/USDC'];
  const rand = random(9);
  const settings = { ...DEFAULT_SETTINGS, budget: 60, perTrade: 25, maxOpen: 3, minVolumeUsd: 0, cooldownMin: 1, streakLosses: 0,
    lossLimitPct: 100, dailyLossPct: 0, maxBuysPerHour: 0, maxHoldHours: 1, takeProfitPct: 2, stopLossPct: 1.5, feePct: 0.1 };
  const pairs = Object.fromEntries(coins.map((c) => [c, { venueSymbol: c.replace('/', ''), qtyMin: 0, costMin: 1 }]));
  const bot = new Bot({ settings, account: createAccount(60), allowed: coins, pairs, real: true });
  bot.start(T0);
  const sent = [];
  let fills = 0;
  for (const { t, symbol, raw } of market(rand, coins, 40000)) {
    for (const e of bot.onQuote(symbol, raw, t)) if (e.type === 'order') sent.push(e.order);
    // The executor answers one order now and then, oldest first.
    if (sent.length && rand() < 0.2) {
      const order = sent.shift();
      const q = bot.quotes.get(order.symbol);
      const roll = rand();
      if (roll < 0.15) {
        bot.failOrder(order.id, 'Refused.', t);
      } else if (order.side === 'Buy') {
        const price = q ? q.ask : order.price;
        const spent = order.amount * (0.98 + rand() * 0.02);
        bot.fillOrder(order.id, { qty: (spent / price) * 0.999, quote: spent, fee: spent * 0.001, price }, t);
        fills++;
      } else {
        const price = q ? q.bid : order.price;
        const qty = order.qty * (roll < 0.3 ? 0.5 : 1);
        bot.fillOrder(order.id, { qty, quote: qty * price * 0.999, fee: qty * price * 0.001, price }, t);
        fills++;
      }
      check(bot, `at ${t}`);
      assert.ok(bot.invested() + bot.pendingBuyUsd() <= bot.cap() + 1e-9);
      assert.equal(equityOf(bot), bot.summary().equity, `at ${t}`);
    }
  }
  assert.ok(fills > 5, `only ${fills} fills`);
});

test('the kept account value always equals a fresh sum, over buys, sales, bids, fee changes and swapped accounts', () => {
  const coins = ['A/USD', 'B/USD', 'C/USD', 'D/USD'];
  const rand = random(5);
  const settings = { ...DEFAULT_SETTINGS, budget: 100, perTrade: 20, maxOpen: 4, minVolumeUsd: 0, cooldownMin: 1, streakLosses: 0,
    lossLimitPct: 100, dailyLossPct: 5, maxBuysPerHour: 0, maxHoldHours: 1, takeProfitPct: 2, stopLossPct: 1.5 };
  const bot = new Bot({ settings, account: createAccount(100), allowed: coins, pairs: Object.fromEntries(coins.map((c) => [c, {}])) });
  bot.start(T0);
  const other = new Bot({ settings, account: createAccount(100), allowed: coins, pairs: Object.fromEntries(coins.map((c) => [c, {}])) });
  other.start(T0);
  for (const { t, symbol, raw } of market(rand, coins, 20000)) {
    bot.onQuote(symbol, raw, t);
    const roll = rand();
    if (roll < 0.005) bot.buyNow(symbol, 10 + rand() * 20, t);
    else if (roll < 0.01) bot.sellNow(symbol, t);
    else if (roll < 0.012) settings.feePct = [0.1, 0.8, 0][Math.floor(rand() * 3)];
    else if (roll < 0.013) bot.account = structuredClone(bot.account);
    // A second bot's trades must not leave this one's value behind, nor the other way round.
    else if (roll < 0.02) { other.onQuote(symbol, raw, t); other.buyNow(symbol, 10, t); other.sellNow(coins[0], t); }
    assert.equal(equityOf(bot), bot.summary().equity, `at ${t}`);
    assert.equal(equityOf(other), other.summary().equity, `other at ${t}`);
  }
  assert.ok(bot.account.trades.length > 20, `only ${bot.account.trades.length} trades`);
});
