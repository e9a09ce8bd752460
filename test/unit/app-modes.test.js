import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as engine from '../../src/engine.js';
import { cleanSamples, addSample, clear } from '../../src/charts.js';
import {
  app, env, rulesFor, feeFor, applyAutoPerTrade, budgetFor, perTradeCap, startMode, handleEvents, onStorage,
  scheduleRender, chooseSource, startApp, save, watchPrices, notify, reopened, TAB_LOCK,
} from '../../src/app/modes.js';
import { createPhoneBridge } from '../../src/awake.js';
import { createStore, STORE_KEY } from '../../src/app/state.js';
import { createWalletExecutor } from '../../src/wallet-trade.js';
import { NO_WALLET_MESSAGE, checkWalletStill, makeWalletExecutor } from '../../src/app/wallet-executor.js';

// Redraws asked for by an earlier test's page, run so that each test starts with none pending.
const leftOver = [];

// A page around the shell: memory storage, feeds that only record, toasts and redraws counted.
function page(saved, opts = {}) {
  const data = new Map(saved ? [[STORE_KEY, JSON.stringify(saved)]] : []);
  const storage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, String(v)) };
  const made = [];
  for (const fn of leftOver.splice(0)) fn();
  const later = [];
  const soon = [];
  const seen = { toasts: [], renders: 0, notify: [] };
  const beats = new Map();
  const feed = (mode) => (handlers) => {
    const f = { mode, handlers, started: 0, stopped: 0, start() { this.started += 1; opts.onFeedStart?.(); }, stop() { this.stopped += 1; } };
    made.push(f);
    return f;
  };
  Object.assign(env, {
    engine, charts: { cleanSamples, addSample, clear }, candles: null,
    clock: { setInterval: (fn, ms) => { beats.set(ms, fn); return beats.size; } },
    store: createStore(() => storage),
    feedMakers: { live: feed('live'), bybit: feed('bybit'), demo: feed('demo'), wallet: feed('wallet'), real: feed('real') },
    views: { renderBanner: () => { seen.renders += 1; } },
    news: { notify: (t) => seen.notify.push(t) },
    toast: (text, ms) => seen.toasts.push([text, ms]),
    now: () => 1_700_000_000_000,
    visible: () => true,
    setTimeout: (fn) => { later.push(fn); leftOver.push(fn); },
    afterTask: (fn) => soon.push(fn),
    locks: opts.locks ?? null,
    copy: opts.copy ?? null,
  });
  Object.assign(app, { otherTab: false, bot: null, feed: null, telegram: null, phone: null, telegramQueuedAt: 0 });
  startApp();
  return { data, made, later, soon, seen, beat: () => beats.get(1000)(), record: () => JSON.parse(data.get(STORE_KEY)) };
}

beforeEach(() => { globalThis.document = { getElementById: () => null }; });

test('the rules a bot sees are a live view with the mode’s fee and money', () => {
  page();
  app.bybitFeePct = 0.1;
  app.realFeePct = null;
  // [mode, fee, budget, per trade]
  const cases = [['live', 0.8, 100, 33.33], ['bybit', 0.1, 100, 33.33], ['demo', 0.8, 100, 33.33], ['real', 0.8, 100, 33.33], ['wallet', 0.2, 100, 25]];
  for (const [mode, fee, budget, per] of cases) {
    const r = rulesFor(mode);
    assert.equal(r.feePct, fee, mode);
    assert.equal(feeFor(mode), fee, mode);
    assert.equal(r.budget, budget, mode);
    assert.equal(r.perTrade, per, mode);
    assert.ok(Object.keys(r).includes('feePct'));
  }
  // A saved change shows at once, without a new view.
  const live = rulesFor('live');
  const real = rulesFor('real');
  app.settings.maxOpen = 5;
  app.settings.realBudget = 50;
  assert.equal(live.maxOpen, 5);
  assert.equal(real.budget, 50);
  assert.equal(budgetFor('real'), 50);
  assert.equal(budgetFor('demo'), app.settings.budget);
  assert.equal(perTradeCap('wallet'), 25);
  assert.equal(perTradeCap('real'), 1000);
});

