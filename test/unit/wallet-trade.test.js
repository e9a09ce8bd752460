import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, DEFAULT_SETTINGS, createAccount } from '../../src/engine.js';
import {
  createWalletExecutor, COINS, SYMBOLS, SYMBOL, isWalletCoin, MAX_BUY_USD, SELL_AGAIN_MS, MAX_REFUSALS, ODD_PRICE_PCT,
  MIN_SOL_FOR_FEES, budgetFromWallet,
} from '../../src/wallet-trade.js';

const T0 = Date.UTC(2026, 5, 10, 9, 0, 0);
const SIG = '5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW';
const PRICES = { 'SOL/USD': 150, 'BONK/USD': 0.00002, 'JUP/USD': 0.5 };
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;
const flush = async () => { for (let i = 0; i < 5; i++) await new Promise(setImmediate); };

// What the wallet code answers, by kind.
const NO = {
  rejected: { ok: false, code: 'rejected', message: 'You did not approve it in the wallet. Nothing was sent.', unknown: false, signature: null },
  timeout: { ok: false, code: 'timeout', message: 'The wallet did not answer in time. Nothing was sent.', unknown: false, signature: null },
  quote: { ok: false, code: 'quote', message: 'Jupiter could not make this swap. Nothing was sent.', unknown: false, signature: null },
  key: { ok: false, code: 'key', message: 'Jupiter wants an API key. Nothing was sent.', unknown: false, signature: null },
  unknown: { ok: false, code: 'unknown', message: 'Zelk Bot is not sure whether this swap went through.', unknown: true, signature: SIG },
  locked: { ok: false, code: 'locked', message: 'Zelk Bot is not sure whether the last swap went through. Check your wallet first. New swaps wait about 3 more minutes.', unknown: true, signature: SIG },
};

/**
 * A swap that went through at `off` % from the price the executor gave, written as the wallet code
 * writes it: exact integers as decimal text.
 */
function good({ off = 0, exact = true, decimals } = {}) {
  return (req) => {
    const dec = decimals ?? COINS[`${req.coin}/USD`].decimals;
    const price = req.refPrice * (1 + off / 100);
    const usdcIn = Math.round(req.usd * 1e6);
    return req.side === 'buy'
      ? { ok: true, signature: SIG, side: 'buy', coin: req.coin, exact, inRaw: String(usdcIn), outRaw: String(Math.floor((req.usd / price) * 10 ** dec)), inDecimals: 6, outDecimals: dec }
      : { ok: true, signature: SIG, side: 'sell', coin: req.coin, exact, inRaw: req.units, outRaw: String(Math.floor((Number(req.units) / 10 ** dec) * price * 1e6)), inDecimals: dec, outDecimals: 6 };
  };
}

/**
 * The wallet code's bot swap, scripted: each call takes the next plan, tells its stages up to
 * `upTo` (default "send" for a swap that went through or may have, else "approve"), can wait at
 * `holdAt` until the test lets it go, and answers `result` (a record or a function of the request).
 */
function fakeWallet() {
  const requests = [];
  const plans = [];
  let left = 0;
  let gate = null;
  return {
    requests,
    /** Swaps whose signed transaction has left. */
    get left() { return left; },
    get holding() { return gate !== null; },
    plan(...list) { plans.push(...list); },
    release() { const g = gate; gate = null; g(); },
    async swap(request, onStage) {
      requests.push(request);
      const plan = plans.shift() ?? { result: good() };
      const result = typeof plan.result === 'function' ? plan.result(request) : plan.result;
      const upTo = plan.upTo ?? (result && (result.ok || result.unknown) ? 'send' : 'approve');
      for (const stage of ['quote', 'approve', 'send']) {
        onStage(stage);
        if (stage === 'send') left += 1;
        if (plan.holdAt === stage) await new Promise((resolve) => { gate = resolve; });
        if (stage === upTo) break;
      }
      if (plan.throws) throw new Error('wallet code broke');
      return result;
    },
  };
}

/**
 * A wallet-trading bot with its executor, on a clock the test moves, and what the page would see.
 * @param {{ saved?: any[], canSend?: any, onAsk?: any, onEvents?: any, cash?: number, prices?: Record<string, number> }} [o]
 */
