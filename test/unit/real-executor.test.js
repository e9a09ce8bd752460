import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBybit, KEYS } from '../fakes/bybit.mjs';
import { createClient, parseInstruments, READ_MESSAGES, ORDER_MESSAGES } from '../../src/bybit.js';
import { Bot, DEFAULT_SETTINGS, createAccount } from '../../src/engine.js';
import { BYBIT_SITE } from '../../src/endpoints.js';
import { createExecutor, floorText, orderBody, TEXTS, SPACING_MS, LOOKUP_DELAY_MS } from '../../src/real-executor.js';
import { lostOrder } from '../../src/app/real-money.js';

const T0 = Date.UTC(2026, 5, 10, 9, 0, 0);
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

/**
 * Time the test moves: the executor's sleeps and the client's time-outs wait on it, and the
 * stand-in checks signatures against it.
 */
function manualTime(start = T0) {
  let t = start;
  /** @type {Array<{at: number, resolve: () => void}>} */
  const sleeps = [];
  const timers = new Map();
  let next = 1;
  return {
    now: () => t,
    sleep: (ms) => new Promise((resolve) => { sleeps.push({ at: t + Math.max(0, ms), resolve }); }),
    sleeping: () => sleeps.length > 0,
    wake() {
      sleeps.sort((a, b) => a.at - b.at);
      const first = sleeps.shift();
      t = Math.max(t, first.at);
      first.resolve();
    },
    clock: {
      setTimeout: (fn, ms) => { timers.set(next, { fn, at: t + ms }); return next++; },
      clearTimeout: (id) => { timers.delete(id); },
      setInterval: () => 0,
      clearInterval: () => {},
    },
    /** Lets the client's pending time-outs strike. */
    timeOut() {
      for (const [id, timer] of [...timers]) {
        timers.delete(id);
        t = Math.max(t, timer.at);
        timer.fn();
      }
    },
  };
}

/**
 * A real-money bot on the stand-in's market with its executor, and what the page would see.
 * @param {{ bybit?: any, time?: any, saved?: any[], canSend?: (o: any) => any, cash?: number, account?: any, wall?: () => number,
 *   onEvents?: (e: any[]) => void }} [o]
 */
function world(o = {}) {
  const time = o.time || manualTime();
  const bybit = o.bybit || createBybit({ now: time.now });
  bybit.setNow(time.now);
  const client = createClient({ base: 'https://bybit.test', fetchImpl: bybit.fetch, now: time.now, clock: time.clock });
  client.useKey(KEYS.trade.key, KEYS.trade.secret);
  let n = 0;
  const bot = new Bot({
    settings: { ...DEFAULT_SETTINGS, autoPct: false, minVolumeUsd: 0, feePct: 0.1, perTrade: 25, budget: 1000, realBudget: 1000 },
    account: o.account ?? createAccount(o.cash ?? 500),
    allowed: ['BTC/USDC', 'ETH/USDC', 'SOL/USDC'],
    pairs: parseInstruments(bybit.market.instruments),
    real: true,
    makeId: () => `zb${time.now().toString(36)}${++n}`,
  });
  if (o.saved) bot.restoreOrders(o.saved);
  const events = [];
  const saves = [];
  const halts = [];
  const ex = createExecutor({
    client, bot, now: o.wall || time.now, mono: time.now, sleep: time.sleep,
    onEvents: (list) => { events.push(...list); if (o.onEvents) o.onEvents(list); },
    // What the page would write: the waiting orders, and how many orders had left by then.
    onChange: () => saves.push({ posts: posts(bybit).length, orders: bot.pendingOrders() }),
    onHalt: (h) => halts.push(h),
    canSend: o.canSend,
  });
  return { time, bybit, bot, ex, events, saves, halts, hangBase: bybit.hanging() };
}

const posts = (bybit) => bybit.requests.filter((r) => r.path === '/v5/order/create');
const reads = (bybit, path = '/v5/execution/list') => bybit.requests.filter((r) => r.path === path);
const sentBodies = (bybit) => posts(bybit).map((r) => JSON.parse(r.body));
const raw = (bid, ask) => ({ bid, ask, volumeUsd: 1e9, change24h: 0 });

/**
 * Runs the executor until it is idle (or `until` holds): each sleep ends as soon as nothing else
 * can happen, and a request that hangs meets the client's time-out.
 */
async function settle(w, until) {
  const deadline = Date.now() + 5000;
  let idle = 0;
  while (Date.now() < deadline) {
    await new Promise(setImmediate);
    if (until && until()) return;
    if (w.time.sleeping()) { w.time.wake(); idle = 0; continue; }
    if (w.bybit.hanging() > w.hangBase) { w.time.timeOut(); continue; }
    if (!w.ex.busy && ++idle > 5) return;
    if (w.ex.busy) idle = 0;
  }
  throw new Error('the executor never settled');
}

/** The owner's buy of a coin at the stand-in's prices, handed to the executor. */
function buy(w, symbol = 'BTC/USDC', usd = 25, ask) {
  const ticker = w.bybit.market.tickers.find((t) => t.symbol === w.bot.pairs[symbol].venueSymbol);
  const quote = ask ? raw(ask - 10, ask) : raw(Number(ticker.bid1Price), Number(ticker.ask1Price));
  w.bot.onQuote(symbol, quote, w.time.now());
  const r = w.bot.buyNow(symbol, usd, w.time.now());
  assert.ok(r.ok, `buy refused: ${r.reason}`);
  w.ex.submit(r.order);
  return r.order;
}

