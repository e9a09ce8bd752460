import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, DEFAULT_SETTINGS, createAccount, checkExit } from '../../src/engine.js';
import { SKIP_TEXT, noFundsText } from '../../src/engine/bot.js';
import * as engine from '../../src/engine.js';

const T0 = new Date(2026, 5, 10, 9, 0, 0).getTime();
const MIN = 60000;
const HOUR = 3600000;
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

/** A quote with a 0.1 % spread around `mid`. */
const raw = (mid) => ({ bid: mid * 0.9995, ask: mid * 1.0005, volumeUsd: 1e9, change24h: 0 });

function makeBot(over = {}, { account = createAccount(100), pairs, real = false } = {}) {
  const settings = { ...DEFAULT_SETTINGS, autoPct: false, minVolumeUsd: 0, ...over };
  return new Bot({
    settings, account, allowed: ['A/USD', 'B/USD'], real,
    pairs: pairs ?? { 'A/USD': { qtyPrecision: 8 }, 'B/USD': { qtyPrecision: 8 } },
  });
}

/** The owner buys $25 of A at `price` (the price is quoted first). */
function buyAt(bot, price, t, symbol = 'A/USD') {
  bot.onQuote(symbol, raw(price), t);
  const r = bot.buyNow(symbol, 25, t);
  assert.ok(r.ok, JSON.stringify(r));
  return r.position;
}

const sells = (events) => events.filter((e) => e.type === 'sell').map((e) => e.trade.reason);

test('checkExit: first match wins', () => {
  const pos = (over) => ({ openedAt: 0, stopPrice: 96, takePrice: 108, trailPct: 3, peakBid: 100, ...over });
  // [position changes, bid, now, longest hold, reason]
  const cases = [
    [{ peakBid: 105 }, 96, 0, 0, 'stop_loss'],
    [{}, 95.9, 0, 0, 'stop_loss'],
    [{}, 120, 0, 0, 'take_profit'],
    [{ peakBid: 115 }, 110, 0, 0, 'trailing_stop'],
    [{ takePrice: null }, 104, 0, 0, null],
    [{ stopPrice: null, trailPct: null, takePrice: null }, 1, 0, 0, null],
    [{}, 100, 24 * HOUR, 24 * HOUR, 'time_limit'],
    [{}, 100, 24 * HOUR - 1, 24 * HOUR, null],
    [{}, 100, 1e15, 0, null],
  ];
  for (const [over, bid, now, hold, reason] of cases) {
    assert.equal(checkExit(pos(over), bid, now, hold), reason, `${JSON.stringify(over)} bid ${bid}`);
  }
  // A new high moves the peak and never trails on the same bid; the stop is checked before the peak moves.
  const p = pos({ takePrice: null });
  assert.equal(checkExit(p, 130, 0, 0), null);
  assert.equal(p.peakBid, 130);
  assert.equal(checkExit(p, 126.1, 0, 0), 'trailing_stop');
  const q = pos({});
  checkExit(q, 50, 0, 0);
  assert.equal(q.peakBid, 100);
});

test('a practice trade from buy to each exit, also with the bot off', () => {
  // [settings, path of mids after buying at 100, reason]
  const cases = [
    [{}, [99, 97, 96], 'stop_loss'],
    [{}, [104, 108.2], 'take_profit'],
    [{ trailingOn: true, takeProfitOn: false }, [105, 110, 106.6], 'trailing_stop'],
    [{ maxHoldHours: 1 }, [100, 100], 'time_limit'],
  ];
  for (const [over, path, reason] of cases) {
    const bot = makeBot(over);
    const p = buyAt(bot, 100, T0);
    assert.equal(p.manual, true);
    let t = T0;
    const events = [];
    for (const mid of path) {
      t += reason === 'time_limit' ? 30 * MIN : 5000;
      events.push(...bot.onQuote('A/USD', raw(mid), t));
    }
    assert.deepEqual(sells(events), [reason], reason);
    const trade = bot.account.trades[0];
    assert.equal(trade.exitPrice, raw(path.at(-1)).bid);
    assert.equal(bot.account.cooldownUntil['A/USD'], t + 30 * MIN);
    assert.ok(near(bot.account.cash, 100 + bot.account.realized));
  }
});