function world(o = {}) {
  let t = T0;
  const time = { now: () => t, advance: (ms) => { t += ms; } };
  const wallet = fakeWallet();
  let n = 0;
  const bot = new Bot({
    settings: { ...DEFAULT_SETTINGS, autoPct: false, minVolumeUsd: 0, feePct: 0, perTrade: 25, budget: 1000, realBudget: 1000, trailingOn: false, takeProfitOn: false },
    account: createAccount(o.cash ?? 500),
    allowed: SYMBOLS,
    pairs: Object.fromEntries([...SYMBOLS, 'BTC/USD'].map((s) => [s, { base: s.split('/')[0], qtyMin: 0, costMin: 0, venueSymbol: null }])),
    real: true,
    venue: 'wallet',
    maxBuyUsd: MAX_BUY_USD,
    makeId: () => `zb${t.toString(36)}${++n}`,
  });
  if (o.saved) bot.restoreOrders(o.saved);
  const prices = { ...PRICES, ...o.prices };
  const events = [];
  const saves = [];
  const halts = [];
  const asked = [];
  const ex = createWalletExecutor({
    swap: wallet.swap, bot, now: time.now,
    priceNow: (s) => prices[s] ?? 0,
    apiKey: () => 'jup_key_123',
    onEvents: (list) => { events.push(...list); if (o.onEvents) o.onEvents(list); },
    // What the page would write: the waiting orders, and how many swaps had left by then.
    onChange: () => saves.push({ left: wallet.left, orders: bot.pendingOrders() }),
    onHalt: (h) => halts.push(h),
    onAsk: (order) => { asked.push(order.id); if (o.onAsk) o.onAsk(order); },
    canSend: o.canSend,
  });
  return { time, wallet, bot, ex, events, saves, halts, asked, prices };
}

const raw = (price) => ({ bid: price, ask: price, volumeUsd: 1e9, change24h: 0 });

/** The owner's buy of a coin at the test's price, handed to the executor. */
function buy(w, symbol = SYMBOL, usd = 25) {
  w.bot.onQuote(symbol, raw(w.prices[symbol]), w.time.now());
  const r = w.bot.buyNow(symbol, usd, w.time.now());
  assert.ok(r.ok, `buy refused: ${r.reason}`);
  w.ex.submit(r.order);
  return r.order;
}

/** An order written straight into the bot, for cases its own rules never make. */
function put(w, fields) {
  const id = `zbput${w.bot.orders.size + 1}x${w.saves.length}`;
  const order = { id, linkId: id, side: 'Buy', symbol: SYMBOL, venueSymbol: null, venue: 'wallet', price: 150, createdAt: w.time.now(), state: 'queued', amount: 25, ...fields };
  w.bot.orders.set(id, order);
  return order;
}

/** Gives the bot a position of `qty` coins as if an earlier swap had filled. */
function hold(w, symbol, qty, price = w.prices[symbol]) {
  w.bot.onQuote(symbol, raw(price), w.time.now());
  const r = w.bot.buyNow(symbol, 10, w.time.now());
  w.bot.fillOrder(r.order.id, { qty, quote: qty * price, fee: 0, price }, w.time.now());
}

const failed = (w) => w.events.filter((e) => e.type === 'order_failed').map((e) => [e.reason, e.quiet]);
const halts = (w) => w.halts.map((h) => [h.code, h.message]);

