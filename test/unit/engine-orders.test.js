import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, DEFAULT_SETTINGS, createAccount } from '../../src/engine.js';
import { makeId } from '../../src/engine/orders.js';
import { knownLinks, keepLinks, sanitizeRealAccount, MAX_SETTLED_LINKS } from '../../src/engine/accounts.js';

const T0 = new Date(2026, 5, 10, 9, 0, 0).getTime();
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;
const raw = (mid) => ({ bid: mid * 0.9995, ask: mid * 1.0005, volumeUsd: 1e9, change24h: 0 });

const PAIRS = {
  'BTC/USDC': { venueSymbol: 'BTCUSDC', qtyMin: 0, costMin: 0 },
  'SOL/USDC': { venueSymbol: 'SOLUSDC', qtyMin: 0, costMin: 0 },
  'ETH/USDC': { venueSymbol: 'ETHUSDC', qtyMin: 0, costMin: 0 },
};

function realBot(over = {}, { venue = null, maxBuyUsd } = {}) {
  let n = 0;
  return new Bot({
    settings: { ...DEFAULT_SETTINGS, autoPct: false, minVolumeUsd: 0, feePct: 0.1, perTrade: 25, ...over },
    account: createAccount(100), allowed: Object.keys(PAIRS), pairs: structuredClone(PAIRS), real: true, venue, maxBuyUsd,
    makeId: () => `id${++n}`,
  });
}

/** The owner buys $25 of a coin at 100 and the order fills with 0.25 coins for $25 (fee $0.025). */
function holding(bot, symbol = 'BTC/USDC', t = T0) {
  bot.onQuote(symbol, raw(100), t);
  const r = bot.buyNow(symbol, 25, t);
  const events = bot.fillOrder(r.order.id, { qty: 0.25, quote: 25, fee: 0.025, price: 100 }, t);
  return { order: r.order, events, position: bot.account.positions[symbol] };
}

test('the dollars a buy sends', () => {
  const bybit = realBot();
  bybit.onQuote('BTC/USDC', raw(100), T0);
  assert.equal(bybit.buyNow('BTC/USDC', 25, T0).order.amount, 24.97);
  const wallet = realBot({}, { venue: 'wallet' });
  wallet.pairs = { 'SOL/USD': {} };
  wallet.onQuote('SOL/USD', raw(100), T0);
  const order = wallet.buyNow('SOL/USD', 25, T0).order;
  assert.equal(order.amount, 25);
  assert.equal(order.venue, 'wallet');
  assert.equal(order.venueSymbol, null);
});

test('the owner’s real buy: an order, then a position only on its fill', () => {
  const bot = realBot();
  bot.onQuote('BTC/USDC', raw(100), T0);
  const r = bot.buyNow('BTC/USDC', 25, T0);
  assert.deepEqual(r.events, [{ type: 'order', order: r.order }]);
  assert.equal(r.pending, true);
  assert.deepEqual(r.order, {
    id: 'id1', side: 'Buy', symbol: 'BTC/USDC', venueSymbol: 'BTCUSDC', price: raw(100).ask, createdAt: T0,
    state: 'queued', linkId: 'id1', amount: 24.97, manual: true,
  });
  assert.deepEqual(bot.account.positions, {});
  assert.equal(bot.account.cash, 100);
  // While it waits the coin is held and its dollars are promised.
  assert.equal(bot.pendingFor('BTC/USDC'), r.order);
  assert.equal(bot.canBuy('BTC/USDC', 25, T0).reason, 'holding');
  assert.ok(near(bot.freeToBuy(), 100 - 24.97));
  assert.equal(bot.openOrPending(), 1);
  assert.equal(bot.buysInLastHour(T0 + 1), 1);

  // The market is forgotten before the fill: peak and last bid start at the fill price.
  bot.marketReset();
  const events = bot.fillOrder('id1', { qty: 0.2496, quote: 24.99, fee: 0.02, price: 100.1 }, T0 + 2000);
  assert.equal(events.length, 1);
  const p = events[0].position;
  assert.equal(events[0].alert, undefined);
  assert.deepEqual([p.qty, p.spend, p.buyFee, p.entryPrice, p.openedAt, p.peakBid, p.lastBid, p.manual],
    [0.2496, 24.99, 0.02, 100.1, T0 + 2000, 100.1, 100.1, true]);
  assert.ok(near(p.stopPrice, 100.1 * 0.96));
  assert.ok(near(bot.account.cash, 100 - 24.99));
  assert.equal(bot.account.feesPaid, 0.02);
  assert.equal(bot.pendingFor('BTC/USDC'), null);
  // A late second answer for the same order is ignored.
  assert.deepEqual(bot.fillOrder('id1', { qty: 1, quote: 1, fee: 0, price: 1 }, T0 + 3000), []);
  assert.deepEqual(bot.failOrder('id1', 'Late.', T0 + 3000), []);
});