test('exit levels are fixed at the buy', () => {
  const bot = makeBot();
  const p = buyAt(bot, 100, T0);
  assert.ok(near(p.stopPrice, p.entryPrice * 0.96));
  assert.ok(near(p.takePrice, p.entryPrice * 1.08));
  assert.equal(p.trailPct, null);
  bot.settings.stopLossPct = 1;
  assert.deepEqual(bot.onQuote('A/USD', raw(98), T0 + 5000), []);
});

test('practice sizing rounds down to the pair’s decimals', () => {
  const bot = makeBot({}, { pairs: { 'A/USD': { qtyPrecision: 2 } } });
  bot.onQuote('A/USD', { bid: 2.99, ask: 3, volumeUsd: 1e9 }, T0);
  const p = bot.buyNow('A/USD', 25, T0).position;
  assert.equal(p.qty, 8.26);
  assert.ok(near(p.spend, 8.26 * 3 * 1.008));
  assert.ok(near(p.buyFee, 8.26 * 3 * 0.008));
  assert.ok(near(bot.account.cash, 100 - p.spend));
  assert.equal(p.peakBid, 2.99);
});

test('the loss limit fires at −10.00, once, also with the bot off', () => {
  // [realized, fires]
  const cases = [[-10, true], [-9.999999999, true], [-9.99999999, false]];
  for (const [realized, fires] of cases) {
    const account = { ...createAccount(100), cash: 100 + realized, realized };
    const bot = makeBot({}, { account });
    const events = bot.onQuote('A/USD', raw(100), T0);
    assert.deepEqual(events.filter((e) => e.type === 'loss_limit'), fires ? [{ type: 'loss_limit', wasRunning: false }] : [], String(realized));
    assert.equal(bot.account.lossLimitHit, fires);
    assert.deepEqual(bot.onQuote('A/USD', raw(100), T0 + 1000), []);
    assert.deepEqual(bot.start(T0), fires ? { ok: false, reason: 'loss_limit' } : { ok: true });
  }
  // A running bot stops and says it was running.
  const bot = makeBot({ stopLossOn: false, takeProfitOn: false, dailyLossPct: 0 });
  bot.start(T0);
  buyAt(bot, 100, T0);
  const events = bot.onQuote('A/USD', raw(40), T0 + 61000);
  assert.deepEqual(events, [{ type: 'loss_limit', wasRunning: true }]);
  assert.equal(bot.running, false);
  assert.equal(bot.decide('A/USD', bot.quotes.get('A/USD'), T0 + 62000).reason, 'loss_limit');
});

test('a budget lowered under the start balance limits trades and the loss limit', () => {
  const bot = makeBot({ budget: 60, perTrade: 25 });
  assert.equal(bot.cap(), 60);
  assert.equal(bot.lossLimitUsd(), 6);
  buyAt(bot, 100, T0);
  buyAt(bot, 100, T0, 'B/USD');
  assert.ok(near(bot.freeToBuy(), 60 - bot.invested()));
  assert.ok(bot.freeToBuy() < 10.1);
});

test('the daily limit stops today, re-armed by a changed limit and by the next day', () => {
  const bot = makeBot({ stopLossOn: false, takeProfitOn: false, dailyLossPct: 5, lossLimitPct: 50 });
  bot.start(T0);
  buyAt(bot, 100, T0);
  assert.equal(bot.account.day, '2026-06-10');
  const dayStart = bot.account.dayStartEquity;
  let events = bot.onQuote('A/USD', raw(86), T0 + 5000);
  assert.equal(events.length, 0);
  events = bot.onQuote('A/USD', raw(75), T0 + 10000);
  assert.equal(events.length, 1);
  const [e] = events;
  assert.deepEqual([e.type, e.rule, e.wasRunning], ['safety', 'daily_limit', true]);
  assert.equal(e.limitUsd, 5);
  assert.ok(near(e.lossUsd, dayStart - bot.summary().equity));
  assert.ok(bot.dailyHalted(T0 + 10000));
  assert.equal(bot.running, false);
  assert.deepEqual(bot.start(T0 + 10000), { ok: false, reason: 'daily_limit' });
  assert.equal(bot.decide('B/USD', bot.quotes.get('A/USD'), T0 + 10000).reason, 'daily_limit');

  // A loss of about 6.3 %: a limit of 7 lets it start and keeps it on, one of 6 stops it again at once.
  bot.settings.dailyLossPct = 7;
  assert.equal(bot.dailyHalted(T0 + 11000), false);
  assert.deepEqual(bot.start(T0 + 11000), { ok: true });
  assert.deepEqual(bot.onQuote('A/USD', raw(75), T0 + 12000), []);
  bot.settings.dailyLossPct = 6;
  assert.equal(bot.onQuote('A/USD', raw(75), T0 + 13000)[0].rule, 'daily_limit');

  // The next day starts from the value then.
  const tomorrow = new Date(2026, 5, 11, 0, 0, 1).getTime();
  assert.equal(bot.dailyHalted(tomorrow), false);
  assert.deepEqual(bot.onQuote('A/USD', raw(75), tomorrow), []);
  assert.ok(near(bot.account.dayStartEquity, bot.summary().equity));
  assert.equal(bot.dayChange(tomorrow), 0);
});