test('the coin list: 25 Solana coins in order, with their decimals', () => {
  // coin, decimals
  const list = [
    ['SOL', 9], ['JUP', 6], ['BONK', 5], ['WIF', 6], ['PYTH', 6], ['JTO', 9], ['RAY', 6], ['RENDER', 8], ['HNT', 8], ['W', 6],
    ['TRUMP', 6], ['PENGU', 6], ['POPCAT', 9], ['FARTCOIN', 6], ['MEW', 5], ['PNUT', 6], ['GOAT', 6], ['MOODENG', 6],
    ['MELANIA', 6], ['GIGA', 5], ['PONKE', 9], ['ORCA', 6], ['GRASS', 9], ['DRIFT', 6], ['KMNO', 6],
  ];
  assert.deepEqual(Object.entries(COINS).map(([s, e]) => [s, e.coin, e.decimals]), list.map(([c, d]) => [`${c}/USD`, c, d]));
  assert.deepEqual(SYMBOLS, list.map(([c]) => `${c}/USD`));
  assert.ok(Object.isFrozen(COINS) && Object.isFrozen(COINS['SOL/USD']) && Object.isFrozen(SYMBOLS));
  for (const s of SYMBOLS) assert.equal(isWalletCoin(s), true, s);
  for (const s of ['BTC/USD', 'SOL/USDC', 'sol/usd', 'SOL', 'toString', 'constructor', '', null, undefined]) assert.equal(isWalletCoin(s), false, String(s));
  assert.deepEqual([SYMBOL, MAX_BUY_USD, SELL_AGAIN_MS, MAX_REFUSALS, ODD_PRICE_PCT, MIN_SOL_FOR_FEES], ['SOL/USD', 25, 60000, 3, 3, 0.01]);
});

test('budget from the wallet: whole cents rounded down, between the least and the most', () => {
  // usdc, min, max, budget
  const cases = [
    [12.349, undefined, undefined, 12.34],
    [0.99, undefined, undefined, null],
    [1, undefined, undefined, 1],
    [2500, undefined, undefined, 1000],
    [0.29, undefined, undefined, null],
    [0, undefined, undefined, null],
    [-5, undefined, undefined, null],
    [NaN, undefined, undefined, null],
    [Infinity, undefined, undefined, null],
    ['50', undefined, undefined, null],
    [null, undefined, undefined, null],
    [40.5, 50, 1000, null],
    [40.5, 10, 20, 20],
  ];
  for (const [usdc, min, max, budget] of cases) assert.equal(budgetFromWallet(usdc, min, max), budget, `${usdc} ${min} ${max}`);
});

test('a buy and then a sale each swap once, saved as sending before they leave, and are booked', async () => {
  const w = world();
  const order = buy(w);
  assert.equal(w.ex.busy, true);
  await flush();
  assert.deepEqual(w.wallet.requests.map(({ onStage, ...r }) => r), [{ side: 'buy', coin: 'SOL', usd: 25, refPrice: 150, apiKey: 'jup_key_123' }]);
  assert.equal(typeof w.wallet.requests[0].onStage, 'function');
  // Each state was saved; "sending" before the swap left.
  const states = w.saves.flatMap((s) => s.orders.map((o) => [o.state, s.left]));
  assert.deepEqual(states, [['queued', 0], ['quoting', 0], ['approving', 0], ['sending', 0]]);
  assert.equal(w.saves.at(-1).orders.length, 0);
  assert.deepEqual(w.asked, [order.id]);
  assert.equal(order.state, 'done');
  assert.equal(order.signature, SIG);
  assert.deepEqual([order.askedAt, order.sentAt], [T0, T0]);
  const position = w.bot.account.positions[SYMBOL];
  assert.ok(near(position.qty, 0.166666666));
  assert.ok(near(position.spend, 25));
  assert.equal(position.buyFee, 0);
  assert.ok(near(position.entryPrice, 25 / 0.166666666));
  assert.ok(near(w.bot.account.cash, 475));
  assert.deepEqual(w.events.map((e) => e.type), ['buy']);
  assert.deepEqual(w.ex.log()[0], { t: T0, kind: 'good', text: 'Bought 0.166667 SOL for $25.00.' });

  w.time.advance(5000);
  w.wallet.plan({ result: good({ exact: false }) });
  w.bot.onQuote(SYMBOL, raw(150), w.time.now());
  const sale = w.bot.requestSell(SYMBOL, w.time.now());
  w.ex.submit(sale);
  await flush();
  assert.equal(w.wallet.requests[1].units, '166666666');
  assert.equal(w.bot.account.positions[SYMBOL], undefined);
  assert.ok(near(w.bot.account.cash, 475 + 24.999999));
  assert.deepEqual(w.ex.log()[0], { t: T0 + 5000, kind: 'good', text: 'Sold 0.166667 SOL for $25.00 (about).' });
  assert.equal(w.ex.busy, false);
  assert.equal(w.wallet.left, 2);
  assert.equal(w.ex.halted(), null);
});