/** An order written straight into the bot, for cases its own rules would never make. */
function put(w, fields) {
  const id = `zbput${w.bot.orders.size + 1}`;
  const order = { id, linkId: id, side: 'Buy', symbol: 'BTC/USDC', venueSymbol: 'BTCUSDC', price: 60010, createdAt: w.time.now(), state: 'queued', ...fields };
  w.bot.orders.set(id, order);
  return order;
}

/** Gives the bot a position of `qty` coins as if an earlier buy had filled. */
function hold(w, symbol, qty, price) {
  w.bot.onQuote(symbol, raw(price, price), w.time.now());
  const r = w.bot.buyNow(symbol, 25, w.time.now());
  w.bot.fillOrder(r.order.id, { qty, quote: qty * price, fee: 0, price }, w.time.now());
}

const failed = (w) => w.events.filter((e) => e.type === 'order_failed').map((e) => [e.reason, e.quiet]);

test('numbers for Bybit EU are rounded down and written plainly', () => {
  // value, decimals, text
  const cases = [
    [12.3456, 2, '12.34'],
    [5, 2, '5'],
    [0.00123, 8, '0.00123'],
    [12.349, 2, '12.34'],
    [0.123456789, 4, '0.1234'],
    [0.995, 3, '0.995'],
    [1e-7, 8, '0.0000001'],
    [1234567.891, 0, '1234567'],
    [0.29, 2, '0.29'],
    [0.0049, 2, '0'],
  ];
  for (const [value, decimals, text] of cases) assert.equal(floorText(value, decimals), text, `${value} with ${decimals}`);
});

test('request bodies, and the sentences of orders that cannot be sent', () => {
  const btc = { base: 'BTC', qtyMin: 0.000048, costMin: 1, qtyPrecision: 6, venueSymbol: 'BTCUSDC' };
  const buyOf = (amount) => ({ id: 'a', linkId: 'a', side: 'Buy', symbol: 'BTC/USDC', venueSymbol: 'BTCUSDC', amount });
  const sellOf = (qty) => ({ id: 'b', linkId: 'br', side: 'Sell', symbol: 'BTC/USDC', venueSymbol: 'BTCUSDC', qty });
  assert.deepEqual(orderBody(/** @type {any} */ (buyOf(12.349)), btc), {
    category: 'spot', symbol: 'BTCUSDC', side: 'Buy', orderType: 'Market', qty: '12.34', marketUnit: 'quoteCoin', orderLinkId: 'a',
  });
  // The members go in this order, which the host's screening expects.
  assert.deepEqual(Object.keys(orderBody(/** @type {any} */ (buyOf(20)), btc)), ['category', 'symbol', 'side', 'orderType', 'qty', 'marketUnit', 'orderLinkId']);
  assert.deepEqual(orderBody(/** @type {any} */ (sellOf(0.123456789)), { ...btc, qtyPrecision: 4, qtyMin: 0.0001 }), {
    category: 'spot', symbol: 'BTCUSDC', side: 'Sell', orderType: 'Market', qty: '0.1234', marketUnit: 'baseCoin', orderLinkId: 'br',
  });
  // order, pair, sentence
  const refused = [
    [buyOf(0.004), btc, TEXTS.outOfLimits],
    [buyOf(1000.01), btc, TEXTS.outOfLimits],
    [buyOf(4.99), { ...btc, costMin: 5 }, 'Bybit EU takes at least $5 for this coin. Raise the amount.'],
    [sellOf(0.123456789), { ...btc, qtyPrecision: 4, qtyMin: 0.2 }, TEXTS.tooSmallSale],
    [sellOf(0.000000004), { ...btc, qtyPrecision: undefined, qtyMin: 0 }, TEXTS.tooSmallSale],
  ];
  for (const [order, pair, sentence] of refused) assert.equal(orderBody(/** @type {any} */ (order), pair), sentence);
  assert.equal(orderBody(/** @type {any} */ (buyOf(1000)), btc).qty, '1000');
});