test('a losing streak pauses buying; the owner’s sales neither count nor break it, a win does', () => {
  const bot = makeBot({ streakLosses: 3, streakPauseMin: 60, cooldownMin: 0, dailyLossPct: 0, lossLimitPct: 100 });
  bot.start(T0);
  let t = T0;
  const lose = () => { buyAt(bot, 100, (t += 5000)); return bot.onQuote('A/USD', raw(95), (t += 5000)); };
  const win = () => { buyAt(bot, 100, (t += 5000)); return bot.onQuote('A/USD', raw(110), (t += 5000)); };
  const manualLoss = () => { buyAt(bot, 100, (t += 5000)); bot.onQuote('A/USD', raw(98), (t += 5000)); return bot.sellNow('A/USD', t); };

  lose();
  manualLoss();
  lose();
  assert.equal(bot.streakLength(), 2);
  win();
  assert.equal(bot.streakLength(), 0);
  lose();
  lose();
  const events = lose();
  const pause = events.find((e) => e.type === 'safety');
  assert.deepEqual(pause, { type: 'safety', rule: 'streak_pause', until: t + 60 * MIN, losses: 3 });
  assert.ok(bot.paused(t));
  assert.equal(bot.running, true);
  assert.equal(bot.decide('B/USD', bot.quotes.get('A/USD'), t).reason, 'streak_pause');
  // The losses that paused never count again.
  assert.equal(bot.streakLength(), 0);
  assert.ok(!lose().some((e) => e.type === 'safety'));
  lose();
  assert.ok(lose().some((e) => e.type === 'safety'));
  assert.ok(!bot.paused(bot.account.pausedUntil));
  bot.settings.streakLosses = 0;
  assert.ok(!bot.paused(t));
});

test('buys in the last hour count sold trades, one per buy', () => {
  const bot = makeBot({ maxBuysPerHour: 2, cooldownMin: 0 });
  bot.start(T0);
  buyAt(bot, 100, T0);
  bot.onQuote('A/USD', raw(110), T0 + 5000);
  buyAt(bot, 100, T0 + 10 * MIN);
  bot.onQuote('A/USD', raw(110), T0 + 10 * MIN + 5000);
  assert.equal(bot.account.trades.length, 2);
  assert.equal(bot.buysInLastHour(T0 + 20 * MIN), 2);
  const quote = bot.quotes.get('A/USD');
  assert.equal(bot.decide('B/USD', quote, T0 + 59 * MIN).reason, 'rate_limit');
  assert.equal(bot.decide('B/USD', quote, T0 + HOUR).ok, true);
  assert.equal(bot.waiting(T0 + 59 * MIN).blocked, 'rate_limit');
  // A part-sold trade and its open rest are one buy.
  bot.account.trades.unshift({ ...bot.account.trades[0], symbol: 'B/USD', openedAt: T0 + 30 * MIN, closedAt: T0 + 31 * MIN });
  bot.account.positions['B/USD'] = { symbol: 'B/USD', openedAt: T0 + 30 * MIN, spend: 0, qty: 0, lastBid: 1 };
  assert.equal(bot.buysInLastHour(T0 + 61 * MIN), 2);
});