test('what each order asks the wallet for', async () => {
  const w = world();
  hold(w, 'SOL/USD', 1.5);
  hold(w, 'BONK/USD', 0.1234567);
  // More than the bot ever sends is swapped as $25.
  w.ex.submit(put(w, { amount: 30, symbol: 'JUP/USD', price: 0.5 }));
  await flush();
  w.wallet.plan({ result: good() }, { result: NO.rejected });
  for (const symbol of ['SOL/USD', 'BONK/USD']) {
    w.bot.onQuote(symbol, raw(w.prices[symbol]), w.time.now());
    w.ex.submit(w.bot.requestSell(symbol, w.time.now()));
    await flush();
  }
  assert.deepEqual(w.wallet.requests.map((r) => [r.side, r.coin, r.usd ?? r.units, r.refPrice]), [
    ['buy', 'JUP', 25, 0.5],
    ['sell', 'SOL', '1500000000', 150],
    ['sell', 'BONK', '12345', 0.00002],
  ]);
  assert.deepEqual(w.ex.log().map((e) => e.text).reverse(), [
    'Bought 50 JUP for $25.00.', 'Sold 1.5 SOL for $225.00.',
    'Sell 0.123457 BONK was not approved, so nothing was swapped. The bot asks again in a minute if the rule still holds.',
  ]);
});

test('trades that are refused before the wallet is asked', async () => {
  const w = world({ prices: { 'JUP/USD': 0 } });
  hold(w, 'WIF/USD', 3, 2);
  // Sold meanwhile: quietly gone, not a refusal.
  const sale = w.bot.requestSell('WIF/USD', w.time.now());
  delete w.bot.account.positions['WIF/USD'];
  w.ex.submit(sale);
  w.ex.submit(put(w, { symbol: 'BTC/USD', price: 60000 }));
  w.ex.submit(put(w, { symbol: 'JUP/USD', price: 0.5 }));
  await flush();
  assert.equal(w.wallet.requests.length, 0);
  assert.deepEqual(failed(w), [
    ['The trade is gone.', true],
    ['Wallet trading is for the Solana coins on its list only.', false],
    ['There is no live JUP price, so the wallet was not asked.', false],
  ]);
  assert.deepEqual(w.ex.log().map((e) => [e.kind, e.text]), [
    ['bad', 'Buy JUP for $25.00 did not go through. There is no live JUP price, so the wallet was not asked.'],
    ['bad', 'Buy BTC for $25.00 did not go through. Wallet trading is for the Solana coins on its list only.'],
  ]);
  // Two refusals so far: not yet a pause.
  assert.equal(w.ex.halted(), null);

  const veto = world({ canSend: (o) => (o.side === 'Buy' ? 'This browser can’t save data, so a real buy was not sent.' : null) });
  buy(veto);
  await flush();
  assert.equal(veto.wallet.requests.length, 0);
  assert.deepEqual(failed(veto), [['This browser can’t save data, so a real buy was not sent.', true]]);
  assert.deepEqual(halts(veto), [['blocked', 'This browser can’t save data, so a real buy was not sent.']]);
});