test('a buy and then a sale each leave once, saved as sending first, and their fills are booked', async () => {
  const w = world();
  const order = buy(w);
  await settle(w);
  assert.deepEqual(sentBodies(w.bybit), [{
    category: 'spot', symbol: 'BTCUSDC', side: 'Buy', orderType: 'Market', qty: '24.97', marketUnit: 'quoteCoin', orderLinkId: order.id,
  }]);
  // Each state was saved; "sending" before the request left.
  const states = w.saves.flatMap((s) => s.orders.map((o) => [o.state, s.posts]));
  assert.deepEqual(states, [['queued', 0], ['sending', 0], ['placed', 1]]);
  assert.equal(w.saves.at(-1).orders.length, 0);
  const exec = w.bybit.executions[0];
  const position = w.bot.account.positions['BTC/USDC'];
  assert.ok(near(position.qty, Number(exec.execQty) - Number(exec.execFee)));
  assert.ok(near(position.spend, 24.97));
  assert.ok(near(position.buyFee, Number(exec.execFee) * 60010));
  assert.ok(near(w.bot.account.cash, 500 - 24.97));
  assert.deepEqual(w.events.map((e) => e.type), ['buy']);
  assert.equal(w.ex.log()[0].text, 'Bought BTC at 60010, $24.97 spent.');
  assert.equal(w.ex.log()[0].kind, 'good');

  w.bot.onQuote('BTC/USDC', raw(60000, 60010), w.time.now());
  const cash = w.bot.account.cash;
  const sale = w.bot.requestSell('BTC/USDC', w.time.now());
  w.ex.submit(sale);
  await settle(w);
  const sent = sentBodies(w.bybit)[1];
  assert.deepEqual([sent.side, sent.marketUnit, sent.qty], ['Sell', 'baseCoin', floorText(position.qty, 6)]);
  assert.equal(w.bot.account.positions['BTC/USDC'], undefined);
  const value = Number(sent.qty) * 60000;
  assert.equal(w.ex.log()[0].text, `Sold BTC at 60000, $${(value * 0.999).toFixed(2)} received.`);
  assert.ok(near(w.bot.account.cash - cash, value * 0.999));
  assert.ok(near(w.bot.account.trades[0].exitPrice, 60000, 1e-6));
  assert.equal(w.ex.busy, false);
  assert.equal(posts(w.bybit).length, 2);
});

test('orders leave one at a time, at least 350 ms apart', async () => {
  const w = world();
  // The first is refused at once, so only the spacing holds the second back.
  w.bybit.failNext('/v5/order/create', { retCode: 170140, retMsg: 'Order value exceeded lower limit.' });
  const first = buy(w, 'BTC/USDC');
  const second = buy(w, 'ETH/USDC');
  const third = buy(w, 'SOL/USDC');
  assert.equal(w.ex.busy, true);
  await settle(w);
  const [a, b, c] = posts(w.bybit);
  assert.deepEqual([a, b, c].map((r) => JSON.parse(r.body).orderLinkId), [first.id, second.id, third.id]);
  assert.equal(b.at - a.at, SPACING_MS);
  // The third left only after the second was booked.
  const secondRead = w.bybit.requests.findIndex((r) => r.path === '/v5/execution/list' && r.query.includes(w.bybit.orders.get(second.id).orderId));
  assert.ok(secondRead > w.bybit.requests.indexOf(b) && secondRead < w.bybit.requests.indexOf(c));
  assert.deepEqual(failed(w), [[ORDER_MESSAGES[170140], false]]);
  assert.deepEqual(Object.keys(w.bot.account.positions).sort(), ['ETH/USDC', 'SOL/USDC']);
});

test('an order whose answer is lost is looked up by link ID once Bybit EU would refuse it, and booked once', async () => {
  // plan for the order request, when the first look-up read goes out (ms after sentAt)
  const cases = [
    [{ afterAccept: 'hang' }, 10000],
    [{ afterAccept: 'drop' }, LOOKUP_DELAY_MS],
    [{ afterAccept: 'unreadable' }, LOOKUP_DELAY_MS],
    [{ status: 502, body: { helperError: 'unreachable' }, afterAccept: 'drop' }, LOOKUP_DELAY_MS],
  ];
  for (const [plan, lookupAfter] of cases) {
    const w = world();
    w.bybit.failNext('/v5/order/create', plan);
    const order = buy(w);
    await settle(w);
    const label = JSON.stringify(plan);
    assert.equal(posts(w.bybit).length, 1, label);
    assert.ok(w.saves.some((s) => s.orders.some((o) => o.state === 'unknown')), label);
    const [first] = reads(w.bybit);
    assert.match(first.query, new RegExp(`orderLinkId=${order.id}$`), label);
    assert.equal(first.at - order.sentAt, lookupAfter, label);
    assert.deepEqual(w.events.map((e) => e.type), ['buy'], label);
    assert.equal(order.exchangeId, w.bybit.orders.get(order.id).orderId, label);
    assert.equal(w.ex.halted(), null, label);
  }
});

test('looking up: two clean answers refuse, a failed read starts the count again, six unclear rounds pause', async () => {
  // Never reached Bybit EU: no record.
  const w = world();
  w.bybit.failNext('/v5/order/create', { drop: true });
  buy(w);
  await settle(w, () => reads(w.bybit, '/v5/order/realtime').length === 1);
  w.bybit.failNext('/v5/execution/list', { retCode: 10006 });
  await settle(w);
  // Round 1 clean, round 2 failed, rounds 3 and 4 clean.
  assert.equal(reads(w.bybit).length, 4);
  assert.deepEqual(failed(w), [[TEXTS.noRecord, false]]);
  assert.equal(w.ex.log()[0].text, `Buy BTC for $24.97 did not go through. ${TEXTS.noRecord}`);
  assert.equal(w.ex.halted(), null);

  const unclear = world();
  unclear.bybit.failNext('/v5/order/create', { drop: true });
  unclear.bybit.failNext('/v5/execution/list', { retCode: 10006 }, 6);
  const order = buy(unclear);
  await settle(unclear);
  assert.equal(reads(unclear.bybit).length, 6);
  assert.deepEqual(unclear.halts.map((h) => [h.code, h.message]), [['unknown_order',
    `I can’t tell whether “Buy BTC for $24.97” went through. Look at your orders on ${BYBIT_SITE}, then clear it here.`]]);
  assert.equal(unclear.bot.orders.get(order.id).state, 'unknown');
  assert.equal(unclear.bot.running, false);

  const open = world();
  open.bybit.holdOrders();
  open.bybit.failNext('/v5/order/create', { afterAccept: 'drop' });
  buy(open);
  await settle(open);
  assert.deepEqual(open.halts.map((h) => [h.code, h.message]), [['order_open',
    `Buy BTC for $24.97 is open on Bybit EU but not filled. Look at it on ${BYBIT_SITE}.`]]);
  assert.equal(posts(open.bybit).length, 1);
});