test('per trade follows the budget only when asked, and a null split keeps the old amount', () => {
  page();
  // [target, mode, perTrade, realPerTrade]
  const cases = [
    [{ autoPerTrade: true, budget: 100, maxOpen: 3, realBudget: 100, perTrade: 1, realPerTrade: 1 }, 'live', 33.33, 33.33],
    [{ autoPerTrade: true, budget: 100, maxOpen: 3, realBudget: 100, perTrade: 1, realPerTrade: 1 }, 'wallet', 33.33, 25],
    [{ autoPerTrade: true, budget: 25, maxOpen: 3, realBudget: 5, perTrade: 1, realPerTrade: 1 }, 'real', 10, 1.66],
    [{ autoPerTrade: true, budget: 5, maxOpen: 3, realBudget: 0.5, perTrade: 7, realPerTrade: 8 }, 'live', 7, 8],
    [{ autoPerTrade: false, budget: 100, maxOpen: 3, realBudget: 100, perTrade: 7, realPerTrade: 8 }, 'live', 7, 8],
  ];
  for (const [target, mode, per, realPer] of cases) {
    applyAutoPerTrade(target, mode);
    assert.deepEqual([target.perTrade, target.realPerTrade], [per, realPer], JSON.stringify(target));
  }
});

test('start: the saved source, never the demo; saved at once with the bot off', () => {
  const p = page({ source: 'bybit', wasRunning: true, savedAt: 5, closing: false });
  assert.equal(app.mode, 'bybit');
  assert.equal(app.startNotice, 5);
  assert.equal(p.made.at(-1).mode, 'bybit');
  assert.equal(p.made.at(-1).started, 1);
  assert.equal(p.record().wasRunning, false);
  assert.equal(p.record().source, 'bybit');
  assert.equal(page({ source: 'demo' }).record().source, 'live');
});

test('live to demo and back: the demo starts fresh, the live book is untouched', () => {
  const p = page();
  const liveAccount = app.books.live.account;
  liveAccount.cash = 60;
  liveAccount.startBalance = 60;
  chooseSource('demo');
  assert.equal(p.made[0].stopped, 1);
  assert.equal(app.mode, 'demo');
  assert.notEqual(app.bot.account, liveAccount);
  assert.equal(app.bot.account.cash, 100);
  app.bot.account.cash = 1;
  p.made.at(-1).handlers.onPairs({ 'ALFA/USD': { base: 'ALFA', online: true } });
  assert.deepEqual([...app.bot.allowed], ['ALFA/USD']);
  chooseSource('live');
  assert.equal(app.bot.account, liveAccount);
  assert.deepEqual([...app.bot.allowed], ['BTC/USD', 'ETH/USD', 'SOL/USD', 'XRP/USD', 'DOGE/USD']);
  assert.equal(p.record().source, 'live');
  assert.deepEqual(p.record().liveAllowed, ['BTC/USD', 'ETH/USD', 'SOL/USD', 'XRP/USD', 'DOGE/USD']);
  chooseSource('demo');
  assert.equal(app.bot.account.cash, 100);
});

test('events: toasts, a forced chart point and a save after a change; dips only redraw', () => {
  const p = page();
  const h = p.made.at(-1).handlers;
  h.onStatus('live');
  const saves = () => p.record().savedAt;
  p.data.delete(STORE_KEY);
  handleEvents([{ type: 'dip', alert: {} }]);
  assert.equal(p.data.has(STORE_KEY), false);
  handleEvents([
    { type: 'buy', position: { symbol: 'BTC/USD', spend: 33.333 } },
    { type: 'sell', trade: { symbol: 'BTC/USD', reason: 'stop_loss', pnl: -1.5 } },
    { type: 'sell', trade: { symbol: 'ETH/USD', reason: 'take_profit', pnl: 2.004 } },
    { type: 'loss_limit', wasRunning: true },
  ]);
  assert.deepEqual(p.seen.toasts, [
    ['Bought BTC for $33.33 (practice)', 4000],
    ['Sold BTC, stop loss: -$1.50', 4000],
    ['Sold ETH, take profit: +$2.00', 4000],
    ['Loss limit reached. The bot has stopped buying.', 8000],
  ]);
  assert.ok(saves());
  assert.equal(app.books.live.equity.length, 1);
});

test('a burst of quotes asks for one redraw', () => {
  const p = page();
  for (const fn of leftOver.splice(0)) fn();
  p.later.length = 0;
  for (let i = 0; i < 200; i += 1) scheduleRender();
  assert.equal(p.later.length, 1);
  p.later[0]();
  scheduleRender();
  assert.equal(p.later.length, 2);
});