test('an approval that times out drops a buy, and a sale is asked for again a minute later', async () => {
  const w = world();
  w.wallet.plan({ result: NO.timeout, holdAt: 'approve' });
  const order = buy(w);
  await flush();
  assert.equal(w.ex.asking(), order);
  w.time.advance(75000);
  w.wallet.release();
  await flush();
  assert.equal(order.state, 'dropped');
  assert.equal(w.ex.asking(), null);
  assert.deepEqual(failed(w), [[NO.timeout.message, false]]);
  assert.deepEqual(w.ex.log()[0], { t: T0 + 75000, kind: 'info', text: 'Buy SOL for $25.00 was not approved, so nothing was swapped.' });
  assert.deepEqual(w.bot.account.positions, {});

  // A position whose stop loss is due: the bot asks, the owner does not approve.
  const s = world();
  hold(s, SYMBOL, 1, 150);
  s.wallet.plan({ result: NO.rejected });
  const quote = (dt) => { s.time.advance(dt); return s.bot.onQuote(SYMBOL, raw(140), s.time.now()).filter((e) => e.type === 'order'); };
  const [first] = quote(1000);
  assert.equal(first.order.reason, 'stop_loss');
  s.ex.submit(first.order);
  await flush();
  assert.deepEqual(failed(s), [[NO.rejected.message, false]]);
  assert.equal(s.ex.log()[0].text, 'Sell 1 SOL was not approved, so nothing was swapped. The bot asks again in a minute if the rule still holds.');
  const askedAt = s.time.now();
  for (let i = 0; i < 11; i++) assert.deepEqual(quote(5000), [], `at ${s.time.now() - askedAt} ms`);
  assert.equal(s.time.now() - askedAt, 55000);
  assert.deepEqual(quote(4999), []);
  const [again] = quote(1);
  assert.notEqual(again.order.id, first.order.id);
  assert.equal(s.time.now() - askedAt, SELL_AGAIN_MS);
  // A non-approval is no refusal.
  assert.equal(s.ex.halted(), null);
});

test('a swap that may have gone through pauses, keeps the trade and its signature until cleared', async () => {
  const w = world();
  w.bot.start(T0);
  w.wallet.plan({ result: NO.unknown, holdAt: 'send' });
  const order = buy(w);
  const waiting = buy(w, 'JUP/USD');
  await flush();
  assert.equal(w.saves.at(-1).orders.find((o) => o.id === order.id).state, 'sending');
  w.wallet.release();
  await flush();
  assert.equal(w.wallet.requests.length, 1);
  assert.equal(order.state, 'unknown');
  assert.equal(w.bot.orders.get(order.id), order);
  assert.deepEqual(halts(w), [['unknown_swap',
    `Zelk Bot is not sure whether “Buy SOL for $25.00” went through (its signature is ${SIG}). Look at your wallet, then clear it here.`]]);
  assert.equal(w.bot.running, false);
  assert.equal(w.ex.log()[0].text, `Wallet trading is paused. ${w.halts[0].message}`);
  // The order waiting behind it and every new one are dropped quietly; nothing is asked.
  assert.deepEqual(failed(w), [['Wallet trading is paused.', true]]);
  assert.equal(w.bot.orders.has(waiting.id), false);
  w.ex.submit(put(w, { symbol: 'BONK/USD', price: 0.00002 }));
  assert.deepEqual(failed(w).at(-1), ['Wallet trading is paused.', true]);
  assert.equal(w.wallet.requests.length, 1);
  // Its coin still counts as held, and the saved order keeps the signature.
  assert.equal(w.bot.pendingFor(SYMBOL), order);
  assert.equal(w.saves.at(-1).orders[0].signature, SIG);

  w.ex.clearHalt();
  assert.equal(w.ex.halted(), null);
  assert.equal(w.bot.orders.get(order.id).state, 'unknown');
  w.ex.drop(order.id);
  assert.deepEqual(failed(w).at(-1), ['You cleared it.', true]);
  assert.deepEqual(w.ex.log()[0], { t: T0, kind: 'info', text: 'You cleared “Buy SOL for $25.00”.' });
  assert.equal(w.bot.orders.size, 0);
  assert.deepEqual(w.bot.account.positions, {});
  w.ex.drop(order.id);
  assert.equal(failed(w).length, 3);
});