test('the bot’s own real buy links its alert through fill and failure', () => {
  for (const outcome of ['fill', 'fail']) {
    const bot = realBot({}, { maxBuyUsd: 20 });
    bot.start(T0);
    bot.onQuote('BTC/USDC', raw(100), T0);
    const alert = { t: T0, kind: 'dip', symbol: 'BTC/USDC', pct: -3, windowMin: 5, outcome: 'skipped', reason: null, amount: null };
    bot.onMove(alert, bot.quotes.get('BTC/USDC'), T0);
    const order = bot.orders.get(alert.orderId);
    assert.deepEqual([alert.outcome, alert.amount, order.amount, order.manual], ['ordered', 19.98, 19.98, false]);
    assert.equal(bot.alertOf.get(order.id), alert);
    if (outcome === 'fill') {
      const events = bot.fillOrder(order.id, { qty: 0.2, quote: 19.97, fee: 0.02, price: 99.85 }, T0 + 1000);
      assert.deepEqual(events, [{ type: 'buy', position: bot.account.positions['BTC/USDC'], alert }]);
      assert.deepEqual([alert.outcome, alert.amount], ['bought', 19.97]);
      assert.equal(bot.account.positions['BTC/USDC'].manual, false);
    } else {
      const events = bot.failOrder(order.id, 'It was never sent.', T0 + 1000, true);
      assert.deepEqual(events, [{ type: 'order_failed', order, reason: 'It was never sent.', quiet: true }]);
      assert.deepEqual([alert.outcome, alert.reason], ['skipped', 'order_failed']);
      // A failed buy sets no sale wait.
      assert.equal(bot.retryAt.size, 0);
    }
    assert.equal(bot.alertOf.size, 0);
    assert.equal(bot.orders.size, 0);
  }
});

test('a buy fill for a coin already held adds to its trade instead of replacing it', () => {
  const bot = realBot();
  const { position } = holding(bot);
  // A restored order for the same coin fills: both buys' coins and money stay in the books.
  const again = { id: 'zbx1', side: 'Buy', symbol: 'BTC/USDC', venueSymbol: 'BTCUSDC', price: 100, createdAt: T0, state: 'placed', amount: 24.97 };
  bot.restoreOrders([again]);
  bot.onQuote('BTC/USDC', raw(110), T0 + 1000);
  const events = bot.fillOrder('zbx1', { qty: 0.2, quote: 22, fee: 0.02, price: 110 }, T0 + 2000);
  assert.deepEqual(events, [{ type: 'buy', position }]);
  assert.equal(bot.account.positions['BTC/USDC'], position);
  assert.ok(near(position.qty, 0.45));
  assert.ok(near(position.spend, 47));
  assert.ok(near(position.buyFee, 0.045));
  assert.ok(near(position.entryPrice, (0.25 * 100 + 0.2 * 110) / 0.45));
  assert.deepEqual([position.openedAt, position.stopPrice, position.lastBid], [T0, 96, raw(110).bid]);
  assert.ok(near(bot.account.cash, 100 - 25 - 22));
  assert.ok(near(bot.account.cash + bot.invested(), 100 + bot.account.realized));
  assert.ok(near(bot.summary().positionsValue, 0.45 * raw(110).bid * 0.999));
});

test('an exit asks for one sale; a refused sale waits 15 s before asking again', () => {
  const bot = realBot();
  holding(bot);
  const first = bot.onQuote('BTC/USDC', raw(95), T0 + 5000);
  assert.equal(first.length, 1);
  const sale = first[0].order;
  assert.deepEqual([sale.side, sale.qty, sale.reason, sale.price], ['Sell', 0.25, 'stop_loss', raw(95).bid]);
  assert.equal(bot.onQuote('BTC/USDC', raw(94.9), T0 + 6000).length, 0);
  // The position itself is untouched until the fill.
  assert.equal(bot.account.positions['BTC/USDC'].qty, 0.25);
  assert.equal(bot.account.positions['BTC/USDC'].lastBid, raw(94.9).bid);

  bot.failOrder(sale.id, 'Refused.', T0 + 10000);
  assert.equal(bot.onQuote('BTC/USDC', raw(95), T0 + 24999).length, 0);
  const again = bot.onQuote('BTC/USDC', raw(95), T0 + 25000);
  assert.equal(again.length, 1);
  assert.equal(again[0].order.reason, 'stop_loss');

  // The wallet's longer wait, and the owner's own ask clearing it.
  bot.failOrder(again[0].order.id, 'Not approved.', T0 + 26000, false, 60000);
  assert.equal(bot.retryAt.get('BTC/USDC'), T0 + 86000);
  const own = bot.requestSell('BTC/USDC', T0 + 27000);
  assert.deepEqual([own.reason, own.qty], ['manual', 0.25]);
  assert.equal(bot.retryAt.has('BTC/USDC'), false);
  assert.equal(bot.requestSell('BTC/USDC', T0 + 27000), null);
});