test('the buying rules, first failing rule wins', () => {
  const quote = { bid: 99.95, ask: 100.05, mid: 100, spreadPct: 0.1, volumeUsd: 1e9, change24h: 0 };
  // [what is set up, code]
  const cases = [
    [(b) => b.allowed.delete('A/USD'), 'not_allowed'],
    [(b) => { b.running = false; }, 'bot_off'],
    [(b) => { b.running = false; b.account.lossLimitHit = true; }, 'loss_limit'],
    [(b) => { b.running = false; Object.assign(b.account, { dayHalt: '2026-06-10', dayHaltPct: 5 }); }, 'daily_limit'],
    [(b) => Object.assign(b.account, { dayHalt: '2026-06-10', dayHaltPct: 5 }), 'daily_limit'],
    [(b) => { b.account.pausedUntil = T0 + 1; }, 'streak_pause'],
    [(b) => { b.pairs['A/USD'].online = false; }, 'unavailable'],
    [(b) => buyAt(b, 100, T0), 'holding'],
    [(b) => { b.account.cooldownUntil['A/USD'] = T0 + 1; }, 'cooldown'],
    [(b) => { b.settings.maxOpen = 1; buyAt(b, 100, T0, 'B/USD'); }, 'max_open'],
    [(b) => { b.settings.maxBuysPerHour = 1; buyAt(b, 100, T0, 'B/USD'); }, 'rate_limit'],
    [(b) => { b.settings.perTrade = 9.99; }, 'no_funds'],
    [(b) => { b.pairs['A/USD'].qtyMin = 1; }, 'below_min'],
    [(b) => { b.pairs['A/USD'].costMin = 30; }, 'below_min'],
    [(b) => { b.pairs['A/USD'].qtyPrecision = 0; }, 'below_min'],
    [() => {}, null],
  ];
  for (const [setup, code] of cases) {
    const bot = makeBot();
    bot.start(T0);
    setup(bot);
    const verdict = bot.decide('A/USD', quote, T0);
    assert.equal(verdict.ok ? null : verdict.reason, code, String(setup));
    if (code && code !== 'no_funds') assert.ok(SKIP_TEXT[code], code);
  }
  assert.equal(noFundsText(10), 'Less than $10 free');
  assert.equal(noFundsText(1), 'Less than $1 free');
});

test('$9.99 free gives no_funds, $10.00 buys', () => {
  for (const [cash, ok] of [[9.99, false], [10, true]]) {
    const account = { ...createAccount(100), cash };
    account.positions['B/USD'] = { id: 9, symbol: 'B/USD', qty: (100 - cash) / 0.992, spend: 100 - cash, buyFee: 0, entryPrice: 1, openedAt: 0, peakBid: 1, lastBid: 1 };
    const bot = makeBot({ maxBuysPerHour: 0 }, { account });
    bot.start(T0);
    bot.onQuote('A/USD', raw(100), T0);
    const verdict = bot.decide('A/USD', bot.quotes.get('A/USD'), T0);
    assert.equal(verdict.ok, ok, String(cash));
    if (!ok) assert.equal(verdict.reason, 'no_funds');
    assert.equal(bot.waiting(T0).blocked, ok ? null : 'no_funds');
  }
});

test('the bot’s own buy writes its outcome on the alert', () => {
  const bot = makeBot();
  bot.onQuote('A/USD', raw(100), T0);
  const alert = { t: T0, kind: 'dip', symbol: 'A/USD', pct: -3, windowMin: 5, outcome: 'skipped', reason: null, amount: null };
  bot.onMove(alert, bot.quotes.get('A/USD'), T0);
  assert.deepEqual([alert.outcome, alert.reason], ['skipped', 'bot_off']);
  bot.start(T0);
  bot.onMove(alert, bot.quotes.get('A/USD'), T0);
  const p = bot.account.positions['A/USD'];
  assert.deepEqual([alert.outcome, alert.amount], ['bought', p.spend]);
  assert.equal(p.manual, undefined);
  assert.ok(p.spend <= 25 && p.spend > 24.99);
});