test('after a reload, an order is never swapped again, whatever state it was saved in', async () => {
  // state the first page had saved when it closed, how it held, whether it can have gone through
  const cases = [
    ['queued', null, false],
    ['quoting', 'quote', false],
    ['approving', 'approve', false],
    ['sending', 'send', true],
    ['unknown', 'result', true],
  ];
  for (const [state, holdAt, unclear] of cases) {
    const before = world();
    before.wallet.plan(holdAt === 'result' ? { result: NO.unknown } : { result: good(), holdAt: holdAt ?? 'quote' });
    const order = buy(before);
    await flush();
    const saved = before.saves.filter((s) => s.orders.some((o) => o.state === state)).at(-1);
    assert.ok(saved, state);
    const after = world({ saved: saved.orders });
    assert.equal(after.bot.orders.get(order.id).state, state, state);
    after.ex.resume();
    await flush();
    assert.equal(after.wallet.requests.length, 0, state);
    if (unclear) {
      const sig = state === 'unknown' ? ` (its signature is ${SIG})` : '';
      assert.deepEqual(halts(after), [['unknown_swap',
        `Zelk Bot closed while “Buy SOL for $25.00” was being sent${sig}, so it is not sure whether it went through. Look at your wallet, then clear it here.`]], state);
      assert.equal(after.bot.orders.get(order.id).state, 'unknown', state);
      assert.equal(after.events.length, 0, state);
    } else {
      assert.deepEqual(failed(after), [['Zelk Bot closed before it was approved, so nothing was swapped.', true]], state);
      assert.equal(after.bot.orders.size, 0, state);
      assert.equal(after.ex.halted(), null, state);
    }
    // Handing it in again, even after the pause is cleared, sends nothing.
    after.ex.clearHalt();
    if (unclear) after.ex.submit(after.bot.orders.get(order.id));
    await flush();
    assert.equal(after.bot.orders.has(order.id), unclear, state);
    after.ex.resume();
    await flush();
    assert.equal(after.wallet.requests.length, 0, state);
  }
});

test('a pause during a resume keeps every other trade that may have gone through', async () => {
  const saved = [
    { id: 'zbs1', linkId: 'zbs1', side: 'Buy', symbol: 'SOL/USD', venueSymbol: null, venue: 'wallet', price: 150, createdAt: T0, amount: 25, state: 'sending', sentAt: T0 },
    { id: 'zbj2', linkId: 'zbj2', side: 'Buy', symbol: 'JUP/USD', venueSymbol: null, venue: 'wallet', price: 0.5, createdAt: T0, amount: 10, state: 'approving' },
    { id: 'zbb3', linkId: 'zbb3', side: 'Buy', symbol: 'BONK/USD', venueSymbol: null, venue: 'wallet', price: 0.00002, createdAt: T0, amount: 5, state: 'unknown', signature: SIG },
  ];
  const w = world({ saved });
  w.ex.resume();
  await flush();
  assert.deepEqual(w.halts.map((h) => h.code), ['unknown_swap']);
  assert.deepEqual(failed(w), [['Zelk Bot closed before it was approved, so nothing was swapped.', true]]);
  assert.deepEqual([...w.bot.orders.values()].map((o) => [o.id, o.state]), [['zbs1', 'unknown'], ['zbb3', 'unknown']]);
  assert.equal(w.bot.pendingBuyUsd(), 30);
  assert.equal(w.wallet.requests.length, 0);
});

test('refusals: three in a row pause, a non-approval does not count, a good fill starts again', async () => {
  // what the swaps answer, the pause that follows
  const cases = [
    [['quote', 'quote', 'quote'], 'refused'],
    [['quote', 'quote', 'rejected', 'quote'], 'refused'],
    [['quote', 'quote', 'good', 'quote'], null],
    [['quote', 'timeout', 'quote'], null],
  ];
  for (const [answers, pause] of cases) {
    const w = world();
    w.wallet.plan(...answers.map((a) => ({ result: a === 'good' ? good() : NO[a] })));
    for (const _ of answers) {
      w.ex.submit(put(w, {}));
      await flush();
    }
    const label = answers.join(' ');
    if (pause) {
      assert.deepEqual(halts(w), [['refused', `3 trades in a row did not go through. The last reason: ${NO.quote.message}`]], label);
    } else {
      assert.deepEqual(w.halts, [], label);
    }
    assert.ok(failed(w).every(([, quiet]) => quiet === false), label);
  }

  // Queued behind the third refusal: dropped quietly by the pause.
  const w = world();
  w.wallet.plan({ result: NO.quote }, { result: NO.quote }, { result: NO.quote, holdAt: 'approve' });
  for (let i = 0; i < 3; i++) w.ex.submit(put(w, {}));
  await flush();
  const behind = put(w, { symbol: 'JUP/USD', price: 0.5 });
  w.ex.submit(behind);
  w.wallet.release();
  await flush();
  assert.deepEqual(failed(w).at(-1), ['Wallet trading is paused.', true]);
  assert.equal(w.wallet.requests.length, 3);
  assert.equal(w.ex.log()[1].text, `Buy SOL for $25.00 did not go through. ${NO.quote.message}`);

  // A key problem pauses at once with its own code; a lock drops the trade quietly and pauses.
  for (const code of ['key', 'locked']) {
    const k = world();
    k.wallet.plan({ result: NO[code] });
    const order = buy(k);
    await flush();
    assert.deepEqual(halts(k), [[code, NO[code].message]], code);
    assert.deepEqual(failed(k), [[NO[code].message, code === 'locked']], code);
    assert.equal(k.bot.orders.has(order.id), false, code);
    k.ex.clearHalt();
    assert.equal(k.ex.halted(), null, code);
  }
});