test('after a reload an order is never sent again: queued ones are dropped, the rest looked up', async () => {
  // name, plan for the first page's order request, the saved state to reload from, the outcome
  const cases = [
    ['sending, reached Bybit EU', { afterAccept: 'hang' }, 'sending', 'booked'],
    ['sending, never reached it', { hang: true }, 'sending', 'no_record'],
    ['placed', null, 'placed', 'booked'],
    ['unknown', { afterAccept: 'drop' }, 'unknown', 'booked'],
  ];
  for (const [name, plan, state, outcome] of cases) {
    const before = world();
    if (plan) before.bybit.failNext('/v5/order/create', plan);
    if (state === 'placed') before.bybit.holdOrders();
    const order = buy(before);
    const saved = () => before.saves.find((s) => s.orders.some((o) => o.state === state));
    // A request that hangs has reached Bybit EU; the page closes only then.
    await settle(before, () => saved() && (state !== 'sending' || before.bybit.hanging() > 0));
    // The page closes here; the next one starts from what was saved.
    const after = world({ bybit: before.bybit, time: manualTime(before.time.now() + 1000), saved: saved().orders });
    after.bybit.holdOrders(false);
    after.bybit.fill(order.linkId);
    assert.equal(after.bot.orders.get(order.id).state, state, name);
    after.ex.resume();
    await settle(after);
    assert.equal(posts(after.bybit).length, 1, name);
    if (outcome === 'booked') {
      assert.deepEqual(after.events.map((e) => e.type), ['buy'], name);
      assert.ok(after.bot.account.positions['BTC/USDC'], name);
    } else {
      assert.deepEqual(failed(after), [[TEXTS.noRecord, false]], name);
    }
    assert.equal(after.bot.orders.size, 0, name);
  }

  const queued = world();
  const order = buy(queued);
  const saved = queued.saves[0].orders;
  const after = world({ bybit: createBybit(), saved });
  assert.equal(after.bot.orders.get(order.id).state, 'queued');
  after.ex.resume();
  await settle(after);
  assert.equal(after.bybit.requests.length, 0);
  assert.deepEqual(failed(after), [[TEXTS.neverSent, true]]);
});

test('refusals: a key problem pauses at once, three in a row pause, a fill between resets the count', async () => {
  const key = world();
  key.bot.start(T0);
  key.bybit.failNext('/v5/order/create', { retCode: 10004, retMsg: 'error sign!' });
  buy(key);
  await settle(key);
  assert.deepEqual(failed(key), [[READ_MESSAGES[10004], false]]);
  assert.deepEqual(key.halts.map((h) => [h.code, h.message, h.at]), [['10004', READ_MESSAGES[10004], T0]]);
  assert.equal(key.bot.running, false);
  assert.equal(key.ex.log()[0].text, `Real trading is paused. ${READ_MESSAGES[10004]}`);

  const w = world();
  const tooMuch = () => w.ex.submit(put(w, { amount: 1000.01 }));
  tooMuch();
  await settle(w);
  buy(w);
  await settle(w);
  tooMuch();
  tooMuch();
  await settle(w);
  assert.equal(w.ex.halted(), null);
  tooMuch();
  await settle(w);
  assert.deepEqual(w.halts.map((h) => [h.code, h.message]), [['refused', `3 orders in a row were refused. The last reason: ${TEXTS.outOfLimits}`]]);
  // None of the refused ones made a request.
  assert.equal(posts(w.bybit).length, 1);
  assert.equal(failed(w).length, 4);
  assert.ok(failed(w).every(([, quiet]) => quiet === false));
});

test('a sale refused for lack of coins is retried once with the coins really there', async () => {
  for (const retryRefused of [false, true]) {
    const w = world();
    w.bybit.market.balances.SOL = 0.995;
    hold(w, 'SOL/USDC', 1.0, 150);
    const cash = w.bot.account.cash;
    if (retryRefused) w.bybit.failNext('/v5/order/create', { retCode: 170131, retMsg: 'Insufficient balance.' }, 2);
    const sale = w.bot.requestSell('SOL/USDC', w.time.now());
    w.ex.submit(sale);
    await settle(w);
    const sent = sentBodies(w.bybit).map((b) => [b.qty, b.orderLinkId]);
    assert.deepEqual(sent, [['1', sale.id], ['0.995', `${sale.id}r`]]);
    assert.ok(w.ex.log().some((e) => e.text === 'Selling the SOL that is really in the account instead.'));
    if (retryRefused) {
      assert.deepEqual(failed(w), [[TEXTS.noCoins, false]]);
      assert.ok(w.bot.account.positions['SOL/USDC']);
    } else {
      assert.deepEqual(w.events.map((e) => e.type), ['sell']);
      assert.ok(near(w.bot.account.cash - cash, 0.995 * 150 * 0.999));
    }
  }
});