test('a sale fill closes the trade or books a part sale', () => {
  // [sold share, pair details, whole]
  const cases = [
    [0.995, {}, true],
    [0.99, {}, true],
    [0.95, {}, false],
    [0.9, { qtyMin: 0.03 }, true],
    [0.9, { costMin: 2.6 }, true],
    [0.9, { qtyMin: 0.02, costMin: 2 }, false],
  ];
  for (const [share, pair, whole] of cases) {
    const bot = realBot({ streakLosses: 1 });
    const { position } = holding(bot);
    Object.assign(bot.pairs['BTC/USDC'], pair);
    const sale = bot.requestSell('BTC/USDC', T0 + 1000);
    const qty = 0.25 * share;
    const events = bot.fillOrder(sale.id, { qty, quote: qty * 100 * 0.999, fee: qty * 0.1, price: 100 }, T0 + 2000);
    const label = `${share} ${JSON.stringify(pair)}`;
    assert.equal(events[0].type, 'sell', label);
    const trade = events[0].trade;
    assert.equal(trade.reason, 'manual');
    assert.ok(near(trade.spend, whole ? 25 : 25 * share), label);
    assert.equal(bot.account.positions['BTC/USDC'] === undefined, whole, label);
    assert.equal('BTC/USDC' in bot.account.cooldownUntil, whole, label);
    if (!whole) {
      assert.ok(near(position.qty, 0.25 - qty));
      assert.ok(near(position.spend, 25 - trade.spend));
      assert.equal(position.stopPrice, 96);
      assert.notEqual(trade.id, position.id);
    }
    assert.ok(near(bot.account.cash + bot.invested(), 100 + bot.account.realized), label);
  }
});

test('an exit sale at a loss can pause buying; a sale for a gone position books nothing', () => {
  const bot = realBot({ streakLosses: 1, cooldownMin: 0 });
  holding(bot);
  const [{ order }] = bot.onQuote('BTC/USDC', raw(95), T0 + 5000);
  const events = bot.fillOrder(order.id, { qty: 0.25, quote: 23.7, fee: 0.02, price: 94.9 }, T0 + 6000);
  assert.deepEqual(events.map((e) => e.type + (e.rule ? `:${e.rule}` : '')), ['sell', 'safety:streak_pause']);

  holding(bot, 'ETH/USDC', T0 + 7000);
  const sale = bot.requestSell('ETH/USDC', T0 + 8000);
  delete bot.account.positions['ETH/USDC'];
  assert.deepEqual(bot.fillOrder(sale.id, { qty: 0.25, quote: 25, fee: 0, price: 100 }, T0 + 9000), []);
  assert.equal(bot.orders.size, 0);
});

test('requestSell and requestSellAll', () => {
  const bot = realBot();
  holding(bot, 'BTC/USDC');
  holding(bot, 'SOL/USDC');
  holding(bot, 'ETH/USDC');
  bot.start(T0);
  const waiting = bot.requestSell('BTC/USDC', T0 + 1000);
  assert.ok(waiting);
  bot.marketReset();
  bot.onQuote('SOL/USDC', raw(101), T0 + 2000);
  assert.equal(bot.requestSell('ETH/USDC', T0 + 2000), null);
  assert.equal(bot.requestSell('XRP/USDC', T0 + 2000), null);
  const all = bot.requestSellAll(T0 + 2000);
  assert.equal(bot.running, false);
  assert.deepEqual(all.orders.map((o) => o.symbol), ['SOL/USDC']);
  assert.deepEqual(all.missed, ['ETH/USDC']);
  assert.equal(bot.account.positions['SOL/USDC'].lastBid, raw(101).bid);

  const practice = new Bot({ settings: DEFAULT_SETTINGS, account: createAccount(100) });
  assert.equal(practice.requestSell('BTC/USDC', T0), null);
  assert.deepEqual(practice.fillOrder('x', { qty: 1, quote: 1, fee: 0, price: 1 }, T0), []);
  assert.equal(practice.forgetPosition('BTC/USDC', T0), null);
});