test('odd fills and odd prices pause; an odd price is still booked', async () => {
  // how the swap that went through reads, the pause, whether it is booked
  const cases = [
    [good({ off: 3.5 }), ['odd_price', 'The last swap went through 3.5% away from the price the bot saw. Look at your wallet.'], true],
    [good({ off: -3.5 }), ['odd_price', 'The last swap went through 3.5% away from the price the bot saw. Look at your wallet.'], true],
    [good({ off: 2.9 }), null, true],
    [(r) => ({ ...good()(r), outRaw: 'lots' }), ['odd_fill', `The swap went through, but Zelk Bot can’t read how much it swapped. Look at your wallet. Its signature is ${SIG}.`], false],
    [(r) => ({ ...good()(r), outRaw: '0' }), ['odd_fill', `The swap went through, but Zelk Bot can’t read how much it swapped. Look at your wallet. Its signature is ${SIG}.`], false],
    [(r) => ({ ...good()(r), outRaw: '1e400' }), ['odd_fill', `The swap went through, but Zelk Bot can’t read how much it swapped. Look at your wallet. Its signature is ${SIG}.`], false],
  ];
  for (const [result, pause, booked] of cases) {
    const w = world();
    w.wallet.plan({ result });
    const order = buy(w);
    await flush();
    const label = JSON.stringify(pause);
    assert.deepEqual(halts(w), pause ? [pause] : [], label);
    assert.equal(!!w.bot.account.positions[SYMBOL], booked, label);
    if (!booked) {
      assert.equal(w.bot.orders.get(order.id).state, 'unknown', label);
      assert.equal(w.bot.account.cash, 500, label);
    }
  }
  // The distance is measured against the bot's own price, not the swap's.
  const w = world();
  w.wallet.plan({ result: good({ decimals: 9 }) });
  w.ex.submit(put(w, { price: 145 }));
  await flush();
  assert.deepEqual(halts(w), [['odd_price', 'The last swap went through 3.4% away from the price the bot saw. Look at your wallet.']]);
  // The result's own decimals win over the list's.
  const d = world();
  d.wallet.plan({ result: (r) => ({ ...good()(r), outRaw: '16666666', outDecimals: 8 }) });
  buy(d);
  await flush();
  assert.ok(near(d.bot.account.positions[SYMBOL].qty, 0.16666666));
});