test('the first prices of a source are drawn once their message is handled, later ones after the delay', () => {
  const p = page();
  const quote = { bid: 99, ask: 101, volumeUsd: 5e6, change24h: 1 };
  const h = p.made.at(-1).handlers;
  h.onStatus('live');
  h.onQuote('BTC/USD', quote, env.now());
  h.onQuote('ETH/USD', quote, env.now());
  // Nothing is drawn halfway through the message, and one draw follows it.
  assert.equal(p.soon.length, 1);
  const before = p.seen.renders;
  p.soon.shift()();
  assert.equal(p.seen.renders, before + 1);
  h.onQuote('BTC/USD', quote, env.now());
  assert.equal(p.soon.length, 0);
  // A new source shows its first prices as promptly; a draw the old one asked for is dropped.
  chooseSource('demo');
  const demo = p.made.at(-1).handlers;
  demo.onQuote('ALFA/USD', quote, env.now());
  assert.equal(p.soon.length, 1);
  const drawn = p.seen.renders;
  p.soon.shift()();
  assert.equal(p.seen.renders, drawn + 1);
  p.made.at(-1).handlers.onQuote('BRAVO/USD', quote, env.now());
  assert.equal(p.soon.length, 0);
  // A redraw that comes first makes the prompt one unneeded.
  startMode('bybit');
  p.made.at(-1).handlers.onQuote('BTC/USDC', quote, env.now());
  scheduleRender();
  p.later.at(-1)();
  const once = p.seen.renders;
  p.soon.shift()();
  assert.equal(p.seen.renders, once);
  startMode('bybit');
  p.made.at(-2).handlers.onQuote('ALFA/USD', quote, env.now());
  p.made.at(-1).handlers.onQuote('BTC/USDC', quote, env.now());
  assert.equal(p.soon.length, 1);
  chooseSource('live');
  const late = p.seen.renders;
  p.soon.shift()();
  assert.equal(p.seen.renders, late);
});

test('a second tab: the closing write of a reload is ignored; a new tab takes over for good', () => {
  const p = page();
  const feed = p.made.at(-1);
  app.bot.running = true;
  onStorage('other.key', '{}');
  onStorage(STORE_KEY, JSON.stringify({ closing: true }));
  assert.equal(app.otherTab, false);
  onStorage(STORE_KEY, 'not json');
  assert.equal(app.otherTab, true);
  assert.equal(app.bot.running, false);
  assert.equal(feed.stopped, 1);
  assert.equal(app.status, 'offline');
  // From now on this tab never writes.
  p.data.set(STORE_KEY, 'theirs');
  save();
  assert.equal(p.data.get(STORE_KEY), 'theirs');
});

test('feed status: offline forgets live prices at once and remembers when', () => {
  const p = page();
  const h = p.made.at(-1).handlers;
  h.onStatus('live');
  assert.equal(app.everLive, true);
  app.bot.quotes.set('BTC/USD', { mid: 1 });
  h.onStatus('offline');
  assert.equal(app.feedFailed, true);
  assert.equal(app.offlineSince, env.now());
  assert.equal(app.bot.quotes.size, 0);
  // Hostile or broken quotes cost only themselves.
  h.onQuote('BTC/USD', { bid: 'x', ask: null }, env.now());
  h.onQuote('<b>', undefined, env.now());
  // Callbacks of a replaced bot are ignored.
  chooseSource('demo');
  h.onStatus('live');
  assert.equal(app.status, 'connecting');
});

test('no prices for two minutes with the bot on: one alarm, then one "back" message', () => {
  const p = page();
  app.telegram = { chatId: 1, botName: 'zelk_bot' };
  app.bot.running = true;
  const noon = new Date(2026, 0, 5, 12, 0, 0).getTime();
  p.made.at(-1).handlers.onStatus('offline');
  for (let t = noon; t <= noon + 180000; t += 1000) watchPrices(t);
  assert.deepEqual(p.seen.notify, ['⚠️ No prices\nZelk Bot has had no prices since 12:00:00, so nothing is watching your trades. Check the internet connection.']);
  assert.deepEqual(p.seen.toasts.at(-1), ['No prices for 2 minutes. Nothing is watching your trades.', 9000]);
  p.made.at(-1).handlers.onStatus('live');
  watchPrices(noon + 181000);
  watchPrices(noon + 182000);
  assert.deepEqual(p.seen.notify.slice(1), ['✅ Prices are back. Zelk Bot is watching again.']);
  // The demo never raises it.
  chooseSource('demo');
  app.bot.running = true;
  for (let t = noon; t <= noon + 180000; t += 1000) watchPrices(t);
  assert.equal(p.seen.notify.length, 2);
});