test('forgetPosition books the trade at its last bid without a fee', () => {
  const bot = realBot();
  const { position } = holding(bot);
  bot.onQuote('BTC/USDC', raw(102), T0 + 1000);
  const sale = bot.requestSell('BTC/USDC', T0 + 2000);
  assert.equal(bot.forgetPosition('BTC/USDC', T0 + 2000), null);
  bot.failOrder(sale.id, 'You cleared it.', T0 + 3000);
  const trade = bot.forgetPosition('BTC/USDC', T0 + 4000);
  assert.equal(trade.reason, 'removed');
  assert.equal(trade.exitPrice, position.lastBid);
  assert.ok(near(trade.pnl, 0.25 * raw(102).bid - 25));
  assert.equal(trade.fees, 0.025);
  assert.equal(bot.account.wins, 1);
  assert.ok('BTC/USDC' in bot.account.cooldownUntil);
  assert.equal(bot.forgetPosition('BTC/USDC', T0 + 5000), null);
});

test('restoring saved orders', () => {
  const buy = { id: 'zbabc1x', side: 'Buy', symbol: 'BTC/USDC', venueSymbol: 'BTCUSDC', price: 100, createdAt: T0, state: 'placed',
    linkId: 'zbabc1x', amount: 24.97, manual: true, exchangeId: 'E1', sentAt: T0 + 1 };
  const sell = { id: 'zbdef2', side: 'Sell', symbol: 'SOL/USDC', venueSymbol: 'SOLUSDC', price: 10, createdAt: T0, state: 'queued',
    linkId: 'zbdef2', qty: 2, reason: 'stop_loss' };
  const wallet = { id: 'zbw1', side: 'Buy', symbol: 'JUP/USD', venueSymbol: null, price: 1, createdAt: T0, state: 'approving',
    linkId: 'zbw1', venue: 'wallet', amount: 10, manual: false, askedAt: T0, signature: 'sig' };
  // [saved order, bot venue, kept]
  const cases = [
    [buy, null, true],
    [sell, null, true],
    [wallet, 'wallet', true],
    [wallet, null, false],
    [buy, 'wallet', false],
    [{ ...buy, venueSymbol: 'BTCUSDT' }, null, false],
    [{ ...buy, venueSymbol: 'btcusdc' }, null, false],
    [{ ...buy, venue: 'bybit' }, null, false],
    [{ ...wallet, symbol: 'JUP/USDC' }, 'wallet', false],
    [{ ...wallet, venueSymbol: 'JUPUSD' }, 'wallet', false],
    [{ ...buy, id: 'has space' }, null, false],
    [{ ...buy, id: 'x'.repeat(37) }, null, false],
    [{ ...buy, id: 7 }, null, false],
    [{ ...buy, side: 'buy' }, null, false],
    [{ ...buy, symbol: null }, null, false],
    [{ ...buy, createdAt: '1' }, null, false],
    [{ ...buy, price: null }, null, false],
    [{ ...buy, amount: 0 }, null, false],
    [{ ...sell, qty: -1 }, null, false],
    [{ ...sell, qty: undefined, amount: 5 }, null, false],
    [null, null, false],
    ['order', null, false],
  ];
  for (const [order, venue, kept] of cases) {
    const bot = realBot({}, { venue });
    assert.equal(bot.restoreOrders([order]), kept ? 1 : 0, `${JSON.stringify(order)} on ${venue}`);
  }

  const bot = realBot();
  bot.onQuote('BTC/USDC', raw(100), T0);
  bot.buyNow('BTC/USDC', 25, T0);
  const n = bot.restoreOrders([{ ...buy, linkId: 'has blank', extra: 'dropped', alert: {} }, sell]);
  assert.equal(n, 2);
  const restored = bot.orders.get(buy.id);
  assert.deepEqual(restored, { ...buy, linkId: buy.id });
  assert.equal(bot.orders.has('id1'), false);
  assert.equal(bot.alertOf.size, 0);
  assert.equal(bot.restoreOrders('not a list'), 0);
  assert.equal(bot.orders.size, 0);
});