test('the unexpected: a broken swap call, no answer, a throwing page', async () => {
  // plan for the swap, the order's state afterwards, the pause, what the bot is told
  const cases = [
    [{ throws: true, upTo: 'approve', result: null }, 'gone', null, [['Something unexpected stopped the trade.', false]]],
    [{ throws: true, upTo: 'send', result: null }, 'unknown', 'unknown_swap', []],
    [{ result: undefined, upTo: 'approve' }, 'gone', null, [['No answer from the wallet code.', false]]],
    [{ result: undefined, upTo: 'send' }, 'unknown', 'unknown_swap', []],
  ];
  for (const [plan, state, pause, told] of cases) {
    const w = world();
    w.wallet.plan(plan);
    const order = buy(w);
    await flush();
    const label = JSON.stringify(plan);
    assert.equal(w.bot.orders.has(order.id) ? order.state : 'gone', state, label);
    assert.deepEqual(w.halts.map((h) => h.code), pause ? [pause] : [], label);
    assert.deepEqual(failed(w), told, label);
  }

  // The owner's notice may fail; the trade goes on.
  const ask = world({ onAsk: () => { throw new Error('no screen'); } });
  buy(ask);
  await flush();
  assert.ok(ask.bot.account.positions[SYMBOL]);

  // Anything else that throws leaves the order unknown and pauses.
  const page = world({ canSend: () => { throw new Error('boom'); } });
  const order = buy(page);
  await flush();
  assert.equal(page.wallet.requests.length, 0);
  assert.equal(page.bot.orders.get(order.id).state, 'unknown');
  assert.deepEqual(halts(page), [['internal', 'Something went wrong while handling “Buy SOL for $25.00”. Look at your wallet.']]);
  assert.equal(page.ex.busy, false);
});

test('stopping buys and pausing from outside', async () => {
  const w = world();
  hold(w, 'BONK/USD', 1000000, 0.00002);
  w.wallet.plan({ result: good(), holdAt: 'approve' });
  const asking = buy(w);
  const queuedBuy = buy(w, 'JUP/USD', 10);
  w.bot.onQuote('BONK/USD', raw(0.00002), w.time.now());
  const sale = w.bot.requestSell('BONK/USD', w.time.now());
  w.ex.submit(sale);
  const lastBuy = put(w, { symbol: 'WIF/USD', price: 2 });
  w.ex.submit(lastBuy);
  await flush();
  w.ex.cancelBuys();
  assert.deepEqual(failed(w), [['You stopped the bot.', true], ['You stopped the bot.', true]]);
  assert.deepEqual([...w.bot.orders.keys()], [asking.id, sale.id]);
  assert.equal(asking.state, 'approving');
  assert.equal(w.bot.orders.has(queuedBuy.id) || w.bot.orders.has(lastBuy.id), false);
  // A saved buy taken up while the swap waits is recovered, never stopped as if it had not left.
  const saved = put(w, { symbol: 'JTO/USD', price: 2, state: 'sending', sentAt: T0 });
  w.ex.resume();
  w.ex.cancelBuys();
  assert.equal(failed(w).length, 2);
  w.wallet.release();
  await flush();
  assert.equal(saved.state, 'unknown');
  assert.equal(w.halts[0].code, 'unknown_swap');
  assert.deepEqual(w.events.filter((e) => e.type !== 'order_failed').map((e) => e.type), ['buy', 'sell']);
  assert.deepEqual(w.wallet.requests.map((r) => r.coin), ['SOL', 'BONK']);

  // A pause from outside: only the first counts, and new orders are dropped until it is cleared.
  const p = world();
  p.ex.halt('no_wallet', 'Your wallet is no longer connected. Connect the same wallet again in Settings, then clear the pause.');
  p.ex.halt('other_tab', 'Zelk Bot was opened in another tab.');
  assert.deepEqual(p.halts.map((h) => [h.code, h.at]), [['no_wallet', T0]]);
  buy(p);
  assert.deepEqual(failed(p), [['Wallet trading is paused.', true]]);
  p.ex.clearHalt();
  buy(p);
  await flush();
  assert.equal(p.wallet.requests.length, 1);
  assert.ok(p.bot.account.positions[SYMBOL]);
});

test('the log keeps the newest 30 entries, as copies', async () => {
  const w = world();
  w.wallet.plan(...Array.from({ length: 32 }, () => ({ result: NO.timeout })));
  for (let i = 0; i < 32; i++) {
    w.time.advance(1000);
    w.ex.submit(put(w, { amount: i + 1 }));
    await flush();
  }
  const log = w.ex.log();
  assert.equal(log.length, 30);
  assert.equal(log[0].text, 'Buy SOL for $32.00 was not approved, so nothing was swapped.');
  assert.equal(log[29].text, 'Buy SOL for $3.00 was not approved, so nothing was swapped.');
  log[0].text = 'changed';
  assert.notEqual(w.ex.log()[0].text, 'changed');
});