test('a fill that can’t be read is never booked and pauses real trading', async () => {
  // execution entry that Bybit EU reports for the buy
  const cases = [
    { execQty: '0.0004', execValue: '24', execFee: '0.0005', feeCurrency: 'BTC' },
    { execQty: '0.0004', execValue: '1e400', execFee: '0', feeCurrency: 'BTC' },
    { execQty: '0.0004', execValue: '24', execFee: 'Infinity', feeCurrency: 'USDC' },
  ];
  for (const entry of cases) {
    const w = world();
    w.bybit.holdOrders();
    const order = buy(w);
    await settle(w, () => w.bybit.orders.size === 1);
    w.bybit.addExecution(order.linkId, entry);
    await settle(w);
    const label = JSON.stringify(entry);
    assert.deepEqual(w.bot.account.positions, {}, label);
    assert.equal(w.bot.account.cash, 500, label);
    assert.deepEqual(w.halts.map((h) => [h.code, h.message]), [['odd_fill', TEXTS.oddFill]], label);
    // It waits for the user to look and clear it.
    assert.equal(w.bot.orders.get(order.id).state, 'unknown', label);
    assert.deepEqual(w.events, [], label);
  }
});

test('a fill 3.5% away from the bot’s price is booked, then pauses', async () => {
  const w = world();
  // The bot saw 58000; Bybit EU fills at 60010.
  buy(w, 'BTC/USDC', 25, 58000);
  await settle(w);
  assert.ok(w.bot.account.positions['BTC/USDC']);
  assert.deepEqual(w.halts.map((h) => [h.code, h.message]), [['odd_price',
    `The last order filled 3.5% away from the price the bot saw. Check it on ${BYBIT_SITE}.`]]);
});

test('partial fills: booked once they reach 98% or stop changing; an unfilled order that closed is refused', async () => {
  const still = world();
  still.bybit.fillShare(0.97);
  buy(still);
  await settle(still);
  assert.equal(reads(still.bybit).length, 2);
  assert.ok(near(still.bot.account.positions['BTC/USDC'].spend, 24.97 * 0.97, 1e-6));

  const growing = world();
  growing.bybit.fillShare(0.5);
  const order = buy(growing);
  await settle(growing, () => reads(growing.bybit).length === 1 && growing.time.sleeping());
  growing.bybit.fill(order.linkId);
  await settle(growing);
  assert.equal(reads(growing.bybit).length, 2);
  assert.ok(near(growing.bot.account.positions['BTC/USDC'].spend, 24.97, 1e-6));

  const closed = world();
  closed.bybit.holdOrders();
  const unfilled = buy(closed);
  await settle(closed, () => closed.bybit.orders.size === 1);
  closed.bybit.cancel(unfilled.linkId);
  await settle(closed);
  // Six reads, the question at the sixth, and one more read to be sure.
  assert.equal(reads(closed.bybit).length, 7);
  assert.equal(reads(closed.bybit, '/v5/order/realtime').length, 1);
  assert.deepEqual(failed(closed), [[TEXTS.notFilled, false]]);

  // It filled just as it was asked about: the fills are read again before it is given up.
  const late = world();
  late.bybit.holdOrders();
  const lateOrder = buy(late);
  late.bybit.onRequest('/v5/order/realtime', () => late.bybit.fill(lateOrder.linkId));
  await settle(late);
  assert.deepEqual(late.events.map((e) => e.type), ['buy']);
  assert.equal(reads(late.bybit).length, 7);

  const stuck = world();
  stuck.bybit.holdOrders();
  buy(stuck);
  await settle(stuck);
  // Twelve reads by order ID, then the look-up by link ID finds it open.
  assert.equal(reads(stuck.bybit).filter((r) => r.query.includes('orderId=')).length, 12);
  assert.equal(stuck.halts[0].code, 'order_open');
});