test('pendingOrders hands out copies', () => {
  const bot = realBot();
  bot.onQuote('BTC/USDC', raw(100), T0);
  const { order } = bot.buyNow('BTC/USDC', 25, T0);
  const saved = bot.pendingOrders();
  assert.deepEqual(saved, [order]);
  saved[0].state = 'done';
  assert.equal(order.state, 'queued');
});

test('makeId: lower-case letters and digits, short, never repeating', () => {
  const seen = new Set();
  for (let i = 0; i < 2000; i++) {
    const id = makeId(T0);
    assert.match(id, /^zb[a-z0-9]+$/);
    assert.ok(id.length <= 36);
    seen.add(id);
  }
  assert.equal(seen.size, 2000);
  assert.ok(makeId(T0).startsWith(`zb${T0.toString(36)}`));
  const bot = new Bot({ settings: DEFAULT_SETTINGS, account: createAccount(100), real: true });
  assert.equal(bot.makeId, makeId);
});

test('real trades keep the link IDs of the orders that opened and closed them; finished orders are noted', () => {
  const bot = realBot();
  const { order: buy, position } = holding(bot);
  assert.deepEqual(position.links, [buy.id]);
  // A retried sale went out under its own ID first, then the retry's.
  const sale = bot.requestSell('BTC/USDC', T0 + 1000);
  sale.state = 'sending';
  sale.linkId = `${sale.id}r`;
  bot.fillOrder(sale.id, { qty: 0.1, quote: 10, fee: 0.01, price: 100 }, T0 + 2000);
  assert.deepEqual(bot.account.trades[0].links, [buy.id, sale.id, `${sale.id}r`]);
  assert.deepEqual(bot.account.positions['BTC/USDC'].links, [buy.id]);

  // A refused order that left is done with; one that never left is not worth noting.
  bot.onQuote('ETH/USDC', raw(100), T0);
  const refused = bot.buyNow('ETH/USDC', 25, T0).order;
  refused.state = 'unknown';
  bot.failOrder(refused.id, 'Bybit EU has no record of this order, so it was not placed.', T0);
  bot.onQuote('SOL/USDC', raw(100), T0);
  const never = bot.buyNow('SOL/USDC', 25, T0).order;
  bot.failOrder(never.id, 'It was never sent.', T0, true);
  assert.deepEqual(bot.account.settledLinks, [buy.id, sale.id, `${sale.id}r`, refused.id]);

  const known = knownLinks(bot.account, [{ id: 'zbwait', linkId: 'zbwaitr' }]);
  for (const link of [buy.id, sale.id, `${sale.id}r`, refused.id, 'zbwait', 'zbwaitr']) assert.ok(known.has(link), link);
  assert.ok(!known.has(never.id));
});

test('saved link IDs are repaired on read and the finished ones bounded', () => {
  const saved = structuredClone(realBot().account);
  saved.positions['BTC/USDC'] = { id: 1, symbol: 'BTC/USDC', qty: 1, spend: 10, buyFee: 0, entryPrice: 10, openedAt: T0,
    stopPrice: null, takePrice: null, trailPct: null, peakBid: 10, lastBid: 10, manual: false, links: ['zb1', 'bad id', 7] };
  saved.cash -= 10;
  saved.trades = [{ id: 2, symbol: 'ETH/USDC', links: 'zb2' }, { id: 3, symbol: 'SOL/USDC', links: ['zb3'] }];
  saved.settledLinks = Array.from({ length: MAX_SETTLED_LINKS + 5 }, (_, i) => `zb${i}`);
  const a = sanitizeRealAccount(saved, 100);
  assert.deepEqual(a.positions['BTC/USDC'].links, ['zb1']);
  assert.deepEqual(a.trades.map((t) => t.links), [[], ['zb3']]);
  assert.equal(a.settledLinks.length, MAX_SETTLED_LINKS);
  assert.equal(a.settledLinks[0], 'zb5');
  // Saved before link IDs were kept: nothing is known, nothing breaks.
  assert.deepEqual(sanitizeRealAccount({ ...structuredClone(realBot().account), settledLinks: undefined }, 100).settledLinks, []);
});

test('a real record that is reset keeps the link IDs of what it booked', () => {
  const bot = realBot();
  const { order } = holding(bot);
  assert.deepEqual(bot.forgetPosition('BTC/USDC', T0 + 1000).links, [order.id]);
  const fresh = createAccount(100);
  keepLinks(bot.account, fresh);
  assert.ok(knownLinks(fresh).has(order.id));
  assert.deepEqual(fresh.trades, []);
});