test('the beat tells the phone: a queued message keeps the app going 15 s; a bridge that can only look is looked at', () => {
  const p = page();
  let t = 1_700_000_000_000;
  env.now = () => t;
  const told = [];
  let looks = 0;
  app.phone = createPhoneBridge({ bridge: { setRunning: (v) => { told.push(v); return true; }, isUnrestricted: () => { looks += 1; return false; } }, now: () => t });
  p.beat();
  assert.deepEqual(told, [false]);
  assert.equal(looks, 1);
  app.telegram = { chatId: 1, botName: 'zelk_bot' };
  notify('hello');
  t += 1000; p.beat();
  t += 14000; p.beat();
  assert.deepEqual(told, [false, true, false]);
  // Looked again only once more than 3 s had passed since the last look.
  assert.equal(looks, 2);
});

test('after the closing write nothing writes again, so a late order answer can’t look like another tab; a page back from the cache saves again', () => {
  const p = page();
  save(true);
  assert.equal(p.record().closing, true);
  app.settings.budget = 250;
  save();
  assert.equal(p.record().closing, true);
  assert.equal(p.record().settings.budget, 100);
  reopened();
  save();
  assert.equal(p.record().closing, false);
  assert.equal(p.record().settings.budget, 250);
});

test('an executor left behind by a mode change may send nothing more', () => {
  page();
  let cb = null;
  env.executorMakers = { real: (c) => { cb = c; return { resume() {}, submit() {} }; } };
  startMode('real');
  assert.ok(cb, 'the real mode makes its executor');
  assert.deepEqual(cb.maySend({ side: 'Sell' }), { ok: true });
  startMode('live');
  assert.equal(cb.maySend({ side: 'Sell' }).ok, false);
  env.executorMakers = {};
});

/** Web Locks as the browser keeps them: a request with steal takes the lock, the holder's request rejects. */
function fakeLocks() {
  const held = new Map();
  return {
    held,
    request(name, options, callback) {
      return new Promise((resolve, reject) => {
        const before = held.get(name);
        if (before && options?.steal) before.reject(Object.assign(new Error('The lock was stolen.'), { name: 'AbortError' }));
        held.set(name, { reject });
        Promise.resolve(callback({ name })).then(resolve, reject);
      });
    },
  };
}
const turn = () => new Promise((r) => setTimeout(r, 0));

test('two tabs: the older tab’s save at any moment of the newer one’s start leaves the newer running; a newest tab stops it', async () => {
  const olderRecord = JSON.stringify({ savedAt: 1, closing: false, settings: {} });
  // [moment of the older tab's write]
  for (const moment of ['during start', 'after start', 'after a save of its own']) {
    const locks = fakeLocks();
    let olderLost = false;
    locks.request(TAB_LOCK, {}, () => new Promise(() => {})).catch((e) => { olderLost = e.name === 'AbortError'; });
    const p = page(undefined, { locks, onFeedStart: moment === 'during start' ? () => onStorage(STORE_KEY, olderRecord) : undefined });
    if (moment === 'after start') onStorage(STORE_KEY, olderRecord);
    if (moment === 'after a save of its own') { save(); onStorage(STORE_KEY, olderRecord); onStorage(STORE_KEY, 'not json'); }
    await turn();
    assert.equal(olderLost, true, `${moment}: the older tab learns it lost`);
    assert.equal(app.otherTab, false, `${moment}: the newest tab keeps running`);
    // A newer tab still: this one gives way for good and writes nothing more.
    app.bot.running = true;
    locks.request(TAB_LOCK, { steal: true }, () => new Promise(() => {}));
    await turn();
    assert.equal(app.otherTab, true, moment);
    assert.equal(app.bot.running, false);
    assert.equal(p.made.at(-1).stopped, 1);
    p.data.set(STORE_KEY, 'theirs');
    save();
    assert.equal(p.data.get(STORE_KEY), 'theirs');
  }
});