test('pauses: the page’s veto, a pause from outside, and what is dropped or kept meanwhile', async () => {
  const veto = world({ canSend: (o) => (o.side === 'Buy' ? 'This browser can’t save data, so a real buy was not sent.' : null) });
  buy(veto);
  await settle(veto);
  assert.equal(veto.bybit.requests.length, 0);
  assert.deepEqual(failed(veto), [['This browser can’t save data, so a real buy was not sent.', true]]);
  assert.deepEqual(veto.halts.map((h) => h.code), ['blocked']);

  const w = world();
  w.bot.start(T0);
  w.bybit.failNext('/v5/order/create', { afterAccept: 'hang' });
  const inFlight = buy(w, 'BTC/USDC');
  const waiting = buy(w, 'ETH/USDC');
  await settle(w, () => w.bybit.hanging() > 0);
  w.ex.halt('other_tab', 'Zelk Bot was opened in another tab.');
  w.ex.halt('refused', 'A second pause changes nothing.');
  assert.deepEqual(w.halts.map((h) => h.code), ['other_tab']);
  assert.equal(w.ex.halted().message, 'Zelk Bot was opened in another tab.');
  assert.equal(w.bot.running, false);
  assert.deepEqual(failed(w), [[TEXTS.paused, true]]);
  assert.equal(w.bot.orders.has(waiting.id), false);
  // New orders are dropped while paused; the one in flight is still followed and booked.
  w.ex.submit(put(w, { symbol: 'SOL/USDC', venueSymbol: 'SOLUSDC', amount: 10 }));
  await settle(w);
  assert.equal(failed(w).length, 2);
  assert.equal(posts(w.bybit).length, 1);
  assert.ok(w.bot.account.positions['BTC/USDC']);
  assert.equal(w.bot.orders.has(inFlight.id), false);
  w.ex.clearHalt();
  assert.equal(w.ex.halted(), null);

  // A pause while an order waits out the spacing: it never leaves.
  const spaced = world();
  spaced.bybit.failNext('/v5/order/create', { retCode: 170140 });
  buy(spaced, 'BTC/USDC');
  const held = buy(spaced, 'ETH/USDC');
  await settle(spaced, () => posts(spaced.bybit).length === 1 && spaced.time.sleeping());
  spaced.ex.halt('other_tab', 'Zelk Bot was opened in another tab.');
  await settle(spaced);
  assert.equal(posts(spaced.bybit).length, 1);
  assert.equal(spaced.bot.orders.has(held.id), false);
  assert.deepEqual(failed(spaced).at(-1), [TEXTS.paused, true]);

  // The user stops the bot: buys not yet sent go, sales stay; a cleared order in flight books nothing.
  const stop = world();
  stop.bybit.market.balances.SOL = 1;
  hold(stop, 'SOL/USDC', 1, 150);
  stop.bybit.failNext('/v5/order/create', { afterAccept: 'hang' });
  const flying = buy(stop, 'BTC/USDC');
  const queuedBuy = buy(stop, 'ETH/USDC');
  const sale = stop.bot.requestSell('SOL/USDC', stop.time.now());
  stop.ex.submit(sale);
  await settle(stop, () => stop.bybit.hanging() > 0);
  stop.ex.cancelBuys();
  stop.ex.drop(flying.id);
  await settle(stop);
  assert.deepEqual(failed(stop), [[TEXTS.stopped, true], [TEXTS.cleared, true]]);
  assert.equal(stop.bot.orders.has(queuedBuy.id), false);
  assert.equal(stop.bot.account.positions['BTC/USDC'], undefined);
  assert.equal(stop.bot.account.positions['SOL/USDC'], undefined);
  assert.ok(stop.ex.log().some((e) => e.text === 'You cleared “Buy BTC for $24.97”.'));
  assert.deepEqual(sentBodies(stop.bybit).map((b) => b.side), ['Buy', 'Sell']);
  assert.equal(stop.ex.halted(), null);
});

test('something unexpected leaves the order unknown and pauses; a looked-up order goes on while paused', async () => {
  const w = world({ canSend: () => { throw new Error('boom'); } });
  const order = buy(w);
  await settle(w);
  assert.equal(w.bybit.requests.length, 0);
  assert.equal(w.bot.orders.get(order.id).state, 'unknown');
  assert.deepEqual(w.halts.map((h) => [h.code, h.message]), [['internal',
    `Something went wrong while handling “Buy BTC for $24.97”. Look at your orders on ${BYBIT_SITE}.`]]);
  // "Check again": looked up even while paused, and never sent.
  w.ex.resume();
  await settle(w);
  assert.deepEqual(failed(w), [[TEXTS.noRecord, false]]);
  assert.equal(w.bybit.requests.filter((r) => r.method === 'POST').length, 0);
});

test('an order Bybit EU already holds under its link ID is looked up, not given up', async () => {
  // Bybit EU took and filled an order under this link ID earlier, so this request is refused as a
  // duplicate: the order went through and its fills are found by the link ID.
  const first = world();
  const order = buy(first);
  await settle(first);
  const w = world({ bybit: first.bybit, time: manualTime(first.time.now() + 1000) });
  const again = put(w, { linkId: order.linkId, amount: order.amount, price: order.price });
  w.ex.submit(again);
  await settle(w);
  assert.equal(posts(w.bybit).length, 2);
  assert.deepEqual(failed(w), []);
  assert.deepEqual(w.events.map((e) => e.type), ['buy']);
  assert.ok(w.bot.account.positions['BTC/USDC']);
  assert.equal(reads(w.bybit).at(-1).query.includes(`orderLinkId=${order.linkId}`), true);
});