test('a practice bot buys a fall that turns up and sells it at its take profit', () => {
  const bot = makeBot({ dipPct: 3, takeProfitPct: 4 });
  bot.start(T0);
  let t = T0;
  let mid = 100;
  const events = [];
  const feed = (m) => { events.push(...bot.onQuote('A/USD', raw(m), (t += 5000))); };
  // Five quiet minutes to learn the wiggle, a 5 % fall, a low that holds, then a climb.
  for (let i = 0; i < 60; i++) feed(100 * (1 + 0.0004 * Math.sin(i)));
  for (let i = 0; i < 10; i++) feed((mid *= 0.995));
  for (let i = 0; i < 6; i++) feed(mid);
  for (let i = 0; i < 20; i++) feed((mid *= 1.003));
  const types = events.map((e) => e.type);
  assert.deepEqual(types.slice(0, 2), ['dip', 'buy']);
  assert.equal(events[1].alert, events[0].alert);
  assert.equal(events[0].alert.outcome, 'bought');
  assert.ok(types.includes('sell'));
  assert.equal(events.find((e) => e.type === 'sell').trade.reason, 'take_profit');
  assert.ok(near(bot.account.cash, 100 + bot.account.realized, 0.01));
});

test('the owner’s buy check', () => {
  // [what is set up, amount, code]
  const cases = [
    [(b) => { delete b.pairs['A/USD']; }, 25, 'no_price'],
    [(b) => b.marketReset(), 25, 'no_price'],
    [(b) => { b.lastQuoteAt = T0 - 15001; }, 25, 'stale_price'],
    [(b) => { b.pairs['A/USD'].online = false; }, 25, 'unavailable'],
    [(b) => b.buyNow('A/USD', 25, T0), 25, 'holding'],
    [() => {}, 9.99, 'bad_amount'],
    [() => {}, 1000.01, 'bad_amount'],
    [() => {}, '25', 'bad_amount'],
    [(b) => { b.maxBuyUsd = 20; }, 25, 'bad_amount'],
    [() => {}, 100.01, 'no_funds'],
    [(b) => { b.settings.stopLossPct = 0.09; }, 25, 'spread_over_stop'],
    [(b) => { b.settings.stopLossPct = 0.09; b.settings.stopLossOn = false; }, 25, null],
    [(b) => { b.pairs['A/USD'].costMin = 50; }, 25, 'below_min'],
    [(b) => { b.running = false; b.account.lossLimitHit = true; b.account.cooldownUntil['A/USD'] = T0 + HOUR; }, 25, null],
  ];
  for (const [setup, amount, code] of cases) {
    const bot = makeBot();
    bot.onQuote('A/USD', raw(100), T0);
    setup(bot);
    const check = bot.canBuy('A/USD', amount, T0);
    assert.equal(check.ok ? null : check.reason, code, String(setup));
  }
});

test('buyNow books at once and applies the limits; sellNow and sellAll sell at the bid', () => {
  const bot = makeBot({ lossLimitPct: 1, feePct: 1.2 });
  bot.start(T0);
  bot.onQuote('A/USD', raw(100), T0);
  bot.onQuote('B/USD', raw(10), T0);
  const r = bot.buyNow('A/USD', 25, T0);
  assert.deepEqual(r.events.map((e) => e.type), ['buy']);
  assert.equal(r.events[0].position, r.position);
  assert.equal(r.events[0].alert, undefined);
  // Fees of two $25 buys reach a $1 loss limit: the owner's buy applies the limits.
  const second = bot.buyNow('B/USD', 25, T0);
  assert.deepEqual(second.events.map((e) => e.type), ['buy', 'loss_limit']);
  assert.equal(bot.running, false);
  assert.deepEqual(bot.buyNow('B/USD', 25, T0), { ok: false, reason: 'holding' });

  assert.equal(bot.sellNow('C/USD', T0), null);
  const trade = bot.sellNow('A/USD', T0 + 1000);
  assert.equal(trade.reason, 'manual');
  assert.equal(trade.exitPrice, raw(100).bid);

  buyAt(bot, 100, T0 + 2000);
  bot.marketReset();
  bot.onQuote('B/USD', raw(10.1), T0 + 3000);
  const all = bot.sellAll(T0 + 3000);
  assert.equal(bot.running, false);
  assert.deepEqual(all.sold.map((t) => t.symbol), ['B/USD']);
  assert.deepEqual(all.missed, ['A/USD']);
  assert.deepEqual(Object.keys(bot.account.positions), ['A/USD']);
});