test('where the browser refuses the lock, a write of another tab decides as before', async () => {
  page(undefined, { locks: { request: () => Promise.reject(Object.assign(new Error('denied'), { name: 'SecurityError' })) } });
  await turn();
  assert.equal(app.otherTab, false);
  onStorage(STORE_KEY, JSON.stringify({ savedAt: 1, closing: false }));
  assert.equal(app.otherTab, true);
});

test('a page back from the back/forward cache takes the tab again without stopping itself', async () => {
  const locks = fakeLocks();
  page(undefined, { locks });
  save(true);
  reopened();
  await turn();
  assert.equal(app.otherTab, false);
  // A page that gave way stays given way.
  locks.request(TAB_LOCK, { steal: true }, () => new Promise(() => {}));
  await turn();
  assert.equal(app.otherTab, true);
  reopened();
  await turn();
  assert.equal(app.otherTab, true);
});

test('each save goes to the host’s copy: the text stored, at once when a real order changed', () => {
  const offers = [];
  const p = page(undefined, { copy: { offer: (text, how) => offers.push({ text, ...how }) } });
  assert.equal(offers.length, 1, 'the start save');
  assert.equal(offers[0].text, p.data.get(STORE_KEY), 'the same text as the page’s own record');
  save();
  assert.equal(offers[1].urgent, false);
  app.books.real.orders = [{ id: 'o1', state: 'queued' }];
  save();
  assert.equal(offers[2].urgent, true, 'a new order');
  app.books.real.orders = [{ id: 'o1', state: 'sent' }];
  save();
  assert.equal(offers[3].urgent, true, 'an order whose state moved');
  save();
  assert.equal(offers[4].urgent, false);
  save(true);
  assert.equal(offers[5].closing, true);
  let dropped = 0;
  env.copy.drop = () => { dropped += 1; };
  onStorage(STORE_KEY, '{}');
  assert.equal(dropped, 1, 'a tab that gives way drops what waits for the copy');
});

// ---- wallet mode's executor ---------------------------------------------------------------------------

/** Wallet mode over a fake wallet code; `opts` are the options the page gave the executor. */
function walletPage({ botSwap } = {}) {
  const p = page();
  const swaps = [];
  const asked = [];
  const fake = { botSwap: botSwap ?? (async (request) => { swaps.push(request); return { ok: false, code: 'rejected', message: 'No.', unknown: false, signature: null }; }) };
  let opts = null;
  env.executorMakers = {
    wallet: (cb) => makeWalletExecutor(cb, {
      wallet: () => fake, swapKeyText: () => ' jup-key-1 ', askApproval: (o) => asked.push(o.id),
      create: (o) => { opts = o; return createWalletExecutor(o); },
    }),
  };
  startMode('wallet');
  const h = p.made.at(-1).handlers;
  h.onPairs({ 'SOL/USD': { base: 'SOL', online: true, qtyMin: 0, costMin: 0, qtyPrecision: 8 } });
  h.onStatus('live');
  return { ...p, h, swaps, asked, fake, opts: () => opts };
}

test('wallet mode: the executor prices only from a live, fresh, own quote', () => {
  const w = walletPage();
  const now = env.now();
  const quote = (age) => app.bot.quotes.set('SOL/USD', { bid: 149, ask: 151, mid: 150, spreadPct: 1, at: now - age });
  // label, what changes, price the executor gets
  const cases = [
    ['live and fresh', () => quote(0), 150],
    ['30,000 ms old', () => quote(30000), 150],
    ['30,001 ms old', () => quote(30001), 0],
    ['no quote', () => app.bot.quotes.delete('SOL/USD'), 0],
    ['offline', () => { quote(0); app.status = 'offline'; }, 0],
    ['another tab took over', () => { quote(0); app.otherTab = true; }, 0],
  ];
  for (const [label, change, price] of cases) {
    app.status = 'live';
    app.otherTab = false;
    change();
    assert.equal(w.opts().priceNow('SOL/USD'), price, label);
  }
  app.otherTab = false;
  app.status = 'live';
  const left = w.opts();
  startMode('demo');
  app.status = 'live';
  app.bot.quotes.set('SOL/USD', { mid: 150, at: now });
  assert.equal(left.priceNow('SOL/USD'), 0, 'demo');
});