test('every documented answer to an order Bybit EU carried out is looked up and booked once; only a refusal forgets it', async () => {
  // answer to the create after Bybit EU filled the order, where the service documents it
  const unclear = [
    // Bybit's v5 error page, General: "10016 Server error." and, for the service, "1. internal server error; 2. Service is restarting".
    [{ status: 500, retCode: 10016, retMsg: 'Server error.' }, 'v5 error page: 10016 Server error, as an HTTP 500'],
    [{ retCode: 10016, retMsg: 'Server error.' }, 'v5 error page: 10016 Server error'],
    // Bybit's v5 error page, General: "10000 Server Timeout".
    [{ retCode: 10000, retMsg: 'Server Timeout' }, 'v5 error page: 10000 Server Timeout'],
    // Bybit's v5 error page, Spot Trade: "170007 Timeout waiting for response from backend server."
    [{ retCode: 170007, retMsg: 'Timeout waiting for response from backend server.' }, 'v5 error page: 170007'],
    // Bybit's v5 error page, Spot Trade: "170146 Order creation timeout".
    [{ retCode: 170146, retMsg: 'Order creation timeout' }, 'v5 error page: 170146'],
    // ccxt's Bybit error table, quoting real answers: 5004 "Server Timeout", 10016 "Request timeout, please try again later".
    [{ retCode: 5004, retMsg: 'Server Timeout' }, 'ccxt bybit exceptions: 5004'],
    [{ retCode: 10016, retMsg: 'Request timeout, please try again later' }, 'ccxt bybit exceptions: 10016 timeout'],
    // Bybit's v5 error page, Spot Trade: "170141 Duplicate clientOrderId"; the v3 spot error list: "12141 Duplicate clientOrderId.";
    // v5 UTA: "110072 OrderLinkedID is duplicate".
    [{ retCode: 170141, retMsg: 'Duplicate clientOrderId' }, 'v5 error page: 170141'],
    [{ retCode: 12141, retMsg: 'Duplicate clientOrderId.' }, 'v3 spot error list: 12141'],
    [{ retCode: 110072, retMsg: 'OrderLinkedID is duplicate' }, 'v5 error page: 110072'],
    // Any code not on the list of refusals, such as one Bybit adds later.
    [{ retCode: 170999, retMsg: 'Something new' }, 'a code nobody listed'],
  ];
  for (const [afterAccept, where] of unclear) {
    const w = world();
    w.bybit.failNext('/v5/order/create', { afterAccept });
    const order = buy(w);
    await settle(w);
    assert.deepEqual([...w.bybit.createsByLink()], [[order.linkId, 1]], where);
    assert.equal(w.bybit.orders.get(order.linkId).orderStatus, 'Filled', where);
    assert.deepEqual(w.events.map((e) => e.type), ['buy'], where);
    assert.ok(w.saves.some((s) => s.orders.some((o) => o.state === 'unknown')), where);
    assert.equal(w.ex.halted(), null, where);
  }

  // Refusals documented on the v5 error page forget the order without a look-up.
  // code, retMsg, the sentence the owner sees
  const refusals = [
    [170131, 'Insufficient balance.', ORDER_MESSAGES[170131]],
    [10001, 'params error', 'Bybit EU returned error 10001: params error'],
    [170140, 'Order value exceeded lower limit.', ORDER_MESSAGES[170140]],
  ];
  for (const [retCode, retMsg, sentence] of refusals) {
    const w = world();
    w.bybit.failNext('/v5/order/create', { retCode, retMsg });
    buy(w);
    await settle(w);
    assert.deepEqual(failed(w), [[sentence, false]], String(retCode));
    assert.equal(reads(w.bybit).length, 0, String(retCode));
  }
});

test('the order list shows closed orders too: their status decides, and a closed order is booked or refused', async () => {
  // what Bybit EU did after the answer was lost, what the owner gets
  const cases = [
    ['cancelled unfilled', (b, link) => b.cancel(link), [[TEXTS.notFilled, false]], null],
    ['half filled, rest cancelled', (b, link) => { b.fill(link, 0.5); b.cancel(link); }, [], 'buy'],
    ['still open', () => {}, [], 'order_open'],
  ];
  for (const [name, act, fails, outcome] of cases) {
    const w = world();
    w.bybit.holdOrders();
    w.bybit.failNext('/v5/order/create', { afterAccept: 'drop' });
    const order = buy(w);
    await settle(w, () => w.bybit.orders.size === 1);
    act(w.bybit, order.linkId);
    await settle(w);
    assert.deepEqual(failed(w), fails, name);
    if (outcome === 'buy') {
      assert.deepEqual(w.events.map((e) => e.type), ['buy'], name);
      assert.ok(near(w.bot.account.positions['BTC/USDC'].spend, 24.97 / 2, 1e-6), name);
      assert.equal(w.ex.halted(), null, name);
    }
    if (outcome === 'order_open') assert.equal(w.halts[0].code, 'order_open', name);
    if (!outcome) assert.equal(w.ex.halted(), null, name);
    assert.equal(posts(w.bybit).length, 1, name);
  }

  // A status nobody knows is a failed read: never taken for closed, so the look-up gives up unsure.
  const odd = world();
  odd.bybit.holdOrders();
  odd.bybit.failNext('/v5/order/create', { afterAccept: 'drop' });
  const order = buy(odd);
  await settle(odd, () => odd.bybit.orders.size === 1);
  odd.bybit.orders.get(order.linkId).orderStatus = 'Melting';
  await settle(odd);
  assert.deepEqual(failed(odd), []);
  assert.equal(odd.halts[0].code, 'unknown_order');
});