test('sellNow and sellAll refuse real money', () => {
  const bot = makeBot({}, { real: true, pairs: {} });
  assert.throws(() => bot.sellNow('A/USD', T0), { message: 'Real trades are sold with requestSell, never at once.' });
  assert.throws(() => bot.sellAll(T0), { message: 'Real trades are sold with requestSellAll, never at once.' });
});

test('construction: least buy, buy cap and the number records', () => {
  // [options, minUsd, maxBuyUsd]
  const cases = [
    [{}, 10, 1000],
    [{ real: true, maxBuyUsd: 25 }, 1, 25],
    [{ maxBuyUsd: 5 }, 10, 1000],
    [{ maxBuyUsd: 5000 }, 10, 1000],
    [{ maxBuyUsd: NaN }, 10, 1000],
  ];
  for (const [opts, minUsd, maxBuyUsd] of cases) {
    const bot = new Bot({ settings: DEFAULT_SETTINGS, account: createAccount(100), ...opts });
    assert.deepEqual([bot.minUsd, bot.maxBuyUsd], [minUsd, maxBuyUsd], JSON.stringify(opts));
  }
  const bot = new Bot({ settings: DEFAULT_SETTINGS, account: createAccount(100), judge: { minTimes: 0 } });
  assert.equal(bot.judge.minTimes, 0);
  assert.equal(bot.judge.lagMs, 30000);
  assert.ok(Object.isFrozen(bot.fake) && Object.isFrozen(bot.auto));
  assert.equal(bot.running, false);
  assert.deepEqual(bot.start(T0), { ok: true });
  bot.stop();
  assert.equal(bot.running, false);
});

test('waiting counts the ticked coins and names what blocks buys', () => {
  const bot = makeBot({ maxOpen: 1 }, { pairs: { 'A/USD': {}, 'B/USD': {}, 'C/USD': {} } });
  bot.allowed.add('C/USD');
  bot.allowed.add('D/USD');
  bot.start(T0);
  for (let t = T0; t < T0 + 40000; t += 10000) {
    bot.onQuote('A/USD', raw(100), t);
    bot.onQuote('B/USD', raw(100), t);
  }
  bot.onQuote('A/USD', raw(97), T0 + 40000);
  bot.onQuote('B/USD', raw(99), T0 + 40000);
  let w = bot.waiting(T0 + 40000);
  assert.deepEqual([w.watched, w.passing, w.resting, w.blocked], [3, 2, 0, null]);
  assert.equal(w.best.symbol, 'A/USD');
  assert.ok(near(w.best.share, 1));
  assert.deepEqual(bot.watching(), ['A/USD', 'B/USD', 'C/USD']);
  bot.buyNow('A/USD', 25, T0 + 40000);
  w = bot.waiting(T0 + 40000);
  assert.deepEqual([w.resting, w.blocked, w.best.symbol], [1, 'max_open', 'B/USD']);
});

test('the engine module publishes exactly its record', () => {
  const names = ['MIN_USD', 'REAL_MIN_USD', 'MAX_USD', 'WINDOWS_MIN', 'DEFAULT_SETTINGS', 'WARMUP_MS', 'GAP_MS', 'BUCKET_MS', 'KEEP_MS',
    'OUTLIER_PCT', 'STALE_MS', 'STALE_WATCH_MS', 'CHASE_PCT', 'FAKE_CHECK', 'JUDGE', 'AUTO_PCT', 'loadSettings', 'validateSettings',
    'splitPerTrade', 'turnFor', 'netPct', 'breakEvenPct', 'dayKey', 'cleanQuote', 'addSample', 'changeOver', 'checkExit',
    'createAccount', 'sanitizeAccount', 'sanitizeRealAccount', 'isUntouched', 'Bot'];
  assert.deepEqual(Object.keys(engine).sort(), names.sort());
  for (const record of [engine.FAKE_CHECK, engine.JUDGE, engine.AUTO_PCT, engine.WINDOWS_MIN]) assert.ok(Object.isFrozen(record));
});