test('wallet mode: what may be sent, the key, the swap call and the pause', async () => {
  const w = walletPage();
  const o = w.opts();
  // label, storage works, order, reason
  const cases = [
    ['a buy', true, { side: 'Buy' }, null],
    ['a buy without storage', false, { side: 'Buy' }, 'This browser can’t save data, so a real buy was not sent.'],
    ['a sale without storage', false, { side: 'Sell' }, null],
  ];
  for (const [label, works, order, reason] of cases) {
    app.storageWorks = works;
    assert.equal(o.canSend(order), reason, label);
  }
  app.storageWorks = true;
  assert.equal(o.apiKey(), ' jup-key-1 ');
  await o.swap({ side: 'buy', coin: 'SOL', usd: 5 });
  assert.deepEqual(w.swaps, [{ side: 'buy', coin: 'SOL', usd: 5 }]);
  assert.equal(app.executor.paused, app.executor.halted);

  // An executor left behind by a mode change sends nothing more.
  startMode('live');
  assert.equal(o.canSend({ side: 'Sell' }), 'Real trading is paused.');

  // Without the wallet code nothing can leave.
  const bare = makeWalletExecutor({ bot: app.bot, onEvents() {}, onChange() {}, onHalt() {}, maySend: () => ({ ok: true }), priceOf: () => 1 },
    { wallet: () => undefined, create: (x) => x });
  assert.deepEqual(bare.swap({}), { ok: false, code: 'input', message: 'Connect a Solana wallet first.', unknown: false, signature: null });
});

test('wallet mode: a trade is saved as sending before the swap leaves', async () => {
  let seenState = null;
  const w = walletPage({
    botSwap: async (request) => {
      request.onStage('approve');
      request.onStage('send');
      seenState = w.record().walletOrders.map((x) => x.state);
      return { ok: false, unknown: true, code: 'unknown', message: 'Unsure.', signature: 'Sig1' };
    },
  });
  w.h.onQuote('SOL/USD', { bid: 149.9, ask: 150.1, volumeUsd: 5e7, change24h: 1 }, env.now());
  const r = app.bot.buyNow('SOL/USD', 10, env.now());
  assert.ok(r.ok, JSON.stringify(r));
  handleEvents(r.events);
  while (!seenState) await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(seenState, ['sending']);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(w.asked, [r.order.id]);
  assert.equal(app.executor.halted().code, 'unknown_swap');
  assert.deepEqual(w.record().walletOrders.map((x) => [x.state, x.signature]), [['unknown', 'Sig1']]);
});

test('wallet mode: another tab and a lost wallet pause it', () => {
  walletPage();
  onStorage(STORE_KEY, JSON.stringify({ savedAt: 1 }));
  assert.deepEqual(app.executor.halted() && [app.executor.halted().code, app.executor.halted().message], ['other_tab', 'Zelk Bot was opened in another tab.']);

  const ok = { status: 'connected', namespace: 'solana', address: 'Addr1' };
  const unlock = { address: 'Addr1', signature: 's', at: 1 };
  // label, wallet state, unlock record, paused
  const cases = [
    ['still there', ok, unlock, false],
    ['connecting', { ...ok, status: 'connecting', address: null }, unlock, false],
    ['disconnected', { ...ok, status: 'idle', address: null }, unlock, true],
    ['no unlock record', ok, null, true],
    ['another address', { ...ok, address: 'Addr2' }, unlock, true],
    ['an EVM account', { ...ok, namespace: 'eip155' }, unlock, true],
  ];
  for (const [label, state, record, paused] of cases) {
    walletPage();
    assert.equal(checkWalletStill(app, state, record), paused, label);
    const halt = app.executor.halted();
    assert.deepEqual(halt && [halt.code, halt.message], paused ? ['no_wallet', NO_WALLET_MESSAGE] : null, label);
  }
  // Paused already, or another mode: nothing more.
  walletPage();
  app.executor.halt('locked', 'Earlier.');
  assert.equal(checkWalletStill(app, null, null), false);
  assert.equal(app.executor.halted().code, 'locked');
  startMode('live');
  assert.equal(checkWalletStill(app, null, null), false);
});