test('the look-up waits on the steady clock: a wall clock moved back an hour changes nothing, and “Check again” looks at once', async () => {
  // The wall clock was an hour ahead when the order left and is put right straight after.
  const time = manualTime();
  let offset = 3600000;
  const wall = () => time.now() + offset;
  const w = world({ time, wall });
  w.bybit.failNext('/v5/order/create', { hang: true });
  buy(w);
  const left = time.now();
  await settle(w, () => w.bybit.hanging() > w.hangBase);
  offset = 0;
  await settle(w);
  const [first] = reads(w.bybit);
  assert.equal(first.at - left, LOOKUP_DELAY_MS + 2500);
  assert.deepEqual(failed(w), [[TEXTS.noRecord, false]]);

  // Saved with a sentAt an hour ahead, taken up after a reload: it waits at most the full delay.
  const later = manualTime(T0 + 60000);
  const saved = [{ id: 'zbahead1', linkId: 'zbahead1', side: 'Buy', symbol: 'BTC/USDC', venueSymbol: 'BTCUSDC', price: 60010, amount: 24.97,
    createdAt: T0 + 3600000, sentAt: T0 + 3600000, state: 'sending' }];
  const after = world({ time: later, saved });
  const start = later.now();
  after.ex.resume();
  await settle(after);
  assert.equal(reads(after.bybit)[0].at - start, LOOKUP_DELAY_MS);

  // "Check again" during the gap between two rounds reads at once instead of 3 s later.
  const gap = world();
  gap.bybit.failNext('/v5/order/create', { drop: true });
  gap.bybit.failNext('/v5/execution/list', { retCode: 10006 });
  buy(gap);
  await settle(gap, () => reads(gap.bybit).length === 1 && gap.time.sleeping());
  const pressed = gap.time.now();
  gap.ex.resume();
  // Only yields: no sleep is woken, so the read can only come from the press.
  for (let i = 0; i < 10000 && reads(gap.bybit).length < 2; i++) await new Promise(setImmediate);
  assert.equal(reads(gap.bybit)[1].at, pressed);
});

test('orders found in the host’s journal are only looked up: a filled one is booked once, one never placed goes quietly', async () => {
  // The first page sent a buy that filled, and three that never reached Bybit EU, then died unsaved.
  const first = world();
  const filled = buy(first);
  await settle(first);
  const journal = [{ orderLinkId: filled.linkId, symbol: 'BTCUSDC', side: 'Buy', qty: '24.97', at: T0 },
    ...['zbgone1', 'zbgone2', 'zbgone3'].map((link) => ({ orderLinkId: link, symbol: 'ETHUSDC', side: 'Buy', qty: '10', at: T0 }))];
  const after = world({ bybit: first.bybit, time: manualTime(first.time.now() + 60000), saved: journal.map(lostOrder) });
  assert.equal(after.bot.orders.size, 4);
  after.ex.resume();
  await settle(after);
  assert.deepEqual([...after.bybit.createsByLink()], [[filled.linkId, 1]]);
  assert.deepEqual(after.events.filter((e) => e.type === 'buy').map((e) => e.position.symbol), ['BTC/USDC']);
  assert.deepEqual(after.bot.account.positions['BTC/USDC'].links, [filled.linkId]);
  assert.deepEqual(failed(after), [[TEXTS.noRecord, true], [TEXTS.noRecord, true], [TEXTS.noRecord, true]]);
  // Three of them, yet no pause: they were never the key's or the account's fault.
  assert.equal(after.ex.halted(), null);
  assert.deepEqual(after.bot.account.settledLinks, [filled.linkId, 'zbgone1', 'zbgone2', 'zbgone3']);
});

test('a sale retry whose answer is unclear is looked up by the retry’s own link ID, after a reload too, and booked once', async () => {
  // what the retry's create gets after Bybit EU carried it out; whether the page reloads before it is known
  const cases = [
    [{ status: 500, retCode: 10016, retMsg: 'Server error.' }, false],
    [{ retCode: 170146, retMsg: 'Order creation timeout' }, false],
    ['hang', true],
  ];
  for (const [afterAccept, reload] of cases) {
    const label = JSON.stringify([afterAccept, reload]);
    const w = world();
    w.bybit.market.balances.SOL = 0.995;
    hold(w, 'SOL/USDC', 1.0, 150);
    w.bybit.failNext('/v5/order/create', { retCode: 170131, retMsg: 'Insufficient balance.' });
    w.bybit.failNext('/v5/order/create', { afterAccept });
    const sale = w.bot.requestSell('SOL/USDC', w.time.now());
    w.ex.submit(sale);
    let after = w;
    if (reload) {
      const saved = () => w.saves.find((s) => s.orders.some((o) => o.linkId === `${sale.id}r` && o.state === 'sending'));
      await settle(w, () => saved() && w.bybit.hanging() > w.hangBase);
      // The page closes; the next one starts from the saved account and orders.
      after = world({ bybit: w.bybit, time: manualTime(w.time.now() + 1000), saved: saved().orders, account: structuredClone(w.bot.account) });
      after.ex.resume();
    }
    await settle(after);
    assert.deepEqual([...w.bybit.createsByLink()], [[sale.id, 1], [`${sale.id}r`, 1]], label);
    assert.deepEqual(after.events.filter((e) => e.type === 'sell').map((e) => e.trade.links), [[after.bot.account.trades[0].links[0], sale.id, `${sale.id}r`]], label);
    assert.equal(after.bot.account.positions['SOL/USDC'], undefined, label);
    assert.ok(reads(w.bybit).some((r) => r.query.endsWith(`orderLinkId=${sale.id}r`)), label);
  }
});
